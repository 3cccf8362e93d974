// The upkeep of a daemon's trace and core files, shared by the daemon base and its
// tests; internal to the toolkit.
#ifndef KESTIV_BASE_WORKING_SPACE_H
#define KESTIV_BASE_WORKING_SPACE_H

#include <string>

namespace kestiv_base::detail {

// Pairs the previous process's trace ("trace" in the log directory) with its core dump
// ("core" or "core.<pid>.<anything>" in the run directory) as saved pair 0, moves the
// saved pairs "trace.<n>" and "core.<n>" (n 0 to 31, written without leading zeros) up
// and closes the gaps among them, and deletes the oldest material until both
// directories fit into limit less traceSize bytes. Other names are never touched.
// Returns 0; throws what the directory listings throw.
int manageWorkingSpace(const std::string &runDir, const std::string &logDir, long limit,
                       unsigned int traceSize);

} // namespace kestiv_base::detail

#endif
