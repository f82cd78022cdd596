/*
 * Checks the 36-byte record of serial settings. EncodeV24Record writes eight int32 fields
 * little-endian, then two flag bytes and two reserved zero bytes. DecodeV24Record lays its input
 * over a current record byte by byte, keeping the current value for bytes the input lacks and for
 * enumerations out of range. File tests run ReadParameterFile and WriteParameterFile in a
 * temporary folder, including a file locked with flock through another descriptor. They also cover
 * TV24Parameter, where the stream flag of the last GetParameter decides whether SetParameter
 * writes the file.
 */
#include "serial/V24Parameter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace mu {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A record in which every field differs from the defaults and every int32
// has distinct bytes, so that a swapped field or byte order shows.
V24ParameterTag Distinct() {
  // Every int32 has distinct bytes: RXTimeOut 0x12345678 must appear as 78 56 34 12, which exposes
  // any byte-order mistake.
  V24ParameterTag r;
  r.DatenBits = D_7;
  r.Paritaet = Space;
  r.StopBits = S_2;
  r.Baudrate = B_115200;
  r.Handshake = ZEK_XonXoff;
  r.RXTimeOut = 0x12345678;
  // -2 checks the sign, encoding as FE FF FF FF.
  r.TXTimeOut = -2;
  // 255 is the largest value decoding accepts; the range test shows that 256 and -1 are refused.
  r.Schnittstelle = 255;
  r.KeinNullZeichen = true;
  r.KeinString = false;
  return r;
}

Bytes Encoded(const V24ParameterTag& r) {
  auto a = EncodeV24Record(r);
  return Bytes(a.begin(), a.end());
}

TEST(V24Record, encode_layIsLittleEndianFieldsInOrder_reservedZero) {
  const Bytes expected = {0x00, 0x00, 0x00, 0x00,  // DatenBits D_7
                          0x04, 0x00, 0x00, 0x00,  // Paritaet Space
                          0x02, 0x00, 0x00, 0x00,  // StopBits S_2
                          0x07, 0x00, 0x00, 0x00,  // Baudrate B_115200
                          0x03, 0x00, 0x00, 0x00,  // Handshake ZEK_XonXoff
                          0x78, 0x56, 0x34, 0x12,  // RXTimeOut
                          0xFE, 0xFF, 0xFF, 0xFF,  // TXTimeOut -2
                          0xFF, 0x00, 0x00, 0x00,  // Schnittstelle COM256
                          0x01,                    // KeinNullZeichen
                          0x00,                    // KeinString
                          0x00, 0x00};             // reserved
  EXPECT_EQ(Encoded(Distinct()), expected);

  V24ParameterTag other = Distinct();
  other.KeinNullZeichen = false;
  other.KeinString = true;
  const Bytes b = Encoded(other);
  // Swapping the two flags moves the 1 from byte 32 to byte 33, which proves their order and not
  // just their values.
  EXPECT_EQ(b[32], 0);
  EXPECT_EQ(b[33], 1);
}

TEST(V24Record, decode_ofEncode_givesTheRecordBack_andNewObjectHoldsTheDefaults) {
  // The second argument is the current record whose bytes fill whatever the input lacks.
  EXPECT_EQ(DecodeV24Record(Encoded(Distinct()), V24ParameterTag{}), Distinct());

  TV24Parameter p;
  const V24ParameterTag& r = p.Record();
  EXPECT_EQ(r.DatenBits, D_8);
  EXPECT_EQ(r.Paritaet, NoParity);
  EXPECT_EQ(r.StopBits, S_1);
  EXPECT_EQ(r.Baudrate, B__4800);
  EXPECT_EQ(r.Handshake, NoHandshake);
  EXPECT_EQ(r.RXTimeOut, 0);
  EXPECT_EQ(r.TXTimeOut, 1000);
  EXPECT_EQ(r.Schnittstelle, 0);
  EXPECT_FALSE(r.KeinNullZeichen);
  EXPECT_FALSE(r.KeinString);
  // A new object has streaming off and no file name.
  EXPECT_FALSE(p.Stream());
  EXPECT_TRUE(p.FileName().empty());
}

TEST(V24Record, decode_booleansAreTrueWhenNonzero_reservedBytesIgnored) {
  Bytes b = Encoded(V24ParameterTag{});
  // Both 0x02 and 0xFF decode as true, and the reserved bytes 0xAA and 0x55 are dropped.
  b[32] = 0x02;
  b[33] = 0xFF;
  b[34] = 0xAA;
  b[35] = 0x55;
  V24ParameterTag r = DecodeV24Record(b, V24ParameterTag{});
  EXPECT_TRUE(r.KeinNullZeichen);
  EXPECT_TRUE(r.KeinString);
  // The reserved bytes are not kept in the record, so re-encoding writes 0.
  EXPECT_EQ(Encoded(r)[34], 0);
}

TEST(V24Record, decode_shortInputChangesOnlyTheBytesItHas) {
  const V24ParameterTag current = Distinct();
  // Empty input returns the current record unchanged.
  EXPECT_EQ(DecodeV24Record(Bytes{}, current), current);

  // 5 bytes: DatenBits whole, Paritaet's low byte only (Space 4 -> Even 2).
  V24ParameterTag r = DecodeV24Record(Bytes{1, 0, 0, 0, 2}, current);
  V24ParameterTag expected = current;
  // D_8 is encoded as 1 here, since D_7 encodes as 0.
  expected.DatenBits = D_8;
  expected.Paritaet = Even;
  EXPECT_EQ(r, expected);

  // 22 bytes: RXTimeOut's two low bytes replaced, its high bytes kept.
  Bytes b = Encoded(V24ParameterTag{});
  b.resize(22);
  b[20] = 0xCD;
  b[21] = 0xAB;
  r = DecodeV24Record(b, current);
  // Bytes 20 and 21 give CD AB, and bytes 22 and 23 keep 34 12 from the current record, giving
  // 0x1234ABCD.
  EXPECT_EQ(r.RXTimeOut, 0x1234ABCD);
  EXPECT_EQ(r.TXTimeOut, current.TXTimeOut);
  // Byte 12 lies within the 22 bytes, so Baudrate comes from the input's default.
  EXPECT_EQ(r.Baudrate, B__4800);

  // A longer input contributes only its first 36 bytes.
  b = Encoded(V24ParameterTag{});
  b.insert(b.end(), {9, 9, 9, 9});
  // The four extra bytes are ignored, so the result equals the default record.
  EXPECT_EQ(DecodeV24Record(b, current), V24ParameterTag{});
}

TEST(V24Record, decode_outOfRangeEnumerationKeepsTheCurrentValue_otherFieldsTaken) {
  struct Case {
    std::size_t offset;
    std::int32_t value;
  };
  const V24ParameterTag current = Distinct();
  // Each value lies just outside its field's accepted range; DatenBits accepts only 0 and 1.
  // Baudrate 0x100 has a valid low byte, so the range check covers the whole int32.
  for (Case c : {Case{0, 2}, Case{0, -1}, Case{4, 5}, Case{8, 3}, Case{12, 8}, Case{12, 0x100},
                 Case{16, 4}, Case{28, 256}, Case{28, -1}}) {
    Bytes b = Encoded(V24ParameterTag{});
    for (std::size_t i = 0; i < 4; ++i)
      b[c.offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.value) >> (8 * i));
    // The bad field keeps the current bytes, every other field comes from the input.
    Bytes expected = Encoded(V24ParameterTag{});
    const Bytes kept = Encoded(current);
    // Expected is the default encoding with only the bad field's four bytes taken from the current
    // record.
    std::copy_n(kept.begin() + static_cast<long>(c.offset), 4,
                expected.begin() + static_cast<long>(c.offset));
    EXPECT_EQ(Encoded(DecodeV24Record(b, current)), expected)
        << "offset " << c.offset << " value " << c.value;
  }
  // Time-outs have no range: any int32 is taken.
  Bytes b = Encoded(V24ParameterTag{});
  // All 0xFF reads as -1 and is taken.
  b[20] = b[21] = b[22] = b[23] = 0xFF;
  EXPECT_EQ(DecodeV24Record(b, current).RXTimeOut, -1);
}

class ParameterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the Xs and creates a folder unique to this run.
    std::string pattern = (fs::temp_directory_path() / "v24param-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    file = (dir / "ComData.cfg").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  void WriteFile(const Bytes& bytes) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  Bytes ReadFile() const {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir;
  std::string file;
};

TEST_F(ParameterFile, read_missingFile_isCreatedWithTheCurrentRecord_andReportsMinus10) {
  V24ParameterTag r = Distinct();
  // A missing file reports kV24FileNotOpened yet is created from the record passed in, and that
  // record stays unchanged.
  EXPECT_EQ(TV24Parameter::ReadParameterFile(file, r), kV24FileNotOpened);
  EXPECT_EQ(r, Distinct());
  EXPECT_EQ(ReadFile(), Encoded(Distinct()));
}

TEST_F(ParameterFile, read_shortFile_changesOnlyItsBytes_andLeavesTheFileAsItIs) {
  WriteFile({0, 0, 0, 0, 1});  // DatenBits D_7, Paritaet low byte 1 (Odd)
  V24ParameterTag r = Distinct();
  r.DatenBits = D_8;
  // A short file is read as far as it goes and is not padded or rewritten.
  EXPECT_EQ(TV24Parameter::ReadParameterFile(file, r), kV24FileOk);
  V24ParameterTag expected = Distinct();
  // The file's byte 0 turns r's D_8 back into D_7, and Paritaet's high bytes come from Space (4),
  // leaving low byte 1, which is Odd.
  expected.Paritaet = Odd;
  EXPECT_EQ(r, expected);
  EXPECT_EQ(ReadFile(), (Bytes{0, 0, 0, 0, 1}));
}

TEST_F(ParameterFile, write_keepsTheTailOfALongerFile_andCreatesAMissingOne) {
  Bytes old(50, 0xEE);
  WriteFile(old);
  // The write replaces the first 36 bytes without truncating, so 50 - 36 = 14 bytes of 0xEE
  // remain.
  EXPECT_EQ(TV24Parameter::WriteParameterFile(file, Distinct()), kV24FileOk);
  Bytes expected = Encoded(Distinct());
  expected.insert(expected.end(), 14, 0xEE);
  EXPECT_EQ(ReadFile(), expected);

  // Reading such a file takes its first 36 bytes only.
  V24ParameterTag r;
  EXPECT_EQ(TV24Parameter::ReadParameterFile(file, r), kV24FileOk);
  EXPECT_EQ(r, Distinct());

  fs::remove(file);
  // Writing to a missing file creates it.
  EXPECT_EQ(TV24Parameter::WriteParameterFile(file, V24ParameterTag{}), kV24FileOk);
  EXPECT_EQ(ReadFile(), Encoded(V24ParameterTag{}));
}

TEST_F(ParameterFile, fileHeldByAnother_orInAMissingFolder_isNotOpened_andNothingChanges) {
  WriteFile(Encoded(V24ParameterTag{}));
  const int holder = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // An exclusive non-blocking lock on a separate descriptor; while it is held, read and write
  // report kV24FileNotOpened and change neither the record nor the file.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  V24ParameterTag r = Distinct();
  EXPECT_EQ(TV24Parameter::ReadParameterFile(file, r), kV24FileNotOpened);
  EXPECT_EQ(r, Distinct());
  EXPECT_EQ(TV24Parameter::WriteParameterFile(file, Distinct()), kV24FileNotOpened);
  EXPECT_EQ(ReadFile(), Encoded(V24ParameterTag{}));
  ::close(holder);

  // Released: usable again.
  EXPECT_EQ(TV24Parameter::ReadParameterFile(file, r), kV24FileOk);
  // The file holds the defaults, so r becomes the default record.
  EXPECT_EQ(r, V24ParameterTag{});

  const std::string nowhere = (dir / "missing" / "ComData.cfg").string();
  EXPECT_EQ(TV24Parameter::ReadParameterFile(nowhere, r), kV24FileNotOpened);
  EXPECT_EQ(TV24Parameter::WriteParameterFile(nowhere, r), kV24FileNotOpened);
  // Neither function creates a missing folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ParameterFile, streamFlagClear_orNoName_neverTouchesTheFile) {
  WriteFile(Encoded(Distinct()));
  TV24Parameter p;
  // Without the stream flag the record in use, here the default, is returned and the file is not
  // read, yet the name is stored.
  EXPECT_EQ(p.GetParameter(false, file), V24ParameterTag{});
  EXPECT_EQ(p.FileName(), file);
  V24ParameterTag changed;
  changed.Baudrate = B__9600;
  p.SetParameter(changed);
  EXPECT_EQ(p.Record(), changed);
  EXPECT_EQ(ReadFile(), Encoded(Distinct()));

  fs::remove(file);
  p.GetParameter(false, file);
  p.SetParameter(changed);
  // An empty name with the flag set also leaves the file uncreated.
  p.GetParameter(true, "");
  p.SetParameter(changed);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ParameterFile, streamFlagSet_loadsOnGet_writesOnSet_untilAGetWithoutIt) {
  V24ParameterTag onDisk = Distinct();
  onDisk.Baudrate = B__9600;
  WriteFile(Encoded(onDisk));

  TV24Parameter p;
  // A reference is returned, so changes through it reach the object.
  V24ParameterTag& live = p.GetParameter(true, file);
  EXPECT_EQ(live, onDisk);
  EXPECT_TRUE(p.Stream());

  // The returned record is the live one, not a copy.
  live.TXTimeOut = 10000;
  EXPECT_EQ(p.Record().TXTimeOut, 10000);

  V24ParameterTag next = onDisk;
  next.Schnittstelle = 4;
  p.SetParameter(next);
  EXPECT_EQ(ReadFile(), Encoded(next));

  // A later get without the flag switches the writing off.
  p.GetParameter(false, file);
  p.SetParameter(V24ParameterTag{});
  EXPECT_EQ(ReadFile(), Encoded(next));
}

TEST_F(ParameterFile, streamFlagSet_withoutFile_createsItFromTheRecordInUse) {
  TV24Parameter p;
  // With the flag set and no file, the get writes the record in use, here the defaults, to a new
  // file.
  V24ParameterTag r = p.GetParameter(true, file);
  EXPECT_EQ(r, V24ParameterTag{});
  EXPECT_EQ(ReadFile(), Encoded(V24ParameterTag{}));
}

TEST(DlgParameter, allFlagsFalseInANewObject_getFlagsReturnsThemInMemoryOrder) {
  TDlgParameter d;
  EXPECT_EQ(d.GetFlags(), V24DlgFlags{});
  d.Schnittstelle = true;
  d.KeinString = true;
  const V24DlgFlags f = d.GetFlags();
  EXPECT_TRUE(f.Schnittstelle);
  EXPECT_TRUE(f.KeinString);
  EXPECT_FALSE(f.DatenBits);
  // The block's order is the one the component copies as a whole.
  const std::size_t offsets[] = {
      offsetof(V24DlgFlags, DatenBits),       offsetof(V24DlgFlags, Schnittstelle),
      offsetof(V24DlgFlags, Paritaet),        offsetof(V24DlgFlags, StopBits),
      offsetof(V24DlgFlags, Baudrate),        offsetof(V24DlgFlags, Handshake),
      offsetof(V24DlgFlags, RXTimeOut),       offsetof(V24DlgFlags, TXTimeOut),
      offsetof(V24DlgFlags, KeinNullZeichen), offsetof(V24DlgFlags, KeinString)};
  // Each flag is one byte at offset i in declared order, with no padding; Schnittstelle comes
  // second here, unlike its place in the record.
  for (std::size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(offsets[i], i);
}

}  // namespace
}  // namespace mu
