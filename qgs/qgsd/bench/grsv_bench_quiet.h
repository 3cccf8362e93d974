// The daemon's trace as it runs by default, for the benchmarks of its parts: level 0x61F,
// silent once the program exits, and standard output (the trace log) on /dev/null while
// the benchmark measures.
#pragma once

#include <stdlib.h>

#include <zt_bench.h>

#include <grsv_trace.h>

class DaemonTraceAside : public zt::bench::StdoutAside {
public:
    DaemonTraceAside()
    {
        _traceStream.SetGlobalTraceLevel(TraceLevel(0x61F));
        atexit(traceStreamExitRoutine);
    }
};
