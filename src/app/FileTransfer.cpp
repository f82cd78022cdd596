/*
 * Sends the download's file list to the meter one entry at a time, paced by the meter's
 * acknowledgements. StartFileTransfer hooks Process into the event loop and opens the first entry.
 * Each MSG_METER_ACK then sends one block of up to kBlock bytes, then the file-end command, and
 * the acknowledgement after that opens the next entry. Once the list is used up, NextFile unhooks
 * Process and calls FinishDownload(1). An entry that cannot be opened or read stops the transfer,
 * shows an error and posts MSG_ABORT.
 */
#include "app/FileTransfer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/AppMessages.h"
#include "app/Download.h"
#include "app/MeterCommands.h"
#include "app/MeterLink.h"
#include "app/Texts.h"
#include "app/UpdateMachine.h"
#include "core/TextPair.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"

namespace mu {

// The length byte is data.size() cut to one byte, so data must not exceed kBlock: a full block
// gives 0xFF and a 40-byte tail gives 0x28.
std::string TFileTransfer::BlockCommand(std::string_view data) {
  std::string block(meter::kFileBlockPrefix);
  block.push_back(static_cast<char>(static_cast<unsigned char>(data.size())));
  block.append(data);
  return block;
}

void TFileTransfer::StartSensorSoftware() {
  IUpdateView& view = out_.View();
  view.SetStatusPanel(2, "19200");
  view.SetStatusPanel(3, "Version " + run_.Identity.FileVersion2);
  wait_.DelayTime(2000, true);
  link_.SendCommand(meter::kSecondSoftware);
}

void TFileTransfer::StartFileTransfer() {
  events_.RegisterProcess<&TFileTransfer::Process>(this);
  fileIndex_ = 0;
  OpenEntry(true);
}

void TFileTransfer::Fail(const std::string& entry) {
  // A file that cannot be sent ends the transfer visibly, never silently.
  Stop();
  out_.View().MessageBox(WithValue(texts::kFileUnreadable[out_.LanguageIndex() == 1], entry),
                         texts::kCaptionError[out_.LanguageIndex() == 1], MsgIcon::Error,
                         MsgButtons::Ok);
  events_.PostEvent(MSG_ABORT);
}

bool TFileTransfer::OpenEntry(bool firstFile) {
  const std::string& entry = run_.Download.FileList[fileIndex_];
  const std::filesystem::path path = settings_.Folder() / entry;
  file_.close();
  file_.clear();
  file_.open(path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!file_ || ec) {
    Fail(entry);
    return false;
  }
  remaining_ = size;
  IUpdateView& view = out_.View();
  view.SetProgressPosition(0);
  // The bar counts whole blocks, so a 600-byte file gives 600/255 = 2. A later entry gets one step
  // more, which is taken just after its open command goes out.
  view.SetProgressMax(static_cast<int>(size / kBlock) + (firstFile ? 0 : 1));
  active_ = true;
  std::string lower = entry;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string command = std::string(meter::kFileOpenPrefix) + lower + "\r\n";
  if (TComPort* port = ports_.Port(run_.MeterPort))
    port->Write(command.data(), static_cast<int>(command.size()), false);
  machine_.AwaitAnswer(command);
  // The index moves past the opened entry, so fileIndex_ - 1 names the file being sent and
  // NextFile can compare the index with the list size.
  ++fileIndex_;
  if (!firstFile) view.SetProgressPosition(view.ProgressPosition() + 1);
  return true;
}

void TFileTransfer::Stop() {
  file_.close();
  active_ = false;
  events_.RemoveProcess<&TFileTransfer::Process>(this);
}

void TFileTransfer::NextFile() {
  if (fileIndex_ >= run_.Download.FileList.size()) {
    out_.View().SetProgressPosition(0);
    events_.RemoveProcess<&TFileTransfer::Process>(this);
    download_.FinishDownload(1);
    return;
  }
  OpenEntry(false);
}

TEvent TFileTransfer::Process(TEvents&, TEvent event) {
  // OK presses are swallowed while the transfer is hooked in, so they reach no later handler.
  if (event.Class == EV_KEY && event.Code == KEY_OK) return TEvents::ConsumeEvent(event);
  if (event.Class != EV_MESSAGE || event.Code != MSG_METER_ACK) return event;
  IUpdateView& view = out_.View();
  TComPort* port = ports_.Port(run_.MeterPort);
  // When no file is active, the previous entry's end command has been acknowledged, so this prompt
  // opens the next entry.
  if (!active_) {
    NextFile();
  } else if (remaining_ > 0) {
    char data[kBlock];
    file_.read(data, static_cast<std::streamsize>(std::min<std::uint64_t>(kBlock, remaining_)));
    const auto got = static_cast<std::size_t>(file_.gcount());
    // A read that yields nothing while bytes still remain ends the transfer as unreadable.
    if (got == 0) {
      Fail(run_.Download.FileList[fileIndex_ - 1]);
      return TEvents::ConsumeEvent(event);
    }
    remaining_ -= got;
    const std::string block = BlockCommand(std::string_view(data, got));
    view.SetProgressPosition(view.ProgressPosition() + 1);
    if (port) port->Write(block.data(), static_cast<int>(block.size()), false);
    machine_.AwaitAnswer(block);
  } else {
    // Once all bytes are sent, the end command goes out and active_ drops, so the next
    // acknowledgement moves on to the next entry.
    view.SetProgressPosition(0);
    if (port) port->Write(meter::kFileEnd.data(), static_cast<int>(meter::kFileEnd.size()), false);
    machine_.AwaitAnswer(meter::kFileEnd);
    active_ = false;
    file_.close();
  }
  return TEvents::ConsumeEvent(event);
}

}  // namespace mu
