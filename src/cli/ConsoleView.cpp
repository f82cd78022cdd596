#include "cli/ConsoleView.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "core/Stringunit.h"

namespace mu {

namespace {

// CR LF and lone CR become line breaks of the terminal.
std::string ConsoleText(std::string_view cp1252) {
  std::string utf8 = Cp1252ToUtf8(cp1252);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r') {
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else {
      out.push_back(utf8[i]);
    }
  }
  return out;
}

}  // namespace

ConsoleView::ConsoleView(std::optional<bool> answer, std::FILE* out, std::FILE* err)
    : answer_(answer), out_(out), err_(err) {
  errIsTerminal_ = isatty(fileno(err_)) != 0;
  inTerminal_ = isatty(STDIN_FILENO) != 0;
}

void ConsoleView::MemoAppend(std::string_view text) {
  std::string s = ConsoleText(text);
  std::fputs(s.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void ConsoleView::Status(const std::string& line) {
  if (errIsTerminal_) {
    // One live line on a terminal.
    std::fprintf(err_, "\r\x1b[K%s", line.c_str());
  } else {
    std::fprintf(err_, "%s\n", line.c_str());
  }
  std::fflush(err_);
}

void ConsoleView::SetStatusPanel(int panel, std::string_view text) {
  if (text.empty()) return;
  Status("[" + std::to_string(panel) + "] " + ConsoleText(text));
}

void ConsoleView::SetTitle(std::string_view text) {
  std::string t = ConsoleText(text);
  if (t == title_) return;
  title_ = t;
  Status(t);
}

void ConsoleView::SetProgressPosition(int position) {
  progress_ = position;
  if (!errIsTerminal_) return;
  int width = 40;
  int filled = std::clamp(position * width / progressMax_, 0, width);
  Status("[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), '.') + "]");
}

void ConsoleView::SetDeviceField(DeviceField field, std::string_view text) {
  static constexpr const char* kNames[] = {"Name", "Seriennummer", "PCB Nummer", "Version"};
  if (text.empty()) return;
  Status(std::string(kNames[static_cast<int>(field)]) + ": " + ConsoleText(text));
}

MsgResult ConsoleView::MessageBox(std::string_view text, std::string_view caption, MsgIcon,
                                  MsgButtons buttons) {
  if (errIsTerminal_) std::fputs("\r\x1b[K", err_);
  std::fprintf(out_, "[%s] %s\n", ConsoleText(caption).c_str(), ConsoleText(text).c_str());
  std::fflush(out_);
  if (buttons == MsgButtons::Ok) return MsgResult::Ok;
  bool yes = false;
  if (answer_) {
    yes = *answer_;
  } else if (inTerminal_) {
    std::fputs("(j/n, y/n) > ", out_);
    std::fflush(out_);
    std::string line;
    std::getline(std::cin, line);
    yes = !line.empty() && (line[0] == 'j' || line[0] == 'J' || line[0] == 'y' || line[0] == 'Y');
  }
  std::fprintf(out_, "-> %s\n", yes ? "Yes" : "No");
  std::fflush(out_);
  return yes ? MsgResult::Yes : MsgResult::No;
}

void ConsoleView::Diagnostic(std::string_view text) {
  const std::string line = ConsoleText(text);
  std::fprintf(err_, "%s\n", line.c_str());
  std::fflush(err_);
}

}  // namespace mu
