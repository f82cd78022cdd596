// A stand-in for the meter family's updater library, for tests of the
// updater-library thread. It exports the seven entry points under their
// decorated names (the build renames the placeholders below, see
// RenameExports.cpp), records every call in "fake_updater.log" next to
// itself and follows "fake_updater.script" there, read at each Init:
//
//   fail=Clear            the named call returns 0 (Init, IsBTLActive, Clear,
//                         Program, MakeValid, ExitAndStartApplication, Deinit)
//   btl_inactive=1        the first n IsBTLActive calls after Init return 0
//   progress=0,50,100     the percentages reported during Program
//
// While "fake_updater.hold" exists, Init waits for it to go (the test then
// sees the pass running).
//
// Built a second time without MakeValid (FAKE_UPDATER_INCOMPLETE) for the
// "lacks an entry point" case.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "HoldFile.h"

namespace {

struct Script {
  std::string fail;
  int btlInactive = 0;
  std::vector<int> progress{0, 100};
};

std::mutex mutex;  // the library is called from one thread; the lock is cheap insurance
Script script;
int btlAsked = 0;
int anchor;  // an address inside this library, to find its folder

std::string Folder() {
  Dl_info info{};
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void Log(const std::string& line) {
  std::ofstream(Folder() + "/fake_updater.log", std::ios::app) << line << '\n';
}

void ReadScript() {
  script = Script{};
  btlAsked = 0;
  std::ifstream in(Folder() + "/fake_updater.script");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "fail") script.fail = value;
    if (key == "btl_inactive") script.btlInactive = std::stoi(value);
    if (key == "progress") {
      script.progress.clear();
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) script.progress.push_back(std::stoi(item));
    }
  }
}

int Result(const char* call) { return script.fail == call ? 0 : 1; }

std::string Utf8(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) {
    const auto c = static_cast<unsigned long>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// Placeholders of the decorated names: '?' written as 'Q', '@' as 'A'.
extern "C" {

__attribute__((visibility("default"))) int QM16Upd_InitAAYAHHAZ(int portNumber) {
  mu::test::WaitWhileExists(Folder() + "/fake_updater.hold");
  std::lock_guard lock(mutex);
  ReadScript();
  Log("Init " + std::to_string(portNumber));
  return Result("Init");
}

__attribute__((visibility("default"))) int QM16Upd_ProgramAAYAHPB_WHP6AXHAZAZ(
    const wchar_t* fileName, int mode, void (*progress)(int percent)) {
  std::vector<int> steps;
  {
    std::lock_guard lock(mutex);
    Log("Program " + Utf8(fileName) + " " + std::to_string(mode));
    steps = script.progress;
  }
  for (int percent : steps) progress(percent);
  std::lock_guard lock(mutex);
  return Result("Program");
}

__attribute__((visibility("default"))) int QM16Upd_DeinitAAYAHXZ() {
  std::lock_guard lock(mutex);
  Log("Deinit");
  return Result("Deinit");
}

__attribute__((visibility("default"))) int QM16Upd_IsBTLActiveAAYAHXZ() {
  std::lock_guard lock(mutex);
  Log("IsBTLActive");
  if (btlAsked++ < script.btlInactive) return 0;
  return Result("IsBTLActive");
}

__attribute__((visibility("default"))) int QM16Upd_ClearAAYAHXZ() {
  std::lock_guard lock(mutex);
  Log("Clear");
  return Result("Clear");
}

#ifndef FAKE_UPDATER_INCOMPLETE
__attribute__((visibility("default"))) int QM16Upd_MakeValidAAYAHXZ() {
  std::lock_guard lock(mutex);
  Log("MakeValid");
  return Result("MakeValid");
}
#endif

__attribute__((visibility("default"))) int QM16Upd_ExitAndStartApplicationAAYAHXZ() {
  std::lock_guard lock(mutex);
  Log("ExitAndStartApplication");
  return Result("ExitAndStartApplication");
}

}  // extern "C"
