# An MSP430F149 with the ROM boot loader 1.10: no TX BSL version (the
# program reads the chip information at 0FF0 instead), no rate change, and
# flash blocks only behind a call of the patch loaded into RAM.
bsl = classic
chip-id = F149
bsl-version = 1.10
reset-vector = C000
version-at = FF00
