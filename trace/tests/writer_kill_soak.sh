#!/usr/bin/env bash
# The writers' kill test as a soak: KILLS kills (default 500) of an eight-thread writer,
# each followed by traceview on the file it left. Run from a configured build tree:
#   trace/tests/writer_kill_soak.sh [BUILD_DIR] [KILLS]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd -P)
build=$(realpath "${1:-$src/build/default}")
export ZT_SOURCE_DIR=$src ZT_BINARY_DIR=$build KILLS=${2:-500}
(cd "$build" && ctest -R '^zt_stage$' >/dev/null)
exec "$src/testhost/zt-testhost" --stage "$build/stage" -- \
  python3 "$src/trace/tests/test_writer_kill.py"
