// TComPort over pseudo-terminals: real threads, real bytes.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "fakes/PtyPair.h"
#include "fakes/WaitingHost.h"
#include "serial/ComPort.h"

namespace mu {
namespace {

using namespace std::chrono_literals;

// Each test gets its own pseudo-terminal pair mapped under number 3. The port opens it as index 2,
// and every post carries 3 as its WParam, so index and COM number differ by one.
struct PortFixture : ::testing::Test {
  test::PtyPair pty;
  test::WaitingHost host;
  PortMap map = PortMap::FromList({{3, pty.Path()}});
  TComPort port{map};

  // The record's KeinString and Handshake are set before Open so the line starts with them. The
  // slave end is released only after the port has opened it.
  void OpenPort(bool keinString = false, HandshakeTag handshake = NoHandshake) {
    V24ParameterTag& r = *port.GetV24Parameter();
    r.KeinString = keinString;
    r.Handshake = handshake;
    // An ASSERT inside a void helper leaves only the helper. The calling test goes on even when
    // the port failed to open.
    ASSERT_GT(port.Open(&host, 2, false), 0);
    pty.ReleaseSlave();
  }
};

TEST_F(PortFixture, listsTheMappedPortAsUsable) {
  ASSERT_EQ(port.GetMaxV24Useable(), 1);
  EXPECT_EQ(port.Get_UseableV24(0), 2);
  EXPECT_EQ(port.GetMaxV24Devices(), 1);
}

TEST_F(PortFixture, closedPort_readsAndWritesMinusTen) {
  char buf[8];
  // A port that was never opened answers both calls with kPortClosed without touching any buffer.
  EXPECT_EQ(port.Read(buf, sizeof buf, 4), kPortClosed);
  EXPECT_EQ(port.Write("A.1000\r\n", -1, false), kPortClosed);
}

TEST_F(PortFixture, write_sendsUpToTheTerminator_andFramesForZekXonXoff) {
  OpenPort();
  // A length of -1 sends up to the first NUL. The 8 bytes of "A.1000\r\n" go out, the return is 8,
  // and "junk" never reaches the line.
  EXPECT_EQ(port.Write("A.1000\r\n\0junk", -1, false), 8);
  EXPECT_EQ(pty.Receive(8), "A.1000\r\n");

  port.ChangeHandShake(ZEK_XonXoff);
  // With ZEK_XonXoff every block is framed: 0x13 in front, 0x11 behind. The two data bytes
  // therefore count as 4 in the return.
  EXPECT_EQ(port.Write("AB", 2, false), 4);
  EXPECT_EQ(pty.Receive(4), std::string("\x13"
                                        "AB"
                                        "\x11"));
}

TEST_F(PortFixture, read_returnsWhatArrived_withTerminatorUnlessKeinString) {
  // Each pass builds its own pair and port because KeinString must be in the record before Open.
  // The fixture's port is opened only once per test.
  for (bool keinString : {false, true}) {
    test::PtyPair p;
    PortMap m = PortMap::FromList({{1, p.Path()}});
    TComPort c(m);
    c.GetV24Parameter()->KeinString = keinString;
    ASSERT_GT(c.Open(&host, 0, false), 0);
    p.Send("!\r\n");
    char buf[251];
    std::memset(buf, 'x', sizeof buf);
    auto t0 = std::chrono::steady_clock::now();
    // The buffer holds 251 bytes and 250 are asked for, yet 3 come back well under 250 ms. A read
    // ends at the idle gap, not when the count is filled.
    EXPECT_EQ(c.Read(buf, sizeof buf, 250), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms) << "returns after the 20 ms interval";
    EXPECT_EQ(std::string(buf, 3), "!\r\n");
    // Without KeinString a NUL is written right after the data. With it, buf[3] keeps the 'x'
    // placed by memset.
    EXPECT_EQ(buf[3], keinString ? 'x' : '\0');
  }
}

TEST_F(PortFixture, read_dropsNullBytes_whenTheLineDiscardsThem) {
  OpenPort();
  // The last argument makes the line discard NULs, so "A\0B\0" reads as 2 bytes. EXPECT_STREQ
  // relies on the terminator the read appends, because KeinString is false here.
  port.ChangeV24Parameter(B__4800, S_2, NoParity, true);
  pty.Send(std::string("A\0B\0", 4));
  char buf[16];
  EXPECT_EQ(port.Read(buf, sizeof buf, 4), 2);
  EXPECT_STREQ(buf, "AB");
}

TEST_F(PortFixture, severalArrivals_postOneNotification_untilTheOwnerReads) {
  OpenPort();
  pty.Send("a");
  // The first arrival posts one WM_V24_RECEIVED. The bytes that follow before any read add no
  // second post.
  ASSERT_TRUE(host.WaitForPosted(1, 2000ms));
  pty.Send("b");
  pty.Send("c");
  EXPECT_FALSE(host.WaitForPosted(2, 300ms));
  auto posted = host.Posted();
  EXPECT_EQ(posted[0].Msg, WM_V24_RECEIVED);
  EXPECT_EQ(posted[0].WParam, 3u);  // COM number

  char buf[16];
  // One read of up to 15 bytes collects all three arrivals, "abc", and so re-arms the notification
  // for "d".
  EXPECT_EQ(port.Read(buf, sizeof buf, 15), 3);
  pty.Send("d");
  EXPECT_TRUE(host.WaitForPosted(2, 2000ms)) << "reading re-arms the notification";
}

TEST_F(PortFixture, unreadArrivals_arePostedAgainByTheWatchdog) {
  OpenPort();
  pty.Send("a");
  ASSERT_TRUE(host.WaitForPosted(1, 2000ms));
  // The owner never reads; further arrivals start the 5-second watchdog.
  for (int i = 0; i < 3; ++i) {
    pty.Send("x");
    EXPECT_FALSE(host.WaitForPosted(2, 1100ms));
  }
  EXPECT_TRUE(host.WaitForPosted(2, 6000ms));
}

TEST_F(PortFixture, asynchronousWrite_returnsAtOnce_andRefusesASecondWhileBusy) {
  OpenPort();
  // More than the pseudo-terminal buffers: the write stays busy until the
  // test reads it.
  std::string block(TX_BUFFER_SIZE, 'z');
  // An asynchronous write returns the full count at once, even though the pseudo-terminal cannot
  // take the whole block yet.
  EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size()), true),
            static_cast<int>(block.size()));
  // While that block is still pending, a second asynchronous write is refused with
  // kTransmitterBusy instead of being queued.
  EXPECT_EQ(port.Write("A", 1, true), kTransmitterBusy);
  EXPECT_EQ(pty.Receive(block.size()).size(), block.size());
  EXPECT_TRUE(port.WaitWriteIdle(2000ms));
  EXPECT_EQ(port.Write("A", 1, true), 1);
  EXPECT_EQ(pty.Receive(1), "A");
}

TEST_F(PortFixture, blockLongerThanTheTransmitBuffer_isRefusedNotCut) {
  OpenPort(false, ZEK_XonXoff);
  // TX_BUFFER_SIZE - 1 data bytes plus the two framing bytes make TX_BUFFER_SIZE + 1. The whole
  // write is refused with kTransmitFailed and no byte reaches the line.
  std::string block(TX_BUFFER_SIZE - 1, 'z');  // 2 framing bytes make it too long
  EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size()), false), kTransmitFailed);
  EXPECT_EQ(pty.Receive(1, 100ms), "");
  EXPECT_EQ(port.Write("A", 1, false), 3) << "the refusal leaves no error behind";
}

TEST_F(PortFixture, open_onAnOpenPortReturnsZero_andMinusOneUsesTheRecordsPort) {
  port.GetV24Parameter()->Schnittstelle = 2;
  // An index of -1 takes the port from the record's Schnittstelle, here 2.
  ASSERT_GT(port.Open(&host, -1, false), 0);
  EXPECT_EQ(port.PortIndex(), 2);
  // Opening a port that is already open returns 0 and keeps index 2 rather than switching to 5.
  EXPECT_EQ(port.Open(&host, 5, false), 0);
  EXPECT_EQ(port.PortIndex(), 2);
}

TEST_F(PortFixture, open_ofAMissingPort_showsTheBoxInTheComponentsLanguage) {
  std::vector<std::string> boxes;
  port.OnErrorBox = [&](const std::string& text, const std::string&) { boxes.push_back(text); };
  // Index 7 is not in the map, so every call returns -1. Only calls with the third argument true
  // show a box: three calls give two boxes.
  EXPECT_EQ(port.Open(&host, 7, true), -1);
  port.SetLanguage(1);
  EXPECT_EQ(port.Open(&host, 7, true), -1);
  EXPECT_EQ(port.Open(&host, 7, false), -1);
  ASSERT_EQ(boxes.size(), 2u);
  // Before SetLanguage the box is German; after SetLanguage(1) it is English. Index 7 is shown as
  // COM8.
  EXPECT_EQ(boxes[0],
            "COM8 konnte nicht ge\xF6"
            "ffnet werden!");
  EXPECT_EQ(boxes[1], "Cannot open COM8! ");
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(PortFixture, baudRateChanges_reachTheOtherEndOfTheLine) {
  OpenPort();
  auto masterSpeed = [&] {
    termios t{};
    tcgetattr(pty.Master(), &t);
    return cfgetospeed(&t);
  };
  // The master end reports each speed set on the slave, so the pair shows the port's baud changes.
  EXPECT_EQ(masterSpeed(), B4800);
  port.ChangeBaudrate(B__9600);
  EXPECT_EQ(masterSpeed(), B9600);
  port.SaveLastV24Parameter();
  port.ChangeV24Parameter(B_38400, S_1, Even, false);
  EXPECT_EQ(masterSpeed(), B38400);
  // LoadLast brings back what SaveLast stored, 9600, not the 4800 the port was opened with.
  port.LoadLastV24Parameter();
  EXPECT_EQ(masterSpeed(), B9600);
}

TEST_F(PortFixture, loadLast_beforeAnySave_doesNothing) {
  OpenPort();
  port.ChangeBaudrate(B_19200);
  port.LoadLastV24Parameter();
  // Without any earlier SaveLast, LoadLast leaves 19200 in place.
  EXPECT_EQ(port.LoadV24Parameter().Baud, 19200);
}

TEST_F(PortFixture, close_restoresTheConfigurationThePortHad) {
  termios before{};
  tcgetattr(pty.Slave(), &before);
  before.c_lflag |= ICANON | ECHO;
  cfsetospeed(&before, B1200);
  cfsetispeed(&before, B1200);
  // The slave is given canonical mode, echo and 1200 baud before Open. Close must bring back
  // exactly these settings, whatever speed was set while the port was open.
  tcsetattr(pty.Slave(), TCSANOW, &before);
  ASSERT_GT(port.Open(&host, 2, false), 0);
  port.ChangeBaudrate(B_38400);
  port.Close();
  termios after{};
  tcgetattr(pty.Slave(), &after);
  EXPECT_EQ(cfgetospeed(&after), B1200);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
  EXPECT_FALSE(port.IsOpen());
}

// ---- a lost line ---------------------------------------------------------------

// Blocks until the port has posted WM_V24_LINELOST, or `timeout`.
bool WaitForLineLost(test::WaitingHost& host, std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + timeout;
  // Posts are inspected one by one, in the order they were made, until the first WM_V24_LINELOST
  // appears.
  for (std::size_t n = 1;; ++n) {
    // A time-out already passed makes the wait only check the count.
    if (!host.WaitForPosted(n, duration_cast<milliseconds>(deadline - steady_clock::now())))
      return false;
    if (host.Posted()[n - 1].Msg == WM_V24_LINELOST) return true;
  }
}

// Counts the posted messages that carry the given id.
std::size_t CountOf(const std::vector<WindowMessage>& posted, std::uint32_t msg) {
  return static_cast<std::size_t>(
      std::ranges::count_if(posted, [&](const WindowMessage& m) { return m.Msg == msg; }));
}

// COM3 open on a pseudo-terminal of its own.
struct PortOnPty {
  test::PtyPair pty;
  test::WaitingHost host;
  PortMap map = PortMap::FromList({{3, pty.Path()}});
  TComPort port{map};

  // Returns the result instead of asserting, so the caller's ASSERT stops the whole test.
  bool Open() {
    const bool opened = port.Open(&host, 2, false) > 0;
    pty.ReleaseSlave();
    return opened;
  }
};

// The device goes away in each state the port can be in: the owner is told
// once, and every later call says so at once instead of waiting or spinning.
TEST(ComPortLostLine, hangUp_isPostedOnce_andReadWriteCloseAnswerAtOnce) {
  struct Case {
    const char* state;
    std::function<void(PortOnPty&)> enter;
    // The cases differ in what the port is doing at the moment of the hang-up: idle, a
    // notification outstanding, bytes queued, or a write waiting for room.
    std::size_t maxReceived;  // a hang-up itself is never announced as bytes
  };
  const Case cases[] = {
      {"idle", [](PortOnPty&) {}, 0},
      {"notification outstanding, its bytes unread",
       [](PortOnPty& p) {
         p.pty.Send("a");
         ASSERT_TRUE(p.host.WaitForPosted(1, 2000ms));
       },
       1},
      {"bytes still queued, perhaps not yet announced", [](PortOnPty& p) { p.pty.Send("abc"); }, 1},
      {"asynchronous write waiting for room",
       [](PortOnPty& p) {
         std::string block(TX_BUFFER_SIZE, 'z');  // more than the pseudo-terminal buffers
         ASSERT_EQ(p.port.Write(block.data(), static_cast<int>(block.size()), true),
                   static_cast<int>(block.size()));
         ASSERT_TRUE(p.port.WriteBusy());
       },
       0},
  };
  // Each case runs on a fresh PortOnPty, so no state carries over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    PortOnPty p;
    ASSERT_TRUE(p.Open());
    c.enter(p);
    EXPECT_FALSE(p.port.LineLost());
    p.pty.HangUp();

    ASSERT_TRUE(WaitForLineLost(p.host, 2000ms));
    const std::size_t postedAtLoss = p.host.Posted().size();
    // Once the loss is posted, nothing else is posted for a full second: no repeat and no late
    // RECEIVED.
    EXPECT_FALSE(p.host.WaitForPosted(postedAtLoss + 1, 1000ms)) << "nothing follows the loss";
    const auto posted = p.host.Posted();
    EXPECT_EQ(CountOf(posted, WM_V24_LINELOST), 1u);
    // Only the cases that sent bytes allow a single RECEIVED. Idle and writing allow none.
    EXPECT_LE(CountOf(posted, WM_V24_RECEIVED), c.maxReceived);
    EXPECT_EQ(posted.back().WParam, 3u);  // COM number

    EXPECT_TRUE(p.port.LineLost());
    EXPECT_TRUE(p.port.WaitWriteIdle(1000ms)) << "a write under way ends with the line";
    char buf[16];
    // A read on a lost line returns kLineLost at once and leaves buf[0] as NUL.
    EXPECT_EQ(p.port.Read(buf, sizeof buf, 15), kLineLost);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(p.port.Write("A", 1, false), kLineLost);
    EXPECT_EQ(p.port.Write("A", 1, true), kLineLost);

    // A bound only against hanging: a blocked thread would take seconds.
    const auto t0 = std::chrono::steady_clock::now();
    // Close must finish quickly even while a write thread was waiting for room.
    p.port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    EXPECT_FALSE(p.port.IsOpen());
    // After Close the lost state is cleared, so a read reports kPortClosed rather than kLineLost.
    EXPECT_FALSE(p.port.LineLost());
    EXPECT_EQ(p.port.Read(buf, sizeof buf, 15), kPortClosed);
  }
}

// The device comes back under the same name (an adapter plugged in again, a
// new virtual meter behind the same link): opening the COM number again finds
// it, whether the owner closed the lost port first or not.
TEST(ComPortLostLine, open_afterTheLoss_opensTheDeviceBehindThePathAnew) {
  namespace fs = std::filesystem;
  // The process id in the link name keeps parallel test runs apart.
  const fs::path link = fs::temp_directory_path() / ("mu_comlink_" + std::to_string(getpid()));
  for (bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst ? "closed, then opened" : "opened while lost");
    test::PtyPair first, second;
    // Any link left over from an earlier pass or run is removed before the new one is made.
    fs::remove(link);
    fs::create_symlink(first.Path(), link);
    test::WaitingHost host;
    PortMap map = PortMap::FromList({{3, link.string()}});
    TComPort port(map);
    ASSERT_GT(port.Open(&host, 2, false), 0);
    first.HangUp();
    ASSERT_TRUE(WaitForLineLost(host, 2000ms));
    if (closeFirst) port.Close();

    fs::remove(link);
    fs::create_symlink(second.Path(), link);
    // In the "opened while lost" pass, Open on a lost port reopens it and returns a positive
    // value, unlike an Open on a live port.
    ASSERT_GT(port.Open(&host, 2, false), 0);
    second.ReleaseSlave();
    EXPECT_FALSE(port.LineLost());
    EXPECT_EQ(port.Write("A", 1, false), 1);
    EXPECT_EQ(second.Receive(1), "A");
    second.Send("b");
    // The first post is the loss from the first device, so the new device's arrival is post number
    // two.
    ASSERT_TRUE(host.WaitForPosted(2, 2000ms));
    EXPECT_EQ(host.Posted()[1].Msg, WM_V24_RECEIVED);
    char buf[4];
    // One byte is read, and the appended NUL lets STREQ compare "b".
    EXPECT_EQ(port.Read(buf, sizeof buf, 1), 1);
    EXPECT_STREQ(buf, "b");
    port.Close();
  }
  fs::remove(link);
}

// termios of each record: parity and data size cannot be seen through a
// pseudo-terminal, so the mapping itself is checked.
TEST(TermiosFor, mapsEveryLineParameter) {
  struct Case {
    DatBitTag bits;
    ParitaetTag parity;
    StopBitTag stop;
    HandshakeTag flow;
    // For Cflag and for Iflag: setC and setI are bits that must be set, clearC and clearI bits
    // that must be clear.
    unsigned long setC, clearC, setI, clearI;
  };
  // S1_5 maps to CSTOPB like two stop bits. Mark is CMSPAR with PARODD, Space is CMSPAR without
  // it. ZEK_XonXoff maps exactly like XonXoff: IXON on, IXOFF off.
  const Case cases[] = {
      {D_8, NoParity, S_1, NoHandshake, CS8, PARENB | CSTOPB | CRTSCTS, 0, IXON | IXOFF | INPCK},
      {D_7, Even, S_2, NoHandshake, CS7 | PARENB | CSTOPB, PARODD | CMSPAR, 0, IXON},
      {D_8, Odd, S1_5, NoHandshake, PARENB | PARODD | CSTOPB, CMSPAR, 0, 0},
      {D_8, Mark, S_1, NoHandshake, PARENB | PARODD | CMSPAR, CSTOPB, 0, 0},
      {D_8, Space, S_1, NoHandshake, PARENB | CMSPAR, PARODD, 0, 0},
      {D_8, NoParity, S_1, RTS_CTS, CRTSCTS, 0, 0, IXON},
      {D_8, NoParity, S_1, XonXoff, 0, CRTSCTS, IXON, IXOFF},
      {D_8, NoParity, S_1, ZEK_XonXoff, 0, CRTSCTS, IXON, IXOFF},
  };
  for (const Case& c : cases) {
    LineConfig config;
    config.DatenBits = c.bits;
    config.Paritaet = c.parity;
    config.StopBits = c.stop;
    config.Handshake = c.flow;
    TermiosImage t = TermiosFor(config);
    SCOPED_TRACE(testing::Message() << c.bits << "/" << c.parity << "/" << c.stop << "/" << c.flow);
    EXPECT_EQ(t.Cflag & c.setC, c.setC);
    EXPECT_EQ(t.Cflag & c.clearC, 0u);
    EXPECT_EQ(t.Iflag & c.setI, c.setI);
    EXPECT_EQ(t.Iflag & c.clearI, 0u);
    // Every image enables the receiver, ignores modem lines, uses a raw local mode, and sets XON
    // 0x11 / XOFF 0x13 as start and stop characters.
    EXPECT_EQ(t.Cflag & (CREAD | CLOCAL), static_cast<unsigned long>(CREAD | CLOCAL));
    EXPECT_EQ(t.Lflag, 0u);
    EXPECT_EQ(t.VStart, 0x11);
    EXPECT_EQ(t.VStop, 0x13);
  }
  for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
    LineConfig config;
    config.Baud = kBaudRates[i];
    // These speed constants must stay in the same order as kBaudRates, since entry i is compared
    // to kBaudRates[i].
    const speed_t speeds[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
    EXPECT_EQ(TermiosFor(config).Speed, speeds[i]);
  }
}

TEST(PortMapTest, ordersUsbAdaptersFirst_thenOtherLinesByNumber) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("mu_portmap_" + std::to_string(getpid()));
  fs::remove_all(root);
  // The entries stand in for a sysfs class directory. tty3 gets no device subdirectory and is
  // missing from the expected map.
  for (const char* name : {"ttyS10", "ttyS2", "ttyACM0", "ttyUSB1", "ttyUSB0", "tty3", "ttyAMA0"}) {
    fs::create_directories(root / name);
    if (std::string(name) != "tty3") fs::create_directories(root / name / "device");
  }
  PortMap map = PortMap::FromSystem(root, "/dev");
  std::vector<std::string> paths;
  for (int i : map.Indices()) paths.push_back(*map.PathOf(i));
  // USB adapters come first, then ACM, AMA and S lines. ttyS2 precedes ttyS10, so numbers sort by
  // value, not by text.
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0",
                                             "/dev/ttyAMA0", "/dev/ttyS2", "/dev/ttyS10"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace mu
