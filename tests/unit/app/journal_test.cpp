// The update journal: its file, atomic replacement, damaged records, the
// listing at start, and the hashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "app/UpdateJournal.h"
#include "fakes/ProgramFolder.h"

namespace mu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads the whole file in binary mode, so line ends and raw bytes come back exactly as written.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Truncates first, so shorter text fully replaces a longer earlier file, as the damage cases need.
void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}
// Returns the folder's file names sorted, so tests can compare contents without depending on
// directory order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Carries 480 ms past the second, so tests can show that the journal keeps only whole seconds.
const system_clock::time_point kNow = sys_days{2025y / 3 / 14} + 9h + 12min + 3s + 480ms;

// Builds a journal with every field set, including both optional hashes. The serial is a parameter
// because the file name is derived from it.
UpdateJournal Sample(std::string serial = "A1234") {
  UpdateJournal j;
  j.DeviceName = "Multi Z47r";
  j.DeviceNumber = "47";
  j.SerialNumber = std::move(serial);
  j.PcbNumber = "PCB-3.1";
  j.SoftwareVersion = "1.23";
  j.PortPath = "/dev/ttyUSB0";
  j.BlockDeviceNr = "47";
  j.BlockName = "Multi";
  j.FirmwareFile = "Multi.txt";
  j.FirmwareSha256 = Sha256("firmware");
  j.ProgramFolder = "/home/u/meter";
  j.LoaderKind = 2;
  j.Baud = 38400;
  j.CommandBaud = 4800;
  j.Family = LoaderFamily::F5xx;
  j.VectorTable = Sha256("password");  // any 32 bytes
  j.ReportedVectors = Sha256("vectors");
  j.ReportedCount = 1;
  j.Stage = JournalStage::Written;
  j.Address = 0xC400;
  return j;
}

// A body with a correct checksum line: damage the checksum cannot see.
std::string Sealed(const std::string& body) {
  // The checksum line holds the hex SHA-256 of every byte before it. A body whose values were
  // changed but resealed here passes the checksum and reaches the later field checks.
  return body + "sha256 = " + ToHex(Sha256(body)) + "\n";
}

// Each test gets its own program folder. The journal folder sits two levels below it and is not
// created in advance, so writing must create both levels.
struct JournalFixture : ::testing::Test {
  test::ProgramFolder dir;
  fs::path folder = dir.Path() / "state" / "meterupdate";

  // Writes with a fixed clock and reports the failing step, path and message. Returns the path the
  // journal is stored under, so the test can read it back.
  fs::path Write(const UpdateJournal& j, system_clock::time_point now = kNow) {
    const FileError error = WriteJournal(folder, j, now);
    EXPECT_TRUE(error.Ok()) << error.Step << " " << error.Path << ": " << error.Message();
    return JournalPath(folder, j);
  }
};

// ---- the file ----------------------------------------------------------------------------

TEST_F(JournalFixture, write_readsBack_withAwkwardValues_oneRecordPerLine) {
  // Three journals: an ordinary one; one whose strings hold separators, control bytes, backslashes
  // and non-ASCII bytes; and one at the earliest stage with address 0.
  UpdateJournal plain = Sample();
  UpdateJournal awkward = Sample("S/N 7=8\n9");
  awkward.DeviceName = "Multi = 5\r\nZ47r \\x41 \\";
  awkward.DeviceNumber = " 47 ";
  awkward.PcbNumber = "";
  awkward.SoftwareVersion = "Ger\xE4t \x80";  // Windows-1252, as the meter sends it
  awkward.PortPath = "/dev/serial/by-id/usb my adapter";
  awkward.BlockName = "a=b\tc";
  awkward.FirmwareFile = "sub dir/Multi v2.txt";
  awkward.ProgramFolder = "/home/u/meter folder/=x=/M\xC3\xBCller";
  // Both optional hashes are absent together with a count of 0, and the reader must accept this as
  // a valid journal.
  awkward.VectorTable.reset();
  awkward.ReportedVectors.reset();
  awkward.ReportedCount = 0;
  awkward.Family = LoaderFamily::BasicLoader;
  awkward.Stage = JournalStage::Verified;
  // The largest 32-bit value, to show that the eight-digit hex field can hold it.
  awkward.Address = 0xFFFFFFFF;
  UpdateJournal early = Sample("B7");
  early.Stage = JournalStage::Begun;
  early.Address = 0;
  early.Family = LoaderFamily::FileSystem;

  for (const UpdateJournal& j : {plain, awkward, early}) {
    const fs::path file = Write(j);
    const JournalRead read = ReadJournal(file);
    ASSERT_EQ(read.State, JournalState::Valid) << read.Reason;
    UpdateJournal expected = j;
    // The file keeps time in whole seconds, so the read-back WrittenAt is the write time with its
    // 480 ms dropped. Every other field must come back equal.
    expected.WrittenAt = floor<seconds>(kNow);
    EXPECT_EQ(read.Journal, expected) << j.SerialNumber;

    // Header, 18 values, checksum: nothing a value holds breaks a line.
    const std::string text = ReadText(file);
    // 23 line ends are expected: the header, the 21 key lines listed in the next test, and the
    // checksum line. Any unescaped newline inside a value would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23) << text;
    // Every byte must be printable ASCII or a line end, so control bytes and bytes from 0x80 up
    // are written as escapes.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
      return c == '\n' || (c >= 0x20 && c < 0x7F);
    })) << text;
  }
}

TEST_F(JournalFixture, write_theFileATechnicianReads) {
  const std::string text = ReadText(Write(Sample()));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 23u);
  // The first 19 lines come in a fixed order. The checksum line is checked only for its form,
  // because its value depends on the whole body.
  const std::vector<std::string> head(lines.begin(), lines.begin() + 19);
  EXPECT_THAT(
      head, ElementsAre(
                "meterupdate-journal 1", "written = 2025-03-14T09:12:03Z", "stage = written",
                "address = 0x0000C400", "device-name = Multi Z47r", "device-number = 47",
                "serial = A1234", "pcb = PCB-3.1", "software-before = 1.23", "port = /dev/ttyUSB0",
                "block-device-nr = 47", "block-name = Multi", "firmware = Multi.txt",
                "firmware-sha256 = " + ToHex(Sha256("firmware")), "program-folder = /home/u/meter",
                "loader-kind = 2", "baud = 38400", "command-baud = 4800", "family = f5xx"));
  EXPECT_EQ(lines[19], "vector-table = " + ToHex(Sha256("password")));
  EXPECT_EQ(lines[20], "reported-vectors = " + ToHex(Sha256("vectors")));
  EXPECT_EQ(lines[21], "reported-count = 1");
  EXPECT_THAT(lines[22], StartsWith("sha256 = "));
  // "sha256 = " is 9 characters, and a 32-byte digest gives 64 hex digits.
  EXPECT_EQ(lines[22].size(), 9u + 64u);

  UpdateJournal awkward = Sample();
  awkward.BlockName = "a=b\\\n";
  // Worked escape example: '=' becomes "\=", a backslash becomes "\\" and a newline becomes
  // "\x0a", so "a=b\" followed by a newline is written as a\=b\\\x0a.
  EXPECT_THAT(ReadText(Write(awkward)), HasSubstr("\nblock-name = a\\=b\\\\\\x0a\n"));
}

TEST_F(JournalFixture, write_makesThePrivateFolder_andReplacesTheRecord) {
  Write(Sample());
  // Both the journal folder and the state folder above it are created with access for the owner
  // only: rwx for the owner, nothing for group or others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  UpdateJournal later = Sample();
  later.Stage = JournalStage::Verified;
  later.Address = 0x10000;
  // A second write with a later stage, address and clock replaces the first record. One file
  // remains, and it holds only the new values.
  const fs::path file = Write(later, kNow + 5min);
  EXPECT_THAT(Names(folder), ElementsAre(file.filename()));
  const JournalRead read = ReadJournal(file);
  EXPECT_EQ(read.Journal.Stage, JournalStage::Verified);
  EXPECT_EQ(read.Journal.Address, 0x10000u);
  EXPECT_EQ(read.Journal.WrittenAt, floor<seconds>(kNow + 5min));
}

TEST(JournalName, fromTheSerial_safe_andDistinct) {
  // Surrounding spaces and line ends are trimmed from the serial, and the port plays no part while
  // a serial is given.
  EXPECT_EQ(JournalFileName("A1234", "/dev/ttyUSB0"), "update-A1234.journal");
  EXPECT_EQ(JournalFileName("  A1234 \r\n", "/dev/ttyS0"), "update-A1234.journal");
  EXPECT_EQ(JournalFileName("x.y_z-1", ""), "update-x.y_z-1.journal");

  // These serials contain path separators, spaces, control and non-ASCII bytes, and overlong text.
  // "A_1" is added as a plain serial that the rewritten awkward ones must not collide with.
  const std::string awkward[] = {
      "../../etc/passwd",   "A/1", "A_1x", "A 1", "A\n1", "Ger\xE4t", std::string(300, 'a'),
      std::string(301, 'a')};
  std::vector<std::string> names = {JournalFileName("A_1", "")};
  for (const std::string& serial : awkward) {
    const std::string name = JournalFileName(serial, "/dev/ttyUSB0");
    EXPECT_THAT(name, StartsWith("update-")) << serial;
    // Only letters, digits, '.', '_' and '-' may appear, so no generated name holds a path
    // separator.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789._-"),
              std::string::npos)
        << name;
    // Names stay within 100 characters even for the 300- and 301-character serials, and those two
    // must still get different names.
    EXPECT_LE(name.size(), 100u) << name;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // After sorting, equal names would be neighbours, so adjacent_find finding none shows that all
  // nine names differ.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two share a file";

  // No serial: the port names it, and differs from every serial's name.
  const std::string usb0 = JournalFileName("", "/dev/ttyUSB0");
  EXPECT_THAT(usb0, StartsWith("update-port-ttyUSB0-"));
  EXPECT_NE(usb0, JournalFileName("", "/dev/ttyUSB1"));
  // The full port path counts: "/dev/ttyUSB0" and "ttyUSB0" give different names. A port-based
  // name also never equals the name made from serial "ttyUSB0".
  EXPECT_NE(usb0, JournalFileName("", "ttyUSB0"));
  EXPECT_NE(usb0, JournalFileName("ttyUSB0", ""));
}

TEST(JournalFolderChoice, followsTheBaseDirectoryRules) {
  struct Case {
    const char* xdg;
    const char* home;
    fs::path folder;
  };
  // An absolute XDG_STATE_HOME is used as given. A relative or empty value counts as unset, and
  // HOME/.local/state is used instead. With neither variable set, the folder is an empty path.
  const Case cases[] = {
      {"/x/state", "/home/u", "/x/state/meterupdate"},
      {"relative/state", "/home/u", "/home/u/.local/state/meterupdate"},
      {"", "/home/u", "/home/u/.local/state/meterupdate"},
      {nullptr, "/home/u", "/home/u/.local/state/meterupdate"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // JournalFolder reads the environment through this callback, so each case supplies both
    // values; any other name reads as unset.
    const auto env = [&c](const char* name) -> const char* {
      return std::string_view(name) == "XDG_STATE_HOME" ? c.xdg
             : std::string_view(name) == "HOME"         ? c.home
                                                        : nullptr;
    };
    EXPECT_EQ(JournalFolder(env), c.folder) << (c.xdg ? c.xdg : "(unset)");
  }
}

// ---- a crash while writing -----------------------------------------------------------------

TEST_F(JournalFixture, aTemporaryFileLeftByACrash_isIgnored_andTheNextWriteClearsIt) {
  const fs::path file = Write(Sample());
  fs::path temp = file;
  temp += ".tmp";
  const std::string whole = ReadText(file);
  // Simulates a crash between writing the temporary file and renaming it: only half the record
  // reached the ".tmp" file next to the journal.
  WriteText(temp, whole.substr(0, whole.size() / 2));  // cut off before its rename

  const JournalRead read = ReadJournal(file);
  ASSERT_EQ(read.State, JournalState::Valid) << read.Reason;
  EXPECT_EQ(read.Journal.Stage, JournalStage::Written);
  // Listing also skips the ".tmp" file and returns only the complete journal.
  const auto all = ListJournals(folder).Journals;
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Path, file);
  EXPECT_TRUE(fs::exists(temp)) << "reading changes nothing";

  UpdateJournal later = Sample();
  later.Stage = JournalStage::Verified;
  // The next write leaves only the journal in the folder, so the stale half file is gone
  // afterwards.
  Write(later);
  EXPECT_THAT(Names(folder), ElementsAre(file.filename()));
  EXPECT_EQ(ReadJournal(file).Journal.Stage, JournalStage::Verified);
}

// A journal written before the command rate was recorded is still read.
TEST_F(JournalFixture, aJournalWithoutTheCommandRate_isRead_withRateZero) {
  const fs::path file = Write(Sample());
  std::string body = ReadText(file);
  // Drops the checksum line, removes the command-baud line and reseals the body. The missing key
  // is then the only difference from a valid journal.
  body = body.substr(0, body.rfind("sha256 = "));
  body.erase(body.find("command-baud = 4800\n"), std::string("command-baud = 4800\n").size());
  WriteText(file, Sealed(body));
  const JournalRead read = ReadJournal(file);
  ASSERT_EQ(read.State, JournalState::Valid) << read.Reason;
  EXPECT_EQ(read.Journal.CommandBaud, 0);
  EXPECT_EQ(read.Journal.Baud, 38400);
}

// ---- damaged journals --------------------------------------------------------------------

TEST_F(JournalFixture, aDamagedJournal_isReported_setAside_andNeverReturned) {
  const std::string good = ReadText(Write(Sample()));
  // The body without its checksum line. The replaced() cases edit it and reseal it, so they fail
  // on content rather than on the checksum.
  const std::string body = good.substr(0, good.rfind("sha256 = "));
  const auto replaced = [&body](const std::string& from, const std::string& to) {
    std::string out = body;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  std::string flipped = good;
  // Flipping the low bit of one byte in the device name keeps the line well formed, so only the
  // checksum can catch it.
  flipped[flipped.find("Z47r")] ^= 0x01;

  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  // Each case pairs a file text with a substring its reason must contain. The Sealed cases pass
  // the checksum, so they exercise the header, date, escape, key and value checks. The 70 KiB of
  // padding exceeds 65536 bytes whatever the journal's own size.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "truncated"},
      {"without its last line end", good.substr(0, good.size() - 1), "truncated"},
      {"a flipped byte", flipped, "wrong checksum"},
      {"another version", "meterupdate-journal 2\n" + good.substr(good.find('\n') + 1),
       "unknown format version '2'"},
      {"oversized", good + std::string(70 * 1024, '#'), "larger than 65536 bytes"},
      {"empty", "", "empty"},
      {"not a journal", "[Update]\nPort=1\n", "not a meterupdate journal"},
      {"a bad checksum line", body + "sha256 = xyz\n", "checksum line"},
      {"an unknown stage", Sealed(replaced("stage = written", "stage = finished")), "bad stage"},
      {"a bad date", Sealed(replaced("2025-03-14", "2025-02-30")), "bad written"},
      {"a raw '='", Sealed(replaced("Z47r", "Z=47r")), "not escaped right"},
      {"a bad escape", Sealed(replaced("Z47r", "Z\\q")), "not escaped right"},
      {"an unknown key", Sealed(body + "colour = red\n"), "unknown key 'colour'"},
      {"a key twice", Sealed(body + "baud = 9600\n"), "baud twice"},
      {"a missing key", Sealed(replaced("baud = 38400\n", "")), "no baud"},
      {"a short vector table", Sealed(replaced("vector-table = ", "vector-table = 00")),
       "bad vector-table"},
      {"a count without its vectors",
       Sealed(replaced("reported-vectors = " + ToHex(Sha256("vectors")), "reported-vectors = ")),
       "bad reported-count"},
      {"a loader kind out of range", Sealed(replaced("loader-kind = 2", "loader-kind = 7")),
       "bad loader-kind"},
      {"another meter's serial", Sealed(replaced("serial = A1234", "serial = B999")),
       "does not match"},
  };
  // The file is named for serial A1234, so a body naming B999 conflicts with its own file name.
  const fs::path file = folder / JournalFileName("A1234", "");
  fs::path aside = file;
  aside += ".damaged";
  for (const Case& c : cases) {
    // Removing the earlier aside file makes every case set aside under the plain ".damaged" name
    // rather than a numbered one.
    fs::remove(aside);
    WriteText(file, c.text);
    const JournalRead read = ReadJournal(file);
    EXPECT_EQ(read.State, JournalState::Damaged) << c.what;
    EXPECT_THAT(read.Reason, HasSubstr(c.reason)) << c.what;
    EXPECT_EQ(read.SetAside, aside) << c.what;
    // Setting aside must succeed, so there is no file error. The journal's name is freed, and the
    // aside copy holds the damaged bytes unchanged.
    EXPECT_TRUE(read.Error.Ok()) << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
    EXPECT_EQ(ReadText(aside), c.text) << c.what << ": kept as it was";
  }
}

TEST_F(JournalFixture, anEarlierDamagedJournal_isNotOverwritten) {
  fs::create_directories(folder);
  const fs::path file = folder / "update-A1234.journal";
  // Three damaged reads under the same name: the first goes to ".damaged", and the later ones get
  // "-2" and "-3" instead of replacing an earlier copy.
  for (const char* text : {"first", "second", "third"}) {
    WriteText(file, text);
    EXPECT_EQ(ReadJournal(file).State, JournalState::Damaged);
  }
  EXPECT_THAT(Names(folder),
              ElementsAre("update-A1234.journal.damaged", "update-A1234.journal.damaged-2",
                          "update-A1234.journal.damaged-3"));
  EXPECT_EQ(ReadText(folder / "update-A1234.journal.damaged"), "first");
  EXPECT_EQ(ReadText(folder / "update-A1234.journal.damaged-3"), "third");
}

TEST_F(JournalFixture, aLinkOrAFolderUnderAJournalsName_isNotTrusted) {
  const fs::path real = Write(Sample());
  const fs::path link = folder / "update-B7.journal";
  // A symlink to a valid journal and a folder under a journal's name are both reported as damaged.
  fs::create_symlink(real, link);
  const fs::path sub = folder / "update-C8.journal";
  fs::create_directory(sub);
  for (const fs::path& file : {link, sub}) {
    const JournalRead read = ReadJournal(file);
    EXPECT_EQ(read.State, JournalState::Damaged) << file;
    // symlink_status looks at the entry itself, so this checks that the link or folder was moved
    // away, not its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  }
  EXPECT_EQ(ReadJournal(real).State, JournalState::Valid) << "the link's target is untouched";
}

// ---- removing and listing ----------------------------------------------------------------

TEST_F(JournalFixture, remove_deletesTheJournalAndItsTemporaryFile) {
  const fs::path file = Write(Sample());
  fs::path temp = file;
  temp += ".tmp";
  WriteText(temp, "left by a crash");
  // Removing deletes the journal together with its ".tmp" file, leaving the folder empty. A second
  // call, with nothing left, still reports success.
  EXPECT_TRUE(RemoveJournal(file).Ok());
  EXPECT_TRUE(Names(folder).empty());
  EXPECT_EQ(ReadJournal(file).State, JournalState::Missing);
  EXPECT_TRUE(RemoveJournal(file).Ok()) << "nothing to remove is no failure";
}

TEST_F(JournalFixture, list_readsEveryJournal_andOnlyJournals) {
  // A folder that does not exist yet gives an empty listing, not an error.
  const JournalListing none = ListJournals(folder);
  EXPECT_TRUE(none.Journals.empty()) << "no folder yet";
  EXPECT_TRUE(none.Error.Ok());

  for (const char* serial : {"C3", "A1", "B2"}) Write(Sample(serial));
  // Besides three valid journals, the folder holds a truncated journal, a temporary file, an
  // earlier aside file and an unrelated file; only ".journal" names may be read.
  WriteText(folder / "update-D4.journal", "meterupdate-journal 1\nwritten = 2025");
  WriteText(folder / "update-E5.journal.tmp", "half");
  WriteText(folder / "update-F6.journal.damaged", "old");
  WriteText(folder / "notes.txt", "a technician's notes");

  const JournalListing listing = ListJournals(folder);
  EXPECT_TRUE(listing.Error.Ok());
  const std::vector<JournalRead>& all = listing.Journals;
  std::vector<std::pair<std::string, JournalState>> seen;
  for (const JournalRead& read : all) seen.emplace_back(read.Path.filename(), read.State);
  // Results come sorted by file name despite the write order C3, A1, B2, and the truncated D4 is
  // listed as damaged.
  EXPECT_THAT(seen, ElementsAre(std::pair{"update-A1.journal", JournalState::Valid},
                                std::pair{"update-B2.journal", JournalState::Valid},
                                std::pair{"update-C3.journal", JournalState::Valid},
                                std::pair{"update-D4.journal", JournalState::Damaged}));
  EXPECT_EQ(all[1].Journal.SerialNumber, "B2");
  EXPECT_TRUE(fs::exists(folder / "update-D4.journal.damaged"));
  // Listing set D4 aside, so a second listing finds only the three valid journals.
  EXPECT_EQ(ListJournals(folder).Journals.size(), 3u) << "the damaged one was set aside";
}

// ---- failures ----------------------------------------------------------------------------

TEST_F(JournalFixture, aFolderUnderARegularFile_failsWithItsPath) {
  // A regular file sits where a folder is needed. Creating the folder fails with ENOTDIR, and the
  // error carries the folder that was asked for.
  WriteText(dir / "plain", "a file, not a folder");
  const fs::path bad = dir.Path() / "plain" / "meterupdate";
  const FileError error = WriteJournal(bad, Sample());
  EXPECT_EQ(error.Errno, ENOTDIR);
  EXPECT_EQ(error.Path, bad);

  // Index 1 of the message table gives the English text and index 0 the German. Both include the
  // path and the error's message.
  const std::string text = JournalErrorText(kJournalWriteFailed[1], error);
  EXPECT_EQ(text, "The update journal " + bad.string() + " cannot be written (" + error.Message() +
                      "). The update is not started.");
  EXPECT_THAT(JournalErrorText(kJournalWriteFailed[0], error),
              StartsWith("Das Update-Protokoll " + bad.string() + " kann nicht"));

  // Listing under the same path reports the same errno and path, rather than an empty success.
  const JournalListing listing = ListJournals(bad);
  EXPECT_TRUE(listing.Journals.empty());
  EXPECT_EQ(listing.Error.Errno, ENOTDIR);
  EXPECT_EQ(listing.Error.Path, bad);
}

TEST_F(JournalFixture, aFolderThatMayNotBeWritten_failsWithThePath_andKeepsTheOldRecord) {
  // Root ignores folder permission bits, so the write would succeed and no failure could be shown.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const fs::path file = Write(Sample());
  // Read and search rights only: the old journal stays readable, but no file can be created.
  // Rights are restored before any check, so the folder can still be deleted afterwards.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  UpdateJournal later = Sample();
  later.Stage = JournalStage::Verified;
  const FileError error = WriteJournal(folder, later);
  fs::permissions(folder, fs::perms::owner_all);

  EXPECT_EQ(error.Errno, EACCES);
  // The error names the journal file, not the folder, and the earlier record at stage Written
  // remains the only file.
  EXPECT_EQ(error.Path, file);
  EXPECT_EQ(ReadJournal(file).Journal.Stage, JournalStage::Written);
  EXPECT_THAT(Names(folder), ElementsAre(file.filename()));
}

TEST(JournalTexts, aDamagedJournal_namesThePathTheReasonAndWhereItWent) {
  JournalRead read;
  read.State = JournalState::Damaged;
  read.Path = "/s/update-A1.journal";
  read.Reason = "wrong checksum";
  read.SetAside = "/s/update-A1.journal.damaged";
  // Language 1 gives the English text, naming the path, the reason and the aside name.
  EXPECT_EQ(JournalDamagedText(1, read),
            "The update journal /s/update-A1.journal is damaged (wrong checksum) and is not "
            "used. It was renamed to /s/update-A1.journal.damaged.");
  read.SetAside.clear();
  read.Error = {EACCES, read.Path, "set aside"};
  // Without an aside name but with a rename error, the German text says the file cannot be renamed
  // and includes the error's message. The literal is split after "\xE4" because the following 'd'
  // would otherwise extend the hex escape.
  EXPECT_THAT(JournalDamagedText(0, read),
              HasSubstr("besch\xE4"
                        "digt (wrong checksum) und wird nicht verwendet. Es kann "
                        "nicht umbenannt werden (" +
                        read.Error.Message() + ")"));
}

// ---- hashes ------------------------------------------------------------------------------

TEST(FileHash, knownContents_chunkedLikeTheWhole_andAMissingFile) {
  test::ProgramFolder dir;
  // 7·i changes every byte, and the i/251 term shifts the pattern so it does not repeat every 256
  // bytes. The digest read from the file must equal Sha256 over the string in memory.
  std::string big(200'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  // "abc" and the empty input have well-known SHA-256 digests, so these entries check the hash
  // itself, not just agreement with Sha256.
  const std::map<std::string, std::string> known = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {big, ToHex(Sha256(big))},
  };
  for (const auto& [content, hex] : known) {
    dir.Write("fw.txt", content);
    const FileDigest digest = FileSha256(dir / "fw.txt");
    EXPECT_TRUE(digest.Error.Ok()) << digest.Error.Message();
    EXPECT_EQ(ToHex(digest.Digest), hex) << content.size();
  }

  // A missing file reports ENOENT together with its path, and a folder reports EISDIR.
  const FileDigest missing = FileSha256(dir / "none.txt");
  EXPECT_EQ(missing.Error.Errno, ENOENT);
  EXPECT_EQ(missing.Error.Path, dir / "none.txt");
  EXPECT_EQ(FileSha256(dir.Path()).Error.Errno, EISDIR);
}

}  // namespace
}  // namespace mu
