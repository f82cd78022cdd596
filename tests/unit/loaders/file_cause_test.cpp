// Why a firmware file cannot be read: the one decision the version reader
// and the loaders share, on a real folder with every kind of file in the
// firmware file's place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "loaders/ImageErrors.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

// The folder is named by process id so that concurrent test processes keep apart, and it is
// removed first in case a crash left it behind. It holds one of each kind of file: a ten-byte
// regular file, a directory, a FIFO, a link to /dev/zero and a link to a path that does not exist.
class FileCauseTest : public ::testing::Test {
 protected:
  FileCauseTest() {
    dir_ = fs::temp_directory_path() / ("mu_cause_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "image.txt", std::ios::binary) << "0123456789";
    fs::create_directory(dir_ / "folder.txt");
    ::mkfifo((dir_ / "fifo.txt").c_str(), 0644);
    fs::create_symlink("/dev/zero", dir_ / "zero.txt");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling.txt");
  }
  ~FileCauseTest() override {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(FileCauseTest, fileReadCause_namesTheKindOfFile_withoutOpeningAFifoOrADevice) {
  const struct {
    const char* name;
    FileProblem problem;
  } cases[] = {
      {"image.txt", FileProblem::None},
      {"missing.txt", FileProblem::Missing},
      {"dangling.txt", FileProblem::Missing},      // a link that leads nowhere
      {"image.txt/inner", FileProblem::Missing},   // a file taken for a folder
      {"folder.txt", FileProblem::Directory},
      {"fifo.txt", FileProblem::Pipe},             // an open would wait for a writer
      {"zero.txt", FileProblem::Device},
  };
  // For each kind, FileReadCause and ReadFilePart must report the same problem, and only the
  // regular file may yield bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(FileReadCause(dir_ / c.name).Problem, c.problem) << c.name;
    // The reader gives the same cause and no bytes.
    const FilePart part = ReadFilePart(dir_ / c.name, 100);
    EXPECT_EQ(part.Cause.Problem, c.problem) << c.name;
    EXPECT_EQ(part.Bytes.empty(), c.problem != FileProblem::None) << c.name;
  }
}

TEST_F(FileCauseTest, fileReadCause_noPermission_whereTheUserMayNotRead) {
  fs::permissions(dir_ / "image.txt", fs::perms::none);
  // The mode is cleared before the root check, and the test is skipped only for root, since root
  // can still read the file.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  // Besides the problem, the cause carries the errno EACCES.
  EXPECT_EQ(FileReadCause(dir_ / "image.txt"), (FileCause{FileProblem::NoPermission, EACCES}));
}

TEST(FileCause, causeOfErrno_mapsTheSystemsAnswers) {
  const struct {
    int error;
    FileProblem problem;
  } cases[] = {
      {0, FileProblem::None},
      {ENOENT, FileProblem::Missing},         {ENOTDIR, FileProblem::Missing},
      {EACCES, FileProblem::NoPermission},    {EPERM, FileProblem::NoPermission},
      {EISDIR, FileProblem::Directory},       {ENXIO, FileProblem::Device},
      {EIO, FileProblem::Failed},             {ELOOP, FileProblem::Failed},
  };
  for (const auto& c : cases) {
    const FileCause cause = CauseOfErrno(c.error);
    EXPECT_EQ(cause.Problem, c.problem) << c.error;
    // Errno is kept only for a real problem, so an errno of 0 yields None with Errno 0.
    EXPECT_EQ(cause.Errno, c.problem == FileProblem::None ? 0 : c.error) << c.error;
  }
}

TEST_F(FileCauseTest, readFilePart_readsAtMostCountBytes_fromTheStartOrTheEnd) {
  // Size reports the whole ten-byte file even when only four bytes are read.
  FilePart head = ReadFilePart(dir_ / "image.txt", 4);
  EXPECT_TRUE(head.Cause.Ok());
  EXPECT_EQ(head.Bytes, "0123");
  EXPECT_EQ(head.Size, 10u);
  // With the third argument true, the last count bytes are read. A count above the size returns
  // the whole file.
  EXPECT_EQ(ReadFilePart(dir_ / "image.txt", 4, true).Bytes, "6789");
  EXPECT_EQ(ReadFilePart(dir_ / "image.txt", 100, true).Bytes, "0123456789");
}

TEST(FileCause, fileCauseText_namesTheFileAndTheCause_inBothLanguages) {
  const std::string name = "Multi.txt";
  // Language 0 gives the German text and 1 the English one. The literal is split after \xFC
  // because 'f' is a hex digit and would otherwise continue the escape.
  EXPECT_EQ(FileCauseText(name, CauseOfErrno(EACCES), 0),
            "Firmwaredatei Multi.txt kann nicht gelesen werden: keine Berechtigung zum Lesen! "
            "Bitte die Rechte der Datei pr\xFC"
            "fen.");
  EXPECT_EQ(FileCauseText(name, CauseOfErrno(EACCES), 1),
            "Cannot read the firmware file Multi.txt: no permission to read it! Please check the "
            "file's permissions.");
  EXPECT_EQ(FileCauseText(name, {FileProblem::Pipe}, 1),
            "Cannot read the firmware file Multi.txt: it is not a regular file but a FIFO (named "
            "pipe)!");
  EXPECT_EQ(FileCauseText(name, {FileProblem::Missing}, 0),
            "Firmwaredatei Multi.txt kann nicht gelesen werden: sie ist nicht vorhanden!");
  // Any other error of the system is named with its number.
  EXPECT_EQ(FileCauseText(name, CauseOfErrno(EIO), 1),
            "Cannot read the firmware file Multi.txt: error of the system: " +
                std::generic_category().message(EIO) + " (errno " + std::to_string(EIO) + ")!");
}

}  // namespace
}  // namespace mu
