// The update state machine: the first process of the event core, alive for
// the whole program run. OK starts a search; the meter's prompts and replies
// walk the identification, the download preparation, the version check and
// the programming path of the device's firmware kind.
//
// Threading: GUI thread only; handlers may be re-entered from the nested
// message loops of the loader drivers and waits.
#pragma once

#include <cstdint>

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
  void SendIdent();
  void Restart();

  TUpdateForm& form_;
};

}  // namespace mu
