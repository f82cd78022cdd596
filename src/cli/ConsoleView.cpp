#include "cli/ConsoleView.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/Stringunit.h"
#include "core/TextPair.h"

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

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The percentage in a progress text (" 45.5 %", "L   45.0 %"), if it has one.
std::optional<double> PercentIn(std::string_view text) {
  const auto sign = text.rfind('%');
  if (sign == std::string_view::npos) return std::nullopt;
  std::size_t end = sign;
  while (end > 0 && text[end - 1] == ' ') --end;
  std::size_t begin = end;
  while (begin > 0 &&
         (std::isdigit(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '.'))
    --begin;
  if (begin == end) return std::nullopt;
  // The progress texts are formatted in the "C" conventions.
  return std::strtod(std::string(text.substr(begin, end - begin)).c_str(), nullptr);
}

std::string MinutesSeconds(std::chrono::seconds s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s.count() / 60),
                static_cast<long long>(s.count() % 60));
  return buffer;
}

// Cuts a UTF-8 text to `width` characters, so a live line never wraps
// (a wrapped line would not be cleared by a carriage return).
std::string FitWidth(const std::string& text, int width) {
  int characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == width) return text.substr(0, i);
  }
  return text;
}

constexpr TextPair kPortsLabel = {"Schnittstellen: ", "Ports: "};
constexpr TextPair kMeterOn = {"Messger\xC3\xA4t an ", "Meter on "};
constexpr TextPair kBootLoaderBaud = {"Baud (Bootloader)", "Baud (boot loader)"};
constexpr std::array<TextPair, 4> kFieldNames = {{{"Name", "Name"},
                                                  {"Seriennummer", "Serial number"},
                                                  {"PCB Nummer", "PCB number"},
                                                  {"Version", "Version"}}};
constexpr TextPair kTiming = {"%s vergangen, noch etwa %s", "%s elapsed, about %s left"};

}  // namespace

ConsoleView::ConsoleView(ConsoleSettings settings)
    : settings_(std::move(settings)), advice_(settings_.Command) {
  errIsTerminal_ = settings_.ErrIsTerminal.value_or(isatty(fileno(settings_.Err)) != 0);
  inIsTerminal_ = settings_.InIsTerminal.value_or(isatty(STDIN_FILENO) != 0);
  if (settings_.Columns) {
    columns_ = *settings_.Columns;
  } else if (winsize size{}; errIsTerminal_ &&
                             ioctl(fileno(settings_.Err), TIOCGWINSZ, &size) == 0 &&
                             size.ws_col > 0) {
    columns_ = size.ws_col;
  }
}

ConsoleView::~ConsoleView() { Finish(); }

void ConsoleView::Finish() {
  if (!liveShown_) return;
  std::fputc('\n', settings_.Err);
  std::fflush(settings_.Err);
  liveShown_ = false;
  liveText_.clear();
}

// ---- the live line -----------------------------------------------------------------

std::string ConsoleView::Bar() const {
  constexpr int kWidth = 30;
  const int filled = std::clamp(progress_ * kWidth / progressMax_, 0, kWidth);
  return "[" + std::string(std::size_t(filled), '#') +
         std::string(std::size_t(kWidth - filled), '.') + "]";
}

void ConsoleView::DrawLive() {
  if (!errIsTerminal_ || liveText_.empty()) return;
  const std::string line = progress_ > 0 ? Bar() + " " + liveText_ : liveText_;
  std::fprintf(settings_.Err, "\r\x1b[K%s", FitWidth(line, std::max(columns_ - 1, 1)).c_str());
  std::fflush(settings_.Err);
  liveShown_ = true;
}

void ConsoleView::ClearLive() {
  if (!liveShown_) return;
  std::fputs("\r\x1b[K", settings_.Err);
  std::fflush(settings_.Err);
  liveShown_ = false;
}

// ---- lines -----------------------------------------------------------------------------

void ConsoleView::Line(const std::string& text) {
  ClearLive();
  std::fprintf(settings_.Err, "%s\n", text.c_str());
  std::fflush(settings_.Err);
  DrawLive();
}

void ConsoleView::Step(const std::string& text) {
  if (!errIsTerminal_) {
    std::fprintf(settings_.Err, "%s\n", text.c_str());
    std::fflush(settings_.Err);
    return;
  }
  liveText_ = text;
  DrawLive();
}

void ConsoleView::MemoAppend(std::string_view text) {
  ClearLive();
  std::fprintf(settings_.Out, "%s\n", advice_.Rewrite(ConsoleText(text)).c_str());
  std::fflush(settings_.Out);
  DrawLive();
}

void ConsoleView::SetMenuChecked(std::string_view item, bool checked) {
  if (item == "Englisch") language_ = checked ? 1 : 0;
}

void ConsoleView::SetStatusPanel(int panel, std::string_view text) {
  const std::string t = ConsoleText(text);
  if (panel < 0 || panel > 4) return;
  if (t.empty()) {
    // Panel 4 emptied: a programming run ended or the next one begins.
    if (panel == 4) runStart_.reset();
    lastLine_[panel].clear();
    return;
  }
  std::string line;
  switch (panel) {
    case 0:
      line = std::string(kPortsLabel[language_]) + t;
      break;
    case 1:
      line = std::string(kMeterOn[language_]) + t;
      break;
    case 2:
      line = t == "BL-Baud" ? std::string(kBootLoaderBaud[language_]) : "Baud " + t;
      break;
    case 4:
      Progress(t);
      return;
    default:
      line = t;
      break;
  }
  if (line == lastLine_[panel]) return;
  lastLine_[panel] = line;
  if (panel <= 1)
    Line(line);
  else
    Step(line);
}

void ConsoleView::Progress(const std::string& text) {
  const std::optional<double> percent = PercentIn(text);
  if (!percent) {
    // An end text ("Update [beendet]").
    runStart_.reset();
    lastWholePercent_ = -1;
    liveText_.clear();  // the run's percentage is over
    if (text != lastLine_[4]) Line(text);
    lastLine_[4] = text;
    return;
  }
  const auto now = settings_.Now();
  if (!runStart_ || *percent < lastPercent_) {
    runStart_ = now;
    lastWholePercent_ = -1;
  }
  lastPercent_ = *percent;
  const std::string step = "Update " + Trimmed(text);
  if (!errIsTerminal_) {
    // A log takes a line per whole percent, not one per block.
    const int whole = static_cast<int>(std::floor(*percent));
    if (whole == lastWholePercent_) return;
    lastWholePercent_ = whole;
    Step(step);
    return;
  }
  std::string live = step;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *runStart_);
  if (*percent >= 1 && *percent < 100 && elapsed.count() >= 1) {
    const auto left = std::chrono::seconds(
        static_cast<long long>(std::lround(elapsed.count() * (100 - *percent) / *percent)));
    live += "  ";
    live += WithValue(WithValue(kTiming[language_], MinutesSeconds(elapsed)), MinutesSeconds(left));
  }
  Step(live);
}

void ConsoleView::SetProgressPosition(int position) {
  progress_ = position;
  if (errIsTerminal_ && !liveText_.empty()) DrawLive();
}

void ConsoleView::SetDeviceField(DeviceField field, std::string_view text) {
  if (text.empty()) return;
  Line(std::string(kFieldNames[static_cast<std::size_t>(field)][language_]) + ": " +
       ConsoleText(text));
}

MsgResult ConsoleView::MessageBox(std::string_view text, std::string_view caption, MsgIcon,
                                  MsgButtons buttons) {
  ClearLive();
  std::fprintf(settings_.Out, "[%s] %s\n", ConsoleText(caption).c_str(),
               advice_.Rewrite(ConsoleText(text)).c_str());
  std::fflush(settings_.Out);
  if (buttons == MsgButtons::Ok) {
    DrawLive();
    return MsgResult::Ok;
  }
  const bool reflash = buttons == MsgButtons::YesNoReflash;
  bool yes = false;
  // Why an answer given on the command line was not taken as it stands.
  const char* note = "";
  if (reflash && settings_.Force) {
    yes = true;
  } else if (settings_.Answer) {
    // A repeated --yes run must not write the same firmware every time.
    yes = *settings_.Answer && !reflash;
    if (*settings_.Answer && reflash) note = " (--force writes it anyway)";
  } else if (inIsTerminal_ && !stopped_) {
    std::fputs("(j/n, y/n) > ", settings_.Out);
    std::fflush(settings_.Out);
    std::string line;
    if (ReadAnswer(line))
      yes = !line.empty() && (line[0] == 'j' || line[0] == 'J' || line[0] == 'y' || line[0] == 'Y');
    else
      std::fputs("\n", settings_.Out);
  }
  std::fprintf(settings_.Out, "-> %s%s\n", yes ? "Yes" : "No", note);
  std::fflush(settings_.Out);
  DrawLive();
  return yes ? MsgResult::Yes : MsgResult::No;
}

bool ConsoleView::ReadAnswer(std::string& line) {
  if (settings_.StopFd >= 0 && settings_.In == &std::cin) {
    // The terminal's line and a stop signal, whichever comes first; the
    // signal's byte stays for the event loop, which then ends the run.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {settings_.StopFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (fds[1].revents & POLLIN) {
      stopped_ = true;
      return false;
    }
  }
  std::getline(*settings_.In, line);
  return true;
}

void ConsoleView::Diagnostic(std::string_view text) { Line(ConsoleText(text)); }

}  // namespace mu
