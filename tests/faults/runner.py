"""One run of the fault matrix: a virtual meter with its faults, meterupdate
--cli against it (a second time where the first run left the meter's flash
erased), and the class of the outcome.

Classes:
  a  verified update: status 0, the meter holds what was sent
  b  clean abort: status 2, the abort text, the port's settings restored, and
     a meter whose flash was being erased completed by the next run
  c  no end within the run's bound
  d  success reported, but the meter holds something else
  e  crash or sanitizer report (meterupdate or metersim)
  f  ended, but not cleanly: another status, no abort text, the port's
     settings not restored, or an interrupted update the next run did not
     complete
"""
import os
import shutil
import select
import signal
import subprocess
import tempfile
import termios
import time

import setups

SANITIZER = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")
ABORT_TEXTS = ("Das Update wurde abgebrochen.", "Programmierung abgebrochen !")
SUCCESS_TEXTS = ("Download erfolgreich ausgef\u00fchrt !", "Programm erfolgreich \u00fcberspielt !")

SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
    "QT_QPA_PLATFORM": "offscreen",
}


class Meter:
    """metersim on a pseudo-terminal in the run's folder."""

    def __init__(self, bindir, work, profile, faults, name="meter"):
        self.link = os.path.join(work, "com1")
        self.log = os.path.join(work, name + ".log")
        self.err = os.path.join(work, name + ".err")
        self.setup_profile = os.path.join(work, name + ".profile")
        with open(self.setup_profile, "w") as f:
            f.write(profile)
        args = [os.path.join(bindir, "metersim"), "--pty", self.link,
                "--profile", self.setup_profile, "--log", self.log,
                "--flash-out", os.path.join(work, "flash.txt"),
                "--files-out", os.path.join(work, "out")]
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


class Update:
    """The outcome of one meterupdate run."""

    def __init__(self):
        self.status = None     # exit status; None when it did not end in its bound
        self.signal = None     # the signal that ended it
        self.seconds = 0.0     # time to its end
        self.cpu = 0.0         # processor time, user + system
        self.out = self.err = ""
        self.settings_kept = True


def run_update(bindir, setup, link, bound, extra=()):
    before = line_settings(link)
    u = Update()
    out_path = os.path.join(setup.work, "update.out")
    err_path = os.path.join(setup.work, "update.err")
    args = [os.path.join(bindir, "meterupdate"), "--cli", "--folder", setup.prog,
            "--delay-divisor", "10", "--port", "1=" + link, "--yes", *extra]
    start = time.monotonic()
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                env={**os.environ, **SANITIZER_ENV})
    # Waits on the process's descriptor: no polling loop.
    pidfd = os.pidfd_open(proc.pid)
    try:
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
    after = line_settings(link)
    # A line that is gone (a hang-up without its return) has nothing to restore.
    u.settings_kept = before is None or after is None or before == after
    return u


def erased(log_text):
    """The meter's notes say its flash was being erased."""
    for line in log_text.splitlines():
        note = line.split(" - ", 1)
        if len(note) == 2 and (note[1].startswith(("erase:", "mass-erase:"))
                               or "erase" in note[1].lower() and "flash" in note[1].lower()):
            return True
    return False


class Outcome:
    def __init__(self, path, fault):
        self.path, self.fault = path, fault
        self.klass = "?"
        self.detail = ""
        self.first = None     # the run
        self.second = None    # the next run, where the first left the flash erased
        self.how_next = ""    # "retry": OK pressed again; "restart": the meter switched off and on


def start_meter(bindir, setup, fault, name="meter"):
    specs = list(fault.specs)
    if any(f.startswith("hangup:") for f in specs) and not any(
            f.startswith("reconnect:") for f in specs):
        # The cable is plugged in again before the user presses OK.
        specs.append("reconnect:0")
    return Meter(bindir, setup.work, setup.profile, specs, name)


def restarted(bindir, setup, meter):
    """The meter switched off and on: it holds the flash the last run left,
    and the fault is gone."""
    meter.stop()
    kept = os.path.join(setup.work, "kept.txt")
    os.replace(setup.flash, kept)
    profile = "\n".join(l for l in setup.profile.splitlines()
                        if not l.startswith("flash-image")) + f"\nflash-image = {kept}\n"
    return Meter(bindir, setup.work, profile, [], name="meter2")


def classify(path, fault, bindir, bound, keep=False):
    """Runs one case and classes it."""
    work = tempfile.mkdtemp(prefix=f"mu_faults_{path.name}_")
    o = Outcome(path, fault)
    meters = []
    try:
        setup = setups.PATHS[path.name](work)
        meters.append(start_meter(bindir, setup, fault))
        o.first = run_update(bindir, setup, meters[0].link, bound)
        checked = setup
        if o.first.status == 2 and erased(meters[0].text()):
            if fault.persistent or path.restart_after_abort:
                o.how_next = "restart"
                meters.append(restarted(bindir, setup, meters[0]))
                o.second = run_update(bindir, setup, meters[-1].link, bound)
            else:
                # The same fault once more, now with OK pressed again after
                # the abort: the program must complete the update where it
                # left the meter (in its loader, or with its firmware).
                o.how_next = "retry"
                retry_work = os.path.join(work, "retry")
                os.mkdir(retry_work)
                checked = setups.PATHS[path.name](retry_work)
                meters.append(start_meter(bindir, checked, fault))
                o.second = run_update(bindir, checked, meters[-1].link, bound, ["--retries", "1"])
        logs = [m.stop() for m in meters]
        sim_err = "".join(m.stderr() for m in meters)
        o.klass, o.detail = judge(o, checked, logs[0], logs[-1], sim_err)
    except Exception as e:  # a broken setup is reported, not hidden
        o.klass, o.detail = "f", f"the matrix could not run this case: {e!r}"
    finally:
        for m in meters:
            m.stop()
        o.work = work
        if not keep and o.klass in "ab":
            shutil.rmtree(work, ignore_errors=True)
    return o


def judge(o, setup, first_log, last_log, sim_err):
    runs = [u for u in (o.first, o.second) if u]
    for u in runs:
        if any(s in u.err for s in SANITIZER) or (u.signal and u.status is None
                                                   and u.signal != signal.SIGINT):
            return "e", "meterupdate: " + first_report(u.err, u.signal)
    if any(s in sim_err for s in SANITIZER):
        return "e", "metersim: " + first_report(sim_err, None)
    for n, u in enumerate(runs, 1):
        if u.status is None:
            return "c", f"run {n} did not end within its bound"
    u = o.first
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
