// The form's serial ports at start-up, over pseudo-terminals.
#include <gtest/gtest.h>

#include "app/MeterLink.h"
#include "app/UpdateForm.h"
#include "fakes/PtyPair.h"
#include "fakes/RecordingView.h"
#include "fakes/WaitingHost.h"

namespace mu {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kFixtures = std::filesystem::path(MU_FIXTURES) / "startup";

struct Recorder {
  std::vector<TEvent> seen;
  TEvent Process(TEvents&, TEvent e) {
    seen.push_back(e);
    return e;
  }
};

struct FormPorts : ::testing::Test {
  test::PtyPair com3, com4, com7;
  test::WaitingHost host;
  test::RecordingView view;
  std::unique_ptr<TUpdateForm> form;

  void Start(const char* folder) {
    UpdateFormOptions o;
    o.Folder = kFixtures / folder;
    o.Ports = std::map<int, std::string>{{3, com3.Path()}, {4, com4.Path()}, {7, com7.Path()}};
    form = std::make_unique<TUpdateForm>(host, view, o);
    ASSERT_TRUE(form->Start());
  }
};

TEST_F(FormPorts, everyUsablePortIsOpened_andPanelZeroListsThem) {
  Start("twodevices");
  EXPECT_EQ(view.panels[0], "[Com3] [4] [7]");
  ASSERT_EQ(form->PortCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(form->Port(i)->IsOpen()) << i;
  EXPECT_EQ(form->ComNumbers, (std::vector<int>{3, 4, 7}));
  // Every port got the first port's line configuration: 4800 baud, 2 stop bits.
  EXPECT_EQ(form->Port(2)->LoadV24Parameter(), form->Port(0)->LoadV24Parameter());
  EXPECT_EQ(form->Port(2)->LoadV24Parameter().StopBits, S_2);

  form->WriteAllPorts("A.1111\r\n");
  for (test::PtyPair* p : {&com3, &com4, &com7}) EXPECT_EQ(p->Receive(8), "A.1111\r\n");

  EXPECT_EQ(form->PortIndexOf(7), 2);
  EXPECT_EQ(form->PortIndexOf(5), 3) << "an unknown COM number names no port";
  EXPECT_EQ(form->Port(form->PortIndexOf(5)), nullptr);
}

TEST_F(FormPorts, fixedPortOfUpdateIni_isTheOnlyPortOpened) {
  Start("fixedport");
  EXPECT_EQ(view.panels[0], "Com3");
  ASSERT_EQ(form->PortCount(), 1);
  EXPECT_TRUE(form->Port(0)->IsOpen());
  EXPECT_EQ(form->Port(0)->PortIndex(), 2);
  EXPECT_EQ(form->PortIndexOf(99), 0);
}

TEST_F(FormPorts, bytesArrivingOnAPort_becomeComReceivedWithItsComNumber) {
  Start("twodevices");
  Recorder rec;
  form->Events().RegisterProcess<&Recorder::Process>(&rec);
  com4.Send("!\r\n");
  ASSERT_TRUE(host.WaitForPosted(1, 2000ms));
  host.ProcessMessages();
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0], (TEvent{EV_MESSAGE, 0, MSG_COM_RECEIVED, 4}));
  // The update machine read the prompt and the meter answered on COM4.
  EXPECT_EQ(rec.seen[1].Code, MSG_METER_ACK);
  EXPECT_EQ(form->MeterPort, 1);
  EXPECT_EQ(view.panels[1], "Com4");
}

TEST_F(FormPorts, formClose_closesEveryPort) {
  Start("twodevices");
  form->FormClose();
  EXPECT_EQ(form->PortCount(), 0);
  EXPECT_TRUE(view.stopPanel);
  // The devices are free again.
  PortMap map = PortMap::FromList({{1, com3.Path()}});
  TComPort again(map);
  EXPECT_GT(again.Open(nullptr, 0, false), 0);
}

}  // namespace
}  // namespace mu

namespace mu {
namespace {

TEST_F(FormPorts, meterClock_sendsSecondsSince2003InMode1_andTheDayCountInMode0) {
  Start("twodevices");
  form->MeterPort = 0;
  form->Link().NowDays = [] { return 37622.0; };  // 1 January 2003, 00:00:00
  form->Link().SetMeterClock(1);
  EXPECT_EQ(com3.Receive(14), "A.1600#86400\r\n");
  form->Link().NowDays = [] { return 37622.5; };
  form->Link().SetMeterClock(0);
  EXPECT_EQ(com3.Receive(21), "A.1600#37622.500000\r\n");
}

TEST(LocalDaysTest, countsFromTheEndOf1899) {
  // Whatever the date, it lies after 2020 (43831) and the fraction is a time of day.
  const double days = LocalDays();
  EXPECT_GT(days, 43831.0);
  EXPECT_LT(days - static_cast<long>(days), 1.0);
}

}  // namespace
}  // namespace mu
