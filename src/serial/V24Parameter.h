// The parameter set of a serial port, its saved-settings file (ComData.cfg)
// and the flags that say which parameters the settings dialog may change.
//
// File format: exactly the 36 bytes of one V24ParameterTag, little-endian,
// no header, no checksum:
//   0 DatenBits, 4 Paritaet, 8 StopBits, 12 Baudrate, 16 Handshake,
//   20 RXTimeOut, 24 TXTimeOut, 28 Schnittstelle (int32 each),
//   32 KeinNullZeichen, 33 KeinString (one byte each), 34..35 zero.
//
// Values read from outside: an enumeration field (including the port index,
// 0..255) whose value lies outside its enumeration keeps the value the record
// already had, so that no such value ever indexes a table of the line layer.
// The file is not rewritten for it; the next SetParameter stores the record in
// use. A boolean byte is true when nonzero. The time-outs are taken as they
// stand. The reserved bytes are ignored on reading and written as zero.
//
// Locking: the file is opened without sharing, approximated on POSIX with
// flock(LOCK_EX | LOCK_NB) on the open descriptor. A file that another
// descriptor holds locked (another process of ours, or another TV24Parameter
// in this one) counts as a file that cannot be opened.
//
// Threading: GUI thread only, like the component that owns the set.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "serial/V24Types.h"

namespace mu {

// The record's bytes as they lie in the file.
V24RecordBytes EncodeV24Record(const V24ParameterTag& record);

// Applies `bytes` over `current`: a short input changes only the bytes it has,
// bytes beyond the 36th are ignored; out-of-range enumeration values keep the
// current value (see above).
V24ParameterTag DecodeV24Record(std::span<const std::uint8_t> bytes,
                                const V24ParameterTag& current);

// Results of the file operations.
inline constexpr int kV24FileOk = 0;
inline constexpr int kV24FileNotOpened = -10;

class TV24Parameter {
 public:
  // Stores the stream flag and file name; with the flag set and a name given
  // it loads the record from the file first. Returns the live record.
  V24ParameterTag& GetParameter(bool stream, std::string file);
  // Copies the record in; with the stored flag set and a stored name, it is
  // also written to the file.
  void SetParameter(const V24ParameterTag& record);

  const V24ParameterTag& Record() const { return record_; }
  bool Stream() const { return stream_; }
  const std::string& FileName() const { return file_; }

  // Reads up to 36 bytes of an existing file over `record`. When the file
  // cannot be opened (missing, locked, no access) the current record is first
  // written to it by WriteParameterFile, and the result is -10.
  static int ReadParameterFile(const std::string& path, V24ParameterTag& record);
  // Writes the 36 bytes at the start of the file, creating it when missing and
  // never truncating it: a longer file keeps its tail. -10 when it cannot be
  // opened; a failed write after opening is not reported (nobody looks).
  static int WriteParameterFile(const std::string& path, const V24ParameterTag& record);

 private:
  V24ParameterTag record_{};
  bool stream_ = false;
  std::string file_;
};

// Which parameters the settings dialog may change, in memory order.
struct V24DlgFlags {
  bool DatenBits = false;
  bool Schnittstelle = false;
  bool Paritaet = false;
  bool StopBits = false;
  bool Baudrate = false;
  bool Handshake = false;
  bool RXTimeOut = false;
  bool TXTimeOut = false;
  bool KeinNullZeichen = false;
  bool KeinString = false;

  bool operator==(const V24DlgFlags&) const = default;
};

// All ten flags are false in a new object, so the dialog offers nothing.
class TDlgParameter : public V24DlgFlags {
 public:
  V24DlgFlags GetFlags() const { return *this; }
  void SetFlags(const V24DlgFlags& flags) { static_cast<V24DlgFlags&>(*this) = flags; }
};

// Modal results of the settings dialog.
inline constexpr int kV24DialogOk = 1;
inline constexpr int kV24DialogCancel = 2;

// The settings dialog as the component sees it; the window layer implements
// it, so that the serial layer needs no widgets.
class IV24Dialog {
 public:
  virtual ~IV24Dialog() = default;
  // Shows the dialog modally over `record` (port indices to offer, language
  // 0 German, other English). On OK the record receives the values and the
  // result is kV24DialogOk; otherwise it is untouched and the result is
  // kV24DialogCancel.
  virtual int RunDialog(const TDlgParameter& flags, V24ParameterTag& record,
                        const std::vector<int>& portIndices, int language) = 0;
};

}  // namespace mu
