// TComPort over pseudo-terminals: real threads, real bytes.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>

#include "fakes/PtyPair.h"
#include "fakes/WaitingHost.h"
#include "serial/ComPort.h"

namespace mu {
namespace {

using namespace std::chrono_literals;

struct PortFixture : ::testing::Test {
  test::PtyPair pty;
  test::WaitingHost host;
  PortMap map = PortMap::FromList({{3, pty.Path()}});
  TComPort port{map};

  void OpenPort(bool keinString = false, HandshakeTag handshake = NoHandshake) {
    V24ParameterTag& r = *port.GetV24Parameter();
    r.KeinString = keinString;
    r.Handshake = handshake;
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
  EXPECT_EQ(port.Read(buf, sizeof buf, 4), kPortClosed);
  EXPECT_EQ(port.Write("A.1000\r\n", -1, false), kPortClosed);
}

TEST_F(PortFixture, write_sendsUpToTheTerminator_andFramesForZekXonXoff) {
  OpenPort();
  EXPECT_EQ(port.Write("A.1000\r\n\0junk", -1, false), 8);
  EXPECT_EQ(pty.Receive(8), "A.1000\r\n");

  port.ChangeHandShake(ZEK_XonXoff);
  EXPECT_EQ(port.Write("AB", 2, false), 4);
  EXPECT_EQ(pty.Receive(4), std::string("\x13" "AB" "\x11"));
}

TEST_F(PortFixture, read_returnsWhatArrived_withTerminatorUnlessKeinString) {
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
    EXPECT_EQ(c.Read(buf, sizeof buf, 250), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms) << "returns after the 20 ms interval";
    EXPECT_EQ(std::string(buf, 3), "!\r\n");
    EXPECT_EQ(buf[3], keinString ? 'x' : '\0');
  }
}

TEST_F(PortFixture, read_dropsNullBytes_whenTheLineDiscardsThem) {
  OpenPort();
  port.ChangeV24Parameter(B__4800, S_2, NoParity, true);
  pty.Send(std::string("A\0B\0", 4));
  char buf[16];
  EXPECT_EQ(port.Read(buf, sizeof buf, 4), 2);
  EXPECT_STREQ(buf, "AB");
}

TEST_F(PortFixture, severalArrivals_postOneNotification_untilTheOwnerReads) {
  OpenPort();
  pty.Send("a");
  ASSERT_TRUE(host.WaitForPosted(1, 2000ms));
  pty.Send("b");
  pty.Send("c");
  EXPECT_FALSE(host.WaitForPosted(2, 300ms));
  auto posted = host.Posted();
  EXPECT_EQ(posted[0].Msg, WM_V24_RECEIVED);
  EXPECT_EQ(posted[0].WParam, 3u);  // COM number

  char buf[16];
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
  EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size()), true),
            static_cast<int>(block.size()));
  EXPECT_EQ(port.Write("A", 1, true), kTransmitterBusy);
  EXPECT_EQ(pty.Receive(block.size()).size(), block.size());
  EXPECT_TRUE(port.WaitWriteIdle(2000ms));
  EXPECT_EQ(port.Write("A", 1, true), 1);
  EXPECT_EQ(pty.Receive(1), "A");
}

TEST_F(PortFixture, blockLongerThanTheTransmitBuffer_isRefusedNotCut) {
  OpenPort(false, ZEK_XonXoff);
  std::string block(TX_BUFFER_SIZE - 1, 'z');  // 2 framing bytes make it too long
  EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size()), false), kTransmitFailed);
  EXPECT_EQ(pty.Receive(1, 100ms), "");
  EXPECT_EQ(port.Write("A", 1, false), 3) << "the refusal leaves no error behind";
}

TEST_F(PortFixture, open_onAnOpenPortReturnsZero_andMinusOneUsesTheRecordsPort) {
  port.GetV24Parameter()->Schnittstelle = 2;
  ASSERT_GT(port.Open(&host, -1, false), 0);
  EXPECT_EQ(port.PortIndex(), 2);
  EXPECT_EQ(port.Open(&host, 5, false), 0);
  EXPECT_EQ(port.PortIndex(), 2);
}

TEST_F(PortFixture, open_ofAMissingPort_showsTheBoxInTheComponentsLanguage) {
  std::vector<std::string> boxes;
  port.OnErrorBox = [&](const std::string& text, const std::string&) { boxes.push_back(text); };
  EXPECT_EQ(port.Open(&host, 7, true), -1);
  port.SetLanguage(1);
  EXPECT_EQ(port.Open(&host, 7, true), -1);
  EXPECT_EQ(port.Open(&host, 7, false), -1);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "COM8 konnte nicht ge\xF6" "ffnet werden!");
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
  EXPECT_EQ(masterSpeed(), B4800);
  port.ChangeBaudrate(B__9600);
  EXPECT_EQ(masterSpeed(), B9600);
  port.SaveLastV24Parameter();
  port.ChangeV24Parameter(B_38400, S_1, Even, false);
  EXPECT_EQ(masterSpeed(), B38400);
  port.LoadLastV24Parameter();
  EXPECT_EQ(masterSpeed(), B9600);
}

TEST_F(PortFixture, loadLast_beforeAnySave_doesNothing) {
  OpenPort();
  port.ChangeBaudrate(B_19200);
  port.LoadLastV24Parameter();
  EXPECT_EQ(port.LoadV24Parameter().Baud, 19200);
}

TEST_F(PortFixture, close_restoresTheConfigurationThePortHad) {
  termios before{};
  tcgetattr(pty.Slave(), &before);
  before.c_lflag |= ICANON | ECHO;
  cfsetospeed(&before, B1200);
  cfsetispeed(&before, B1200);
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

// termios of each record: parity and data size cannot be seen through a
// pseudo-terminal, so the mapping itself is checked.
TEST(TermiosFor, mapsEveryLineParameter) {
  struct Case {
    DatBitTag bits;
    ParitaetTag parity;
    StopBitTag stop;
    HandshakeTag flow;
    unsigned long setC, clearC, setI, clearI;
  };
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
    EXPECT_EQ(t.Cflag & (CREAD | CLOCAL), static_cast<unsigned long>(CREAD | CLOCAL));
    EXPECT_EQ(t.Lflag, 0u);
    EXPECT_EQ(t.VStart, 0x11);
    EXPECT_EQ(t.VStop, 0x13);
  }
  for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
    LineConfig config;
    config.Baud = kBaudRates[i];
    const speed_t speeds[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
    EXPECT_EQ(TermiosFor(config).Speed, speeds[i]);
  }
}

TEST(PortMapTest, ordersUsbAdaptersFirst_thenOtherLinesByNumber) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("mu_portmap_" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* name : {"ttyS10", "ttyS2", "ttyACM0", "ttyUSB1", "ttyUSB0", "tty3", "ttyAMA0"}) {
    fs::create_directories(root / name);
    if (std::string(name) != "tty3") fs::create_directories(root / name / "device");
  }
  PortMap map = PortMap::FromSystem(root, "/dev");
  std::vector<std::string> paths;
  for (int i : map.Indices()) paths.push_back(*map.PathOf(i));
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0",
                                             "/dev/ttyAMA0", "/dev/ttyS2", "/dev/ttyS10"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace mu
