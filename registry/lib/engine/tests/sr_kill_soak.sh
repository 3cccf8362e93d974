#!/bin/sh
# The kill test at length: a registry writer killed KILLS times (default 300) at random
# moments, each time checked for exactly the committed changes (or one more) and read by
# srtool as by the engine.
#   registry/lib/engine/tests/sr_kill_soak.sh [BUILD_DIR] [KILLS]
build=${1:-build/default}
SR_KILLS=${2:-300} exec "$build/registry/lib/engine/tests/sr_kill_test"
