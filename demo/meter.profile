# The virtual meter that ./run demo updates: a Multi Z47r with software
# 1.00 at 4800 baud; the demo folder offers 1.10.
device = 11010.000
pcb = 11010.100
version = 1.00
serial = 20261212
