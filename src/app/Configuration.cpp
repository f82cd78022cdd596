#include "app/Configuration.h"

#include "core/Stringunit.h"
#include "serial/V24Types.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace mu {

namespace {

namespace fs = std::filesystem;

// Sizes of the fixed buffers the values are kept within (NUL included);
// other parts rely on these limits.
constexpr std::size_t kSizeDeviceNr = 12;
constexpr std::size_t kSizeDeviceName = 32;
constexpr std::size_t kSizeProgFile1 = 32;
constexpr std::size_t kSizeProgFile = 512;
constexpr std::size_t kSizeKenn = 64;
constexpr std::size_t kSizeFlashErase = 12;
constexpr std::size_t kSizeProgDefFile = 32;
// Longest ProgramFiles / PUBLIC value used, the expansion buffer of the Windows build.
constexpr std::size_t kMaxExpansion = 80;

// A device block has more than this many lines; the text block has exactly kTextBlockLines.
constexpr std::size_t kMinDeviceBlockLines = 11;
constexpr std::size_t kTextBlockLines = 4;
// Menu items enabled by the scan: one for each of the first four device blocks.
constexpr std::size_t kMenuDevices = 4;

// The baud tags the search tries when Update.ini gives none: 4800, 9600, 19200, 2400, 1200.
constexpr std::array<int, 5> kDefaultBaud = {2, 3, 4, 1, 0};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal number at the start of `text`: blanks skipped, reading stops at the
// first non-digit, nothing readable is 0. Saturates instead of overflowing.
int LeadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  long long value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// Hexadecimal number at the start of `text`, up to 8 digits. Stringunit's
// HexToInt stops at 4 digits, too few for a chip identity such as 0x5438xxxx.
std::int32_t LeadingHex(std::string_view text) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = unsigned(c - 'A' + 10);
    else
      break;
    value = value * 16 + digit;
  }
  return static_cast<std::int32_t>(value);
}

// Case-sensitive containment (FindText), as the distributions' file names are
// matched; an empty pattern never matches.
bool Contains(std::string_view text, std::string_view pattern) {
  return FindText(text, pattern) != 0;
}

std::vector<int> ParseBaudList(std::string_view value) {
  if (value.empty()) return {kDefaultBaud.begin(), kDefaultBaud.end()};
  std::vector<int> list;
  std::size_t from = 0;
  while (list.size() < UpdateIniSettings::kMaxBaud) {
    // The entries index the rate table: a rate written as such ("9600") or
    // any other number outside it takes the nearest end of the table.
    list.push_back(std::clamp(LeadingDecimal(value.substr(from)), 0, kBaudCount - 1));
    std::size_t comma = value.find(',', from);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return list;
}

// Device numbers of five characters ("12345") are completed to the meter's form "12345.000".
std::string DeviceNumber(std::string value) {
  value = CutTo(std::move(value), kSizeDeviceNr);
  if (value.size() == 5) value += ".000";
  return value;
}

// The identification strings may end in the escape "\r\n", which stands for
// the CR LF the meter sends after them.
std::string IdentString(std::string value) {
  value = CutTo(std::move(value), kSizeKenn);
  std::size_t at = value.find("\\r\\n");
  if (at != std::string::npos) {
    value.resize(at);
    value += "\r\n";
  }
  return value;
}

DeviceBlock ParseDeviceBlock(const std::vector<std::string>& lines) {
  DeviceBlock d;
  // DevStartCmd '1'..'5' are start modes 0..4; '6'..'9' the same modes again,
  // '6' also asking for the port to be released before the boot loader.
  // An empty value reads as mode 0; any result outside 0..4 as well, so that
  // the start mode always names a defined procedure.
  std::string startCmd = ValueOf(lines, "DevStartCmd");
  int mode = startCmd.empty() ? 0 : startCmd[0] - '1';
  if (mode >= 5) {
    d.PortRelease = (mode == 5);
    mode -= 5;
  }
  d.StartMode = (mode >= 0 && mode <= 4) ? mode : 0;

  d.DeviceNrDef = DeviceNumber(ValueOf(lines, "DeviceNrDef"));
  d.DeviceNr = DeviceNumber(ValueOf(lines, "DeviceNr"));
  d.DeviceName = CutTo(ValueOf(lines, "DeviceName"), kSizeDeviceName);
  d.ProgFile1 = CutTo(ValueOf(lines, "ProgFile1"), kSizeProgFile1);
  d.ProgFile2 = CutTo(ValueOf(lines, "ProgFile2"), kSizeProgFile);
  d.ProgFile3 = CutTo(ValueOf(lines, "ProgFile3"), kSizeProgFile);
  d.SWKenn1 = IdentString(ValueOf(lines, "SWKenn1"));
  d.SWKenn2 = IdentString(ValueOf(lines, "SWKenn2"));
  d.SWKenn3 = IdentString(ValueOf(lines, "SWKenn3"));
  d.BootLoadKenn = CutTo(ValueOf(lines, "BootLoadKenn"), kSizeKenn);
  d.FlashErase1 = CutTo(ValueOf(lines, "FlashErase1"), kSizeFlashErase);
  d.FlashErase2 = CutTo(ValueOf(lines, "FlashErase2"), kSizeFlashErase);
  d.FlashErase3 = CutTo(ValueOf(lines, "FlashErase3"), kSizeFlashErase);
  d.ProgDefFile = CutTo(ValueOf(lines, "ProgDefFile"), kSizeProgDefFile);
  d.ProzTyp = LeadingHex(ValueOf(lines, "ProzTyp"));
  d.BslResetVector1 = CutTo(ValueOf(lines, "BslResetVector1"), 32);
  d.BslResetVector2 = CutTo(ValueOf(lines, "BslResetVector2"), 32);
  d.BslErasedFill = CutTo(ValueOf(lines, "BslErasedFill"), 32);
  d.Bsl5xxVectors = CutTo(ValueOf(lines, "Bsl5xxVectors"), 256);
  return d;
}

// Value of an environment variable as an expansion of %NAME% into an 80-byte
// buffer would give it: unset, empty or longer than the buffer means "does not expand".
std::optional<std::string> Expansion(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (text.empty() || text.size() > kMaxExpansion) return std::nullopt;
  return text;
}

bool HasExtensionNoCase(std::string_view name, std::string_view ext) {
  return name.size() >= ext.size() && EqualsNoCase(name.substr(name.size() - ext.size()), ext);
}

}  // namespace

std::optional<std::vector<std::string>> LoadLines(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;

  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(data, start, i - start);
      i += (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // A last line without a line end still counts; a final line end opens no new line.
  if (start < data.size()) lines.emplace_back(data, start);
  return lines;
}

std::string ValueOf(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (EqualsNoCase(std::string_view(line).substr(0, eq), key)) return line.substr(eq + 1);
  }
  return {};
}

std::string CutTo(std::string value, std::size_t size) {
  std::size_t max = size == 0 ? 0 : size - 1;
  if (value.size() > max) value.resize(max);
  return value;
}

fs::path FindDataFolder(const fs::path& currentDir) {
  std::optional<std::string> programFiles = Expansion("ProgramFiles");
  if (!programFiles) return {};
  std::string folder = currentDir.string();
  std::size_t at = folder.find(*programFiles);
  if (at == std::string::npos) return {};

  // The same relative folder under the public user folder, which ordinary users may write.
  // Without a public folder there is nowhere sound to put the settings (the
  // bare remainder could lie at the file-system root): no data folder then.
  std::optional<std::string> pub = Expansion("PUBLIC");
  if (!pub) return {};
  folder.replace(at, programFiles->size(), *pub);

  fs::path dataFolder(folder);
  std::error_code ec;
  fs::create_directories(dataFolder, ec);
  if (ec || !fs::is_directory(dataFolder, ec)) return {};
  return dataFolder;
}

UpdateIniSettings ParseUpdateIni(const std::vector<std::string>& lines) {
  UpdateIniSettings s;
  s.LanguageValue = CutTo(ValueOf(lines, "Language"), UpdateIniSettings::kValueSize);
  // Only German (0) and English (1) exist; anything else falls back to German.
  if (!s.LanguageValue.empty()) {
    int index = s.LanguageValue[0] - '0';
    s.LanguageIndex = (index == 0 || index == 1) ? index : 0;
  }
  s.Version = CutTo(ValueOf(lines, "Version"), UpdateIniSettings::kValueSize);
  s.BaudValue = CutTo(ValueOf(lines, "Baud"), UpdateIniSettings::kValueSize);
  s.BaudList = ParseBaudList(s.BaudValue);
  s.ComValue = CutTo(ValueOf(lines, "Com"), UpdateIniSettings::kValueSize);
  if (!s.ComValue.empty()) {
    int com = LeadingDecimal(s.ComValue);
    // COM0 or an unreadable number names no port: keep the search over all ports.
    if (com > 0) {
      s.FixedPort = true;
      s.FixedPortIndex = com - 1;
    }
  }
  return s;
}

ProgDeviceSettings ParseProgDevice(const std::vector<std::string>& lines) {
  ProgDeviceSettings s;
  bool anyDevice = false;

  auto takeBlock = [&](std::vector<std::string>& block) {
    if (block.size() >= kMinDeviceBlockLines) {
      if (s.Devices.size() < ProgDeviceSettings::kMaxDevices) {
        s.Devices.push_back(ParseDeviceBlock(block));
        anyDevice = true;
      }
    } else if (block.size() == kTextBlockLines) {
      // A later text block replaces an earlier one.
      s.StarttextD = CutTo(ValueOf(block, "StarttextD"), ProgDeviceSettings::kTextSize);
      s.StarttextE = CutTo(ValueOf(block, "StarttextE"), ProgDeviceSettings::kTextSize);
      s.AbbruchtextD = CutTo(ValueOf(block, "AbbruchtextD"), ProgDeviceSettings::kTextSize);
      s.AbbruchtextE = CutTo(ValueOf(block, "AbbruchtextE"), ProgDeviceSettings::kTextSize);
    }
    block.clear();
  };

  std::vector<std::string> block;
  for (const std::string& line : lines) {
    if (line.empty())
      takeBlock(block);
    else
      block.push_back(line);
  }
  takeBlock(block);

  // The start mode is one value for the whole program: the last device block sets it.
  if (anyDevice) {
    s.StartMode = s.Devices.back().StartMode;
    s.PortRelease = s.Devices.back().PortRelease;
    s.LoaderKind = LoaderKindOf(s.Devices.front().ProgFile2);
  }
  s.DefaultStartMode = s.StartMode;
  return s;
}

std::optional<UpdateIniSettings> ReadUpdateIni(const fs::path& folder, const std::string& name) {
  fs::path dataFolder = FindDataFolder(folder);
  std::optional<std::vector<std::string>> lines;
  if (!dataFolder.empty()) lines = LoadLines(dataFolder / name);
  if (!lines) lines = LoadLines(folder / name);
  if (!lines) return std::nullopt;
  return ParseUpdateIni(*lines);
}

std::optional<ProgDeviceSettings> ReadProgDevice(const fs::path& folder, const std::string& name) {
  std::optional<std::vector<std::string>> lines = LoadLines(folder / name);
  if (!lines) return std::nullopt;
  return ParseProgDevice(*lines);
}

SaveResult SaveUpdateIni(const fs::path& file, const UpdateIniSettings& settings,
                         int languageIndex) {
  std::optional<std::vector<std::string>> lines = LoadLines(file);
  if (!lines) return SaveResult::NotRead;
  UpdateIniSettings old = ParseUpdateIni(*lines);

  // The new index replaces only the first character of the old value.
  char digit = (languageIndex >= 0 && languageIndex <= 9) ? char('0' + languageIndex) : '0';
  std::string language(1, digit);
  if (old.LanguageValue.size() > 1) language += old.LanguageValue.substr(1);

  std::string text;
  text += "Language=" + language + "\r\n";
  text += "Version=" + CutTo(settings.Version, UpdateIniSettings::kValueSize) + "\r\n";
  text += "Baud=" + old.BaudValue + "\r\n";
  text += "Com=" + old.ComValue + "\r\n";

  // A link (Update.ini shared between installations) stays a link: its
  // target is rewritten, and keeps its mode.
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    target = fs::weakly_canonical(file, ec);
    if (ec) return SaveResult::NotWritten;
  }
  const fs::perms mode = fs::status(target, ec).permissions();
  fs::path temp = target;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return SaveResult::NotWritten;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) {
      fs::remove(temp, ec);
      return SaveResult::NotWritten;
    }
  }
  if (mode != fs::perms::unknown) fs::permissions(temp, mode & fs::perms::mask, ec);
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return SaveResult::NotWritten;
  }
  return SaveResult::Saved;
}

FirmwareScan ScanFirmwareFiles(const fs::path& folder, const std::vector<DeviceBlock>& devices) {
  FirmwareScan scan;

  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_regular_file(typeEc)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());

  const std::size_t menuDevices = std::min(devices.size(), kMenuDevices);
  auto matchesDevice = [&](const std::string& name, std::size_t i) {
    return Contains(name, devices[i].ProgFile2);
  };

  auto take = [&](const std::string& name) {
    if (scan.Files.size() >= FirmwareScan::kMaxFiles) {
      scan.Truncated = true;
      return false;
    }
    scan.Files.push_back(name);
    scan.ListNames.push_back(name.substr(0, name.find('.')));
    return true;
  };

  // Motorola images of the meters: they decide the device menu.
  for (const std::string& name : names) {
    if (!HasExtensionNoCase(name, ".mot") || Contains(name, "EEP")) continue;
    if (!take(name)) continue;
    scan.ProgrammingVisible = menuDevices > 0 && matchesDevice(name, 0);
    for (std::size_t i = 0; i < menuDevices; ++i)
      scan.DevEnabled[i] = scan.DevEnabled[i] || matchesDevice(name, i);
  }

  // Laboratory-device programs and images.
  for (std::string_view ext : {".txt", ".exe", ".dll", ".hex"}) {
    for (const std::string& name : names) {
      if (!HasExtensionNoCase(name, ext) || Contains(name, "EEP") || Contains(name, "Version"))
        continue;
      if (!take(name)) continue;
      for (std::size_t i = 0; i < menuDevices; ++i)
        scan.LabEnabled = scan.LabEnabled || matchesDevice(name, i);
    }
  }
  return scan;
}

}  // namespace mu
