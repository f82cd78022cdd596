#include "serial/V24Parameter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace mu {
namespace {

// Offsets of the fields in the 36-byte record.
constexpr std::size_t kOffDatenBits = 0, kOffParitaet = 4, kOffStopBits = 8, kOffBaudrate = 12,
                      kOffHandshake = 16, kOffRXTimeOut = 20, kOffTXTimeOut = 24,
                      kOffSchnittstelle = 28, kOffKeinNullZeichen = 32, kOffKeinString = 33;

void PutInt32(V24RecordBytes& out, std::size_t offset, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t GetInt32(const V24RecordBytes& in, std::size_t offset) {
  std::uint32_t u = 0;
  for (std::size_t i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// An enumeration value from outside, or the current one when out of range.
template <class E>
E InRange(std::int32_t value, std::int32_t count, E current) {
  return value >= 0 && value < count ? static_cast<E>(value) : current;
}

// An open descriptor that holds the file exclusively; closed (and so
// unlocked) on destruction.
class LockedFile {
 public:
  LockedFile(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return;
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // Held by someone else: not openable, as with a file opened without
    // sharing. Other lock failures (file systems without flock) do not stop us.
    if (rc != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return;
    }
    fd_ = fd;
  }
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // Reads from the start until `out` is full, the file ends or an error;
  // returns the number of bytes read.
  std::size_t ReadAtStart(std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void WriteAtStart(std::span<const std::uint8_t> data) const {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

V24RecordBytes EncodeV24Record(const V24ParameterTag& record) {
  V24RecordBytes out{};
  PutInt32(out, kOffDatenBits, record.DatenBits);
  PutInt32(out, kOffParitaet, record.Paritaet);
  PutInt32(out, kOffStopBits, record.StopBits);
  PutInt32(out, kOffBaudrate, record.Baudrate);
  PutInt32(out, kOffHandshake, record.Handshake);
  PutInt32(out, kOffRXTimeOut, record.RXTimeOut);
  PutInt32(out, kOffTXTimeOut, record.TXTimeOut);
  PutInt32(out, kOffSchnittstelle, record.Schnittstelle);
  out[kOffKeinNullZeichen] = record.KeinNullZeichen ? 1 : 0;
  out[kOffKeinString] = record.KeinString ? 1 : 0;
  return out;
}

V24ParameterTag DecodeV24Record(std::span<const std::uint8_t> bytes,
                                const V24ParameterTag& current) {
  // Overlaying the input on the current bytes makes a short input change only
  // the bytes it has, even inside a field.
  V24RecordBytes raw = EncodeV24Record(current);
  std::copy_n(bytes.begin(), std::min(bytes.size(), raw.size()), raw.begin());

  V24ParameterTag r = current;
  r.DatenBits = InRange(GetInt32(raw, kOffDatenBits), kDatBitCount, current.DatenBits);
  r.Paritaet = InRange(GetInt32(raw, kOffParitaet), kParitaetCount, current.Paritaet);
  r.StopBits = InRange(GetInt32(raw, kOffStopBits), kStopBitCount, current.StopBits);
  r.Baudrate = InRange(GetInt32(raw, kOffBaudrate), kBaudCount, current.Baudrate);
  r.Handshake = InRange(GetInt32(raw, kOffHandshake), kHandshakeCount, current.Handshake);
  r.RXTimeOut = GetInt32(raw, kOffRXTimeOut);
  r.TXTimeOut = GetInt32(raw, kOffTXTimeOut);
  r.Schnittstelle = InRange(GetInt32(raw, kOffSchnittstelle), kMaxPorts, current.Schnittstelle);
  r.KeinNullZeichen = raw[kOffKeinNullZeichen] != 0;
  r.KeinString = raw[kOffKeinString] != 0;
  return r;
}

V24ParameterTag& TV24Parameter::GetParameter(bool stream, std::string file) {
  stream_ = stream;
  file_ = std::move(file);
  if (stream_ && !file_.empty()) ReadParameterFile(file_, record_);
  return record_;
}

void TV24Parameter::SetParameter(const V24ParameterTag& record) {
  record_ = record;
  if (stream_ && !file_.empty()) WriteParameterFile(file_, record_);
}

int TV24Parameter::ReadParameterFile(const std::string& path, V24ParameterTag& record) {
  V24RecordBytes raw{};
  std::size_t got = 0;
  {
    LockedFile file(path, 0);
    if (!file.IsOpen()) {
      // A missing file is created from the record in use; a held or
      // unreachable one fails here as well and is left alone.
      WriteParameterFile(path, record);
      return kV24FileNotOpened;
    }
    got = file.ReadAtStart(raw);
  }
  record = DecodeV24Record(std::span(raw).first(got), record);
  return kV24FileOk;
}

int TV24Parameter::WriteParameterFile(const std::string& path, const V24ParameterTag& record) {
  LockedFile file(path, O_CREAT);
  if (!file.IsOpen()) return kV24FileNotOpened;
  file.WriteAtStart(EncodeV24Record(record));
  return kV24FileOk;
}

}  // namespace mu
