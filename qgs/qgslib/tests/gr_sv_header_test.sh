#!/bin/sh
# The installed gr_sv.h as its users compile it (in the harness: the stage over /usr):
# a C99 program with every warning an error prints the codes asked of it and the
# sizes of the records with pointers; the header compiles as strict C and C++ too, and
# names nothing of the wire.
#   gr_sv_header_test.sh OUT_PREFIX PROGRAM.c
set -eu
out=$1
src=$2
header=/usr/include/zt/gr_sv.h

cc -std=c99 -Wall -Werror -I/usr/include/zt -o "$out.bin" "$src"
got=$("$out.bin")
want=$(printf '1\n30\n14\nsizes 48 32')
if [ "$got" != "$want" ]; then
    printf 'the program printed:\n%s\nnot:\n%s\n' "$got" "$want" >&2
    exit 1
fi

# Strict C of both standards and C++, every warning an error.
for std in c99 c11; do
    printf '#include <gr_sv.h>\nint main(void) { return GR_SV_OK; }\n' |
        cc -std=$std -Wall -Wextra -Wpedantic -Werror -I/usr/include/zt -x c -o "$out.$std" -
done
printf '#include <gr_sv.h>\nint main() { gr_sv_limits l{}; return l.max_state_value_length; }\n' |
    c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -I/usr/include/zt -x c++ -o "$out.cxx" -

wire=$(grep -c qgs_ "$header" || true)
if [ "$wire" != 0 ]; then
    echo "$header names the wire ($wire lines with qgs_)" >&2
    exit 1
fi
echo "ok: $got; $wire lines with qgs_"
