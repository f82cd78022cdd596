// The two configuration files and the firmware scan: the input is read as
// Update.ini and as ProgDevice.ini (through the file reader), Update.ini is
// rewritten over it, and the device blocks are matched against a folder of
// firmware files. Oracles: every value within its fixed buffer, every list
// within its capacity, every baud tag a valid one; the rewritten Update.ini
// reads back with the new language, the version cut as written and the baud
// and port values unchanged; the scan takes only files of the folder, in
// pattern order, and enables only menu items of device blocks that exist.
#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "TempFolder.h"
#include "app/Configuration.h"
#include "serial/V24Types.h"

namespace {

using namespace mu;
namespace fs = std::filesystem;

struct Folder {
  fuzz::TempFolder root{"mu-fuzz-config"};
  fs::path firmware = root.Path() / "firmware";
  std::set<std::string> names = {
      "MultiZ47r_V1.mot", "MultiZ47rEEP.mot", "pHZ47r.txt", "pHZ47r_Version.txt",
      "OXIZ47R.TXT",      "Lab.exe",          "Lib.DLL",    "SensorZ47r.hex",
      "notes.doc",        "a.b.mot",          ".hex",       "CondZ47r.Mot"};
  Folder() {
    fs::create_directories(firmware);
    for (const auto& n : names) std::ofstream(firmware / n) << "x";
  }
};

const Folder& Files() {
  static const Folder folder;
  return folder;
}

bool ExtensionIs(const std::string& name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  return std::equal(ext.begin(), ext.end(), name.end() - static_cast<long>(ext.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

void CheckScan(const std::vector<DeviceBlock>& devices) {
  const FirmwareScan scan = ScanFirmwareFiles(Files().firmware, devices);
  MU_FUZZ_CHECK(scan.Files.size() == scan.ListNames.size() &&
                scan.Files.size() <= FirmwareScan::kMaxFiles);
  int lastPattern = -1;
  for (std::size_t i = 0; i < scan.Files.size(); ++i) {
    const std::string& name = scan.Files[i];
    MU_FUZZ_CHECK(Files().names.count(name) == 1 && name.find("EEP") == std::string::npos);
    MU_FUZZ_CHECK(scan.ListNames[i] == name.substr(0, name.find('.')));
    const std::string_view order[] = {".mot", ".txt", ".exe", ".dll", ".hex"};
    int pattern = -1;
    for (int p = 0; p < 5; ++p)
      if (ExtensionIs(name, order[p])) pattern = p;
    MU_FUZZ_CHECK(pattern >= lastPattern);
    lastPattern = pattern;
  }
  for (std::size_t i = 0; i < 4; ++i) MU_FUZZ_CHECK(!scan.DevEnabled[i] || i < devices.size());
  MU_FUZZ_CHECK(!scan.ProgrammingVisible || !devices.empty());
  MU_FUZZ_CHECK(!scan.LabEnabled || !devices.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  const int language = in.Byte() % 3;
  const auto text = in.Rest();
  const fs::path file = Files().root.Path() / "Update.ini";
  {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(text.data()),
               static_cast<std::streamsize>(text.size()));
  }

  const auto lines = LoadLines(file);
  MU_FUZZ_CHECK(lines.has_value());
  for (const std::string& line : *lines)
    MU_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);

  const UpdateIniSettings u = ParseUpdateIni(*lines);
  MU_FUZZ_CHECK(u.LanguageIndex == 0 || u.LanguageIndex == 1);
  for (const std::string* v : {&u.LanguageValue, &u.Version, &u.BaudValue, &u.ComValue})
    MU_FUZZ_CHECK(v->size() < UpdateIniSettings::kValueSize);
  MU_FUZZ_CHECK(u.BaudList.size() <= UpdateIniSettings::kMaxBaud && !u.BaudList.empty());
  for (int tag : u.BaudList) MU_FUZZ_CHECK(tag >= 0 && tag < kBaudCount);
  MU_FUZZ_CHECK(!u.FixedPort || u.FixedPortIndex >= 0);

  const ProgDeviceSettings p = ParseProgDevice(*lines);
  MU_FUZZ_CHECK(p.Devices.size() <= ProgDeviceSettings::kMaxDevices);
  for (const std::string* t : {&p.StarttextD, &p.StarttextE, &p.AbbruchtextD, &p.AbbruchtextE})
    MU_FUZZ_CHECK(t->size() < ProgDeviceSettings::kTextSize);
  MU_FUZZ_CHECK(p.StartMode >= 0 && p.StartMode <= 4);
  for (const DeviceBlock& d : p.Devices) {
    MU_FUZZ_CHECK(d.DeviceNr.size() < 12 && d.DeviceName.size() < 32 && d.ProgFile1.size() < 32);
    MU_FUZZ_CHECK(d.ProgFile2.size() < 512 && d.ProgFile3.size() < 512 &&
                  d.ProgDefFile.size() < 32);
    MU_FUZZ_CHECK(d.SWKenn1.size() < 64 && d.SWKenn2.size() < 64 && d.SWKenn3.size() < 64 &&
                  d.BootLoadKenn.size() < 64);
    MU_FUZZ_CHECK(d.StartMode >= 0 && d.StartMode <= 4);
  }
  CheckScan(p.Devices);

  // Rewritten over the input, then read back.
  UpdateIniSettings wanted = u;
  wanted.Version = std::string(fuzz::AsText(text.first(std::min<std::size_t>(text.size(), 300))));
  std::erase_if(wanted.Version, [](char c) { return c == '\r' || c == '\n'; });
  MU_FUZZ_CHECK(SaveUpdateIni(file, wanted, language) == SaveResult::Saved);
  const auto again = LoadLines(file);
  MU_FUZZ_CHECK(again.has_value());
  const UpdateIniSettings back = ParseUpdateIni(*again);
  MU_FUZZ_CHECK(!back.LanguageValue.empty() && back.LanguageValue[0] == '0' + language);
  MU_FUZZ_CHECK(back.Version == CutTo(wanted.Version, UpdateIniSettings::kValueSize));
  MU_FUZZ_CHECK(back.BaudValue == u.BaudValue && back.ComValue == u.ComValue);
  return 0;
}
