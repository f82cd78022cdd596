# A meter with an MSP430F5438A (device identity 5438): the F5xx UART boot
# loader with packets and CRC; the vector query returns all 16 vectors. A
# wrong password mass-erases the main flash.
bsl = f5xx
chip-id = 5438
bsl-version = 00.01.01.01
reset-vector = 5C00
version-at = FF00
