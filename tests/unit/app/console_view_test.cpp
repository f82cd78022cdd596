// The console's output: one line per step into a log, a live line on a
// terminal that never runs into the lines printed between its updates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cli/ConsoleView.h"

namespace mu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One stream for stdout and stderr, as on a terminal, so that their order shows.
class Captured {
 public:
  Captured() : file_(open_memstream(&data_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(data_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* File() const { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Plays the form's calls of one run: ports, search, meter found, device
// fields, a programming run's progress (each step as ShowProgress makes it:
// the title and panel 4), the end.
void PlayRun(ConsoleView& view, bool english) {
  view.SetMenuChecked("Deutsch", !english);
  view.SetMenuChecked("Englisch", english);
  view.SetStatusPanel(0, "[Com1] [2]");
  view.SetStatusPanel(2, "4800");
  view.SetStatusPanel(2, "BL-Baud");
  view.SetStatusPanel(1, "Com2");
  view.SetDeviceField(DeviceField::Serial, "12345678");
  view.MemoAppend("Version 1.10");
  for (const char* step : {" 45.5 %", " 45.9 %", " 46.0 %"}) {
    view.SetStatusPanel(4, step);
    view.SetTitle(std::string("Update [") + step + "]");
  }
  view.SetStatusPanel(4, english ? "Update [ready]" : "Update [beendet]");
  view.SetTitle(english ? "Update [ready]" : "Update [beendet]");
}

TEST(ConsoleViewTest, intoALog_everyStepIsOneLine_namedInTheRunsLanguage) {
  struct Case {
    bool english;
    const char* expected;
  };
  const Case cases[] = {
      {false,
       "Schnittstellen: [Com1] [2]\nBaud 4800\nBaud (Bootloader)\nMessger\xC3\xA4t an Com2\n"
       "Seriennummer: 12345678\nVersion 1.10\nUpdate 45.5 %\nUpdate 46.0 %\nUpdate [beendet]\n"},
      {true,
       "Ports: [Com1] [2]\nBaud 4800\nBaud (boot loader)\nMeter on Com2\n"
       "Serial number: 12345678\nVersion 1.10\nUpdate 45.5 %\nUpdate 46.0 %\nUpdate [ready]\n"},
  };
  for (const Case& c : cases) {
    Captured out;
    {
      ConsoleView view({.Answer = false,
                        .Out = out.File(),
                        .Err = out.File(),
                        .ErrIsTerminal = false,
                        .InIsTerminal = false});
      PlayRun(view, c.english);
    }
    EXPECT_EQ(out.Text(), c.expected) << "english " << c.english;
  }
}

TEST(ConsoleViewTest,
     onATerminal_linesArePrintedAfterTheLiveLineIsCleared_andTheRunEndsWithANewline) {
  Captured out;
  {
    ConsoleView view({.Answer = false,
                      .Out = out.File(),
                      .Err = out.File(),
                      .ErrIsTerminal = true,
                      .InIsTerminal = false,
                      .Columns = 80});
    PlayRun(view, true);
    view.SetStatusPanel(2, "9600");
    view.Diagnostic("BSL: erase failed at 0xFC00");
    EXPECT_EQ(view.MessageBox("Continue?", "Info", MsgIcon::Question, MsgButtons::YesNo),
              MsgResult::No);
    view.Finish();
    view.MemoAppend("after the end");
  }
  const std::string text = out.Text();
  const std::string clear = "\r\x1b[K";
  // Every line printed while a live line stands starts after a clear.
  for (const char* line :
       {"Version 1.10\n", "Serial number: 12345678\n", "Meter on Com2\n",
        "BSL: erase failed at 0xFC00\n", "[Info] Continue?\n", "Update [ready]\n"}) {
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line << " in " << text;
    EXPECT_EQ(text.compare(at - clear.size(), clear.size(), clear), 0) << line << " in " << text;
  }
  // The live line shows the step; the log's steps are not repeated as lines.
  EXPECT_NE(text.find(clear + "Baud (boot loader)"), std::string::npos);
  EXPECT_EQ(text.find("Baud 4800\n"), std::string::npos);
  // The last live line is ended, and nothing redraws it after the end.
  EXPECT_NE(text.find("-> No\n" + clear + "Baud 9600\nafter the end\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST(ConsoleViewTest, onATerminal_aProgrammingRunShowsTimeTakenAndLeft_withinTheWidth) {
  Captured out;
  Clock::time_point now{};
  ConsoleView view({.Answer = false,
                    .Out = out.File(),
                    .Err = out.File(),
                    .ErrIsTerminal = true,
                    .InIsTerminal = false,
                    .Columns = 100,
                    .Now = [&] { return now; }});
  view.SetMenuChecked("Englisch", true);
  view.SetProgressMax(40);
  view.SetProgressPosition(4);
  view.SetStatusPanel(4, " 10.0 %");
  EXPECT_EQ(out.Text().find("left"), std::string::npos) << "no estimate before time has passed";
  now += 30s;
  view.SetProgressPosition(20);
  view.SetStatusPanel(4, " 50.0 %");
  const std::string text = out.Text();
  const std::string last = text.substr(text.rfind('\r'));
  EXPECT_NE(
      last.find("###############...............] Update 50.0 %  0:30 elapsed, about 0:30 left"),
      std::string::npos)
      << last;
  // A new run (the percentage starts again) measures from its own start.
  now += 100s;
  view.SetStatusPanel(4, " 5.0 %");
  now += 5s;
  view.SetStatusPanel(4, " 25.0 %");
  const std::string again = out.Text();
  EXPECT_NE(again.find("0:05 elapsed, about 0:15 left"), std::string::npos) << again;
}

TEST(ConsoleViewTest, reflashQuestion_isAnsweredYesOnlyWithForce_otherQuestionsAsGiven) {
  const MsgResult Y = MsgResult::Yes, N = MsgResult::No;
  const struct {
    std::optional<bool> answer;
    bool force;
    MsgResult reflash, other;
  } cases[] = {
      {true, false, N, Y},          // --yes: an up-to-date meter is left as it is
      {true, true, Y, Y},           // --yes --force
      {std::nullopt, true, Y, N},   // --force alone, no terminal to ask
      {false, false, N, N},         // --no
      {std::nullopt, false, N, N},  // nothing given, no terminal to ask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "answer " << (c.answer ? int(*c.answer) : -1) << " force " << c.force);
    Captured out;
    ConsoleView view({.Answer = c.answer,
                      .Force = c.force,
                      .Out = out.File(),
                      .Err = out.File(),
                      .ErrIsTerminal = false,
                      .InIsTerminal = false});
    EXPECT_EQ(view.MessageBox("Schon im Ger\xE4t. Trotzdem?", "Info", MsgIcon::Question,
                              MsgButtons::YesNoReflash),
              c.reflash);
    EXPECT_EQ(view.MessageBox("Weiter?", "Info", MsgIcon::Question, MsgButtons::YesNo), c.other);
    EXPECT_EQ(view.MessageBox("Fertig.", "Info", MsgIcon::Information, MsgButtons::Ok),
              MsgResult::Ok);
    // The question is shown as it is; a --yes that says No tells how to force it.
    const std::string text = out.Text();
    EXPECT_NE(text.find("[Info] Schon im Ger\xC3\xA4t. Trotzdem?\n-> "), std::string::npos) << text;
    EXPECT_EQ(text.find("--force") != std::string::npos, c.answer == true && !c.force) << text;
  }
}

TEST(ConsoleViewTest, textsThatSayPressOk_nameTheCommandToRunAgain) {
  Captured out;
  ConsoleView view({.Answer = true,
                    .Command = "meterupdate --cli --folder '/tmp/a b'",
                    .Out = out.File(),
                    .Err = out.File(),
                    .ErrIsTerminal = false,
                    .InIsTerminal = false});
  view.MemoAppend("The update was aborted.\r\nThen press OK.");
  view.MessageBox("No device found !!\r\nRepeat automatic search with Ok", "Error", MsgIcon::Error,
                  MsgButtons::Ok);
  EXPECT_EQ(out.Text(),
            "The update was aborted.\nThen start the program again: meterupdate --cli "
            "--folder '/tmp/a b'\n"
            "[Error] No device found !!\nIf the search does not find it, start the program "
            "again: meterupdate --cli --folder '/tmp/a b'\n");
}

TEST(ConsoleViewTest, onANarrowTerminal_theLiveLineIsCutToItsWidth) {
  // A wider line would wrap, and a carriage return would not clear it.
  Captured out;
  ConsoleView view({.Answer = false,
                    .Out = out.File(),
                    .Err = out.File(),
                    .ErrIsTerminal = true,
                    .InIsTerminal = false,
                    .Columns = 20});
  view.SetStatusPanel(3, "Version 1.10 \xE4\xE4\xE4 of the sensor");  // umlauts: 2 bytes each
  const std::string text = out.Text();
  EXPECT_EQ(text, "\r\x1b[KVersion 1.10 \xC3\xA4\xC3\xA4\xC3\xA4 of");
}

}  // namespace
}  // namespace mu
