// T_BSL430: programs a classic MSP430 (1xx/2xx/4xx) through its ROM
// bootstrap loader: SYNC before every command, framed commands with a 16-bit
// XOR checksum, DATA_ACK / DATA_NAK answers, the memory offset for memory
// above 64 KB, the RAM patch that loader version 1.10 needs.
//
// The shared steps (BslDriver.h) run behind a SYNC each; a data frame
// answers a read, DATA_ACK everything else. The same step failing a fourth
// time ends the run with the armed code.
//
// Threading: GUI thread only (see BslDriver.h).
#pragma once

#include <vector>

#include "loaders/BslDriver.h"
#include "loaders/BslFrames.h"
#include "loaders/TiTxt.h"

namespace mu {

class T_BSL430 : public TBslDriver {
 public:
  // Loader version 1.10 needs this RAM patch (relative to the program folder).
  static constexpr std::string_view kPatchFile = "Patch.TXT";

  T_BSL430(ILoaderServices& services, int language, TDelay& delay, DeviceRecord& record,
           ILinePort& port, TEvents& events, TTimerPool& timers);

  int FirstHighBlockIndex() const { return FirstHighBlock; }

 protected:
  TiTxtResult ParseImage(std::string_view text) override;
  ImageBlock Block(int index) const override;
  std::string_view DefaultVectorText() const override;
  VectorTable DefaultTable(bool direct) const override;
  RefusalErases Erases() const override;
  void FirstCommand(int entryMode) override;
  std::size_t BytesBeforeFrame() const override;
  ScanResult ScanAnswer() override;
  void TimeoutRetry() override;
  void AfterPassword() override;
  bsl::Bytes PasswordFrame() const override;
  bsl::Bytes BaudFrame() const override;
  bsl::Bytes EraseFrame(std::uint32_t address) const override;
  bsl::Bytes WriteFrame(const ImageBlock& block) const override;
  bsl::Bytes ReadFrame(const ImageBlock& block) const override;
  bsl::Bytes LoadPcFrame(std::uint32_t address) const override;
  std::span<const std::uint8_t> AnswerData() const override;
  void Toward(Step step) override;
  void Repeat(Step step) override;
  bool PrepareErase() override;
  bool PrepareBlockCommand(Step step) override;

 private:
  // A step of this loader alone, as the engine arms it.
  static Step Own(void (T_BSL430::*step)()) { return static_cast<Step>(step); }

  // The installation's reset vector over erased cells.
  VectorTable ClassicTable(std::int32_t resetVector) const;
  bool SelectFileByChip();
  // Frame answers: a data frame, or the ACK / NAK bytes in front of it.
  ScanResult TakeFrame(std::size_t start);
  ScanResult TakeAckOrNak(std::size_t start);
  static bool SendsCommand(Step step);
  void Sync(Step next);
  // Through the patch when it is active (every block command needs it first).
  void Next(Step step);
  // Switches the memory offset when `offset` is not the active one; then `step`.
  bool OffsetIs(int offset, Step step);
  int WantedOffset(int index) const;

  // ---- steps ----
  void SyncAgain();
  void ReadVersion();
  void ReadChipInfo();
  void VersionReceived();
  void ErasePreparation();
  void LoadPatch();
  void CallBslEntry();
  void SyncForPatchPassword();
  void SendPatchPassword();
  void StartPatchWrite();
  void WritePatchBlock();
  void PatchBlockWritten();
  void VerifyPatchBlock();
  void ComparePatchBlock();
  void SetOffset();
  void OffsetSet();
  void CallPatch();
  void PatchCalled();

  int PatchIndex = 0;
  int LastPatchBlock = -1;
  int FirstHighBlock = -1;
  int SeparatorIndex = -1;
  int OffsetWanted = 0;
  bool OffsetActive = false;
  bool PasswordAccepted = false;
  bool VersionKnown = false;
  bool PatchActive = false;
  std::vector<BslBlock> Blocks;       // MAX_IMAGE_BLOCKS, allocated once
  std::vector<BslBlock> PatchBlocks;  // PATCH_BLOCKS
  Step AfterPatchCall = nullptr;
  Step AfterOffset = nullptr;
};

}  // namespace mu
