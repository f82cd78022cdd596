// What a driver may rely on from any ILinePort, checked on both kinds: the
// real port on a pseudo-terminal (threads, bytes) and the scripted port the
// driver tests run on. A difference here would make the driver tests pass
// against a port the program does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "fakes/PtyPair.h"
#include "fakes/ScriptedPort.h"
#include "fakes/WaitingHost.h"
#include "serial/ComPort.h"

namespace mu {
namespace {

using namespace std::chrono_literals;

// A port as COM3 and the other end of its line.
struct Line {
  virtual ~Line() = default;
  virtual ILinePort& Port() = 0;
  virtual void Send(const std::string& bytes) = 0;
  virtual void HangUp() = 0;
  // Each line owns the host the port posts to; the tests read the posted messages back from it.
  test::WaitingHost host;
};

struct PtyLine final : Line {
  test::PtyPair pty;
  // COM 3 is mapped to the pty, while Open gets index 2; the tests expect PortIndex 2 and
  // announcements carrying 3.
  PortMap map = PortMap::FromList({{3, pty.Path()}});
  TComPort port{map};
  PtyLine() {
    // Open must return a positive value here, or every test on this kind fails.
    EXPECT_GT(port.Open(&host, 2, false), 0);
    pty.ReleaseSlave();
  }
  ILinePort& Port() override { return port; }
  void Send(const std::string& bytes) override { pty.Send(bytes); }
  void HangUp() override { pty.HangUp(); }
};

struct ScriptedLine final : Line {
  // Built on the same host with index 2, so both kinds face identical expectations.
  test::ScriptedPort port{host, 2};
  ILinePort& Port() override { return port; }
  void Send(const std::string& bytes) override { port.Arrive(bytes); }
  void HangUp() override { port.HangUp(); }
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Line>()> make;
};
// Each contract test loops over both kinds under SCOPED_TRACE, so a failure names the port that
// broke.
const Kind kKinds[] = {
    {"TComPort on a pseudo-terminal", [] { return std::make_unique<PtyLine>(); }},
    {"ScriptedPort", [] { return std::make_unique<ScriptedLine>(); }},
};

// Counts the posted messages of one kind.
std::size_t CountOf(const std::vector<WindowMessage>& posted, std::uint32_t msg) {
  return static_cast<std::size_t>(
      std::ranges::count_if(posted, [&](const WindowMessage& m) { return m.Msg == msg; }));
}

TEST(LinePortContract, arrivals_areAnnouncedWithTheComNumber_andWhatARead_leavesIsAnnouncedAgain) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto line = kind.make();
    ILinePort& port = line->Port();
    EXPECT_EQ(port.PortIndex(), 2);
    line->Send("abc");
    // Waits up to two seconds, since the pty port posts from its own thread.
    ASSERT_TRUE(line->host.WaitForPosted(1, 2000ms));
    EXPECT_EQ(line->host.Posted()[0].Msg, WM_V24_RECEIVED);
    EXPECT_EQ(line->host.Posted()[0].WParam, 3u) << "the COM number";

    char buf[8];
    // With count 3 only two bytes are read and buf is NUL-terminated, so 'c' stays unread in the
    // port.
    ASSERT_EQ(port.Read(buf, 3, 10), 2) << "room for the terminator shortens the read";
    EXPECT_STREQ(buf, "ab");
    // The byte left behind after a partial read must cause a fresh announcement.
    ASSERT_TRUE(line->host.WaitForPosted(2, 2000ms)) << "the byte left is announced again";
    EXPECT_EQ(line->host.Posted()[1].Msg, WM_V24_RECEIVED);
    // Asking for up to 8 bytes returns just the one byte still there.
    ASSERT_EQ(port.Read(buf, sizeof buf, 7), 1);
    EXPECT_STREQ(buf, "c");
  }
}

TEST(LinePortContract, savedSettings_comeBack_afterChanges) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto line = kind.make();
    ILinePort& port = line->Port();
    port.ChangeV24Parameter(B_38400, S_2, Even, false);
    LineConfig changed = port.LoadV24Parameter();
    EXPECT_EQ(changed.Baud, 38400);
    EXPECT_EQ(changed.StopBits, S_2);
    EXPECT_EQ(changed.Paritaet, Even);
    // The save is taken after the 38400/S_2/Even change, so the later restore must give these
    // values, not the defaults.
    port.SaveLastV24Parameter();
    port.ChangeBaudrate(B_19200);
    port.ChangeHandShake(RTS_CTS);
    EXPECT_EQ(port.LoadV24Parameter().Baud, 19200);
    EXPECT_EQ(port.LoadV24Parameter().Handshake, RTS_CTS);
    port.LoadLastV24Parameter();
    // The restored config is compared whole, so baud and handshake must both be back.
    EXPECT_EQ(port.LoadV24Parameter(), changed);
  }
}

TEST(LinePortContract, hangUp_isPostedOnce_andThenReadAndWriteSayLineLost) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto line = kind.make();
    ILinePort& port = line->Port();
    line->HangUp();
    ASSERT_TRUE(line->host.WaitForPosted(1, 2000ms));
    // A copy of the posted list is taken once, so all counts below see the same snapshot.
    const auto posted = line->host.Posted();
    EXPECT_EQ(CountOf(posted, WM_V24_LINELOST), 1u);
    EXPECT_EQ(CountOf(posted, WM_V24_RECEIVED), 0u) << "a hang-up is no arrival";
    // The last message still carries COM number 3.
    EXPECT_EQ(posted.back().WParam, 3u);
    char buf[8];
    // After a hang-up, Read and both modes of Write report kLineLost.
    EXPECT_EQ(port.Read(buf, sizeof buf, 7), kLineLost);
    EXPECT_EQ(port.Write("A", 1, false), kLineLost);
    EXPECT_EQ(port.Write("A", 1, true), kLineLost);
  }
}

}  // namespace
}  // namespace mu
