// Ports that cannot be used: each named once with its device and why, and an
// OK that finds no port ends at once instead of searching on nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/MeterLink.h"
#include "app/Texts.h"
#include "app/UpdateForm.h"
#include "fakes/PtyPair.h"
#include "fakes/RecordingView.h"
#include "fakes/WaitingHost.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(MU_FIXTURES) / "startup";

struct PortProblems : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("mu-ports-" + std::to_string(::getpid()));
  test::WaitingHost host;
  test::RecordingView view;
  std::unique_ptr<TUpdateForm> form;

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override {
    form.reset();
    fs::remove_all(dir);
  }
  // Each call builds a new form over a folder of the startup fixtures with the given port map, and
  // requires Start to succeed.
  void Start(std::map<int, std::string> ports, const char* folder = "twodevices") {
    UpdateFormOptions o;
    o.Folder = kFixtures / folder;
    o.DelayDivisor = 100;
    o.Ports = std::move(ports);
    form.reset();  // the old form lets go of the host first
    form = std::make_unique<TUpdateForm>(host, view, o);
    ASSERT_TRUE(form->Start());
  }
  // Counts memo lines exactly equal to the text, so a test can require that a line appears exactly
  // once.
  int MemoCount(const std::string& line) const {
    return static_cast<int>(std::count(view.memo.begin(), view.memo.end(), line));
  }
};

// Three kinds of unusable port are covered: a missing path, a plain file, and /dev/null, a device
// that is not a serial port. Each is named once at start, and OK then ends at once with NoMeter
// without naming it again.
TEST_F(PortProblems, eachUnusablePort_isNamedOnceWithWhy_andOkEndsAtOnceWithNoMeter) {
  const fs::path plain = dir / "plain.txt";
  std::ofstream(plain) << "x";
  struct Case {
    std::string path;
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {"/nonexistent/tty", "COM1 (/nonexistent/tty) gibt es nicht.",
       "COM1 (/nonexistent/tty) does not exist."},
      {plain.string(), "COM1 (PATH) ist keine serielle Schnittstelle.",
       "COM1 (PATH) is not a serial port."},
      {"/dev/null", "COM1 (/dev/null) ist keine serielle Schnittstelle.",
       "COM1 (/dev/null) is not a serial port."},
  };
  for (const Case& c : cases) {
    // 0 selects the German text and 1 the English; "PATH" in the expected text is replaced by the
    // case's path.
    for (int english : {0, 1}) {
      std::string expected = english ? c.english : c.german;
      if (auto at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, c.path);
      // The Probe result is passed in, so the wording follows the kind of problem found at the
      // path.
      EXPECT_EQ(UnusablePortText(1, c.path, SerialLine::Probe(c.path), english), expected);
    }
    view = test::RecordingView{};
    Start({{1, c.path}});
    EXPECT_EQ(MemoCount(UnusablePortText(1, c.path, SerialLine::Probe(c.path), 0)), 1) << c.path;
    EXPECT_EQ(MemoCount(std::string(texts::kNoPort[0])), 0)
        << "no 'no port found' after a line that names the port";

    form->OkBitBtnClick();  // ends within the click: no time-out runs
    EXPECT_EQ(form->Outcome(), UpdateOutcome::NoMeter) << c.path;
    // ReplyTimer 0 means no reply time-out was armed by the click.
    EXPECT_EQ(form->Run().ReplyTimer, 0);
    EXPECT_TRUE(view.okEnabled);
    EXPECT_FALSE(view.waitPanel);
    // gtest builds the streamed message only when the expectation fails, so front() is read only
    // when there is a box.
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front().text;
    EXPECT_FALSE(view.closeRequested) << "the window stays for the next OK";
    EXPECT_EQ(MemoCount(std::string(texts::kNoPortOpen[0])), 1);
    EXPECT_EQ(MemoCount(UnusablePortText(1, c.path, SerialLine::Probe(c.path), 0)), 1)
        << "the reason is said once, not again on OK";
  }
}

// Each OK opens the ports again. When the link is still missing the result is NoMeter. Once it
// points at a pseudo-terminal, the next OK opens it, shows COM1 at 4800 baud, and the search sends
// its wake-up there first.
TEST_F(PortProblems, okOpensThePortsAgain_soAPortThatAppearedIsSearched) {
  test::PtyPair pty;
  const fs::path link = dir / "meter";  // not there yet
  Start({{1, link.string()}});
  form->OkBitBtnClick();
  ASSERT_EQ(form->Outcome(), UpdateOutcome::NoMeter);

  fs::create_symlink(pty.Path(), link);
  form->OkBitBtnClick();
  EXPECT_EQ(form->Outcome(), UpdateOutcome::None) << "the search runs";
  ASSERT_NE(form->Port(0), nullptr);
  EXPECT_TRUE(form->Port(0)->IsOpen());
  EXPECT_EQ(view.panels[0], "[Com1]");
  EXPECT_EQ(view.panels[2], "4800");
  // The search's first wake-up reached the port that appeared.
  EXPECT_EQ(pty.Receive(4).substr(0, 4), "\r\n\r\n");
}

// Without any port, "no port found" appears once at start and is not repeated when OK ends the
// run.
TEST_F(PortProblems, withoutAnyPort_noPortFoundIsSaidOnce_andOkEndsAtOnce) {
  Start({});
  EXPECT_EQ(MemoCount(std::string(texts::kNoPort[0])), 1);
  form->OkBitBtnClick();
  EXPECT_EQ(form->Outcome(), UpdateOutcome::NoMeter);
  EXPECT_EQ(MemoCount(std::string(texts::kNoPort[0])), 1);
}

}  // namespace
}  // namespace mu
