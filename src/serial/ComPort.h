// TComPort: one serial port of the PC. It lists the ports, opens one with a
// parameter record, writes blocks (synchronously, or asynchronously on its
// write thread) and reads what has arrived; its receive thread tells the
// owner window that bytes have arrived by posting WM_V24_RECEIVED.
//
// Threading: every public operation is for the GUI thread. The receive thread
// only waits on the line and posts window messages through the Host; it
// shares the Aktiv flag (under its mutex). The write thread shares the
// transmit buffer, pending length and error flag, which the GUI thread
// writes only while the thread is idle.
//
// A lost line (the device hung up: a USB adapter pulled, the virtual meter's
// pseudo-terminal closed) is noticed by whichever thread meets it first; the
// flag is the line's (an atomic). The receive thread then posts
// WM_V24_LINELOST once and does nothing but wait for Close, using no
// processor time; it posts no WM_V24_RECEIVED after it. From then on
// LineLost() is true, Read returns kLineLost (bytes taken before the hang-up
// are still returned first), Write returns kLineLost at once (synchronous or
// not; an asynchronous write under way ends at once), and Close returns
// promptly and quietly. The port stays open until the owner closes it; Open
// of a lost port (or after Close) opens the device path anew, so an adapter
// back under the same name or a new pseudo-terminal behind the same link works.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Host.h"
#include "serial/LinePort.h"
#include "serial/PortMap.h"
#include "serial/SerialLine.h"
#include "serial/V24Parameter.h"

namespace mu {

inline constexpr std::size_t TX_BUFFER_SIZE = 32768;

// The port of the meter as the loader drivers borrow it (ILinePort); the
// window uses the rest: scan, open and close, the parameter record.
class TComPort final : public ILinePort {
 public:
  explicit TComPort(const PortMap& ports);
  ~TComPort() override;
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // ---- ports of the PC ----
  void Check_AllV24();
  int GetMaxV24Devices() const { return static_cast<int>(devices_.size()); }
  int GetMaxV24Useable() const { return static_cast<int>(useable_.size()); }
  int Get_DeviceV24(int i) const;
  int Get_UseableV24(int i) const;
  // Ports that exist but could not be opened at the last scan, and why.
  const std::map<int, OpenResult>& RefusedPorts() const { return refused_; }
  std::optional<std::string> DevicePath(int portIndex) const { return ports_.PathOf(portIndex); }
  // Names the other programs that have the device of `portIndex` open or
  // locked (see PortUsers.h); empty when none can be seen.
  std::string OtherUsersText(int portIndex, int language) const;

  // ---- open and close ----
  // Returns a positive handle, 0 when already open, -1 when the port cannot
  // be opened. portIndex -1 keeps the record's Schnittstelle. A port whose
  // line was lost is closed first and opened anew.
  int Open(Host* owner, int portIndex, bool showError);
  void Close();
  bool IsOpen() const { return line_ != nullptr; }
  // True while the port is open on a line that has hung up.
  bool LineLost() const;
  // Why the last Open found no line (Ok after a successful one).
  OpenResult LastOpenResult() const { return lastOpenResult_; }
  int PortIndex() const override { return portIndex_; }

  // ---- data ----
  // Reads up to `count` bytes that have arrived; unless KeinString was set at
  // Open a 0x00 follows them, so the buffer needs count + 1 bytes (a smaller
  // buffer shortens count). Returns the number read, kPortClosed or kLineLost.
  int Read(char* buffer, std::size_t bufferSize, unsigned long count) override;
  int ReadQueued(char* buffer, std::size_t bufferSize, unsigned long count) override;
  // Sends a block; length -1 sends up to the first 0x00. Returns the bytes
  // handed over, kPortClosed, kLineLost, kTransmitterBusy (an asynchronous
  // write still runs) or kTransmitFailed (a failed write not yet acknowledged with
  // GetWriteStatus, or a block longer than TX_BUFFER_SIZE, which is refused).
  int Write(const char* data, int length, bool asynchronous) override;
  using ILinePort::Write;
  void GetWriteStatus();
  // True while an asynchronous write runs.
  bool WriteBusy() const;
  // Blocks until the write thread is idle or `timeout` passes; true when idle.
  bool WaitWriteIdle(std::chrono::milliseconds timeout) override;
  // Forces the write thread back to idle without blocking the caller.
  void TXSuspend();
  void Reset_SetAktiv();
  // Has no effect on a port (kept for callers of the original interface).
  void Reset_Events() {}

  // ---- line configuration of the open port ----
  void ChangeV24Parameter(BaudTag baud, StopBitTag stop, ParitaetTag parity,
                          bool discardNull) override;
  void ChangeBaudrate(BaudTag baud) override;
  void ChangeHandShake(HandshakeTag handshake) override;
  LineConfig LoadV24Parameter() const override;
  void SaveV24Parameter(const LineConfig& config);
  void SaveLastV24Parameter() override;
  void LoadLastV24Parameter() override;

  // ---- parameter record ----
  V24ParameterTag* GetV24Parameter();
  void InitParameter(const V24ParameterTag& record, bool automaticSearch);
  void SetV24(TV24Parameter& parameters);
  void SetV24Dlg(const TDlgParameter& flags);
  void SetLanguage(int language) { language_ = language; }
  // Runs the settings dialog; OK stores the record and reopens an open port.
  int OpenDialog(IV24Dialog& dialog);

  TV24Parameter V24;
  TDlgParameter V24Dialog;
  bool StreamOn = false;
  bool AutoSearch = false;
  std::string Datei = "ComData.cfg";

  // Shows the open-failure box (text, caption); set by the owner.
  std::function<void(const std::string& text, const std::string& caption)> OnErrorBox;

 private:
  int ReadWithin(char* buffer, std::size_t bufferSize, unsigned long count, bool waitForMore);
  class ReadThread;
  class WriteThread;

  bool ApplyConfig(const LineConfig& config);

  const PortMap& ports_;
  std::vector<int> devices_;
  std::vector<int> useable_;
  std::map<int, OpenResult> refused_;
  std::unique_ptr<SerialLine> line_;
  std::unique_ptr<ReadThread> reader_;
  std::unique_ptr<WriteThread> writer_;
  Host* owner_ = nullptr;
  int portIndex_ = -1;
  int language_ = 0;
  bool noTerminator_ = false;
  HandshakeTag handshake_ = NoHandshake;
  std::int32_t rxTimeOut_ = 0;
  std::int32_t txTimeOut_ = 1000;
  LineConfig last_;
  bool lastValid_ = false;
  OpenResult lastOpenResult_ = OpenResult::Ok;
};

// The LineConfig a parameter record asks for.
LineConfig LineConfigOf(const V24ParameterTag& record);

}  // namespace mu
