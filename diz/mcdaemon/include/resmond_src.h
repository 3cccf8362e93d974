// Where a record or a log line comes from: each source file names itself once
// (RSM_SOURCE("diz/mcdaemon/base/resmond_pools")) and the logging macros add the line.
#ifndef RESMOND_SRC_H
#define RESMOND_SRC_H

#define RSM_REVISION "1.1"
#define RSM_SOURCE(path) static constexpr const char kRsmSource[] = path

#endif
