// The console's advice where the window says "press OK": the command to run
// again, quoted as a shell takes it back, in every text that names OK.
#include <gtest/gtest.h>

#include <cctype>

#include "app/Texts.h"
#include "cli/ConsoleAdvice.h"
#include "core/Stringunit.h"

namespace mu {
namespace {

TEST(ShellCommand, quotesOnlyWhatAShellWouldChange) {
  const struct {
    std::vector<std::string> args;
    const char* command;
  } cases[] = {
      {{"./meterupdate", "--cli", "--port", "1=/dev/ttyUSB0", "--yes"},
       "./meterupdate --cli --port 1=/dev/ttyUSB0 --yes"},
      {{"meterupdate", "--folder", "/home/u/My Meters"},
       "meterupdate --folder '/home/u/My Meters'"},
      {{"meterupdate", "--log", "it's.log"}, "meterupdate --log 'it'\\''s.log'"},
      {{"meterupdate", "--folder", ""}, "meterupdate --folder ''"},
      {{"meterupdate", "--folder", "$HOME/*"}, "meterupdate --folder '$HOME/*'"},
      {{"meterupdate", "--folder", "Messger\xC3\xA4te"},
       "meterupdate --folder 'Messger\xC3\xA4te'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellCommand(c.args), c.command);
}

// "OK" or "Ok" as a word of its own ("Ok-Button" too).
bool NamesOk(const std::string& text) {
  for (std::size_t at = 0; (at = text.find_first_of("Oo", at)) != std::string::npos; ++at) {
    const bool before = at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]));
    const bool after = at + 2 < text.size() &&
                       std::isalpha(static_cast<unsigned char>(text[at + 2]));
    if (at + 1 < text.size() && (text[at + 1] == 'K' || text[at + 1] == 'k') && !before && !after)
      return true;
  }
  return false;
}

TEST(ConsoleAdvice, everyTextThatNamesOk_namesTheCommandInstead) {
  const std::string command = "meterupdate --cli --folder '/tmp/a b' --yes";
  const ConsoleAdvice advice(command);
  std::vector<std::string> texts;
  for (const TextPair& pair : {texts::kConfirmWithOk, texts::kNoDeviceFound, texts::kTransmitError,
                               texts::kNoRestart, texts::kResumeIncomplete, texts::kResumeInLoader})
    for (std::string_view text : pair) texts.push_back(Cp1252ToUtf8(text));
  // The loaders' texts on a refused password, and the start and abort texts
  // of the shipped folders (ProgDevice.ini).
  texts.insert(
      texts.end(),
      {"Bitte das Messger\xC3\xA4t aus- und wieder einschalten und mit OK erneut versuchen.",
       "Please switch the meter off and on again and press OK to retry.",
       "Das Messger\xC3\xA4t wartet im Bootloader; mit OK wird das Update fortgesetzt.",
       "The meter waits in its boot loader; press OK to continue the update.",
       "Das Update wurde abgebrochen.\nSchalten Sie das Messger\xC3\xA4t aus und wieder ein.\n"
       "Dr\xC3\xBC"
       "cken Sie danach OK.",
       "The update was aborted.\nSwitch the meter off and on again.\nThen press OK.",
       "Schalten Sie das Messger\xC3\xA4t aus und wieder ein und dr\xC3\xBC"
       "cken Sie OK.",
       "Switch the meter off and on again and press OK.",
       "Update f\xC3\xBCr NAME\nMessger\xC3\xA4t anschlie\xC3\x9F"
       "en und OK dr\xC3\xBC"
       "cken.",
       "Connect the meter to the PC, switch it on and press OK."});
  for (const std::string& text : texts) {
    ASSERT_TRUE(NamesOk(text)) << "the fixture's text names OK: " << text;
    const std::string console = advice.Rewrite(text);
    EXPECT_FALSE(NamesOk(console)) << console;
    // The command ends its line: a full stop behind it would read as part of it.
    const auto at = console.find(command);
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_TRUE(at + command.size() == console.size() ||
                std::string_view("\r\n").find(console[at + command.size()]) !=
                    std::string_view::npos)
        << console;
  }
}

TEST(ConsoleAdvice, textsWithoutOk_andMeterRepliesStayAsTheyAre) {
  const ConsoleAdvice advice("meterupdate --cli");
  for (const std::string& text :
       {std::string("Der Download kann bis zu 2 Minuten dauern!"), std::string("<- OK"),
        std::string("Download successfully completed !"), std::string()})
    EXPECT_EQ(advice.Rewrite(text), text);
}

}  // namespace
}  // namespace mu
