# A port with nothing attached, or a meter that is switched off: it reads
# everything and answers nothing, at any rate.
mode = silent
