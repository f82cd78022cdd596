#include "app/Identity.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/CNumbers.h"
#include "app/MeterCommands.h"
#include "app/Texts.h"
#include "core/Stringunit.h"
#include "loaders/ImageErrors.h"

namespace mu {

namespace {

namespace fs = std::filesystem;

// ---- texts (Windows-1252) ---------------------------------------------------------------

constexpr texts::Pair kWrongDevice = {"Falsches Ger\xE4t angeschlossen !!",
                                      "Wrong device connected !!"};
// NAME: the list of all device names, placed into DeviceName before the text is shown.
constexpr texts::Pair kWrongDeviceText = {
    "Der Download ist f\xFCr ein NAME !\r\nSie haben ein falsches Ger\xE4t angeschlossen oder "
    "verwenden ein falsches Downloadprogramm.",
    "Download is for an NAME !\r\nWrong device connected or wrong download program used."};
// German only, in both languages.
constexpr std::string_view kNoSensorQuestion =
    "kein digitaler Sensor angeschlossen ?\r\n\r\nTrotzdem fortfahren ?";
constexpr texts::Pair kInvalidVersion = {"keine g\xFCltige Software-Version !!",
                                         "No valid software version !!"};
// The "X" after "Version"/"version" stands for the meter's software version.
constexpr texts::Pair kDeviceNewer = {
    "Die Software-VersionX in Ihrem Ger\xE4t ist aktueller als die, die das Downloadprogramm "
    "anbietet.",
    "The software versionX in your device is more up to date then the download program can "
    "provide."};
constexpr texts::Pair kRs232Question = {
    "Die Software f\xFCr die Sensoridentifizierung kann \xFC"
    "ber die RS232 Schnittstelle nicht "
    "aktuallisiert werden! (nur \xFC"
    "ber USB)\r\nWollen Sie trotzdem den Download f\xFCr die "
    "Ger\xE4tesoftware fortsetzen ?",
    "The software for sensor identification cannot be actualized via RS232 Interface! (Only via "
    "USB)\r\nDo you want to continue the download for the instruments software nevertheless?"};
constexpr texts::Pair kSameVersion = {
    "Die aktuelle Software-VersionX ist schon im Ger\xE4t.\r\nWollen Sie trotzdem den Download "
    "fortsetzen ?",
    "The latest software versionX is already in device.\r\nDo you want to continue the download "
    "nevertheless?"};

constexpr std::string_view kVersionMark = "ersionX";  // "VersionX" / "versionX"

// Tail-part marker of S-record images: its key selects the reading from the file's end.
constexpr std::string_view kTailKey = "S1094000";
constexpr std::size_t kHeadTailBytes = 1000;  // modes 0 and 1
constexpr std::size_t kWideBytes = 64000;     // mode 2
// Mode 0 when the head holds no key: a linker writes its sections in address
// order, so a version text high in the address range sits near the file's
// end. Firmware files are far smaller than this.
constexpr std::size_t kWholeFileBytes = 8u << 20;

// ---- helpers -------------------------------------------------------------------------------

bool Contains(std::string_view text, std::string_view pattern) {
  return FindText(text, pattern) > 0;
}

int LanguageOf(const IIdentityDialogs& dialogs) { return dialogs.Language() == 1 ? 1 : 0; }

// Removes everything up to and including the first ","; false when there is none.
bool DropThroughComma(std::string& text) {
  std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  text.erase(0, comma + 1);
  return true;
}

// ProgFile2's first entry, without a trailing "@".
std::string_view MainFileOf(const DeviceBlock& block) {
  std::string_view main = block.ProgFile2;
  main = main.substr(0, main.find(','));
  if (!main.empty() && main.back() == '@') main.remove_suffix(1);
  return main;
}

std::string WithVersion(std::string_view text, std::string_view version) {
  std::string out(text);
  std::size_t at = out.find(kVersionMark);
  if (at != std::string::npos) out.replace(at + kVersionMark.size() - 1, 1, version);
  return out;
}

bool AskYes(IIdentityDialogs& dialogs, std::string_view text,
            MsgButtons buttons = MsgButtons::YesNo) {
  return dialogs.Box(text, texts::kCaptionInfo[LanguageOf(dialogs)], MsgIcon::Question,
                     buttons) == MsgResult::Yes;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Blanks and tabs between pairs (editors and tools write either), and line
// ends: a TI-TXT data line that ends inside the text continues on the next.
bool IsPairGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Modes 0 and 1: hex pairs after `key`, gaps between pairs allowed, up to a
// pair of value 0, a pair that is not hexadecimal or the end of the data.
std::string DecodeHexVersion(std::string_view data, std::string_view key) {
  int at = FindText(data, key);
  std::size_t keySize = key.size();
  if (at == 0 && key.ends_with("\r\n")) {
    // The key's line end stands for either form: tools on Linux write LF alone.
    const std::string lf = std::string(key.substr(0, key.size() - 2)) + "\n";
    at = FindText(data, lf);
    keySize = lf.size();
  }
  if (at == 0) return {};
  std::string version;
  std::size_t i = std::size_t(at - 1) + keySize;
  while (i + 2 <= data.size() && IsHexDigit(data[i]) && IsHexDigit(data[i + 1]) &&
         version.size() < MeterIdentity::kFileVersion) {
    std::int32_t value = HexToInt(data.substr(i, 2));
    if (value == 0) break;
    version.push_back(static_cast<char>(value));
    i += 2;
    while (i < data.size() && IsPairGap(data[i])) ++i;
  }
  return version;
}

// Mode 2: walks the bytes as NUL-terminated UTF-16LE strings (the string
// table of a program's version resource) and takes the value of the first
// one that holds `key`.
std::string FindWideVersion(std::string_view bytes, std::string_view key) {
  if (key.empty()) return {};
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k)
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  const std::u16string wideKey = WidenText(key);

  auto stringAt = [&units](std::size_t s) -> std::u16string_view {
    if (s >= units.size()) return {};
    std::size_t end = s;
    while (end < units.size() && units[end] != u'\0') ++end;
    return std::u16string_view(units).substr(s, end - s);
  };

  for (std::size_t s = 0; s < units.size();) {
    std::u16string_view str = stringAt(s);
    if (str.find(wideKey) != std::u16string_view::npos) {
      std::string text = NarrowText(str);
      std::size_t blank = text.find(' ');
      if (blank != std::string::npos) return text.substr(blank + 1);
      // "Key" NUL padding "value": the value string lies two units past the key's end
      // and its first character is skipped.
      std::u16string_view value = stringAt(s + text.size() + 2);
      return value.size() > 1 ? NarrowText(value.substr(1)) : std::string();
    }
    s += std::max<std::size_t>(str.size(), 1);
  }
  return {};
}

bool PresentButUnreadable(const fs::path& file) {
  const FileProblem problem = FileReadCause(file).Problem;
  return problem != FileProblem::None && problem != FileProblem::Missing;
}

fs::path FirmwarePath(const fs::path& folder, std::string_view fileName) {
  std::string relative(fileName);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return folder / fs::path(relative);
}

void StoreFileVersion(MeterIdentity& identity, int mode, const std::string& version) {
  if ((mode == 0 || mode == 2) && identity.FileVersion1.empty()) {
    SetCut(identity.FileVersion1, version, MeterIdentity::kFileVersion);
    identity.FileVersionNum1 = NumericVersion(identity.FileVersion1);
  } else {
    SetCut(identity.FileVersion2, version, MeterIdentity::kFileVersion);
    identity.FileVersionNum2 = NumericVersion(identity.FileVersion2);
  }
}

}  // namespace

// ---- identity record -------------------------------------------------------------------------

void MeterIdentity::Clear() {
  const bool versionCheck = VersionCheck;
  *this = MeterIdentity{};
  VersionCheck = versionCheck;
}

void MeterIdentity::SetSoftwareVersion(std::string_view text) {
  SetCut(SoftwareVersion, text, kSoftware);
  VersionUnknown = Contains(SoftwareVersion, "X.XX");
  DeviceVersion = NumericVersion(SoftwareVersion);
  std::size_t comma = SoftwareVersion.find(',');
  DeviceVersion2 = comma == std::string::npos
                       ? 0
                       : NumericVersion(std::string_view(SoftwareVersion).substr(comma + 1));
}

std::int32_t NumericVersion(std::string_view text) {
  const double value = ReadDoubleC(text) * 100.01;
  if (!(value == value)) return 0;  // NaN ("nan" reads as a number)
  if (value >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);  // truncates toward zero
}

void SetCut(std::string& field, std::string_view value, std::size_t width) {
  value = value.substr(0, value.find('\0'));
  field.assign(value.substr(0, width));
}

// ---- matching ------------------------------------------------------------------------------

namespace {

// What the sensor meters' numbers leave for the matching: the device
// number's length as the meter reported it, and whether it had no sensor part.
struct SensorNumbers {
  std::size_t Length = 8;
  bool NoSensor = false;
};

// The sensor meters report "sensor part,meter part" numbers: the meter's
// parts are kept, and the device number's three places after its dot are
// the PCB number's.
SensorNumbers TakeMeterParts(MeterIdentity& identity) {
  identity.NoSensor = false;
  SensorNumbers numbers;
  numbers.Length = identity.DeviceNumber.size();
  numbers.NoSensor = !DropThroughComma(identity.DeviceNumber);
  DropThroughComma(identity.PcbNumber);
  std::string& number = identity.DeviceNumber;
  const std::string& pcb = identity.PcbNumber;
  if (std::size_t dot = number.find('.'); dot != std::string::npos)
    for (std::size_t i = dot + 1; i <= dot + 3 && i < number.size() && i < pcb.size(); ++i)
      number[i] = pcb[i];
  return numbers;
}

// The block by device number, else by DeviceNrDef in a PCB number that holds
// the device number, else a wildcard folder's first block for a number
// shorter than 10 characters; -1 when none fits.
int FindBlock(const MeterIdentity& identity, const std::vector<DeviceBlock>& devices,
              std::size_t length) {
  const bool wildcard = !devices.empty() && Contains(devices.front().DeviceNrDef, "XXXXX");
  int block = -1;
  for (std::size_t i = 0; i < devices.size() && block < 0; ++i)
    if (Contains(identity.DeviceNumber, devices[i].DeviceNr)) block = int(i);
  if (block < 0 && Contains(identity.PcbNumber, identity.DeviceNumber))
    for (std::size_t i = 0; i < devices.size() && block < 0; ++i)
      if (Contains(identity.PcbNumber, devices[i].DeviceNrDef)) block = int(i);
  if (block < 0 && wildcard && length < 10) block = 0;
  return block;
}

// A block that fits by number but not the meter: its main file is not in the
// folder, or the meter's boot loader is not the block's.
bool WrongForBlock(const MeterIdentity& identity, const DeviceBlock& b,
                   const std::vector<std::string>& firmwareFiles, const fs::path& folder) {
  const std::string_view main = MainFileOf(b);
  // The scan lists regular files only: a main file that is there but
  // cannot be read (a folder, a FIFO, a device in its place) is no sign of
  // a wrong device; reading its version names the cause.
  const bool noMainFile =
      std::none_of(firmwareFiles.begin(), firmwareFiles.end(),
                   [main](const std::string& f) { return Contains(main, f); }) &&
      !PresentButUnreadable(FirmwarePath(folder, main));
  return noMainFile || (!identity.BootLoaderBanner.empty() && !b.BootLoadKenn.empty() &&
                        !Contains(identity.BootLoaderBanner, b.BootLoadKenn));
}

// The wrong-device box and text; DeviceName lists the folder's devices, each
// name once, within kName characters.
void ReportWrongDevice(MeterIdentity& identity, const std::vector<DeviceBlock>& devices,
                       IIdentityDialogs& dialogs) {
  const int lang = LanguageOf(dialogs);
  dialogs.Box(kWrongDevice[lang], texts::kCaptionError[lang], MsgIcon::Error, MsgButtons::Ok);
  std::string& names = identity.DeviceName;
  names.clear();
  for (const DeviceBlock& b : devices) {
    if (names.size() >= MeterIdentity::kName) break;
    if (b.DeviceName.empty() || Contains(names, b.DeviceName)) continue;
    names += b.DeviceName;
    names += ", ";
  }
  if (names.size() > MeterIdentity::kName) names.resize(MeterIdentity::kName);
  dialogs.ShowText(kWrongDeviceText[lang]);
}

// A sensor start mode once a block fits: the meter part's versions and
// serial number count, and a meter without sensor goes on (as the first
// block) only when the user says so. False when the user said No.
bool TakeSensorMode(MeterIdentity& identity, const std::vector<DeviceBlock>& devices, bool noSensor,
                    IIdentityDialogs& dialogs, MatchOutcome& out) {
  identity.DeviceVersion = identity.DeviceVersion2;
  identity.DeviceVersion2 = 0;
  DropThroughComma(identity.SoftwareVersion);
  if (noSensor) {
    if (!AskYes(dialogs, kNoSensorQuestion)) return false;
    out.Block = 0;
    identity.NoSensor = true;
    identity.SoftwareVersion = "X.XX";
    SetCut(identity.DeviceNumber, devices.front().DeviceNr, MeterIdentity::kDevice);
    identity.SerialNumber = "XXXXXXXX";
  }
  DropThroughComma(identity.SerialNumber);
  out.SecondaryAtMarkFromMain = true;
  if (out.StartMode == 3) {
    out.StartMode = 2;
    out.LabPath = true;
  }
  out.BootCommand = identity.NoSensor ? meter::kBootNoSensor : meter::kBootSensor;
  return true;
}

// The matched block's name, and the identity in the window.
void ShowMatch(MeterIdentity& identity, const DeviceBlock& matched, IIdentityDialogs& dialogs) {
  SetCut(identity.DeviceName, matched.DeviceName, MeterIdentity::kName);
  const std::string name = identity.DeviceNumber + "  [" + matched.DeviceName + "]";
  dialogs.ShowIdentity(name, identity.SerialNumber, identity.PcbNumber, identity.SoftwareVersion);
}

}  // namespace

MatchOutcome MatchDevice(MeterIdentity& identity, const std::vector<DeviceBlock>& devices,
                         const std::vector<std::string>& firmwareFiles, const fs::path& folder,
                         int startMode, IIdentityDialogs& dialogs) {
  MatchOutcome out;
  out.StartMode = startMode;
  const bool sensorMode = startMode == 2 || startMode == 3;
  const SensorNumbers numbers = sensorMode ? TakeMeterParts(identity) : SensorNumbers{};
  out.Block = FindBlock(identity, devices, numbers.Length);
  if (out.Block < 0 ||
      WrongForBlock(identity, devices[std::size_t(out.Block)], firmwareFiles, folder)) {
    ReportWrongDevice(identity, devices, dialogs);
    return out;
  }
  if (sensorMode && !TakeSensorMode(identity, devices, numbers.NoSensor, dialogs, out)) return out;
  ShowMatch(identity, devices[std::size_t(out.Block)], dialogs);
  out.Proceed = true;
  return out;
}

// ---- version decision ------------------------------------------------------------------------

namespace {

// "1.10 (110)": a version text and the number it compares by.
std::string VersionAndNumber(std::string_view text, std::int32_t number) {
  return std::string(text.empty() ? "-" : text) + " (" + std::to_string(number) + ")";
}

bool Decide(MeterIdentity& id, IIdentityDialogs& dialogs);

}  // namespace

bool FileVersionUnreadable(const FileVersionRead& read) {
  return !read.Cause.Ok() || read.Version.empty() || NumericVersion(read.Version) == 0;
}

bool DecideVersions(MeterIdentity& id, IIdentityDialogs& dialogs) {
  const bool english = LanguageOf(dialogs) == 1;
  std::string line =
      std::string(english ? "Version check: meter " : "Versionsvergleich: Ger\xE4t ") +
      VersionAndNumber(id.SoftwareVersion, id.DeviceVersion) + (english ? ", file " : ", Datei ") +
      VersionAndNumber(id.FileVersion1, id.FileVersionNum1);
  if (id.FileVersionNum2 != 0 || id.DeviceVersion2 != 0) {
    const std::size_t comma = id.SoftwareVersion.find(',');
    const std::string_view second = comma == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(id.SoftwareVersion).substr(comma + 1);
    line += std::string(english ? "; second software: meter " : "; zweite Software: Ger\xE4t ") +
            VersionAndNumber(second, id.DeviceVersion2) + (english ? ", file " : ", Datei ") +
            VersionAndNumber(id.FileVersion2, id.FileVersionNum2);
  }
  const bool download = Decide(id, dialogs);
  line += english ? (download ? ": download" : ": no download")
                  : (download ? ": Download" : ": kein Download");
  dialogs.LogLine(line);
  return download;
}

namespace {

bool Decide(MeterIdentity& id, IIdentityDialogs& dialogs) {
  const int lang = LanguageOf(dialogs);

  if (id.FileVersionNum1 < id.DeviceVersion &&
      (id.FileVersionNum2 < id.DeviceVersion2 || id.DeviceVersion2 == 0)) {
    dialogs.Box(kInvalidVersion[lang], texts::kCaptionError[lang], MsgIcon::Error, MsgButtons::Ok);
    if (id.VersionCheck) {
      dialogs.ShowText(WithVersion(kDeviceNewer[lang], id.SoftwareVersion));
      return false;
    }
    // Without the check the meter is treated as holding the file's version,
    // so that the boot command still goes out.
    id.DeviceVersion = id.FileVersionNum1;
    id.ForcedDownload = true;
  }

  const bool sensorUpdateBlocked = id.Rs232Link && id.DeviceVersion2 < id.FileVersionNum2;
  if (id.DeviceVersion != id.FileVersionNum1 ||
      (id.DeviceVersion2 != id.FileVersionNum2 && id.FileVersionNum2 != 0) ||
      id.SensorVersion != id.StartUpVersion)
    return sensorUpdateBlocked ? AskYes(dialogs, kRs232Question[lang]) : true;

  // Its own kind of question: a console told to answer Yes must not write
  // the same firmware again on every run.
  id.ForcedDownload = AskYes(dialogs, WithVersion(kSameVersion[lang], id.SoftwareVersion),
                             MsgButtons::YesNoReflash);
  if (id.Rs232Link && id.ForcedDownload) return AskYes(dialogs, kRs232Question[lang]);
  return id.ForcedDownload;
}

}  // namespace

// ---- file versions ---------------------------------------------------------------------------

FileVersionRead ReadFileVersion(MeterIdentity& identity, std::string_view key,
                                const std::string& fileName, const fs::path& folder) {
  FileVersionRead read;
  const int mode = (Contains(key, kTailKey) ? 1 : 0) |
                   (Contains(fileName, "exe") || Contains(fileName, "dll") ? 2 : 0);
  std::string& version = read.Version;
  if (mode != 3) {
    const fs::path file = FirmwarePath(folder, fileName);
    FilePart part = ReadFilePart(file, mode == 2 ? kWideBytes : kHeadTailBytes, mode != 0);
    if (!part.Cause.Ok()) {
      read.Cause = part.Cause;
      read.Version = "0";
      return read;
    }
    version = mode == 2 ? FindWideVersion(part.Bytes, key) : DecodeHexVersion(part.Bytes, key);
    if (mode == 0 && version.empty() && part.Size > kHeadTailBytes)
      if (FilePart whole = ReadFilePart(file, kWholeFileBytes); whole.Cause.Ok())
        version = DecodeHexVersion(whole.Bytes, key);
    if (version.size() > MeterIdentity::kFileVersion) version.resize(MeterIdentity::kFileVersion);
  }
  StoreFileVersion(identity, mode, version);
  return read;
}

}  // namespace mu
