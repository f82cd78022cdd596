// The check of a port that answered the boot-loader probe: only a whole
// exchange with checked answers makes it a loader; noise, an echoing plug
// and a modem fail at their first answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LoaderCheck.h"
#include "loaders/BslFrames.h"

namespace mu {
namespace {

using Verdict = LoaderCheck::Verdict;
using Kind = LoaderCheck::Kind;

std::string Text(const bsl::Bytes& b) { return {b.begin(), b.end()}; }

// An answer, or (empty text) the step's time running out.
struct Answer {
  std::string bytes;
  std::string expectSent;  // what the check sends next
};

struct Case {
  const char* name;
  Kind kind;
  std::string firstSent;
  std::vector<Answer> answers;
  Verdict verdict;
};

const std::string kSync = "\x80";
const std::string kAck = "\x90";
// The classic loader's answer to TX BSL version: a data frame, checksum right.
const std::string kVersionFrame = Text(bsl::ClassicFrame(0x00, 0xF1, 0x49, 0x01, 0x61));
// The F5xx loader's: acknowledgement, then a data packet with its CRC.
const std::string kF5xxVersion =
    std::string(1, '\0') + Text(bsl::Packet54(std::vector<std::uint8_t>{0x3A, 0x00, 0x07, 0x01, 0x00}));
const std::string kWake = "\x68\x00\x00\x68\x00\x00\x00\x00\x16";

std::string Corrupted(std::string bytes) {
  bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
  return bytes;
}

TEST(LoaderCheck, passesOnlyAWholeExchangeWithCheckedAnswers) {
  const std::string version = Text(bsl::ClassicTxBslVersion());
  const std::string f5xxVersion = Text(bsl::Packet54TxBslVersion());
  const Case cases[] = {
      {"classic, SYNC answered at once", Kind::Classic, kSync,
       {{kAck, version}, {kVersionFrame, ""}}, Verdict::Passed},
      {"classic, the probe's SYNC taken: our first one read as a header", Kind::Classic, kSync,
       {{"", kSync}, {kAck, version}, {kVersionFrame.substr(0, 5), ""}, {kVersionFrame.substr(5), ""}},
       Verdict::Passed},
      {"classic, no answer to the second SYNC", Kind::Classic, kSync, {{"", kSync}, {"", ""}},
       Verdict::Failed},
      {"loopback: SYNC comes back", Kind::Classic, kSync, {{kSync, ""}}, Verdict::Failed},
      {"noise after an ack byte", Kind::Classic, kSync, {{kAck + "Q!", ""}}, Verdict::Failed},
      {"version refused (NAK)", Kind::Classic, kSync, {{kAck, version}, {"\xA0", ""}},
       Verdict::Failed},
      {"version frame with a wrong checksum", Kind::Classic, kSync,
       {{kAck, version}, {Corrupted(kVersionFrame), ""}}, Verdict::Failed},
      {"version echoed by a plug", Kind::Classic, kSync, {{kAck, version}, {version, ""}},
       Verdict::Failed},
      {"version frame never completed", Kind::Classic, kSync,
       {{kAck, version}, {kVersionFrame.substr(0, 6), ""}, {"", ""}}, Verdict::Failed},
      {"F5xx answers its version", Kind::F5xx, f5xxVersion, {{kF5xxVersion, ""}}, Verdict::Passed},
      {"F5xx packet echoed", Kind::F5xx, f5xxVersion, {{f5xxVersion, ""}}, Verdict::Failed},
      {"F5xx packet with a wrong CRC", Kind::F5xx, f5xxVersion, {{Corrupted(kF5xxVersion), ""}},
       Verdict::Failed},
      {"frame loader answers again", Kind::Frame, kWake,
       {{"h00h\x1D" "BSL\x0C\x16", ""}}, Verdict::Passed},
      {"a frame with another banner", Kind::Frame, kWake, {{"h00h\x1DXY\x0C\x16", ""}},
       Verdict::Failed},
      {"modem lines, no frame", Kind::Frame, kWake, {{"\r\nOK\r\n", ""}, {"", ""}},
       Verdict::Failed},
  };
  for (const Case& c : cases) {
    LoaderCheck check(c.kind, kWake, "BSL");
    EXPECT_EQ(check.Begin(), c.firstSent) << c.name;
    Verdict v = Verdict::Pending;
    for (const Answer& a : c.answers) {
      std::string sent;
      v = a.bytes.empty() ? check.TimedOut(sent) : check.Take(a.bytes, sent);
      EXPECT_EQ(sent, a.expectSent) << c.name;
    }
    EXPECT_EQ(v, c.verdict) << c.name;
    EXPECT_EQ(check.Why().empty(), c.verdict != Verdict::Failed) << c.name << ": " << check.Why();
  }
}

TEST(LoaderCheck, aFrameLoaderWithoutBanner_isNeverConfirmed) {
  // Noise may hold "h00h" ... 16 twice; an empty banner tells it from nothing.
  LoaderCheck check(Kind::Frame, kWake, "");
  check.Begin();
  std::string sent;
  EXPECT_EQ(check.Take("h00h\x16", sent), Verdict::Failed);
}

}  // namespace
}  // namespace mu
