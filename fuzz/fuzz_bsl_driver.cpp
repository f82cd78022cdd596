// Whole boot-loader runs, classic and F5xx, against a scripted meter behind
// a scripted port, on the fake host's virtual clock for the protocol's waits
// and time-outs. The fuzzer's bytes are the script: which loader, image,
// loader version and vector text, and for every answer of the loader whether
// it comes as it should, is lost, refused, corrupted, split, delayed or
// follows noise. The meter answers each block as the driver writes it; when
// nothing is waiting, the driver's wait moves the clock to the next delayed
// answer or time-out. No line and no threads: thousands of runs a second.
// Oracles: a run that reports success left the image in the meter's flash; a
// failed one reports a known code and one box; no run erases information
// memory the image does not write; the driver's process is gone afterwards.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TempFolder.h"
#include "app/MeterReplies.h"
#include "core/Events.h"
#include "fakes/DriverWindow.h"
#include "loaders/Bsl430.h"
#include "loaders/Bsl54xx.h"

namespace {

using namespace mu;
using Bytes = std::vector<std::uint8_t>;
using Image = std::map<std::uint32_t, Bytes>;

// ---- the images the runs program ---------------------------------------------------------

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 29 + seed);
  return b;
}

// The 32 bytes at 0xFFE0: unused vectors erased, the reset vector and one more set.
Bytes Vectors(std::uint16_t reset, std::uint16_t below) {
  Bytes v(32, 0xFF);
  v[28] = static_cast<std::uint8_t>(below), v[29] = static_cast<std::uint8_t>(below >> 8);
  v[30] = static_cast<std::uint8_t>(reset), v[31] = static_cast<std::uint8_t>(reset >> 8);
  return v;
}

const std::vector<Image>& ClassicImages() {
  static const std::vector<Image> images = {
      {{0x1100, Pattern(40, 1)}, {0xFFE0, Vectors(0x1100, 0x1104)}},
      {{0x1080, Pattern(16, 2)}, {0x1100, Pattern(300, 3)}, {0xFFE0, Vectors(0x1100, 0x1120)}},
      {{0x1100, Pattern(20, 4)}, {0xFFE0, Vectors(0x1100, 0x1102)}, {0x10000, Pattern(20, 5)}},
      {{0x1101, Pattern(7, 6)}, {0x1200, Pattern(5, 7)}, {0xFFE0, Vectors(0x1200, 0x1200)}},
  };
  return images;
}

const std::vector<Image>& F5xxImages() {
  static const std::vector<Image> images = [] {
    Bytes top(96, 0xFF);
    const Bytes v = Vectors(0x5C00, 0x5C40);
    top.insert(top.end(), v.begin(), v.end());
    return std::vector<Image>{
        {{0x5C00, Pattern(40, 1)}, {0xFF80, top}},
        {{0x1800, Pattern(16, 2)},
         {0x5C00, Pattern(260, 3)},
         {0xFF80, top},
         {0x10000, Pattern(40, 4)}},
    };
  }();
  return images;
}

std::string TiText(const Image& image) {
  std::string t;
  char b[16];
  for (const auto& [address, data] : image) {
    std::snprintf(b, sizeof b, "@%04X\r\n", address);
    t += b;
    for (std::size_t i = 0; i < data.size(); ++i) {
      std::snprintf(b, sizeof b, "%02X%s", data[i],
                    (i + 1) % 16 == 0 || i + 1 == data.size() ? "\r\n" : " ");
      t += b;
    }
  }
  return t + "q\r\n";
}

// ---- the meter ----------------------------------------------------------------------------

std::uint16_t XorChecksum(const Bytes& b) {
  std::uint16_t x = 0;
  for (std::size_t i = 0; i < b.size(); i += 2)
    x ^= static_cast<std::uint16_t>(b[i] | ((i + 1 < b.size() ? b[i + 1] : 0) << 8));
  return static_cast<std::uint16_t>(~x);
}

std::uint16_t BitwiseCrc(const Bytes& b) {
  std::uint16_t c = 0xFFFF;
  for (std::uint8_t byte : b)
    for (int i = 7; i >= 0; --i) {
      const bool bit = ((byte >> i) & 1) ^ (c >> 15);
      c = static_cast<std::uint16_t>(c << 1);
      if (bit) c ^= 0x1021;
    }
  return c;
}

class ScriptedMeter {
 public:
  ScriptedMeter(test::ScriptedPort& port, bool f5xx, fuzz::Choices& script, std::string vectorText,
                std::uint8_t major, std::uint8_t minor, bool rejectBoot)
      : port_(port),
        f5xx_(f5xx),
        script_(script),
        vectorText_(std::move(vectorText)),
        major_(major),
        minor_(minor),
        rejectBoot_(rejectBoot),
        flash_(0x20000, 0x00) {
    port_.SetResponder([this](std::string_view written) {
      in_.insert(in_.end(), written.begin(), written.end());
      while (Step()) {
      }
    });
  }
  ~ScriptedMeter() { port_.SetResponder(nullptr); }
  ScriptedMeter(const ScriptedMeter&) = delete;
  ScriptedMeter& operator=(const ScriptedMeter&) = delete;

  std::vector<std::uint8_t>& Flash() { return flash_; }
  const std::vector<std::uint32_t>& Erased() const { return erased_; }

 private:
  // One answer of the loader, as the script has it arrive. False when the
  // command is refused instead (not carried out).
  bool Answer(Bytes answer, const Bytes& refusal) {
    const std::uint8_t v = script_.Byte();
    switch (v % 16) {
      case 10:
        return true;  // carried out, the answer lost
      case 11:
        Queue(refusal);
        return false;
      case 12: {
        const std::uint8_t at = script_.Byte();
        answer[at % answer.size()] ^= static_cast<std::uint8_t>(1u << (at % 8));
        break;
      }
      case 13: {
        const std::size_t cut = 1 + script_.Byte() % answer.size();
        Queue(Bytes(answer.begin(),
                    answer.begin() + static_cast<long>(std::min(cut, answer.size()))));
        if (cut < answer.size())
          Queue(Bytes(answer.begin() + static_cast<long>(cut), answer.end()));
        return true;
      }
      case 14:
        Queue(answer, 40u * script_.Byte());
        return true;
      case 15:
        Queue(Bytes(1 + script_.Byte() % 4, script_.Byte()));
        break;
      default:
        break;
    }
    Queue(answer);
    return true;
  }
  // The port keeps the order of what it was given, whatever the delays.
  void Queue(const Bytes& b, std::uint32_t afterMs = 0) {
    port_.Arrive({reinterpret_cast<const char*>(b.data()), b.size()}, afterMs);
  }
  void Text(const std::string& s) { port_.Arrive(s); }

  bool Step() {
    if (in_.empty()) return false;
    if (!inLoader_) {
      const auto end = std::find(in_.begin(), in_.end(), '\n');
      if (end == in_.end()) return false;
      const std::string line(in_.begin(), end + 1);
      in_.erase(in_.begin(), end + 1);
      if (line == "A.1000\r\n") Text("!\r\n");
      if (line == "A.5577\r\n" || line == "A.5555\r\n") Text("I.80#" + vectorText_ + "\r\n");
      if (line.rfind("A.55", 0) == 0 && line.find("#QX47") != std::string::npos) {
        if (rejectBoot_) return Text("?\r\n"), true;
        Text(line);  // the echo; the meter restarts into its loader
        inLoader_ = true;
      }
      return true;
    }
    return f5xx_ ? Packet() : Frame();
  }

  void EraseSegment(std::uint32_t a) {
    const std::uint32_t infoStart = f5xx_ ? 0x1800 : 0x1000, infoEnd = f5xx_ ? 0x1A00 : 0x1100;
    const bool info = a >= infoStart && a < infoEnd;
    const std::uint32_t size = info ? 0x80 : 0x200;
    std::uint32_t from = a & ~(size - 1), to = from + size;
    if (!info && from < infoEnd && to > infoEnd) from = infoEnd;  // 0x1100: the main part only
    if (to > flash_.size()) return;
    erased_.push_back(from);
    std::fill(flash_.begin() + from, flash_.begin() + to, 0xFF);
  }
  void MassErase() { std::fill(flash_.begin() + (f5xx_ ? 0x1A00 : 0x1100), flash_.end(), 0xFF); }
  void Write(std::uint32_t a, const Bytes& data) {
    for (std::size_t i = 0; i < data.size() && a + i < flash_.size(); ++i) {
      const std::uint32_t at = a + static_cast<std::uint32_t>(i);
      flash_[at] = at < 0x1000
                       ? data[i]
                       : static_cast<std::uint8_t>(flash_[at] & data[i]);  // RAM below 0x1000
    }
  }
  Bytes VectorBytes() const { return Bytes(flash_.begin() + 0xFFE0, flash_.begin() + 0x10000); }

  // ---- classic: every frame follows its own SYNC ----
  bool Frame() {
    const Bytes nak{0xA0};
    if (!syncSeen_) {
      if (in_.front() == 0x80) syncSeen_ = Answer({0x90}, nak);
      in_.erase(in_.begin());
      return true;
    }
    if (in_.size() < 4 || in_.size() < std::size_t(in_[2]) + 6) return false;
    const Bytes f(in_.begin(), in_.begin() + in_[2] + 6);
    in_.erase(in_.begin(), in_.begin() + in_[2] + 6);
    syncSeen_ = false;
    const std::uint16_t ck = XorChecksum(Bytes(f.begin(), f.end() - 2));
    if (f[f.size() - 2] != (ck & 0xFF) || f[f.size() - 1] != (ck >> 8)) return Queue(nak), true;
    const std::uint32_t address = f[4] | (f[5] << 8);
    const std::uint32_t phys = address + offset_ * 0x10000u;
    const Bytes data(f.begin() + 8, f.end() - 2);
    const bool v2 = major_ >= 2;
    switch (f[1]) {
      case 0x1E:
        if (minor_ == 0x30 && major_ == 1)
          return Queue(nak), true;  // 1.30 knows no version command
        return Answer(Reply({0xF1, 0x49, 0, 0, 0, 0, 0, 0, 0, 0, major_, minor_, 0, 0, 0, 0}), nak),
               true;
      case 0x10:
        if (data != VectorBytes()) {
          if (v2) MassErase();
          return Answer(nak, nak), true;
        }
        return Answer({0x90}, nak), true;
      case 0x20:
        return Answer({0x90}, nak), true;
      case 0x21:
        if (Answer({0x90}, nak)) offset_ = f[6] & 1;
        return true;
      case 0x16: {
        const Bytes ack{0x90};
        if (Answer(ack, nak)) EraseSegment(phys);
        return true;
      }
      case 0x12:
        if (Answer({0x90}, nak)) Write(phys, data);
        return true;
      case 0x14: {
        Bytes d;
        for (std::uint32_t i = 0; i < f[6] && phys + i < flash_.size(); ++i)
          d.push_back(flash_[phys + i]);
        if (d.empty()) d.push_back(0);
        return Answer(Reply(d), nak), true;
      }
      case 0x1A:
        return Answer({0x90}, nak), true;
    }
    return true;
  }
  static Bytes Reply(const Bytes& data) {
    Bytes f{0x80, 0x00, static_cast<std::uint8_t>(data.size()),
            static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    const std::uint16_t ck = XorChecksum(f);
    f.push_back(static_cast<std::uint8_t>(ck));
    f.push_back(static_cast<std::uint8_t>(ck >> 8));
    return f;
  }

  // ---- F5xx ----
  bool Packet() {
    if (in_.front() != 0x80) return in_.erase(in_.begin()), true;
    if (in_.size() < 3) return false;
    const std::size_t n = std::size_t(in_[1] | (in_[2] << 8)) + 5;
    if (in_.size() < n) return false;
    const Bytes core(in_.begin() + 3, in_.begin() + static_cast<long>(n) - 2);
    const std::uint16_t crc = BitwiseCrc(core);
    const bool crcOk = in_[n - 2] == (crc & 0xFF) && in_[n - 1] == (crc >> 8);
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(n));
    const Bytes refused{0x51};
    if (!crcOk || core.empty()) return Queue({0x52}), true;
    const std::uint32_t address = core.size() >= 4 ? core[1] | (core[2] << 8) | (core[3] << 16) : 0;
    switch (core[0]) {
      case 0x11: {
        const bool right = Bytes(core.begin() + 1, core.end()) == VectorBytes();
        if (!right) MassErase();
        return Answer(Respond({0x3B, static_cast<std::uint8_t>(right ? 0 : 5)}), refused), true;
      }
      case 0x19:
        return Answer(Respond({0x3A, 0x00, major_, static_cast<std::uint8_t>(minor_ >> 4),
                               static_cast<std::uint8_t>(minor_ & 0xF)}),
                      refused),
               true;
      case 0x18: {
        Bytes d{0x3A};
        if (address == 0x1A04)
          d.insert(d.end(), {0x38, 0x54, 0x00, 0x00});
        else
          for (std::uint32_t i = 0; core.size() > 4 && i < core[4] && address + i < flash_.size();
               ++i)
            d.push_back(flash_[address + i]);
        return Answer(Respond(d), refused), true;
      }
      case 0x52:
        return Answer({0x00}, refused), true;
      case 0x12:
        if (Answer(Respond({0x3B, 0x00}), refused)) EraseSegment(address);
        return true;
      case 0x10:
        if (Answer(Respond({0x3B, 0x00}), refused) && core.size() > 4)
          Write(address, Bytes(core.begin() + 4, core.end()));
        return true;
      case 0x17:
        return Answer({0x00}, refused), true;
    }
    return true;
  }
  static Bytes Respond(const Bytes& core) {
    Bytes p{0x00, 0x80, static_cast<std::uint8_t>(core.size()), 0};
    p.insert(p.end(), core.begin(), core.end());
    const std::uint16_t crc = BitwiseCrc(core);
    p.push_back(static_cast<std::uint8_t>(crc));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
  }

  test::ScriptedPort& port_;
  bool f5xx_;
  fuzz::Choices& script_;
  std::string vectorText_;
  std::uint8_t major_, minor_;
  bool rejectBoot_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint32_t> erased_;
  Bytes in_;
  bool inLoader_ = false;
  bool syncSeen_ = false;
  unsigned offset_ = 0;
};

// ---- the window around the driver -------------------------------------------------------------

// The window's reply reader: the meter's lines become the driver's events.
struct Replies final : IReplySink {
  Replies(ILinePort& p, TEvents& e) : port(p), events(e) {}
  ILinePort& port;
  TEvents& events;
  MeterReplyReader reader;

  TEvent Process(TEvents&, TEvent e) {
    if (e.Class != EV_MESSAGE || e.Code != MSG_COM_RECEIVED) return e;
    // Fed byte by byte, so that every complete line is handled as it ends.
    char buf[257];
    for (int n; (n = port.Read(buf, sizeof buf, 256)) > 0;)
      for (int i = 0; i < n; ++i) {
        reader.MakeRoom();
        reader.Append(std::string_view(buf + i, 1));
        reader.Process(*this, true);
      }
    return TEvents::ConsumeEvent(e);
  }
  void EchoLine(std::string_view) override {}
  void PostReply(std::int32_t code, std::intptr_t data) override {
    events.PostEvent(code, data, 0);
  }
  void PortAnswered() override {}
};

// What lives for the whole fuzzing process: the window, its port, the files.
struct Bench {
  fuzz::TempFolder folder{"mu-fuzz-bsl"};
  test::DriverWindow window{folder.Path().string()};
  Replies replies{window.port, window.events};

  Bench() {
    window.events.RegisterProcess<&Replies::Process>(&replies);
    for (std::size_t i = 0; i < ClassicImages().size(); ++i)
      std::ofstream(folder.Path() / ("c" + std::to_string(i) + ".txt"), std::ios::binary)
          << TiText(ClassicImages()[i]);
    for (std::size_t i = 0; i < F5xxImages().size(); ++i)
      std::ofstream(folder.Path() / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
          << TiText(F5xxImages()[i]);
    std::ofstream(folder.Path() / "Patch.TXT", std::ios::binary)
        << "@0220\r\n31 40 20 02 30 41\r\nq\r\n";
  }

  // Nothing of the last run may reach this one.
  void Quiet() {
    window.port.Reset();
    window.host.ProcessMessages();
    window.services.ProcessEvents();
    replies.reader.Clear();
    window.services.sent.clear();
    window.services.maxima.clear();
    window.services.boxes.clear();
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

bool InfoSegmentWritten(const Image& image, std::uint32_t segment) {
  for (const auto& [address, data] : image)
    if (address < segment + 0x80 && address + data.size() > segment) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bench& b = TheBench();
  b.Quiet();
  fuzz::Choices script(data, size);
  const std::uint8_t setup = script.Byte();
  const bool f5xx = setup & 1;
  const auto& images = f5xx ? F5xxImages() : ClassicImages();
  const std::size_t imageIndex = (setup >> 1) % images.size();
  const Image& image = images[imageIndex];
  // Loader versions: 1.10 (RAM patch), 1.30 (no version command), 1.60 (38400 baud), 2.12 (erases
  // on a wrong password).
  static constexpr std::uint8_t kVersions[][2] = {{1, 0x60}, {1, 0x10}, {1, 0x30}, {2, 0x12}};
  const auto& version = kVersions[(setup >> 3) % 4];
  const std::uint8_t variant = script.Byte();
  const bool rejectBoot = variant % 32 == 31;
  const bool wrongVector = variant % 8 == 7;
  constexpr std::uint16_t reset = 0x4400;
  char vectorText[32];
  std::snprintf(vectorText, sizeof vectorText, f5xx ? "0x%04X0x4410" : "0x%04X",
                wrongVector ? 0x3300 : reset);

  ScriptedMeter meter(b.window.port, f5xx, script, vectorText, version[0], version[1], rejectBoot);
  // The old firmware's vector table: reset 0x4400 (the F5xx one also 0x4410 below it).
  const Bytes old = Vectors(reset, f5xx ? 0x4410 : 0xFFFF);
  std::copy(old.begin(), old.end(), meter.Flash().begin() + 0xFFE0);

  DeviceRecord record;
  record.EraseTop = {0x1400, 0x1400};
  if (variant & 0x40) record.EraseTop = {0, 0};  // the default: down from 0xFC00
  bool ok = false;
  int code = 0;
  const std::string file = (f5xx ? "f" : "c") + std::to_string(imageIndex) + ".txt";
  if (f5xx) {
    T_BSL_54XX_430 driver(b.window.services, 1, b.window.delay, record, b.window.port,
                          b.window.events, b.window.timers);
    ok = driver.Program(1, file, true, 1);
    code = driver.GetLastError();
  } else {
    T_BSL430 driver(b.window.services, 1, b.window.delay, record, b.window.port, b.window.events,
                    b.window.timers);
    ok = driver.Program(0, file, true, 1);
    code = driver.GetLastError();
  }
  if (std::getenv("MU_FUZZ_VERBOSE"))
    std::fprintf(stderr, "%s image %zu, loader %X.%02X: %s, error %d, %zu erases\n",
                 f5xx ? "F5xx" : "classic", imageIndex, version[0], version[1],
                 ok ? "programmed" : "failed", code, meter.Erased().size());

  MU_FUZZ_CHECK(b.window.events.ProcessCount() == 1);
  if (ok) {
    MU_FUZZ_CHECK(code == 0 && b.window.services.boxes.empty() && !record.WaitsInLoader);
    for (const auto& [address, bytes] : image)
      for (std::size_t i = 0; i < bytes.size(); ++i)
        MU_FUZZ_CHECK(meter.Flash()[address + i] == bytes[i]);
  } else {
    MU_FUZZ_CHECK(((code >= 1 && code <= 17) && code != 7) && b.window.services.boxes.size() == 1);
  }
  // Information memory (calibration data) is erased only where the image writes it.
  const std::uint32_t infoStart = f5xx ? 0x1800 : 0x1000, infoEnd = f5xx ? 0x1A00 : 0x1100;
  for (std::uint32_t segment : meter.Erased())
    if (segment >= infoStart && segment < infoEnd)
      MU_FUZZ_CHECK(InfoSegmentWritten(image, segment));
  return 0;
}
