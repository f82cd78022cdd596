// The command protocol unit: command bytes in, answer bytes out.
#include <gtest/gtest.h>

#include "CommandProtocol.h"

namespace metersim {
namespace {

const LineSettings kLine{4800, 2};

struct CommandFixture : ::testing::Test {
  Profile profile;
  FaultPlan faults;

  // Everything the meter answers to `bytes`, fed in the given chunks.
  std::string Answer(std::vector<std::string> chunks, CommandProtocol& proto, Exchange& ex) {
    for (const auto& c : chunks) proto.Receive(c, kLine, ex);
    std::string out;
    for (const auto& a : ex.Answers)
      for (const auto& p : a.Pieces) out += p.Bytes;
    return out;
  }
  std::string Answer(const std::string& bytes) {
    CommandProtocol proto(profile, faults);
    Exchange ex;
    return Answer({bytes}, proto, ex);
  }
};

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
      {"U.606", "A.606\r\n!\r\n"},
      {"A.9999", "?\r\n"},
      {"A.5588#QX47", "?\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(std::string(c.Command) + "\r\n"), c.Answer) << c.Command;
}

TEST_F(CommandFixture, identityReplies_followTheVariantMarkerAndEcho) {
  struct Case {
    unsigned Variant;
    char Marker, Echo;
    const char* Answer;
  } cases[] = {
      {20, 'I', 'A', "A.2003\r\nI.23#P\r\nA.2000\r\nI.20#D\r\nA.2001\r\nI.21#X.XX\r\nA.4001\r\nI.25#S\r\n"},
      {200, 'I', 'C', "C.2003\r\nI.203#P\r\nC.2000\r\nI.200#D\r\nC.2001\r\nI.201#X.XX\r\nC.4001\r\nI.205#S\r\n"},
      {2010, 'B', 0, "B.2013#P\r\nB.2010#D\r\nB.2011#X.XX\r\nB.205#S\r\n"},
  };
  for (const auto& c : cases) {
    profile.Variant = c.Variant;
    profile.Marker = c.Marker;
    profile.Echo = c.Echo;
    profile.Pcb = "P";
    profile.Device = "D";
    profile.Version = "X.XX";
    profile.Serial = "S";
    EXPECT_EQ(Answer("A.2003\r\nA.2000\r\nA.2001\r\nA.4001\r\n"), c.Answer) << c.Variant;
  }
}

TEST_F(CommandFixture, ignoresEmptyLines_andAnswersOnlyOnceTheLineIsComplete) {
  CommandProtocol proto(profile, faults);
  Exchange ex;
  EXPECT_EQ(Answer({"\r\n\r\nA.11", "11\r"}, proto, ex), "");
  EXPECT_EQ(Answer({"\n\r\n\r\n"}, proto, ex), "A.1111\r\n!\r\n");
  EXPECT_EQ(ex.Commands, std::vector<std::string>{"A.1111"});
}

TEST_F(CommandFixture, ignoresLinesThatAreNoCommand) {
  EXPECT_EQ(Answer("hello\r\nA.\r\n A.1111\r\nA.11x1\r\n"), "");
}

TEST_F(CommandFixture, rejects_profileListAndFault_withoutTheCommandsEffect) {
  profile.Reject = {"A.1200"};
  faults = FaultPlan({{FaultKind::Reject, "A.1600", 1, 0, "reject:A.1600"}});
  CommandProtocol proto(profile, faults);
  Exchange ex;
  EXPECT_EQ(Answer({"A.1200\r\nA.1600#1\r\nA.1600#2\r\n"}, proto, ex), "?\r\n?\r\nA.1600\r\n!\r\n");
  EXPECT_EQ(proto.ClockSettings(), std::vector<std::string>{"2"});
  EXPECT_EQ(ex.Commands, (std::vector<std::string>{"A.1200", "A.1600#1", "A.1600#2"}));
}

TEST_F(CommandFixture, profileLines_replaceOrExtendTheReply_andSetThePrompt) {
  profile.Reply["A.1200"] = {"I.208#0"};
  profile.Prompt["A.1200"] = false;
  profile.Extra["A.4001"] = {"I.262"};
  profile.Reply["A.2003"] = {};
  profile.Extra["A.6160"] = {"I.61$1013.2"};  // unknown to the table, known through the profile
  profile.Prompt["A.2001"] = true;
  EXPECT_EQ(Answer("A.1200\r\n"), "A.1200\r\nI.208#0\r\n");
  EXPECT_EQ(Answer("A.4001\r\n"), "A.4001\r\nI.25#12345678\r\nI.262\r\n");
  EXPECT_EQ(Answer("A.2003\r\n"), "A.2003\r\n");
  EXPECT_EQ(Answer("A.6160\r\n"), "A.6160\r\nI.61$1013.2\r\n!\r\n");
  EXPECT_EQ(Answer("A.2001\r\n"), "A.2001\r\nI.21#1.00\r\n!\r\n");
}

TEST_F(CommandFixture, meterWithoutSerialNumber_rejectsTheSerialQuery) {
  profile.HasSerial = false;
  EXPECT_EQ(Answer("A.4001\r\n"), "?\r\n");
}

TEST_F(CommandFixture, clockCommand_isRecorded) {
  CommandProtocol proto(profile, faults);
  Exchange ex;
  Answer({"A.1600#86400\r\nA.1600#37622.500000\r\n"}, proto, ex);
  EXPECT_EQ(proto.ClockSettings(), (std::vector<std::string>{"86400", "37622.500000"}));
}

TEST_F(CommandFixture, lineAfterUnreadableBytes_isLost_theNextOneIsRead) {
  CommandProtocol proto(profile, faults);
  Exchange ex;
  proto.Garbled();
  EXPECT_EQ(Answer({"A.1111\r\nA.1000\r\n"}, proto, ex), "A.1000\r\n!\r\n");
}

TEST_F(CommandFixture, overlongLine_isDropped) {
  EXPECT_EQ(Answer(std::string(CommandProtocol::kMaxLine + 1, 'x') + "A.1111\r\nA.1000\r\n"), "A.1000\r\n!\r\n");
}

TEST_F(CommandFixture, fileBlock_isFramedByItsLength_notByCrLf) {
  CommandProtocol proto(profile, faults);
  Exchange ex;
  const std::string bytes = std::string("A.12010#\x04") + std::string("\r\n\0x", 4);
  EXPECT_EQ(Answer({bytes.substr(0, 10), bytes.substr(10) + "A.12030\r\n"}, proto, ex),
            "A.12010\r\n!\r\nA.12030\r\n!\r\n");
  EXPECT_EQ(ex.Commands, (std::vector<std::string>{bytes, "A.12030"}));
}

}  // namespace
}  // namespace metersim
