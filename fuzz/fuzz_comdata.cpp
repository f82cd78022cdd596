// ComData.cfg, the saved settings of a port: 36 bytes over the record in
// use. The first 36 bytes make the record in use, the rest is the file.
// Oracles: every enumeration read lies in its range (a bad one keeps the
// value in use); a field the file has in range is taken as it stands, one it
// lacks keeps the value in use; writing the record and reading it back gives
// it again.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "serial/V24Parameter.h"

namespace {

using namespace mu;

std::int32_t Int32At(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
                                   std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24);
}

// One file for the whole run, removed at its end.
const std::string& TempFile() {
  struct File {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("mu-fuzz-comdata-" + std::to_string(getpid()) + ".cfg"))
                           .string();
    ~File() { std::filesystem::remove(path); }
  };
  static const File file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  const V24ParameterTag current = DecodeV24Record(in.Take(kV24RecordSize), V24ParameterTag{});
  const auto file = in.Rest();
  const V24ParameterTag r = DecodeV24Record(file, current);

  struct Field {
    std::size_t offset;
    std::int32_t count;  // 0: any value
    std::int32_t read, before;
  };
  const Field fields[] = {
      {0, kDatBitCount, r.DatenBits, current.DatenBits},
      {4, kParitaetCount, r.Paritaet, current.Paritaet},
      {8, kStopBitCount, r.StopBits, current.StopBits},
      {12, kBaudCount, r.Baudrate, current.Baudrate},
      {16, kHandshakeCount, r.Handshake, current.Handshake},
      {20, 0, r.RXTimeOut, current.RXTimeOut},
      {24, 0, r.TXTimeOut, current.TXTimeOut},
      {28, kMaxPorts, r.Schnittstelle, current.Schnittstelle},
  };
  for (const Field& f : fields) {
    if (f.count > 0) MU_FUZZ_CHECK(f.read >= 0 && f.read < f.count);
    if (file.size() >= f.offset + 4) {
      const std::int32_t v = Int32At(file, f.offset);
      MU_FUZZ_CHECK(f.read == ((f.count == 0 || (v >= 0 && v < f.count)) ? v : f.before));
    } else if (file.size() <= f.offset) {
      MU_FUZZ_CHECK(f.read == f.before);
    }
  }
  if (file.size() > 32) MU_FUZZ_CHECK(r.KeinNullZeichen == (file[32] != 0));
  if (file.size() > 33) MU_FUZZ_CHECK(r.KeinString == (file[33] != 0));

  // Written and read back: the same record, whatever the file held before.
  {
    std::ofstream(TempFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  MU_FUZZ_CHECK(TV24Parameter::WriteParameterFile(TempFile(), r) == kV24FileOk);
  V24ParameterTag back = current;
  MU_FUZZ_CHECK(TV24Parameter::ReadParameterFile(TempFile(), back) == kV24FileOk);
  MU_FUZZ_CHECK(EncodeV24Record(back) == EncodeV24Record(r));
  return 0;
}
