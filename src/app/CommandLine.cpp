/*
 * Turns the program's argument list into a CommandLine in one pass from left to right, and
 * supplies the texts that --help and --version print. Options that take a value read the next
 * argument through the value lambda. The first argument that is not understood sets `error` and
 * ends parsing with nullopt. Conflicting options are checked both during the pass and after it.
 */
#include "app/CommandLine.h"

#include <charconv>

namespace mu {

namespace {

// The whole text must be a number: from_chars rejects a leading blank or '+' and an empty text,
// and "3x" fails because ptr stops short of end. A value too large for long fails as well, since
// ec is then result_out_of_range.
bool ParseInt(const std::string& text, long min, long max, long& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= min && out <= max;
}

}  // namespace

const char* UsageText() {
  return "Usage: meterupdate [--cli] [--folder DIR] [--port N=PATH]... [--yes | --no]\n"
         "                   [--force] [--debug] [--delay-divisor N] [--retries N] [--log FILE]\n"
         "       meterupdate --list-ports [--port N=PATH]...\n"
         "\n"
         "  --cli              run on the console instead of opening the window\n"
         "  --folder DIR       program folder: configuration, firmware, language files\n"
         "                     (default: the current folder when it holds Update.ini,\n"
         "                     otherwise $XDG_DATA_HOME/meterupdate, made on first start)\n"
         "  --port N=PATH      COM N is the device PATH; repeatable; only the ports given exist\n"
         "  --list-ports       print each COM number with its device (USB adapters with\n"
         "                     vendor, product and serial number) and end\n"
         "  --yes, --no        answer the console's questions with Yes or No; but --yes\n"
         "                     does not write the version the meter holds already: a\n"
         "                     repeated run leaves an up-to-date meter as it is\n"
         "  --force            write the folder's firmware also into a meter that holds\n"
         "                     that version already (answers that question Yes)\n"
         "  --debug            debug mode from the start: every command and reply in the log\n"
         "  --delay-divisor N  divide every fixed wait and time-out by N (virtual meter)\n"
         "  --retries N        console: after an abort, try again up to N times (what OK\n"
         "                     does in the window)\n"
         "  --log FILE         append a record of the run with times to FILE (for service)\n"
         "  --help             show this text\n"
         "  --version          show the program's version\n"
         "\n"
         "Exit status (console): 0 download completed, 1 no download, 2 aborted or loader\n"
         "failed, 3 no meter found, 4 configuration file missing, 64 bad usage.\n";
}

// Adjacent literals concatenate, so MU_VERSION has to expand to a string literal.
const char* VersionText() { return "meterupdate " MU_VERSION; }

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string& error) {
  CommandLine cl;
  // Advances i past the value so the loop does not read it as an option. The value is taken as it
  // is, even when it starts with "--": "--log --debug" logs to a file named "--debug".
  auto value = [&](std::size_t& i, const std::string& name) -> std::optional<std::string> {
    if (i + 1 >= args.size()) {
      error = name + " needs a value";
      return std::nullopt;
    }
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--cli") {
      cl.Cli = true;
    } else if (a == "--list-ports") {
      // Runs on the console, window or not.
      cl.ListPorts = cl.Cli = true;
    } else if (a == "--help" || a == "-h") {
      cl.Help = true;
    } else if (a == "--version") {
      cl.Version = true;
    } else if (a == "--debug") {
      cl.Form.Debug = true;
    } else if (a == "--yes" || a == "--no") {
      bool yes = a == "--yes";
      // Repeating the same answer is accepted; only the opposite answer is an error.
      if (cl.Answer && *cl.Answer != yes) {
        error = "--yes and --no exclude each other";
        return std::nullopt;
      }
      cl.Answer = yes;
    } else if (a == "--force") {
      cl.Force = true;
    } else if (a == "--folder") {
      auto v = value(i, a);
      if (!v) return std::nullopt;
      cl.Form.Folder = *v;
      cl.FolderGiven = true;
    } else if (a == "--log") {
      auto v = value(i, a);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--log needs a file name";
        return std::nullopt;
      }
      cl.LogFile = *v;
    } else if (a == "--port") {
      auto v = value(i, a);
      if (!v) return std::nullopt;
      // Splits at the first '=', so the path may hold further '='. For "3=/dev/ttyUSB0", eq is 1,
      // N is "3" and the path is "/dev/ttyUSB0"; "3=" fails because eq + 1 equals the size.
      auto eq = v->find('=');
      long n = 0;
      if (eq == std::string::npos || eq + 1 == v->size() ||
          !ParseInt(v->substr(0, eq), 1, 256, n)) {
        error = "--port needs N=PATH with N from 1 to 256";
        return std::nullopt;
      }
      // Ports stays nullopt unless some --port is given. A later --port with the same N replaces
      // the earlier path.
      if (!cl.Form.Ports) cl.Form.Ports.emplace();
      (*cl.Form.Ports)[static_cast<int>(n)] = v->substr(eq + 1);
    } else if (a == "--delay-divisor" || a == "--retries") {
      auto v = value(i, a);
      if (!v) return std::nullopt;
      long n = 0;
      bool divisor = a == "--delay-divisor";
      // The divisor must be at least 1, while the retries may be 0. The upper bound of 1000000
      // keeps the cast to int exact.
      if (!ParseInt(*v, divisor ? 1 : 0, 1000000, n)) {
        error = a + (divisor ? " needs a whole number of at least 1" : " needs a whole number");
        return std::nullopt;
      }
      if (divisor)
        cl.Form.DelayDivisor = n;
      else
        cl.Retries = static_cast<int>(n);
    } else {
      error = "unknown argument: " + a;
      return std::nullopt;
    }
  }
  // Checked after the loop, so the order of --force and --no does not matter. Answer == false
  // holds only when Answer is set and false; without --yes or --no, --force passes.
  if (cl.Force && cl.Answer == false) {
    // --no would refuse what --force asks for.
    error = "--force and --no exclude each other";
    return std::nullopt;
  }
  return cl;
}

}  // namespace mu
