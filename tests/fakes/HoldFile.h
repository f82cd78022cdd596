// Lets a fake wait, without spinning, while a test keeps a "hold" file in
// place: it returns once the file is gone (watched with inotify).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace mu::test {

inline void WaitWhileExists(const std::filesystem::path& file) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return;
  inotify_add_watch(watch, file.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM);
  // Checked after the watch is in place, so a removal in between is not missed.
  while (std::filesystem::exists(file)) {
    char events[4096];
    if (read(watch, events, sizeof events) <= 0) break;
  }
  close(watch);
}

}  // namespace mu::test
