/*
 * Parses fault descriptions of the form kind:command[:N|:all] or kind:number and answers the
 * protocols' questions about them. ParseFault splits the text at colons, finds the kind in kKinds
 * and then checks either a command key with an optional occurrence or a kind-specific number.
 * FaultPlan::Hits counts matching calls per spec, so a spec with occurrence N fires on the Nth
 * matching call only; the other queries return the first spec of their kind.
 */
#include "Faults.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "Profile.h"

namespace metersim {

namespace {

// When KeyedByCommand is set, the second field must name a known command or answer, or be "*".
struct KindName {
  std::string_view Name;
  FaultKind Kind;
  bool KeyedByCommand;
};

constexpr std::array<KindName, 12> kKinds = {{
    {"lose-reply", FaultKind::LoseReply, true},
    {"split-reply", FaultKind::SplitReply, true},
    {"corrupt-reply", FaultKind::CorruptReply, true},
    {"reject", FaultKind::Reject, true},
    {"noise-between-lines", FaultKind::NoiseBetweenLines, false},
    {"silence-after", FaultKind::SilenceAfter, false},
    {"silence-from", FaultKind::SilenceFrom, true},
    {"nak", FaultKind::Nak, true},
    {"misread", FaultKind::Misread, true},
    {"hangup", FaultKind::HangUp, true},
    {"reconnect", FaultKind::Reconnect, false},
    {"chatter", FaultKind::Chatter, false},
}};

// Longest waits a fault may ask for: long enough for any test, short enough
// to catch a typing error.
constexpr unsigned kMaxReconnectMs = 600'000;
constexpr unsigned kMaxChatterMs = 10'000;

// Loader command names accepted as fault keys; the list holds more names than the F5xx table, such
// as sync, erase-check and offset.
constexpr std::array<std::string_view, 16> kBslCommands = {
    "sync",       "rx-password", "rx-data",     "rx-data-fast", "tx-data", "erase",
    "mass-erase", "erase-check", "info-lock",   "crc",          "baud",    "offset",
    "load-pc",    "version",     "buffer-size", "unknown",
};

// Answers that no command or loader command names: the waiting boot
// loader's answer to a wake-up sequence, the restarted firmware's prompt,
// the Basic-Loader's script texts, its answer to an S-record (and the
// record itself, for reject) and its text after the last record, and the
// file system's answer to a data frame (and the frame itself).
constexpr std::array<std::string_view, 6> kOtherAnswers = {"wake", "start",      "basic-text",
                                                           "srec", "basic-done", "D"};

// Accepts only a whole string of decimal digits that fits an unsigned: "", "5x" and "-1" all give
// nullopt.
std::optional<unsigned> Number(std::string_view s) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Always returns at least one part, so parts[0] exists even for empty text; "a::b" gives "a", ""
// and "b".
std::vector<std::string_view> SplitColons(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    auto colon = s.find(':');
    parts.push_back(s.substr(0, colon));
    if (colon == std::string_view::npos) return parts;
    s.remove_prefix(colon + 1);
  }
}

}  // namespace

bool IsBslCommandName(std::string_view name) {
  return std::find(kBslCommands.begin(), kBslCommands.end(), name) != kBslCommands.end();
}

// On failure returns nullopt with the reason in error; on success Text keeps the full input for
// the fault's log lines.
std::optional<FaultSpec> ParseFault(std::string_view text, std::string& error) {
  auto parts = SplitColons(text);
  const KindName* kind = nullptr;
  for (const auto& k : kKinds)
    if (k.Name == parts[0]) kind = &k;
  if (!kind) {
    error = "unknown fault '" + std::string(parts[0]) + "'";
    return std::nullopt;
  }
  FaultSpec f;
  f.Kind = kind->Kind;
  f.Text = std::string(text);
  // Names that a command-keyed fault may target: "*", any command key, any loader command name or
  // one of the other answers.
  const auto known = [](std::string_view c) {
    return c == "*" || IsCommandKey(c) || IsBslCommandName(c) ||
           std::find(kOtherAnswers.begin(), kOtherAnswers.end(), c) != kOtherAnswers.end();
  };
  if (kind->KeyedByCommand) {
    // A command-keyed fault takes two or three fields; the usage text printed names silence-from
    // and every other keyed kind alike.
    if (parts.size() < 2 || parts.size() > 3 || !known(parts[1])) {
      error = std::string(kind->Name) + " needs a command: " + std::string(kind->Name) +
              ":A.2000[:N|:all]";
      return std::nullopt;
    }
    f.Command = std::string(parts[1]);
    if (parts.size() == 3) {
      auto n = Number(parts[2]);
      // "all" stores occurrence 0, which Hits treats as every matching call; an explicit "0" is
      // refused because 0 stands for all.
      if (parts[2] == "all") {
        f.Occurrence = 0;
      } else if (n && *n > 0) {
        f.Occurrence = *n;
      } else {
        error = "bad occurrence '" + std::string(parts[2]) + "' in " + std::string(text);
        return std::nullopt;
      }
    }
    return f;
  }
  switch (f.Kind) {
    case FaultKind::NoiseBetweenLines: {
      // Without a count, three noise bytes; an explicit count must lie in 1..64.
      f.Count = 3;
      if (parts.size() == 2) {
        auto n = Number(parts[1]);
        if (!n || *n == 0 || *n > 64) {
          error = "noise-between-lines takes 1..64 bytes";
          return std::nullopt;
        }
        f.Count = *n;
      } else if (parts.size() > 2) {
        error = "noise-between-lines[:N]";
        return std::nullopt;
      }
      return f;
    }
    case FaultKind::Reconnect: {
      // Exactly one number is required; reconnect:0 is allowed.
      auto n = parts.size() == 2 ? Number(parts[1]) : std::nullopt;
      if (!n || *n > kMaxReconnectMs) {
        error = "reconnect needs the milliseconds after a hang-up (0.." +
                std::to_string(kMaxReconnectMs) + "): reconnect:500";
        return std::nullopt;
      }
      f.Count = *n;
      return f;
    }
    case FaultKind::Chatter: {
      // A period of 1..10000 ms, optionally followed by the one command after which the chatter
      // starts; "*" is refused there.
      auto n = parts.size() == 2 || parts.size() == 3 ? Number(parts[1]) : std::nullopt;
      if (!n || *n == 0 || *n > kMaxChatterMs) {
        error = "chatter needs a period of 1.." + std::to_string(kMaxChatterMs) +
                " ms: chatter:100[:A.2000]";
        return std::nullopt;
      }
      f.Count = *n;
      if (parts.size() == 3) {
        if (!known(parts[2]) || parts[2] == "*") {
          error = "chatter starts after one command: chatter:100:A.2000";
          return std::nullopt;
        }
        f.Command = std::string(parts[2]);
      }
      return f;
    }
    default:
      break;
  }
  // Only silence-after reaches this point; any unsigned count, zero included, is accepted.
  auto n = parts.size() == 2 ? Number(parts[1]) : std::nullopt;
  if (!n) {
    error = "silence-after needs a line count: silence-after:5";
    return std::nullopt;
  }
  f.Count = *n;
  return f;
}

// Each matching spec's counter advances even after an earlier spec has hit, so the counts stay
// exact per spec. With nak:rx-data:2, the first rx-data call returns nothing, the second returns
// the text, a third nothing again.
std::optional<std::string> FaultPlan::Hits(FaultKind kind, std::string_view command) {
  std::optional<std::string> hit;
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    const FaultSpec& f = specs_[i];
    if (f.Kind != kind || (f.Command != "*" && f.Command != command)) continue;
    ++seen_[i];
    if (!hit && (f.Occurrence == 0 || f.Occurrence == seen_[i])) hit = f.Text;
  }
  return hit;
}

// The first noise spec wins; 0 when there is none.
unsigned FaultPlan::NoiseBytes() const {
  for (const auto& f : specs_)
    if (f.Kind == FaultKind::NoiseBetweenLines) return f.Count;
  return 0;
}

std::optional<unsigned> FaultPlan::SilenceAfter() const {
  for (const auto& f : specs_)
    if (f.Kind == FaultKind::SilenceAfter) return f.Count;
  return std::nullopt;
}

std::optional<unsigned> FaultPlan::ReconnectMs() const {
  for (const auto& f : specs_)
    if (f.Kind == FaultKind::Reconnect) return f.Count;
  return std::nullopt;
}

const FaultSpec* FaultPlan::Chatter() const {
  for (const auto& f : specs_)
    if (f.Kind == FaultKind::Chatter) return &f;
  return nullptr;
}

}  // namespace metersim
