/*
 * Checks the table of loader kinds row by row against fixed values, then the rules that tie its
 * rows together: kind numbers, distinct prepared events, and which firmware file names choose
 * which kind. kExpected is the reference. Each of its rows pairs a kind with the number the
 * journal stores, plus the events, commands, wake bytes, probe settings and outside updater that
 * kind must keep. The later tests check the table as a whole and the name matching done by
 * LoaderKindOf.
 */
#include "app/LoaderKinds.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mu {
namespace {

using enum LoaderKindId;
using namespace std::string_view_literals;

// What each kind has always sent and posted, by the kind's number: a row
// that changes any of it changes the wire or the update's path.
struct Expected {
  LoaderKindId Id;
  int Number;  // as the update journal records it
  std::int32_t Prepared, Retry;
  std::string_view Final, WakeFirst, WakeRepeat;
  BaudTag Rate;
  std::optional<ParitaetTag> Parity;
  bool Hint;
  OutsideUpdater Updater;
  bool Stores, SensorVersion;
};

// Rows are listed in kind-number order 0 to 3. A new kind needs a row here, because the first test
// compares the two sizes.
const std::vector<Expected> kExpected = {
    {OtherFile, 0, MSG_CHECK_VERSION, MSG_MENU_PROGRAM, "A.1111\r\n",
     "\x68\x00\x00\x68\x00\x00\x00\x00\x16"sv, "\r\n", B_38400, std::nullopt, false,
     OutsideUpdater::HexLoader, true, false},
    {BslText, 1, MSG_PROGRAM_BSL_AUTO, MSG_PROGRAM_BSL_PLAIN, "A.1121\r\n", "\x80"sv,
     "\x85\x01\x00\x1A"sv, B__9600, Even, true, OutsideUpdater::HexLoader, false, false},
    {FileTransfer, 2, MSG_PROGRAM_WINCE, MSG_PROGRAM_WINCE, "A.1111\r\n", "\r\n", "", B_38400,
     std::nullopt, false, OutsideUpdater::Pic32Loader, false, true},
    {HexFile, 3, MSG_CHECK_VERSION2, MSG_MENU_PROGRAM, "A.1111\r\n", "\r\n", "", B_38400,
     std::nullopt, false, OutsideUpdater::Pic32Loader, false, false},
};

TEST(LoaderKinds, eachRow_holdsWhatItsKindHasAlwaysUsed) {
  ASSERT_EQ(kLoaderKinds.size(), kExpected.size());
  // The number just below 0 and the number just past the last row must both be rejected as kind
  // numbers.
  for (int beyond : {-1, static_cast<int>(kExpected.size())})
    EXPECT_FALSE(IsLoaderKindNumber(beyond)) << beyond;
  for (const Expected& e : kExpected) {
    // Labels each failure with the kind number, so a failing field shows which row it came from.
    SCOPED_TRACE(e.Number);
    const LoaderKindRow& row = KindRow(e.Id);
    EXPECT_EQ(row.Id, e.Id);
    EXPECT_EQ(LoaderKindNumber(e.Id), e.Number);
    EXPECT_TRUE(IsLoaderKindNumber(e.Number));
    EXPECT_EQ(row.PreparedEvent, e.Prepared);
    EXPECT_EQ(row.RetryEvent, e.Retry);
    EXPECT_EQ(row.FinalCommand, e.Final);
    EXPECT_EQ(row.WakeFirst, e.WakeFirst);
    EXPECT_EQ(row.WakeRepeat, e.WakeRepeat);
    EXPECT_EQ(row.ProbeRate, e.Rate);
    EXPECT_EQ(row.ProbeParity, e.Parity);
    EXPECT_EQ(row.ProbeHint, e.Hint);
    EXPECT_EQ(row.Updater, e.Updater);
    EXPECT_EQ(row.StoresAfterUpdater, e.Stores);
    EXPECT_EQ(row.SensorVersionReply, e.SensorVersion);
  }
}

TEST(LoaderKinds, preparedEvents_areTheRowsOwn_andTellTheKindApart) {
  std::set<std::int32_t> prepared;
  for (const LoaderKindRow& row : kLoaderKinds) {
    // Every row's prepared event must be recognised as one. The set collects them so their count
    // can be compared with the number of rows.
    EXPECT_TRUE(IsPreparedEvent(row.PreparedEvent));
    prepared.insert(row.PreparedEvent);
  }
  // Each kind's path starts with an event of its own.
  EXPECT_EQ(prepared.size(), kLoaderKinds.size());
  // A retry that takes the path anew from the menu is no decided download.
  for (std::int32_t code : {MSG_MENU_PROGRAM, MSG_PROGRAM_BSL_PLAIN, MSG_ABORT})
    EXPECT_FALSE(IsPreparedEvent(code)) << code;
}

// Each non-empty extension, appended to a plain name, must select its own row. Exactly one row has
// no extension, so with four rows three distinct extensions remain.
TEST(LoaderKinds, extensions_chooseOneRowEach_andOneRowTakesTheRest) {
  std::set<std::string_view> extensions;
  int withoutExtension = 0;
  for (const LoaderKindRow& row : kLoaderKinds) {
    if (row.Extension.empty()) {
      ++withoutExtension;
      continue;
    }
    extensions.insert(row.Extension);
    EXPECT_EQ(LoaderKindOf("Firmware" + std::string(row.Extension)), row.Id) << row.Extension;
  }
  EXPECT_EQ(withoutExtension, 1);
  EXPECT_EQ(extensions.size() + 1, kLoaderKinds.size());
}

// Matching is case-sensitive ("Multi.TXT" is OtherFile) and needs the dot ("txt" alone is
// OtherFile). ".txt" is still found before a further extension ("Multi.txt.bak"). In these cases
// any name holding two of the extensions maps to HexFile.
TEST(LoaderKinds, loaderKindOf_mainFileNames) {
  const std::vector<std::pair<std::string_view, LoaderKindId>> cases = {
      {"MultiZ47r.mot", OtherFile}, {"Multi.TXT", OtherFile},   {"txt", OtherFile},
      {"Multi.txt", BslText},       {"Multi.txt.bak", BslText}, {"Setup.exe", FileTransfer},
      {"Lab.hex", HexFile},         {"a.txt.exe", HexFile},     {"a.exe.txt", HexFile},
      {"a.txt.hex", HexFile},       {"a.exe.hex", HexFile},     {"a.hex.txt.exe", HexFile},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(LoaderKindOf(name), kind) << name;
}

}  // namespace
}  // namespace mu
