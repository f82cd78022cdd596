/*
 * Checks how MeterReplyReader turns raw port bytes into posted events: complete CR LF lines are
 * echoed and classified by their markers, while frames and single answer bytes are handled between
 * lines. Sink records every call the reader makes on its IReplySink, and ReaderFixture::Feed
 * drives one read as MakeRoom, Append, then Process. Reader state such as held bytes and
 * BinaryAnswerSeen lasts across Feed calls, so split replies and buffer limits can be tested over
 * several reads. The last tests check that the core's and the app's event codes never collide or
 * read as meter reply numbers, and that AtolLike parses like atol.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/AppMessages.h"
#include "app/MeterCommands.h"
#include "app/MeterReplies.h"
#include "unit/app/GermanNumbers.h"
#include "core/Events.h"

namespace mu {
namespace {

// One posted event reduced to comparable values; the defaulted == lets whole vectors of events be
// compared against an expected list.
struct Posted {
  std::int32_t code;
  std::string text;  // the event's text, when it carries one
  bool operator==(const Posted&) const = default;
};

// Records every call the reader makes, in call order, so tests can check both the content and the
// sequence of events.
struct Sink : IReplySink {
  std::vector<std::string> echoed;
  std::vector<Posted> posted;
  // The raw data word of each post, kept beside posted so a test can read a float or a single byte
  // through it.
  std::vector<std::intptr_t> data;
  int answered = 0;
  void EchoLine(std::string_view line) override { echoed.emplace_back(line); }
  void PostReply(std::int32_t code, std::intptr_t d) override {
    // Codes below 10000 are meter replies and MSG_BOOT_ANSWER carries frame text, so only these
    // have their data word read as nul-ended text. Other codes, such as a lab answer whose data is
    // the byte 'Q', record empty text and are never dereferenced.
    const bool hasText = code < 10000 || code == MSG_BOOT_ANSWER;
    // A null data word also yields empty text, so a text-carrying reply without text compares
    // equal to "".
    posted.push_back({code, hasText && d ? reinterpret_cast<const char*>(d) : ""});
    data.push_back(d);
  }
  // Counts PortAnswered calls; the prompt and answer-byte tests use this to see whether the reader
  // picked the port.
  void PortAnswered() override { ++answered; }
};

struct ReaderFixture : ::testing::Test {
  MeterReplyReader reader;
  Sink sink;
  // Simulates one read from the port. MakeRoom runs before Append so the held bytes stay within
  // the buffer size, and Process then handles everything complete. With portSelected false no port
  // has been chosen yet, so a prompt may still answer it.
  void Feed(std::string_view bytes, bool portSelected = false) {
    reader.MakeRoom();
    reader.Append(bytes);
    reader.Process(sink, portSelected);
  }
};

// Each line alone must produce exactly these events, in this order. The order follows the kind of
// marker, not its position: in "A.1000 !" the ack is posted before the echo.
TEST_F(ReaderFixture, linesAreClassifiedByTheirMarkers_inPostingOrder) {
  struct Case {
    std::string line;
    std::vector<Posted> events;
  };
  const std::vector<Case> cases = {
      {"I.21#1.05", {{21, "1.05"}}},
      {"B.2010#12345.000", {{2010, "12345.000"}}},
      {"I.23", {{23, ""}}},
      {"!", {{MSG_METER_ACK, ""}}},
      {"A.2003", {{MSG_METER_ECHO, ""}}},
      {"C.2003", {{MSG_METER_ECHO, ""}}},
      {"?", {{MSG_METER_REJECT, ""}}},
      {"A.1000 !", {{MSG_METER_ACK, ""}, {MSG_METER_ECHO, ""}}},
      {"I.80#F000 A.", {{0, "F000 A."}, {MSG_METER_ECHO, ""}}},  // markers count anywhere
      {"hello meter", {}},
  };
  for (const Case& c : cases) {
    // A fresh sink per case, so that echoed holds only this case's line.
    sink = Sink{};
    // The reader posts only lines that end in CR LF, so the line end is added here.
    Feed(c.line + "\r\n");
    EXPECT_EQ(sink.posted, c.events) << c.line;
    // The echoed line has lost its CR LF, and every line is echoed, even one with no markers.
    EXPECT_EQ(sink.echoed, std::vector<std::string>{c.line});
  }
}

// A "$" value gives two posts; the second carries the reply code and, as its data word, the
// address of the parsed float.
TEST_F(ReaderFixture, dollarValue_isPostedAsAFloatWithTheReplyCode) {
  Feed("I.31$1013.5\r\n");
  ASSERT_EQ(sink.posted.size(), 2u);
  EXPECT_EQ(sink.posted[1].code, 31);
  // The data word is read as a pointer to float, so the reader's storage for the value must still
  // exist after Process returns.
  EXPECT_FLOAT_EQ(*reinterpret_cast<const float*>(sink.data[1]), 1013.5f);
}

// Without a line end nothing is posted and the bytes stay held. The next read completes
// "I.20#12345" and adds two more lines, which must be posted in the order they arrived.
TEST_F(ReaderFixture, splitReply_waitsForItsLineEnd_andTwoLinesKeepTheirOrder) {
  Feed("I.20#123");
  EXPECT_TRUE(sink.posted.empty());
  EXPECT_EQ(reader.Held(), "I.20#123");
  Feed("45\r\nI.21#1.05\r\n!\r\n");
  EXPECT_EQ(sink.posted, (std::vector<Posted>{{20, "12345"}, {21, "1.05"}, {MSG_METER_ACK, ""}}));
  // Texts of earlier events stay valid while later lines are read.
  EXPECT_STREQ(reinterpret_cast<const char*>(sink.data[0]), "12345");
  // Everything up to the last CR LF has been consumed, so nothing is left held.
  EXPECT_EQ(reader.Held(), "");
}

// Two prompts in one read answer the port only once. After the sink is reset, a prompt with a port
// already selected does not answer at all.
TEST_F(ReaderFixture, prompt_selectsThePortOnce_andNotWhenOneIsSelected) {
  Feed("!\r\n!\r\n");
  EXPECT_EQ(sink.answered, 1);
  sink = Sink{};
  Feed("!\r\n", true);
  EXPECT_EQ(sink.answered, 0);
}

// The 'Q' arriving after the unfinished "I.2x" is taken as a lab answer. It posts MSG_LAB_ANSWER
// with the byte as data, marks BinaryAnswerSeen, answers the port and drops the held bytes.
TEST_F(ReaderFixture, answerByte_amongAnUnfinishedLine_emptiesTheBuffer) {
  Feed("I.2xQ");
  EXPECT_EQ(sink.posted, (std::vector<Posted>{{MSG_LAB_ANSWER, ""}}));
  EXPECT_EQ(sink.data[0], 'Q');
  EXPECT_EQ(reader.Held(), "");
  EXPECT_TRUE(reader.BinaryAnswerSeen);
  EXPECT_EQ(sink.answered, 1);
  sink = Sink{};
  Feed(std::string("\x90", 1));
  // 0x90 arrives as 144, not a negative value, so the byte is passed on unsigned.
  EXPECT_EQ(sink.data[0], 0x90);
}

TEST_F(ReaderFixture, echoOfTheBootCommand_cutAnywhere_isOneEchoLine_neverAnAnswerByte) {
  // The meter echoes the command with its service code; a read may end
  // right after its "Q" (or anywhere else in it).
  const std::string echo = "A.5588#QX47\r\n";
  // Every split point from 1 to size-1 is tried, including the one right after the "Q" inside the
  // echo.
  for (std::size_t cut = 1; cut < echo.size(); ++cut) {
    SCOPED_TRACE(echo.substr(0, cut));
    // A fresh reader and sink per cut, so neither held bytes nor BinaryAnswerSeen carry over
    // between cuts.
    reader = MeterReplyReader{};
    sink = Sink{};
    Feed(echo.substr(0, cut), true);
    // The first part alone posts nothing, even when it ends in "Q", because it may still be the
    // start of an echo.
    EXPECT_TRUE(sink.posted.empty());
    Feed(echo.substr(cut), true);
    EXPECT_EQ(sink.posted, (std::vector<Posted>{{MSG_METER_ECHO, ""}}));
    EXPECT_FALSE(reader.BinaryAnswerSeen);
    EXPECT_EQ(reader.Held(), "");
  }
}

// A 'Q' is a lab answer only outside any line. In case two it is text inside a complete line; in
// case three it follows a finished echo; in case four it comes before an echo that is still
// arriving, which stays held.
TEST_F(ReaderFixture, answerBytes_countOnlyOutsideLinesAndUnfinishedEchoes) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<Posted> events;
  };
  const Case cases[] = {
      {"a prompt, then the echo cut after its Q",
       {"!\r\nA.5588#Q", "X47\r\n"},
       {{MSG_METER_ACK, ""}, {MSG_METER_ECHO, ""}}},
      {"a complete line behind another in one read",
       {"I.20#x\r\nI.25#Q1\r\n"},
       {{20, "x"}, {25, "Q1"}}},
      {"the loader's answer after the complete echo",
       {"A.5588#QX47\r\nQ"},
       {{MSG_METER_ECHO, ""}, {MSG_LAB_ANSWER, ""}}},
      {"an answer byte ahead of an echo still arriving", {"QA.55"}, {{MSG_LAB_ANSWER, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reader = MeterReplyReader{};
    sink = Sink{};
    // The reads of a case are fed in order, with a port already selected.
    for (const std::string& bytes : c.reads) Feed(bytes, true);
    EXPECT_EQ(sink.posted, c.events);
  }
}

// GermanNumbers switches the process to a locale that writes a decimal comma. The "$" value must
// still be read with its decimal point, so the parsing must not depend on the locale. The test is
// skipped when no such locale can be set up.
TEST_F(ReaderFixture, dollarValue_isReadWithADecimalPoint_underAGermanLocale) {
  test::GermanNumbers german;
  if (!german.Active()) GTEST_SKIP() << "no German locale and no localedef";
  Feed("I.61$1013.25\r\n");
  ASSERT_EQ(sink.posted.size(), 2u);
  EXPECT_FLOAT_EQ(*reinterpret_cast<const float*>(sink.data[1]), 1013.25f);
}

// Each frame posts MSG_BOOT_ANSWER with its inner text. The bytes that follow it in the same read
// stay held as the start of the next line.
TEST_F(ReaderFixture, frames_postTheirText_andKeepTheBytesThatFollow) {
  struct Case {
    std::string frame, text;
  };
  for (const Case& c : {Case{std::string("h00h\x1D"
                                         "BSL 1.1\x0C\x16",
                                         14),
                             "BSL 1.1"},
                        Case{std::string("h11h\x1E"
                                         "Boot\x0A\x16",
                                         11),
                             "Boot"},
                        Case{std::string("h,,h\x19"
                                         "L3\x0C\x16",
                                         9),
                             "L3"}}) {
    // Clear empties the reader between cases, so each frame starts from an empty buffer.
    reader.Clear();
    sink = Sink{};
    Feed(c.frame + "I.2");
    ASSERT_EQ(sink.posted.size(), 1u) << c.text;
    EXPECT_EQ(sink.posted[0], (Posted{MSG_BOOT_ANSWER, c.text}));
    EXPECT_EQ(reader.Held(), "I.2") << "bytes after the frame are kept";
    // These bytes complete the held "I.2" into "I.20#9", which must post as reply 20.
    Feed("0#9\r\n");
    EXPECT_EQ(sink.posted.back(), (Posted{20, "9"}));
  }
}

// A frame that lacks its closing byte posts nothing and waits. Once the closing bytes arrive in
// the next read, the whole frame is posted.
TEST_F(ReaderFixture, frameWithoutItsEndByte_waitsForMoreBytes) {
  Feed(std::string("h00h\x1DXY", 7));
  EXPECT_TRUE(sink.posted.empty());
  Feed(std::string("\x0C\x16", 2));
  EXPECT_EQ(sink.posted, (std::vector<Posted>{{MSG_BOOT_ANSWER, "XY"}}));
}

// The three NULs after the line are discarded, so nothing is left held after the one reply.
TEST_F(ReaderFixture, trailingNulBytes_areDroppedBeforeTheSearch) {
  Feed(std::string("!\r\n\0\0\0", 6));
  EXPECT_EQ(sink.posted.size(), 1u);
  EXPECT_EQ(reader.Held(), "");
}

// NUL bytes are removed before the search, wherever they occur. So "I.2\0" "1#2.00" still reads as
// reply 21, and NULs inside a frame's text vanish from it.
TEST(ReaderNulTest, nulBytesAnywhere_hideNoReply) {
  struct Case {
    std::string bytes;
    std::vector<Posted> events;
  };
  const std::vector<Case> cases = {
      {std::string("\0Q.", 3),
       {{MSG_LAB_ANSWER, ""}}},  // a lab device's answer after power-up noise
      {std::string("\0\0I.21#1.05\r\n", 13), {{21, "1.05"}}},
      {std::string("I.2\0"
                   "1#2.00\r\n",
                   12),
       {{21, "2.00"}}},
      {std::string("h00h\x1DX\0Y\x0C\x16", 10), {{MSG_BOOT_ANSWER, "XY"}}},
  };
  for (const Case& c : cases) {
    MeterReplyReader reader;
    Sink sink;
    reader.MakeRoom();
    reader.Append(c.bytes);
    reader.Process(sink, true);
    EXPECT_EQ(sink.posted, c.events) << c.bytes.size();
    // No NUL may stay in the held bytes, whatever the case.
    EXPECT_EQ(reader.Held().find('\0'), std::string_view::npos);
  }
}

// Ten full chunks without any line end must never push the held bytes past kBufferSize. A complete
// reply that follows still posts as the only event.
TEST_F(ReaderFixture, bufferWithoutLineEnds_dropsItsOldestBytes_neverOverflows) {
  const std::string noise(MeterReplyReader::kReadChunk, 'x');
  for (int i = 0; i < 10; ++i) Feed(noise);
  EXPECT_LE(reader.Held().size(), MeterReplyReader::kBufferSize);
  Feed("I.21#2.00\r\n");
  ASSERT_EQ(sink.posted.size(), 1u);
  EXPECT_EQ(sink.posted[0], (Posted{21, "2.00"}));
}

// The event core's codes and the app's live in two lists: a code given twice
// would reach the wrong handler, one below 10000 would read as a meter reply.
TEST(MessageCodesTest, coreAndAppCodes_areDistinct_andNeverReadAsMeterReplies) {
  const std::vector<std::int32_t> codes = {
      // core/Events.h
      MSG_COM_RECEIVED, MSG_METER_ACK, MSG_METER_ECHO, MSG_METER_REJECT, MSG_LINE_LOST,
      // app/AppMessages.h
      MSG_ABORT, MSG_STORE_DATA, MSG_CHECK_VERSION, MSG_PROGRAM_BSL, MSG_PROGRAM_BASIC,
      MSG_PREPARE_DEVICE, MSG_MENU_PROGRAM, MSG_BOOT_ANSWER, MSG_PROGRAM_BSL_AUTO, MSG_LAB_ANSWER,
      MSG_MENU_LAB, MSG_PROGRAM_BSL_PLAIN, MSG_LOADER_FAILED, MSG_PROGRAM_WINCE,
      MSG_CHECK_VERSION2, MSG_RESUME_BSL};
  // The set drops duplicates, so its size matches the list's only if no code appears twice.
  EXPECT_EQ(std::set<std::int32_t>(codes.begin(), codes.end()).size(), codes.size());
  for (std::int32_t code : codes) {
    // Every listed code must lie outside the meter reply range and belong to no reply family.
    EXPECT_FALSE(meter::IsReplyNumber(code)) << code;
    EXPECT_EQ(meter::FamilyOf(code), meter::ReplyFamily::None) << code;
  }
}

// Leading blanks are skipped and digits are read up to the first other character. A string that
// does not start with a number gives 0, and a value too large for 32 bits is clamped to INT32_MAX.
TEST(AtolLikeTest, readsLikeAtol) {
  EXPECT_EQ(AtolLike("  42abc"), 42);
  EXPECT_EQ(AtolLike("-7"), -7);
  EXPECT_EQ(AtolLike("x1"), 0);
  EXPECT_EQ(AtolLike("99999999999"), INT32_MAX);
}

}  // namespace
}  // namespace mu
