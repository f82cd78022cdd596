#!/bin/sh
# help2man glue: help2man takes a usage clause from a single line, and
# meterupdate's --help wraps its first one for the terminal; the wrapped part
# is joined back here, and its second clause marked as help2man expects
# ("or:"). MU_PROGRAM is the program to ask.
"$MU_PROGRAM" "$@" | sed -e ':a' -e 'N' -e '$!ba' -e 's/\n  *\[/ [/g' \
  -e 's/\n       meterupdate /\n   or: meterupdate /g'
