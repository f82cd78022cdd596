// Whole boot-loader runs, classic and F5xx, against a scripted meter behind
// a scripted port, on the fake host's virtual clock for the protocol's waits
// and time-outs. The fuzzer's bytes are the script: which loader, image,
// loader version and vector text, and for every answer of the loader whether
// it comes as it should, is repeated, lost, refused, corrupted, split,
// delayed or follows noise. The meter answers each block as the driver
// writes it; when nothing is waiting, the driver's wait moves the clock to
// the next delayed answer or time-out. No line and no threads: thousands of
// runs a second. Oracles: a run that reports success left the image in the
// meter's flash and sent Load PC last; a failed one reports a known code and
// one box; no run erases information memory the image does not write; the
// driver's process is gone afterwards.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TempFolder.h"
#include "app/MeterReplies.h"
#include "core/Events.h"
#include "fakes/DriverWindow.h"
#include "fakes/ScriptedBslMeter.h"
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

// ---- the meter's answers as the script has them arrive -----------------------------------

// The text answers are as they should be, but for a meter without boot
// loader; every loader answer takes one choice: as it should be, repeated,
// lost, refused (not carried out), corrupted, split, delayed, or after noise.
test::BslDelivery Shape(fuzz::Choices& script, bool rejectBoot, const test::BslAnswer& a) {
  using test::BslDelivery;
  if (!a.FromLoader())
    return rejectBoot && a.op == test::BslOp::BootCommand ? BslDelivery::Refused(a)
                                                          : BslDelivery::Given(a.bytes);
  Bytes answer = a.bytes;
  switch (script.Byte() % 16) {
    case 9: {
      // Repeated, whole or its first bytes, at once or after the next command went out.
      const std::uint8_t how = script.Byte();
      return BslDelivery::Duplicated(a, 1 + how % answer.size(), 20u * (how >> 6));
    }
    case 10:
      return BslDelivery::Lost();
    case 11:
      return BslDelivery::Refused(a);
    case 12: {
      const std::uint8_t at = script.Byte();
      answer[at % answer.size()] ^= static_cast<std::uint8_t>(1u << (at % 8));
      return BslDelivery::Given(std::move(answer));
    }
    case 13: {
      const std::size_t cut = 1 + script.Byte() % answer.size();
      BslDelivery d =
          BslDelivery::Given(Bytes(answer.begin(), answer.begin() + static_cast<long>(cut)));
      d.pieces.push_back({Bytes(answer.begin() + static_cast<long>(cut), answer.end())});
      return d;
    }
    case 14:
      return BslDelivery::Given(std::move(answer), 40u * script.Byte());
    case 15: {
      // Noise is never an ACK (0x90 classic, 0x00 F5xx): that byte is an
      // answer, which no host can tell from the loader's own.
      const std::size_t count = 1 + script.Byte() % 4;
      std::uint8_t noise = script.Byte();
      if (noise == 0x90 || noise == 0x00) noise = 0x7E;
      BslDelivery d = BslDelivery::Given(Bytes(count, noise));
      d.pieces.push_back({std::move(answer)});
      return d;
    }
    default:
      return BslDelivery::Given(std::move(answer));
  }
}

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

  test::ScriptedBslMeter meter(b.window.port,
                               f5xx ? test::BslFamily::F5xx : test::BslFamily::Classic, vectorText);
  meter.loaderMajor = version[0];
  meter.loaderMinor = version[1];
  meter.knowsVersionCommand = f5xx || !(version[0] == 1 && version[1] == 0x30);
  meter.shape = [&](const test::BslAnswer& a) { return Shape(script, rejectBoot, a); };
  // The old firmware's vector table: reset 0x4400 (the F5xx one also 0x4410 below it).
  meter.flash.Set(0xFFE0, Vectors(reset, f5xx ? 0x4410 : 0xFFFF));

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
                 ok ? "programmed" : "failed", code, meter.erased.size());

  MU_FUZZ_CHECK(b.window.events.ProcessCount() == 1);
  if (ok) {
    // The one box of a success says that a refused password erased the flash
    // (calibration data may be lost); it needs a refusal before it.
    const auto& boxes = b.window.services.boxes;
    const bool refused = std::find(meter.log.begin(), meter.log.end(), "K wrong") != meter.log.end();
    MU_FUZZ_CHECK(code == 0 && !record.WaitsInLoader &&
                  (boxes.empty() || (boxes.size() == 1 && refused &&
                                     boxes[0].find("calibration") != std::string::npos)));
    // Success is the start of the written image: Load PC was the last command.
    MU_FUZZ_CHECK(!meter.log.empty() && meter.log.back().rfind("PC ", 0) == 0);
    for (const auto& [address, bytes] : image)
      for (std::size_t i = 0; i < bytes.size(); ++i)
        MU_FUZZ_CHECK(meter.flash.Read(static_cast<std::uint32_t>(address + i)) == bytes[i]);
  } else {
    MU_FUZZ_CHECK(((code >= 1 && code <= 17) && code != 7) && b.window.services.boxes.size() == 1);
  }
  // Information memory (calibration data) is erased only where the image writes it.
  const std::uint32_t infoStart = f5xx ? 0x1800 : 0x1000, infoEnd = f5xx ? 0x1A00 : 0x1100;
  for (std::uint32_t segment : meter.erased)
    if (segment >= infoStart && segment < infoEnd)
      MU_FUZZ_CHECK(InfoSegmentWritten(image, segment));
  return 0;
}
