// libFuzzer target over the machines list, the daemon's configuration file: each input
// is the whole file, read as at start-up from a memory file. The reading's records are
// recycled by the next reading, so memory stays bounded; the one path that ends the
// daemon (security state "error") comes back here as an exception of the exit stub.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_refresh_config.h>

#include "fuzz_exit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("machines.lst", 0);
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        setenv("HB_MACHINES_LIST", path, 1);
        // The messages go nowhere: the logs are not what is under test.
        servlogstream = userlogstream = fopen("/dev/null", "w");
        serv_log_wrap = user_log_wrap = 0;
        my_node_number = 1;
        initialize_refresh_startup();
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    try {
        read_machines(0);
    } catch (const tpsv_fuzz_exit &) {
    }
    return 0;
}
