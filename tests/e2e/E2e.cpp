/*
 * Shared helpers for end-to-end tests. A static object gives each test process its own state
 * folder before anything else runs. TempDir makes and removes a folder per test. Other helpers
 * read and write whole files, count and replace text, and pull the "end" lines out of the
 * updater's run log.
 */
#include "e2e/E2e.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mu::test {

namespace {

// The journals of the programs a test process starts are kept apart from the
// user's and from those of the tests running beside it.
struct OwnStateFolder {
  // Runs at static initialisation, so every child process started later inherits this
  // XDG_STATE_HOME; the process id keeps parallel test processes apart.
  OwnStateFolder()
      : dir(std::filesystem::temp_directory_path() / ("mu_state_" + std::to_string(::getpid()))) {
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
  }
  ~OwnStateFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal at exit from throwing.
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};
const OwnStateFolder kOwnStateFolder;

}  // namespace


TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mu_e2e_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, hence the writable buffer; on failure the test gets an
  // exception.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void CopyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  // overwrite_existing allows copying a fixture over files already in `to`.
  std::filesystem::copy(
      from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one byte after each hit, so overlaps count: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

std::string Tail(const std::string& text, std::size_t size) {
  return text.size() <= size ? text : "..." + text.substr(text.size() - size);
}

std::vector<std::string> EndLines(const std::filesystem::path& runLog) {
  std::istringstream lines(ReadAll(runLog));
  std::vector<std::string> ends;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string date, time, kind;
    // Lines with fewer than three words, or whose third word is not "end", are skipped.
    if (!(words >> date >> time >> kind) || kind != "end") continue;
    std::string rest;
    std::getline(words >> std::ws, rest);
    ends.push_back(rest);
  }
  return ends;
}

void Edit(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  std::string text = ReadAll(path);
  // On failure, ASSERT returns from this function and the file is not written.
  ASSERT_NE(text.find(from), std::string::npos) << from << " in " << path;
  // Resuming after the inserted text keeps a `to` that contains `from` from being replaced again,
  // for example "a" to "aa".
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  WriteAll(path, text);
}

}  // namespace mu::test
