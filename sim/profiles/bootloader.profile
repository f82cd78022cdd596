# A meter with a classic MSP430 boot loader (firmware file *.txt, loader
# kind 1) that no longer starts its firmware: it ignores command lines and
# answers the synchronisation byte 80 hex, at 9600 baud with one stop bit,
# with the acknowledgement byte 90 hex. The program then offers its
# programming menu.
mode = bootloader
loader-kind = 1
boot-answer = 90
boot-wake = 80, 85 01 00 1A
