# The virtual meter that ./run demo updates: a Multi Z47r (device 11010) on
# 4800 baud with an MSP430F149 and its classic ROM boot loader (1.61). It
# holds firmware 1.00 (36 KB from 1100, made by make-firmware.py), whose
# version text at FF00 it reports; the demo folder offers 1.10 (32 KB). The
# update erases and writes the segments of 1.10; the restarted meter reads
# 1.10 at FF00. See sim/README.md for the keys.
device = 11010.000
pcb = 11010.100
serial = 20261212
bsl = classic
chip-id = F149
bsl-version = 1.61
flash-image = meter/MultiZ47r-1.00.txt
version-at = FF00
