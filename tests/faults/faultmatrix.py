#!/usr/bin/env python3
"""The fault matrix: every update path of the virtual meter crossed with the
faults that apply to it, each run from a meter that holds an older firmware,
classed by what the meter holds afterwards and what meterupdate said.

    faultmatrix.py [--quick] [--bin DIR] [--jobs N] [--bound S] [--only REGEX] [--keep]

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
    def __init__(self, name, title, faults, restart_after_abort=False):
        self.name, self.title, self.faults = name, title, faults
        # The Basic-Loader waits for its power to go off after any end: the
        # next run meets a meter switched off and on.
        self.restart_after_abort = restart_after_abort


class Fault:
    def __init__(self, specs):
        self.specs = specs.split() if specs else []
        self.text = specs or "none"
        kinds = {s.split(":")[0] for s in self.specs} - {"reconnect"}
        self.kind = "+".join(sorted(kinds)) or "none"
        # A fault that hits every later answer too: the next run meets the
        # meter switched off and on (its flash kept), without the fault.
        self.persistent = any(s.endswith(":all") or s.startswith(("silence-after", "silence-from"))
                              for s in self.specs)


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
    "chatter:20:A.5588", "chatter:2:A.5588")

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
    "noise-between-lines", "chatter:20:A.5588", "chatter:2:A.5588")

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
    "noise-between-lines", "noise-between-lines:64", "chatter:20", "chatter:2")

BASIC = faults(
    "lose-reply:A.1200", "lose-reply:A.2005", "lose-reply:A.1220", "lose-reply:basic-text:6",
    "lose-reply:basic-done",
    "split-reply:basic-text:all", "split-reply:basic-done",
    "corrupt-reply:A.1200", "corrupt-reply:basic-text:6", "corrupt-reply:basic-done",
    "reject:A.1220", "reject:A.2005", "reject:srec:1", "reject:srec:40",
    "hangup:A.1220", "hangup:basic-text:3", "hangup:srec:1", "hangup:srec:40",
    "silence-from:basic-text:4", "silence-from:srec:30",
    "noise-between-lines", "chatter:20", "chatter:20:A.1220")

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
    "noise-between-lines", "chatter:20", "chatter:20:A.1300")

TRANSFER = faults(
    "lose-reply:A.12000", "lose-reply:A.12010:2", "lose-reply:A.12030", "lose-reply:U.606",
    "split-reply:A.12010:all", "split-reply:A.12030:all",
    "corrupt-reply:A.12000:2", "corrupt-reply:A.12010:3", "corrupt-reply:A.12030",
    "corrupt-reply:U.606",
    "reject:A.12000", "reject:A.12010:2", "reject:A.12030", "reject:U.606",
    "hangup:A.12000", "hangup:A.12010:2", "hangup:A.12030:3", "hangup:U.606",
    "silence-from:A.12010:3",
    "noise-between-lines", "chatter:20:start")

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
]


def quick(path_faults):
    """The fault-free run and the first fault of each kind."""
    seen, chosen = set(), []
    for f in path_faults:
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
    args = ap.parse_args()
    bindir = os.path.abspath(args.bin)
    for program in ("meterupdate", "metersim"):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            sys.exit(f"{program} is not in {bindir}: build it first (--bin DIR)")

    cases = [(p, f) for p in PATHS for f in (quick(p.faults) if args.quick else p.faults)
             if re.search(args.only, f"{p.name} {f.text}")]
    started = time.monotonic()
    jobs = max(1, min(args.jobs, 2))
    width = max(len(f.text) for _, f in cases)
    print(f"{len(cases)} runs, {jobs} at a time, each within {args.bound:g} s "
          f"(meterupdate --delay-divisor 10, {bindir})", flush=True)
    print(f"{'path':10} {'fault':{width}} class   end s    cpu s  next run    why", flush=True)
    outcomes = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [pool.submit(runner.classify, p, f, bindir, args.bound, args.keep)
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
    # The next run: r = OK pressed again, s = the meter switched off and on.
    nxt = (f"{'r' if o.how_next == 'retry' else 's'} {s.status if s.status is not None else '-'}/{s.seconds:4.1f}s"
           if s else "")
    return f"{o.path.name:10} {o.fault.text:{width}} ({o.klass})  {end} {cpu}  {nxt:10}  {o.detail}"


def report(outcomes, seconds):
    print()
    print(f"{'path':17} runs  a   b   c   d   e   f  longest end s  cpu s clean / faulted mean / max")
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
        print(f"{p.title:17} {len(mine):4} " + " ".join(f"{n[k]:3}" for k in "abcdef")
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
