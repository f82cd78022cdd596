#include "loaders/BasicLoader.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/TextPair.h"

namespace mu {

namespace {

// The loader's texts in the order they are searched, with the event each posts.
struct LoaderText {
  std::string_view text;
  std::int32_t code;
};
constexpr std::array<LoaderText, 16> kLoaderTexts = {{
    {"Basic-Loader  |", MSG_BL_GREETING},  // two blanks before the bar
    {"Basic-Loader / 1.01", MSG_BL_VERSION},
    {"Basic-Loader / 1.02", MSG_BL_VERSION},
    {"Flash-Memory erased !", MSG_BL_ERASED},
    {"Flash-Memory (1/2) erased !", MSG_BL_ERASED_HALF},
    {"Flash-Memory programmed", MSG_BL_PROGRAMMED},
    {"Waiting for S-Record !", MSG_BL_WAIT_SREC},
    {"S-Record defect!", MSG_BL_RECORD_DEFECT},
    {"Record defekt!", MSG_BL_RECORD_DEFECT},
    {"Ready PC ?  Seg=0", MSG_BL_READY_SEG0},  // two blanks before "Seg"
    {"Ready PC ?  Seg=1", MSG_BL_READY_SEG1},
    {"Erasing Flash-Memory (1) !", MSG_BL_ERASING},
    {"Erasing Flash-Memory (2) !", MSG_BL_ERASING},
    {"Flash-Memory (1) programmed !", MSG_BL_PROGRAMMED},
    {"Flash-Memory (2) programmed !", MSG_BL_PROGRAMMED},
    {"\xA1\x48\x20\x14", MSG_BL_PROGRAMMED},  // the binary end mark of some loaders
}};

// The firmware files by variant character: '0' the H file, anything else the L file.
constexpr std::string_view kFileH = "L3_TermH.A37";
constexpr std::string_view kFileL = "L3_TermL.A37";

constexpr TextPair kPreparing = {"--------------------\r\nProgramm wird vorbereitet !!",
                                 "--------------------\r\nPreparing program !!"};
constexpr TextPair kTransferStarts = {"\r\nNAME wird programmiert !!\r\n\r\n",
                                      "\r\nProgramming NAME !!\r\n\r\n"};
constexpr TextPair kSuccess = {
    "--------------------\r\nProgramm erfolgreich \xFC"
    "berspielt !\r\n\r\n"
    "Trennen Sie das NAME vom Steckernetzteil und der Schnittstelle COM X.\r\n\r\n"
    "Stecken Sie danach das Netzteil wieder an und starten Sie das NAME\r\n"
    "Beenden Sie das Windows-Programm unter Datei/Beenden.",
    "--------------------\r\nProgram successfully programmed !\r\n\r\n"
    "Disconnect the NAME from power supply unit and COM X.\r\n\r\n"
    "Connect the NAME with the power supply unit and start the NAME\r\n"
    "Close the window program with File/Exit."};
constexpr TextPair kTransferError = {
    "Fehler in der Daten\xFC"
    "bertragung !!\r\n",
    "Transmit error !!\r\n"};
constexpr TextPair kAbort = {
    "Programmierung abgebrochen !\r\n"
    "Trennen Sie das NAME vom Steckernetzteil und der Schnittstelle COM X.\r\n"
    "Beenden Sie das Windows-Programm unter Datei/Beenden und starten Sie das Programm erneut "
    "f\xFCr eine Neuprogrammierung.",
    "Programming abort !\r\n"
    "Disconnect the NAME from power supply unit and COM X.\r\n"
    "Close the window program with File/Exit and start the program for a new download"};
// %s: the file that was tried.
constexpr TextPair kCannotOpen = {
    "%s konnte nicht ge\xF6"
    "ffnet werden",
    "Unable to open %s"};
constexpr std::string_view kErrorCaption = " Error ";

}  // namespace

// ---- the meter's text --------------------------------------------------------------

void BasicLoaderText::MakeRoom() {
  constexpr std::size_t kKeep = kBufferSize - 1 - kReadChunk;
  if (count_ <= kKeep) return;
  const std::size_t drop = count_ - kKeep;
  std::memmove(buffer_.data(), buffer_.data() + drop, count_ - drop);
  count_ -= drop;
}

void BasicLoaderText::Append(std::string_view bytes) {
  for (char c : bytes) {
    if (count_ >= kBufferSize - 1) break;
    if (c != '\0') buffer_[count_++] = c;
  }
}

std::vector<std::int32_t> BasicLoaderText::Scan() {
  std::vector<std::int32_t> codes;
  for (const LoaderText& entry : kLoaderTexts) {
    const std::size_t at = Held().find(entry.text);
    if (at == std::string_view::npos) continue;
    const std::size_t end = at + entry.text.size();
    std::memmove(buffer_.data() + at, buffer_.data() + end, count_ - end);
    count_ -= entry.text.size();
    codes.push_back(entry.code);
  }
  return codes;
}

// ---- the run ----------------------------------------------------------------------

TBasicLoader::TBasicLoader(std::unique_ptr<IBasicLoaderWindow> window, DeviceRecord& record,
                           TEvents& events, ILinePort& port, int language)
    : window_(std::move(window)),
      record_(record),
      events_(events),
      port_(port),
      language_(language) {}

TBasicLoader::~TBasicLoader() {
  if (registered_) events_.RemoveProcess<&TBasicLoader::Process>(this);
}

bool TBasicLoader::Start() {
  if (!events_.RegisterProcess<&TBasicLoader::Process>(this)) return false;
  registered_ = true;
  // The loader talks at 19200 baud and paces the S-records with its CTS line.
  port_.ChangeHandShake(RTS_CTS);
  port_.ChangeBaudrate(B_19200);
  stop_ = closed_ = false;
  text_.Clear();
  sendPosition_ = 0;
  file_.clear();
  return true;
}

void TBasicLoader::Stop() {
  stop_ = closed_ = true;
  if (registered_) events_.RemoveProcess<&TBasicLoader::Process>(this);
  registered_ = false;
}

TEvent TBasicLoader::Process(TEvents&, TEvent event) {
  // Removed during a dispatch, the run may still be offered that one event.
  if (closed_ || event.Class != EV_MESSAGE) return event;
  switch (event.Code) {
    case MSG_COM_RECEIVED:
      if (event.Data != port_.PortIndex() + 1) return event;
      Receive();
      break;
    case MSG_BL_ERASING:
      Preparing();
      break;
    case MSG_BL_WAIT_SREC:
      LoadAndStart();
      break;
    case MSG_BL_NEXT_BLOCK:
      SendNextBlock();
      break;
    case MSG_BL_RECORD_DEFECT:
      TransferError();
      break;
    case MSG_BL_PROGRAMMED:
      Programmed();
      break;
    default:
      return event;
  }
  return TEvents::ConsumeEvent(event);
}

void TBasicLoader::Receive() {
  text_.MakeRoom();
  std::array<char, BasicLoaderText::kReadChunk + 1> chunk;
  const int n = port_.Read(chunk.data(), chunk.size(), BasicLoaderText::kReadChunk);
  if (n <= 0) return;
  text_.Append({chunk.data(), static_cast<std::size_t>(n)});
  // Each of the loader's texts is progress; bytes that make none are not.
  for (std::int32_t code : text_.Scan()) {
    window_->NoteProgress();
    events_.PostEvent(code);
  }
}

void TBasicLoader::TakeEarlierText(std::string_view text) {
  if (!HoldsLine()) return;
  text_.MakeRoom();
  text_.Append(text.substr(0, BasicLoaderText::kReadChunk));
  for (std::int32_t code : text_.Scan()) {
    window_->NoteProgress();
    events_.PostEvent(code);
  }
}

std::string_view BasicLoaderFile(char variant) { return variant == '0' ? kFileH : kFileL; }

void TBasicLoader::Preparing() {
  window_->ClearMemo();
  window_->ShowText(kPreparing[Lang1()]);
}

void TBasicLoader::LoadAndStart() {
  namespace fs = std::filesystem;
  const std::string name(BasicLoaderFile(record_.Variant));
  const fs::path path = fs::path(window_->Folder()) / name;
  std::error_code ec;
  std::ifstream in;
  if (fs::is_regular_file(path, ec)) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    // The meter keeps waiting; the user may put the file in place and restart.
    window_->MessageBox(WithValue(kCannotOpen[Lang1()], name), kErrorCaption, LoaderBoxIcon::Error);
    return;
  }
  statusLetter_ = record_.Variant == '0' ? 'H' : 'L';
  window_->SetProgressMax(100);
  window_->ShowText(kTransferStarts[Lang1()]);
  file_.resize(kFileCapacity);
  in.read(file_.data(), static_cast<std::streamsize>(file_.size()));
  file_.resize(static_cast<std::size_t>(in.gcount()));
  file_.shrink_to_fit();
  sendPosition_ = 0;
  window_->ClearStatusPanel();
  events_.PostEvent(MSG_BL_NEXT_BLOCK);
}

void TBasicLoader::SendNextBlock() {
  if (stop_) return;
  const std::size_t size = file_.size();
  std::size_t n = kBlockSize;
  bool last = false;
  if (sendPosition_ + kBlockSize > size) {
    n = size - sendPosition_;
    last = true;
  } else {
    // The following block waits behind whatever has arrived meanwhile.
    events_.PostEvent(MSG_BL_NEXT_BLOCK);
  }
  std::string status{statusLetter_, ' ', ' '};
  if (n == 0) {
    // Nothing (more) to send. An empty file is complete at once.
    if (size == 0) {
      window_->SetProgressPosition(100);
      window_->ShowProgress(status, 100.0);
    }
    return;
  }

  const int result = port_.Write(file_.data() + sendPosition_, static_cast<int>(n), true);
  bool writeError = false;
  if (result > 0) {
    // The transmitter was free again: the loader has taken the block before
    // (it paces the S-records with its CTS line).
    if (sendPosition_ > 0) window_->NoteProgress();
    sendPosition_ += static_cast<std::uint32_t>(n);
  } else {
    if (result == kTransmitterBusy || result == 0) {
      // Still sending the previous block: wait for the transmitter here
      // rather than cycling the queue; the event posted for this block (or
      // the one posted below) offers it again.
      ++refusals_;
      port_.WaitWriteIdle(kTransmitterWait);
    } else {
      // A failed transmission; a closed port cannot take the rest of the
      // file either, and offering it again would only cycle the queue.
      writeError = true;
    }
    if (last) events_.PostEvent(MSG_BL_NEXT_BLOCK);
  }

  const double percent = static_cast<double>(sendPosition_) / static_cast<double>(size) * 100.0;
  window_->SetProgressPosition(static_cast<int>(percent));
  if (writeError) {
    status[1] = 'T';
    Abort();
  }
  window_->ShowProgress(status, percent);
}

void TBasicLoader::TransferError() {
  window_->ShowText(kTransferError[Lang1()]);
  Abort();
}

void TBasicLoader::Abort() {
  window_->ShowText(kAbort[Lang1()]);
  stop_ = true;
  window_->RunEnded(false);
}

void TBasicLoader::Programmed() {
  window_->ClearMemo();
  window_->ShowText(kSuccess[Lang1()]);
  window_->Beep();
  window_->ShowProgress("", -10);
  window_->RunEnded(true);
}

}  // namespace mu
