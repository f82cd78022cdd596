"""The update paths of the fault matrix: for each, a program folder, the
virtual meter that holds an older firmware (or older files), and the check of
what the meter holds after a run reported success.

Images are made by srec_cat and compared by srec_cmp (Debian srecord), the
same tools the end-to-end tests use; the program folders are the end-to-end
fixtures, copied and edited per run.
"""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "e2e")
PROFILES = os.path.join(ROOT, "sim", "profiles")


def hx(value):
    return "0x%X" % value


# ---- srec_cat generator arguments ------------------------------------------------------------

def version_text(at, text="1.10"):
    # The text and NULs up to a whole word past it, so that nothing is padded.
    end = at + len(text)
    return ["-generate", hx(at), hx(end), "-repeat-string", text,
            "-generate", hx(end), hx(at + ((len(text) + 2) & ~1)), "-constant", "0"]


def code(start, end, pattern=("0x31", "0x40", "0x00", "0x31", "0xB0", "0x12", "0x08")):
    # A short repeating pattern whose length is odd: neighbouring blocks differ,
    # so a block written at the wrong address shows.
    return ["-generate", hx(start), hx(end), "-repeat-data", *pattern] if start < end else []


def vectors(start):
    # All vectors erased but 0xFFFC and the reset vector: the loader's
    # password is made of them.
    lo, hi = hx(start & 0xFF), hx(start >> 8)
    return ["-generate", "0xFFE0", "0xFFFC", "-constant", "0xFF",
            "-generate", "0xFFFC", "0x10000", "-repeat-data", lo, hi]


def reset_vector_only(start):
    lo, hi = hx(start & 0xFF), hx(start >> 8)
    return ["-generate", "0xFFE0", "0xFFFE", "-constant", "0xFF",
            "-generate", "0xFFFE", "0x10000", "-repeat-data", lo, hi]


OLD_PATTERN = ("0x3C", "0x40", "0x21", "0x43", "0x92", "0x12", "0x06", "0x02", "0x30")


def old_firmware(filled, start, version_at, version="1.00"):
    """What a meter in the field holds: an older, larger firmware of the same
    chip (other code bytes, calibration data in information memory), its
    version text where the device block looks, only the reset vector set."""
    parts = []
    text_end = version_at + ((len(version) + 2) & ~1)
    for lo, hi in filled:
        parts += code(lo, min(hi, max(lo, version_at)), OLD_PATTERN)
        parts += code(max(lo, min(hi, text_end)), hi, OLD_PATTERN)
    return parts + version_text(version_at, version) + reset_vector_only(start)


F149 = [(0x1000, 0x1100), (0x1100, 0xE000)]
F5438 = [(0x1800, 0x1A00), (0x5C00, 0xF000), (0x10000, 0x14000)]

# Of the classic chip's vectors only the reset vector is set, as a linker lays
# them out: the driver makes the loader's password of the reset vector the
# firmware reports and erased cells, so the meter can be updated again.
CLASSIC_IMAGE = version_text(0x1080) + code(0x4000, 0x4800) + reset_vector_only(0x4000)
# The firmware of the `classic` folder: its version text where the meter's
# firmware keeps it (FF00), code from 1100, the reset vector. The program
# reads the version near the start of the file, so that section comes first.
CLASSIC_FF00_CODE = code(0x1100, 0x1900) + reset_vector_only(0x1100)
CLASSIC_FF00_VERSION = "@FF00\r\n31 2E 31 30 00 00\r\n"
F5XX_IMAGE = (version_text(0x1880) + code(0x5C00, 0x6000) + vectors(0x5C00)
              + code(0x10000, 0x10400))


def srec_cat(parts, out, fmt="-ti-txt", extra=()):
    subprocess.run(["srec_cat", *parts, "-o", out, fmt, *extra], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def srec_cmp(image, image_fmt, flash, *crop):
    """None when the flash holds the image (where `crop` says), else srec_cmp's words."""
    p = subprocess.run(["srec_cmp", image, image_fmt, flash, "-ti-txt", *crop],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return None if p.returncode == 0 else p.stdout.strip().splitlines()[0:3]


# ---- program folders -------------------------------------------------------------------------

def copy_fixture(name, to):
    shutil.copytree(os.path.join(FIXTURES, name), to)


def edit(path, old, new):
    """Replaces bytes in a CP1252 configuration file; `old` must occur."""
    with open(path, "rb") as f:
        data = f.read()
    assert old.encode("cp1252") in data, (old, path)
    with open(path, "wb") as f:
        f.write(data.replace(old.encode("cp1252"), new.encode("cp1252")))


def set_key(ini, key, value):
    """Sets `key=` of a device block (CR LF lines) to `value`."""
    with open(ini, "rb") as f:
        lines = f.read().split(b"\r\n")
    head = key.encode() + b"="
    hits = [i for i, line in enumerate(lines) if line.startswith(head)]
    assert hits, (key, ini)
    for i in hits:
        lines[i] = head + value.encode("cp1252")
    with open(ini, "wb") as f:
        f.write(b"\r\n".join(lines))


def pattern(size, seed):
    # Every byte value, CR, LF, NUL and the markers among them.
    return bytes(((i * 37 + seed * 11 + i // 256) & 0xFF) for i in range(size))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def meter_ids(device="11010", version="1.00", serial="12345678"):
    return (f"device = {device}.000\npcb = {device}.100\nversion = {version}\n"
            f"serial = {serial}\n")


class Setup:
    """One prepared run: the program folder, the meter's profile and how to
    check the meter after a reported success (None: it holds what was sent)."""

    def __init__(self, work):
        self.work = work
        self.prog = os.path.join(work, "prog")
        self.flash = os.path.join(work, "flash.txt")
        self.files_out = os.path.join(work, "out")
        self.profile = ""
        self.verifiers = []
        # Seconds the transfer takes at least on the wire when the meter paces
        # its bytes (--wire-speed); 0 for the runs at the pseudo-terminal's pace.
        self.wire_seconds = 0.0

    def check(self, log):
        for verify in self.verifiers:
            wrong = verify(log)
            if wrong:
                return wrong
        return None

    # -- what the meter must hold --

    def flash_holds(self, image, fmt="-ti-txt", crop=None):
        def verify(_log):
            if not os.path.exists(self.flash):
                return "the meter wrote no flash"
            args = crop or ["-crop", "-within", image, fmt]
            wrong = srec_cmp(image, fmt, self.flash, *args)
            return wrong and "flash differs from the image: " + " | ".join(wrong)
        self.verifiers.append(verify)

    def files_arrived(self, files):
        def verify(_log):
            arrived = {}
            for base, _dirs, names in os.walk(self.files_out):
                for n in names:
                    p = os.path.join(base, n)
                    arrived[os.path.relpath(p, self.files_out)] = read(p)
            missing = [n for n in files if arrived.get(n) != files[n]]
            extra = [n for n in arrived if n not in files]
            if missing or extra:
                return "files differ: %s" % ", ".join(
                    [f"{n} {'wrong' if n in arrived else 'missing'}" for n in missing]
                    + [f"{n} unexpected" for n in extra])
            return None
        self.verifiers.append(verify)

    def command_taken(self, command):
        def verify(log):
            if f" = {command}\n" not in log:
                return f"the meter never took {command}"
            return None
        self.verifiers.append(verify)


def profile_of(sample):
    with open(os.path.join(PROFILES, sample + ".profile")) as f:
        return f.read() + "\n"


def wire_seconds(size, baud):
    """The least time `size` bytes take on the wire: start, 8 data bits and one
    stop bit each (a pseudo-terminal carries no parity)."""
    return size * 10 / baud


def bsl_setup(work, f5xx, code_end=None):
    """An update over an MSP430 boot loader, the image's version text in
    information memory (SWKenn2=@1080, or @1880 on the F5xx). With `code_end`
    the code runs from the start of the flash up to there (above 64 KB on the
    F5xx): the loader writes it and reads it back at 38400 baud."""
    s = Setup(work)
    copy_fixture("bsl-f5xx" if f5xx else "bsl", s.prog)
    image = os.path.join(s.prog, "MultiZ47r.txt")
    parts = F5XX_IMAGE if f5xx else CLASSIC_IMAGE
    if code_end and f5xx:
        parts = (version_text(0x1880) + code(0x5C00, min(code_end, 0xFFE0)) + vectors(0x5C00)
                 + code(0x10000, max(code_end, 0x10400)))
        s.wire_seconds = wire_seconds(2 * (code_end - 0x5C00), 38400)
    elif code_end:
        parts = (version_text(0x1080) + code(0x4000, min(code_end, 0xFFE0))
                 + reset_vector_only(0x4000))
        s.wire_seconds = wire_seconds(2 * (code_end - 0x4000), 38400)
    srec_cat(parts, image, extra=["-line-termination=nl"])
    old = os.path.join(work, "old.txt")
    if f5xx:
        srec_cat(old_firmware(F5438, 0x5C00, 0x1880), old)
    else:
        srec_cat(old_firmware(F149, 0xC000, 0x1080), old)
    s.profile = (profile_of("bsl-f5xx" if f5xx else "bsl-classic") + meter_ids()
                 + "start-prompt-ms = 150\n"
                 + f"version-at = {'1880' if f5xx else '1080'}\nflash-image = {old}\n")
    s.flash_holds(image)
    return s


def classic_meter(work, device, version, serial):
    """A classic-loader meter whose firmware keeps its version at FF00, as the
    `classic` fixture's image does."""
    old = os.path.join(work, "old.txt")
    srec_cat(old_firmware(F149, 0xC000, 0xFF00, version), old)
    return (meter_ids(device, version, serial)
            + "bsl = classic\nchip-id = F149\nbsl-version = 1.61\nreset-vector = C000\n"
            + f"version-at = FF00\nstart-prompt-ms = 150\nflash-image = {old}\n")


def classic_fixture_setup(work, device="11010", version="1.00", serial="20261212"):
    """The `classic` folder's update (1.10, its version text at FF00) of a meter
    that holds `version`."""
    s = Setup(work)
    copy_fixture("classic", s.prog)
    image = os.path.join(s.prog, "MultiZ47r.txt")
    srec_cat(CLASSIC_FF00_CODE, image, extra=["-line-termination=crlf"])
    write(image, CLASSIC_FF00_VERSION.encode() + read(image))
    if device != "11010":
        edit(os.path.join(s.prog, "ProgDevice.ini"), "11010", device)
    s.profile = classic_meter(work, device, version, serial)
    s.flash_holds(image)
    return s


def transfer_setup(work, sizes=None):
    """The firmware, then files of the folder's list sent with A.12000 … A.12030
    (at the command rate, 4800 baud)."""
    s = classic_fixture_setup(work)
    edit(os.path.join(s.prog, "ProgDevice.ini"), "ProgFile2=MultiZ47r.txt",
         "ProgFile2=MultiZ47r.txt,files/*.*")
    if sizes:
        s.wire_seconds = wire_seconds(sum(sizes.values()), 4800)
    sizes = sizes or {"Empty.bin": 0, "one.bin": 1, "b256.bin": 256, "Mixed.Dat": 700}
    sent = {}
    for seed, (name, size) in enumerate(sizes.items()):
        write(os.path.join(s.prog, "files", name), pattern(size, seed))
        sent["files/" + name.lower()] = pattern(size, seed)
    s.files_arrived(sent)
    return s


def air_setup(work):
    """Device 28160 from 1.01 on takes the air pressure (961.7 for its serial)
    before the final command."""
    s = classic_fixture_setup(work, "28160", "1.01", "14111108")
    s.command_taken("A.6162#961.7")
    return s


def kind0_folder(s):
    copy_fixture("kind0", s.prog)
    return os.path.join(s.prog, "ProgDevice.ini")


def basic_setup(work, data=None):
    """Reply 208 to the boot command, the outside program (a script that
    succeeds) prepares the meter, the second software is opened with A.2005,
    then the Basic-Loader erases the main flash and takes the S-records of
    L3_TermH.A37 (with `data`: that many bytes of code from 1100, at 19200
    baud; the flash reaches up to FFFFF for the large files)."""
    s = Setup(work)
    ini = kind0_folder(s)
    write(os.path.join(s.prog, "ZEZIdoz_8O1.exe"), "#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(s.prog, "ZEZIdoz_8O1.exe"), 0o755)
    motorola = ["-motorola", "-execution-start-address"]
    srec_cat(version_text(0x4000, "2.20"), os.path.join(s.prog, "Second.mot"), motorola[0],
             [motorola[1], "0x4000"])
    set_key(ini, "ProgFile3", "Second.mot")
    set_key(ini, "SWKenn3", "4000")
    image_h = os.path.join(s.prog, "L3_TermH.A37")
    h_parts, h_start, flash_end = code(0x4000, 0x4A00), "0x4000", 0x10000
    if data:
        h_parts, h_start = code(0x1100, 0x1100 + data), "0x1100"
        flash_end = max(0x10000, 0x1100 + data)
    if flash_end == 0x10000:
        # The vectors lead into the code, as a linker lays them out.
        start = int(h_start, 16)
        h_parts += ["-generate", "0xFFE0", "0x10000", "-repeat-data", hx(start & 0xFF),
                    hx(start >> 8)]
    srec_cat(h_parts, image_h, motorola[0], [motorola[1], h_start])
    if data:
        s.wire_seconds = wire_seconds(os.path.getsize(image_h), 19200)
    srec_cat(["-generate", "0x8000", "0x8300", "-repeat-string", "L-variant"],
             os.path.join(s.prog, "L3_TermL.A37"), motorola[0], [motorola[1], "0x8000"])
    old = os.path.join(work, "old.txt")
    srec_cat(old_firmware(F149, 0xC000, 0x4000, "0.90"), old)
    s.profile = ("device = 11010.000\npcb = 11010.100\nversion = 0.90,2.10\n"
                 "reply.A.1200 = I.208#0\nprompt.A.1200 = no\nbasic-loader = yes\n"
                 f"flash-image = {old}\n")
    if flash_end > 0x10000:
        s.profile += "flash = 1100-FFFFF\n"
        flash_end = 0x100000
    # The loader erases all main flash: it must hold the file and nothing else.
    s.flash_holds(image_h, "-motorola", ["-crop", "0x1100", hx(flash_end)])
    return s


def app_exe(size):
    """A program of `size` bytes whose version (1.10) is a wide string in its
    resources near its end, where the program looks for it (its last 64000
    bytes), at an even offset as wide strings are."""
    version = "".join(c + "\0" for c in "FileVersion 1.10").encode("latin-1") + b"\0\0"
    code = pattern(size - len(version), 99)
    at = len(code) - len(code) % 2
    return code[:at] + version + code[at:]


def wince_setup(work, main_size=None):
    """The file system: app.exe (1.10 over the meter's 1.05) and a list, each
    announced, sent in frames of at most 2000 bytes and closed (with
    `main_size` an app.exe of that size, at 38400 baud)."""
    s = Setup(work)
    ini = kind0_folder(s)
    sizes = {"empty.bin": 0, "lib.dll": 2001, "cfg.dat": 300}
    if main_size:
        s.wire_seconds = wire_seconds(main_size, 38400)
    sent = {"app.exe": app_exe(main_size or 4001)}
    write(os.path.join(s.prog, "app.exe"), sent["app.exe"])
    for seed, (name, size) in enumerate(sizes.items()):
        write(os.path.join(s.prog, "files", name), pattern(size, seed))
        sent["files/" + name] = pattern(size, seed)
    set_key(ini, "ProgFile2", ",".join(["app.exe"] + ["files/" + n for n in sizes]))
    set_key(ini, "SWKenn2", "FileVersion")
    # The speed change is answered after the program (its waits divided by
    # ten) has switched its port.
    s.profile = meter_ids(version="1.05") + "wince = yes\nspeed-prompt-ms = 300\n"
    s.files_arrived(sent)
    return s


PATHS = {
    "classic": lambda work: bsl_setup(work, False),
    "f5xx": lambda work: bsl_setup(work, True),
    "basic": basic_setup,
    "wince": wince_setup,
    "transfer": transfer_setup,
    "air": air_setup,
    "dialogue": classic_fixture_setup,
}

# The paced lane: the meter paces every byte at the line's rate
# (--wire-speed). `real` False: the smallest transfer that still lasts longer
# on the wire than the update watchdog divided by 10 (12 s), about 13.5 s;
# True: files of a real firmware's size (48 KB and 96 KB images, 1 MB of
# S-records and a 1 MB program, 32 KB of further files).
PACED = {
    "classic": lambda work, real: bsl_setup(work, False, 0x10000 if real else 0xA400),
    "f5xx": lambda work, real: bsl_setup(work, True, 0x1DC00 if real else 0xC000),
    "basic": lambda work, real: basic_setup(work, 0x6D000 if real else 0x2C00),
    "wince": lambda work, real: wince_setup(work, 1048576 if real else 52000),
    "transfer": lambda work, real: transfer_setup(work, {"Table.Dat": 32768 if real else 6500}),
}


def prompts_to_everything():
    """A port that answers every command the program sends with a prompt alone."""
    commands = ["A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001", "A.1200", "A.1220",
                "A.1230", "A.1231", "A.1500", "A.1121", "A.5577", "A.5555", "A.5588", "A.5566",
                "A.5567", "A.1600", "A.2005", "A.2100", "A.6162", "A.12000", "A.12010",
                "A.12030", "U.606"]
    return "echo = none\n" + "".join(f"reply.{c} =\nprompt.{c} = yes\n" for c in commands)
