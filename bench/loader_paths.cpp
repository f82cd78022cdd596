// Transfer time of one file through the two loader paths that stream a file
// over the command line, on the real time base (no delay divisor) and the
// virtual meter pacing every byte at the line's rate (--wire-speed):
//
//   Basic-Loader  the firmware as Motorola S-records at 19200 baud, RTS/CTS
//   file system   the file in data frames of 2000 bytes at 38400 baud
//
// A file of 1 MB takes about 9 minutes at 19200 baud and 5 at 38400: far
// longer than the update watchdog (120 s), which the meter's confirmations
// must keep from running out.
//
// Usage: bench_loader_paths [SIZE]   (bytes, default 1048576)
//
// SIZE is the size of the file that travels: app.exe on the file-system
// path, the S-record file on the Basic-Loader path (its data chosen so that
// the file comes out close to SIZE; the flash is widened to the whole 20-bit
// address space to hold it).
//
// The transfer runs from the first data byte of the file on the wire to the
// last, read from metersim's log, so the fixed waits of either protocol
// (the loader's start script, the speed change) stay outside it. The floor is
//
//   bytes on the wire in both directions within it × bits per character ÷ baud
//
// the meter's answers counting because the file system sends the next frame
// only after the prompt to the last. The port keeps the 8N2 of the command
// protocol, and a pseudo-terminal carries no parity: 11 bits a character.
// The log has millisecond stamps; a received line or frame is logged when its
// last byte has arrived.
//
// The whole update (start → exit) is printed beside it, against
//
//   every byte on the wire in both directions × 11 bits ÷ the line's rate at
//   the time + the fixed waits of the program and the meter on the path
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef MU_FAKE_PROGRAM
#define MU_FAKE_PROGRAM ""  // built without the tests: the Basic-Loader path is left out
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr double kBitsPerCharacter = 11;  // start + 8 data + 2 stop
constexpr double kBasicBaud = 19200;
constexpr double kFileSystemBaud = 38400;

// ---- processes ------------------------------------------------------------------------------

pid_t Spawn(Strings args, const std::string& out = "/dev/null", int outPipe = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outPipe >= 0)
    posix_spawn_file_actions_adddup2(&actions, outPipe, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string err = out == "/dev/null" ? out : out + ".err";
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits at most `limit` for the process to end (poll on its pidfd, no
// spinning); a process still running then is killed and counts as failed.
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  if (pid <= 0) return -1;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(limit.count() * 1000));
    close(fd);
    if (ready <= 0) {
      kill(pid, SIGKILL);
      WaitFor(pid);
      return -1;
    }
  }
  return WaitFor(pid);
}

std::string ReadAll(const fs::path& file) {
  std::stringstream s;
  s << std::ifstream(file, std::ios::binary).rdbuf();
  return s.str();
}

void WriteAll(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Replaces the value of `key=` in the device block of ProgDevice.ini (CR LF lines).
bool SetKey(const fs::path& ini, const std::string& key, const std::string& value) {
  std::string text = ReadAll(ini);
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return false;
  const std::size_t from = at + key.size() + 2;
  text.replace(from, text.find('\r', from) - from, value);
  WriteAll(ini, text);
  return true;
}

// A metersim on `link`, logging to `log`, at wire speed; stopped with Stop().
class Meter {
 public:
  Meter(const fs::path& dir, const std::string& profile, Strings extra) {
    const fs::path profilePath = dir / "meter.profile";
    std::ofstream(profilePath) << profile << "\n";
    link_ = (dir / "com1").string();
    log_ = dir / "meter.log";
    int out[2];
    if (pipe(out) != 0) return;
    Strings args = {std::string(MU_BIN_DIR) + "/metersim",
                    "--pty",
                    link_,
                    "--profile",
                    profilePath.string(),
                    "--log",
                    log_.string(),
                    "--wire-speed"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(args, "/dev/null", out[1]);
    close(out[1]);
    // metersim prints a line once its link exists.
    pollfd p{out[0], POLLIN, 0};
    char line[256];
    ready_ = pid_ > 0 && poll(&p, 1, 10000) > 0 && read(out[0], line, sizeof line) > 0;
    close(out[0]);
  }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  ~Meter() { Stop(); }

  bool Ready() const { return ready_; }
  const std::string& Link() const { return link_; }
  std::string StopAndLog() {
    Stop();
    return ReadAll(log_);
  }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitFor(pid_);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
  std::string link_;
  fs::path log_;
};

// The update at the real pace, every wait as long as the program holds it;
// its exit status and the seconds from start to exit.
int RunUpdater(const fs::path& dir, const fs::path& folder, const std::string& link,
               double floorSeconds, double& seconds) {
  const auto limit = std::chrono::seconds(180 + static_cast<long>(3 * floorSeconds));
  const auto t0 = std::chrono::steady_clock::now();
  const int status = WaitFor(Spawn({std::string(MU_BIN_DIR) + "/meterupdate", "--cli", "--folder",
                                    folder.string(), "--port", "1=" + link},
                                   (dir / "meterupdate.out").string()),
                             limit);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return status;
}

// ---- the log --------------------------------------------------------------------------------

// One log line: seconds, direction ('<' in, '>' out, '=' taken in, '-' note), text.
struct Event {
  double t;
  char dir;
  std::string text;
};

std::vector<Event> ParseLog(const std::string& log) {
  std::vector<Event> events;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    double t = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%lf %n", &t, &used) != 1 ||
        used + 1 >= static_cast<int>(line.size()))
      continue;
    const auto at = static_cast<std::size_t>(used);
    events.push_back({t, line[at], line.substr(at + 2)});
  }
  return events;
}

// Bytes a logged text stands for ("\xHH" is one byte).
std::size_t TextBytes(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++n)
    if (text.substr(i, 2) == "\\x") i += 3;
  return n;
}

// Bytes on the wire of a '<' or '>' event: hex bytes in brackets, a data
// frame ("D.2000,\xB4# + 2000 bytes"), or a line logged without its CR LF.
std::size_t WireBytes(const std::string& text) {
  if (!text.empty() && text.front() == '[') {
    std::istringstream bytes(text.substr(1, text.size() - 2));
    std::size_t n = 0;
    for (std::string b; bytes >> b;) ++n;
    return n;
  }
  if (const std::size_t plus = text.find(" + ");
      text.starts_with("D.") && plus != std::string::npos)
    return TextBytes(std::string_view(text).substr(0, plus)) +
           std::strtoul(text.c_str() + plus + 3, nullptr, 10);
  return TextBytes(text) + 2;
}

// Bytes in both directions logged after event `first` up to `last`.
void CountBetween(const std::vector<Event>& ev, std::size_t first, std::size_t last,
                  std::size_t& in, std::size_t& out) {
  for (std::size_t i = first + 1; i <= last; ++i) {
    if (ev[i].dir == '<') in += WireBytes(ev[i].text);
    if (ev[i].dir == '>') out += WireBytes(ev[i].text);
  }
}

// ---- the figures ----------------------------------------------------------------------------

// A fixed wait on a path: the program's pause or the meter's.
struct FixedWait {
  double seconds;
  const char* what;
};

struct Transfer {
  std::size_t fileBytes = 0;   // the file
  std::size_t payload = 0;     // what the meter keeps of it (flash bytes, file bytes)
  double seconds = 0;          // first data byte to the last
  std::size_t hostBytes = 0;   // within that time
  std::size_t meterBytes = 0;  // within that time
  double baud = 0;
  // The whole update: start to exit, the bytes of the whole log by rate.
  double wholeSeconds = 0;
  std::vector<std::pair<double, std::size_t>> bytesByRate;  // baud, bytes
  std::vector<FixedWait> waits;
};

void Print(const char* title, const Transfer& t) {
  const std::size_t bytes = t.hostBytes + t.meterBytes;
  const double floor = static_cast<double>(bytes) * kBitsPerCharacter / t.baud;
  std::printf(
      "%s\n  file %zu bytes (%zu kept by the meter)\n"
      "  transfer     %8.2f s; floor %8.2f s (%zu bytes to the meter + %zu back = %zu on the wire "
      "x %.0f bits / %.0f baud); ratio %.3f\n",
      title, t.fileBytes, t.payload, t.seconds, floor, t.hostBytes, t.meterBytes, bytes,
      kBitsPerCharacter, t.baud, t.seconds / floor);
  double wire = 0, fixed = 0;
  std::string wireText, fixedText;
  for (const auto& [baud, n] : t.bytesByRate) {
    const double sec = static_cast<double>(n) * kBitsPerCharacter / baud;
    wire += sec;
    char part[96];
    std::snprintf(part, sizeof part, "%s%zu bytes at %.0f baud = %.2f s",
                  wireText.empty() ? "" : ", ", n, baud, sec);
    wireText += part;
  }
  for (const FixedWait& w : t.waits) {
    fixed += w.seconds;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " = %.1f s", w.seconds);
    fixedText += (fixedText.empty() ? "" : ", ") + std::string(w.what) + seconds;
  }
  std::printf(
      "  whole update %8.2f s; floor %8.2f s = %.2f s on the wire + %.2f s of fixed waits;"
      " ratio %.3f\n"
      "               wire (both directions, x %.0f bits): %s\n"
      "               fixed waits: %s\n",
      t.wholeSeconds, wire + fixed, wire, fixed, t.wholeSeconds / (wire + fixed), kBitsPerCharacter,
      wireText.c_str(), fixedText.c_str());
}

// The bytes of the whole log in both directions, by the rate the meter's
// line had when they went (its notes name each change). Lines are logged
// without their line end: CR LF, but `recordLineEnd` bytes after an S-record
// (the file's own line ends).
std::vector<std::pair<double, std::size_t>> BytesByRate(const std::vector<Event>& ev,
                                                        std::size_t recordLineEnd = 2) {
  std::vector<std::pair<double, std::size_t>> out;
  double baud = 4800;
  for (const Event& e : ev) {
    if (e.dir == '-' && !e.text.starts_with("unreadable")) {
      const std::size_t at = e.text.find(" baud");
      if (at != std::string::npos && (e.text.starts_with("line switched to ") ||
                                      e.text.find("protocol at ") != std::string::npos ||
                                      e.text.starts_with("Basic-Loader at "))) {
        std::size_t from = at;
        while (from > 0 && std::isdigit(static_cast<unsigned char>(e.text[from - 1]))) --from;
        if (from < at) baud = std::strtod(e.text.c_str() + from, nullptr);
      }
      continue;
    }
    if (e.dir != '<' && e.dir != '>') continue;
    auto slot =
        std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == baud; });
    if (slot == out.end()) slot = out.insert(out.end(), {baud, 0});
    const bool record = e.dir == '<' && e.text.size() > 1 && e.text[0] == 'S' &&
                        std::isdigit(static_cast<unsigned char>(e.text[1]));
    slot->second += record ? TextBytes(e.text) + recordLineEnd : WireBytes(e.text);
  }
  return out;
}

std::string Hex(std::size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", value);
  return text;
}

// A failed run keeps its folder (program folder, log, meterupdate's output).
std::nullopt_t Fail(const char* path, const std::string& why, const fs::path& dir) {
  std::printf("%s: %s (kept in %s)\n", path, why.c_str(), dir.c_str());
  return std::nullopt;
}

// ---- the Basic-Loader -----------------------------------------------------------------------

// srec_cat: `data` bytes of code from 0x1100 as Motorola S-records with an
// end record (the loader finishes only there).
bool MakeSRecords(const fs::path& out, std::size_t from, std::size_t data) {
  return WaitFor(Spawn({MU_SREC_CAT, "-generate", Hex(from), Hex(from + data), "-repeat-data",
                        "0x31", "0x40", "0x00", "0x31", "0xB0", "0x12", "0x08", "-o", out.string(),
                        "-motorola", "-execution-start-address", Hex(from)})) == 0;
}

std::optional<Transfer> BasicLoaderPath(std::size_t size) {
  const char* title = "Basic-Loader (S-records, 19200 baud, RTS/CTS)";
  if (std::string_view(MU_SREC_CAT).empty()) {
    std::printf("%s: srec_cat (Debian srecord) is needed\n", title);
    return std::nullopt;
  }
  if (std::string_view(MU_FAKE_PROGRAM).empty()) {
    std::printf("%s: the fake outside program (built with the tests) is needed\n", title);
    return std::nullopt;
  }
  const fs::path dir = fs::temp_directory_path() /
                       ("mu_bench_loader_basic_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path prog = dir / "prog";
  fs::create_directories(prog);
  fs::copy(fs::path(MU_SOURCE_DIR) / "tests/fixtures/e2e/kind0", prog, fs::copy_options::recursive);

  // The way in: the outside program prepares the meter, the second software
  // (2.20 over the meter's 2.10) is opened with A.2005, and the next prompt
  // starts the Basic-Loader run with L3_TermH.A37 (variant '0').
  fs::copy_file(MU_FAKE_PROGRAM, prog / "ZEZIdoz_8O1.exe");
  fs::permissions(prog / "ZEZIdoz_8O1.exe", fs::perms::owner_all);
  WriteAll(prog / "ZEZIdoz_8O1.exe.exit", "0");
  if (WaitFor(Spawn({MU_SREC_CAT, "-generate", "0x4000", "0x4004", "-repeat-string", "2.20",
                     "-generate", "0x4004", "0x4006", "-constant", "0", "-o",
                     (prog / "Second.mot").string(), "-motorola", "-execution-start-address",
                     "0x4000"})) != 0 ||
      !SetKey(prog / "ProgDevice.ini", "ProgFile3", "Second.mot") ||
      !SetKey(prog / "ProgDevice.ini", "SWKenn3", "4000") ||
      !MakeSRecords(prog / "L3_TermL.A37", 0x8000, 0x300))
    return Fail(title, "the program folder could not be made", dir);

  // The file: data sized from a first try so that the file comes out near
  // `size`, inside the flash 1100-FFFFF.
  const fs::path file = prog / "L3_TermH.A37";
  constexpr std::size_t kFrom = 0x1100, kMaxData = 0x100000 - kFrom;
  std::size_t data = std::min(kMaxData, std::max<std::size_t>(size * 32 / 76, 1));
  for (int pass = 0; pass < 2; ++pass) {
    if (!MakeSRecords(file, kFrom, data)) return Fail(title, "srec_cat failed", dir);
    const auto made = static_cast<double>(fs::file_size(file));
    data = std::min(
        kMaxData, std::max<std::size_t>(static_cast<std::size_t>(static_cast<double>(data) *
                                                                 static_cast<double>(size) / made),
                                        1));
  }
  const std::string sent = ReadAll(file);

  // The loader's start script, its prompts ("!") timed for the program's
  // steps at the real pace: the outside program, the pause while the meter
  // stores its data and the clock (about 15 s), the second software opened
  // with A.2005 2 s after the next prompt, then the loader run.
  Meter meter(dir,
              "device = 11010.000\npcb = 11010.100\nversion = 0.90,2.10\nreply.A.1200 = I.208#0\n"
              "prompt.A.1200 = no\nbasic-loader = yes\nflash = 1100-FFFFF\n"
              "basic-text = 1000 |  Basic-Loader  |\nbasic-text = 0 Basic-Loader / 1.02\n"
              "basic-text = 0 Ready PC ?  Seg=0\n"
              "basic-text = 16000 Erasing Flash-Memory (1) !\n"
              "basic-text = 3000 Flash-Memory erased !\n"
              "basic-text = 1000 Waiting for S-Record !\n",
              {});
  if (!meter.Ready()) return Fail(title, "metersim did not start", dir);
  const double floor = static_cast<double>(sent.size()) * kBitsPerCharacter / kBasicBaud;
  double whole = 0;
  const int status = RunUpdater(dir, prog, meter.Link(), floor, whole);
  const std::vector<Event> ev = ParseLog(meter.StopAndLog());
  if (status != 0)
    return Fail(title, "the update failed (exit " + std::to_string(status) + ")", dir);

  // From the first S-record the loader kept (the commands sent at the
  // command rate spoil the header line in front of it) to the end record.
  std::size_t first = ev.size(), last = ev.size();
  bool started = false, ended = false;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].dir == '-' && ev[i].text.starts_with("first S-record")) started = true;
    if (ev[i].dir == '-' && ev[i].text.find(": end, start address") != std::string::npos)
      ended = true;
    if (started && !ended && ev[i].dir == '<') (first == ev.size() ? first : last) = i;
  }
  if (first == ev.size() || last == ev.size() || !ended)
    return Fail(title, "the log shows no complete S-record stream", dir);
  const std::size_t begin = sent.find("\n" + ev[first].text + "\n");
  const std::size_t tail = sent.rfind(ev[last].text + "\n");
  if (begin == std::string::npos || tail == std::string::npos)
    return Fail(title, "the logged records are not the file's", dir);

  Transfer t;
  t.fileBytes = sent.size();
  t.payload = data;
  t.baud = kBasicBaud;
  const double bt = kBitsPerCharacter / kBasicBaud;
  // A line is logged when its line end has arrived; the first one started
  // its text and line end earlier, the last one leaves nothing behind it.
  const std::size_t from = begin + 1;
  const double start = ev[first].t - static_cast<double>(ev[first].text.size() + 1) * bt;
  t.seconds = ev[last].t +
              static_cast<double>(sent.size() - (tail + ev[last].text.size() + 1)) * bt - start;
  t.hostBytes = sent.size() - from;
  std::size_t ignored = 0;
  CountBetween(ev, first, last, ignored, t.meterBytes);
  t.wholeSeconds = whole;
  t.bytesByRate = BytesByRate(ev, sent.find('\r') == std::string::npos ? 1 : 2);
  t.waits = {{1.0, "search 0.5 + 0.5"},
             {21.0,
              "the meter's start script up to \"Waiting for S-Record !\" (its restart, "
              "erase and prompts, timed to the program's outside program, storing pause "
              "and A.2005)"},
             {0.2, "the meter's pause before \"Flash-Memory programmed\""}};
  fs::remove_all(dir);
  return t;
}

// ---- the file system ------------------------------------------------------------------------

// app.exe carries its version (1.10) as a wide string in its resources at
// the end, where the version is looked for; the meter has 1.05, so the
// download is due. Every byte value occurs in the code in front.
std::string AppExe(std::size_t size) {
  std::string version;
  for (char c : std::string("FileVersion 1.10")) version += {c, '\0'};
  version += std::string(2, '\0');
  std::string bytes(size > version.size() ? size - version.size() : 0, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 37 + i / 256) & 0xFF);
  return bytes + version;
}

std::optional<Transfer> FileSystemPath(std::size_t size) {
  const char* title = "file system (TWinCEProg, 38400 baud)";
  const fs::path dir = fs::temp_directory_path() /
                       ("mu_bench_loader_files_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path prog = dir / "prog";
  fs::create_directories(prog);
  fs::copy(fs::path(MU_SOURCE_DIR) / "tests/fixtures/e2e/kind0", prog, fs::copy_options::recursive);
  const std::string app = AppExe(size);
  WriteAll(prog / "app.exe", app);
  if (!SetKey(prog / "ProgDevice.ini", "ProgFile2", "app.exe") ||
      !SetKey(prog / "ProgDevice.ini", "SWKenn2", "FileVersion"))
    return Fail(title, "the program folder could not be made", dir);

  // The meter answers each speed change 2.5 s later, at the new rate (its
  // default): after the program has switched its port, 2 s after the command.
  Meter meter(
      dir, "device = 11010.000\npcb = 11010.100\nversion = 1.05\nserial = 12345678\nwince = yes\n",
      {"--files-out", (dir / "out").string()});
  if (!meter.Ready()) return Fail(title, "metersim did not start", dir);
  const double floor = static_cast<double>(app.size()) * kBitsPerCharacter / kFileSystemBaud;
  double whole = 0;
  const int status = RunUpdater(dir, prog, meter.Link(), floor, whole);
  const std::vector<Event> ev = ParseLog(meter.StopAndLog());
  if (status != 0)
    return Fail(title, "the update failed (exit " + std::to_string(status) + ")", dir);
  if (ReadAll(dir / "out" / "app.exe") != app) return Fail(title, "app.exe arrived damaged", dir);

  // From the first data frame to the last.
  std::size_t first = ev.size(), last = ev.size();
  for (std::size_t i = 0; i < ev.size(); ++i)
    if (ev[i].dir == '<' && ev[i].text.starts_with("D.") &&
        ev[i].text.find(" + ") != std::string::npos)
      (first == ev.size() ? first : last) = i;
  if (first == ev.size()) return Fail(title, "the log shows no data frame", dir);
  if (last == ev.size()) last = first;

  Transfer t;
  t.fileBytes = app.size();
  t.payload = app.size();
  t.baud = kFileSystemBaud;
  // A frame is logged when its last byte has arrived; the first data byte
  // started as many byte times before as the frame has data.
  const std::size_t firstData =
      std::strtoul(ev[first].text.c_str() + ev[first].text.find(" + ") + 3, nullptr, 10);
  t.hostBytes = firstData;
  t.seconds = ev[last].t -
              (ev[first].t - static_cast<double>(firstData) * kBitsPerCharacter / kFileSystemBaud);
  CountBetween(ev, first, last, t.hostBytes, t.meterBytes);
  t.wholeSeconds = whole;
  t.bytesByRate = BytesByRate(ev);
  t.waits = {{1.0, "search 0.5 + 0.5"},
             {5.0,
              "the meter's answers to the two speed changes, 2.5 s each (the program "
              "switches its port after 2 s)"},
             {0.5, "before the clock"},
             {4.0, "around the final command 3.0 + 1.0"}};
  fs::remove_all(dir);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 1048576;
  if (argc > 1) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(argv[1], &end, 10);
    if (argc > 2 || *end != '\0' || n < 64 || n > 2'000'000) {
      std::fprintf(stderr,
                   "usage: bench_loader_paths [SIZE]   (bytes, 64 … 2000000; default 1048576)\n");
      return 64;
    }
    size = static_cast<std::size_t>(n);
  }
  const auto basic = BasicLoaderPath(size);
  if (basic) Print("Basic-Loader (S-records, 19200 baud, RTS/CTS)", *basic);
  const auto files = FileSystemPath(size);
  if (files) Print("file system (TWinCEProg, 38400 baud)", *files);
  return basic && files ? 0 : 1;
}
