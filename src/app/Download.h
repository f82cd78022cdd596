// Preparing, finishing and aborting a download: the device block that fits
// the meter, its file list and file versions, the version decision, the
// download-time estimate, the success text and the abort display with its
// retry on the next OK.
//
// Threading: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Identity.h"
#include "app/UpdateServices.h"
#include "core/Events.h"

namespace mu {

class Host;
class TAirPressure;
class TDelay;
class TMeterLink;
class TTimerPool;
class TUpdateMachine;
struct UpdateRun;

struct DownloadSettings {
  static constexpr std::size_t kMaxFiles = 200;  // FileList entries
  static constexpr std::size_t kNameSize = 255;

  std::string MainFile, SecondaryFile, PreFile;
  std::vector<std::string> FileList;
  bool MainAtMark = false, SecondaryAtMark = false;
  std::string IdentKey1, IdentKey2, IdentKey3, BootLoaderKey;
  std::int32_t EraseParam1 = 0, EraseParam2 = 0, EraseParam3 = 0;
  std::string DefaultFile;
  float ExpectedDuration = 0;
  int StartUpIndex = -1;

  void Clear() { *this = DownloadSettings{}; }
};

class TDownload final : public IIdentityDialogs {
 public:
  TDownload(UpdateRun& run, IRunOutput& out, IMeterPorts& ports, IRunControl& control,
            const IRunSettings& settings, Host& host, TEvents& events, TTimerPool& timers,
            TDelay& wait, TMeterLink& link, TUpdateMachine& machine, TAirPressure& airPressure);

  bool PrepareDownload();
  void ShowDownloadTime(int mode);
  void FinishDownload(int sendEnd);
  void ShowAbort(std::int32_t code);
  // The ProgDefFile of the first block whose ProzTyp equals `type`.
  std::optional<std::string> DefaultFileForChip(std::int32_t type) const;

  // The outside updaters (updater library / outside programs); 0 = success.
  int RunHexLoader(const std::string& fileName);
  int RunPic32Loader(const std::string& fileName);
  int RunUpdater(const std::string& fileName);  // by loader kind

  // Set after a successful outside update: the meter already holds new data.
  bool StoredData = false;

  // IIdentityDialogs
  int Language() const override;
  MsgResult Box(std::string_view text, std::string_view caption, MsgIcon icon,
                MsgButtons buttons) override;
  void ShowText(std::string_view text) override;
  void LogLine(std::string_view text) override;
  void ShowIdentity(std::string_view name, std::string_view serial, std::string_view pcb,
                    std::string_view software) override;

 private:
  TEvent RetryAfterAbort(TEvents& sender, TEvent event);
  // The steps of PrepareDownload, in its order.
  // The matched block's files, keys and loader settings (none for -1).
  void TakeDeviceBlock(int block);
  // What the matching decided for the start mode, the boot command and marks.
  void TakeMatchOutcome(const MatchOutcome& match);
  // The main file's version; none (after telling the user) when unreadable.
  std::optional<std::string> ReadMainVersion();
  // The file list's programs: the newest version stands for the main file.
  // Returns the status panel's text.
  std::string ReadListedVersions();
  // The pre-file's and secondary file's versions, added to the status panel.
  void ShowOtherVersions(std::string panel);
  // An interrupted update of this meter with the same version: it goes in
  // again without the question (true).
  bool FinishesInterruptedUpdate();
  void AddEntries(const std::string& value, std::string& first, bool& atMark);
  std::string ReadVersion(std::string_view key, const std::string& fileName);

  UpdateRun& run_;
  IRunOutput& out_;
  IMeterPorts& ports_;
  IRunControl& control_;
  const IRunSettings& settings_;
  Host& host_;
  TEvents& events_;
  TTimerPool& timers_;
  TDelay& wait_;
  TMeterLink& link_;
  TUpdateMachine& machine_;
  TAirPressure& airPressure_;
  bool finishing_ = false;  // FinishDownload runs (its pauses pump events)
};

}  // namespace mu
