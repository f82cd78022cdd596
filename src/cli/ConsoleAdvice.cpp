#include "cli/ConsoleAdvice.h"

#include <algorithm>
#include <array>

#include "core/Stringunit.h"
#include "core/TextPair.h"

namespace mu {

namespace {

// A sentence of the window (Windows-1252, German and English) and the
// console's form of it; "%s" is the command to run again. The console's form ends with
// the command: a full stop behind it would read as part of it.
struct Advice {
  TextPair Window;
  TextPair Console;
};

constexpr std::array<Advice, 11> kAdvice = {{
    // The boot-loader hint (texts::kConfirmWithOk).
    {{"Best\xE4tigen Sie dies danach mit dem Ok-Button!", "Confirm with the Ok-button!"},
     {"Starten Sie danach das Programm erneut: %s", "Then start the program again: %s"}},
    // No meter found, a transmit error (texts::kNoDeviceFound, kTransmitError):
    // the console searches once more by itself or as answered.
    {{"Automatische Suche wiederholen mit Ok", "Repeat automatic search with Ok"},
     {"Findet die Suche es nicht, starten Sie das Programm erneut: %s",
      "If the search does not find it, start the program again: %s"}},
    // No restart after programming (texts::kNoRestart).
    {{"Dann mit OK erneut suchen.", "Then press OK to search again."},
     {"Starten Sie dann das Programm erneut, es sucht das Messger\xE4t: %s",
      "Then start the program again to search for it: %s"}},
    // The meter waits in its loader (texts::kResumeIncomplete, kResumeInLoader).
    {{"Mit OK wird das Update dort fortgesetzt.", "Press OK to complete the update there."},
     {"Starten Sie das Programm erneut, um das Update dort fortzusetzen: %s",
      "Start the program again to complete the update there: %s"}},
    {{"mit OK wird das Update dort fortgesetzt.", "press OK to continue the update there."},
     {"starten Sie das Programm erneut, um das Update dort fortzusetzen: %s",
      "start the program again to continue the update there: %s"}},
    // The boot loader refused the password (the loader's texts).
    {{"und mit OK erneut versuchen.", "and press OK to retry."},
     {"und das Programm erneut starten: %s", "and start the program again: %s"}},
    {{"mit OK wird das Update fortgesetzt.", "press OK to continue the update."},
     {"starten Sie das Programm erneut, um das Update fortzusetzen: %s",
      "start the program again to continue the update: %s"}},
    // The start and abort texts of ProgDevice.ini as the shipped folders word them.
    {{"Dr\xFC"
      "cken Sie danach OK.",
      "Then press OK."},
     {"Starten Sie danach das Programm erneut: %s", "Then start the program again: %s"}},
    {{"und dr\xFC"
      "cken Sie OK.",
      "and press OK."},
     {"und starten Sie das Programm erneut: %s", "and start the program again: %s"}},
    // (English: the sentence above.)
    {{"und OK dr\xFC"
      "cken.",
      "and press OK."},
     {"und das Programm erneut starten: %s", "and start the program again: %s"}},
    // The end of a completed update (texts::kDownloadDone): the console ends by itself.
    {{"Beenden Sie das Windows-Programm unter Datei/Beenden.",
      "Exit the Windows program under File/Exit."},
     {"Das Programm endet jetzt.", "The program ends now."}},
}};

bool ShellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellCommand(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) {
    if (!out.empty()) out += ' ';
    if (!arg.empty() && std::all_of(arg.begin(), arg.end(), ShellSafe)) {
      out += arg;
      continue;
    }
    out += '\'';
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

ConsoleAdvice::ConsoleAdvice(std::string_view command) {
  for (const Advice& a : kAdvice)
    for (std::size_t lang = 0; lang < 2; ++lang)
      phrases_.emplace_back(Cp1252ToUtf8(a.Window[lang]),
                            WithValue(Cp1252ToUtf8(a.Console[lang]), command));
}

std::string ConsoleAdvice::Rewrite(std::string text) const {
  for (const auto& [window, console] : phrases_)
    for (auto at = text.find(window); at != std::string::npos;
         at = text.find(window, at + console.size()))
      text.replace(at, window.size(), console);
  return text;
}

}  // namespace mu
