// sysstat_probe: libsysstat's calls one command line at a time, for the tests that watch
// a process's system calls (strace) while it reads.
//   sysstat_probe nddstats N   N calls of mt_get_nddstats in a row; prints each count
// Exit status 0, 1 when a call fails, 2 for a bad command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <sysstat.h>

int main(int argc, char **argv)
{
    if (argc != 3 || strcmp(argv[1], "nddstats") != 0) {
        fprintf(stderr, "usage: sysstat_probe nddstats N\n");
        return 2;
    }
    mt_init();
    std::vector<mt_nddstat> records(64);
    for (int i = 0, n = atoi(argv[2]); i < n; ++i) {
        int count = 0;
        if (mt_get_nddstats(records.data(), 64, &count) != 0)
            return 1;
        printf("%d\n", count);
    }
    mt_term();
    return 0;
}
