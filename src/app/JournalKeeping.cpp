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
  std::string relative = file;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  journal.FirmwareFile = relative;
  journal.ProgramFolder = fs::absolute(options_.Folder);
  journal.LoaderKind = LoaderKindNumber(run_.LoaderKind);
  journal.Family = family;
  journal.Baud = run_.Device.LoaderAt38400 ? 38400 : 9600;
  if (family == LoaderFamily::FileSystem) journal.Baud = kWinCETransferBaud;
  // The Basic-Loader erases the firmware: switched on again, the meter waits
  // in its ROM loader, which starts at 9600 baud.
  if (family == LoaderFamily::BasicLoader) journal.Baud = 9600;
  if (const TComPort* port = Port(run_.MeterPort)) journal.CommandBaud = port->LoadV24Parameter().Baud;
  if (run_.Device.LoaderPasswordValid) journal.VectorTable = run_.Device.LoaderPassword;
  if (run_.Device.SavedVectorsValid) {
    journal.ReportedVectors = VectorBytes(run_.Device.SavedVectors);
    journal.ReportedCount = static_cast<int>(run_.Device.SavedVectorCount);
  }
  // An interrupted update of this meter keeps what it knew of the chip.
  if (const auto open = JournalOf(id.SerialNumber); open && !journal.VectorTable)
    journal.VectorTable = open->VectorTable;
  const FileDigest digest = FileSha256(options_.Folder / relative);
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
  if (run_.Device.LoaderPasswordValid) journal_->VectorTable = run_.Device.LoaderPassword;
  if (run_.Device.SavedVectorsValid) {
    journal_->ReportedVectors = VectorBytes(run_.Device.SavedVectors);
    journal_->ReportedCount = static_cast<int>(run_.Device.SavedVectorCount);
  }
  if (journal_->Family == LoaderFamily::Classic || journal_->Family == LoaderFamily::F5xx)
    journal_->Baud = run_.Device.LoaderAt38400 ? 38400 : 9600;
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
  std::string relative = file;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (journal->FirmwareFile != fs::path(relative)) return false;
  const FileDigest digest = FileSha256(options_.Folder / journal->FirmwareFile);
  return digest.Error.Ok() && digest.Digest == journal->FirmwareSha256;
}

namespace {

// The newest open journal of an update through an MSP430 boot loader or
// the Basic-Loader (which erased the firmware): the meter may wait in its
// MSP430 loader.
std::optional<UpdateJournal> OpenLoaderJournal(const fs::path& folder) {
  std::optional<UpdateJournal> newest;
  if (folder.empty()) return newest;
  for (const JournalRead& read : ListJournals(folder).Journals)
    if (read.State == JournalState::Valid && read.Journal.Family != LoaderFamily::FileSystem &&
        (!newest || read.Journal.WrittenAt > newest->WrittenAt))
      newest = read.Journal;
  return newest;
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
  std::optional<int> commandBaud;
  if (options_.JournalFolder.empty()) return commandBaud;
  for (const JournalRead& read : ListJournals(options_.JournalFolder).Journals)
    if (read.State == JournalState::Valid && read.Journal.Family == LoaderFamily::FileSystem &&
        read.Journal.Baud == kWinCETransferBaud && read.Journal.CommandBaud > 0)
      commandBaud = read.Journal.CommandBaud;
  return commandBaud;
}

std::string TUpdateForm::InterruptedUpdateNote() const {
  if (options_.JournalFolder.empty()) return {};
  const UpdateJournal* newest = nullptr;
  const JournalListing listing = ListJournals(options_.JournalFolder);
  for (const JournalRead& read : listing.Journals)
    if (read.State == JournalState::Valid && (!newest || read.Journal.WrittenAt > newest->WrittenAt))
      newest = &read.Journal;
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
