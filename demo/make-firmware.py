#!/usr/bin/env python3
"""Makes the demo's firmware files: TI-TXT images laid out as the linker of an
MSP430F149 lays out a meter's firmware.

    python3 demo/make-firmware.py      (writes into the folder of this script)

Each image runs from the start of main flash (1100) upwards: the reset
routine, functions that call each other, the meter's texts and a calibration
table; the version text lies at FF00, where the device block's SWKenn2=@FF00
looks and the meter reads it; the sections follow in address order, so the
version text is near the file's end; of the interrupt vectors only the reset
vector (FFFE) is set, the others stay erased. The bytes come from a generator seeded
by the device and the version, so the output is the same on every run and two
versions differ everywhere.

    MultiZ47r.txt        Multi Z47r 1.10, the update the demo offers
    pHZ47r.txt           pH Z47r 1.10
    meter/MultiZ47r-1.00.txt
                         Multi Z47r 1.00, larger: what the demo meter holds
                         before the update (demo/meter.profile, flash-image)
"""
import os
import struct

START = 0x1100          # main flash of the F149 (1100..FFFF)
VERSION_AT = 0xFF00     # SWKenn2=@FF00
RESET_VECTOR_AT = 0xFFFE
STACK_TOP = 0x0A00      # end of the F149's 2 KB of RAM
WDTCTL = 0x0120

# Instruction words a compiler emits often, with how many extension words
# (immediates, addresses) follow each.
OPCODES = [
    (0x403F, 1),  # mov #imm, r15
    (0x4F0E, 0),  # mov r15, r14
    (0x4E82, 1),  # mov r14, &addr
    (0x421F, 1),  # mov &addr, r15
    (0x503F, 1),  # add #imm, r15
    (0x8E0F, 0),  # sub r14, r15
    (0x930F, 0),  # tst r15
    (0x9E0F, 0),  # cmp r14, r15
    (0xF03F, 1),  # and #imm, r15
    (0xD3D2, 1),  # bis.b #1, &addr
    (0xC3D2, 1),  # bic.b #1, &addr
    (0x120F, 0),  # push r15
    (0x413F, 0),  # pop r15
    (0x5F0F, 0),  # rla r15
    (0x110F, 0),  # rra r15
    (0x1000 | 0x0F, 0),  # rrc r15
    (0x4FCE, 1),  # mov.b r15, x(r14)
    (0x4E5F, 1),  # mov.b x(r14), r15
]

TEXTS = [
    "pH", "mV", "mS/cm", "mg/l", "%", "\xb0C", "\xb0F", "CAL", "AR", "STO", "RCL",
    "Kalibrierung", "Calibration", "Steilheit", "Slope", "Asymmetrie", "Asymmetry",
    "Temperatur", "Temperature", "Speicher voll", "Memory full", "Batterie", "Battery",
    "Sensor fehlt", "No sensor", "Drift", "Pufferset", "Buffer set", "Datum/Uhrzeit",
    "Date/time", "Fehler", "Error", "Messwert", "Reading", "Drucken", "Print",
]


class Generator:
    """xorshift32: the same numbers on every Python version."""

    def __init__(self, text):
        self.state = 2166136261
        for c in text.encode():
            self.state = ((self.state ^ c) * 16777619) & 0xFFFFFFFF  # FNV-1a of the seed text

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n

    def chance(self):
        return self.next() / 2**32

    def choice(self, items):
        return items[self.below(len(items))]


def words(*values):
    return b"".join(struct.pack("<H", v & 0xFFFF) for v in values)


def firmware(name, version, size, seed):
    """The image as {address: bytes}: code from START, `size` bytes long."""
    rng = Generator(f"{name} {version} {seed}")
    end = START + size
    # The calibration table and the texts sit at the end of the code.
    texts = b"".join(t.encode("cp1252") + b"\0" for t in TEXTS + [f"{name} {version}"])
    table = words(*[rng.below(0x8000) for _ in range(128)])
    data = table + texts + b"\0" * (len(texts) % 2)
    code_end = end - len(data)
    # Function entry points, so that the calls go somewhere real.
    entries = sorted({START + 0x40 + 2 * rng.below((code_end - START - 0x80) // 2)
                      for _ in range(size // 400)})

    def ram_address():
        return 0x0200 + 2 * rng.below(0x400)

    code = bytearray()
    # The reset routine: stack, watchdog held, the set-up, then the main loop.
    code += words(0x4031, STACK_TOP)                 # mov #0A00, SP
    code += words(0x40B2, 0x5A80, WDTCTL)            # mov #5A80, &WDTCTL
    for target in entries[:4]:
        code += words(0x12B0, target)                # call #target
    back = -(2 * len(entries[:4]) + 1)               # in words, from behind the jmp
    code += words(0x3C00 | (back & 0x3FF))           # jmp to the first call
    entry_set = set(entries)
    while START + len(code) < code_end:
        at = START + len(code)
        if at in entry_set:
            code += words(0x120B, 0x120A)            # push r11, push r10
        roll = rng.chance()
        if roll < 0.06:
            code += words(0x12B0, rng.choice(entries))
        elif roll < 0.10:
            code += words(0x413A, 0x413B, 0x4130)    # pop r10, pop r11, ret
        elif roll < 0.16:
            code += words(0x2000 | rng.below(0x1000))  # a conditional jump
        else:
            opcode, extra = rng.choice(OPCODES)
            code += words(opcode)
            for _ in range(extra):
                code += words(ram_address() if opcode in (0x4E82, 0x421F, 0xD3D2, 0xC3D2)
                              else rng.below(0x10000))
    code = code[: code_end - START]
    return {
        START: bytes(code) + data,
        VERSION_AT: version.encode("ascii") + b"\0" * (2 - len(version) % 2),
        RESET_VECTOR_AT: words(START),
    }


def ti_txt(image):
    # Sections in address order, as the linker emits them.
    lines = []
    for address in sorted(image):
        lines.append(f"@{address:04X}")
        block = image[address]
        for i in range(0, len(block), 16):
            lines.append(" ".join(f"{b:02X}" for b in block[i:i + 16]))
    lines.append("q")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    files = {
        "MultiZ47r.txt": firmware("Multi Z47r", "1.10", 32 * 1024, 1),
        "pHZ47r.txt": firmware("pH Z47r", "1.10", 28 * 1024, 2),
        os.path.join("meter", "MultiZ47r-1.00.txt"): firmware("Multi Z47r", "1.00", 36 * 1024, 1),
    }
    for name, image in files.items():
        path = os.path.join(here, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="\r\n") as out:  # as Windows tools write it
            out.write(ti_txt(image))


if __name__ == "__main__":
    main()
