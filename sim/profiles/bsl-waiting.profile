# A meter whose firmware is lost: it waits in its classic ROM boot loader at
# 9600 baud and answers the search's SYNC (80) with DATA_ACK (90), then
# speaks the whole loader protocol.
mode = bsl
bsl = classic
chip-id = F149
bsl-version = 1.61
