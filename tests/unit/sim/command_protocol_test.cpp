// The command protocol unit: command bytes in, answer bytes out.
#include <gtest/gtest.h>

#include "CommandProtocol.h"
#include "Memory.h"

namespace metersim {
namespace {

// Line settings handed to every Receive call in this file; none of the command tests varies them.
const LineSettings kLine{4800, 2};

// Each test starts with its own profile, fault plan and classic-family memory. The protocol is
// built from these three members, so tests set the profile or load memory before they construct
// one.
struct CommandFixture : ::testing::Test {
  Profile profile;
  FaultPlan faults;
  Memory memory{DefaultMemoryMap(BslFamily::Classic)};

  // Everything the meter answers to `bytes`, fed in the given chunks.
  std::string Answer(std::vector<std::string> chunks, CommandProtocol& proto, Exchange& ex) {
    // Every chunk goes into the same protocol and exchange, so a partial line carries over into
    // the next chunk. The answers are joined piece by piece, which hides how a reply was split.
    // ex.Answers is read in full, so on a reused exchange the result also holds the answers of
    // earlier calls.
    for (const auto& c : chunks) proto.Receive(c, kLine, ex);
    std::string out;
    for (const auto& a : ex.Answers)
      for (const auto& p : a.Pieces) out += p.Bytes;
    return out;
  }
  // One-shot form: a fresh protocol and exchange for each call, so nothing passes from one call to
  // the next.
  std::string Answer(const std::string& bytes) {
    CommandProtocol proto(profile, faults, memory);
    Exchange ex;
    return Answer({bytes}, proto, ex);
  }
};

// Each command runs on a fresh protocol. A command the meter takes gives its echo, any I. reply
// lines and usually the "!" prompt; a command it refuses gives a lone "?".
TEST_F(CommandFixture, answersEachCommand_withEchoRepliesAndPrompt) {
  struct Case {
    const char* Command;
    const char* Answer;
  } cases[] = {
      {"A.1111", "A.1111\r\n!\r\n"},
      {"A.1000", "A.1000\r\n!\r\n"},
      // Identification replies end without a prompt: the program counts prompts as steps.
      {"A.2003", "A.2003\r\nI.23#11010.100\r\n"},
      {"A.2000", "A.2000\r\nI.20#11010.000\r\n"},
      {"A.2001", "A.2001\r\nI.21#1.00\r\n"},
      {"A.4001", "A.4001\r\nI.25#12345678\r\n"},
      {"A.1200", "A.1200\r\n!\r\n"},
      {"A.1121", "A.1121\r\n!\r\n"},
      {"A.1600#86400", "A.1600\r\n!\r\n"},
      {"A.6162#947.0", "A.6162\r\n!\r\n"},
      {"A.2005", "A.2005\r\n!\r\n"},
      {"A.2100", "A.2100\r\n!\r\n"},
      {"U.606", "A.606\r\n!\r\n"},
      {"A.9999", "?\r\n"},
      // Into the boot loader: the acknowledgement alone (a prompt would restart the driver's
      // dialogue).
      {"A.5588#QX47", "A.5588\r\n"},
      {"A.5588#QX48", "?\r\n"},
      {"A.5566", "?\r\n"},
      {"A.5577", "A.5577\r\nI.80#0xFFFF\r\n"},
      {"A.5555", "A.5555\r\nI.81#0xFFFF\r\n"},
  };
  // The CR LF is appended here, so the table lists bare commands.
  for (const auto& c : cases)
    EXPECT_EQ(Answer(std::string(c.Command) + "\r\n"), c.Answer) << c.Command;
}

// The identity numbers and line heads follow the profile. Variant 20 with echo 'A' keeps the
// two-digit numbers. Variant 200 with echo 'C' turns 23 into 203 and echoes with 'C'. Variant 2010
// has no echo, so only the replies appear: B.2013, B.2010 and B.2011, with the serial as B.205.
TEST_F(CommandFixture, identityReplies_followTheVariantMarkerAndEcho) {
  struct Case {
    unsigned Variant;
    char Marker, Echo;
    const char* Answer;
  } cases[] = {
      {20, 'I', 'A',
       "A.2003\r\nI.23#P\r\nA.2000\r\nI.20#D\r\nA.2001\r\nI.21#X.XX\r\nA.4001\r\nI.25#S\r\n"},
      {200, 'I', 'C',
       "C.2003\r\nI.203#P\r\nC.2000\r\nI.200#D\r\nC.2001\r\nI.201#X.XX\r\nC.4001\r\nI.205#S\r\n"},
      {2010, 'B', 0, "B.2013#P\r\nB.2010#D\r\nB.2011#X.XX\r\nB.205#S\r\n"},
  };
  // Short fixed texts for the identity fields show in each reply which field it carries.
  for (const auto& c : cases) {
    profile.Variant = c.Variant;
    profile.Marker = c.Marker;
    profile.Echo = c.Echo;
    profile.Pcb = "P";
    profile.Device = "D";
    profile.Version = "X.XX";
    profile.Serial = "S";
    // All four queries go in one call, so the expected text is the four answers in order.
    EXPECT_EQ(Answer("A.2003\r\nA.2000\r\nA.2001\r\nA.4001\r\n"), c.Answer) << c.Variant;
  }
}

// One protocol and one exchange serve both calls, so the unfinished line from the first call is
// completed by the second.
TEST_F(CommandFixture, ignoresEmptyLines_andAnswersOnlyOnceTheLineIsComplete) {
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  // The empty lines are skipped, and "A.11" plus "11\r" makes "A.1111\r". Without the LF the line
  // is not complete, so nothing is answered yet.
  EXPECT_EQ(Answer({"\r\n\r\nA.11", "11\r"}, proto, ex), "");
  // The LF completes the pending line, and the CR LF pairs after it are empty lines that answer
  // nothing. ex.Commands holds the command once.
  EXPECT_EQ(Answer({"\n\r\n\r\n"}, proto, ex), "A.1111\r\n!\r\n");
  EXPECT_EQ(ex.Commands, std::vector<std::string>{"A.1111"});
}

// None of these is answered: plain text, "A." without digits, a command with a leading space, and
// a letter among the digits.
TEST_F(CommandFixture, ignoresLinesThatAreNoCommand) {
  EXPECT_EQ(Answer("hello\r\nA.\r\n A.1111\r\nA.11x1\r\n"), "");
}

TEST_F(CommandFixture, rejects_profileListAndFault_withoutTheCommandsEffect) {
  profile.Reject = {"A.1200"};
  faults = FaultPlan({{FaultKind::Reject, "A.1600", 1, 0, "reject:A.1600"}});
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  EXPECT_EQ(Answer({"A.1200\r\nA.1600#1\r\nA.1600#2\r\n"}, proto, ex), "?\r\n?\r\nA.1600\r\n!\r\n");
  EXPECT_EQ(proto.ClockSettings(), std::vector<std::string>{"2"});
  EXPECT_EQ(ex.Commands, (std::vector<std::string>{"A.1200", "A.1600#1", "A.1600#2"}));
}

// Reply replaces the default reply lines and Extra appends after them. Prompt overrides whether
// "!" ends the answer, and an empty Reply leaves only the echo.
TEST_F(CommandFixture, profileLines_replaceOrExtendTheReply_andSetThePrompt) {
  profile.Reply["A.1200"] = {"I.208#0"};
  profile.Prompt["A.1200"] = false;
  profile.Extra["A.4001"] = {"I.262"};
  profile.Reply["A.2003"] = {};
  profile.Extra["A.6160"] = {"I.61$1013.2"};  // unknown to the table, known through the profile
  profile.Prompt["A.2001"] = true;
  // A.1200 normally ends with a prompt; Prompt set to false drops it.
  EXPECT_EQ(Answer("A.1200\r\n"), "A.1200\r\nI.208#0\r\n");
  EXPECT_EQ(Answer("A.4001\r\n"), "A.4001\r\nI.25#12345678\r\nI.262\r\n");
  EXPECT_EQ(Answer("A.2003\r\n"), "A.2003\r\n");
  // A.6160 is answered only through its Extra entry, and the answer ends with a prompt.
  EXPECT_EQ(Answer("A.6160\r\n"), "A.6160\r\nI.61$1013.2\r\n!\r\n");
  // Identification replies normally end without a prompt; Prompt set to true adds one.
  EXPECT_EQ(Answer("A.2001\r\n"), "A.2001\r\nI.21#1.00\r\n!\r\n");
}

// With HasSerial off, the serial query is refused like an unknown command.
TEST_F(CommandFixture, meterWithoutSerialNumber_rejectsTheSerialQuery) {
  profile.HasSerial = false;
  EXPECT_EQ(Answer("A.4001\r\n"), "?\r\n");
}

// ClockSettings keeps each argument after '#' exactly as sent and in order, without reformatting
// it.
TEST_F(CommandFixture, clockCommand_isRecorded) {
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  Answer({"A.1600#86400\r\nA.1600#37622.500000\r\n"}, proto, ex);
  EXPECT_EQ(proto.ClockSettings(), (std::vector<std::string>{"86400", "37622.500000"}));
}

// Garbled() makes the next complete line unreadable, so A.1111 gets no answer. A.1000 after it is
// read normally.
TEST_F(CommandFixture, lineAfterUnreadableBytes_isLost_theNextOneIsRead) {
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  proto.Garbled();
  EXPECT_EQ(Answer({"A.1111\r\nA.1000\r\n"}, proto, ex), "A.1000\r\n!\r\n");
}

// kMaxLine + 1 bytes with no line end are followed by A.1111. The whole overlong line is dropped
// up to its CR LF, including the command at its end, and only the next line is answered.
TEST_F(CommandFixture, overlongLine_isDropped) {
  EXPECT_EQ(Answer(std::string(CommandProtocol::kMaxLine + 1, 'x') + "A.1111\r\nA.1000\r\n"),
            "A.1000\r\n!\r\n");
}

// After '#' a block carries a length byte and then that many raw bytes. Here those bytes are CR,
// LF, NUL and 'x', which would end a line if framing went by CR LF. The 13 block bytes are split
// after byte 10, in the middle of the payload.
TEST_F(CommandFixture, fileBlock_isFramedByItsLength_notByCrLf) {
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  // The length constructor keeps the NUL, which a plain string literal would cut off.
  const std::string bytes = std::string("A.12010#\x04") + std::string("\r\n\0x", 4);
  EXPECT_EQ(
      Answer({"A.12000#f\r\n" + bytes.substr(0, 10), bytes.substr(10) + "A.12030\r\n"}, proto, ex),
      "A.12000\r\n!\r\nA.12010\r\n!\r\nA.12030\r\n!\r\n");
  // The block is recorded whole, raw payload included.
  EXPECT_EQ(ex.Commands, (std::vector<std::string>{"A.12000#f", bytes, "A.12030"}));
}

// The host takes the tokens as the loader's password and assumes erased
// cells where they stop: every vector that is not erased must be reported.
TEST_F(CommandFixture, vectorQuery_reportsTheTableDownToItsLowestVectorNotErased) {
  // Joins "0x"-prefixed words without separators, the form the vector replies take.
  const auto tokens = [](std::initializer_list<const char*> words) {
    std::string out;
    for (const char* w : words) out += std::string("0x") + w;
    return out;
  };
  std::string full;
  // The sixteen words 0xC000, 0xC010 … 0xC0F0, which match the table that is loaded below.
  for (int i = 0; i < 16; ++i) full += "0xC0" + std::string(1, "0123456789ABCDEF"[i]) + "0";
  struct Case {
    const char* Name;
    // Address and 16-bit value, loaded low byte first.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> Words;  // programmed in the table
    VectorReply Reply;
    std::string Text;
  } cases[] = {
      {"erased", {}, VectorReply::Table, tokens({"FFFF"})},
      {"resetOnly", {{0xFFFE, 0xC000}}, VectorReply::Table, tokens({"C000"})},
      {"gap",
       {{0xFFFE, 0xC000}, {0xFFFC, 0xC012}, {0xFFF6, 0xC020}},
       VectorReply::Table,
       tokens({"C000", "C012", "FFFF", "FFFF", "C020"})},
      {"lowestOnly",
       {{0xFFE0, 0x1234}},
       VectorReply::Table,
       tokens({"FFFF", "FFFF", "FFFF", "FFFF", "FFFF", "FFFF", "FFFF", "FFFF", "FFFF", "FFFF",
               "FFFF", "FFFF", "FFFF", "FFFF", "FFFF", "1234"})},
      {"resetErasedOthersNot", {{0xFFFC, 0xC012}}, VectorReply::Table, tokens({"FFFF", "C012"})},
      // Below the table: no vector, whatever is written there.
      {"belowTheTable", {{0xFFFE, 0xC000}, {0xFFDE, 0x0000}}, VectorReply::Table, tokens({"C000"})},
      {"olderFirmware",
       {{0xFFFE, 0xC000}, {0xFFFC, 0xC012}, {0xFFE0, 0xC020}},
       VectorReply::Reset,
       tokens({"C000"})},
      {"olderFirmwareErased", {{0xFFFC, 0xC012}}, VectorReply::Reset, tokens({"FFFF"})},
  };
  // Both families are checked against the same addresses. Each case rebuilds memory from the
  // family's default map, so words from one case never leak into the next.
  for (BslFamily family : {BslFamily::Classic, BslFamily::F5xx}) {
    for (const auto& c : cases) {
      memory = Memory(DefaultMemoryMap(family));
      // Little-endian: the word C012 is stored as the bytes 12, C0.
      for (const auto& [address, word] : c.Words)
        memory.Load(address,
                    std::string{static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)});
      profile.Bsl.Family = family;
      profile.VectorReplyKind = c.Reply;
      // A.5577 (I.80) and A.5555 (I.81) report the same table. In the table cases the reply runs
      // from FFFE down to the lowest programmed vector at or above FFE0, with erased ones in
      // between as FFFF. In "gap", FFFA and FFF8 are erased between FFFC and FFF6, which gives
      // five words. With Reset only FFFE is reported.
      EXPECT_EQ(Answer("A.5577\r\n"), "A.5577\r\nI.80#" + c.Text + "\r\n") << c.Name;
      EXPECT_EQ(Answer("A.5555\r\n"), "A.5555\r\nI.81#" + c.Text + "\r\n") << c.Name;
    }
    // Sixteen vectors, FFE0 the last.
    for (std::uint32_t i = 0; i < 16; ++i)
      memory.Load(0xFFFE - 2 * i, std::string{static_cast<char>(i << 4), '\xC0'});
    // Loading all sixteen vectors overwrites whatever the last case left. Vector i sits at FFFE -
    // 2i with the value C0i0, so the reply reaches down to FFE0.
    profile.VectorReplyKind = VectorReply::Table;
    EXPECT_EQ(Answer("A.5577\r\n"), "A.5577\r\nI.80#" + full + "\r\n");
  }
  // The marker follows the profile.
  profile.Marker = 'B';
  // Memory still holds the full table from the F5xx pass. Only the first 17 characters are
  // compared: the echo and the start of the reply under the new marker.
  EXPECT_EQ(Answer("A.5555\r\n").substr(0, 17), "A.5555\r\nB.81#0xC0");
}

// Even with Echo set to 0, the boot command is answered with its A. line. The A.1111 after it in
// the same chunk is not answered, and HandOver names the loader that takes over.
TEST_F(CommandFixture, bootCommand_isAcknowledgedWithAnALine_evenWithoutEcho_andHandsTheLineOver) {
  profile.Echo = 0;
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  EXPECT_EQ(Answer({"A.5567#QX47\r\nA.1111\r\n"}, proto, ex),
            "A.5567\r\n");  // what follows is no longer read
  EXPECT_EQ(ex.HandOver, "classic-bsl");
  // The protocol was built before this change and still picks the family at the time of the
  // command, so A.5588 now hands over to the F5xx loader.
  profile.Bsl.Family = BslFamily::F5xx;
  Exchange f5;
  proto.Receive("A.5588#QX47\r\n", kLine, f5);
  EXPECT_EQ(f5.HandOver, "f5xx-bsl");
}

// With no loader family, both the vector query and the boot command are refused, and no handover
// is set.
TEST_F(CommandFixture, meterWithoutBootLoader_rejectsTheVectorQueryAndTheBootCommand) {
  profile.Bsl.Family = BslFamily::None;
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  EXPECT_EQ(Answer({"A.5577\r\nA.5588#QX47\r\n"}, proto, ex), "?\r\n?\r\n");
  EXPECT_EQ(ex.HandOver, "");
}

TEST_F(CommandFixture, version_isReadFromFlash_whenTheProfileSaysWhere_elseTheProfilesText) {
  // VersionAt sends the version query to flash. If the cells there are erased, the profile's text
  // "1.00" is used. Once "1.10" with its NUL is loaded, that text is read. Each Answer builds a
  // new protocol over the same memory, so the load is seen.
  profile.Bsl.VersionAt = 0xFF00;
  EXPECT_EQ(Answer("A.2001\r\n"), "A.2001\r\nI.21#1.00\r\n");  // erased there
  memory.Load(0xFF00, std::string("1.10\0", 5));
  EXPECT_EQ(Answer("A.2001\r\n"), "A.2001\r\nI.21#1.10\r\n");
}

}  // namespace
}  // namespace metersim
