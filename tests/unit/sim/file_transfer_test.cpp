// The file transfer to the meter and the air pressure: command bytes in,
// answers and received files out.
#include <gtest/gtest.h>

#include <algorithm>

#include "CommandProtocol.h"
#include "FileReceiver.h"
#include "Session.h"
#include "SessionSteps.h"

namespace metersim {
namespace {

const LineSettings kLine{4800, 2};

// The bytes of one file as the program sends it: opening, blocks of at most 255 bytes, close.
std::string Transfer(const std::string& name, const std::string& data) {
  // The opening line carries the name. Each block is A.12010#, a length byte and up to 255 raw
  // bytes with no line end, so 256 bytes go as blocks of 255 and 1.
  std::string out = "A.12000#" + name + "\r\n";
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    out += "A.12010#" + std::string(1, static_cast<char>(block.size())) + block;
  }
  return out + "A.12030\r\n";
}

// What a reader could take for the end of a block: the command texts themselves.
const std::string kCommandTexts = std::string("\r\nA.12030\r\n\0\xFF!?#", 16);

TEST(FileTransfer, filesArriveByteForByte_oneAnswerPerBlock_inAnyChunking) {
  // The sizes cover an empty file and the 255-byte block boundary. Each transfer is fed whole, a
  // byte at a time and in 7-byte chunks, each time into a fresh session.
  for (std::size_t size : {0u, 1u, 255u, 256u, 510u, 511u}) {
    const std::string data = Awkward(size, kCommandTexts);
    const std::string bytes = Transfer("files/lib.dll", data);
    for (std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{7}}) {
      Session s(Profile{}, {});
      std::string answers;
      std::vector<ReceivedFile> closed;
      for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        SessionStep step = s.Receive(bytes.substr(at, chunk), kLine);
        answers += Sent(step);
        closed.insert(closed.end(), step.FilesClosed.begin(), step.FilesClosed.end());
      }
      std::string expected = "A.12000\r\n!\r\n";
      // (size + 254) / 255 rounds up: 0 gives no block, 255 gives 1, 256 gives 2 and 511 gives 3.
      for (std::size_t b = 0; b < (size + 254) / 255; ++b) expected += "A.12010\r\n!\r\n";
      expected += "A.12030\r\n!\r\n";
      EXPECT_EQ(answers, expected) << size << " bytes in chunks of " << chunk;
      // Exactly one file is closed, complete, and ReceivedFiles lists the same.
      ASSERT_EQ(closed.size(), 1u);
      EXPECT_EQ(closed[0], (ReceivedFile{"files/lib.dll", data, true})) << size;
      EXPECT_EQ(s.ReceivedFiles(), closed);
    }
  }
}

TEST(FileTransfer, blockOrCloseWithoutOpenFile_andOpeningWithoutName_areRejected) {
  Session s(Profile{}, {});
  // Each of these gets "?": a block with no open file, a close with none open, an opening with an
  // empty name and an opening without '#'.
  EXPECT_EQ(Sent(s.Receive(std::string("A.12010#\x01x", 10) + "A.12030\r\nA.12000#\r\nA.12000\r\n",
                           kLine)),
            "?\r\n?\r\n?\r\n?\r\n");
  EXPECT_TRUE(s.ReceivedFiles().empty());
  // The next file is unaffected.
  EXPECT_EQ(Sent(s.Receive(Transfer("a.txt", "abc"), kLine)),
            "A.12000\r\n!\r\nA.12010\r\n!\r\nA.12030\r\n!\r\n");
  EXPECT_EQ(s.ReceivedFiles(), (std::vector<ReceivedFile>{{"a.txt", "abc", true}}));
}

TEST(FileTransfer, reopeningBeforeTheClose_keepsTheFirstFileIncomplete_andAnOpenFileIsListedLast) {
  Session s(Profile{}, {});
  // Opening "two" while "one" is open closes "one" as incomplete, which shows in FilesClosed.
  // "two" is still open and appears last in ReceivedFiles, also marked incomplete.
  SessionStep step = s.Receive(
      "A.12000#one\r\nA.12010#\x02"
      "abA.12000#two\r\nA.12010#\x01z",
      kLine);
  EXPECT_EQ(step.FilesClosed, (std::vector<ReceivedFile>{{"one", "ab", false}}));
  EXPECT_EQ(s.ReceivedFiles(),
            (std::vector<ReceivedFile>{{"one", "ab", false}, {"two", "z", false}}));
}

TEST(FileTransfer, sameNameTwice_isKeptInOrder_soTheLaterWinsOnDisk) {
  Session s(Profile{}, {});
  // Both transfers are kept in arrival order rather than merged.
  s.Receive(Transfer("a", "1") + Transfer("a", "22"), kLine);
  EXPECT_EQ(s.ReceivedFiles(), (std::vector<ReceivedFile>{{"a", "1", true}, {"a", "22", true}}));
}

TEST(FileTransfer, outputPath_isTheNameAsReceived_unlessItCouldLeaveTheFolder) {
  struct Case {
    std::string Name, Path;
  } cases[] = {
      {"files/lib.dll", "files/lib.dll"},
      {"tarvexstartup.exe", "tarvexstartup.exe"},
      {"Upper.DLL", "Upper.DLL"},  // as received: the program, not the meter, lower-cases
      {"sub\\x.bin", "sub\\x.bin"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a/../b", "a_.._b"},
      {"..\\x", ".._x"},
      {"/etc/passwd", "_etc_passwd"},
      {"\\x/y", "_x_y"},
      {std::string("a\0b\tc", 5), "a_b_c"},
  };
  // Harmless names, backslashes included, pass unchanged. Names with "..", a leading slash or a
  // leading backslash have every slash and backslash turned into '_'. Control bytes such as NUL
  // and tab also become '_'.
  for (const auto& c : cases) EXPECT_EQ(OutputPathOf(c.Name), c.Path) << c.Name;
}

TEST(AirPressure, isRecordedAndAcknowledged_aValueThatIsNoNumberIsRejected) {
  Profile profile;
  FaultPlan faults;
  Memory memory(DefaultMemoryMap(BslFamily::Classic));
  CommandProtocol proto(profile, faults, memory);
  Exchange ex;
  // An A.6162 with a number after '#' is recorded and answered. An empty value, "9x" and "1." are
  // refused with "?".
  proto.Receive(
      "A.1000\r\nA.6162#947.0\r\nA.6162#961.7\r\nA.6162#\r\nA.6162#9x\r\nA.6162#1.\r\nA.1121\r\n",
      kLine, ex);
  std::string answers;
  for (const auto& a : ex.Answers)
    for (const auto& p : a.Pieces) answers += p.Bytes;
  EXPECT_EQ(answers, "A.1000\r\n!\r\nA.6162\r\n!\r\nA.6162\r\n!\r\n?\r\n?\r\n?\r\nA.1121\r\n!\r\n");
  // AirPressures keeps the accepted values as text, in order.
  EXPECT_EQ(proto.AirPressures(), (std::vector<std::string>{"947.0", "961.7"}));
  // The log holds a '-' entry for the value 947.0.
  EXPECT_NE(std::find(ex.Log.begin(), ex.Log.end(), LogEntry{'-', "air pressure set to 947.0 hPa"}),
            ex.Log.end());
}

}  // namespace
}  // namespace metersim
