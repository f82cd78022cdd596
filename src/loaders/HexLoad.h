// THexLoad: the meter family's updater library (REDA16Ruverir.dll in the
// program folder) on a worker thread, so that the window stays alive while
// the library's blocking calls program the meter. The library gets the COM
// number and a firmware file and does the transfer itself; the caller closes
// its own handle on the port before and reopens it after.
//
// One pass per Start: Init(port), IsBtlActive (asked a second time after
// 200 ms), Clear, Program(file, 0, progress), MakeValid, ExitAndStart; Deinit
// after Init in every case. A call returning 0 ends the pass early; the pass's
// outcome is kept (Succeeded) so that a failed library run is never reported
// as a successful download.
//
// Threading: every public operation is for the GUI thread. The library calls
// run on the worker thread; progress reaches the window only as posted window
// messages (WM_HEXLOAD_PROGRESS through Host::PostMessage), which carry plain
// values and stay harmless when they arrive after the object is gone. The
// busy flag and the outcome are shared under the object's mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Host.h"

namespace mu {

// Posted by the worker (a number of our own, clear of the serial threads'
// 34768..34808): wParam = position of the wait progress bar (0..105),
// lParam = percentage shown × 100 (so 52.5 % is 5250). Steps 1..5 before
// programming, then the library's percent p as bar p + 5 and text
// p × 0.95 + 5 %.
inline constexpr std::uint32_t WM_HEXLOAD_PROGRESS = 34900;

struct HexLoadProgress {
  int BarPosition = 0;
  double Percent = 0;
};
// The values of a WM_HEXLOAD_PROGRESS message; nullopt for any other message.
std::optional<HexLoadProgress> DecodeHexLoadProgress(const WindowMessage& message);

// The library's entry points as it exports them (decorated names).
namespace hexload_exports {
inline constexpr const char* kInit = "?M16Upd_Init@@YAHH@Z";
inline constexpr const char* kProgram = "?M16Upd_Program@@YAHPB_WHP6AXH@Z@Z";
inline constexpr const char* kDeinit = "?M16Upd_Deinit@@YAHXZ";
inline constexpr const char* kIsBtlActive = "?M16Upd_IsBTLActive@@YAHXZ";
inline constexpr const char* kClear = "?M16Upd_Clear@@YAHXZ";
inline constexpr const char* kMakeValid = "?M16Upd_MakeValid@@YAHXZ";
inline constexpr const char* kExitAndStart = "?M16Upd_ExitAndStartApplication@@YAHXZ";
}  // namespace hexload_exports

class THexLoad {
 public:
  static constexpr const char* kLibraryName = "REDA16Ruverir.dll";
  // The library's file-name buffer holds 80 UTF-16 units with the NUL.
  static constexpr std::size_t kMaxPath = 79;
  static constexpr int kProgressMax = 105;

  // Loads `folder`/REDA16Ruverir.dll by its absolute path (never through a
  // library search path) and looks up the seven entry points; a library
  // lacking one counts as not loaded. The worker waits, "suspended", for Start.
  THexLoad(Host& host, const std::filesystem::path& folder);
  // Ends the worker: a waiting worker ends at once, a running pass is let
  // finish (the library's calls cannot be interrupted, and Deinit must run).
  // The library stays loaded: it may keep threads or state past Deinit.
  ~THexLoad();
  THexLoad(const THexLoad&) = delete;
  THexLoad& operator=(const THexLoad&) = delete;

  bool IsLoaded() const { return loaded_; }

  // Hands the file and the 1-based COM number to the worker and starts one
  // pass. `fileName` is 8-bit Windows-1252 text; it is widened to the
  // library's wide characters. False (nothing started) when the library is
  // not loaded, a pass runs, or the path is longer than kMaxPath characters.
  bool Start(std::string_view fileName, int portNumber);

  // True from Start until the pass has ended.
  bool IsBusy() const;
  // The outcome of the last pass that ended: every library call succeeded.
  bool Succeeded() const;

  // Blocks until the pass ends or a progress report is posted, at most
  // `timeout`; true when the worker is idle. For the caller's wait steps,
  // which then pump the posted reports to the window.
  bool WaitForReport(std::chrono::milliseconds timeout);

  // The library's wide path of an 8-bit (Windows-1252) path: each byte
  // becomes its Unicode character (0x80..0x9F by the Windows-1252 table), one
  // wchar_t each; all of them lie in the BMP, so a 16-bit wchar_t holds the
  // same UTF-16 units and a 32-bit one the same code points.
  static std::wstring WidenPath(std::string_view fileName);

 private:
  struct Api;

  void Run(std::stop_token stop);
  bool Pass(std::stop_token stop, const std::wstring& file, int port);
  void Report(int barPosition, double percent);
  static void ReportProgress(int percent);

  Host& host_;
  void* library_ = nullptr;
  bool loaded_ = false;
  std::unique_ptr<Api> api_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;     // the worker waits here for Start
  std::condition_variable_any changed_;  // the GUI thread waits here in its steps
  bool pending_ = false;                 // a Start waits for the worker
  bool busy_ = false;
  bool succeeded_ = false;
  unsigned reports_ = 0;      // progress reports posted so far
  unsigned seenReports_ = 0;  // ... and seen by WaitForReport
  std::wstring fileName_;
  int portNumber_ = 0;

  std::jthread worker_;  // last: it ends before the members it uses
};

}  // namespace mu
