// T_BSL430: programs a classic MSP430 (1xx/2xx/4xx) through its ROM
// bootstrap loader: SYNC before every command, framed commands with a 16-bit
// XOR checksum, DATA_ACK / DATA_NAK answers, the memory offset for memory
// above 64 KB, the RAM patch that loader version 1.10 needs.
//
// The loader dialogue is a chain of step routines. Before a step sends, it
// arms its continuations: OnFrame (a complete, checksum-correct data frame),
// OnAck (DATA_ACK), OnNak (the step that repeats the action after DATA_NAK or
// the answer time-out). The same step failing a fourth time (the last three
// retries are remembered for the whole run) ends the run with the armed code.
// Each SYNC and frame takes exactly one answer: what arrived before it went
// out, and whatever comes once it is answered (a repeated or late answer),
// moves nothing; the run succeeds only by the acknowledged Load PC.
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
  bool LoadImage(std::string_view fileName) override;
  void StartDirect(int entryMode) override;
  void MeterAcknowledged() override;
  void VectorAnswer(std::string_view text) override;
  void EnterBsl(int mode) override;
  std::size_t BytesLacking() const override;
  ScanResult ScanReceived() override;
  void TimeoutRetry() override;

 private:
  using Step = void (T_BSL430::*)();

  bool BuildImage(std::string_view fileName);
  std::string_view DefaultVectorText() const;
  // The vector text of the meter's answer (`fromMeter`) or a default.
  void SetVector(std::string_view text, bool fromMeter);
  RefusalErases Erases() const;
  // The installation's reset vector over erased cells.
  VectorTable DefaultTable(std::int32_t resetVector) const;
  bool SelectFileByChip();

  void Arm(int code, Step onFrame, Step onAck, Step onNak);
  void Send(const bsl::Bytes& frame);
  bool RetryAllowed(Step step);
  void NakRetry();
  static bool SendsCommand(Step step);
  void Sync(Step next);
  template <Step S>
  void Then() {
    Sync(S);
  }
  // Through the patch when it is active (every block command needs it first).
  void Next(Step step);
  // A command step behind its SYNC, a block command through the patch.
  void Behind(Step step);
  int WantedOffset(int index) const;
  std::uint16_t StartAddress() const;
  bsl::Bytes Password() const;
  // The image's byte at a 16-bit address, -1 where it writes none.
  int ImageByteAt(std::uint32_t address) const;
  // The image's bytes at 0xFFE0-0xFFFF over erased cells.
  std::array<std::uint8_t, 32> ImageVectorTable() const;
  void NoteTopBlockWritten(const BslBlock& block);
  std::uint32_t FailureAddress() const override;
  bool SameData(std::span<const std::uint8_t> data, const BslBlock& block) const;

  // ---- steps ----
  void SyncAgain();
  void ReadVersion();
  void ReadChipInfo();
  void VersionReceived();
  void SendPassword();
  void PasswordRefused();
  void PasswordOk();
  void ErasePreparation();
  void LoadPatch();
  void CallBslEntry();
  void SendPatchPassword();
  void StartPatchWrite();
  void WritePatchBlock();
  void PatchBlockWritten();
  void VerifyPatchBlock();
  void ComparePatchBlock();
  void ChangeBaud();
  void BaudChanged();
  void EraseSegment();
  void EraseNext();
  void SetOffset();
  void OffsetSet();
  void WriteBlock();
  void EraseTopSegment();
  void TopSegmentErased();
  void WriteNext();
  void VerifyBlock();
  void CompareBlock();
  void CallPatch();
  void PatchCalled();
  void StartFirmware();
  void Finished();

  std::vector<std::uint32_t> EraseList;  // this run's erase addresses, in order
  std::size_t EraseIndex = 0;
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
  std::array<std::uint8_t, bsl::kClassicFrameMax> RxFrame{};
  bsl::Bytes TxFrame;
  // The frame sent last waits for its answer; false once it was answered
  // (or given up), so that nothing else that arrives is taken for an answer.
  bool AnswerPending = false;
  Step OnFrame = nullptr;
  Step OnAck = nullptr;
  Step OnNak = nullptr;
  std::array<Step, 3> RetryHistory{};
  Step AfterPatchCall = nullptr;
  Step AfterOffset = nullptr;
};

}  // namespace mu
