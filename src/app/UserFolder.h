// The program folder when none is given. Started from the desktop's menu the
// program has no useful current folder, so without --folder and without an
// Update.ini in the current folder it works in a folder of the user's:
// $XDG_DATA_HOME/meterupdate (~/.local/share/meterupdate). On first start
// that folder is made with the language files of the installed demo and a
// README.txt that says where a firmware distribution goes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mu {

struct FolderChoice {
  std::filesystem::path Folder;
  bool UserFolder = false;  // the user's folder was chosen (the memo says which)
  bool Created = false;     // ... and made by this start
  std::string Problem;      // why it could not be made or filled; empty when it could
};

// `env` looks up an environment variable (null when unset); `languageFiles`
// is the folder whose Update.Deu and Update.Eng a new folder gets.
FolderChoice ChooseProgramFolder(const std::filesystem::path& current,
                                 const std::function<const char*(const char*)>& env,
                                 const std::filesystem::path& languageFiles);

// The demo folder of an installation, beside the program's bin folder:
// <prefix>/share/meterupdate/demo for <prefix>/bin/meterupdate.
std::filesystem::path InstalledDemoFolder(const std::filesystem::path& executable);

// The memo's line naming the folder chosen, Windows-1252 (0 German, 1 English).
std::string UserFolderText(int language, const std::filesystem::path& folder);

}  // namespace mu
