/*
 * These tests drive TUpdateForm on a FakeHost and read what a RecordingView recorded: memo lines,
 * menus, message boxes, panels and the title. Each test builds its form through FormFixture from a
 * folder under the startup fixtures and calls Start before it touches the event queue, the menus
 * or Run(). A Recorder registered on the form's queue shows which events ProcessEvents dispatches.
 * Window messages are posted to the host and delivered by ProcessMessages, and virtual time moves
 * with host.Advance. Tests of the serial search map COM1 to an unanswered pseudo-terminal through
 * StartWithPortIn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/AppMessages.h"
#include "app/MeterLink.h"
#include "app/UpdateForm.h"
#include "fakes/PtyPair.h"
#include "fakes/RecordingView.h"
#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

// Every folder name given to Options is resolved below this directory, so "english" means
// MU_FIXTURES/startup/english.
const std::filesystem::path kFixtures = std::filesystem::path(MU_FIXTURES) / "startup";

// No serial ports at all: these tests are about the form, not the machine.
UpdateFormOptions Options(const std::string& folder, long divisor = 1) {
  UpdateFormOptions o;
  o.Folder = kFixtures / folder;
  // 1 leaves delays as given; with 10, a 5000 ms timer fires after 500 virtual ms.
  o.DelayDivisor = divisor;
  // The map is engaged but empty, and tests add entries keyed by COM number, such as [1] or [4].
  o.Ports.emplace();
  return o;
}

struct FormFixture : ::testing::Test {
  test::PtyPair com1;  // outlives the form that opens it
  FakeHost host;
  test::RecordingView view;
  // Declared last so it is destroyed first, before the host, view and pseudo-terminal it was
  // given.
  std::unique_ptr<TUpdateForm> form;

  // Returns Start's result, which is false when a configuration file is missing.
  bool StartIn(const std::string& folder) {
    form = std::make_unique<TUpdateForm>(host, view, Options(folder));
    return form->Start();
  }
  // A search needs a port that opens: COM1 is a pseudo-terminal nobody answers on.
  bool StartWithPortIn(const std::string& folder) {
    UpdateFormOptions o = Options(folder);
    (*o.Ports)[1] = com1.Path();
    form = std::make_unique<TUpdateForm>(host, view, o);
    return form->Start();
  }
};

// Records every event it sees; consumes nothing.
struct Recorder {
  // Copies in dispatch order, so seen[2] is the third event delivered.
  std::vector<TEvent> seen;
  TEvent Process(TEvents&, TEvent e) {
    seen.push_back(e);
    return e;
  }
};

TEST_F(FormFixture, start_readsConfiguration_showsStartText_andSetsMenusFromFirmwareScan) {
  ASSERT_TRUE(StartIn("twodevices"));
  // Two lines: the start text, then the note that no port was found, because the port map is
  // empty.
  ASSERT_EQ(view.memo.size(), 2u);
  EXPECT_EQ(view.memo[0].substr(0, 18), "Willkommen Ger\xE4t\r\n");
  EXPECT_EQ(view.memo[1].substr(0, 37), "Keine serielle Schnittstelle gefunden");
  EXPECT_TRUE(view.menuChecked["Deutsch"]);
  EXPECT_FALSE(view.menuChecked["Englisch"]);
  // MultiZ47r_V1.mot names device 0; the EEP file and the Version file are not taken.
  EXPECT_TRUE(view.menuVisible["TGZ47rProgramming"]);
  EXPECT_TRUE(view.menuEnabled["DevMultiZ47r"]);
  EXPECT_EQ(view.menuEnabled.count("DevpHZ47r"), 0u);
  EXPECT_TRUE(view.menuEnabled["LabXXX"]);
  EXPECT_EQ(view.downloadList, (std::vector<std::string>{"MultiZ47r_V1", "pHZ47r"}));
  EXPECT_EQ(form->LanguageFile(), "Update.Deu");
  // -1: no port holds a meter yet.
  EXPECT_EQ(form->Run().MeterPort, -1);
  // Start leaves exactly one process on the queue, so a Recorder registered later is a second one.
  EXPECT_EQ(form->Events().ProcessCount(), 1);
}

TEST_F(FormFixture, start_inEnglish_checksEnglischAndUsesEnglishStartText) {
  ASSERT_TRUE(StartIn("english"));
  EXPECT_TRUE(view.menuChecked["Englisch"]);
  EXPECT_FALSE(view.menuChecked["Deutsch"]);
  ASSERT_GE(view.memo.size(), 1u);
  EXPECT_EQ(view.memo[0], "Welcome device");
  EXPECT_EQ(form->LanguageFile(), "Update.Eng");
}

TEST_F(FormFixture, start_withoutAConfigurationFile_showsItsBoxAndCloses) {
  struct Case {
    const char* folder;
    const char* text;
  };
  // The text, then the full path of the file that was looked for.
  for (Case c : {Case{"nowhere",
                      "Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet\r\n" MU_FIXTURES
                      "/startup/nowhere/Update.ini"},
                 Case{"noprogdevice",
                      "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet\r\n" MU_FIXTURES
                      "/startup/noprogdevice/ProgDevice.ini"}}) {
    // The fixture is reused across cases, so the view is reset; otherwise boxes would pile up from
    // the case before.
    view = test::RecordingView{};
    EXPECT_FALSE(StartIn(c.folder)) << c.folder;
    ASSERT_EQ(view.boxes.size(), 1u) << c.folder;
    EXPECT_EQ(view.boxes[0].text, c.text);
    EXPECT_EQ(view.boxes[0].caption, "Error");
    EXPECT_EQ(view.boxes[0].icon, MsgIcon::Error);
    EXPECT_TRUE(view.closeRequested);
    EXPECT_EQ(form->Outcome(), UpdateOutcome::ConfigMissing);
    EXPECT_TRUE(view.memo.empty());
  }
}

TEST_F(FormFixture, processEvents_dispatchesAllEvents_andServicesWindowAfterEverySecond) {
  ASSERT_TRUE(StartIn("twodevices"));
  Recorder rec;
  form->Events().RegisterProcess<&Recorder::Process>(&rec);
  for (int code : {10100, 10101, 10102}) form->Events().PostEvent(code);
  int before = host.PumpCount();
  // One drain delivers all three events and pumps the host exactly once.
  form->ProcessEvents();
  ASSERT_EQ(rec.seen.size(), 3u);
  EXPECT_EQ(rec.seen[2].Code, 10102);
  EXPECT_EQ(host.PumpCount() - before, 1);
}

TEST_F(FormFixture, processEvents_nestedInsideWindowServicing_skipsServicingUntilCountedPastTen) {
  ASSERT_TRUE(StartIn("twodevices"));
  Recorder rec;
  form->Events().RegisterProcess<&Recorder::Process>(&rec);
  // The servicing of the window starts eleven nested drains of two events.
  int nestedPumps = 0;
  bool inHook = false;
  // inHook keeps the nested pumps from re-entering the hook. Events seen: 2 outer + 11 × 2 nested
  // = 24.
  host.SetOnPump([&] {
    if (inHook) {
      ++nestedPumps;
      return;
    }
    inHook = true;
    for (int i = 0; i < 11; ++i) {
      form->Events().PostEvent(20000 + i);
      form->Events().PostEvent(30000 + i);
      form->ProcessEvents();
    }
    inHook = false;
  });
  form->Events().PostEvent(1);
  form->Events().PostEvent(2);
  form->ProcessEvents();
  EXPECT_EQ(rec.seen.size(), 24u);
  // Drains 1..10 skip the servicing (the 10th counts past 10 and resets the
  // counter); the 11th services the window again.
  EXPECT_EQ(nestedPumps, 1);
}

TEST_F(FormFixture, showProgress_clampsFormatsAndShowsEndTexts) {
  ASSERT_TRUE(StartIn("english"));
  // 45 is shown as " 45.0 %", and the panel puts the given text in front of it.
  EXPECT_EQ(form->ShowProgress("BSL", 45), " 45.0 %");
  EXPECT_EQ(view.panels[4], "BSL 45.0 %");
  EXPECT_EQ(view.title, "Update [ 45.0 %]");
  // Values above 100 are clamped: 150 shows " 100.0 %".
  EXPECT_EQ(form->ShowProgress("", 150), " 100.0 %");
  // -1 clears the title suffix and the panel; -1000 below shows the ready text in both.
  form->ShowProgress("", -1);
  EXPECT_EQ(view.title, "Update");
  EXPECT_EQ(view.panels[4], "");
  form->ShowProgress("", -1000);
  EXPECT_EQ(view.title, "Update [ready]");
  EXPECT_EQ(view.panels[4], "Update [ready]");
}

TEST_F(FormFixture, substitutePlaceholders_replacesEveryPlaceholder_andStopsOnSelfReference) {
  // The meter answered on the only port, COM4: "COM X" is its COM number.
  UpdateFormOptions o = Options("twodevices");
  (*o.Ports)[4] = com1.Path();
  form = std::make_unique<TUpdateForm>(host, view, o);
  ASSERT_TRUE(form->Start());
  form->Run().Identity.DeviceName = "Oxi Z47r";
  // MeterPort is a position among the configured ports, not a COM number: 0 picks the only entry,
  // COM 4.
  form->Run().MeterPort = 0;
  form->Run().Download.MainFile = "OxiZ47r.txt";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"Trennen Sie das NAME von der Schnittstelle COM X.",
                "Trennen Sie das Oxi Z47r von der Schnittstelle COM 4."},
           Case{"NAME und NAME", "Oxi Z47r und Oxi Z47r"},
           Case{"ohne Platzhalter", "ohne Platzhalter"},
           Case{"DATEI\\rNAME", "OxiZ47r.txt\r\nOxi Z47r"},
       })
    EXPECT_EQ(form->SubstitutePlaceholders(c.in), c.out) << c.in;

  form->Run().Identity.DeviceName = "NAME NAME";  // would repeat forever if replaced again
  EXPECT_EQ(form->SubstitutePlaceholders("NAME!"), "NAME NAME!");
  form->Run().Identity.DeviceName.clear();
  // An empty device name falls back to the fixed word shown, not to an empty string.
  EXPECT_EQ(form->SubstitutePlaceholders("NAME"), "Ger\xE4t");
  // A result longer than its buffer is cut to it.
  form->Run().Identity.DeviceName = std::string(100, 'x');
  // Size 80 cuts the result to 79 characters, one less than the size.
  EXPECT_EQ(form->SubstitutePlaceholders("NAME", 80).size(), 79u);
}

TEST_F(FormFixture, logLine_writesOnlyInDebugMode) {
  ASSERT_TRUE(StartIn("twodevices"));
  view.memo.clear();
  // Nothing is logged before debug mode is on.
  form->LogLine("A.1000");
  EXPECT_TRUE(view.memo.empty());
  form->SetDebugMode(true);
  form->Run().Identity.DeviceName = "pH";
  // The logged line goes through placeholder substitution: NAME becomes "pH".
  form->LogLine("NAME");
  EXPECT_EQ(view.memo, std::vector<std::string>{"pH"});
}

TEST_F(FormFixture, fullEventQueue_isReportedInTheLog_notOverwritten) {
  ASSERT_TRUE(StartIn("english"));
  view.memo.clear();
  // Fills the queue to kCapacity exactly; the next post is the first to fail.
  for (int i = 0; i < TEvents::kCapacity; ++i) form->Events().PostEvent(10100 + i);
  EXPECT_FALSE(form->Events().PostEvent(99));
  ASSERT_EQ(view.memo.size(), 1u);
  EXPECT_NE(view.memo[0].find("Internal error"), std::string::npos);
  // The head is still the first event posted, so the refused post overwrote nothing.
  EXPECT_EQ(form->Events().GetEvent().Code, 10100);
}

TEST_F(FormFixture, okButton_locksLanguageMenu_andDeliversKeyOk) {
  ASSERT_TRUE(StartIn("twodevices"));
  Recorder rec;
  form->Events().RegisterProcess<&Recorder::Process>(&rec);
  form->OkBitBtnClick();
  EXPECT_FALSE(view.menuEnabled["Sprache"]);
  ASSERT_EQ(rec.seen.size(), 1u);
  // A single EV_KEY event carrying KEY_OK, after the language menu has been disabled.
  EXPECT_EQ(rec.seen[0], (TEvent{EV_KEY, 0, KEY_OK, 0}));
}

TEST_F(FormFixture, bytesReceivedMessage_becomesComReceivedEventWithTheComNumber) {
  ASSERT_TRUE(StartIn("twodevices"));
  Recorder rec;
  form->Events().RegisterProcess<&Recorder::Process>(&rec);
  host.PostMessage(WindowMessage{WM_V24_RECEIVED, 7, 0});
  // The overrun message yields no event: only the received message reaches the queue, with its 7
  // as the COM number.
  host.PostMessage(WindowMessage{WM_V24_OVERRUN, 7, 0});
  host.ProcessMessages();
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0], (TEvent{EV_MESSAGE, 0, MSG_COM_RECEIVED, 7}));
}

TEST_F(FormFixture, pooledTimers_postTheirHandle_andDelayDivisorShortensThem) {
  form = std::make_unique<TUpdateForm>(host, view, Options("twodevices", 10));
  ASSERT_TRUE(form->Start());
  Recorder rec;
  form->Events().RegisterProcess<&Recorder::Process>(&rec);
  int h = form->Timers().StartTimer(5000);
  // With divisor 10 the 5000 ms timer is due at 500 virtual ms: nothing at 499, the event at 500.
  host.Advance(499);
  EXPECT_TRUE(rec.seen.empty());
  host.Advance(1);
  ASSERT_EQ(rec.seen.size(), 1u);
  // The timer event's third field is the handle StartTimer returned.
  EXPECT_EQ(rec.seen[0], (TEvent{EV_TIMER, 0, h, 0}));
  form->Timers().StopTimer(h);
  // The form's delay is divided too: 1000 ms take 100 virtual ms.
  std::uint64_t t0 = host.Elapsed();
  form->Wait().DelayTime(1000, false);
  EXPECT_EQ(host.Elapsed() - t0, 100u);
}

TEST_F(FormFixture, formClose_showsStopPanel) {
  ASSERT_TRUE(StartIn("twodevices"));
  form->FormClose();
  EXPECT_TRUE(view.stopPanel);
}

// The restarted meter's prompt can come while a loader run still holds the
// line: the step it starts waits for the run's end, and then runs.
TEST_F(FormFixture, aStepThatComesUpInsideARun_waitsForTheRunsEnd) {
  ASSERT_TRUE(StartIn("twodevices"));
  // Marks the meter as identified, so the step can run once the run ends.
  form->Machine().NoteIdentified();
  {
    // The guard's scope is the run: menus stay locked while it lives and unlock when it leaves the
    // scope.
    TUpdateForm::RunGuard run(*form);
    form->Events().PostEvent(MSG_PROGRAM_BSL);
    form->ProcessEvents();
    EXPECT_EQ(form->Outcome(), UpdateOutcome::None);
    EXPECT_TRUE(view.menusLocked);
  }
  EXPECT_FALSE(view.menusLocked);
  // The step held during the run is run by this drain.
  form->ProcessEvents();
  EXPECT_EQ(form->Outcome(), UpdateOutcome::Completed) << "nothing to program: the update ends";
}

}  // namespace
}  // namespace mu

namespace mu {
namespace {

TEST_F(FormFixture, lineErrorDuringTheSearch_triesTheNextRateAtOnce_andTimeOutsThenRepeatIt) {
  ASSERT_TRUE(StartWithPortIn("twodevices"));
  form->OkBitBtnClick();
  // OK starts the search at 4800 baud.
  EXPECT_EQ(view.panels[2], "4800");
  host.PostMessage(WindowMessage{WM_V24_LINEERROR, 1, 0});
  // A line error moves the search on to 9600 at once and sets LineErrorSeen.
  host.ProcessMessages();
  EXPECT_TRUE(form->Run().LineErrorSeen);
  EXPECT_EQ(view.panels[2], "9600");
  // The next two time-outs stay on 9600 instead of stepping on again.
  for (int i = 0; i < 2; ++i) {
    host.Advance(5000);
    EXPECT_EQ(view.panels[2], "9600") << "time-out " << i;
  }
}

TEST_F(FormFixture, searchWithoutAnswer_stepsThroughTheRatesOncePerTimeOut) {
  ASSERT_TRUE(StartWithPortIn("twodevices"));
  form->OkBitBtnClick();
  std::vector<std::string> seen = {view.panels[2]};
  for (int i = 0; i < 5; ++i) {
    host.Advance(5000);
    seen.push_back(view.panels[2]);
  }
  // Five 5000 ms time-outs walk 4800, 9600, 19200, 2400, 1200 and then BL-Baud.
  EXPECT_EQ(seen, (std::vector<std::string>{"4800", "9600", "19200", "2400", "1200", "BL-Baud"}));
}

// A loader's byte is an answer only to the search's probe: one that comes
// at any other time (a loader after a failed run) starts no lab download.
TEST_F(FormFixture, labAnswer_startsTheLabDownloadOnlyWhileTheProbeIsOutstanding) {
  ASSERT_TRUE(StartWithPortIn("twodevices"));
  form->OkBitBtnClick();
  // Enabled here so the test can see the lab download disable it.
  view.menuEnabled["LabXXX"] = true;
  form->Events().PostEvent(MSG_LAB_ANSWER, 'Q');
  form->ProcessEvents();
  EXPECT_TRUE(view.menuEnabled["LabXXX"]) << "no probe was sent yet";
  // Five time-outs bring the search to BL-Baud, where the probe is outstanding.
  for (int i = 0; i < 5; ++i) host.Advance(5000);
  ASSERT_EQ(view.panels[2], "BL-Baud");
  form->Events().PostEvent(MSG_LAB_ANSWER, 'Q');
  form->ProcessEvents();
  EXPECT_FALSE(view.menuEnabled["LabXXX"]) << "the probe's answer starts it";
}

}  // namespace
}  // namespace mu
