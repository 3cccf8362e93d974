// The command line, ":T:d:rs:". A bad option (or an operand: the daemon takes none) is
// recorded, said on standard error (the definition's error file under the controller, the
// terminal of a shell) and ignored: the daemon starts all the same, as the controller
// expects of it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_start.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_options");

namespace {

void incorrect(const char *argument)
{
    RSM_RECORD(RSM_ER_100, argument);
    fprintf(stderr, "resmond: incorrect command argument \"%s\", ignored\n", argument);
}

} // namespace

const char resmond_usage[] = "usage: resmond [-T peer_group] [-d category[=level]]... [-r] [-s unit]\n";

void parse_options(int argc, char **argv)
{
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, ":T:d:rs:")) != -1) {
        switch (c) {
        case 'T':
            peer_group_name = optarg;
            break;
        case 'd':
            if (set_initial_trace_level(optarg) != 0)
                incorrect(optarg);
            break;
        case 'r':
            resmond_flags |= RSM_REMOTE_CLIENTS;
            break;
        case 's':
            shm_alloc_size = static_cast<uint32_t>(strtol(optarg, nullptr, 10));
            break;
        default: {
            const char option[2] = {static_cast<char>(optopt), '\0'};
            incorrect(option);
            break;
        }
        }
    }
    for (int i = optind; i < argc; ++i)
        incorrect(argv[i]);
}
