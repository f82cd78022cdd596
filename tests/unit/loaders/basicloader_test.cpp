// The Basic-Loader run: the scan of the meter's text (pure), and the run on
// a scripted port with the test playing the meter: the file choice, the
// block pacing against a busy transmitter, and the texts of success and
// failure. The port's transmitter takes each asynchronous block's wire time
// on the fake host's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fakes/ProgramFolder.h"
#include "fakes/ScriptedPort.h"
#include "loaders/BasicLoader.h"
#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

// ---- the scan ---------------------------------------------------------------------------

TEST(BasicLoaderTextTest, scan_postsInTableOrder_eachTextOncePerScan) {
  // Each piece is appended after a MakeRoom and followed by one Scan; codes[i] is what that scan
  // must post, in the table's order, and left is what Held() must return after the last piece.
  struct Row {
    const char* what;
    std::vector<std::string> pieces;  // appended in turn, one scan after each
    std::vector<std::vector<std::int32_t>> codes;
    std::string left;
  };
  // Matched texts are cut out and the bytes around them stay. In the first row, three texts go and
  // only their three line ends remain. In the binary row, the five bytes between x and y are taken
  // as the end mark, leaving "xy". A partial text such as "Waiting for S-" is held until a later
  // piece completes it.
  const Row rows[] = {
      {"table order, not arrival order",
       {"Waiting for S-Record !\r\nBasic-Loader / 1.02\r\nFlash-Memory programmed\r\n"},
       {{MSG_BL_VERSION, MSG_BL_PROGRAMMED, MSG_BL_WAIT_SREC}},
       "\r\n\r\n\r\n"},
      {"a second occurrence waits for the next scan",
       {"Record defekt!Record defekt!", ""},
       {{MSG_BL_RECORD_DEFECT}, {MSG_BL_RECORD_DEFECT}},
       ""},
      {"a text in pieces", {"Waiting for S-", "Record !"}, {{}, {MSG_BL_WAIT_SREC}}, ""},
      {"two texts with the same code both count",
       {"Erasing Flash-Memory (2) !Erasing Flash-Memory (1) !"},
       {{MSG_BL_ERASING, MSG_BL_ERASING}},
       ""},
      {"the binary end mark", {"x\xA1\x48\x20\x14y"}, {{MSG_BL_PROGRAMMED}}, "xy"},
      {"a stray 0x00 hides nothing",
       {std::string("\0Ready PC ?  Seg=1", 18)},
       {{MSG_BL_READY_SEG1}},
       ""},
      {"unrecognised text stays", {"Basic-Loader | 1.03"}, {{}}, "Basic-Loader | 1.03"},
  };
  // A fresh BasicLoaderText per row, so no held text carries from one row into the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BasicLoaderText text;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      // MakeRoom before every Append, as before each read. The second row's empty piece exists
      // only to run a second scan, which finds the second "Record defekt!".
      text.MakeRoom();
      text.Append(row.pieces[i]);
      EXPECT_EQ(text.Scan(), row.codes[i]) << "scan " << i;
    }
    EXPECT_EQ(text.Held(), row.left);
  }
}

// 14 + 5000 bytes are appended, more than the buffer holds. Held text is capped at kBufferSize -
// 1, so the front, "Record defekt!" included, is what gets dropped.
TEST(BasicLoaderTextTest, heldText_isBounded_andTheOldestGoesFirst) {
  BasicLoaderText text;
  text.Append("Record defekt!");
  text.Append(std::string(5000, '.'));
  EXPECT_EQ(text.Held().size(), BasicLoaderText::kBufferSize - 1) << "no more than the buffer";
  text.MakeRoom();
  // MakeRoom drops a further kReadChunk bytes from the front, leaving room for the next append.
  EXPECT_EQ(text.Held().size(), BasicLoaderText::kBufferSize - 1 - BasicLoaderText::kReadChunk);
  text.Append("Flash-Memory programmed");
  // The new text lands after the dots, is recognised and removed. So what stays is dots only,
  // proving the dropped bytes were the oldest.
  EXPECT_EQ(text.Scan(), std::vector<std::int32_t>{MSG_BL_PROGRAMMED}) << "the newest text is kept";
  EXPECT_EQ(text.Held(), std::string(text.Held().size(), '.')) << "the oldest text was dropped";
}

// ---- the run ------------------------------------------------------------------------------

struct RecordingWindow final : IBasicLoaderWindow {
  // Stands in for the run's window: each call of interest becomes a string in log, so a test can
  // compare the whole sequence at once.
  explicit RecordingWindow(std::string f) : folder(std::move(f)) {}
  int Language() const override { return 1; }
  void ShowText(std::string_view text) override { log.push_back("text " + std::string(text)); }
  void LogLine(std::string_view) override {}
  // Only distinct non-zero values are recorded, so a refused block that repeats a value adds
  // nothing to percents.
  std::string ShowProgress(std::string_view prefix, double percent) override {
    // A block refused before anything went out shows 0; a refused later
    // block repeats the value before it.
    if (percent != 0 && (percents.empty() || percents.back() != percent))
      percents.push_back(percent);
    lastPrefix = prefix;
    // An empty string is returned.
    return {};
  }
  void SetProgressMax(int max) override { progressMax = max; }
  void SetProgressPosition(int position) override { progress = position; }
  int ProgressPosition() const override { return progress; }
  void MessageBox(std::string_view text, std::string_view caption, LoaderBoxIcon) override {
    // Caption and text are joined with no separator, so expected entries carry whatever spacing
    // the run's own caption and text hold.
    log.push_back("box" + std::string(caption) + std::string(text));
  }
  void ProcessEvents() override {}
  void WaitForWork(unsigned) override {}
  int StartMode() const override { return 0; }
  std::string DefaultFileForChip(std::int32_t) const override { return {}; }
  std::string Folder() const override { return folder; }
  void ClearMemo() override { log.push_back("clear"); }
  void ClearStatusPanel() override { log.push_back("status"); }
  void Beep() override { log.push_back("beep"); }
  void RunEnded(bool success) override { log.push_back(success ? "ended ok" : "ended failed"); }
  void NoteProgress() override { ++progressNotes; }

  std::string folder;
  std::vector<std::string> log;
  std::vector<double> percents;  // distinct values shown in turn, 0 left out
  std::string lastPrefix;
  int progress = 0, progressMax = 0;
  int progressNotes = 0;  // answers and taken blocks the run counted as progress
};

// Byte i is i*7 + seed + i/251, truncated to char. The i/251 term keeps blocks apart that a plain
// i*7 would repeat every 256 bytes. For example, with seed 9, byte 0 is 9 but byte 256 is 10.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + seed + i / 251);
  return s;
}

// Each test starts with a run already started on a fresh fake host, scripted port and program
// folder.
struct BasicLoaderRun : ::testing::Test {
  FakeHost host;
  test::ScriptedPort port{host};
  TEvents events;
  test::ProgramFolder folder;
  DeviceRecord record;
  RecordingWindow* window = nullptr;
  std::unique_ptr<TBasicLoader> run;

  void SetUp() override {
    // Each WM_V24_RECEIVED becomes a MSG_COM_RECEIVED event carrying WParam and is drained at
    // once. The run therefore reacts inside PumpOnce, on the virtual clock.
    host.SetMessageHandler([this](const WindowMessage& m) {
      if (m.Msg != WM_V24_RECEIVED) return;
      events.PostEvent(MSG_COM_RECEIVED, static_cast<std::intptr_t>(m.WParam));
      Drain();
    });
    auto w = std::make_unique<RecordingWindow>(folder.Path().string());
    window = w.get();
    // The run takes ownership of the window. The raw window pointer stays valid only as long as
    // run does.
    run = std::make_unique<TBasicLoader>(std::move(w), record, events, port, 1);
    // Start registers the run's process with events; start_switchesThePortToRtsCtsAt19200 checks
    // that a single process is registered.
    ASSERT_TRUE(run->Start());
  }
  // run is reset first, before the other members it holds references to.
  void TearDown() override { run.reset(); }

  // Drain dispatches until GetEvent yields EV_NONE. DispatchOne handles exactly one event, so a
  // test can step through the events the run posts itself.
  void Drain() {
    for (TEvent e = events.GetEvent(); e.Class != EV_NONE; e = events.GetEvent())
      events.DispatchEvent(e);
  }
  void DispatchOne() { events.DispatchEvent(events.GetEvent()); }

  // Handles the port's notifications until `done` holds, for at most a
  // virtual minute.
  bool PumpUntil(const std::function<bool()>& done) {
    // 60000 on the virtual clock, pumped 1000 at a time. The final done() lets a condition met on
    // the last pump count.
    const std::uint64_t end = host.Elapsed() + 60000;
    while (!done() && host.Elapsed() < end) host.PumpOnce(1000);
    return done();
  }
  // What the run wrote since `mark` bytes had been written.
  std::string WrittenSince(std::size_t mark) const { return port.Written().substr(mark); }
  // The entry must match exactly, not as a prefix.
  bool Logged(const std::string& entry) const {
    return std::find(window->log.begin(), window->log.end(), entry) != window->log.end();
  }
};

TEST_F(BasicLoaderRun, start_switchesThePortToRtsCtsAt19200) {
  const LineConfig line = port.LoadV24Parameter();
  EXPECT_EQ(line.Baud, 19200);
  EXPECT_EQ(line.Handshake, RTS_CTS);
  EXPECT_EQ(events.ProcessCount(), 1);
}

// Blocks are 2000 bytes, with one percent value per block. For 4500 bytes, blocks of 2000, 2000
// and 500 give 2000/4500*100 = 44.4, then 88.9, then 100. An empty file shows 100 alone.
TEST_F(BasicLoaderRun, transfer_sendsTheFileInBlocksOf2000_eachOnce) {
  struct Row {
    std::size_t size;
    std::vector<double> percents;  // one value per block handed over
  };
  const Row rows[] = {{4500, {2000 / 45.0, 4000 / 45.0, 100}},
                      {4000, {50, 100}},
                      {2000, {100}},
                      {1, {100}},
                      {0, {100}}};  // nothing to send is complete at once
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // Seeding with the size gives each row different bytes, so a block left over from an earlier
    // row cannot pass for this row's.
    const std::string file = Pattern(row.size, static_cast<unsigned>(row.size));
    folder.Write("L3_TermL.A37", file);
    window->percents.clear();
    // Each row restarts the same run; mark separates this row's bytes from earlier rows'.
    ASSERT_TRUE(run->Start());
    const std::size_t mark = port.Written().size();
    port.Arrive("Basic-Loader / 1.01\r\nWaiting for S-Record !\r\n");
    ASSERT_TRUE(
        PumpUntil([&] { return !window->percents.empty() && window->percents.back() == 100; }));
    // Handles what the run still posted after the last percent, before counting the bytes.
    Drain();
    EXPECT_EQ(WrittenSince(mark), file) << "every byte once, nothing more";
    ASSERT_EQ(window->percents.size(), row.percents.size());
    for (std::size_t i = 0; i < row.percents.size(); ++i)
      EXPECT_NEAR(window->percents[i], row.percents[i], 1e-9);
    EXPECT_EQ(window->lastPrefix, "L  ");
    EXPECT_EQ(window->progress, 100);
    EXPECT_EQ(window->progressMax, 100);
  }
}

TEST_F(BasicLoaderRun, wholeRun_sendsTheFileOnRequest_andTheMetersVerdictEndsIt) {
  const std::string file = Pattern(4500, 9) + "S9030000FC\r\n";
  folder.Write("L3_TermL.A37", file);
  // The scripted port answers with the verdict once the last record's bytes have been written. The
  // file is 4512 bytes, so three blocks: 2000, 2000 and 512.
  port.When("S9030000FC\r\n", "Flash-Memory programmed", 300);  // the meter checks the last record
  port.Arrive("Basic-Loader / 1.02\r\nErasing Flash-Memory (1) !\r\nWaiting for S-Record !\r\n");
  ASSERT_TRUE(PumpUntil([&] { return Logged("ended ok"); }));
  EXPECT_EQ(port.Written(), file);
  EXPECT_EQ(port.Blocks().size(), 3u) << "blocks of 2000 bytes";
  for (const auto& block : port.Blocks()) {
    EXPECT_TRUE(block.asynchronous);
    EXPECT_EQ(block.line.Baud, 19200);
    EXPECT_EQ(block.line.Handshake, RTS_CTS);
  }
  EXPECT_EQ(window->progress, 100);
  EXPECT_FALSE(run->Stopped());
}

TEST_F(BasicLoaderRun, progress_isEachLoaderText_andEachBlockTheLoaderTook_neverNoise) {
  // The update's watchdog counts from the last confirmation; a file at
  // 19200 baud takes far longer than it.
  const std::string noise = "~^%&*<>-_=+\r\n";
  // The noise holds no loader text, so it must collect in the held text without counting as
  // progress.
  for (int i = 0; i < 3; ++i) port.Arrive(noise);
  ASSERT_TRUE(PumpUntil([&] { return port.Unread() == 0; }));
  ASSERT_EQ(run->Text().Held(), noise + noise + noise) << "the run has read the noise";
  EXPECT_EQ(window->progressNotes, 0) << "noise alone";

  const std::string file = Pattern(4500, 9) + "S9030000FC\r\n";  // three blocks
  folder.Write("L3_TermL.A37", file);
  port.When("S9030000FC\r\n", noise + "Flash-Memory programmed", 300);
  // Noise is mixed between the loader's texts; only the three texts themselves count. The request
  // comes in a second arrival, delayed by 500.
  port.Arrive("Basic-Loader / 1.02\r\n" + noise + "Erasing Flash-Memory (1) !\r\n");
  port.Arrive(noise + "Waiting for S-Record !\r\n", 500);
  ASSERT_TRUE(PumpUntil([&] { return Logged("ended ok"); }));
  // The last block is not counted when taken; the verdict that follows it is.
  EXPECT_EQ(window->progressNotes, 3 + 2 + 1)
      << "three texts before the file, the first two blocks taken, the verdict";
}

TEST_F(BasicLoaderRun, busyTransmitter_holdsTheBlock_untilItIsAccepted) {
  // The transmitter is kept busy by a long block still on the wire (15 s at
  // 19200 baud); the first offer of the file's first block is refused.
  for (std::size_t size : {5000u, 1000u}) {  // with a following block, and the last one alone
    SCOPED_TRACE(size);
    const std::string file = Pattern(size, 3);
    folder.Write("L3_TermL.A37", file);
    ASSERT_TRUE(run->Start());
    // Refusals are counted relative to the value before this row, since the run carries over from
    // the row before.
    const int refusedBefore = run->TransmitterRefusals();
    const std::size_t mark = port.Written().size();
    // The previous row's blocks must be off the wire, so the filler alone keeps the transmitter
    // busy. 30000 bytes at 19200 baud is about 15 s.
    ASSERT_TRUE(port.WaitWriteIdle(std::chrono::minutes(1))) << "the last row's blocks are out";
    const std::string filler(30000, 'f');
    ASSERT_EQ(port.Write(filler, true), 30000);

    events.PostEvent(MSG_BL_WAIT_SREC);
    // The first dispatch handles the request, and the second is the block's offer, which the busy
    // transmitter refuses.
    DispatchOne();
    DispatchOne();
    EXPECT_EQ(run->SendPosition(), 0u) << "the refused block is not counted";
    EXPECT_EQ(run->TransmitterRefusals(), refusedBefore + 1);
    EXPECT_EQ(events.Pending(), 1) << "one event offers it again";

    while (events.Pending() > 0) DispatchOne();
    EXPECT_EQ(run->SendPosition(), size);
    EXPECT_EQ(WrittenSince(mark), filler + file) << "every block once, in order";
  }
}

TEST_F(BasicLoaderRun, variantZero_sendsTheHFile_withStatusH_andAnyOtherTheLFile) {
  folder.Write("L3_TermH.A37", "S0 high\r\n");
  folder.Write("L3_TermL.A37", "S0 low\r\n");
  // Variant is set before Start, so each restart picks its file by that variant. '\0' stands for
  // any value other than '0' and '1'.
  for (char variant : {'0', '1', '\0'}) {
    SCOPED_TRACE(static_cast<int>(variant));
    record.Variant = variant;
    ASSERT_TRUE(run->Start());
    const std::size_t mark = port.Written().size();
    port.Arrive("Waiting for S-Record !");
    const std::string expected = variant == '0' ? "S0 high\r\n" : "S0 low\r\n";
    ASSERT_TRUE(PumpUntil([&] { return run->SendPosition() == expected.size(); }));
    EXPECT_EQ(WrittenSince(mark), expected);
    EXPECT_EQ(window->lastPrefix, variant == '0' ? "H  " : "L  ");
  }
}

TEST_F(BasicLoaderRun, missingFile_isNamedInTheBox_andTheRunWaitsOn) {
  // Variant '0' wants L3_TermH.A37, which the folder does not hold yet.
  record.Variant = '0';
  port.Arrive("Waiting for S-Record !");
  ASSERT_TRUE(PumpUntil([&] { return !window->log.empty(); }));
  EXPECT_EQ(window->log, std::vector<std::string>{"box Error Unable to open L3_TermH.A37"});
  EXPECT_FALSE(run->Stopped());
  EXPECT_EQ(events.Pending(), 0) << "no block is sent";

  // Only after the file exists does a repeated request send it: 4 bytes, matching SendPosition.
  folder.Write("L3_TermH.A37", "S9\r\n");  // the meter asks again
  port.Arrive("Waiting for S-Record !");
  ASSERT_TRUE(PumpUntil([&] { return run->SendPosition() == 4; }));
  EXPECT_EQ(port.Written(), "S9\r\n");
}

TEST_F(BasicLoaderRun, meterTexts_showPreparingSuccessAndFailure) {
  struct Row {
    const char* said;
    std::vector<std::string> log;
    bool stopped;
  };
  // Rows run in this order on one run: preparing, success, then failure. Only the failure row
  // stops the run.
  const Row rows[] = {
      {"Erasing Flash-Memory (1) !",
       {"clear", "text --------------------\r\nPreparing program !!"},
       false},
      {"Flash-Memory programmed",
       {"clear",
        "text --------------------\r\nProgram successfully programmed !\r\n\r\n"
        "Disconnect the NAME from power supply unit and COM X.\r\n\r\n"
        "Connect the NAME with the power supply unit and start the NAME\r\n"
        "Close the window program with File/Exit.",
        "beep", "ended ok"},
       false},
      {"S-Record defect!",
       {"text Transmit error !!\r\n",
        "text Programming abort !\r\nDisconnect the NAME from power supply unit and COM X.\r\n"
        "Close the window program with File/Exit and start the program for a new download",
        "ended failed"},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    // PumpUntil waits until at least as many entries as expected. The exact comparison then also
    // catches extra entries present at that moment.
    window->log.clear();
    ASSERT_TRUE(run->Start());
    port.Arrive(row.said);
    ASSERT_TRUE(PumpUntil([&] { return window->log.size() >= row.log.size(); }));
    EXPECT_EQ(window->log, row.log);
    EXPECT_EQ(run->Stopped(), row.stopped);
  }
  // Only the success row showed a non-zero progress value, so the last one recorded is its -10.
  EXPECT_EQ(window->percents.back(), -10) << "the success ends the progress display";
}

TEST_F(BasicLoaderRun, afterAbort_noBlockIsSent_andStop_releasesTheEvents) {
  // A 6000-byte file would be three blocks; after the abort none may go out.
  folder.Write("L3_TermL.A37", Pattern(6000, 1));
  port.Arrive("S-Record defect!");
  ASSERT_TRUE(PumpUntil([&] { return run->Stopped(); }));
  events.PostEvent(MSG_BL_WAIT_SREC);
  Drain();
  EXPECT_EQ(run->SendPosition(), 0u);
  EXPECT_EQ(port.Written(), "");

  // DispatchEvent returns an event it does not take unchanged, so equality here means the run let
  // it pass.
  const TEvent other{EV_MESSAGE, 0, MSG_COM_RECEIVED, 7};
  EXPECT_EQ(events.DispatchEvent(other), other) << "another port's notification passes on";
  run->Stop();
  // Stop unregisters the run's process, which the count of 0 shows.
  EXPECT_EQ(events.ProcessCount(), 0);
  const TEvent own{EV_MESSAGE, 0, MSG_COM_RECEIVED, 1};
  EXPECT_EQ(events.DispatchEvent(own), own) << "after Stop the run takes nothing";
}

}  // namespace
}  // namespace mu
