// The file system's transfer: the check character, the speed changes, the
// announcements, the data frames, the replies 260 and 261, and the files
// it leaves under --files-out.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "Outputs.h"
#include "Session.h"
#include "WinCeTransfer.h"
#include "SessionSteps.h"

namespace metersim {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The command protocol's rate; kFastLine is the rate after "A.1300#38400".
const LineSettings kCommandLine{4800, 2};
const LineSettings kFastLine{38400, 2};
// 2024-03-01 12:00:00 as a DOS date-time: (44 << 9 | 3 << 5 | 1) << 16 | 12 << 11.
constexpr std::uint32_t kMarch1 = 0x58616000;

// Builds "D.<length>,<check>#<data>"; for example Frame("abc") is "D.3," then the check character,
// then "#abc".
std::string Frame(std::string_view data, char check) {
  return "D." + std::to_string(data.size()) + "," + check + "#" + std::string(data);
}
// Uses the correct check character; the two-argument form lets tests send a wrong one.
std::string Frame(std::string_view data) { return Frame(data, CheckCharacter(data)); }

// What a reader could take for a frame's end: its own delimiters and the command texts.
const std::string kFrameTexts = std::string("D.2000,x#\r\nA.1202\r\n\0\xFF!?", 21);

// A default profile with WinCe set, which the transfer commands need.
Profile FileMeter() {
  Profile p;
  p.WinCe = true;
  return p;
}

TEST(CheckCharacter, isTheCrc8WithPolynomial1D_presetFF_andStaysClearOfTheDelimiters) {
  // CRCs from an independent implementation (crcmod: poly 0x11D, init 0xFF, not reflected).
  struct Case {
    std::string Data;
    std::uint8_t Crc;
    char Check;
  } cases[] = {
      {"123456789", 0xB4, '\xB4'},  // the published check value of this parameter set
      {"", 0xFF, '\xFF'},           // the frame of an empty file
      {"hello", 0x56, '\x56'},     {"\xFF", 0x00, '\x01'},  // 0 never goes out ...
      {"LK", 0x00, '\x01'},        {"|", 0x01, '\x01'},     // ... so it looks like a real 1
      {"\x8E", 0x44, 'E'},                                  // "D" becomes "E"
      {"HN", 0x44, 'E'},           {"\x08", 0x2C, '-'},     // "," becomes "-"
      {"DT", 0x2C, '-'},           {"\xCA", 0x23, '$'},     // "#" becomes "$"
      {"ND", 0x23, '$'},           {"\r", 0x45, 'E'},       // a real "E" stays
      {"A", 0xCA, '\xCA'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockCrc(c.Data), c.Crc) << c.Data;
    EXPECT_EQ(CheckCharacter(c.Data), c.Check) << c.Data;
  }
  // A frame-sized block of 2000 bytes, each i * 7 taken mod 256.
  std::string block;
  for (int i = 0; i < 2000; ++i) block += static_cast<char>(i * 7);
  EXPECT_EQ(BlockCrc(block), 0x46);
}

// A meter that has taken "A.1000" and the speed change to 38400 baud.
struct FastFixture {
  // Leaves the session in the transfer protocol at 38400 baud and keeps the speed-change step so
  // tests can check its answer.
  explicit FastFixture(Profile p = FileMeter(), std::vector<FaultSpec> faults = {})
      : session(std::move(p), std::move(faults)) {
    session.Receive("A.1000\r\n", kCommandLine);
    speedUp = session.Receive("A.1300#38400\r\n", kCommandLine);
  }
  // Feeds bytes in pieces of chunk bytes (30 bytes with chunk 13 go as 13, 13, 4), concatenates
  // everything sent and collects every file the steps report closed.
  std::string Feed(const std::string& bytes, std::size_t chunk = 4096,
                   const LineSettings& line = kFastLine) {
    std::string answers;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      SessionStep step = session.Receive(bytes.substr(at, chunk), line);
      answers += Sent(step);
      closed.insert(closed.end(), step.FilesClosed.begin(), step.FilesClosed.end());
    }
    return answers;
  }
  // The fixture's session; speedUp holds the step that answered the speed change.
  Session session;
  SessionStep speedUp;
  // Every file closed during Feed, in the order the steps reported them.
  std::vector<ReceivedFile> closed;
};

TEST(WinCeTransfer, speedChange_isAnsweredAtTheNewRate_afterTheProgramHasSwitched) {
  FastFixture f;
  EXPECT_EQ(f.session.Active(), "wince");
  ASSERT_EQ(f.speedUp.Sends.size(), 1u);
  EXPECT_EQ(f.speedUp.Sends[0].Bytes, "A.1300\r\n!\r\n");
  // The answer waits 2500 ms, which gives the program time to switch its own rate first.
  EXPECT_EQ(f.speedUp.Sends[0].PauseBefore, 2500ms);
  // The command rate is garbage now.
  EXPECT_EQ(f.Feed("A.1203\r\n", 4096, kCommandLine), "");
  // Back to the command rate: the command protocol reads again, and it did not restart (no start
  // prompt).
  SessionStep back = f.session.Receive("\r\nA.1300#4800\r\n", kFastLine);
  ASSERT_EQ(back.Sends.size(), 1u);
  EXPECT_EQ(back.Sends[0].Bytes, "A.1300\r\n!\r\n");
  EXPECT_EQ(back.Sends[0].PauseBefore, 2500ms);
  EXPECT_EQ(f.session.Active(), "command");
  EXPECT_EQ(Sent(f.session.Receive("A.1600#45000.5\r\n", kCommandLine)), "A.1600\r\n!\r\n");
}

TEST(WinCeTransfer, filesOfEverySize_arriveByteForByte_oneFramePer2000Bytes_inAnyChunking) {
  // Sizes cover the empty file and both sides of the 2000-byte frame size; 4001 bytes go as frames
  // of 2000, 2000 and 1.
  for (std::size_t size : {0u, 1u, 1999u, 2000u, 2001u, 4001u}) {
    const std::string data = Awkward(size, kFrameTexts);
    // An announcement is name, DOS time and size, separated by commas.
    std::string bytes = "A.1201#files/app.exe," + std::to_string(kMarch1 + 2) + "," +
                        std::to_string(size) + "\r\n";
    std::string expected = "A.1201\r\n!\r\n";
    std::size_t at = 0;
    // do-while makes an empty file still send one empty frame.
    do {
      bytes += Frame(data.substr(at, 2000));
      expected += "!\r\n";
      at += 2000;
    } while (at < size);
    bytes += "A.1202\r\nA.1203\r\n";
    expected += "A.1202\r\n!\r\nA.1203\r\n!\r\n";
    // Whole, byte by byte and in 13-byte pieces, so that frames and lines are split at awkward
    // points.
    for (std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{13}}) {
      FastFixture f;
      EXPECT_EQ(f.Feed(bytes, chunk), expected) << size << " bytes in chunks of " << chunk;
      // Name, data, whether it is complete, and the announced time.
      const ReceivedFile file{"files/app.exe", data, true, kMarch1 + 2};
      EXPECT_EQ(f.closed, std::vector<ReceivedFile>{file}) << size;
      EXPECT_EQ(f.session.ReceivedFiles(), std::vector<ReceivedFile>{file}) << size;
    }
  }
}

TEST(WinCeTransfer, aWrongCheckCharacter_asksForTheFrameAgain_andTakesNothingOfIt) {
  FastFixture f;
  const std::string block = Awkward(2000, kFrameTexts);
  const char good = CheckCharacter(block);
  EXPECT_EQ(f.Feed("A.1205#a.bin,0,2000\r\n"), "A.1205\r\n!\r\n");
  // Flipping the low bit always changes the check character, so the frame is asked for again with
  // 261 and its data is not kept.
  EXPECT_EQ(f.Feed(Frame(block, static_cast<char>(good ^ 0x01))), "I.261#2\r\n");
  EXPECT_EQ(f.Feed(Frame(block)), "!\r\n");
  EXPECT_EQ(f.Feed("A.1202\r\n"), "A.1202\r\n!\r\n");
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0].Data, block);
  EXPECT_TRUE(f.closed[0].Complete);
}

TEST(WinCeTransfer, faultRejectD_refusesAGoodFrame_theWayABadCheckCharacterIs) {
  FastFixture f(FileMeter(), Faults({"reject:D:2"}));
  // Only the second frame is refused; the resent "def" is accepted, and the data holds it once.
  EXPECT_EQ(f.Feed("A.1201#a,1,6\r\n" + Frame("abc") + Frame("def") + Frame("def") + "A.1202\r\n"),
            "A.1201\r\n!\r\n!\r\nI.261#2\r\n!\r\nA.1202\r\n!\r\n");
  EXPECT_EQ(f.closed.at(0).Data, "abcdef");
}

TEST(WinCeTransfer, a1201_isSkippedWith260_whenTheMeterHoldsTheFileAsNewOrNewer_a1205Never) {
  Profile p = FileMeter();
  // The held name differs from the announced one only in case, and it still matches.
  p.HeldFiles = {{"App.EXE", kMarch1}};
  struct Case {
    std::string Command;
    std::uint32_t Time;
    bool Skipped;
  } cases[] = {
      {"A.1201", kMarch1, true},
      {"A.1201", kMarch1 - 1, true},
      {"A.1201", kMarch1 + 1, false},
      {"A.1205", kMarch1, false},
  };
  for (const auto& c : cases) {
    FastFixture f(p);
    const std::string announce = c.Command + "#app.exe," + std::to_string(c.Time) + ",3\r\n";
    // An announcement dated the same as the held file or older is skipped with 260; a newer one,
    // or any A.1205, is accepted.
    EXPECT_EQ(f.Feed(announce), c.Command + (c.Skipped ? "\r\nI.260\r\n" : "\r\n!\r\n"))
        << announce;
    // After a skip a frame has no file to go to.
    EXPECT_EQ(f.Feed(Frame("abc")), c.Skipped ? "?\r\n" : "!\r\n") << announce;
  }
  // A file received in this run counts as held.
  FastFixture f;
  f.Feed("A.1201#x.dll,5,1\r\n" + Frame("x") + "A.1202\r\n");
  // A file from this run counts as held too, with its name matched regardless of case.
  EXPECT_EQ(f.Feed("A.1201#X.DLL,5,1\r\n"), "A.1201\r\nI.260\r\n");
}

TEST(WinCeTransfer, whatItCannotMend_is261With1_andWhatComesOutOfOrder_isRejected) {
  struct Case {
    std::string Name, Bytes, Answers;
  } cases[] = {
      {"frame without a file", Frame("ab"), "?\r\n"},
      {"close without a file", "A.1202\r\n", "?\r\n"},
      {"frame beyond the size", "A.1201#a,1,1\r\n" + Frame("ab"), "A.1201\r\n!\r\nI.261#1\r\n"},
      {"closed short", "A.1201#a,1,3\r\n" + Frame("ab") + "A.1202\r\n",
       "A.1201\r\n!\r\n!\r\nA.1202\r\nI.261#1\r\n"},
      {"frame too long", "D.2001,x#", "I.261#1\r\n"},
      {"length no number", "D.2a,x#", "I.261#1\r\n"},
      {"no comma", "D.12#x", "I.261#1\r\n"},
      {"no hash", "D.1,xxy", "I.261#1\r\n"},
      {"announcement without size", "A.1201#a,1\r\n", "?\r\n"},
      {"announcement without name", "A.1201#,1,2\r\n", "?\r\n"},
      {"size no number", "A.1201#a,1,2k\r\n", "?\r\n"},
      {"no such rate", "A.1300#38401\r\n", "?\r\n"},
      {"other command at the raised rate", "A.2001\r\n", "?\r\n"},
  };
  for (const auto& c : cases) {
    FastFixture f;
    // Each case starts from a fresh meter at the raised rate.
    EXPECT_EQ(f.Feed(c.Bytes), c.Answers) << c.Name;
  }
  // A name may hold commas; the numbers are taken from the end.
  FastFixture f;
  EXPECT_EQ(f.Feed("A.1201#a,b.txt,7,1\r\n" + Frame("z") + "A.1202\r\n"),
            "A.1201\r\n!\r\n!\r\nA.1202\r\n!\r\n");
  // The name keeps its comma; only the last two fields are parsed as numbers.
  EXPECT_EQ(f.closed.at(0).Name, "a,b.txt");
}

TEST(WinCeTransfer, aNewAnnouncementOrTheEnd_keepsAnOpenFileIncomplete) {
  FastFixture f;
  f.Feed("A.1201#one,1,4\r\n" + Frame("ab") + "A.1201#two,2,1\r\n" + Frame("z") + "A.1203\r\n");
  // "one" announced four bytes but got two before the next announcement closed it, and "two" was
  // left open at A.1203, so both are reported incomplete.
  EXPECT_EQ(f.closed, (std::vector<ReceivedFile>{{"one", "ab", false, 1}, {"two", "z", false, 2}}));
}

TEST(WinCeTransfer, atTheCommandRate_itReadsItsOwnCommands_andHandsEveryOtherBack) {
  FastFixture f;
  f.session.Receive("A.1300#4800\r\n", kFastLine);
  ASSERT_EQ(f.session.Active(), "command");
  // No speed change: the announcement alone opens the transfer, and an
  // ordinary command between two files goes to the firmware.
  SessionStep step = f.session.Receive(
      "A.1201#a,1,1\r\n" + Frame("a") + "A.1202\r\nA.2001\r\nA.1203\r\nA.1111\r\n", kCommandLine);
  EXPECT_EQ(
      Sent(step),
      "A.1201\r\n!\r\n!\r\nA.1202\r\n!\r\nA.2001\r\nI.21#1.00\r\nA.1203\r\n!\r\nA.1111\r\n!\r\n");
  EXPECT_EQ(f.session.Active(), "command");
  EXPECT_EQ(f.session.Commands().back(), "A.1111");
}

TEST(WinCeTransfer, withoutTheKey_theCommandsAreUnknown) {
  Session s(Profile{}, {});
  // Without WinCe both the speed change and the announcement are answered "?".
  EXPECT_EQ(Sent(s.Receive("A.1300#38400\r\nA.1201#a,1,1\r\n", kCommandLine)), "?\r\n?\r\n");
  EXPECT_EQ(s.Active(), "command");
}

TEST(WinCeTransfer, faultsOnTheSpeedChange_leaveTheMeterSilentAtTheNewRate) {
  FastFixture f(FileMeter(), Faults({"silence-from:A.1300"}));
  // The fault starts at the speed change itself, so even its answer is missing, while the line
  // still moves to the new rate.
  EXPECT_EQ(Sent(f.speedUp), "");
  EXPECT_EQ(f.session.Active(), "wince");
  EXPECT_EQ(f.Feed("A.1201#a,1,1\r\n"), "");
}

TEST(WinCeTransfer, profileKeys_parse) {
  auto r = ParseProfile(
      "wince = yes\nspeed-prompt-ms = 3000\nwince-file = files/a,b.dll , 2024-03-01 12:00:01\n");
  ASSERT_TRUE(r.Ok()) << r.Errors.front();
  EXPECT_TRUE(r.Value.WinCe);
  EXPECT_EQ(r.Value.SpeedPromptMs, 3000u);
  // Seconds go in steps of two.
  EXPECT_EQ(r.Value.HeldFiles, (std::vector<HeldFile>{{"files/a,b.dll", kMarch1}}));
  EXPECT_EQ(DosTimeOf("1980-01-01 00:00:00"), 0x00210000u);
  // The lowest and highest values the format holds.
  EXPECT_EQ(DosTimeOf("2107-12-31 23:59:58"), 0xFF9FBF7Du);
  for (const char* bad :
       {"wince = 1", "speed-prompt-ms = 60001", "wince-file = a.exe",
        "wince-file = , 2024-03-01 12:00:00", "wince-file = a, 2024-13-01 12:00:00",
        "wince-file = a, 1979-12-31 23:59:59", "wince-file = a, 2024-03-01T12:00:00"}) {
    // Each bad line yields exactly one error: a value that is not a yes/no word, a number over the
    // key's limit, a missing time or name, an impossible month, a time before the format's range,
    // or a 'T' separator.
    EXPECT_EQ(ParseProfile(bad).Errors.size(), 1u) << bad;
  }
}

TEST(WinCeTransfer, receivedFiles_areWrittenWithTheirAnnouncedTime_asLocalTime) {
  // The process id keeps separate runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("metersim-wince-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::string error;
  const std::string path =
      WriteReceivedFile(dir.string(), {"files/app.exe", "abc", true, kMarch1 + 2}, error);
  ASSERT_FALSE(path.empty()) << error;
  // Directory parts of the announced name become subdirectories under the output directory.
  EXPECT_EQ(path, (dir / "files/app.exe").string());
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "abc");
  // file_clock time is converted to system_clock so that localtime_r can break it down.
  const auto written = std::chrono::system_clock::to_time_t(
      std::chrono::file_clock::to_sys(fs::last_write_time(path)));
  std::tm local{};
  localtime_r(&written, &local);
  EXPECT_EQ(local.tm_year + 1900, 2024);
  EXPECT_EQ(local.tm_mon + 1, 3);
  EXPECT_EQ(local.tm_mday, 1);
  EXPECT_EQ(local.tm_hour, 12);
  EXPECT_EQ(local.tm_min, 0);
  // kMarch1 + 2 adds 2 to the seconds field, which counts two-second steps, so the file shows 4
  // seconds.
  EXPECT_EQ(local.tm_sec, 4);
  // A time no calendar has is an error, but the data is there.
  EXPECT_TRUE(WriteReceivedFile(dir.string(), {"bad", "x", true, 0x00000000}, error).empty());
  EXPECT_NE(error.find("no such date"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace metersim
