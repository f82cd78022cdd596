// The window's side of the update journal: the record written before a run
// changes the meter, its stages, its end when the update is complete, and
// the look-up of an interrupted update at the next start.
#include <algorithm>

#include "app/AppMessages.h"
#include "app/Configuration.h"
#include "loaders/PasswordPlan.h"
#include "loaders/WinCEProg.h"
#include "core/Events.h"
#include "core/TextPair.h"

#include "app/RunLog.h"
#include "app/Texts.h"
#include "app/UpdateForm.h"

namespace mu {

namespace fs = std::filesystem;

namespace {

// A firmware file's name as the configuration gives it, as a path below the
// program folder.
fs::path FolderRelative(std::string file) {
  std::replace(file.begin(), file.end(), '\\', '/');
  return file;
}

// The newest valid journal in `folder` that `wanted` takes.
template <typename Wanted>
std::optional<UpdateJournal> NewestJournal(const fs::path& folder, Wanted wanted) {
  std::optional<UpdateJournal> newest;
  if (folder.empty()) return newest;
  for (JournalRead& read : ListJournals(folder).Journals)
    if (read.State == JournalState::Valid && wanted(read.Journal) &&
        (!newest || read.Journal.WrittenAt > newest->WrittenAt))
      newest = std::move(read.Journal);
  return newest;
}

}  // namespace

int TUpdateForm::JournalBaud(LoaderFamily family) const {
  switch (family) {
    case LoaderFamily::FileSystem:
      return kWinCETransferBaud;
    case LoaderFamily::BasicLoader:
      // The Basic-Loader erases the firmware: switched on again, the meter
      // waits in its ROM loader, which starts at 9600 baud.
      return 9600;
    default:
      return run_.Device.LoaderAt38400 ? 38400 : 9600;
  }
}

void TUpdateForm::NoteWhatTheChipTold(UpdateJournal& journal) const {
  const DeviceRecord& device = run_.Device;
  if (device.LoaderPasswordValid) journal.VectorTable = device.LoaderPassword;
  if (device.SavedVectorsValid) {
    journal.ReportedVectors = VectorBytes(device.SavedVectors);
    journal.ReportedCount = static_cast<int>(device.SavedVectorCount);
  }
}

bool TUpdateForm::BeginJournal(LoaderFamily family, const std::string& file) {
  if (options_.JournalFolder.empty()) return true;
  const MeterIdentity& id = run_.Identity;
  UpdateJournal journal;
  journal.DeviceName = id.DeviceName;
  journal.DeviceNumber = id.DeviceNumber;
  journal.SerialNumber = id.SerialNumber;
  journal.PcbNumber = id.PcbNumber;
  journal.SoftwareVersion = id.SoftwareVersion;
  journal.PortPath = portMap_.PathOf(run_.MeterPort).value_or("");
  // The matched device block carries the meter's name (the matching sets it).
  for (const DeviceBlock& block : progDevice_.Devices)
    if (block.DeviceName == id.DeviceName) {
      journal.BlockDeviceNr = block.DeviceNr;
      journal.BlockName = block.DeviceName;
      break;
    }
  journal.FirmwareFile = FolderRelative(file);
  journal.ProgramFolder = fs::absolute(options_.Folder);
  journal.LoaderKind = LoaderKindNumber(run_.LoaderKind);
  journal.Family = family;
  journal.Baud = JournalBaud(family);
  if (const TComPort* port = Port(run_.MeterPort)) journal.CommandBaud = port->LoadV24Parameter().Baud;
  NoteWhatTheChipTold(journal);
  // An interrupted update of this meter keeps what it knew of the chip.
  if (const auto open = JournalOf(id.SerialNumber); open && !journal.VectorTable)
    journal.VectorTable = open->VectorTable;
  const FileDigest digest = FileSha256(options_.Folder / journal.FirmwareFile);
  if (digest.Error.Ok()) journal.FirmwareSha256 = digest.Digest;
  const FileError error = WriteJournal(options_.JournalFolder, journal);
  if (!error.Ok()) {
    const std::string text = JournalErrorText(kJournalWriteFailed[language_ == 1], error);
    view_.MessageBox(text, texts::kCaptionError[language_ == 1], MsgIcon::Error, MsgButtons::Ok);
    ShowText(text);
    SetAbortReason(text);
    return false;
  }
  journal_ = journal;
  journalToEnd_ = JournalPath(options_.JournalFolder, journal);
  if (options_.Log) options_.Log->WriteUtf8("journal", journalToEnd_->string() + ": begun");
  return true;
}

void TUpdateForm::NoteJournalStage(JournalStage stage) {
  if (!journal_) return;
  journal_->Stage = stage;
  NoteWhatTheChipTold(*journal_);
  journal_->Baud = JournalBaud(journal_->Family);
  const FileError error = WriteJournal(options_.JournalFolder, *journal_);
  // The record of the begun update stands; a later stage that cannot be
  // written only makes the next start redo more.
  if (!error.Ok()) LogLine("(update journal: " + error.Path.string() + ": " + error.Message() + ")");
}

std::optional<UpdateJournal> TUpdateForm::JournalOf(const std::string& serial) const {
  if (options_.JournalFolder.empty() || serial.empty()) return std::nullopt;
  for (const JournalRead& read : ListJournals(options_.JournalFolder).Journals)
    if (read.State == JournalState::Valid && read.Journal.SerialNumber == serial)
      return read.Journal;
  return std::nullopt;
}

bool TUpdateForm::UpdateInterrupted(const std::string& serial, const std::string& file) const {
  const auto journal = JournalOf(serial);
  if (!journal) return false;
  if (journal->FirmwareFile != FolderRelative(file)) return false;
  const FileDigest digest = FileSha256(options_.Folder / journal->FirmwareFile);
  return digest.Error.Ok() && digest.Digest == journal->FirmwareSha256;
}

namespace {

// The newest open journal of an update through an MSP430 boot loader or
// the Basic-Loader (which erased the firmware): the meter may wait in its
// MSP430 loader.
std::optional<UpdateJournal> OpenLoaderJournal(const fs::path& folder) {
  return NewestJournal(folder,
                       [](const UpdateJournal& j) { return j.Family != LoaderFamily::FileSystem; });
}

// "%s": the file's name.
constexpr TextPair kJournalFileChanged = {
    "Die Firmwaredatei %s ist nicht mehr die des unterbrochenen Updates (sie wurde ge\xE4ndert "
    "oder fehlt). Das Update wird nicht fortgesetzt; legen Sie die Datei wieder in den "
    "Programmordner.",
    "The firmware file %s is no longer the one of the interrupted update (it was changed or is "
    "missing). The update is not continued; put the file back into the program folder."};
// "%s": the device block's number.
constexpr TextPair kJournalBlockMissing = {
    "Das unterbrochene Update geh\xF6rt zu Ger\xE4t %s, das ProgDevice.ini nicht mehr nennt. "
    "Das Update wird nicht fortgesetzt.",
    "The interrupted update belongs to device %s, which ProgDevice.ini no longer names. The "
    "update is not continued."};

}  // namespace

std::optional<int> TUpdateForm::TransferLeftRaised() const {
  const auto journal = NewestJournal(options_.JournalFolder, [](const UpdateJournal& j) {
    return j.Family == LoaderFamily::FileSystem && j.Baud == kWinCETransferBaud &&
           j.CommandBaud > 0;
  });
  if (!journal) return std::nullopt;
  return journal->CommandBaud;
}

std::string TUpdateForm::InterruptedUpdateNote() const {
  const auto newest = NewestJournal(options_.JournalFolder, [](const UpdateJournal&) { return true; });
  if (!newest) return {};
  return WithValue(WithValue(texts::kInterruptedMeterWaits[language_ == 1], newest->DeviceName),
                   newest->SerialNumber.empty() ? "?" : newest->SerialNumber);
}

std::optional<InterruptedLoader> TUpdateForm::LoaderLeftByAnUpdate() const {
  const auto journal = OpenLoaderJournal(options_.JournalFolder);
  if (!journal) return std::nullopt;
  return InterruptedLoader{journal->Baud == 38400 ? 38400 : 9600,
                           journal->Family == LoaderFamily::F5xx};
}

bool TUpdateForm::ContinueInterruptedUpdate(bool at38400) {
  const auto journal = OpenLoaderJournal(options_.JournalFolder);
  if (!journal) return false;
  // The loader that answered is of the journal's family.
  const bool f5xx = journal->Family == LoaderFamily::F5xx;
  if (f5xx != (link_.Reader.BootAnswerByte == 'Q')) return false;
  const int lang = language_ == 1 ? 1 : 0;
  auto refuse = [&](std::string text) {
    view_.MessageBox(text, texts::kCaptionError[lang], MsgIcon::Error, MsgButtons::Ok);
    ShowText(text);
    SetAbortReason(text);
    events_.PostEvent(MSG_ABORT);
    return true;
  };
  const auto& devices = progDevice_.Devices;
  const auto block = std::find_if(devices.begin(), devices.end(), [&](const DeviceBlock& b) {
    return b.DeviceNr == journal->BlockDeviceNr && b.DeviceName == journal->BlockName;
  });
  if (block == devices.end())
    return refuse(WithValue(kJournalBlockMissing[lang], journal->BlockDeviceNr));
  const std::string file = journal->FirmwareFile.string();
  const FileDigest digest = FileSha256(options_.Folder / journal->FirmwareFile);
  if (!digest.Error.Ok() || digest.Digest != journal->FirmwareSha256)
    return refuse(WithValue(kJournalFileChanged[lang], file));
  if (!PrepareFromBlock(static_cast<int>(block - devices.begin()), false)) return true;
  MeterIdentity& id = run_.Identity;
  id.SerialNumber = journal->SerialNumber;
  id.PcbNumber = journal->PcbNumber;
  id.SoftwareVersion = journal->SoftwareVersion;
  run_.Download.MainFile = file;
  DeviceRecord& device = run_.Device;
  device.DirectBsl = device.WaitsInLoader = true;
  device.LoaderAt38400 = at38400;
  if (journal->VectorTable) {
    device.LoaderPassword = *journal->VectorTable;
    device.LoaderPasswordValid = true;
    device.LoaderPasswordFile = 0;
  }
  if (journal->ReportedVectors && journal->ReportedCount > 0) {
    device.SavedVectors = VectorWords(*journal->ReportedVectors);
    device.SavedVectorCount = static_cast<std::size_t>(journal->ReportedCount);
    device.SavedVectorsValid = true;
  }
  // This run goes on with the journal (and removes it once complete).
  journal_ = *journal;
  journalToEnd_ = JournalPath(options_.JournalFolder, *journal);
  ShowText(WithValue(WithValue(texts::kFinishingInterrupted[lang], journal->DeviceName),
                     journal->SerialNumber));
  SetOutcome(UpdateOutcome::None);
  updateStarted_ = true;
  events_.PostEvent(MSG_PROGRAM_BSL_PLAIN);
  return true;
}

void TUpdateForm::EndJournal() {
  if (options_.JournalFolder.empty()) return;
  std::optional<fs::path> file = journalToEnd_;
  if (!file)
    if (const auto open = JournalOf(run_.Identity.SerialNumber))
      file = JournalPath(options_.JournalFolder, *open);
  journal_.reset();
  journalToEnd_.reset();
  if (!file) return;
  const FileError error = RemoveJournal(*file);
  if (!error.Ok()) {
    ShowText(JournalErrorText(kJournalRemoveFailed[language_ == 1], error));
    return;
  }
  if (options_.Log) options_.Log->WriteUtf8("journal", file->string() + ": removed");
}

}  // namespace mu
