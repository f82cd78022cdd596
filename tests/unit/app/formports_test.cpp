// The form's serial ports, over pseudo-terminals: at start-up and after a line is lost.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/MeterLink.h"
#include "app/UpdateForm.h"
#include "fakes/ProgramFolder.h"
#include "fakes/PtyPair.h"
#include "fakes/RecordingView.h"
#include "fakes/WaitingHost.h"
#include "unit/app/GermanNumbers.h"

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
    Start(folder, {{3, com3.Path()}, {4, com4.Path()}, {7, com7.Path()}});
  }
  void Start(const char* folder, std::map<int, std::string> ports) {
    UpdateFormOptions o;
    o.Folder = kFixtures / folder;
    o.Ports = std::move(ports);
    form = std::make_unique<TUpdateForm>(host, view, o);
    ASSERT_TRUE(form->Start());
  }
};

TEST_F(FormPorts, everyUsablePortIsOpened_andPanelZeroListsThem) {
  Start("twodevices");
  EXPECT_EQ(view.panels[0], "[Com3] [4] [7]");
  ASSERT_EQ(form->PortCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(form->Port(i)->IsOpen()) << i;
  EXPECT_EQ(form->ComNumbers(), (std::vector<int>{3, 4, 7}));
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
  EXPECT_EQ(form->Run().MeterPort, 1);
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

// COM3 is a link to a pseudo-terminal, as /dev/serial/by-id names an adapter:
// pulling the adapter removes the link, plugging it in again makes it anew.
// Every OK tries the lost port until it opens and says once why it cannot.
TEST_F(FormPorts, lostPort_isTriedByEveryOk_untilItsDeviceIsBack) {
  test::ProgramFolder dir;
  const std::filesystem::path link = dir / "com3";
  std::filesystem::create_symlink(com3.Path(), link);
  Start("twodevices", {{3, link.string()}, {4, com4.Path()}});
  ASSERT_TRUE(form->Port(0)->IsOpen());

  com3.HangUp();
  std::filesystem::remove(link);
  ASSERT_TRUE(host.WaitForPosted(1, 2000ms));
  host.ProcessMessages();
  ASSERT_TRUE(form->Port(0)->LineLost());

  const std::string missing = UnusablePortText(3, link.string(), OpenResult::NotFound, 0);
  const auto said = [&] { return std::ranges::count(view.memo, missing); };
  // The first OK finds it gone; so does the next (the port is no longer
  // "lost" then, only closed).
  for (int ok = 1; ok <= 2; ++ok) {
    form->OkBitBtnClick();
    EXPECT_FALSE(form->Port(0)->IsOpen()) << "OK " << ok;
    EXPECT_EQ(said(), ok) << "OK " << ok << " says it once";
  }
  EXPECT_TRUE(form->Port(1)->IsOpen()) << "the other port is left as it was";

  test::PtyPair back;
  std::filesystem::create_symlink(back.Path(), link);
  form->OkBitBtnClick();
  ASSERT_TRUE(form->Port(0)->IsOpen());
  EXPECT_EQ(said(), 2);
  // The update goes on there: the search reaches the port, and the meter's
  // prompt on it makes it the meter's port.
  EXPECT_FALSE(back.Receive(1).empty());
  const std::size_t before = host.Posted().size();
  back.Send("!\r\n");
  ASSERT_TRUE(host.WaitForPosted(before + 1, 2000ms));
  host.ProcessMessages();
  EXPECT_EQ(form->Run().MeterPort, 0);
  EXPECT_EQ(view.panels[1], "Com3");
}

}  // namespace
}  // namespace mu

namespace mu {
namespace {

TEST_F(FormPorts, meterClock_sendsSecondsSince2003InMode1_andTheDayCountInMode0) {
  Start("twodevices");
  form->Run().MeterPort = 0;
  form->Link().Now = [] { return LocalDayTime{37622, 0}; };  // 1 January 2003, 00:00:00
  form->Link().SetMeterClock(1);
  EXPECT_EQ(com3.Receive(14), "A.1600#86400\r\n");
  form->Link().Now = [] { return LocalDayTime{37622, 43'200'000}; };
  form->Link().SetMeterClock(0);
  EXPECT_EQ(com3.Receive(21), "A.1600#37622.500000\r\n");
}

TEST(ClockCommandTest, givesExactSecondsAndSixDecimals_underAnyLocale) {
  test::GermanNumbers german;
  if (!german.Active()) GTEST_SKIP() << "no German locale and no localedef";
  struct Row {
    LocalDayTime now;
    const char* mode1;
    const char* mode0;
  };
  const Row rows[] = {
      {{37622, 0}, "A.1600#86400\r\n", "A.1600#37622.000000\r\n"},
      {{46369, 14'031'000}, "A.1600#755841231\r\n", "A.1600#46369.162396\r\n"},  // 03:53:51
      {{46369, 14'031'999}, "A.1600#755841231\r\n", "A.1600#46369.162407\r\n"},  // truncated
      {{37620, 86'399'000}, "A.1600#0\r\n", "A.1600#37620.999988\r\n"},          // before 2003
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ClockCommand(1, row.now), row.mode1);
    EXPECT_EQ(ClockCommand(0, row.now), row.mode0);
  }
  // Every second of a day counts whole: no second lost to rounding.
  for (std::int32_t s = 0; s < 86400; ++s) {
    const std::string expected = "A.1600#" + std::to_string(755827200 + s) + "\r\n";
    if (ClockCommand(1, {46369, s * 1000}) != expected) {
      ADD_FAILURE() << "second " << s << ": " << ClockCommand(1, {46369, s * 1000});
      break;
    }
  }
}

TEST(LocalNowTest, countsFromTheEndOf1899) {
  // Whatever the date, it lies after 2020 (43831) and the time is within its day.
  const LocalDayTime now = LocalNow();
  EXPECT_GT(now.Days, 43831);
  EXPECT_GE(now.Milliseconds, 0);
  EXPECT_LT(now.Milliseconds, 86'400'000);
}

}  // namespace
}  // namespace mu
