// The outside updaters: the command lines of the two programs, the child
// process they run in, and RunHexLoader / RunPic32Loader on a form with a
// pseudo-terminal port and the fakes of tests/fakes in its program folder.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/OutsideUpdaters.h"
#include "app/UpdateForm.h"
#include "fakes/ProgramFolder.h"
#include "fakes/PtyPair.h"
#include "fakes/RecordingView.h"
#include "loaders/HexLoad.h"
#include "platform/ChildProcess.h"
#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// For HexProgramArguments the third argument chooses the baud rate: true gives 9600, false gives
// 38400. The port number always follows "-com" or "-c" as a decimal number.
TEST(OutsideCommandLines, argumentsForCom3AndCom12) {
  EXPECT_EQ(HexProgramArguments("image.hex", 3, false),
            (Args{"image.hex", "-com3", "-baudrate38400", "-auto", "-exit"}));
  EXPECT_EQ(HexProgramArguments("image.hex", 12, true),
            (Args{"image.hex", "-com12", "-baudrate9600", "-auto", "-exit"}));
  EXPECT_EQ(Pic32ProgramArguments("image.hex", 3), (Args{"-fimage.hex", "-c3", "-b7", "-a"}));
  // In decimal: one character "1" + index would have sent ';' for COM12.
  EXPECT_EQ(Pic32ProgramArguments("image.hex", 12), (Args{"-fimage.hex", "-c12", "-b7", "-a"}));
  // A name with blanks stays one argument: no shell splits it.
  EXPECT_EQ(HexProgramArguments("new image.hex", 1, false).front(), "new image.hex");
}

// ---- the child process ---------------------------------------------------------------

struct ChildProcessTest : ::testing::Test {
  // The fake program is copied into the folder as "tool". Side files steer it: "tool.exit" sets
  // its exit status, "tool.hold" keeps it running, and "tool.log" gets one tab-separated line per
  // run.
  test::ProgramFolder folder;
  std::string program = (folder / "tool").string();
  void SetUp() override { folder.Put(MU_FAKE_PROGRAM, "tool"); }
};

TEST_F(ChildProcessTest, runsWithTheArgumentVectorInItsFolder_andGivesItsExitStatus) {
  folder.Write("tool.exit", "7");
  ChildProcess child;
  ASSERT_EQ(child.Start(program, {"a b", "-x"}, folder.Path().string()), 0);
  // WaitStep(ms) returns true once the child has ended, so this loop waits in 200 ms steps until
  // then.
  while (!child.WaitStep(200)) {
  }
  EXPECT_EQ(child.ExitCode(), 7);
  EXPECT_FALSE(child.Running());
  // The first logged field is the child's working folder, which shows the third Start argument
  // took effect. "a b" arrives as a single argument.
  EXPECT_EQ(test::SplitTabs(folder.Lines("tool.log").at(0)),
            (Args{folder.Path().string(), program, "a b", "-x"}));
}

// With the hold file present the child keeps running, so WaitStep(20) returns false once its time
// is up. Kill ends and reaps the child, whose status then reads as 128 plus the signal number.
TEST_F(ChildProcessTest, stepEndsAfterItsTimeWhileTheChildRuns_andKillReapsIt) {
  folder.Write("tool.hold", "");
  ChildProcess child;
  ASSERT_EQ(child.Start(program, {}), 0);
  EXPECT_FALSE(child.WaitStep(20));
  EXPECT_TRUE(child.Running());
  child.Kill();
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.ExitCode(), 128 + SIGKILL);
}

// Start reports a failure as an errno value: ENOENT for a missing program or a missing working
// folder, and EACCES for a file that cannot be executed. After these failures nothing is running,
// and WaitStep(0) returns true at once.
TEST_F(ChildProcessTest, programThatCannotRun_isAnErrorOfStart) {
  ChildProcess child;
  EXPECT_EQ(child.Start((folder / "missing").string(), {}), ENOENT);
  folder.Write("plain", "not a program");
  EXPECT_EQ(child.Start((folder / "plain").string(), {}), EACCES);
  EXPECT_EQ(child.Start(program, {}, (folder / "no-such-folder").string()), ENOENT);
  EXPECT_FALSE(child.Running());
  EXPECT_TRUE(child.WaitStep(0));
}

// ---- the updaters on a form ----------------------------------------------------------

const fs::path kFixtures = fs::path(MU_FIXTURES) / "startup" / "twodevices";

// Builds a form over a pseudo-terminal registered as COM3, with the configuration of the
// twodevices fixture and an 8000-byte image. SetUp moves the port to 19200 baud so that
// ExpectPortBack can tell restored settings from a port that was merely reopened.
struct OutsideUpdaters : ::testing::Test {
  test::PtyPair com3;
  FakeHost host;
  test::RecordingView view;
  test::ProgramFolder folder;
  std::unique_ptr<TUpdateForm> form;
  LineConfig before;

  void SetUp() override {
    for (const char* name : {"Update.ini", "ProgDevice.ini"})
      fs::copy_file(kFixtures / name, folder / name);
    folder.Write("image.hex", std::string(8000, 'x'));
    UpdateFormOptions o;
    o.Folder = folder.Path();
    o.Ports = std::map<int, std::string>{{3, com3.Path()}};
    form = std::make_unique<TUpdateForm>(host, view, o);
    ASSERT_TRUE(form->Start());
    // MeterPort 0 selects the form's first port, the pseudo-terminal that Port() returns.
    form->Run().MeterPort = 0;
    form->Run().Download.MainFile = "image.hex";
    ASSERT_TRUE(Port().IsOpen());
    // Away from the record's 4800 baud, so that reopening alone would not
    // bring it back.
    Port().ChangeBaudrate(B_19200);
    before = Port().LoadV24Parameter();
    ASSERT_EQ(before.Baud, 19200);
  }

  TComPort& Port() { return *form->Port(0); }
  // Returns one argument vector for each recorded run of the named fake program.
  std::vector<Args> Runs(const std::string& program) {
    std::vector<Args> runs;
    for (const std::string& line : folder.Lines(program + ".log"))
      runs.push_back(test::SplitTabs(line));
    return runs;
  }
  // The updater must leave the port open with exactly the parameters saved in SetUp, 19200 baud
  // included.
  void ExpectPortBack() {
    EXPECT_TRUE(Port().IsOpen());
    EXPECT_EQ(Port().LoadV24Parameter(), before);
  }
};

// An exit status of 1 makes the loader run again, up to three runs, after which it returns 1.
// Every run gets the same arguments, and afterwards the window title is back to "Update".
TEST_F(OutsideUpdaters, pic32Loader_runsThreeTimesWhileTheProgramExitsWith1_andFails) {
  const std::string name(kPic32Program);
  folder.Put(MU_FAKE_PROGRAM, name);
  folder.Write(name + ".exit", "1");
  EXPECT_EQ(form->DownloadOps().RunPic32Loader("image.hex"), 1);
  const auto runs = Runs(name);
  ASSERT_EQ(runs.size(), 3u);
  for (const Args& run : runs)
    EXPECT_EQ(run, (Args{folder.Path().string(), (folder / name).string(), "-fimage.hex", "-c3",
                         "-b7", "-a"}));
  EXPECT_FLOAT_EQ(form->Run().Download.ExpectedDuration, 10.0f);  // 8000 bytes / 800
  ExpectPortBack();
  EXPECT_EQ(view.title, "Update");
}

// The ".exit" file lists one status per run. Only status 1 leads to another run: "1 1 0" succeeds
// on the third run, "2" stops at once, and "1 5" stops on its second run and returns 5.
TEST_F(OutsideUpdaters, outsideProgram_runsAgainOnlyAfterExitStatus1) {
  struct Case {
    const char* statuses;
    std::size_t runs;
    int result;
  };
  for (const Case& c : {Case{"0", 1, 0}, Case{"1 0", 2, 0}, Case{"1 1 0", 3, 0}, Case{"2", 1, 2},
                        Case{"1 5", 2, 5}}) {
    SCOPED_TRACE(c.statuses);
    const std::string name(kPic32Program);
    folder.Put(MU_FAKE_PROGRAM, name);
    folder.Write(name + ".exit", c.statuses);
    // The log is removed per case so that Runs counts only this case's runs.
    fs::remove(folder / (name + ".log"));
    EXPECT_EQ(form->DownloadOps().RunPic32Loader("image.hex"), c.result);
    EXPECT_EQ(Runs(name).size(), c.runs);
  }
}

// No program was put in the folder, so starting it fails. The memo's last line names the program's
// path and the system's reason, the call returns non-zero, and the port is still restored.
TEST_F(OutsideUpdaters, programThatCannotStart_countsAsARun_isReported_andFails) {
  EXPECT_NE(form->DownloadOps().RunPic32Loader("image.hex"), 0);
  ASSERT_FALSE(view.memo.empty());
  EXPECT_NE(view.memo.back().find((folder / std::string(kPic32Program)).string()),
            std::string::npos);
  EXPECT_NE(view.memo.back().find("No such file"), std::string::npos);
  ExpectPortBack();
}

TEST_F(OutsideUpdaters, windowIsServedWhileTheProgramRuns) {
  // The program holds until its hold file goes; only a pump during the wait
  // can take it away.
  const std::string name(kPic32Program);
  folder.Put(MU_FAKE_PROGRAM, name);
  folder.Write(name + ".hold", "");
  // Each pump during the wait checks whether the program has logged its start, and then removes
  // the hold file so the program can end.
  host.SetOnPump([&] {
    if (folder.Exists(name + ".log")) fs::remove(folder / (name + ".hold"));
  });
  EXPECT_EQ(form->DownloadOps().RunPic32Loader("image.hex"), 0);
  EXPECT_EQ(Runs(name).size(), 1u);
}

// Without the library the hex loader runs the hex program, retrying on status 1 up to three times.
// Its arguments carry COM3, taken from the meter port, and 38400 baud.
TEST_F(OutsideUpdaters, hexLoaderWithoutLibrary_runsZeziDoz_withTheMeterPortAndBaudRate) {
  const std::string name(kHexProgram);
  folder.Put(MU_FAKE_PROGRAM, name);
  folder.Write(name + ".exit", "1");
  EXPECT_EQ(form->DownloadOps().RunHexLoader("image.hex"), 1);
  ASSERT_EQ(Runs(name).size(), 3u);
  EXPECT_EQ(Runs(name)[0], (Args{folder.Path().string(), (folder / name).string(), "image.hex",
                                 "-com3", "-baudrate38400", "-auto", "-exit"}));
  EXPECT_FLOAT_EQ(form->Run().Download.ExpectedDuration, 4.0f);  // 8000 bytes / 2000
  ExpectPortBack();

  // A main file marked with "@" keeps the meter at 9600 baud.
  fs::remove(folder / (name + ".log"));
  folder.Write(name + ".exit", "0");
  form->Run().Download.MainAtMark = true;
  EXPECT_EQ(form->DownloadOps().RunHexLoader("image.hex"), 0);
  // Index 4 of the logged vector is the baud argument; before it come the folder, the program, the
  // file and the port.
  EXPECT_EQ(Runs(name).at(0).at(4), "-baudrate9600");
}

// With the library present it does the download and the hex program is never run. The progress bar
// must end at its maximum of 105. The library's log shows seven calls: Init with port 3 first, and
// Program with the full path of the image fourth.
TEST_F(OutsideUpdaters, hexLoaderWithLibrary_showsProgressTo105_andSucceeds) {
  folder.Put(MU_FAKE_UPDATER, THexLoad::kLibraryName);
  folder.Put(MU_FAKE_PROGRAM, std::string(kHexProgram));
  folder.Write("fake_updater.script", "progress=0,100\n");
  EXPECT_EQ(form->DownloadOps().RunHexLoader("image.hex"), 0);
  EXPECT_EQ(view.progressMax, 105);
  EXPECT_EQ(view.progress, 105);
  EXPECT_EQ(view.panels[4], "");  // ShowProgress(-1) at the end
  const auto calls = folder.Lines("fake_updater.log");
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0], "Init 3");
  EXPECT_EQ(calls[3], "Program " + (folder / "image.hex").string() + " 0");
  EXPECT_FALSE(folder.Exists(std::string(kHexProgram) + ".log")) << "no fallback program";
  ExpectPortBack();
}

// The library fails at its Clear step. Progress stops at 4, Deinit is still the last call, and the
// port is put back as before.
TEST_F(OutsideUpdaters, hexLoaderWithFailingLibrary_returnsFailure) {
  folder.Put(MU_FAKE_UPDATER, THexLoad::kLibraryName);
  folder.Write("fake_updater.script", "fail=Clear\n");
  EXPECT_NE(form->DownloadOps().RunHexLoader("image.hex"), 0);
  EXPECT_EQ(view.progress, 4);
  EXPECT_EQ(folder.Lines("fake_updater.log").back(), "Deinit");
  ExpectPortBack();
}

// With StartMode 2 a failure restores the port as usual. Only a successful download leaves the
// port at 9600 baud and two stop bits.
TEST_F(OutsideUpdaters, startMode2_leavesThePortAt9600BaudTwoStopBits_onlyAfterSuccess) {
  folder.Put(MU_FAKE_UPDATER, THexLoad::kLibraryName);
  form->Run().StartMode = 2;
  folder.Write("fake_updater.script", "fail=MakeValid\n");
  EXPECT_NE(form->DownloadOps().RunHexLoader("image.hex"), 0);
  ExpectPortBack();

  folder.Write("fake_updater.script", "\n");
  EXPECT_EQ(form->DownloadOps().RunHexLoader("image.hex"), 0);
  EXPECT_TRUE(Port().IsOpen());
  EXPECT_EQ(Port().LoadV24Parameter().Baud, 9600);
  EXPECT_EQ(Port().LoadV24Parameter().StopBits, S_2);
}

// Both loaders refuse the short name "a.hx" with result 1 before anything runs: no program log
// exists and the port was never closed.
TEST_F(OutsideUpdaters, shortMainFile_failsWithoutTouchingThePort) {
  const std::string name(kPic32Program);
  folder.Put(MU_FAKE_PROGRAM, name);
  form->Run().Download.MainFile = "a.hx";
  EXPECT_EQ(form->DownloadOps().RunPic32Loader("a.hx"), 1);
  EXPECT_EQ(form->DownloadOps().RunHexLoader("a.hx"), 1);
  EXPECT_FALSE(folder.Exists(name + ".log"));
  EXPECT_TRUE(Port().IsOpen());
}

}  // namespace
}  // namespace mu
