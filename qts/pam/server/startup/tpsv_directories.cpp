// The check of the daemon's directories, by the rule of the daemons that write as root
// (zt::check_daemon_directory).
#include <tpsv_directories.h>
#include <tpsv_globals.h>

#include <stdio.h>
#include <stdlib.h>

#include <zt_safefile.h>

void tpsv_check_directories(const char *const *paths, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string why = zt::check_daemon_directory(paths[i]);
        if (why.empty())
            continue;
        fprintf(stderr, "%s: %s: %s\n", progname, paths[i], why.c_str());
        fflush(stderr);
        exit(5);
    }
}
