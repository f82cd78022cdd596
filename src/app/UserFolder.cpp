/*
 * Chooses the folder the program works in: the current one when it holds Update.ini, else a
 * "meterupdate" folder under the user's data home, made on first use with the two language files
 * and a README. It also gives the installed demo folder beside the executable and the text naming
 * the chosen folder. A failure while the folder is made is kept in the choice's Problem (the first
 * one only) and does not stop the later steps.
 */
#include "app/UserFolder.h"

#include <fstream>
#include <system_error>

#include "core/Stringunit.h"

namespace mu {

namespace fs = std::filesystem;

namespace {

// Copied from languageFiles into a newly made user folder.
constexpr const char* kLanguageFiles[] = {"Update.Deu", "Update.Eng"};

constexpr std::string_view kReadme =
    "meterupdate - program folder\n"
    "\n"
    "meterupdate works in this folder when it is started without --folder and the\n"
    "current folder holds no Update.ini (as when it is started from the menu).\n"
    "\n"
    "Copy the firmware distribution for your meter into this folder, as you\n"
    "received it: Update.ini, ProgDevice.ini and the firmware files (*.txt, *.hex,\n"
    "*.mot, *.exe). Update.Deu and Update.Eng hold the window's texts in German and\n"
    "English. The user guide is in /usr/share/doc/meterupdate/guide.md.\n"
    "\n"
    "meterupdate - Programmordner\n"
    "\n"
    "meterupdate arbeitet in diesem Ordner, wenn es ohne --folder gestartet wird und\n"
    "der aktuelle Ordner keine Update.ini enthält (wie beim Start aus dem Menü).\n"
    "\n"
    "Kopieren Sie die Firmware-Distribution für Ihr Messgerät so in diesen Ordner,\n"
    "wie Sie sie erhalten haben: Update.ini, ProgDevice.ini und die Firmwaredateien\n"
    "(*.txt, *.hex, *.mot, *.exe). Update.Deu und Update.Eng enthalten die Texte des\n"
    "Fensters auf Deutsch und Englisch.\n";

// $XDG_DATA_HOME when it is an absolute path (the base directory rules ignore
// a relative one), else $HOME/.local/share; empty when neither is known.
fs::path DataHome(const std::function<const char*(const char*)>& env) {
  if (const char* xdg = env("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return xdg;
  if (const char* home = env("HOME"); home && *home) return fs::path(home) / ".local" / "share";
  return {};
}

}  // namespace

FolderChoice ChooseProgramFolder(const fs::path& current,
                                 const std::function<const char*(const char*)>& env,
                                 const fs::path& languageFiles) {
  std::error_code ec;
  FolderChoice choice;
  choice.Folder = current;
  // An error while checking counts as no Update.ini, so the user folder is tried.
  if (fs::exists(current / "Update.ini", ec)) return choice;
  const fs::path home = DataHome(env);
  // With no data home the current folder stays the choice and UserFolder stays false.
  if (home.empty()) return choice;

  choice.Folder = home / "meterupdate";
  choice.UserFolder = true;
  // A folder that already exists is used as it stands: nothing is copied and Created stays false.
  if (fs::exists(choice.Folder, ec)) return choice;
  if (!fs::create_directories(choice.Folder, ec)) {
    choice.Problem = "cannot make the folder " + choice.Folder.string() + ": " + ec.message();
    return choice;
  }
  choice.Created = true;
  for (const char* name : kLanguageFiles) {
    // Only the first failure's message is kept; the other copy and the README still go ahead.
    if (!fs::copy_file(languageFiles / name, choice.Folder / name, ec) && choice.Problem.empty())
      choice.Problem = "no " + std::string(name) + " copied from " + languageFiles.string() + ": " +
                       ec.message();
  }
  std::ofstream readme(choice.Folder / "README.txt", std::ios::binary);
  readme << kReadme;
  // The stream fails here if it could not be opened or written.
  if (!readme.flush() && choice.Problem.empty())
    choice.Problem = "cannot write " + (choice.Folder / "README.txt").string();
  return choice;
}

fs::path InstalledDemoFolder(const fs::path& executable) {
  // For example /usr/bin/meterupdate gives /usr/share/meterupdate/demo once the ".." is folded
  // away.
  return (executable.parent_path() / ".." / "share" / "meterupdate" / "demo").lexically_normal();
}

std::string UserFolderText(int language, const fs::path& folder) {
  // The path is converted to CP1252, the encoding of the texts' non-ASCII byte; language 1 is
  // English and any other value German.
  const std::string path = Utf8ToCp1252(folder.string());
  return language == 1
             ? "Program folder: " + path + " (firmware distributions go there)"
             : "Programmordner: " + path + " (dorthin geh\xF6ren die Firmware-Distributionen)";
}

}  // namespace mu
