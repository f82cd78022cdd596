// The update state machine: the first process of the event core, alive for
// the whole program run. OK starts a search; the meter's prompts and replies
// walk the identification, the download preparation, the version check and
// the programming path of the device's firmware kind.
//
// Threading: GUI thread only; handlers may be re-entered from the nested
// message loops of the loader drivers and waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Events.h"

namespace mu {

class TUpdateForm;

class TUpdateMachine {
 public:
  explicit TUpdateMachine(TUpdateForm& form) : form_(form) {}

  TEvent Process(TEvents& sender, TEvent event);

  int Step = 0;
  int IdentIndex = 0;
  bool Finished = false;
  bool ExternalStarted = false;
  bool WinCEPathRan = false;
  // After a boot-loader run started the new firmware: its "!" is due.
  bool AwaitingRestart = false;

  // A command whose answer moves the run on (the file transfer's blocks,
  // the air pressure): without an answer within kAnswerMs the run ends,
  // naming the command. Each call starts the time anew.
  void AwaitAnswer(std::string_view command);
  // The run has ended or moved on to what needs no answer.
  void StopAwaiting();

 private:
  void StartUpdate();
  void OnReplyTimeout();
  void OnPrompt();
  void OnIdentity(std::int32_t code, const char* text);
  void OnSerialNumber(const char* text);
  void OnCheckVersion(bool second);
  void OnPrepareDevice();
  void OnStoreData();
  void OnProgramBsl();
  void OnProgramBslAuto();
  void OnProgramBslPlain();
  void OnProgramWince();
  void OnResumeBsl();
  void OnLineLost(std::intptr_t comNumber);
  void OnReject();
  // After a successful boot-loader run: the restarted firmware's "!" is
  // awaited for kRestartMs unless it came during the run's closing pause.
  void AwaitRestart(int promptsBefore);
  void SendIdent();
  // True once for an answer to the outstanding boot-loader probe.
  bool TakeProbeAnswer();
  void Restart();

  int prompts_ = 0;  // prompts seen, to tell whether one came during a run
  bool bootCommandSent_ = false;  // the boot command waits for its answer
  std::string awaited_;           // the command whose answer is due, empty when none
  // The secondary file went in: the restarted meter's prompt finishes the
  // update instead of programming the file again.
  bool secondaryProgrammed_ = false;

  TUpdateForm& form_;
};

}  // namespace mu
