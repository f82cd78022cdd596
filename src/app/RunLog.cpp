#include "app/RunLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "app/UpdateForm.h"
#include "core/Stringunit.h"

namespace mu {

namespace {

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count()));
  return text;
}

std::string_view FieldName(DeviceField field) {
  switch (field) {
    case DeviceField::Name:
      return "name";
    case DeviceField::Serial:
      return "serial number";
    case DeviceField::Pcb:
      return "PCB";
    case DeviceField::Software:
      return "software";
  }
  return "?";
}

std::string_view AnswerName(MsgResult result) {
  switch (result) {
    case MsgResult::Ok:
      return "OK";
    case MsgResult::Yes:
      return "Yes";
    case MsgResult::No:
      return "No";
  }
  return "?";
}

}  // namespace

std::shared_ptr<RunLog> RunLog::Open(const std::filesystem::path& file, std::string& error) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) {
    error = "cannot write the log " + file.string() + ": " + std::generic_category().message(errno);
    return nullptr;
  }
  return std::make_shared<RunLog>(std::move(out));
}

void RunLog::WriteUtf8(std::string_view kind, std::string_view text) {
  const std::string stamp = Now();
  std::string head = stamp + " " + std::string(kind);
  if (head.size() < stamp.size() + 9) head.resize(stamp.size() + 9, ' ');
  // One line of the log per line of the text; a trailing line end adds none.
  std::size_t from = 0;
  do {
    const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size());
    out_ << head << text.substr(from, end - from) << '\n';
    from = end;
    if (from < text.size() && text[from] == '\r') ++from;
    if (from < text.size() && text[from] == '\n') ++from;
  } while (from < text.size());
  out_.flush();
}

void RunLog::Write(std::string_view kind, std::string_view text) {
  WriteUtf8(kind, Cp1252ToUtf8(text));
}

std::string OutcomeText(UpdateOutcome outcome) {
  // The statuses are those the console ends with (cli/CliMain.cpp).
  switch (outcome) {
    case UpdateOutcome::None:
      return "no result";
    case UpdateOutcome::Completed:
      return "download completed (status 0)";
    case UpdateOutcome::NoDownload:
      return "no download (status 1)";
    case UpdateOutcome::Aborted:
      return "aborted (status 2)";
    case UpdateOutcome::NoMeter:
      return "no meter found (status 3)";
    case UpdateOutcome::ConfigMissing:
      return "configuration file missing (status 4)";
  }
  return "?";
}

void RunLogView::MemoAppend(std::string_view text) {
  log_->Write("memo", text);
  inner_.MemoAppend(text);
}

void RunLogView::SetStatusPanel(int panel, std::string_view text) {
  // Panel 0 lists the open ports, panel 1 the port the meter answered on.
  if ((panel == 0 || panel == 1) && !text.empty() && panels_[panel] != text) {
    panels_[panel] = text;
    log_->Write(panel == 0 ? "ports" : "meter", text);
  }
  inner_.SetStatusPanel(panel, text);
}

void RunLogView::SetDeviceField(DeviceField field, std::string_view text) {
  if (!text.empty())
    log_->Write("device", std::string(FieldName(field)) + ": " + std::string(text));
  inner_.SetDeviceField(field, text);
}

void RunLogView::SetDownloadList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  log_->Write("files", list.empty() ? "no firmware file in the folder" : list);
  inner_.SetDownloadList(names);
}

MsgResult RunLogView::MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                                 MsgButtons buttons) {
  log_->Write("box", std::string(caption) + ": " + std::string(text));
  const MsgResult answer = inner_.MessageBox(text, caption, icon, buttons);
  log_->Write("answer", AnswerName(answer));
  return answer;
}

void RunLogView::Diagnostic(std::string_view text) {
  log_->Write("loader", text);
  inner_.Diagnostic(text);
}

}  // namespace mu
