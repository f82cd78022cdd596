// The Basic-Loader: the restart into it after A.1220, its texts, the
// S-records it programs, the defects it reports, and the stream it keeps.
#include <gtest/gtest.h>

#include "BasicLoader.h"
#include "Session.h"
#include "SRecord.h"
#include "SessionSteps.h"

namespace metersim {
namespace {

using namespace std::chrono_literals;

// The command rate the fixture's first two commands go at; the fields read here as baud rate and
// stop bits, with the loader line adding RTS/CTS.
const LineSettings kCommandLine{4800, 2};
const LineSettings kLoaderLine{19200, 1, true};  // RTS/CTS, as the program sets it

// Records made with an independent tool (checksums by hand, read back by srec_cat).
const std::string kHeader = "S005000066771D";                     // "fw"
const std::string kHello = "S10F400048656C6C6F2C206D6574657253";  // 4000: "Hello, meter"
const std::string kCounting = "S21400E000000102030405060708090A0B0C0D0E0F93";  // E000: 00..0F
const std::string kWord = "S3090000F00001020304FC";                            // F000: 01 02 03 04
const std::string kCount = "S5030003F9";
const std::string kEnd = "S9034000BC";

// Every record, the end record included, gets `eol` after it, so the stream ends in a line end.
// Each test can then check one record set under each kind of line end.
std::string Firmware(const std::string& eol) {
  std::string out;
  for (const auto& r : {kHeader, kHello, kCounting, kWord, kCount, kEnd}) out += r + eol;
  return out;
}

// The meter answers A.1200 with I.208#0 and no prompt. `BasicLoader` is what makes A.1220 restart
// into the loader; with it off, A.1220 is answered like any command (see the second test).
Profile BasicMeter() {
  Profile p;
  p.Reply["A.1200"] = {"I.208#0"};
  p.Prompt["A.1200"] = false;
  p.BasicLoader = true;
  return p;
}

// A session whose meter has just restarted into its Basic-Loader.
struct LoaderFixture {
  explicit LoaderFixture(Profile p = BasicMeter(), std::vector<FaultSpec> faults = {})
      : session(std::move(p), std::move(faults)) {
    // Both commands go in one step at the command rate. `start.Sends` then holds the two answers
    // followed by the loader's six script texts.
    start = session.Receive("A.1200\r\nA.1220\r\n", kCommandLine);
  }
  // Feeds `bytes` in pieces of `chunk`; returns everything the meter sent.
  std::string Feed(const std::string& bytes, std::size_t chunk = 4096,
                   const LineSettings& line = kLoaderLine) {
    std::string answers;
    // `chunk` must be nonzero: with 0, `at` never advances. `substr` clamps the last piece, so 10
    // bytes in chunks of 7 go as 7 then 3.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      SessionStep step = session.Receive(bytes.substr(at, chunk), line);
      answers += Sent(step);
      closed.insert(closed.end(), step.FilesClosed.begin(), step.FilesClosed.end());
      // Counts steps, not bytes. A firmware fed byte by byte still adds 1 only in the step that
      // completes the end record.
      flashWrites += step.FlashProgrammed ? 1 : 0;
    }
    return answers;
  }
  Session session;
  SessionStep start;
  std::vector<ReceivedFile> closed;
  int flashWrites = 0;
};

TEST(BasicLoader, a1220_restartsIntoTheLoader_whichErasesAndSendsItsScriptInOrderWithItsPauses) {
  Profile p = BasicMeter();
  p.Bsl.FlashImage = {{0x4000, "old firmware"}};
  LoaderFixture f(p);
  EXPECT_EQ(f.session.Active(), "basic-loader");
  // The old image at 4000 is gone right after the restart, because the loader erases flash before
  // asking for records.
  EXPECT_EQ(f.session.Flash().Read(0x4000, 3), "\xFF\xFF\xFF");
  // 2 answers to A.1200 and A.1220, then the 6 script texts checked below.
  ASSERT_EQ(f.start.Sends.size(), 2u + 6u);
  EXPECT_EQ(f.start.Sends[0].Bytes, "A.1200\r\nI.208#0\r\n");
  EXPECT_EQ(f.start.Sends[1].Bytes, "A.1220\r\n!\r\n");
  const std::pair<std::chrono::milliseconds, std::string> script[] = {
      {1000ms, "|  Basic-Loader  |\r\n"},    {0ms, "Basic-Loader / 1.02\r\n"},
      {0ms, "Ready PC ?  Seg=0\r\n"},        {500ms, "Erasing Flash-Memory (1) !\r\n"},
      {2000ms, "Flash-Memory erased !\r\n"}, {1000ms, "Waiting for S-Record !\r\n"},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(f.start.Sends[2 + i].PauseBefore, script[i].first) << i;
    EXPECT_EQ(f.start.Sends[2 + i].Bytes, script[i].second) << i;
  }
  // The loader reads 19200 baud only: the command rate is garbage to it.
  EXPECT_EQ(f.Feed(Firmware("\r\n"), 4096, kCommandLine), "");
}

TEST(BasicLoader, withoutTheKey_a1220_isAnOrdinaryCommand) {
  Profile p = BasicMeter();
  p.BasicLoader = false;
  Session s(p, {});
  EXPECT_EQ(Sent(s.Receive("A.1220\r\n", kCommandLine)), "A.1220\r\n!\r\n");
  EXPECT_EQ(s.Active(), "command");
}

TEST(BasicLoader, firmwareInAnyPiecesAndLineEnds_isProgrammed_thenItSaysSoOnce) {
  // 3 line ends by 3 piece sizes: 9 fresh sessions, each restarted into the loader.
  for (const std::string eol : {"\r\n", "\n", "\r"}) {
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{1}, std::size_t{7}}) {
      LoaderFixture f;
      const std::string file = Firmware(eol);
      // The program's final command may come before the loader is ready: not part of the stream.
      std::string answers = f.Feed("A.1111\r\n" + file, chunk);
      EXPECT_EQ(answers, "Flash-Memory programmed\r\n") << chunk;
      const Memory& m = f.session.Flash();
      EXPECT_EQ(m.Read(0x4000, 12), "Hello, meter");
      EXPECT_EQ(
          m.Read(0xE000, 16),
          std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16));
      // The S3 record wrote only 4 bytes, so the fifth byte still reads erased.
      EXPECT_EQ(m.Read(0xF000, 5), "\x01\x02\x03\x04\xFF");
      EXPECT_EQ(f.flashWrites, 1);
      ASSERT_EQ(f.closed.size(), 1u);
      // Written at the end record: the stream up to it (its line end as far as it came).
      EXPECT_TRUE(f.closed[0].Complete);
      // With chunk 1 and "\r\n", the file closes at the end record's "\r", before its "\n"
      // arrives: the data may be one byte short of `file`, never more.
      EXPECT_TRUE(file.starts_with(f.closed[0].Data) && f.closed[0].Data.size() + 1 >= file.size())
          << chunk;
      // Only 4096 exceeds the firmware's size, so the whole stream arrives in one step.
      if (chunk > file.size()) {
        EXPECT_EQ(f.closed[0].Data, file);
      }
      // Bytes after the end record are kept too (a trailing end of file), and ignored.
      EXPECT_EQ(f.Feed("\x1A", chunk), "");
      // The single received file now also holds the trailing 1A and stays complete.
      EXPECT_EQ(f.session.ReceivedFiles(),
                (std::vector<ReceivedFile>{{"basic-loader.s19", file + "\x1A", true}}));
    }
  }
}

TEST(BasicLoader, theDoneTextComesAfterItsPause_andMayBeAnyOfTheLoaderVariants) {
  Profile p = BasicMeter();
  p.BasicDone = "\xA1\x48\x20\x14";
  p.BasicDoneMs = 900;
  LoaderFixture f(p);
  // The whole firmware in one step gives exactly one send, the done text with "\r\n" added.
  SessionStep step = f.session.Receive(Firmware("\r\n"), kLoaderLine);
  ASSERT_EQ(step.Sends.size(), 1u);
  EXPECT_EQ(step.Sends[0].Bytes, "\xA1\x48\x20\x14\r\n");
  EXPECT_EQ(step.Sends[0].PauseBefore, 900ms);
}

TEST(BasicLoader, aBadRecord_isReportedOnce_andEverythingAfterItIsIgnored) {
  struct Case {
    std::string Name, Record;
  } cases[] = {
      {"checksum", "S10F400048656C6C6F2C206D6574657254"},
      {"count", "S11F400048656C6C6F2C206D6574657253"},
      {"odd digits", "S10F400048656C6C6F2C206D657465725"},
      {"no hex", "S10F400048656C6C6F2C206D65746572ZZ"},
      {"type S4", "S4030000FC"},
      {"not a record after the first", "A.1111"},
      {"into RAM", "S107020052414D21F5"},
      {"beyond 20 address bits", "S30700100000686917"},
      {"over programmed flash", "S108400048656C6C78BA"},  // 4000 again, other data
  };
  // Each bad record comes third, after header and hello and before kCounting, so the check at E000
  // shows kCounting was dropped.
  for (const auto& c : cases) {
    LoaderFixture f;
    std::string answers = f.Feed(kHeader + "\r\n" + kHello + "\r\n" + c.Record + "\r\n" +
                                 kCounting + "\r\n" + kEnd + "\r\n");
    EXPECT_EQ(answers, "S-Record defect!\r\n") << c.Name;
    EXPECT_EQ(f.session.Flash().Read(0xE000), 0xFF)
        << c.Name << ": nothing after the defect is programmed";
    EXPECT_EQ(f.flashWrites, 0) << c.Name;
    // A defect closes no file; the stream is kept as one incomplete received file.
    EXPECT_TRUE(f.closed.empty()) << c.Name;
    ASSERT_EQ(f.session.ReceivedFiles().size(), 1u);
    EXPECT_FALSE(f.session.ReceivedFiles()[0].Complete);
  }
}

// Writing 4000 again with the same bytes is accepted. The "over programmed flash" case above, with
// other bytes at 4000, is a defect.
TEST(BasicLoader, theSameDataTwice_readsBackRight_andIsNoDefect) {
  LoaderFixture f;
  EXPECT_EQ(f.Feed(kHello + "\r\n" + kHello + "\r\n" + kEnd + "\r\n"),
            "Flash-Memory programmed\r\n");
}

TEST(BasicLoader, withoutRtsCts_theStreamOverrunsIt_unlessTheProfileSaysItNeedsNone) {
  LoaderFixture f;
  // The default profile needs RTS/CTS: at the right rate but without it, the firmware is reported
  // defective. A profile with `BasicRtsCts` false accepts it, here even with 2 stop bits.
  EXPECT_EQ(f.Feed(Firmware("\r\n"), 4096, LineSettings{19200, 1, false}), "S-Record defect!\r\n");
  Profile p = BasicMeter();
  p.BasicRtsCts = false;
  LoaderFixture g(p);
  EXPECT_EQ(g.Feed(Firmware("\r\n"), 4096, LineSettings{19200, 2, false}),
            "Flash-Memory programmed\r\n");
}

TEST(BasicLoader, faults_rejectDeclaresAGoodRecordDefective_withTheProfilesText) {
  Profile p = BasicMeter();
  p.BasicDefect = "Record defekt!";
  // The count 3 names the third record of the stream, kCounting. Header and hello go through
  // first, as the next lines check.
  LoaderFixture f(p, Faults({"reject:srec:3"}));
  EXPECT_EQ(f.Feed(Firmware("\r\n")), "Record defekt!\r\n");
  EXPECT_EQ(f.session.Flash().Read(0x4000, 5), "Hello");  // record 2 went in
  EXPECT_EQ(f.session.Flash().Read(0xE000), 0xFF);
  // The done text is dropped and the sixth script text arrives with "~" in place of "!". Flash is
  // still programmed, as 246 shows.
  LoaderFixture lost(BasicMeter(), Faults({"lose-reply:basic-done", "corrupt-reply:basic-text:6"}));
  EXPECT_EQ(lost.start.Sends.back().Bytes, "Waiting for S-Record ~\r\n");
  EXPECT_EQ(lost.Feed(Firmware("\r\n")), "");
  EXPECT_EQ(lost.flashWrites, 1);
}

TEST(BasicLoader, unreadableBytesInsideARecord_makeItDefective) {
  LoaderFixture f;
  EXPECT_EQ(f.Feed(kHeader + "\r\nS10F4000"), "");
  // The "xx" arrive at 9600 baud, a rate the loader does not read, inside the record. The hex that
  // follows would otherwise complete it.
  EXPECT_EQ(f.Feed("xx", 4096, LineSettings{9600, 1, true}), "");
  EXPECT_EQ(f.Feed("48656C6C6F2C206D6574657253\r\n" + kEnd + "\r\n"), "S-Record defect!\r\n");
}

TEST(SRecord, parse_readsEachTypesAddress_andRejectsWhatIsMalformed) {
  std::string error;
  // Trailing blanks after the checksum are accepted.
  auto r = ParseSRecord(kCounting + "  ", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->Type, '2');
  EXPECT_EQ(r->Address, 0xE000u);
  EXPECT_EQ(r->Data.size(), 16u);
  EXPECT_TRUE(r->IsData());
  r = ParseSRecord("s10F400048656c6c6f2c206d6574657253", error);
  EXPECT_FALSE(r) << "lower-case s is no record";
  r = ParseSRecord("S10F400048656c6c6f2c206d6574657253", error);
  ASSERT_TRUE(r) << "lower-case digits are";
  EXPECT_EQ(r->Data, "Hello, meter");
  // An S8 end record carries a 3-byte address, here 004000.
  r = ParseSRecord("S804004000BB", error);
  ASSERT_TRUE(r) << error;
  EXPECT_TRUE(r->IsEnd());
  EXPECT_EQ(r->Address, 0x4000u);
  EXPECT_FALSE(ParseSRecord("S1020000", error)) << "shorter than its address";
  EXPECT_EQ(error, "too short for its address");
}

TEST(BasicLoader, profileKeys_parse_andTheFirstScriptLineReplacesTheDefault) {
  auto r = ParseProfile(R"(basic-loader = yes
basic-baud = 9600
basic-rts-cts = no
basic-text = 0 Basic-Loader / 1.01
basic-text = 3000 Erasing Flash-Memory (2) !
basic-text = 10 Waiting for S-Record\x20!
basic-defect = Record defekt!
basic-done = Flash-Memory (2) programmed !
basic-done-ms = 0
basic-file = fw/term.a37
)");
  ASSERT_TRUE(r.Ok()) << r.Errors.front();
  const Profile& p = r.Value;
  EXPECT_TRUE(p.BasicLoader);
  EXPECT_EQ(p.BasicBaud, 9600u);
  EXPECT_FALSE(p.BasicRtsCts);
  // The script holds only the three given lines: the first basic-text replaces the default script
  // rather than adding to it. "\x20" is read as a space.
  EXPECT_EQ(p.BasicScript, (std::vector<TimedText>{{0, "Basic-Loader / 1.01"},
                                                   {3000, "Erasing Flash-Memory (2) !"},
                                                   {10, "Waiting for S-Record !"}}));
  EXPECT_EQ(p.BasicDefect, "Record defekt!");
  EXPECT_EQ(p.BasicDone, "Flash-Memory (2) programmed !");
  EXPECT_EQ(p.BasicDoneMs, 0u);
  EXPECT_EQ(p.BasicFile, "fw/term.a37");
  for (const char* bad :
       {"basic-loader = 1", "basic-baud = 19201", "basic-text = 100", "basic-text = x y",
        "basic-text = 70000 x", "basic-done =", "basic-done-ms = -1"}) {
    // Each bad line is a profile on its own and must give exactly one error.
    auto e = ParseProfile(bad);
    EXPECT_EQ(e.Errors.size(), 1u) << bad;
  }
}

}  // namespace
}  // namespace metersim
