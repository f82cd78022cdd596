// The narrow services the helpers of an update (the meter link, the update
// machine, the download, the file transfer, the air pressure) use of the
// window's logic. The form implements them; each helper receives only those
// it needs, so a helper's constructor says what it may touch.
//
// Threading: GUI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/Configuration.h"
#include "app/View.h"
#include "core/Events.h"

namespace mu {

class TComPort;

// How a run ended, for the console's exit status.
enum class UpdateOutcome { None, Completed, NoDownload, Aborted, NoMeter, ConfigMissing };

// The capacity of a memo text after its placeholders are filled in.
inline constexpr std::size_t kMemoTextCapacity = 800;

// What the user sees: the memo, the debug log, the progress, in the
// window's language (0 German, 1 English).
class IRunOutput {
 public:
  virtual int LanguageIndex() const = 0;
  virtual void ShowText(std::string_view text) = 0;
  // Shown only in debug mode.
  virtual void LogLine(std::string_view text) = 0;
  // DATEI, NAME, "COM X" and "\r" filled in.
  virtual std::string SubstitutePlaceholders(std::string text,
                                             std::size_t capacity = kMemoTextCapacity) const = 0;
  virtual std::string ShowProgress(std::string_view prefix, double percent) = 0;
  virtual IUpdateView& View() = 0;

 protected:
  ~IRunOutput() = default;
};

// The serial ports of the search and the meter's port once it answered.
class IMeterPorts {
 public:
  // The i-th port of the table, or null.
  virtual TComPort* Port(int i) const = 0;
  virtual int PortCount() const = 0;
  // Index in the port table of a COM number: 0 with a fixed port; the number
  // of ports when no port has it.
  virtual int PortIndexOf(int comNumber) const = 0;
  // The meter's COM number, 0 while none answered.
  virtual int MeterComNumber() const = 0;
  // Writes to every open port; length -1 sends up to the first 0x00.
  virtual void WriteAllPorts(const char* bytes, int length, bool asynchronous) = 0;
  // A meter port whose line was lost, or that is closed: opened anew by path.
  virtual void ReopenLostPorts() = 0;
  virtual bool LineLostOnMeterPort() const = 0;
  // Closes every port (the boot-loader hint may ask for it) and opens them again.
  virtual void ReleasePorts() = 0;
  virtual void ReopenPorts() = 0;
  // Lists and opens the ports anew; true when a port is open.
  virtual bool OpenPortsAgain() = 0;
  // With a fixed port the update works on one port.
  virtual void LimitToFixedPort() = 0;
  // Once the meter answered, the other ports are closed.
  virtual void CloseAllButMeterPort() = 0;
  // The Basic-Loader run of this update has the meter's line: the meter
  // dialogue neither sends on it nor walks steps on its texts.
  virtual bool LoaderHoldsLine() const = 0;

 protected:
  ~IMeterPorts() = default;
};

// The run's course: its end and outcome, the watchdog, the abort's reason,
// the timers that show that something is going on.
// A boot loader an interrupted update left waiting: the rate it most likely
// stands at, and whether it is an F5xx loader (it knows no SYNC: it is asked
// for its version straight away).
struct InterruptedLoader {
  int Baud = 9600;
  bool F5xx = false;
};

class IRunControl {
 public:
  // The window closes or the user stopped the run.
  virtual bool Cancelled() const = 0;
  // A programming run holds the line in a nested loop.
  virtual bool RunActive() const = 0;
  // A step that comes up inside a run waits for the run's end.
  virtual void DeferUntilRunEnds(const TEvent& event) = 0;
  // The update watchdog starts anew (a valid answer, the program busy).
  virtual void NoteProgress() = 0;
  virtual void StartWatchdog() = 0;
  virtual void StartSecTimer() = 0;
  virtual void StopSecTimer() = 0;
  // The title shows ticks / total while an outside program runs.
  virtual void StartTitleProgress(double totalTicks) = 0;
  virtual void StopTitleProgress() = 0;
  // Shown under the abort text by the next abort (why the run ended).
  virtual void SetAbortReason(std::string reason) = 0;
  virtual std::string TakeAbortReason() = 0;
  virtual UpdateOutcome Outcome() const = 0;
  // None starts a run (or lets an interrupted one go on); any other outcome
  // is the run's one end: once it is set, a later one is refused.
  virtual void SetOutcome(UpdateOutcome outcome) = 0;
  // The run under way has reached its end.
  bool RunOver() const { return Outcome() != UpdateOutcome::None; }
  // The window closes and the program ends with `outcome`.
  virtual void EndProgram(UpdateOutcome outcome) = 0;
  // The processes that answer the meter's prompts after the firmware leave.
  virtual void StopMeterTransfers() = 0;
  // A programming run (a loader driver, an outside program) holds the line
  // in a nested loop from RunStarted to RunEnded; use RunGuard.
  virtual void RunStarted(bool outsideProgram) = 0;
  virtual void RunEnded(bool outsideProgram) = 0;
  // An update of the meter with this serial number with `file` (relative to
  // the program folder) began and did not complete, and the file is still
  // the one it sent (its journal is open): the next update finishes it.
  virtual bool UpdateInterrupted(const std::string& /*serial*/, const std::string& /*file*/) const {
    return false;
  }
  // The boot loader an interrupted update left the meter in (its journal's):
  // none when no such journal is open.
  virtual std::optional<InterruptedLoader> LoaderLeftByAnUpdate() const { return std::nullopt; }
  // A file-system transfer an interrupted update left: the meter may still
  // stand at the transfer's rate. The value is the command rate to send it
  // back to; none when no such journal is open.
  virtual std::optional<int> TransferLeftRaised() const { return std::nullopt; }
  // What the user can do for the newest interrupted update (its journal is
  // open), for the "no device found" box; empty when there is none.
  virtual std::string InterruptedUpdateNote() const { return {}; }

 protected:
  ~IRunControl() = default;
};

// Held while a programming run blocks in a nested loop; a close request
// waits until the last guard is gone.
class RunGuard {
 public:
  explicit RunGuard(IRunControl& control, bool outsideProgram = false)
      : control_(control), outside_(outsideProgram) {
    control_.RunStarted(outside_);
  }
  ~RunGuard() { control_.RunEnded(outside_); }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  IRunControl& control_;
  bool outside_;
};

// The configuration the program started with.
class IRunSettings {
 public:
  virtual const UpdateIniSettings& UpdateIni() const = 0;
  virtual const ProgDeviceSettings& ProgDevice() const = 0;
  virtual const FirmwareScan& Firmware() const = 0;
  // The program folder: configuration, firmware, languages, outside programs.
  virtual const std::filesystem::path& Folder() const = 0;

 protected:
  ~IRunSettings() = default;
};

// The programming paths the update machine starts; each runs a loader,
// an outside program or a transfer to its end.
class IUpdatePaths {
 public:
  virtual int FindAirPressure() = 0;
  virtual bool ProgramMainFileBsl(bool plain) = 0;
  // The boot loader again on a meter that waits in it.
  virtual bool ResumeBsl() = 0;
  // The last boot-loader run was the secondary file's.
  virtual bool ResumedSecondary() const = 0;
  virtual bool ProgramSecondaryFile() = 0;
  virtual bool ProgramWince() = 0;
  // Before the meter is told to restart into its Basic-Loader (which erases
  // the firmware): the update's journal. False (the message shown) when it
  // cannot be written: the meter must not be told.
  virtual bool BeginBasicLoaderJournal() = 0;
  virtual void StartBasicLoader() = 0;
  virtual void StartSensorSoftware() = 0;
  virtual void StartFileTransfer() = 0;
  // The downloads of the menu, started by the meter's answer to the probe.
  virtual void TGZ47rProgrammingClick(int tag) = 0;
  virtual void LabXXXClick(int tag) = 0;
  // A boot loader answered the probe where an interrupted update's
  // journal is open: the update goes on there with the journal's file and
  // password. False when there is no such journal (the loader is offered as
  // any waiting loader is). `at38400`: the rate the loader answered at.
  virtual bool ContinueInterruptedUpdate(bool /*at38400*/) { return false; }
  virtual void ClearDeviceFields() = 0;

 protected:
  ~IUpdatePaths() = default;
};

}  // namespace mu
