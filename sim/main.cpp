// metersim: the virtual meter. A few lines over the mu_sim library.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "CommandLine.h"
#include "Profile.h"
#include "Server.h"
#include "TiTxt.h"

int main(int argc, char** argv) {
  using namespace metersim;
  auto parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.Value.Help) {
    std::cout << kUsage;
    return kExitOk;
  }
  if (!parsed.Error.empty()) {
    std::cerr << "metersim: " << parsed.Error << '\n' << kUsage;
    return kExitUsage;
  }
  const CommandLine& cl = parsed.Value;

  ServerConfig config;
  config.Link = cl.Link;
  config.Faults = cl.Faults;
  config.LogPath = cl.LogPath;
  config.WireSpeed = cl.WireSpeed;
  config.FlashOut = cl.FlashOut;
  config.FilesOut = cl.FilesOut;
  if (!cl.ProfilePath.empty()) {
    std::ifstream in(cl.ProfilePath, std::ios::binary);
    if (!in) {
      std::cerr << "metersim: cannot read profile " << cl.ProfilePath << '\n';
      return kExitUsage;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto profile = ParseProfile(text.str());
    if (!profile.Ok()) {
      for (const auto& e : profile.Errors)
        std::cerr << "metersim: " << cl.ProfilePath << ": " << e << '\n';
      return kExitUsage;
    }
    config.Meter = profile.Value;
  }
  if (Chip& chip = config.Meter.Bsl; !chip.FlashImagePath.empty()) {
    // A relative image path is relative to the profile's folder.
    std::filesystem::path image = chip.FlashImagePath;
    if (image.is_relative() && !cl.ProfilePath.empty())
      image = std::filesystem::path(cl.ProfilePath).parent_path() / image;
    std::ifstream in(image, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    auto blocks = in ? ParseTiTxt(text.str(), error) : std::nullopt;
    if (!blocks) {
      std::cerr << "metersim: flash-image " << image.string() << ": "
                << (in ? error : "cannot read") << '\n';
      return kExitUsage;
    }
    chip.FlashImage = std::move(*blocks);
  }

  std::string error;
  int rc = Serve(
      config,
      [&](const std::string& device) {
        std::cout << "metersim: " << cl.Link << " -> " << device << std::endl;
      },
      error);
  if (rc != kExitOk) std::cerr << "metersim: " << error << '\n';
  return rc;
}
