# The usual update: firmware 1.00 running on an MSP430F149 whose ROM boot
# loader (1.61) raises the rate to 38400 baud on request. The firmware keeps
# its version text at FF00, where an update writes the new one (the device
# block's SWKenn2=@FF00); its reset vector is C000, so the password is 30
# bytes FF and 00 C0. Until a loader writes FF00 the meter reports the
# `version` below.
bsl = classic
chip-id = F149
bsl-version = 1.61
reset-vector = C000
version-at = FF00
version = 1.00
