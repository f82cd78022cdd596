// The update state machine driven event by event on the fake host: the
// meter is played by posting its prompts and replies; what the machine
// sends is read from the log of debug mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppMessages.h"
#include "app/MeterCommands.h"
#include "app/MeterLink.h"
#include "app/UpdateForm.h"
#include "app/UpdateMachine.h"
#include "fakes/ProgramFolder.h"
#include "fakes/PtyPair.h"
#include "fakes/RecordingView.h"
#include "fakes/WaitingHost.h"
#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

struct MachineFixture : ::testing::Test {
  test::ProgramFolder folder;
  test::PtyPair com1;  // the search needs a port that opens; nobody answers on it
  test::PtyPair com2;  // a second port of the search
  test::WaitingHost waiting;  // the ports' arrivals can be waited for
  FakeHost& host = waiting.Inner();
  test::RecordingView view;
  std::unique_ptr<TUpdateForm> form;

  MachineFixture() {
    fs::copy(fs::path(MU_FIXTURES) / "startup" / "twodevices", folder.Path());
    NewForm();
  }
  ~MachineFixture() override { form.reset(); }

  // Each case of a table on a form of its own.
  void NewForm() {
    form.reset();
    view = test::RecordingView{};
    UpdateFormOptions o;
    o.Folder = folder.Path();
    o.Ports.emplace();
    (*o.Ports)[1] = com1.Path();
    (*o.Ports)[2] = com2.Path();
    form = std::make_unique<TUpdateForm>(waiting, view, o);
    EXPECT_TRUE(form->Start());
    form->SetDebugMode(true);  // every command goes to the log
  }

  TUpdateMachine& Machine() { return form->Machine(); }
  TMeterLink& Link() { return form->Link(); }

  // OK in the given start mode; the meter then answers on COM1 and (unless
  // told otherwise) counts as identified, so its prompts walk the steps.
  void StartAndFind(int startMode = 0, bool identified = true) {
    NewForm();
    form->Run().StartMode = startMode;
    form->OkBitBtnClick();
    form->Run().MeterPort = 0;
    if (identified) Machine().NoteIdentified();
    view.memo.clear();
  }
  // `text` must outlive the drain: literals only.
  void Post(std::int32_t code, const char* text = nullptr) {
    form->Events().PostEvent(code, reinterpret_cast<std::intptr_t>(text));
    form->ProcessEvents();
  }
  void Prompt() { Post(MSG_METER_ACK); }
  // The commands logged since the last call, without CR LF.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> sent;
    for (const std::string& line : view.memo)
      if (line.rfind("A.", 0) == 0) sent.push_back(line.substr(0, line.find('\r')));
    view.memo.clear();
    return sent;
  }
  bool MemoHas(std::string_view part) const {
    for (const std::string& line : view.memo)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

using Sent = std::vector<std::string>;

// ---- search ---------------------------------------------------------------------

TEST_F(MachineFixture, searchTimeOuts_stepTheRates_thenProbeTwice_thenReportNoMeterAndSearchAgain) {
  form->OkBitBtnClick();
  for (int i = 0; i < 5; ++i) host.Advance(TUpdateMachine::kReplyMs);
  ASSERT_EQ(view.panels[2], "BL-Baud");
  EXPECT_EQ(Link().ProbeState, meter::kProbeSent);
  host.Advance(TUpdateMachine::kReplyMs);
  EXPECT_EQ(Link().ProbeState, meter::kProbeRepeated) << "the probe is repeated once";
  EXPECT_EQ(view.panels[2], "BL-Baud");
  EXPECT_TRUE(view.boxes.empty());
  host.Advance(TUpdateMachine::kReplyMs);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text.rfind("Kein Ger\xE4t gefunden !!", 0), 0u);
  // The first report starts the search again.
  EXPECT_EQ(view.panels[2], "4800");
  EXPECT_EQ(Link().ProbeState, meter::kNoProbe);
}

// A loader's answer counts only while the search's probe is outstanding;
// taking it ends the probe.
TEST_F(MachineFixture, loaderAnswer_isTakenOnlyWhileTheProbeIsOutstanding) {
  struct Case {
    int probeState;
    bool taken;
  };
  for (std::int32_t code : {MSG_BOOT_ANSWER, MSG_LAB_ANSWER}) {
    for (Case c : {Case{meter::kNoProbe, false}, Case{meter::kProbeSent, true},
                   Case{meter::kProbeRepeated, true}, Case{1, false}}) {
      NewForm();
      form->OkBitBtnClick();
      Link().ProbeState = c.probeState;
      const int timer = form->Run().ReplyTimer;
      Post(code, code == MSG_BOOT_ANSWER ? "BSL 2.1" : nullptr);
      EXPECT_EQ(form->Run().ReplyTimer == 0, c.taken) << code << " in probe state " << c.probeState;
      EXPECT_EQ(Link().ProbeState, c.taken ? meter::kNoProbe : c.probeState);
      if (!c.taken) {
        EXPECT_EQ(form->Run().ReplyTimer, timer);
      }
    }
  }
}

// Bytes from a port of the search, read as the window reads them.
void Arrive(MachineFixture& f, test::PtyPair& port, const std::string& bytes) {
  const std::size_t before = f.waiting.Posted().size();
  port.Send(bytes);
  ASSERT_TRUE(f.waiting.WaitForPosted(before + 1, std::chrono::milliseconds(2000)));
  f.host.ProcessMessages();
}

// A port whose prompt started an identification that never completes is
// passed over; the search goes on, and the other port's prompt is taken.
// Until then the candidate's noise moves nothing but its identification.
TEST_F(MachineFixture, promptingPort_notIdentified_isPassedOver_andTheSearchGoesOn) {
  form->OkBitBtnClick();
  com1.Receive(1 << 12, std::chrono::milliseconds(100));
  com2.Receive(1 << 12, std::chrono::milliseconds(100));
  Arrive(*this, com1, "!\r\n");
  ASSERT_EQ(form->Run().MeterPort, 0);
  EXPECT_EQ(com1.Receive(8), "A.1000\r\n");
  Arrive(*this, com2, "!\r\n");
  EXPECT_EQ(form->Run().MeterPort, 0) << "a candidate has the line";
  Arrive(*this, com1, "!\r\n");
  EXPECT_EQ(com1.Receive(8), "A.2003\r\n");
  // Reply numbers in noise: not the PCB number that is due, nor a step.
  Arrive(*this, com1, "I.31\r\nI.30\r\nI.21#1.05\r\n!\r\n");
  EXPECT_EQ(form->Outcome(), UpdateOutcome::None);
  EXPECT_TRUE(form->Run().Identity.SoftwareVersion.empty());
  EXPECT_EQ(Machine().IdentIndex, 1);
  view.memo.clear();
  host.Advance(TUpdateMachine::kReplyMs);
  EXPECT_TRUE(MemoHas("(COM 1 passed over: its identification did not complete (no plausible "
                      "reply to A.2003 in time); the search goes on with the other ports)"));
  EXPECT_EQ(form->Run().MeterPort, -1);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::None);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(com2.Receive(12), "\r\n\r\nA.1111\r\n") << "the rate's start command again";
  EXPECT_EQ(com1.Receive(1, std::chrono::milliseconds(100)), "") << "nothing more to COM 1";
  Arrive(*this, com1, "!\r\n");
  EXPECT_EQ(form->Run().MeterPort, -1) << "COM 1 stays passed over";
  Arrive(*this, com2, "!\r\n");
  EXPECT_EQ(form->Run().MeterPort, 1);
  EXPECT_EQ(com2.Receive(8), "A.1000\r\n");
}

// A port whose bytes hold a loader's answer to the probe is checked first:
// noise fails the check and is passed over, the probe goes on and no lab
// download starts.
TEST_F(MachineFixture, probeAnswerInNoise_isCheckedAndPassedOver_noLoaderRunStarts) {
  view.menuEnabled["LabXXX"] = true;
  form->OkBitBtnClick();
  for (int i = 0; i < 5; ++i) host.Advance(TUpdateMachine::kReplyMs);
  ASSERT_EQ(Link().ProbeState, meter::kProbeSent);
  com1.Receive(1 << 12, std::chrono::milliseconds(100));
  Arrive(*this, com1, "xy\x90z");
  EXPECT_EQ(com1.Receive(1), "\x80") << "the check's SYNC";
  Arrive(*this, com1, "Q!\r\n");
  EXPECT_TRUE(MemoHas("(COM 1 passed over: the SYNC of the boot-loader check was answered 51 21 0D 0A"));
  EXPECT_EQ(form->Run().MeterPort, -1);
  EXPECT_TRUE(view.menuEnabled["LabXXX"]) << "no lab download";
  EXPECT_EQ(Link().ProbeState, meter::kProbeSent);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::None);
  host.Advance(TUpdateMachine::kReplyMs);
  EXPECT_EQ(Link().ProbeState, meter::kProbeRepeated) << "the probe's course goes on";
}

// ---- identification ---------------------------------------------------------------

TEST_F(MachineFixture, identification_eachReplyAsksForTheNextField) {
  StartAndFind(0);
  struct Row {
    std::int32_t code;  // 0: a prompt
    const char* text;
    Sent sent;
  };
  const Row rows[] = {
      {0, nullptr, {"A.1000"}},      {0, nullptr, {"A.2003"}}, {23, "PCB 4711", {"A.2000"}},
      {20, "55555.000", {"A.2001"}}, {21, "1.05", {"A.4001"}},
  };
  for (const Row& r : rows) {
    if (r.code == 0)
      Prompt();
    else
      Post(r.code, r.text);
    EXPECT_EQ(TakeSent(), r.sent) << "after " << r.code;
  }
  EXPECT_EQ(form->Run().Identity.PcbNumber, "PCB 4711");
  EXPECT_EQ(form->Run().Identity.DeviceNumber, "55555.000");
  EXPECT_EQ(form->Run().Identity.DeviceVersion, 105);
  EXPECT_EQ(Machine().Step, UpdateStep::PreProgram);
  EXPECT_EQ(Machine().IdentIndex, 4);
}

TEST_F(MachineFixture, identification_inStartMode1_beginsWithTheFirstIdentCommand) {
  StartAndFind(1);
  Prompt();
  EXPECT_EQ(TakeSent(), Sent{"A.2003"});
  EXPECT_EQ(Machine().Step, UpdateStep::PreProgram);
}

TEST_F(MachineFixture, identification_everyCodeOfAFamilyFillsItsField) {
  struct Case {
    std::int32_t code;
    std::string MeterIdentity::*field;
  };
  for (Case c :
       {Case{23, &MeterIdentity::PcbNumber}, Case{203, &MeterIdentity::PcbNumber},
        Case{2013, &MeterIdentity::PcbNumber}, Case{20, &MeterIdentity::DeviceNumber},
        Case{200, &MeterIdentity::DeviceNumber}, Case{2010, &MeterIdentity::DeviceNumber},
        Case{21, &MeterIdentity::SoftwareVersion}, Case{201, &MeterIdentity::SoftwareVersion},
        Case{2011, &MeterIdentity::SoftwareVersion}}) {
    StartAndFind(0);
    Post(c.code, "2.34");
    EXPECT_EQ(form->Run().Identity.*c.field, "2.34") << c.code;
    EXPECT_EQ(TakeSent().size(), 1u) << c.code << ": the next identification command";
  }
  for (std::int32_t code : {0, 22, 24, 202, 2012, 2014, 10023})
    EXPECT_EQ(meter::FamilyOf(code), meter::ReplyFamily::None) << code;
}

// A meter before software 1.00 reports no serial number: the machine answers
// for it with a blank one and goes on to the download preparation.
TEST_F(MachineFixture, versionBelow100_skipsTheSerialNumber_unlessItSaysYYY) {
  struct Case {
    const char* version;
    Sent sent;
  };
  for (Case c : {Case{"0.99", {"A.1111"}}, Case{"Y.YY", {"A.4001"}}, Case{"1.00", {"A.4001"}}}) {
    StartAndFind(0);
    Post(20, "99999.000");  // no device block has it: the preparation says no
    TakeSent();
    Post(21, c.version);
    EXPECT_EQ(TakeSent(), c.sent) << c.version;
  }
}

TEST_F(MachineFixture, sensorVersionReply_withTheFileTransfer_setsOnlyTheSensorVersion) {
  StartAndFind(0);
  form->Run().LoaderKind = LoaderKindId::FileTransfer;
  Post(meter::kReplySensorVersion, "3.10");
  EXPECT_EQ(form->Run().Identity.SensorVersion, 310);
  EXPECT_TRUE(form->Run().Identity.SoftwareVersion.empty());
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(MachineFixture, refusedDownload_sendsTheFinalCommand_andEndsTheUpdate) {
  StartAndFind(0);
  Post(20, "99999.000");
  TakeSent();
  Post(25, "123456");
  EXPECT_EQ(TakeSent(), Sent{"A.1111"});
  EXPECT_TRUE(Machine().Finished);
  EXPECT_EQ(Machine().IdentIndex, 0);
  EXPECT_EQ(form->Run().ReplyTimer, 0);
  EXPECT_TRUE(view.okEnabled);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::NoDownload);
  // Steps 2 ... 7 do nothing once the update has finished.
  Machine().Step = UpdateStep::CheckVersion;
  Prompt();
  EXPECT_EQ(form->Outcome(), UpdateOutcome::NoDownload);
}

// ---- prompts -----------------------------------------------------------------------

TEST_F(MachineFixture, prompt_withoutPreFile_skipsToThePreparation) {
  StartAndFind(0);
  Machine().Step = UpdateStep::PreProgram;
  form->Run().Download.PreFile = "ab";
  form->Run().Download.MainFile.clear();  // the outside updater fails at once: an abort
  Prompt();
  EXPECT_EQ(Machine().Step, UpdateStep::ProgramBsl);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::Aborted) << "MSG_PREPARE_DEVICE ran";
}

// ---- version decision ----------------------------------------------------------------

TEST_F(MachineFixture, versionCheck_sendsTheBootCommandOnlyWhenTheMainFileIsDue) {
  struct Case {
    std::int32_t message;
    std::int32_t meter, file;
    bool forced;
    const char* boot;  // nullptr: no download, the update ends
  };
  for (Case c : {Case{MSG_CHECK_VERSION, 104, 105, false, "A.1230"},
                 Case{MSG_CHECK_VERSION, 105, 105, true, "A.1230"},
                 Case{MSG_CHECK_VERSION, 105, 105, false, nullptr},
                 Case{MSG_CHECK_VERSION, 106, 105, true, nullptr},
                 Case{MSG_CHECK_VERSION2, 104, 105, false, "A.1200"}}) {
    StartAndFind(0);
    Link().BootCommand = "A.1230\r\n";
    form->Run().Identity.DeviceVersion = c.meter;
    form->Run().Identity.FileVersionNum1 = c.file;
    form->Run().Identity.ForcedDownload = c.forced;
    Machine().Step = UpdateStep::CheckVersion;
    Post(c.message);
    if (c.boot) {
      EXPECT_EQ(TakeSent(), Sent{c.boot}) << c.meter << " " << c.file;
      EXPECT_EQ(Machine().Step, UpdateStep::CheckVersion);
      EXPECT_EQ(form->Outcome(), UpdateOutcome::None);
    } else {
      EXPECT_EQ(Machine().Step, UpdateStep::ProgramBasic) << c.meter << " " << c.file;
      EXPECT_EQ(form->Outcome(), UpdateOutcome::Completed) << "nothing else to program";
    }
  }
}

// Reply 920 starts the version check, except on old meters of one device
// number, which first need "A.1500".
TEST_F(MachineFixture, readyForCheck_oldDevicesGetTheirCommandFirst) {
  struct Case {
    const char* device;
    std::int32_t version;
    bool oldDevice;
  };
  for (Case c : {Case{"20363.000", 104, true}, Case{"20363.000", 105, false},
                 Case{"21130.000", 104, false}}) {
    StartAndFind(0);
    form->Run().Identity.DeviceNumber = c.device;
    form->Run().Identity.DeviceVersion = c.version;
    form->Run().Identity.FileVersionNum1 = c.version;  // not due: the check ends the update
    Post(meter::kReplyReadyForCheck);
    const Sent sent = TakeSent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "A.1500"), c.oldDevice ? 1 : 0)
        << c.device << " " << c.version;
    EXPECT_EQ(form->Outcome(), c.oldDevice ? UpdateOutcome::None : UpdateOutcome::Completed);
  }
}

// ---- one end per run ---------------------------------------------------------------------

// After an abort, nothing of the run moves on: the meter's late prompts and
// replies neither finish the update nor send a command.
TEST_F(MachineFixture, afterAnAbort_latePromptsAndRepliesNeitherFinishNorSend) {
  struct Case {
    const char* what;
    std::int32_t code;
    UpdateStep step;
  };
  for (Case c : {Case{"the prompt after the firmware", MSG_METER_ACK, UpdateStep::AfterMain},
                 Case{"the program step", MSG_PROGRAM_BSL, UpdateStep::AfterMain},
                 Case{"the meter's 'done'", meter::kReplyDone, UpdateStep::AfterMain},
                 Case{"the storing reply", meter::kReplyStoring, UpdateStep::AfterMain},
                 Case{"a prompt at the version check", MSG_METER_ACK, UpdateStep::CheckVersion}}) {
    StartAndFind(0);
    Post(MSG_ABORT);
    ASSERT_EQ(form->Outcome(), UpdateOutcome::Aborted);
    TakeSent();
    Machine().Step = c.step;
    Post(c.code);
    host.Advance(5000);
    EXPECT_EQ(form->Outcome(), UpdateOutcome::Aborted) << c.what;
    EXPECT_EQ(TakeSent(), Sent{}) << c.what;
    EXPECT_FALSE(MemoHas("erfolgreich")) << c.what;
  }
}

// The identification's replies come without a prompt: a "!" among them is
// no step of the update, and the identification goes on.
TEST_F(MachineFixture, promptDuringTheIdentification_isIgnored_theIdentificationGoesOn) {
  StartAndFind(0, /*identified=*/false);
  Prompt();
  Prompt();
  EXPECT_EQ(TakeSent(), (Sent{"A.1000", "A.2003"}));
  Prompt();  // an extra "!" where the PCB number is due
  Prompt();
  EXPECT_EQ(TakeSent(), Sent{});
  EXPECT_EQ(Machine().Step, UpdateStep::PreProgram);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::None);
  Post(23, "11010.100");
  EXPECT_EQ(TakeSent(), Sent{"A.2000"});
}

// Only a meter that told who it is can finish an update.
TEST_F(MachineFixture, finishWithoutIdentifiedMeter_endsAsAbort_notAsSuccess) {
  StartAndFind(0, /*identified=*/false);
  Post(meter::kReplyDone);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::Aborted);
  EXPECT_FALSE(MemoHas("erfolgreich"));
  EXPECT_TRUE(MemoHas("nicht vollst\xE4ndig gemeldet"));
  EXPECT_EQ(TakeSent(), Sent{}) << "no final command";
}

// A question waiting for the user is not the meter's silence: the watchdog
// pauses, and starts its whole time anew once the box is answered.
TEST_F(MachineFixture, watchdog_pausesWhileABoxWaits_thenCountsAnew) {
  constexpr std::uint32_t kWatchdog = 120000;
  StartAndFind(0);
  StopReplyTimer(form->Run(), form->Timers());
  view.onBox = [&] { host.Advance(3 * kWatchdog); };
  form->View().MessageBox("Gleiche Version. Trotzdem?", "Info", MsgIcon::Question,
                          MsgButtons::YesNo);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::None) << "no abort behind the box";
  host.Advance(kWatchdog - 1000);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::None) << "the time counts from the answer";
  host.Advance(2000);
  EXPECT_EQ(form->Outcome(), UpdateOutcome::Aborted);
  EXPECT_TRUE(MemoHas("seit 120 s nicht geantwortet"));
}

// ---- answer time-outs -------------------------------------------------------------------

TEST_F(MachineFixture, bootCommand_withoutAnswer_endsTheUpdateNamingIt_andAnAnswerStopsTheTime) {
  for (bool answered : {false, true}) {
    StartAndFind(0);
    form->Run().Identity.FileVersionNum1 = 200;
    Post(MSG_CHECK_VERSION);
    host.Advance(TUpdateMachine::kAnswerMs - 1);
    EXPECT_EQ(form->Outcome(), UpdateOutcome::None);
    if (answered) Prompt();
    host.Advance(TUpdateMachine::kAnswerMs);
    EXPECT_EQ(form->Outcome(), answered ? UpdateOutcome::None : UpdateOutcome::Aborted);
    EXPECT_EQ(MemoHas("Das Messger\xE4t hat auf A.1200 nicht geantwortet."), !answered);
  }
}

TEST_F(MachineFixture,
       awaitAnswer_endsTheRunAfterItsTime_restartsOnEachCall_andStopAwaitingEndsIt) {
  enum class Then { Nothing, AwaitAgain, Stop };
  struct Case {
    Then then;  // done kAnswerMs - 1 after the first call
    int afterMs;
    bool aborted;
  };
  constexpr int T = TUpdateMachine::kAnswerMs;
  for (Case c : {Case{Then::Nothing, 1, true}, Case{Then::AwaitAgain, T - 1, false},
                 Case{Then::AwaitAgain, T, true}, Case{Then::Stop, 2 * T, false}}) {
    StartAndFind(0);
    Machine().AwaitAnswer("A.12010#file.bin,3\r\n");
    host.Advance(T - 1);
    ASSERT_EQ(form->Outcome(), UpdateOutcome::None);
    if (c.then == Then::AwaitAgain) Machine().AwaitAnswer("A.12010#file.bin,4\r\n");
    if (c.then == Then::Stop) Machine().StopAwaiting();
    host.Advance(static_cast<std::uint32_t>(c.afterMs));
    const bool aborted = form->Outcome() == UpdateOutcome::Aborted;
    EXPECT_EQ(aborted, c.aborted) << static_cast<int>(c.then) << " " << c.afterMs;
    EXPECT_EQ(MemoHas("hat auf A.12010 nicht geantwortet"), c.aborted) << "the command is named";
  }
}

// After Load PC the restarted firmware's prompt is due within kRestartMs.
TEST_F(MachineFixture, awaitingRestart_thePromptContinuesTheUpdate_itsAbsenceEndsIt) {
  for (bool restarts : {true, false}) {
    StartAndFind(0);
    Machine().Step = UpdateStep::AfterMain;
    Machine().AwaitingRestart = true;
    form->Run().ReplyTimer = form->Timers().StopTimer(form->Run().ReplyTimer);
    form->Run().ReplyTimer = form->Timers().StartTimer(TUpdateMachine::kRestartMs);
    host.Advance(TUpdateMachine::kRestartMs - 1);
    if (restarts) Prompt();
    host.Advance(1);
    EXPECT_FALSE(Machine().AwaitingRestart);
    EXPECT_EQ(form->Outcome(), restarts ? UpdateOutcome::Completed : UpdateOutcome::Aborted);
    EXPECT_EQ(MemoHas("nach der Programmierung nicht neu gestartet"), !restarts);
  }
}

// ---- steps inside a run ---------------------------------------------------------------

TEST_F(MachineFixture, stepsThatProgramOrEnd_waitForTheRunsEnd_promptsAndRepliesDoNot) {
  struct Case {
    std::int32_t code;
    bool deferred;
  };
  for (Case c : {Case{MSG_PROGRAM_BSL, true}, Case{MSG_ABORT, true}, Case{meter::kReplyDone, true},
                 Case{MSG_CHECK_VERSION, true}, Case{MSG_METER_ACK, false},
                 Case{meter::kReplyRs232Link, false}}) {
    StartAndFind(0);
    Machine().Step = UpdateStep::Done;
    {
      TUpdateForm::RunGuard run(*form);
      Post(c.code);
      EXPECT_EQ(form->Outcome(), UpdateOutcome::None) << c.code;
      if (c.code == MSG_METER_ACK) {
        EXPECT_EQ(Machine().Step, Next(UpdateStep::Done));
      }
      if (c.code == meter::kReplyRs232Link) {
        EXPECT_TRUE(form->Run().Identity.Rs232Link);
      }
    }
    form->ProcessEvents();
    EXPECT_EQ(form->Outcome() != UpdateOutcome::None, c.deferred)
        << c.code << " runs after the run";
  }
}

}  // namespace
}  // namespace mu
