#!/usr/bin/env python3
"""The fault matrix: every update path of the virtual meter crossed with the
faults that apply to it, each run from a meter that holds an older firmware,
classed by what the meter holds afterwards and what meterupdate said.

    faultmatrix.py [--quick] [--bin DIR] [--jobs N] [--bound S] [--only REGEX] [--keep]
                   [--power-cycle-into-firmware]

Besides the meter's own faults (sim/README.md) the matrix plays these:
  prompt-for:CMD     the meter answers CMD with a prompt where its reply is due
  extra-prompt:CMD   a prompt after CMD's reply lines
  prompting-port     a port beside the meter (COM 1; the meter on COM 3) that
                     answers every command with a prompt
  chattering-ports   two ports beside the meter that send noise every 10 ms
  stop-in:WAIT       SIGTERM while the program waits: in the search, while
                     the meter enters its boot loader, in the pause after the
                     firmware, on a question at a terminal, while the meter
                     stores its data before the Basic-Loader run, after the
                     file system's speed change (the waits are real but for
                     the question)
  kill-in:WAIT       SIGKILL in one of those waits or while the boot loader
                     erases or is written (the program killed, as by a crash
                     or a PC restarted): the next start must complete it
The paced lane (paths "paced-*") runs each path with the meter pacing every
byte at the line's rate (--wire-speed) and a transfer that outlasts the
update watchdog (divided by 10: 12 s); the fault-free row of each is in
--quick, files of a real size and faults late in the transfer in the full run.

An interrupted update is completed by the next start of the program, a
fresh process with the same command ("p" in the next-run column); where the
meter is left deaf (its Basic-Loader waits for the power to go off, or a fault
that stays), the next start meets it switched off and on ("s"): it starts as
its start code decides, in its boot loader where the reset vector leads to no
firmware (an update cut off before it wrote the vector segment, which comes
last). --power-cycle-into-firmware: such a meter runs the firmware it held,
however much of it is left (the model before the update journal).

--quick runs one fault of each kind per path. Exit status 1 when a run ends
in neither a verified update nor a clean abort (classes in runner.py), 0
otherwise. Folders of such runs are kept under /tmp (mu_faults_*) to look at.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import sys
import time

import runner
import setups


class Path:
    def __init__(self, name, title, faults, restart_after_abort=False, paced=False):
        self.name, self.title, self.faults = name, title, faults
        # The Basic-Loader waits for its power to go off after any end: the
        # next run meets a meter switched off and on.
        self.restart_after_abort = restart_after_abort
        # The meter paces its bytes at the line's rate.
        self.paced = paced

    def setup(self, work, fault):
        """The run's program folder and meter (setups.py)."""
        if self.paced:
            return setups.PACED[self.name[len("paced-"):]](work, fault.real_size)
        return setups.PATHS[self.name](work, **fault.setup_args)


# The waits a stop signal is sent in, and how the program comes to them.
STOP_WAITS = {
    # The meter on the line only at 9600 baud: the search waits at 4800 first.
    "search": dict(profile="baud = 9600\n", stop=runner.Stop("unreadable")),
    # The boot command taken: the driver waits for the meter's restart.
    "bootloader": dict(stop=runner.Stop("line handed to classic-bsl")),
    # The new firmware announced itself: the pause before the final command.
    "pause": dict(stop=runner.Stop("> !", after="load-pc: firmware started")),
    # The meter holds 1.10 already: "download anyway?" waits at the terminal.
    "question": dict(setup_args={"version": "1.10"}, real_waits=False, ask=True,
                     next_extra=("--force",),
                     stop=runner.Stop("(j/n, y/n) >", on_stdout=True)),
    # The meter restarted into its Basic-Loader: the program runs the outside
    # program and waits while the meter stores its data.
    "storing": dict(stop=runner.Stop("> |  Basic-Loader  |")),
    # The file system took the speed change: the program waits before it
    # switches its port.
    "speed-change": dict(stop=runner.Stop("the answer follows at that rate")),
    # The MSP430 loader erases the segments / takes the blocks.
    "erasing": dict(stop=runner.Stop("- erase: ")),
    "writing": dict(stop=runner.Stop("- rx-data: ")),
}


class Fault:
    """The meter's faults (metersim --fault) and those the matrix plays itself."""

    OWN = ("prompt-for", "extra-prompt", "prompting-port", "chattering-ports", "stop-in",
           "kill-in")

    def __init__(self, specs, real_size=False):
        words = specs.split() if specs else []
        self.specs = [w for w in words if w.split(":")[0] not in self.OWN]
        own = [w for w in words if w.split(":")[0] in self.OWN]
        self.real_size = real_size
        self.text = specs or ("none, real size" if real_size else "none")
        kinds = {s.split(":")[0] for s in words} - {"reconnect"}
        self.kind = "+".join(sorted(kinds)) or "none"
        # A fault that hits every later answer too: the next run meets the
        # meter switched off and on (its flash kept), without the fault.
        self.persistent = any(s.endswith(":all") or s.startswith(("silence-after", "silence-from"))
                              for s in self.specs)
        self.profile = ""      # lines added to the meter's profile
        self.neighbours = []   # (profile, faults) of the ports beside the meter
        self.setup_args = {}
        self.stop = None       # runner.Stop: the wait the stop signal is sent in
        self.real_waits = False
        self.ask = False       # no --yes: questions wait at a terminal
        self.next_extra = ()   # arguments of the next start after a stop
        self.killed = False    # the stop is SIGKILL
        # Nothing stands in the meter's way: the update must complete.
        self.must_complete = self.kind in ("none", "chattering-ports", "prompting-port")
        for w in own:
            kind, _, arg = w.partition(":")
            if kind == "prompt-for":
                self.profile += f"reply.{arg} = !\nprompt.{arg} = yes\n"
            elif kind == "extra-prompt":
                self.profile += f"extra.{arg} = !\n"
            elif kind == "prompting-port":
                self.neighbours.append((setups.prompts_to_everything(), []))
            elif kind == "chattering-ports":
                self.neighbours += [("mode = silent\n", ["chatter:10"])] * 2
            else:
                wait = dict(STOP_WAITS[arg])
                self.killed = kind == "kill-in"
                self.profile += wait.pop("profile", "")
                self.setup_args = wait.pop("setup_args", {})
                self.real_waits = wait.pop("real_waits", True)
                self.ask = wait.pop("ask", False)
                self.next_extra = wait.pop("next_extra", ())
                self.stop = wait.pop("stop")


def faults(*specs):
    return [Fault(s) for s in ("",) + specs]


# The MSP430 loaders' commands in the order our drivers send them: the chip's
# identity, the password, the rate, segment erases, blocks written and read
# back, Load PC; then the restarted firmware's prompt.
CLASSIC = faults(
    "lose-reply:sync", "lose-reply:version", "lose-reply:rx-password", "lose-reply:baud",
    "lose-reply:erase:20", "lose-reply:rx-data:5", "lose-reply:tx-data:5", "lose-reply:load-pc",
    "lose-reply:start",
    "split-reply:version", "split-reply:tx-data:all",
    "corrupt-reply:sync:3", "corrupt-reply:version", "corrupt-reply:rx-password",
    "corrupt-reply:erase:20", "corrupt-reply:rx-data:5", "corrupt-reply:tx-data:5",
    "corrupt-reply:load-pc",
    "nak:rx-password", "nak:baud", "nak:erase:20", "nak:rx-data:5", "nak:tx-data:5",
    "nak:load-pc", "nak:rx-data:all",
    "misread:tx-data:1", "misread:tx-data:11", "misread:version",
    "hangup:sync", "hangup:rx-password", "hangup:baud", "hangup:erase:1", "hangup:erase:50",
    "hangup:rx-data:1", "hangup:rx-data:6", "hangup:tx-data:3", "hangup:load-pc",
    "hangup:start", "hangup:erase:30 reconnect:0",
    "silence-from:sync:2", "silence-from:erase:30", "silence-from:rx-data:4",
    "silence-from:tx-data:2", "silence-from:load-pc",
    "silence-after:60",
    "noise-between-lines", "noise-between-lines:64",
    "chatter:20:A.5588", "chatter:2:A.5588",
    "kill-in:writing", "kill-in:erasing", "kill-in:bootloader")

F5XX = faults(
    "lose-reply:rx-password", "lose-reply:version", "lose-reply:baud", "lose-reply:erase:20",
    "lose-reply:rx-data:5", "lose-reply:tx-data:1", "lose-reply:tx-data:6", "lose-reply:load-pc",
    "lose-reply:start",
    "split-reply:tx-data:all", "split-reply:rx-data:all",
    "corrupt-reply:rx-password", "corrupt-reply:version", "corrupt-reply:erase:20",
    "corrupt-reply:rx-data:5", "corrupt-reply:tx-data:6", "corrupt-reply:load-pc",
    "nak:rx-password", "nak:baud", "nak:erase:20", "nak:rx-data:5", "nak:tx-data:6",
    "nak:load-pc", "nak:erase:all",
    "misread:tx-data:1", "misread:tx-data:6", "misread:tx-data:12",
    "hangup:rx-password", "hangup:baud", "hangup:erase:1", "hangup:erase:40",
    "hangup:rx-data:1", "hangup:rx-data:6", "hangup:tx-data:4", "hangup:load-pc",
    "hangup:start",
    "silence-from:erase:30", "silence-from:rx-data:4", "silence-from:tx-data:3",
    "silence-after:50",
    "noise-between-lines", "chatter:20:A.5588", "chatter:2:A.5588",
    "prompt-for:A.5577",
    "kill-in:writing", "kill-in:erasing")

# The command dialogue of the running firmware around a classic update: the
# search, the identification, the vector query, the boot command, the
# restarted firmware's prompt and the final command.
DIALOGUE_COMMANDS = ["A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001", "A.1000:2",
                     "A.5577", "A.5588", "A.1121"]
DIALOGUE = faults(
    *[f"lose-reply:{c}" for c in DIALOGUE_COMMANDS],
    *[f"split-reply:{c}" for c in DIALOGUE_COMMANDS[2:6]], "split-reply:*:all",
    *[f"corrupt-reply:{c}" for c in DIALOGUE_COMMANDS],
    *[f"reject:{c}" for c in DIALOGUE_COMMANDS],
    *[f"hangup:{c}" for c in DIALOGUE_COMMANDS], "hangup:start",
    "silence-from:A.2001", "silence-from:A.5577", "silence-after:3",
    "noise-between-lines", "noise-between-lines:64", "chatter:20", "chatter:2",
    *[f"prompt-for:{c}" for c in ["A.2003", "A.2000", "A.2001", "A.4001", "A.5577", "A.5588"]],
    *[f"extra-prompt:{c}" for c in ["A.2003", "A.2000", "A.2001", "A.4001", "A.5577"]],
    "prompting-port", "chattering-ports",
    "stop-in:question", "stop-in:pause", "stop-in:bootloader", "stop-in:search")

BASIC = faults(
    "lose-reply:A.1200", "lose-reply:A.2005", "lose-reply:A.1220", "lose-reply:basic-text:6",
    "lose-reply:basic-done",
    "split-reply:basic-text:all", "split-reply:basic-done",
    "corrupt-reply:A.1200", "corrupt-reply:basic-text:6", "corrupt-reply:basic-done",
    "reject:A.1220", "reject:A.2005", "reject:srec:1", "reject:srec:40",
    "hangup:A.1220", "hangup:basic-text:3", "hangup:srec:1", "hangup:srec:40",
    "silence-from:basic-text:4", "silence-from:srec:30",
    "noise-between-lines", "chatter:20", "chatter:20:A.1220",
    "extra-prompt:A.1200", "extra-prompt:A.2005", "stop-in:storing", "kill-in:storing")

WINCE = faults(
    "lose-reply:A.1300", "lose-reply:A.1205:2", "lose-reply:D:3", "lose-reply:A.1202",
    "lose-reply:A.1203", "lose-reply:A.1300:2",
    "split-reply:A.1300", "split-reply:D:all", "split-reply:A.1205:all",
    "corrupt-reply:A.1300", "corrupt-reply:A.1205", "corrupt-reply:D:2", "corrupt-reply:A.1202",
    "reject:A.1300", "reject:A.1205", "reject:D:3", "reject:D:all", "reject:A.1202",
    "reject:A.1203",
    "hangup:A.1300", "hangup:A.1205", "hangup:D:1", "hangup:D:4", "hangup:A.1202:2",
    "hangup:A.1203", "hangup:A.1300:2",
    "silence-from:A.1300", "silence-from:D:3",
    "noise-between-lines", "chatter:20", "chatter:20:A.1300", "stop-in:speed-change",
    "kill-in:speed-change")

TRANSFER = faults(
    "lose-reply:A.12000", "lose-reply:A.12010:2", "lose-reply:A.12030", "lose-reply:U.606",
    "split-reply:A.12010:all", "split-reply:A.12030:all",
    "corrupt-reply:A.12000:2", "corrupt-reply:A.12010:3", "corrupt-reply:A.12030",
    "corrupt-reply:U.606",
    "reject:A.12000", "reject:A.12010:2", "reject:A.12030", "reject:U.606",
    "hangup:A.12000", "hangup:A.12010:2", "hangup:A.12030:3", "hangup:U.606",
    "silence-from:A.12010:3",
    "noise-between-lines", "chatter:20:start")

# The paced lane: the fault-free run at the smallest size that outlasts the
# watchdog (the one in --quick), at a real size, and faults late in the
# transfer, after the watchdog would have run out.
PACED_CLASSIC = faults("lose-reply:rx-data:90", "nak:rx-data:95") + [Fault("", real_size=True)]
PACED_F5XX = faults("lose-reply:rx-data:80", "misread:tx-data:80") + [Fault("", real_size=True)]
PACED_BASIC = faults("reject:srec:300", "hangup:srec:320") + [Fault("", real_size=True)]
PACED_WINCE = faults("reject:D:20", "lose-reply:D:22") + [Fault("", real_size=True)]
PACED_TRANSFER = faults("lose-reply:A.12010:20", "corrupt-reply:A.12010:22") + [
    Fault("", real_size=True)]

AIR = faults(
    "lose-reply:A.1000:3", "lose-reply:A.6162", "lose-reply:A.1121:2",
    "split-reply:A.6162",
    "corrupt-reply:A.6162", "corrupt-reply:A.1121",
    "reject:A.6162", "reject:A.1121",
    "hangup:A.1000:3", "hangup:A.6162", "hangup:A.1121",
    "silence-from:A.6162",
    "noise-between-lines", "chatter:20:start")

PATHS = [
    Path("classic", "classic BSL", CLASSIC),
    Path("f5xx", "F5xx BSL", F5XX),
    Path("basic", "Basic-Loader", BASIC, restart_after_abort=True),
    Path("wince", "file system", WINCE),
    Path("transfer", "file transfer", TRANSFER),
    Path("air", "air pressure", AIR),
    Path("dialogue", "command dialogue", DIALOGUE),
    Path("paced-classic", "classic BSL, paced", PACED_CLASSIC, paced=True),
    Path("paced-f5xx", "F5xx BSL, paced", PACED_F5XX, paced=True),
    Path("paced-basic", "Basic-Loader, paced", PACED_BASIC, restart_after_abort=True, paced=True),
    Path("paced-wince", "file system, paced", PACED_WINCE, paced=True),
    Path("paced-transfer", "file transfer, paced", PACED_TRANSFER, paced=True),
]


def quick(path):
    """The fault-free run and the first fault of each kind; of a paced path
    its fault-free run alone."""
    if path.paced:
        return path.faults[:1]
    seen, chosen = set(), []
    for f in path.faults:
        if f.kind not in seen:
            seen.add(f.kind)
            chosen.append(f)
    return chosen


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="one fault of each kind per path")
    ap.add_argument("--bin", default=os.path.join(here, "..", "..", "build-test", "bin"),
                    help="folder of meterupdate and metersim (default build-test/bin)")
    ap.add_argument("--jobs", type=int, default=2, help="runs at the same time (at most 2)")
    ap.add_argument("--bound", type=float, default=60,
                    help="seconds within which each run must end (default 60)")
    ap.add_argument("--only", default="", help="regex on 'path fault'")
    ap.add_argument("--keep", action="store_true", help="keep the folders of every run")
    ap.add_argument("--power-cycle-into-firmware", action="store_true",
                    help="a meter switched off and on runs its firmware whatever its flash "
                         "holds (default: it starts in its boot loader when its flash holds no "
                         "firmware to run, metersim power-on = auto)")
    args = ap.parse_args()
    bindir = os.path.abspath(args.bin)
    for program in ("meterupdate", "metersim"):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            sys.exit(f"{program} is not in {bindir}: build it first (--bin DIR)")

    cases = [(p, f) for p in PATHS for f in (quick(p) if args.quick else p.faults)
             if re.search(args.only, f"{p.name} {f.text}")]
    started = time.monotonic()
    jobs = max(1, min(args.jobs, 2))
    width = max(len(f.text) for _, f in cases)
    print(f"{len(cases)} runs, {jobs} at a time, each within {args.bound:g} s (paced runs: 1.5 x "
          f"their wire time + 60 s; meterupdate --delay-divisor 10, {bindir})", flush=True)
    if args.power_cycle_into_firmware:
        print("a meter switched off and on runs its firmware whatever its flash holds",
              flush=True)
    print(f"{'path':14} {'fault':{width}} class   end s    cpu s  next run    why", flush=True)
    outcomes = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [pool.submit(runner.classify, p, f, bindir, args.bound, args.keep,
                               not args.power_cycle_into_firmware)
                   for p, f in cases]
        for fut in futures:  # in the matrix's order, as each finishes
            o = fut.result()
            outcomes.append(o)
            print(row(o, width), flush=True)
    report(outcomes, time.monotonic() - started)
    return 0 if all(o.klass in "ab" for o in outcomes) else 1


def row(o, width):
    u, s = o.first, o.second
    end = f"{u.seconds:6.1f}" if u else "     -"
    cpu = f"{u.cpu:8.2f}" if u else "       -"
    # The next run: r = OK pressed again, s = the meter switched off and on,
    # p = the program started again.
    letter = {"retry": "r", "restart": "s", "start": "p"}.get(o.how_next, "?")
    nxt = (f"{letter} {s.status if s.status is not None else '-'}/{s.seconds:4.1f}s"
           if s else "")
    return f"{o.path.name:14} {o.fault.text:{width}} ({o.klass})  {end} {cpu}  {nxt:10}  {o.detail}"


def report(outcomes, seconds):
    print()
    print(f"{'path':21} runs  a   b   c   d   e   f  longest end s  cpu s clean / faulted mean / max")
    for p in PATHS:
        mine = [o for o in outcomes if o.path is p]
        if not mine:
            continue
        n = collections.Counter(o.klass for o in mine)
        ends = [o.first.seconds + (o.second.seconds if o.second else 0) for o in mine if o.first]
        clean = [o.first.cpu for o in mine if o.fault.kind == "none" and o.first]
        faulted = [o.first.cpu for o in mine if o.fault.kind != "none" and o.first]
        clean_text = f"{clean[0]:.2f}" if clean else "-"
        faulted_text = (f"{sum(faulted) / len(faulted):.2f} / {max(faulted):.2f}" if faulted
                        else "-")
        print(f"{p.title:21} {len(mine):4} " + " ".join(f"{n[k]:3}" for k in "abcdef")
              + f"  {max(ends, default=0):13.1f}  {clean_text:>11} / {faulted_text}")
    bad = [o for o in outcomes if o.klass not in "ab"]
    for o in bad:
        print(f"\n({o.klass}) {o.path.title}, fault {o.fault.text}: {o.detail}")
        for n, u in (("first", o.first), ("next", o.second)):
            if u:
                said = [l.strip() for l in u.out.splitlines() if l.strip()][-4:]
                print(f"  {n} run: status {u.status} signal {u.signal}, {u.seconds:.1f} s;"
                      f" printed: {' / '.join(said)}")
        print(f"  folder: {o.work}")
    good = len(outcomes) - len(bad)
    print(f"\n{good} of {len(outcomes)} runs end as (a) or (b)  "
          f"[{seconds / 60:.1f} min]")


if __name__ == "__main__":
    sys.exit(main())
