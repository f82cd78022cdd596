// Update time through the MSP430 boot loaders on the real time base (no
// delay divisor), the virtual meter pacing every byte at the line's rate
// (--wire-speed): classic updates of 48 KB and 60 KB images and F5xx updates
// of 96 KB and 256 KB images, the loaders raising the rate to 38400 baud.
// Each of these transfers lasts longer than the update watchdog would allow
// without the loader's confirmations.
//
// Printed for the loader run (boot command echoed → Load PC acknowledged) and
// for the whole update (start → exit): the time, the floor and their ratio
// (the goal: 1.05 or less), the floor's components, and the host's reaction
// per loader round trip.
//
//   floor = bytes on the wire in both directions × bits per character ÷ baud,
//           at each rate the line had
//           + the fixed waits the program and the meter hold
//
// The bytes, their rates and the round trips are read from metersim's log.
// A pseudo-terminal carries no parity, so the loader's 8E1 takes 10 bits a
// character here (11 on a real line); the command protocol at 4800 baud with
// its 2 stop bits takes 11.
//
// Reaction per round trip: from the meter's last answer byte leaving the wire
// to the host's next command starting on it; the log has millisecond stamps
// and metersim wakes on millisecond poll() time-outs, so each figure may be
// up to about 1 ms high. Round trips that hold one of the fixed waits are
// left out. The virtual meter's own latency (command in → answer out) is
// printed beside it: the rest of the time above the floor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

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
  posix_spawn_file_actions_addopen(&actions, 2,
                                   out == "/dev/null" ? "/dev/null" : (out + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

std::string ReadAll(const fs::path& file) {
  std::stringstream s;
  s << std::ifstream(file, std::ios::binary).rdbuf();
  return s.str();
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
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
    events.push_back(
        {t, line[static_cast<std::size_t>(used)], line.substr(static_cast<std::size_t>(used) + 2)});
  }
  return events;
}

// Bytes on the wire of a '<' or '>' line: hex bytes in brackets, or a text
// line logged without its CR LF ("\xHH" is one byte).
std::size_t WireBytes(const std::string& text) {
  if (!text.empty() && text.front() == '[') {
    std::istringstream bytes(text.substr(1, text.size() - 2));
    std::size_t n = 0;
    for (std::string b; bytes >> b;) ++n;
    return n;
  }
  std::size_t n = 2;
  for (std::size_t i = 0; i < text.size(); ++i, ++n)
    if (text.compare(i, 2, "\\x") == 0) i += 3;
  return n;
}

bool Has(const Event& e, const std::string& part) { return e.text.find(part) != std::string::npos; }

struct Figures {
  double seconds = 0;  // elapsed
  double wire = 0;     // seconds of bytes on the wire
  double waits = 0;    // the fixed waits
  std::size_t bytes = 0;
  // The wire's share by rate: bytes and seconds at 4800 (the command
  // protocol), 9600 and 38400 baud (the loader before and after its change).
  std::size_t bytesAt[3] = {};
  double wireAt[3] = {};
  std::vector<double> reactions;  // ms, the host's
  std::vector<double> latencies;  // ms, the virtual meter's
};

void AddWire(Figures& f, int rate, std::size_t n, double seconds) {
  f.bytes += n;
  f.wire += seconds;
  f.bytesAt[rate] += n;
  f.wireAt[rate] += seconds;
}

// The log between events `from` and `to` (indices), the loader's rate
// following its rate change.
void AddLoaderWire(const std::vector<Event>& ev, std::size_t from, std::size_t to, Figures& f) {
  double baud = 9600;
  bool changing = false;
  double lastAnswerEnd = -1, lastCommandIn = -1;
  for (std::size_t i = from; i <= to && i < ev.size(); ++i) {
    const Event& e = ev[i];
    const double bt = 10.0 / baud;
    if (e.dir == '-' && Has(e, "now 38400 baud")) changing = true;
    if (e.dir != '<' && e.dir != '>') continue;
    const std::size_t n = WireBytes(e.text);
    AddWire(f, baud == 9600 ? 1 : 2, n, static_cast<double>(n) * bt);
    if (e.dir == '>') {
      // Logged when its first byte has left, which took one byte time.
      if (lastCommandIn >= 0)
        f.latencies.push_back(std::max(0.0, (e.t - bt - lastCommandIn) * 1000));
      lastCommandIn = -1;
      // The last byte leaves n - 1 byte times later.
      lastAnswerEnd = e.t + static_cast<double>(n - 1) * bt;
      // The acknowledgement of the rate change goes at the old rate.
      if (changing) baud = 38400, changing = false;
      continue;
    }
    lastCommandIn = e.t;
    if (lastAnswerEnd >= 0) {
      // Logged when its last byte has arrived: the command started n before.
      const double gap = (e.t - static_cast<double>(n) * bt - lastAnswerEnd) * 1000;
      if (gap < 500) f.reactions.push_back(std::max(0.0, gap));  // longer ones hold a fixed wait
      lastAnswerEnd = -1;
    }
  }
}

// ---- one update -------------------------------------------------------------------------------

struct Scenario {
  const char* title;
  const char* fixture;  // tests/fixtures/e2e/…
  const char* profile;  // sim/profiles/….profile
  unsigned versionAt;
  Strings image;  // srec_cat generators
  // The loader run's fixed waits: the meter restarting into its loader, the
  // rate change, the pause before Load PC.
  double loaderWaits;
  const char* loaderWaitsText;
};

// Outside the loader run: the search's 500 + 500 ms, 1000 ms after the
// meter's prompt before the vector query, 1500 ms when the loader run has
// ended (the restarted firmware's prompt comes as long after Load PC),
// 3000 + 1000 ms around the final command.
constexpr double kUpdateWaits = 1.0 + 1.0 + 1.5 + 4.0;
constexpr const char* kUpdateWaitsText =
    "search 0.5 + 0.5, before the vector query 1.0, after the loader run 1.5, "
    "around the final command 3.0 + 1.0";
constexpr double kCommandBits = 11;  // 8N2
constexpr double kCommandBaud = 4800;

Strings Generate(unsigned from, unsigned to, Strings data) {
  Strings g = {"-generate", Hex(from), Hex(to)};
  g.insert(g.end(), data.begin(), data.end());
  return g;
}

Strings Image(unsigned versionAt, unsigned codeFrom, unsigned highTo, unsigned start) {
  Strings all;
  auto add = [&all](Strings part) { all.insert(all.end(), part.begin(), part.end()); };
  add(Generate(versionAt, versionAt + 4, {"-repeat-string", "1.10"}));
  add(Generate(versionAt + 4, versionAt + 6, {"-constant", "0"}));
  add(Generate(codeFrom, 0xFFE0,
               {"-repeat-data", "0x31", "0x40", "0x00", "0x31", "0xB0", "0x12", "0x08"}));
  // Vectors all FF but the start address at 0xFFFC and the reset vector.
  add(Generate(0xFFE0, 0xFFFC, {"-constant", "0xFF"}));
  add(Generate(0xFFFC, 0x10000, {"-repeat-data", Hex(start & 0xFF), Hex(start >> 8)}));
  if (highTo > 0x10000) add(Generate(0x10000, highTo, {"-repeat-data", "0x12", "0x34", "0x56"}));
  return all;
}

bool RunScenario(const Scenario& s) {
  const std::string bin = MU_BIN_DIR;
  const fs::path source = MU_SOURCE_DIR;
  const fs::path dir = fs::temp_directory_path() / ("mu_bench_bsl_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path prog = dir / "prog";
  fs::create_directories(prog);
  fs::copy(source / "tests/fixtures/e2e" / s.fixture, prog, fs::copy_options::recursive);

  Strings cat = {MU_SREC_CAT};
  cat.insert(cat.end(), s.image.begin(), s.image.end());
  cat.insert(cat.end(), {"-o", (prog / "MultiZ47r.txt").string(), "-ti-txt"});
  if (WaitFor(Spawn(cat)) != 0) {
    std::printf("%s: srec_cat failed\n", s.title);
    return false;
  }
  const fs::path profile = dir / "meter.profile";
  std::ofstream(profile)
      << ReadAll(source / "sim/profiles" / s.profile)
      << "\npcb = 11010.100\ndevice = 11010.000\nserial = 12345678\nversion = 1.00\n"
      << "version-at = " << Hex(s.versionAt) << "\n";

  // metersim prints a line once its link exists.
  const std::string link = (dir / "com1").string();
  const fs::path log = dir / "meter.log", flash = dir / "flash.txt";
  int simOut[2];
  if (pipe(simOut) != 0) return false;
  pid_t sim = Spawn({bin + "/metersim", "--pty", link, "--profile", profile.string(), "--log",
                     log.string(), "--flash-out", flash.string(), "--wire-speed"},
                    "/dev/null", simOut[1]);
  close(simOut[1]);
  {
    pollfd p{simOut[0], POLLIN, 0};
    char line[256];
    if (poll(&p, 1, 10000) > 0) {
      [[maybe_unused]] const auto n = read(simOut[0], line, sizeof line);
    }
  }

  const auto t0 = std::chrono::steady_clock::now();
  const int status = WaitFor(Spawn(
      {bin + "/meterupdate", "--cli", "--yes", "--folder", prog.string(), "--port", "1=" + link},
      (dir / "meterupdate.out").string()));
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  kill(sim, SIGTERM);
  WaitFor(sim);
  close(simOut[0]);
  const int same = WaitFor(Spawn(
      {MU_SREC_CMP, (prog / "MultiZ47r.txt").string(), "-ti-txt", flash.string(), "-ti-txt"}));
  const std::vector<Event> ev = ParseLog(ReadAll(log));
  fs::remove_all(dir);
  if (status != 0 || same != 0) {
    std::printf("%s: the update failed (exit %d, flash %s the image)\n", s.title, status,
                same == 0 ? "equal to" : "differs from");
    return false;
  }

  // The loader run: from the echo of the boot command to Load PC's answer.
  std::size_t boot = ev.size(), started = ev.size();
  for (std::size_t i = 0; i < ev.size(); ++i) {
    const std::string& x = ev[i].text;
    if (boot == ev.size() && ev[i].dir == '>' && (x == "A.5588" || x == "A.5566" || x == "A.5567"))
      boot = i;
    if (ev[i].dir == '-' && Has(ev[i], "load-pc: firmware started")) started = i;
  }
  while (started < ev.size() && ev[started].dir != '>') ++started;
  if (boot >= ev.size() || started >= ev.size()) {
    std::printf("%s: the log shows no loader run\n", s.title);
    return false;
  }
  Figures loader;
  loader.seconds = ev[started].t - ev[boot].t;
  loader.waits = s.loaderWaits;
  AddLoaderWire(ev, boot + 1, started, loader);

  // The whole update: the loader run and the command protocol around it.
  Figures whole = loader;
  whole.seconds = total;
  whole.waits = s.loaderWaits + kUpdateWaits;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if ((i > boot && i <= started) || (ev[i].dir != '<' && ev[i].dir != '>')) continue;
    const std::size_t n = WireBytes(ev[i].text);
    AddWire(whole, 0, n, static_cast<double>(n) * kCommandBits / kCommandBaud);
  }

  auto print = [](const char* what, const Figures& f) {
    const double floor = f.wire + f.waits;
    std::printf(
        "  %-14s %7.2f s; floor %7.2f s = %6.2f s on the wire + %5.2f s of fixed waits;"
        " ratio %.3f\n",
        what, f.seconds, floor, f.wire, f.waits, f.seconds / floor);
    std::printf(
        "  %-14s wire: %zu bytes at 4800 baud x 11 bits = %.2f s, %zu at 9600 x 10 = %.2f s,"
        " %zu at 38400 x 10 = %.2f s\n",
        "", f.bytesAt[0], f.wireAt[0], f.bytesAt[1], f.wireAt[1], f.bytesAt[2], f.wireAt[2]);
  };
  std::printf("%s\n", s.title);
  print("loader run", loader);
  std::printf("  %-14s fixed waits: %s\n", "", s.loaderWaitsText);
  print("whole update", whole);
  std::printf("  %-14s fixed waits: the loader run's + %s\n", "", kUpdateWaitsText);
  auto spread = [](const char* what, std::vector<double> r) {
    if (r.empty()) return;
    std::sort(r.begin(), r.end());
    const double sum = std::accumulate(r.begin(), r.end(), 0.0);
    std::printf(
        "  %s (%zu): mean %.2f ms, median %.2f ms, 99%% %.2f ms, max %.2f ms; %.2f s in all\n",
        what, r.size(), sum / static_cast<double>(r.size()), r[r.size() / 2],
        r[r.size() * 99 / 100], r.back(), sum / 1000);
  };
  spread("host reaction per round trip", loader.reactions);
  spread("virtual meter's answer latency", loader.latencies);
  return true;
}

}  // namespace

int main() {
  if (std::string_view(MU_SREC_CAT).empty() || std::string_view(MU_SREC_CMP).empty()) {
    std::printf("bsl update: srec_cat and srec_cmp (Debian srecord) are needed\n");
    return 1;
  }
  // The classic loader waits 8 s for the meter's restart, 1 + 1 s around
  // the rate change, 1 s before Load PC; the F5xx loader 4 s for the restart,
  // 1 s after the rate change, 3 s before Load PC (the vector block written
  // last).
  constexpr double kClassicWaits = 8.0 + 2.0 + 1.0;
  constexpr const char* kClassicWaitsText =
      "restart into the loader 8.0, around the rate change 1.0 + 1.0, before Load PC 1.0";
  constexpr double kF5xxWaits = 4.0 + 1.0 + 3.0;
  constexpr const char* kF5xxWaitsText =
      "restart into the loader 4.0, after the rate change 1.0, before Load PC 3.0";
  const Scenario scenarios[] = {
      // 0x4000..0xFFFF: 48 KB.
      {"classic BSL, 48 KB image, 38400 baud", "bsl", "bsl-classic.profile", 0x1080,
       Image(0x1080, 0x4000, 0, 0x4000), kClassicWaits, kClassicWaitsText},
      // 0x1100..0xFFFF: the whole main flash of a 60 KB part.
      {"classic BSL, 60 KB image, 38400 baud", "bsl", "bsl-classic.profile", 0x1080,
       Image(0x1080, 0x1100, 0, 0x1100), kClassicWaits, kClassicWaitsText},
      // 0x5C00..0x1DBFF: 96 KB.
      {"F5xx BSL, 96 KB image, 38400 baud", "bsl-f5xx", "bsl-f5xx.profile", 0x1880,
       Image(0x1880, 0x5C00, 0x1DC00, 0x5C00), kF5xxWaits, kF5xxWaitsText},
      // 0x5C00..0x45BFF: the whole main flash of a 256 KB part.
      {"F5xx BSL, 256 KB image, 38400 baud", "bsl-f5xx", "bsl-f5xx.profile", 0x1880,
       Image(0x1880, 0x5C00, 0x45C00, 0x5C00), kF5xxWaits, kF5xxWaitsText},
  };
  bool ok = true;
  for (const Scenario& s : scenarios) ok = RunScenario(s) && ok;
  return ok ? 0 : 1;
}
