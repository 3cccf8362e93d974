#!/usr/bin/env bash
# librezazid and libutiljava export exactly the JNI names of the natives that the Java
# classes declare (Java_com_qor_kestiv_<package>_<class>_<method>, unmangled, so that the
# JVM finds each), and librezazid its debug switch; nothing else.
#   java_exports.sh LIBREZAZID LIBUTILJAVA SOURCES_DIR(com/qor/kestiv)
set -euo pipefail
rezazid=$1 utiljava=$2 src=$3
# The JNI name of every "native" method of a class's source.
natives() { # PACKAGE CLASS
  grep -oE '\bnative\b[^(]*\b[A-Za-z0-9]+\(' "$src/$1/$2.java" | sed -E 's/.*\b([A-Za-z0-9]+)\($/\1/' |
    sed "s/^/Java_com_qor_kestiv_$1_$2_/" | sort -u
}
# (the address sanitizer marks each exported variable with a name of its own, __odr_asan.*)
exported() { nm -D --defined-only "$1" | awk '$2 ~ /^[TBD]$/ && $3 !~ /^__odr_asan\./ { print $3 }' | sort -u; }
status=0
compare() { # NAME WANT GOT
  local missing extra
  missing=$(comm -23 <(echo "$2") <(echo "$3"))
  extra=$(comm -13 <(echo "$2") <(echo "$3"))
  echo "$1: declared $(wc -l <<<"$2"), exported $(wc -l <<<"$3")"
  [ -z "$missing" ] || { echo "  declared, not exported:" $missing; status=1; }
  [ -z "$extra" ] || { echo "  exported, not declared:" $extra; status=1; }
}
want=$( (natives dizjni McApi; natives dizjni McCallback; echo debug) | sort -u)
compare librezazid "$want" "$(exported "$rezazid")"
compare libutiljava "$(natives util UtilApi)" "$(exported "$utiljava")"
exit $status
