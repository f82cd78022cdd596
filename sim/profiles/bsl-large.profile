# An MSP430F2618-like chip with 116 KB of flash, 48 KB of it above 64 KB:
# its loader (2.13) reaches that memory through Set memory offset. From
# loader 2.00 on a wrong password erases all flash (the word at FFDE is not
# 0000 here).
bsl = classic
chip-id = F26F
bsl-version = 2.13
flash = 3100-FFFF, 10000-1FFFF
info = 1000-10FF
info-segment = 64
ram = 1100-30FF
reset-vector = 3100
version-at = FF00
