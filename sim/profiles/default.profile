# The built-in meter (what metersim plays without --profile): a meter of the
# 20 family on 4800 baud that reads 1 or 2 stop bits, matching the demo
# folder's first device block (device 11010). Every key is shown with its
# default value; see sim/README.md.

mode = command
baud = 4800
stop-bits = any
mismatch = silent
delay-ms = 0

echo = A
marker = I
variant = 20
pcb = 11010.100
device = 11010.000
version = 1.00
serial = 12345678

# Boot loader (used when mode = bootloader).
loader-kind = 0
boot-stop-bits = 1
boot-answer = h00h
boot-banner = BSL
boot-wake = all

# MSP430 boot loader: answers the vector query (A.5577, A.5555) with the
# whole vector table and takes the boot commands (A.5588, A.5566, A.5567
# with the service code). No flash image: the flash is erased (reset vector
# FFFF) until a loader programs it.
bsl = classic
vector-reply = table
service-code = QX47
chip-id = F149
bsl-version = 1.61
flash = 1100-FFFF
flash-segment = 512
info = 1000-10FF
info-segment = 128
ram = 0200-09FF
bsl-password-at = FFE0
bsl-bad-password = nak
bsl-key-at = FFDE

# Basic-Loader: with basic-loader = yes, A.1220 (sent after reply 208)
# restarts the meter into it. Its start script, one text a line after the
# pause before it in ms; then it reads S-records at 19200 baud and needs the
# RTS/CTS handshake.
basic-loader = no
basic-baud = 19200
basic-rts-cts = yes
basic-text = 1000 |  Basic-Loader  |
basic-text = 0 Basic-Loader / 1.02
basic-text = 0 Ready PC ?  Seg=0
basic-text = 500 Erasing Flash-Memory (1) !
basic-text = 2000 Flash-Memory erased !
basic-text = 1000 Waiting for S-Record !
basic-defect = S-Record defect!
basic-done = Flash-Memory programmed
basic-done-ms = 200
basic-file = basic-loader.s19

# File system: with wince = yes, A.1300 (speed change), A.1201 / A.1205
# (announcements), data frames, A.1202 and A.1203 take files into it.
wince = no
speed-prompt-ms = 2500
