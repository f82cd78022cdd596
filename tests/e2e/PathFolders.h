// Program folders and meters of the two paths that stream a file over the
// command line, for the end-to-end tests: the Basic-Loader (Motorola
// S-records made by srec_cat) and the file system (app.exe and a file list).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/BslImages.h"

namespace mu::test {

// Replaces the value of `key=` in a device block (CR LF lines, CP1252).
void SetKey(const std::filesystem::path& ini, const std::string& key, const std::string& value);

// Every byte value, CR, LF, NUL, '!', '#' and '?' among them, in a varying order.
std::string Pattern(std::size_t size, unsigned seed);

// srec_cat with the given generator arguments, writing Motorola S-records
// with an end record (the loader finishes only there).
void MakeSRecords(const std::filesystem::path& out, const Strings& generators,
                  const std::string& start);

// srec_cmp's verdict on the S-records sent and the meter's main flash (the
// Basic-Loader erases that; information memory keeps its calibration data).
::testing::AssertionResult SameMainFlash(const std::filesystem::path& srecords,
                                         const std::filesystem::path& flash);

// A loader-kind-0 program folder (main file MultiZ47r.mot, version 1.10)
// whose update runs on to the Basic-Loader: the outside program (the fake of
// tests/fakes) prepares the meter, the second software (2.20 over the
// meter's 2.10) is opened with A.2005 and the next prompt starts the
// Basic-Loader run with L3_TermH.A37 (variant '0', made of `imageH`) or
// L3_TermL.A37 (any other variant, made of `imageL`); each file's start
// address is where its first generator begins.
std::filesystem::path BasicFolder(const TempDir& dir, const Strings& imageH, const Strings& imageL);

// Its meter: reply 208 with the variant character to the boot command, then
// the Basic-Loader with its default script. It holds an older firmware (made
// in `dir`) with its text 0.90 at 4000, where the device block looks; it
// reports 0.90,2.10, the second software's version with it, so the version
// is not read from flash.
std::string BasicMeter(const TempDir& dir, char variant);

// The main program app.exe carries its version (1.10) as a wide string in
// front of its code; the meter has 1.05, so the download is due.
std::string AppExe(std::size_t size);

struct ListFile {
  std::string name;  // under files/
  std::size_t size;  // its bytes are Pattern(size, its index in the list)
};

// A program folder of the file path: app.exe of `mainSize` bytes and the list.
std::filesystem::path WinceFolder(const TempDir& dir, std::size_t mainSize,
                                  const std::vector<ListFile>& list);

// The file system's meter. It answers the speed change 300 ms later, at the
// new rate: after the program (its delays divided by 10) has switched its port.
extern const std::string kWinceMeter;

}  // namespace mu::test
