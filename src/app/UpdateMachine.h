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

#include "app/MeterCommands.h"
#include "app/UpdateRun.h"
#include "app/UpdateServices.h"
#include "core/Events.h"

namespace mu {

class TDelay;
class TDownload;
class TMeterLink;
class TTimerPool;

// The prompt-driven sequence: each prompt of the meter ("!") runs the row of
// the current step, then moves one step on. A row may move the step itself
// (a missing pre-file skips to PrepareDevice), so that a later row of the
// same prompt runs as well.
enum class UpdateStep : int {
  Open = 0,           // "A.1000": the meter opens its command dialogue
  Identify = 1,       // the first identification command
  PreProgram = 2,     // the pre-file through the outside updater (skipped without one)
  CheckVersion = 3,   // MSG_CHECK_VERSION: the boot command when the main file is due
  PrepareDevice = 4,  // MSG_PREPARE_DEVICE: the main file through the outside updater
  ProgramBsl = 5,     // MSG_PROGRAM_BSL
  ProgramBasic = 6,   // MSG_PROGRAM_BASIC: the Basic-Loader
  AfterMain = 7,      // MSG_PROGRAM_BSL: the secondary file, the file transfer or the end
  Done = 8,           // the sequence has run; prompts change nothing
};

// Steps past Done only count prompts.
constexpr UpdateStep Next(UpdateStep step) { return UpdateStep(static_cast<int>(step) + 1); }
constexpr int ToInt(UpdateStep step) { return static_cast<int>(step); }

class TUpdateMachine {
 public:
  TUpdateMachine(UpdateRun& run, IRunOutput& out, IMeterPorts& ports, IRunControl& control,
                 const IRunSettings& settings, IUpdatePaths& paths, TEvents& events,
                 TTimerPool& timers, TDelay& wait, TMeterLink& link, TDownload& download)
      : run_(run),
        out_(out),
        ports_(ports),
        control_(control),
        settings_(settings),
        paths_(paths),
        events_(events),
        timers_(timers),
        wait_(wait),
        link_(link),
        download_(download) {}

  TEvent Process(TEvents& sender, TEvent event);

  UpdateStep Step = UpdateStep::Open;
  // The identification command to send next (meter::kIdentCommands).
  int IdentIndex = 0;
  bool Finished = false;
  bool ExternalStarted = false;
  bool WinCEPathRan = false;
  // After a boot-loader run started the new firmware: its "!" is due.
  bool AwaitingRestart = false;

  // The meter answers the boot command, a block of a file or a value within
  // the meter dialogue's time.
  static constexpr int kAnswerMs = 15000;
  // The restarted firmware announces itself within this time after Load PC.
  static constexpr int kRestartMs = 30000;
  // The search waits this long at each baud rate, the identification for
  // each reply.
  static constexpr int kReplyMs = 5000;

  // The meter on the meter port has told who it is and a download was
  // prepared for it: only then do its prompts walk the update's steps, and
  // only such a run can end in a success.
  bool Identified() const { return identified_; }
  // A download chosen from the menu: the user named the device.
  void NoteIdentified() { identified_ = true; }

  // A command whose answer moves the run on (the file transfer's blocks,
  // the air pressure): without an answer within kAnswerMs the run ends,
  // naming the command. Each call starts the time anew.
  void AwaitAnswer(std::string_view command);
  // The run has ended or moved on to what needs no answer.
  void StopAwaiting();

 private:
  void StartUpdate();
  void OnReplyTimeout();
  // The steps of Process for a message, in its order. A message after the
  // run's end, or a step while a driver's run holds the line, is dropped or
  // deferred: true. Each group of codes then returns false for a code that is
  // not its own (or one it leaves to the older processes).
  bool SetAsideOutsideTheRun(const TEvent& event);
  void NoteBootCommandAnswered(std::int32_t code);
  void OnIdentificationReply(meter::ReplyFamily family, const TEvent& event);
  // Bytes, a lost line, the prompts and a refusal of the boot command.
  bool OnLineMessage(const TEvent& event);
  // The numbered replies that move the update on.
  bool OnMeterReply(const TEvent& event);
  // The steps the update posts to itself, and the abort.
  bool OnUpdateStep(const TEvent& event);
  // A boot loader's answer to the probe.
  bool OnLoaderAnswer(const TEvent& event);
  // The port whose prompt started the identification is not the meter: the
  // search goes on with the other ports.
  void PassOverCandidate(std::string_view why);
  void OnPrompt();
  void OnIdentity(meter::ReplyFamily family, std::int32_t code, const char* text);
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

  // The update's first step is posted (after the identification) and not
  // yet taken: a prompt read before it is none of the update's.
  bool preparedPending_ = false;
  int prompts_ = 0;               // prompts seen, to tell whether one came during a run
  bool bootCommandSent_ = false;  // the boot command waits for its answer
  std::string awaited_;           // the command whose answer is due, empty when none
  // The secondary file went in: the restarted meter's prompt finishes the
  // update instead of programming the file again.
  bool secondaryProgrammed_ = false;
  bool identified_ = false;

  UpdateRun& run_;
  IRunOutput& out_;
  IMeterPorts& ports_;
  IRunControl& control_;
  const IRunSettings& settings_;
  IUpdatePaths& paths_;
  TEvents& events_;
  TTimerPool& timers_;
  TDelay& wait_;
  TMeterLink& link_;
  TDownload& download_;
};

}  // namespace mu
