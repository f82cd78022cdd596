// What the console says where the window sends the user to its OK button.
//
// The console has no OK button: after its run it ends, and what OK would do
// in the window (search again, go on in the boot loader) is a new start of
// the program. The texts that say "press OK" come from many places (the
// update's own texts, the loaders', the folder's ProgDevice.ini), so they
// are rewritten here, in one place, as the console prints them: each known
// sentence that names OK becomes its console form, which names the command
// to run again (and the window's "exit under File/Exit" says the program ends).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mu {

// The program's command line as a shell takes it back: every argument
// that a shell would split or expand is put in single quotes.
std::string ShellCommand(const std::vector<std::string>& args);

class ConsoleAdvice {
 public:
  // `command`: the command to run again (UTF-8), as ShellCommand makes it.
  explicit ConsoleAdvice(std::string_view command);

  // A text as the console prints it (UTF-8, "\n" between lines), with every
  // known sentence about OK in its console form.
  std::string Rewrite(std::string text) const;

 private:
  // UTF-8: the window's sentence, the console's with the command in it.
  std::vector<std::pair<std::string, std::string>> phrases_;
};

}  // namespace mu
