// termios implementation of SerialLine (Linux; the calls are POSIX apart from
// CMSPAR for mark/space parity, TIOCGICOUNT for the error counters and
// TIOCINQ, each used only where the driver has it).
#include "serial/SerialLine.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mu {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B4800;
  }
}

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

TermiosImage TermiosFor(const LineConfig& c) {
  TermiosImage t;
  // Raw binary line: no echo, no canonical mode, no translation of bytes.
  t.Cflag = CREAD | CLOCAL;
  t.Cflag |= (c.DatenBits == D_7) ? CS7 : CS8;
  switch (c.Paritaet) {
    case NoParity:
      break;
    case Odd:
      t.Cflag |= PARENB | PARODD;
      break;
    case Even:
      t.Cflag |= PARENB;
      break;
    case Mark:
      t.Cflag |= PARENB | PARODD | CMSPAR;
      break;
    case Space:
      t.Cflag |= PARENB | CMSPAR;
      break;
  }
  // termios has no 1.5 stop bits: 1.5 is sent as 2, which every receiver
  // expecting 1.5 accepts.
  if (c.StopBits != S_1) t.Cflag |= CSTOPB;
  if (c.Handshake == RTS_CTS) t.Cflag |= CRTSCTS;
  // Received parity is not checked (INPCK off), as the meters' loaders expect.
  t.Iflag = IGNBRK;
  // XON/XOFF on the transmit side only: the line obeys the meter's XOFF.
  if (c.Handshake == XonXoff || c.Handshake == ZEK_XonXoff) t.Iflag |= IXON;
  t.Oflag = 0;
  t.Lflag = 0;
  t.Speed = SpeedOf(c.Baud);
  t.VStart = 0x11;
  t.VStop = 0x13;
  return t;
}

struct SerialLine::Original {
  termios tio{};
  int modem = 0;
  bool haveModem = false;
};

SerialLine::SerialLine(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

SerialLine::~SerialLine() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  for (int w : wake_)
    if (w >= 0) close(w);
}

static OpenResult ResultOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return OpenResult::NotFound;
    case EACCES:
    case EPERM:
      return OpenResult::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenResult::Busy;
    default:
      return OpenResult::Failed;
  }
}

static int OpenDevice(const std::string& path, OpenResult& result) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result = ResultOfErrno(errno);
    return -1;
  }
  if (!isatty(fd)) {
    close(fd);
    result = OpenResult::Failed;
    return -1;
  }
  // Held by another program that locks its ports: like a port opened
  // without sharing on the original platform.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    result = OpenResult::Busy;
    return -1;
  }
  // A built-in UART that the driver lists but that has no hardware.
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN) {
    close(fd);
    result = OpenResult::NotFound;
    return -1;
  }
  result = OpenResult::Ok;
  return fd;
}

OpenResult SerialLine::Probe(const std::string& path) {
  OpenResult result;
  int fd = OpenDevice(path, result);
  if (fd >= 0) {
    flock(fd, LOCK_UN);
    close(fd);
  }
  return result;
}

std::unique_ptr<SerialLine> SerialLine::Open(const std::string& path, OpenResult& result) {
  int fd = OpenDevice(path, result);
  if (fd < 0) return nullptr;
  std::unique_ptr<SerialLine> line(new SerialLine(fd, path));
  if (pipe2(line->wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    result = OpenResult::Failed;
    return nullptr;
  }
  // Other programs can no longer open the device while we hold it.
  ioctl(fd, TIOCEXCL);

  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    unsigned maj = major(st.st_rdev);
    line->caps_.PseudoTerminal = (maj >= 136 && maj <= 143);
  }
  line->original_ = std::make_unique<Original>();
  tcgetattr(fd, &line->original_->tio);
  line->original_->haveModem = ioctl(fd, TIOCMGET, &line->original_->modem) == 0;
  line->caps_.ModemLines = line->original_->haveModem;
  serial_icounter_struct counts{};
  line->caps_.ErrorCounters = ioctl(fd, TIOCGICOUNT, &counts) == 0;
  return line;
}

bool SerialLine::Apply(const LineConfig& config) {
  if (Dead()) return false;
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) {
    NoteError(errno);
    return false;
  }
  TermiosImage img = TermiosFor(config);
  tio.c_cflag = static_cast<tcflag_t>(img.Cflag);
  tio.c_iflag = static_cast<tcflag_t>(img.Iflag);
  tio.c_oflag = static_cast<tcflag_t>(img.Oflag);
  tio.c_lflag = static_cast<tcflag_t>(img.Lflag);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tio.c_cc[VSTART] = img.VStart;
  tio.c_cc[VSTOP] = img.VStop;
  cfsetispeed(&tio, img.Speed);
  cfsetospeed(&tio, img.Speed);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    const int err = errno;
    NoteError(err);
    // A pseudo-terminal keeps no parity or data size and may refuse a change
    // of only those: that is not a failure of the line.
    if (!(err == EINVAL && caps_.PseudoTerminal)) return false;
  }
  if (caps_.ModemLines) {
    // DTR stays off; RTS is held on unless the driver does RTS/CTS.
    int dtr = TIOCM_DTR;
    ioctl(fd_, TIOCMBIC, &dtr);
    if (config.Handshake != RTS_CTS) {
      int rts = TIOCM_RTS;
      ioctl(fd_, TIOCMBIS, &rts);
    }
  }
  current_ = config;
  return true;
}

void SerialLine::RestoreOriginal() {
  // A hung-up device has no settings left to restore.
  if (!original_ || Dead()) return;
  tcsetattr(fd_, TCSANOW, &original_->tio);
  if (original_->haveModem) ioctl(fd_, TIOCMSET, &original_->modem);
}

void SerialLine::NoteError(int err) const {
  // EIO: the tty was hung up; ENXIO/ENODEV: its driver let go of the device.
  if (err == EIO || err == ENXIO || err == ENODEV) MarkDead();
}

void SerialLine::MarkDead() const {
  // The receive thread may be waiting on the wake pipe alone: tell it.
  if (!dead_.exchange(true, std::memory_order_acq_rel)) Wake();
}

void SerialLine::Wake() const {
  char b = 1;
  [[maybe_unused]] auto r = ::write(wake_[1], &b, 1);
}

short SerialLine::PollLine(short events, int timeoutMs, bool withWake) const {
  // POLLHUP/POLLERR are reported whatever `events` asks for. A dead line would
  // report them at once, for ever: it is left out (poll skips a negative fd).
  pollfd fds[2] = {{Dead() ? -1 : fd_, events, 0}, {wake_[0], POLLIN, 0}};
  if (poll(fds, withWake ? 2 : 1, timeoutMs) <= 0) return 0;
  if (withWake && (fds[1].revents & POLLIN)) {
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
  }
  // A tty reports these only once hung up; the slave of a pseudo-terminal
  // only when its master has closed, and that is for good. Bytes announced
  // together with them can no longer be read.
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) MarkDead();
  return fds[0].revents;
}

bool SerialLine::WaitReadable(milliseconds timeout) {
  if (Dead()) return false;
  const short revents = PollLine(POLLIN, static_cast<int>(timeout.count()), true);
  return !Dead() && (revents & POLLIN);
}

void SerialLine::WaitInterrupt(milliseconds timeout) {
  // The line is watched for its hang-up only (no events asked for), so a
  // waiting thread learns of it at once and arrivals do not wake it.
  PollLine(0, static_cast<int>(timeout.count()), true);
}

void SerialLine::Interrupt() { Wake(); }

std::size_t SerialLine::InputQueued() const {
  if (Dead()) return 0;
  int n = 0;
  if (ioctl(fd_, TIOCINQ, &n) != 0) {
    NoteError(errno);
    return 0;
  }
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::size_t SerialLine::Read(std::span<char> buffer, milliseconds interval, milliseconds total) {
  std::size_t got = 0;
  const auto totalDeadline = Clock::now() + total;
  while (got < buffer.size() && !Dead()) {
    int wait = Remaining(totalDeadline);
    if (got > 0) wait = std::min<int>(wait, static_cast<int>(interval.count()));
    if (InputQueued() == 0) {
      if (wait == 0 || Dead()) break;
      if (!(PollLine(POLLIN, wait, false) & POLLIN) || Dead()) break;
    }
    ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
    if (n == 0) {
      // Bytes were announced, yet end of file: a tty says so only once hung up
      // (the line is raw, so an empty queue would not get here).
      MarkDead();
      break;
    }
    if (n < 0) {
      NoteError(errno);
      break;
    }
    std::size_t taken = static_cast<std::size_t>(n);
    if (current_.DiscardNull) {
      char* begin = buffer.data() + got;
      taken = static_cast<std::size_t>(std::remove(begin, begin + taken, '\0') - begin);
    }
    got += taken;
  }
  return got;
}

std::size_t SerialLine::Write(std::span<const char> block, milliseconds total) {
  std::size_t done = 0;
  const auto deadline = Clock::now() + total;
  while (done < block.size() && !Dead()) {
    ssize_t n = ::write(fd_, block.data() + done, block.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      NoteError(errno);
      break;
    }
    int wait = Remaining(deadline);
    if (wait == 0) break;
    if (!(PollLine(POLLOUT, wait, false) & POLLOUT) || Dead()) break;
  }
  return done;
}

void SerialLine::DiscardInput() {
  if (!Dead() && tcflush(fd_, TCIFLUSH) != 0) NoteError(errno);
}

std::optional<LineErrorCounts> SerialLine::ErrorCounts() const {
  if (!caps_.ErrorCounters || Dead()) return std::nullopt;
  serial_icounter_struct c{};
  if (ioctl(fd_, TIOCGICOUNT, &c) != 0) {
    NoteError(errno);
    return std::nullopt;
  }
  return LineErrorCounts{static_cast<std::uint32_t>(c.frame), static_cast<std::uint32_t>(c.overrun),
                         static_cast<std::uint32_t>(c.parity), static_cast<std::uint32_t>(c.brk)};
}

}  // namespace mu
