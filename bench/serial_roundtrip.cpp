// Host reaction per round trip and idle CPU of the serial component, on
// pseudo-terminals with the real Qt host. Prints figures, never pass/fail.
//
// Reaction: a "meter" thread on the master side writes an answer and waits
// for the first byte of the next command; the program side is a TComPort on
// the slave whose owner reads the answer on WM_V24_RECEIVED and writes the
// next command at once, as the protocol code does. What is measured is
// everything between the answer's last byte leaving the meter and the
// command's first byte reaching it: receive thread, posted message, Qt event
// loop, Read (with its time-outs) and Write.
//
// Idle: a port opened with nothing arriving while the event loop runs; the
// process CPU time as a share of the wall time.
//
// Lost line: the same after the meter's side of the line has closed (the
// pseudo-terminal hangs up, as a pulled USB adapter does) with the port still
// open; the port has said so once and must cost nothing while the owner has
// not closed it.
//
// Usage: bench_serial_roundtrip [idle seconds, default 10]
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/QtHost.h"
#include "serial/ComPort.h"

namespace {

using namespace mu;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRounds = 200;
constexpr int kWarmUp = 5;  // first round trips include thread and loop start-up
constexpr int kMeterPatienceMs = 2000;
constexpr char kCommand[] = "A.2000\r\n";

// A pseudo-terminal pair: the port opens the slave by its path, the meter
// plays on the master.
class Pty {
 public:
  Pty() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      std::perror("openpty");
      std::exit(1);
    }
    termios tio{};
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
    path_ = name;
  }
  ~Pty() { HangUp(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  // The slave stays open until the port has it, so the line never hangs up.
  void ReleaseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }
  // The meter's side goes away: the slave hangs up for good.
  void HangUp() {
    ReleaseSlave();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A port on the pty's slave, owned by `host`.
struct OpenedPort {
  OpenedPort(Pty& pty, Host& host) : map(PortMap::FromList({{1, pty.Path()}})), port(map) {
    V24ParameterTag& r = *port.GetV24Parameter();
    r.Baudrate = B_115200;  // a pty does not pace bytes; set for the record only
    if (port.Open(&host, 0, false) <= 0) {
      std::fprintf(stderr, "cannot open %s\n", pty.Path().c_str());
      std::exit(1);
    }
    pty.ReleaseSlave();
  }
  PortMap map;
  TComPort port;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

// The meter: answer, then time until the command's first byte arrives, then
// take the rest of the command. Stops at the first command that does not come.
struct MeterResult {
  std::vector<double> reactionMs;
  std::optional<int> missingAfter;  // answer number without a command
};

MeterResult RunMeter(int fd, const std::string& answer) {
  MeterResult result;
  for (int i = 0; i < kWarmUp + kRounds; ++i) {
    if (::write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
      result.missingAfter = i;
      break;
    }
    const auto written = Clock::now();
    if (!WaitReadable(fd, kMeterPatienceMs)) {
      result.missingAfter = i;
      break;
    }
    const auto commandSeen = Clock::now();
    if (i >= kWarmUp) result.reactionMs.push_back(Ms(commandSeen - written));
    // The rest of the command; its first bytes are already waiting.
    std::string command;
    bool whole = true;
    while (whole && command.find('\n') == std::string::npos) {
      char buf[64];
      ssize_t n = -1;
      if (command.empty() || WaitReadable(fd, kMeterPatienceMs)) n = ::read(fd, buf, sizeof buf);
      if (n > 0)
        command.append(buf, static_cast<std::size_t>(n));
      else
        whole = false;
    }
    if (!whole) {
      result.missingAfter = i;
      break;
    }
  }
  return result;
}

double Percentile(const std::vector<double>& sorted, double p) {
  // Nearest rank.
  std::size_t rank =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// One reaction case; returns false when the round trips broke off.
bool ReactionCase(QtHost& host, const char* title, const std::string& answer,
                  unsigned long readCount) {
  Pty pty;
  OpenedPort opened(pty, host);
  TComPort& port = opened.port;

  int notifications = 0, emptyReads = 0, failedWrites = 0;
  host.SetMessageHandler([&](const WindowMessage& m) {
    if (m.Msg != WM_V24_RECEIVED) return;
    ++notifications;
    char buf[256];
    if (port.Read(buf, sizeof buf, readCount) <= 0) {
      ++emptyReads;
      return;
    }
    if (port.Write(kCommand, false) != static_cast<int>(sizeof kCommand - 1)) ++failedWrites;
  });

  QEventLoop loop;
  MeterResult result;
  std::thread meter([&] {
    result = RunMeter(pty.Master(), answer);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  meter.join();
  port.Close();
  host.SetMessageHandler(nullptr);

  std::printf("%s\n", title);
  if (result.missingAfter) {
    std::printf("  no command within %d ms after answer %d\n", kMeterPatienceMs,
                *result.missingAfter + 1);
    return false;
  }
  std::vector<double> ms = result.reactionMs;
  std::sort(ms.begin(), ms.end());
  std::printf(
      "  reaction over %zu round trips: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
      ms.size(), Percentile(ms, 50), Percentile(ms, 99), ms.back());
  std::printf("  notifications %d for %d answers, empty reads %d, failed writes %d\n",
              notifications, kWarmUp + kRounds, emptyReads, failedWrites);
  return true;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Process CPU over `seconds` of running the event loop, as a share of wall time.
struct CpuShare {
  double wall = 0, cpu = 0;
  double Percent() const { return 100.0 * cpu / wall; }
};
CpuShare MeasureLoop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds(static_cast<long>(seconds * 1000)), Qt::PreciseTimer, &loop,
                     &QEventLoop::quit);
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  loop.exec();
  return {std::chrono::duration<double>(Clock::now() - wall0).count(), CpuSeconds() - cpu0};
}

void IdleCase(QtHost& host, double seconds) {
  Pty pty;
  OpenedPort opened(pty, host);
  const CpuShare share = MeasureLoop(seconds);
  std::printf(
      "idle, port open, nothing arriving (%.1f s): CPU %.3f s = %.3f %% of wall time"
      " (goal: under 1 %%)\n",
      share.wall, share.cpu, share.Percent());
}

void LostLineCase(QtHost& host, double seconds) {
  Pty pty;
  OpenedPort opened(pty, host);
  int lost = 0, others = 0;
  QEventLoop loop;
  host.SetMessageHandler([&](const WindowMessage& m) {
    if (m.Msg == WM_V24_LINELOST) {
      ++lost;
      loop.quit();
    } else {
      ++others;
    }
  });
  pty.HangUp();
  QTimer::singleShot(milliseconds(kMeterPatienceMs), &loop, &QEventLoop::quit);
  const auto hungUp = Clock::now();
  loop.exec();
  const double noticedMs = Ms(Clock::now() - hungUp);
  if (lost == 0) {
    std::printf("lost line: no WM_V24_LINELOST within %d ms\n", kMeterPatienceMs);
  }
  const int othersBefore = others;
  const CpuShare share = MeasureLoop(seconds);
  char buf[16];
  const int read = opened.port.Read(buf, sizeof buf, 15);
  const auto closing = Clock::now();
  opened.port.Close();
  const double closeMs = Ms(Clock::now() - closing);
  host.SetMessageHandler(nullptr);
  std::printf(
      "lost line, port left open (%.1f s): CPU %.3f s = %.3f %% of wall time"
      " (goal: under 1 %%)\n",
      share.wall, share.cpu, share.Percent());
  std::printf(
      "  noticed after %.2f ms, WM_V24_LINELOST %d, other messages after it %d,"
      " Read %d, Close %.2f ms\n",
      noticedMs, lost, others - othersBefore, read, closeMs);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double idleSeconds = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 10.0;
  QtHost host;

  std::printf(
      "host reaction: answer's last byte written -> next command's first byte seen"
      " (goal: under 2 ms where the protocol allows)\n");
  bool ok = ReactionCase(host,
                         "(a) line answer \"I.23#12345\\r\\n\", Read(buf, size, 250)"
                         " - bounded below by the 20 ms interval after the last byte",
                         "I.23#12345\r\n", 250);
  ok = ReactionCase(host, "(b) one-byte binary answer, Read(buf, size, 1)", std::string(1, '\x90'),
                    1) &&
       ok;
  IdleCase(host, idleSeconds);
  LostLineCase(host, idleSeconds);
  return ok ? 0 : 1;
}
