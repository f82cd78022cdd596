#include "ChipMemory.h"

namespace metersim {

Memory BuildMemory(const Chip& chip) {
  Memory m(chip.Map);
  for (const auto& b : chip.FlashImage) m.Load(b.Address, b.Bytes);
  if (chip.ResetVector) {
    const char vector[2] = {static_cast<char>(*chip.ResetVector & 0xFF),
                            static_cast<char>(*chip.ResetVector >> 8)};
    m.Load(0xFFFE, std::string_view(vector, 2));
  }
  if (chip.Family == BslFamily::F5xx) {
    const char id[2] = {static_cast<char>(chip.ChipId & 0xFF), static_cast<char>(chip.ChipId >> 8)};
    m.Load(kF5xxDeviceIdAt, std::string_view(id, 2));
  } else if (chip.Family == BslFamily::Classic) {
    std::string identity(16, '\0');
    identity[0] = static_cast<char>(chip.ChipId >> 8);
    identity[1] = static_cast<char>(chip.ChipId & 0xFF);
    identity[10] = chip.Version.size() > 0 ? chip.Version[0] : '\0';
    identity[11] = chip.Version.size() > 1 ? chip.Version[1] : '\0';
    m.Load(kClassicIdentityAt, identity);
  }
  return m;
}

std::optional<std::string> VersionInFlash(const Memory& memory, const Chip& chip) {
  if (!chip.VersionAt) return std::nullopt;
  std::string text;
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint8_t b = memory.Read(*chip.VersionAt + i);
    if (b == 0x00 || b == 0xFF) break;
    text += static_cast<char>(b);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace metersim
