# A meter whose loader (loader kind 0) answers the 9-byte wake-up sequence at
# 38400 baud with a frame "h00h" 1D <banner> 0C 16; the program compares the
# banner with the device block's BootLoadKenn.
mode = bootloader
loader-kind = 0
boot-answer = h00h
boot-banner = BSL
boot-wake = 68 00 00 68 00 00 00 00 16, 0D 0A
