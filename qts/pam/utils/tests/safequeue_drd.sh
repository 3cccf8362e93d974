#!/usr/bin/env bash
# The SafeQueue under valgrind's thread checker at full size: 4 producers and 1 consumer
# pass 10^6 items (about two minutes; ctest runs a tenth of it as tpsv_safequeue_drd).
#   safequeue_drd.sh [BUILD_DIR]      (default build/default)
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../../../.." && pwd)/build/default}
exec valgrind --tool=drd --error-exitcode=1 -q "$build/qts/pam/utils/tests/tpsv_safequeue_stress" 4 250000
