// The PC side of the meters' text-mode boot loader, the Basic-Loader. The
// loader talks in plain lines ("Basic-Loader / 1.01", "Waiting for S-Record !",
// "Flash-Memory programmed") and takes its firmware as a stream of Motorola
// S-record text, which is sent byte for byte from L3_TermH.A37 or
// L3_TermL.A37 (chosen by the variant character the meter reported).
//
// A run is a process on the event queue, started once per window and kept
// until the window closes: it watches the meter's text, sends the file in
// blocks of 2000 bytes paced by the port's transmitter, and reports success
// or failure in the window. The update never stops it; the window's close
// handler does (Stop).
//
// Threading: GUI thread only. The only other thread involved is the port's
// write thread, reached through ILinePort::Write and WaitWriteIdle.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Events.h"
#include "loaders/DeviceRecord.h"
#include "loaders/LoaderServices.h"
#include "serial/LinePort.h"

namespace mu {

// Private event codes of the run (class EV_MESSAGE). The ones the run does
// not handle pass on to older processes, none of which handles them.
enum : std::int32_t {
  MSG_BL_GREETING = 100,
  MSG_BL_VERSION = 101,
  MSG_BL_ERASED = 102,
  MSG_BL_ERASED_HALF = 103,
  MSG_BL_PROGRAMMED = 104,
  MSG_BL_WAIT_SREC = 105,
  MSG_BL_NEXT_BLOCK = 106,
  MSG_BL_RECORD_DEFECT = 108,
  MSG_BL_READY_SEG0 = 110,
  MSG_BL_READY_SEG1 = 111,
  MSG_BL_ERASING = 112,
};

// What a run needs of the window beyond the loader services.
class IBasicLoaderWindow : public ILoaderServices {
 public:
  virtual void ClearMemo() = 0;
  // Status panel 4, emptied when the transfer starts.
  virtual void ClearStatusPanel() = 0;
  virtual void Beep() = 0;
  // The meter said "programmed" (true) or the run aborted (false); the
  // console ends on it. May come more than once (a loader with two segments).
  virtual void RunEnded(bool success) = 0;
};

// The meter's text as the run holds it: a bounded buffer searched for the
// loader's texts in table order. Pure: bytes in, event codes out.
class BasicLoaderText {
 public:
  static constexpr std::size_t kBufferSize = 4003;  // terminating 0x00 included
  static constexpr std::size_t kReadChunk = 150;    // bytes taken from the port per notification

  // Makes room for one read of kReadChunk bytes: a meter that keeps talking
  // without saying anything recognised loses its oldest text.
  void MakeRoom();
  // Appends what a read returned (at most the free space). 0x00 bytes are
  // dropped: none is part of a recognised text, and the held text is searched
  // as a 0x00-terminated text, which a stray 0x00 would cut short.
  void Append(std::string_view bytes);
  // Each recognised text found is removed once (its first occurrence) and its
  // code returned, in table order; a second occurrence waits for the next scan.
  std::vector<std::int32_t> Scan();

  std::string_view Held() const { return {buffer_.data(), count_}; }
  void Clear() { count_ = 0; }

 private:
  std::array<char, kBufferSize> buffer_{};
  std::size_t count_ = 0;
};

// The S-record file the loader is sent: L3_TermH.A37 for variant '0', else
// L3_TermL.A37.
std::string_view BasicLoaderFile(char variant);

class TBasicLoader {
 public:
  static constexpr std::size_t kFileCapacity = 2'500'000;  // longer files are sent up to this size
  static constexpr std::size_t kBlockSize = 2000;
  // How long one refused block waits for the transmitter before it goes back
  // to the queue: the transmitter's completion ends the wait at once, and the
  // window is serviced between waits.
  static constexpr std::chrono::milliseconds kTransmitterWait{100};

  // The run keeps the window adapter; the record, the event core and the port
  // belong to the window and outlive the run (the port until Stop).
  TBasicLoader(std::unique_ptr<IBasicLoaderWindow> window, DeviceRecord& record, TEvents& events,
               ILinePort& port, int language);
  ~TBasicLoader();
  TBasicLoader(const TBasicLoader&) = delete;
  TBasicLoader& operator=(const TBasicLoader&) = delete;

  // Registers the run's process and switches the port to RTS/CTS and 19200
  // baud. False when no process can be registered.
  bool Start();
  // The window closes: no further block is sent and the run no longer looks
  // at events (its port is about to be closed).
  void Stop();
  // Text of the loader that the meter dialogue read before the run took the
  // line (its start script comes while the update's steps still run): its
  // announcements count as if they had arrived now.
  void TakeEarlierText(std::string_view text);
  // Started and not stopped: the line is the loader's.
  bool HoldsLine() const { return registered_ && !closed_; }

  // ---- state, for the log and tests ----
  bool Stopped() const { return stop_; }
  std::uint32_t SendPosition() const { return sendPosition_; }
  std::uint32_t FileSize() const { return static_cast<std::uint32_t>(file_.size()); }
  // Blocks the transmitter refused because it was still sending.
  int TransmitterRefusals() const { return refusals_; }
  const BasicLoaderText& Text() const { return text_; }

 private:
  TEvent Process(TEvents& sender, TEvent event);
  void Receive();
  void Preparing();
  void LoadAndStart();
  void SendNextBlock();
  void TransferError();
  void Abort();
  void Programmed();
  bool Lang1() const { return language_ == 1; }

  std::unique_ptr<IBasicLoaderWindow> window_;
  DeviceRecord& record_;
  TEvents& events_;
  ILinePort& port_;
  int language_;

  bool registered_ = false;
  bool stop_ = false;    // no further block (abort or window close)
  bool closed_ = false;  // the window closed: the port is gone
  BasicLoaderText text_;
  std::vector<char> file_;
  std::uint32_t sendPosition_ = 0;
  char statusLetter_ = 'L';
  int refusals_ = 0;
};

}  // namespace mu
