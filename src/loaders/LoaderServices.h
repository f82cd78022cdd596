// What a loader driver needs of the window it runs in: output, progress,
// message boxes and the event drain. The update window implements it; tests
// use a recording fake. Drivers own no port and no clock: the port, the event
// core, the timer pool and the delay are handed to them as well.
//
// Threading: GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mu {

enum class LoaderBoxIcon { Error, Information };

class ILoaderServices {
 public:
  virtual ~ILoaderServices() = default;
  virtual int Language() const = 0;  // 0 German, 1 English
  // A line in the output memo (placeholders replaced).
  virtual void ShowText(std::string_view text) = 0;
  // A line in the memo in debug mode only (commands sent, replies).
  virtual void LogLine(std::string_view text) = 0;
  // Status panel 4 and title: prefix + percentage; returns the formatted text.
  virtual std::string ShowProgress(std::string_view prefix, double percent) = 0;
  // The wait progress bar.
  virtual void SetProgressMax(int max) = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual int ProgressPosition() const = 0;
  // A modal box with one OK button.
  virtual void MessageBox(std::string_view text, std::string_view caption, LoaderBoxIcon icon) = 0;
  // Drains the event queue (and services the window every second event).
  virtual void ProcessEvents() = 0;
  // Blocks until an event may be waiting (a window message or a timer) so a
  // "loop until done" never spins; returns at the latest after `ms`.
  virtual void WaitForWork(unsigned ms) = 0;
  // Start mode of the device (the drivers restore the port differently in mode 2).
  virtual int StartMode() const = 0;
  // The ProgDefFile of the first device block whose ProzTyp equals `chip`; empty when none.
  virtual std::string DefaultFileForChip(std::int32_t chip) const = 0;
  // The program folder (firmware files are read from it).
  virtual std::string Folder() const = 0;
  // A diagnostic line for service: in the memo in debug mode, and always in
  // the console's error output.
  virtual void LogFailure(std::string_view text) { LogLine(text); }
  // The meter gave a valid answer: the update is making progress.
  virtual void NoteProgress() {}
  // How far a boot-loader run has changed the meter, for the update journal:
  // the erase was sent, the erase is done, the image is written, or written
  // and read back; Booting: nothing changed yet, the meter is told to start
  // its loader (what it reported of its vectors is known).
  enum class Stage { Erasing, Erased, Written, Verified, Booting };
  virtual void NoteStage(Stage) {}
};

}  // namespace mu
