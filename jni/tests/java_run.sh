#!/usr/bin/env bash
# Runs a Java program whose natives are ours: where the native library named first is a
# sanitizer build's, the JVM runs with the sanitizer's runtime preloaded (it must come
# before everything else), its segmentation faults left to the JVM (which takes them on
# purpose) and no leak check (which would judge the JVM's own memory).
#   java_run.sh NATIVE_LIBRARY -- PROGRAM [ARG...]
set -euo pipefail
lib=$1
[ "${2:-}" = -- ] || { echo "usage: java_run.sh NATIVE_LIBRARY -- PROGRAM [ARG...]" >&2; exit 2; }
shift 2
runtime=$(ldd "$lib" 2>/dev/null | awk '/libasan\.so/ { print $3; exit }')
if [ -n "$runtime" ]; then
  export LD_PRELOAD="$runtime${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="handle_segv=0:allow_user_segv_handler=1:detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
exec "$@"
