// A German LC_NUMERIC (decimal comma) for the life of one test, as the Qt
// application object sets it from LANG=de_DE.UTF-8 at start. A machine
// without the compiled locale gets one made by localedef into a private
// folder (LOCPATH), once per test program.
#pragma once

#include <locale.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

extern char** environ;

namespace mu::test {

class GermanNumbers {
 public:
  GermanNumbers() {
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && MakeLocale()) setlocale(LC_NUMERIC, "de_DE.UTF-8");
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    active_ = std::string(probe) == "1,5";
  }
  ~GermanNumbers() { setlocale(LC_NUMERIC, "C"); }
  GermanNumbers(const GermanNumbers&) = delete;
  GermanNumbers& operator=(const GermanNumbers&) = delete;

  // False when the machine can neither find nor make the locale.
  bool Active() const { return active_; }

 private:
  // The private folder, removed when the test program ends.
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("mu_locale_" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };

  static bool MakeLocale() {
    static const Folder folderHolder;
    static const bool made = [] {
      const std::filesystem::path& folder = folderHolder.path;
      std::filesystem::create_directories(folder);
      const std::string target = (folder / "de_DE.UTF-8").string();
      const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
      pid_t pid = 0;
      if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
      return setenv("LOCPATH", folder.c_str(), 1) == 0;
    }();
    return made;
  }

  bool active_ = false;
};

}  // namespace mu::test
