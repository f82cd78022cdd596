# The virtual meter that ./run demo updates: a Multi Z47r (device 11010)
# with software 1.00 on 4800 baud and a classic MSP430 ROM boot loader; the
# demo folder offers 1.10. See sim/README.md for the keys.
device = 11010.000
pcb = 11010.100
version = 1.00
serial = 20261212
bsl = classic
chip-id = F149
bsl-version = 1.61
reset-vector = C000
version-at = FF00
