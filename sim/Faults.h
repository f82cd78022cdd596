// Faults injected at chosen points (--fault FAULT, repeatable):
//
//   lose-reply:CMD[:WHICH]     the answer to CMD is not sent at all
//   split-reply:CMD[:WHICH]    the answer goes in two writes, 50 ms apart, cut in its middle
//   corrupt-reply:CMD[:WHICH]  every marker character of the answer (. ! ? # $) becomes '~'
//   reject:CMD[:WHICH]         CMD is answered with "?" and has no effect
//   noise-between-lines[:N]    N bytes (default 3) of noise before every line but the first
//   silence-after:N            after N lines or frames the meter sends nothing more
//   silence-from:CMD[:WHICH]   from the answer to CMD on the meter sends nothing more
//   nak:CMD[:WHICH]            the MSP430 boot loader refuses the command: DATA_NAK (classic) or
//                              the error byte 52 "checksum incorrect" (F5xx); it has no effect
//   misread:CMD[:WHICH]        a data answer of the boot loader carries one wrong data byte (a
//                              flash cell that reads back wrong), inside a valid frame
//   hangup:CMD[:WHICH]         when CMD arrives the meter closes its end of the line before it
//                              answers (a pulled USB adapter); the meter keeps its state
//   reconnect:MS               MS ms after a hang-up a new line appears under the same link
//   chatter:MS[:CMD]           from the answer to CMD on (default: from the start) one noise
//                              byte every MS ms, between answers, in every protocol
//
// CMD is a command such as A.2000 (class letter, point, number; an argument
// after "#" is not part of it), "wake" for the boot loader's answer to a
// wake-up sequence, "start" for the restarted firmware's prompt, a command
// of the MSP430 boot loaders (IsBslCommandName), "basic-text", "srec" and
// "basic-done" for the Basic-Loader's texts (reject:srec declares a good
// S-record defective), "D" for the file system's data frames (reject:D
// answers a good frame as if its check character were wrong), or "*" for
// every answer. WHICH is the occurrence it hits, 1-based
// (default 1), or "all". A hang-up is counted where commands arrive (a
// command key, a loader command, "wake", "srec", "D"); "start",
// "basic-text" and "basic-done", which answer nothing that arrived, hang up
// instead of being sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metersim {

enum class FaultKind {
  LoseReply,
  SplitReply,
  CorruptReply,
  Reject,
  NoiseBetweenLines,
  SilenceAfter,
  SilenceFrom,
  Nak,
  Misread,
  HangUp,
  Reconnect,
  Chatter,
};

// The names under which the MSP430 boot loaders' answers are keyed, for
// both families: "sync" (classic), "rx-password", "rx-data", "rx-data-fast",
// "tx-data", "erase", "mass-erase", "erase-check", "info-lock", "crc",
// "baud", "offset", "load-pc", "version", "buffer-size", "unknown".
bool IsBslCommandName(std::string_view name);

struct FaultSpec {
  FaultKind Kind = FaultKind::LoseReply;
  std::string Command;      // the command it hits, "*" for any (command-keyed kinds)
  unsigned Occurrence = 1;  // 1-based; 0 = every occurrence
  unsigned Count = 0;  // noise bytes, lines before silence, or milliseconds (reconnect, chatter)
  std::string Text;    // the fault as given, for the log
  bool operator==(const FaultSpec&) const = default;
};

// The parsed fault, or nullopt with `error` set.
std::optional<FaultSpec> ParseFault(std::string_view text, std::string& error);

// The faults of one run and how often each command-keyed one has been asked.
class FaultPlan {
 public:
  FaultPlan() = default;
  explicit FaultPlan(std::vector<FaultSpec> specs)
      : specs_(std::move(specs)), seen_(specs_.size(), 0) {}

  // Asked exactly once per answer for each kind: counts one occurrence of
  // `command` for every fault of that kind and tells whether one of them hits.
  // Returns the fault's text when it hits.
  std::optional<std::string> Hits(FaultKind kind, std::string_view command);

  unsigned NoiseBytes() const;                   // 0 = no noise
  std::optional<unsigned> SilenceAfter() const;  // lines before silence
  std::optional<unsigned> ReconnectMs() const;   // a new line this long after a hang-up
  // The chatter's period, and the answer it starts after (empty: from the start).
  const FaultSpec* Chatter() const;

 private:
  std::vector<FaultSpec> specs_;
  std::vector<unsigned> seen_;
};

}  // namespace metersim
