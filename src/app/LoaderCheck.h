// The exchange that makes a port whose bytes answered the search's
// boot-loader probe count as a meter waiting in its loader. One answer byte
// or frame may come from anything on a port (noise, a plug that echoes, a
// modem); a whole exchange with well-formed, checked answers only from a
// loader:
//   0x90 (classic ROM loader): SYNC answered 0x90 (a loader that took the
//        probe's SYNC waits for a frame and reads the first SYNC as its
//        header: after the step's time one more SYNC), then TX BSL version
//        (no password needed) answered by a data frame whose checksum holds.
//   'Q'  (F5xx UART loader): TX BSL version answered by the acknowledgement
//        0x00 and a data packet whose CRC holds.
//   frame: the wake-up sequence again, answered by a frame with the same,
//        non-empty banner.
//
// Pure: what to send and the verdict on what came back; the meter link
// writes, reads and keeps the time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mu {

class LoaderCheck {
 public:
  enum class Kind { Classic, F5xx, Frame };
  enum class Verdict { Pending, Passed, Failed };

  // `wake`: the probe's wake-up sequence; `banner`: the frame's text (Frame).
  LoaderCheck(Kind kind, std::string wake = {}, std::string banner = {});

  // What goes out first.
  std::string Begin();
  // Bytes from the port; `send` receives what goes out next (empty: nothing).
  Verdict Take(std::string_view bytes, std::string& send);
  // The step's time passed without a complete answer.
  Verdict TimedOut(std::string& send);

  Verdict State() const { return verdict_; }
  Kind GetKind() const { return kind_; }
  // Why the check failed, for the log.
  const std::string& Why() const { return why_; }

 private:
  enum class Step { Sync, SyncAgain, Version, Wake };
  Verdict Fail(std::string why);
  Verdict Judge(std::string& send);
  Verdict JudgeClassicVersion();
  Verdict JudgeF5xxVersion();
  Verdict JudgeFrame();

  Kind kind_;
  std::string wake_, banner_;
  Step step_ = Step::Sync;
  std::string held_;  // the answer to the last step so far
  Verdict verdict_ = Verdict::Pending;
  std::string why_;
};

}  // namespace mu
