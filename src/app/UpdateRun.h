// The state of one update: who the meter is and what it holds, which files
// go to it and how, and what the loader drivers read and write. One value,
// held by the form, that the update's helpers share; a new search starts it
// anew.
//
// Threading: GUI thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "app/Download.h"
#include "app/Identity.h"
#include "app/LoaderKinds.h"
#include "core/Timer.h"
#include "loaders/DeviceRecord.h"

namespace mu {

struct UpdateRun {
  MeterIdentity Identity;     // name, serial, PCB, software and file versions
  DownloadSettings Download;  // the file names, the file list, the erase parameters
  DeviceRecord Device;        // what the loader drivers read and write
  int StartMode = 0;          // working start mode (0..3)
  LoaderKindId LoaderKind = LoaderKindId::OtherFile;  // working loader kind
  bool LabPath = false;       // lab-path mode (start mode 3 turned into 2)
  int MeterPort = -1;         // index of the port on which the meter answered
  int ReplyTimer = 0;         // handle of the update's reply timer, 0 when none runs
  bool LineErrorSeen = false;
  std::int32_t CalibrationTask = -1;  // the air-pressure state

  // What the update does for its loader kind.
  const LoaderKindRow& Kind() const { return KindRow(LoaderKind); }
  // The start mode as an index into the four-entry tables of commands (a
  // value out of range takes the nearest end).
  std::size_t StartModeIndex() const {
    return static_cast<std::size_t>(std::clamp(StartMode, 0, 3));
  }
};

// The update's reply timer: stopped (handle 0), or started anew for `ms`
// (a timer still running is stopped first, so its pool slot comes back).
inline void StopReplyTimer(UpdateRun& run, TTimerPool& timers) {
  run.ReplyTimer = timers.StopTimer(run.ReplyTimer);
}
inline void StartReplyTimer(UpdateRun& run, TTimerPool& timers, int ms) {
  StopReplyTimer(run, timers);
  run.ReplyTimer = timers.StartTimer(ms);
}

}  // namespace mu
