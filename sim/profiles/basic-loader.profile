# A meter that is programmed through the Basic-Loader: it answers the boot
# command with reply 208 whose first character picks the loader file
# ("0": L3_TermH.A37, else L3_TermL.A37) and waits for A.1220 before its
# prompt, then restarts into its Basic-Loader (default script: banner,
# erasing, "Waiting for S-Record !"; S-records at 19200 baud with RTS/CTS,
# programmed into the flash 1100-FFFF). Connected through its RS232
# interface (reply 262 after the serial number).
version = 0.90,Y.YY
reply.A.1200 = I.208#0
prompt.A.1200 = no
extra.A.4001 = I.262
basic-loader = yes
