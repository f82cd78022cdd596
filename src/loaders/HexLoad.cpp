#include "loaders/HexLoad.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "core/Stringunit.h"

namespace mu {

using namespace std::chrono_literals;

struct THexLoad::Api {
  using ProgressFn = void (*)(int percent);
  int (*Init)(int portNumber) = nullptr;
  int (*Program)(const wchar_t* fileName, int mode, ProgressFn progress) = nullptr;
  int (*Deinit)() = nullptr;
  int (*IsBtlActive)() = nullptr;
  int (*Clear)() = nullptr;
  int (*MakeValid)() = nullptr;
  int (*ExitAndStart)() = nullptr;
};

namespace {

// The library's progress callback is a plain function pointer without a
// context, so the pass that is programming is found here. Only one pass
// programs at a time (the library drives one meter); the mutex keeps a late
// call from the library's own thread off an object that is going away.
std::mutex routeMutex;
THexLoad* routeTarget = nullptr;

template <typename Fn>
bool Lookup(void* library, const char* name, Fn& fn) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  fn = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::optional<HexLoadProgress> DecodeHexLoadProgress(const WindowMessage& message) {
  if (message.Msg != WM_HEXLOAD_PROGRESS) return std::nullopt;
  return HexLoadProgress{static_cast<int>(message.WParam),
                         static_cast<double>(message.LParam) / 100.0};
}

THexLoad::THexLoad(Host& host, const std::filesystem::path& folder)
    : host_(host), api_(std::make_unique<Api>()) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder / kLibraryName, ec);
  if (ec) return;
  // A path with a slash is opened as it stands: no search path, no copy of
  // the same name elsewhere can take its place.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) return;
  namespace x = hexload_exports;
  Api& a = *api_;
  const bool complete =
      Lookup(library_, x::kInit, a.Init) && Lookup(library_, x::kProgram, a.Program) &&
      Lookup(library_, x::kDeinit, a.Deinit) && Lookup(library_, x::kIsBtlActive, a.IsBtlActive) &&
      Lookup(library_, x::kClear, a.Clear) && Lookup(library_, x::kMakeValid, a.MakeValid) &&
      Lookup(library_, x::kExitAndStart, a.ExitAndStart);
  if (!complete) {
    // Nothing of it ran yet, so it can go again.
    dlclose(library_);
    library_ = nullptr;
    return;
  }
  loaded_ = true;
  worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

THexLoad::~THexLoad() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

std::wstring THexLoad::WidenPath(std::string_view fileName) {
  const std::u16string wide = WidenText(fileName);
  return std::wstring(wide.begin(), wide.end());
}

bool THexLoad::Start(std::string_view fileName, int portNumber) {
  if (!loaded_ || fileName.size() > kMaxPath) return false;
  {
    std::lock_guard lock(mutex_);
    if (busy_) return false;
    fileName_ = WidenPath(fileName);
    portNumber_ = portNumber;
    pending_ = true;
    // Busy from here on, so a caller's first look never sees a pass that
    // has not begun as one that has ended.
    busy_ = true;
    succeeded_ = false;
  }
  wake_.notify_all();
  return true;
}

bool THexLoad::IsBusy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

bool THexLoad::Succeeded() const {
  std::lock_guard lock(mutex_);
  return succeeded_;
}

bool THexLoad::WaitForReport(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const unsigned seen = seenReports_;
  changed_.wait_for(lock, timeout, [&] { return !busy_ || reports_ != seen; });
  seenReports_ = reports_;
  return !busy_;
}

void THexLoad::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return pending_; });
    // Ending while suspended (or before a Start was taken up) starts nothing.
    if (stop.stop_requested()) return;
    pending_ = false;
    const std::wstring file = fileName_;
    const int port = portNumber_;
    lock.unlock();
    const bool ok = Pass(stop, file, port);
    lock.lock();
    busy_ = false;
    succeeded_ = ok;
    changed_.notify_all();
  }
}

bool THexLoad::Pass(std::stop_token stop, const std::wstring& file, int port) {
  const Api& a = *api_;
  bool ok = false;
  Report(1, 1);
  Report(2, 2);
  if (a.Init(port) != 0) {
    Report(3, 3);
    int active = a.IsBtlActive();
    if (active == 0) {
      // The meter's boot loader may need a moment after Init; ask once more
      // 200 ms later. A blocking wait of this thread, not the GUI's TDelay;
      // the owner's destruction cuts it short.
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, stop, 200ms, [] { return false; });
      lock.unlock();
      active = a.IsBtlActive();
    }
    if (active != 0) {
      Report(4, 4);
      if (a.Clear() != 0) {
        Report(5, 5);
        {
          std::lock_guard route(routeMutex);
          routeTarget = this;
        }
        const int programmed = a.Program(file.c_str(), 0, &THexLoad::ReportProgress);
        {
          std::lock_guard route(routeMutex);
          routeTarget = nullptr;
        }
        if (programmed != 0) {
          // ExitAndStart runs whatever MakeValid said, so the meter leaves its
          // boot loader either way; a firmware not marked valid is a failure.
          const int valid = a.MakeValid();
          const int started = a.ExitAndStart();
          ok = valid != 0 && started != 0;
        }
      }
    }
  }
  a.Deinit();
  return ok;
}

void THexLoad::Report(int barPosition, double percent) {
  host_.PostMessage(WindowMessage{WM_HEXLOAD_PROGRESS, static_cast<std::uintptr_t>(barPosition),
                                  static_cast<std::intptr_t>(std::lround(percent * 100.0))});
  {
    std::lock_guard lock(mutex_);
    ++reports_;
  }
  changed_.notify_all();
}

void THexLoad::ReportProgress(int percent) {
  // The bar (0..105) and the text (0..100 %) continue from the five steps
  // before programming.
  percent = std::clamp(percent, 0, 100);
  std::lock_guard route(routeMutex);
  if (routeTarget != nullptr) routeTarget->Report(percent + 5, percent * 0.01 * 95 + 5);
}

}  // namespace mu
