"""One run of the fault matrix: a virtual meter with its faults, meterupdate
--cli against it (a second time where the first run left the meter's flash
erased), and the class of the outcome.

Classes:
  a  verified update: status 0, the meter holds what was sent
  b  clean abort: status 2, the abort text, the port's settings restored, and
     a meter whose flash was being erased completed by the next start of the
     program (a fresh process); or, after a stop signal, status 130 within
     2 s, the settings restored and the update completed by the next start;
     or, the program killed (SIGKILL), the update completed by the next start
  c  no end within the run's bound (or within 2 s of a stop signal)
  d  success reported, but the meter holds something else
  e  crash or sanitizer report (meterupdate or metersim)
  f  ended, but not cleanly: another status, no abort text, the port's
     settings not restored, more than one end to a run (two `end` lines in
     its --log, or the success and the abort text), a fault-free run that did
     not complete, or an interrupted update the next run did not complete
"""
import ctypes
import os
import pty
import shutil
import select
import signal
import subprocess
import tempfile
import termios
import time

SANITIZER = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")
ABORT_TEXTS = ("Das Update wurde abgebrochen.", "Programmierung abgebrochen !")
SUCCESS_TEXTS = ("Download erfolgreich ausgef\u00fchrt !", "Programm erfolgreich \u00fcberspielt !")

SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
    "QT_QPA_PLATFORM": "offscreen",
}


class Meter:
    """metersim on a pseudo-terminal in the run's folder: the meter (its flash
    and files written there) or a port beside it (`outputs` False)."""

    def __init__(self, bindir, work, profile, faults, name="meter", link="com1", outputs=True,
                 paced=False):
        self.link = os.path.join(work, link)
        self.log = os.path.join(work, name + ".log")
        self.err = os.path.join(work, name + ".err")
        self.setup_profile = os.path.join(work, name + ".profile")
        with open(self.setup_profile, "w") as f:
            f.write(profile)
        args = [os.path.join(bindir, "metersim"), "--pty", self.link,
                "--profile", self.setup_profile, "--log", self.log]
        if outputs:
            args += ["--flash-out", os.path.join(work, "flash.txt"),
                     "--files-out", os.path.join(work, "out")]
        if paced:
            args.append("--wire-speed")
        for fault in faults:
            args += ["--fault", fault]
        with open(self.err, "wb") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err,
                                         env={**os.environ, **SANITIZER_ENV})
        # It prints one line once its link exists.
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        if not ready or not self.proc.stdout.readline().startswith(b"metersim:"):
            self.stop()
            raise RuntimeError("metersim did not start: " + open(self.err).read())

    def stop(self):
        """Ends it (it writes its outputs) and returns its log."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        return self.text()

    def text(self):
        try:
            with open(self.log, encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stderr(self):
        with open(self.err, encoding="utf-8", errors="replace") as f:
            return f.read()


def line_settings(link):
    """The termios of the pseudo-terminal the link points to; None without one."""
    try:
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


# inotify through the C library: the waits for a text in a log block on the
# folder's changes (and on the program's end), never on a polling loop.
_LIBC = ctypes.CDLL(None, use_errno=True)
_IN_MODIFY, _IN_MOVED_TO, _IN_CREATE = 0x2, 0x80, 0x100


def wait_for_text(path, after, text, pidfd, timeout):
    """True once the file at `path` holds `text` after the first `after`;
    False when the process of `pidfd` ends first or `timeout` passes."""
    fd = _LIBC.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        _LIBC.inotify_add_watch(fd, os.path.dirname(path).encode(),
                                _IN_MODIFY | _IN_MOVED_TO | _IN_CREATE)
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(path, encoding="latin-1") as f:
                    data = f.read()
            except FileNotFoundError:
                data = ""
            at = data.find(after)
            if at >= 0 and data.find(text, at + len(after)) >= 0:
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready = select.select([fd, pidfd], [], [], left)[0]
            if pidfd in ready:
                return False
            if fd in ready:
                try:
                    os.read(fd, 65536)
                except BlockingIOError:
                    pass
    finally:
        os.close(fd)


class Update:
    """The outcome of one meterupdate run."""

    def __init__(self):
        self.status = None     # exit status; None when it did not end in its bound
        self.signal = None     # the signal that ended it
        self.seconds = 0.0     # time to its end
        self.cpu = 0.0         # processor time, user + system
        self.out = self.err = ""
        self.settings_kept = True
        self.ends = []         # the `end` lines of its --log
        self.stopped = None    # seconds from the stop signal to the end; None: none sent
        self.stop_missed = False  # the program never came to the wait the signal was for


class Stop:
    """A stop signal (SIGTERM) sent once the program is in one of its waits:
    when `text` follows `after` in the meter's log, or, with `on_stdout`, in
    what the program printed."""

    def __init__(self, text, after="", on_stdout=False):
        self.text, self.after, self.on_stdout = text, after, on_stdout
        self.signal = signal.SIGTERM


def end_lines(log):
    """The `end` lines of a --log file ("2025-03-14 09:12:05.002 end     aborted
    (status 2)"), without their time and kind."""
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    ends = []
    for line in lines:
        words = line.split(None, 3)
        if len(words) >= 3 and words[2] == "end":
            ends.append(words[3] if len(words) > 3 else "")
    return ends


def run_update(bindir, setup, ports, bound, extra=(), meter_log=None, divisor=10,
               answer="--yes", stop=None, name="update", stop_signal=signal.SIGTERM):
    """meterupdate --cli with COM n = link for each of `ports`. `divisor`
    None: the waits are real. `answer` None: no --yes/--no, and the program's
    input is a terminal where its questions wait."""
    link = ports[-1][1]  # the meter's
    before = line_settings(link)
    u = Update()
    out_path = os.path.join(setup.work, name + ".out")
    err_path = os.path.join(setup.work, name + ".err")
    log_path = os.path.join(setup.work, name + ".log")
    args = [os.path.join(bindir, "meterupdate"), "--cli", "--folder", setup.prog,
            "--log", log_path]
    if divisor:
        args += ["--delay-divisor", str(divisor)]
    for com, path in ports:
        args += ["--port", f"{com}={path}"]
    if answer:
        args.append(answer)
    args += list(extra)
    terminal = pty.openpty() if answer is None else None
    start = time.monotonic()
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        # The case's own state folder: the journal an interrupted run leaves is
        # the next run's, never another case's or the user's.
        proc = subprocess.Popen(args, stdout=out, stderr=err,
                                stdin=terminal[1] if terminal else subprocess.DEVNULL,
                                env={**os.environ, **SANITIZER_ENV,
                                     "XDG_STATE_HOME": os.path.join(setup.work, "state")})
    # Waits on the process's descriptor: no polling loop.
    pidfd = os.pidfd_open(proc.pid)
    try:
        if stop:
            watched = out_path if stop.on_stdout else meter_log
            if wait_for_text(watched, stop.after, stop.text, pidfd, bound):
                proc.send_signal(stop_signal)
                sent = time.monotonic()
                ended = select.select([pidfd], [], [], 5)[0]
                u.stopped = time.monotonic() - sent
            else:
                u.stop_missed = True
                ended = select.select([pidfd], [], [], max(0, bound - (time.monotonic() - start)))[0]
        else:
            ended = select.select([pidfd], [], [], bound)[0]
        if not ended:
            # Cancelled as a user would; killed when even that does not end it.
            proc.send_signal(signal.SIGINT)
            if not select.select([pidfd], [], [], 5)[0]:
                proc.kill()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0  # reaped here; keeps Popen from waiting again
    finally:
        os.close(pidfd)
        if terminal:
            os.close(terminal[0])
            os.close(terminal[1])
    u.seconds = time.monotonic() - start
    u.cpu = usage.ru_utime + usage.ru_stime
    if ended:
        if os.WIFSIGNALED(status):
            u.signal = os.WTERMSIG(status)
        else:
            u.status = os.WEXITSTATUS(status)
    with open(out_path, encoding="utf-8", errors="replace") as f:
        u.out = f.read()
    with open(err_path, encoding="utf-8", errors="replace") as f:
        u.err = f.read()
    u.ends = end_lines(log_path)
    after = line_settings(link)
    # A line that is gone (a hang-up without its return) has nothing to restore.
    u.settings_kept = before is None or after is None or before == after
    return u


def erased(log_text):
    """The meter's notes say its flash was being erased or a file of its file
    system replaced (announced): what it held is no longer whole."""
    for line in log_text.splitlines():
        note = line.split(" - ", 1)
        if len(note) == 2 and (note[1].startswith(("erase:", "mass-erase:"))
                               or "erase" in note[1].lower() and "flash" in note[1].lower()
                               or note[1].startswith("file ") and " announced" in note[1]):
            return True
    return False


class Outcome:
    def __init__(self, path, fault):
        self.path, self.fault = path, fault
        self.klass = "?"
        self.detail = ""
        self.first = None     # the run
        self.second = None    # the next run, where the first left the flash erased or was stopped
        # "retry": OK pressed again; "restart": the meter switched off and on;
        # "start": the program started again
        self.how_next = ""


def start_meter(bindir, setup, fault, paced, link="com1", name="meter"):
    specs = list(fault.specs)
    if any(f.startswith("hangup:") for f in specs) and not any(
            f.startswith("reconnect:") for f in specs):
        # The cable is plugged in again before the user presses OK.
        specs.append("reconnect:0")
    return Meter(bindir, setup.work, setup.profile + fault.profile, specs, name, link=link,
                 paced=paced)


def restarted(bindir, setup, meter, paced, into_loader=False):
    """The meter switched off and on: it holds the flash the last run left,
    and the fault is gone. It runs its firmware whatever that flash holds; with
    `into_loader` a meter that held firmware starts as its start code decides
    (metersim's `power-on = auto`): in its boot loader where the reset vector
    leads to no firmware. A meter whose firmware is not modelled (no image)
    runs it as before."""
    meter.stop()
    kept = os.path.join(setup.work, "kept.txt")
    os.replace(setup.flash, kept)
    # The kept flash holds the vectors the last run left: the setup's
    # reset-vector, written over the image, would bring the old one back.
    profile = "\n".join(l for l in setup.profile.splitlines()
                        if not l.startswith(("flash-image", "reset-vector")))
    profile += f"\nflash-image = {kept}\n"
    if into_loader and "\nflash-image" in "\n" + setup.profile:
        profile += "power-on = auto\n"
    return Meter(bindir, setup.work, profile, [], name="meter2",
                 link=os.path.basename(meter.link), paced=paced)


def waits_in_loader(log_text):
    """The meter's last hand-over gave the line to one of its loaders."""
    handed = [l.split("line handed to ", 1)[1].strip() for l in log_text.splitlines()
              if "line handed to " in l]
    return bool(handed) and handed[-1] != "command"


def classify(path, fault, bindir, bound, keep=False, power_cycle_into_loader=False):
    """Runs one case and classes it. `power_cycle_into_loader`: a meter switched
    off and on starts in its boot loader where its flash holds no firmware to run."""
    work = tempfile.mkdtemp(prefix=f"mu_faults_{path.name}_")
    o = Outcome(path, fault)
    meters, ports_beside = [], []
    try:
        setup = path.setup(work, fault)
        if setup.wire_seconds:
            # A paced run lasts as long as its bytes take on the wire.
            bound = max(bound, 1.5 * setup.wire_seconds + 60)
        # Ports beside the meter are COM 1 and 2; the meter is then COM 3.
        for n, (profile, faults) in enumerate(fault.neighbours, 1):
            ports_beside.append(Meter(bindir, work, profile, faults, name=f"port{n}",
                                      link=f"com{n}", outputs=False))
        beside = [(n, m.link) for n, m in enumerate(ports_beside, 1)]
        com = 3 if beside else 1
        meters.append(start_meter(bindir, setup, fault, path.paced, f"com{com}"))
        o.first = run_update(bindir, setup, beside + [(com, meters[0].link)], bound,
                             meter_log=meters[0].log, divisor=None if fault.real_waits else 10,
                             answer=None if fault.ask else "--yes", stop=fault.stop,
                             stop_signal=signal.SIGKILL if fault.killed else signal.SIGTERM)
        checked = setup
        if fault.stop:
            if o.first.stopped is not None and (o.first.status is not None or fault.killed):
                # The next start of the program, with the meter as the
                # stopped one left it (switched off and on when it waits in
                # its loader, as the abort text asks; a killed program said
                # nothing: the meter is as it was, unless it is deaf until its
                # power goes off).
                o.how_next = "start"
                if waits_in_loader(meters[0].text()) and (not fault.killed
                                                          or path.restart_after_abort):
                    o.how_next = "restart"
                    meters.append(restarted(bindir, setup, meters[0], path.paced,
                                            power_cycle_into_loader))
                # Stopped at the question whether to write the version the
                # meter holds: the next start says Yes to it with --force.
                o.second = run_update(bindir, setup, beside + [(com, meters[-1].link)], bound,
                                      extra=fault.next_extra, name="next")
        elif o.first.status == 2 and erased(meters[0].text()) and not fault.must_complete:
            if fault.persistent or path.restart_after_abort:
                o.how_next = "restart"
                meters.append(restarted(bindir, setup, meters[0], path.paced,
                                        power_cycle_into_loader))
                o.second = run_update(bindir, setup, beside + [(com, meters[-1].link)], bound,
                                      name="next")
            else:
                # The program started again, a fresh process with the same
                # command, against the meter as the first run left it (in its
                # loader, or with its firmware): it must complete the update.
                o.how_next = "start"
                o.second = run_update(bindir, setup, beside + [(com, meters[0].link)], bound,
                                      name="next")
        logs = [m.stop() for m in meters]
        sim_err = "".join(m.stderr() for m in meters + ports_beside)
        o.klass, o.detail = judge(o, checked, logs[0], logs[-1], sim_err)
    except Exception as e:  # a broken setup is reported, not hidden
        o.klass, o.detail = "f", f"the matrix could not run this case: {e!r}"
    finally:
        for m in meters + ports_beside:
            m.stop()
        o.work = work
        if not keep and o.klass in "ab":
            shutil.rmtree(work, ignore_errors=True)
    return o


def judge(o, setup, first_log, last_log, sim_err):
    klass, detail = judge_ending(o, setup, first_log, last_log, sim_err)
    if klass == "b" and o.fault.must_complete:
        # Nothing stood in the meter's way: anything but a completed update is a fault.
        return "f", "the update did not complete: " + detail
    return klass, detail


def judge_ending(o, setup, first_log, last_log, sim_err):
    runs = [u for u in (o.first, o.second) if u]
    for u in runs:
        killed = u is o.first and o.fault.killed and u.signal == signal.SIGKILL
        if any(s in u.err for s in SANITIZER) or (u.signal and u.status is None and not killed
                                                   and u.signal != signal.SIGINT):
            return "e", "meterupdate: " + first_report(u.err, u.signal)
    if any(s in sim_err for s in SANITIZER):
        return "e", "metersim: " + first_report(sim_err, None)
    u = o.first
    if o.fault.stop:
        return judge_stopped(o, setup, last_log)
    for n, u in enumerate(runs, 1):
        if u.status is None:
            return "c", f"run {n} did not end within its bound"
    u = o.first
    # One end per run: one `end` line, never the success and the abort text.
    if len(u.ends) != 1:
        return "f", f"{len(u.ends)} ends in the run's log: {' / '.join(u.ends)}"
    if any(t in u.out for t in SUCCESS_TEXTS) and any(t in u.out for t in ABORT_TEXTS):
        return "f", "the success and the abort text: " + last_line(u.out)
    if u.status == 0:
        if not any(t in u.out for t in SUCCESS_TEXTS):
            return "f", "status 0 without the success text"
        wrong = setup.check(last_log)
        return ("d", wrong) if wrong else ("a", "")
    if not u.settings_kept:
        return "f", "the port's settings were not restored"
    if u.status in (1, 3):
        # No download, or no meter found: clean when the meter was not touched.
        if erased(first_log):
            return "f", f"status {u.status} after erasing began: {last_line(u.out)}"
        return "b", f"status {u.status}: {last_line(u.out)}"
    if u.status != 2:
        return "f", f"status {u.status}: {last_line(u.out)}"
    if not any(t in u.out for t in ABORT_TEXTS):
        return "f", "status 2 without the abort text: " + last_line(u.out)
    if o.second:
        s = o.second
        if s.status != 0:
            return "f", (f"interrupted; the next run ({o.how_next}) ended with {s.status}: "
                         + last_line(s.out))
        wrong = setup.check(last_log)
        if wrong:
            return "d", f"the next run ({o.how_next}) reported success, but " + wrong
        if not s.settings_kept:
            return "f", "the next run did not restore the port's settings"
    return "b", reason(u.out)


def judge_stopped(o, setup, last_log):
    """A stop signal in one of the program's waits: status 130 within 2 s, the
    port's settings restored, no success, and the next start completes."""
    u = o.first
    if u.stop_missed:
        return "f", (f"the program never came to the wait (status {u.status}): "
                     + last_line(u.out))
    if o.fault.killed:
        if u.signal != signal.SIGKILL:
            return "f", f"not killed (status {u.status}): {last_line(u.out)}"
        return next_start(o, setup, last_log, "killed; ")
    if u.status is None or u.stopped > 2:
        return "c", f"no end within 2 s of the stop signal ({u.stopped:.1f} s)"
    if u.status != 130:
        return "f", f"status {u.status} after the stop signal: {last_line(u.out)}"
    if any(t in u.out for t in SUCCESS_TEXTS):
        return "f", "success reported after the stop signal"
    if len(u.ends) > 1:
        return "f", f"{len(u.ends)} ends in the run's log: {' / '.join(u.ends)}"
    if not u.settings_kept:
        return "f", "the port's settings were not restored"
    return next_start(o, setup, last_log, f"stopped after {u.stopped:.2f} s; ")


def next_start(o, setup, last_log, lead):
    """The class of a stopped or killed run by its next start: it must
    complete the update (`lead` opens the reason)."""
    s = o.second
    if s.status != 0:
        return "f", f"{lead}the next start ({o.how_next}) ended with {s.status}: " + last_line(s.out)
    wrong = setup.check(last_log)
    if wrong:
        return "d", f"the next start ({o.how_next}) reported success, but " + wrong
    return "b", f"{lead}the next start ({o.how_next}) completed"


def first_report(text, sig):
    for line in text.splitlines():
        if any(s in line for s in SANITIZER):
            return line.strip()
    return f"ended by signal {sig}" if sig else "(no report line)"


def last_line(out):
    lines = [l for l in out.splitlines() if l.strip()]
    return lines[-1].strip() if lines else "(nothing printed)"


def reason(out):
    """Why the run ended: what follows the abort text, or the line before it."""
    lines = [l.strip() for l in out.splitlines() if l.strip()]
    after = [i for i, l in enumerate(lines) if l == "Dr\u00fccken Sie danach OK."]
    if after and after[0] + 1 < len(lines):
        return lines[after[0] + 1]
    for i, l in enumerate(lines):
        if any(t in l for t in ABORT_TEXTS):
            return lines[i - 1] if i else l
    return last_line(out)
