#include "Server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "CommandLine.h"
#include "Outputs.h"
#include "Pty.h"
#include "Session.h"
#include "Transcript.h"
#include "Wire.h"

namespace metersim {

namespace {

// At wire speed: the bytes the meter has read from the line but not yet
// taken (a UART's FIFO and an adapter's buffer); the rest waits in the line.
constexpr std::size_t kBytesInFlight = 256;

// The write end of the self-pipe; a signal handler can reach nothing else.
volatile sig_atomic_t gSignalWrite = -1;

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  char byte = 1;
  if (gSignalWrite >= 0) {
    [[maybe_unused]] ssize_t n = write(gSignalWrite, &byte, 1);
  }
  errno = saved;
}

// SIGINT and SIGTERM become a readable pipe for the poll loop; the previous
// handlers come back when the run ends.
class StopSignals {
 public:
  bool Install(std::string& error) {
    if (pipe(fds_.data()) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    for (int fd : fds_) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    gSignalWrite = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
    installed_ = true;
    return true;
  }
  ~StopSignals() {
    if (installed_) {
      sigaction(SIGINT, &oldInt_, nullptr);
      sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    gSignalWrite = -1;
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  int ReadEnd() const { return fds_[0]; }

 private:
  std::array<int, 2> fds_{-1, -1};
  struct sigaction oldInt_ {
  }, oldTerm_{};
  bool installed_ = false;
};

int TimeoutMs(std::optional<Clock::time_point> due) {
  if (!due) return -1;
  auto left = *due - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up, so that we never wake before the byte is due.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Each file under --files-out as it is closed, and all of them again at exit.
void WriteFiles(const std::string& dir, const std::vector<ReceivedFile>& files, Transcript& log) {
  if (dir.empty()) return;
  for (const auto& f : files) {
    std::string error;
    std::string path = WriteReceivedFile(dir, f, error);
    if (path.empty())
      log.Write('-', "files-out: " + error);
    else
      log.Write('-', "file " + Printable(f.Name) + (f.Complete ? "" : " (incomplete)") +
                         " written to " + Printable(path) + ": " + std::to_string(f.Data.size()) +
                         " bytes");
  }
}

void WriteFlash(const std::string& path, const Memory& memory, Transcript& log) {
  if (path.empty()) return;
  std::string error;
  if (auto bytes = WriteFlashImage(path, memory, error))
    log.Write('-', "flash written to " + Printable(path) + ": " + std::to_string(*bytes) +
                       " bytes programmed");
  else
    log.Write('-', "flash-out: " + error);
}

std::string ModeText(const Profile& p, MeterMode mode) {
  switch (mode) {
    case MeterMode::Command:
      return "command protocol at " + std::to_string(p.Baud) + " baud" +
             (p.StopBits ? ", " + std::to_string(p.StopBits) + " stop bits" : "");
    case MeterMode::BootLoader:
      return "boot loader at " + std::to_string(p.BootBaud) + " baud";
    case MeterMode::Bsl:
      return std::string(p.Bsl.Family == BslFamily::F5xx ? "F5xx" : "classic") +
             " MSP430 boot loader at 9600 baud";
    case MeterMode::Silent:
      return "silent";
  }
  return {};
}

}  // namespace

int Serve(const ServerConfig& config, const std::function<void(const std::string&)>& ready,
          std::string& error) {
  Transcript log;
  if (!config.LogPath.empty() && !log.Open(config.LogPath, error)) return kExitSetupFailed;
  auto pty = PseudoTerminal::Open(error);
  if (!pty) return kExitSetupFailed;
  StopSignals signals;
  if (!signals.Install(error)) return kExitSetupFailed;
  auto link = DeviceLink::Create(config.Link, pty->SlavePath(), error);
  if (!link) return kExitSetupFailed;

  Session session(config.Meter, config.Faults);
  const std::optional<unsigned> reconnectMs = FaultPlan(config.Faults).ReconnectMs();
  log.Write('-', config.Link + " -> " + pty->SlavePath() + ": " +
                     ModeText(config.Meter, session.StartMode()) +
                     (config.WireSpeed ? ", wire speed" : ""));
  if (!session.PowerOnNote().empty()) log.Write('-', session.PowerOnNote());
  if (auto every = session.ChatterEvery())
    log.Write('-', "chatter: a noise byte every " + std::to_string(every->count()) + " ms");
  ready(pty->SlavePath());

  const auto byteTime = [&](const LineSettings& line) {
    return config.WireSpeed ? ByteTime(line) : std::chrono::nanoseconds(0);
  };
  SendQueue sending;
  ArrivalQueue arriving;
  // While the line is gone (a hang-up): when the new one appears.
  std::optional<Clock::time_point> reconnectAt;
  // While the meter chatters: when the next noise byte is due.
  std::optional<Clock::time_point> chatterAt;
  std::array<char, 4096> buf{};
  bool flashDue = false;
  while (true) {
    auto now = Clock::now();
    bool hangUp = false;
    for (auto& run : arriving.TakeArrived(now)) {
      SessionStep step = session.Receive(run.Bytes, run.Line);
      log.Write(step.Log);
      WriteFiles(config.FilesOut, step.FilesClosed, log);
      flashDue = flashDue || step.FirmwareStarted || step.FlashProgrammed;
      hangUp = hangUp || step.HangUp;
      const auto bt = byteTime(pty->Settings());
      for (auto& t : step.Sends) sending.Add(std::move(t), now, bt);
    }
    if (hangUp) {
      // As a pulled adapter: the device and its path go, with whatever was
      // still on its way in either direction; the meter itself runs on.
      sending = SendQueue{};
      arriving = ArrivalQueue{};
      chatterAt.reset();
      link.reset();
      pty.reset();
      if (reconnectMs) reconnectAt = now + std::chrono::milliseconds(*reconnectMs);
      log.Write('-',
                "line closed, " + config.Link + " removed" +
                    (reconnectMs ? "; a new line in " + std::to_string(*reconnectMs) + " ms" : ""));
    }
    if (reconnectAt && now >= *reconnectAt) {
      reconnectAt.reset();
      pty = PseudoTerminal::Open(error);
      if (pty) link = DeviceLink::Create(config.Link, pty->SlavePath(), error);
      if (!pty || !link) {
        log.Write('-', "reconnect failed: " + error);
        pty.reset();
      } else {
        const std::string_view active = session.Active();
        log.Write('-', "line back: " + config.Link + " -> " + pty->SlavePath() +
                           ", the meter as it was (" +
                           (active.empty() ? std::string("silent") : std::string(active)) + ")");
        ready(pty->SlavePath());
      }
    }
    if (auto every = session.ChatterEvery(); every && pty) {
      // Only while nothing waits to be sent: a noise byte never lands inside an answer.
      if (!chatterAt) {
        chatterAt = now + *every;
      } else if (now >= *chatterAt && sending.Empty()) {
        sending.Add(Transmit{session.ChatterByte(), {}, {}}, now, byteTime(pty->Settings()));
        chatterAt = now + *every;
      }
    }

    bool blocked = false;
    for (std::string_view due; pty && !(due = sending.Ready(Clock::now())).empty();) {
      ssize_t n = write(pty->Master(), due.data(), due.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        blocked = true;  // the program does not read: wait until the line takes more
        break;
      }
      if (n < 0) {
        log.Write('-', std::string("write failed: ") + std::strerror(errno) + "; " +
                           std::to_string(due.size()) + " bytes dropped");
        n = static_cast<ssize_t>(due.size());
      }
      for (auto& text : sending.Consume(static_cast<std::size_t>(n))) log.Write('>', text);
    }
    // The flash goes to its file once the answers have left: writing it
    // takes time a real chip does not spend before its answer.
    if (flashDue && sending.Empty()) {
      WriteFlash(config.FlashOut, session.Flash(), log);
      flashDue = false;
    }

    std::optional<Clock::time_point> next = arriving.NextDue();
    const auto earliest = [&](std::optional<Clock::time_point> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    if (!blocked) earliest(sending.NextDue());
    if (sending.Empty()) earliest(chatterAt);
    earliest(reconnectAt);
    const int master = pty ? pty->Master() : -1;  // poll skips a negative descriptor
    // At wire speed the meter takes no more than the line carries: what it
    // has not taken stays in the line's buffers, and the program's writes
    // wait as they do behind a real UART (its own progress is the meter's).
    const std::size_t room =
        config.WireSpeed ? kBytesInFlight - std::min(kBytesInFlight, arriving.Pending())
                         : buf.size();
    const short readEvents = room > 0 ? POLLIN : 0;
    std::array<pollfd, 2> fds{{{master, static_cast<short>(readEvents | (blocked ? POLLOUT : 0)), 0},
                               {signals.ReadEnd(), POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), TimeoutMs(next)) < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      return kExitSetupFailed;
    }
    if (fds[1].revents & POLLIN) {
      // Take in what the program wrote before the stop, so the log is complete.
      ssize_t n;
      while (pty && (n = read(pty->Master(), buf.data(), buf.size())) > 0)
        arriving.Add(std::string_view(buf.data(), static_cast<std::size_t>(n)), Clock::now(),
                     pty->Settings(), std::chrono::nanoseconds(0));
      for (auto& run : arriving.TakeArrived(Clock::now() + std::chrono::hours(1)))
        log.Write(session.Receive(run.Bytes, run.Line).Log);
      break;
    }
    if (pty && room > 0 && (fds[0].revents & POLLIN)) {
      ssize_t n;
      std::size_t left = room;
      while (left > 0 && (n = read(pty->Master(), buf.data(), std::min(left, buf.size()))) > 0) {
        const LineSettings line = pty->Settings();
        arriving.Add(std::string_view(buf.data(), static_cast<std::size_t>(n)), Clock::now(), line,
                     byteTime(line));
        if (config.WireSpeed) left -= static_cast<std::size_t>(n);
      }
    }
  }
  log.Write('-', "stopped");
  WriteFiles(config.FilesOut, session.ReceivedFiles(), log);
  WriteFlash(config.FlashOut, session.Flash(), log);
  return kExitOk;
}

}  // namespace metersim
