// ifmod_ip: the IPv4 network interface module that tpsvd starts for one adapter.
#include <unistd.h>

#include <ia64compat.h>

#include "nim_log.h"
#include "nim_process.h"

int main(int argc, char **argv)
{
    const int parsed = nim_parse_command_line(argc, argv);
    if (parsed >= 0)
        return parsed;
    while (ia64compat_init() == -1) {
        fprintf(stderr, "ia64compat_init() cannot initialize shared memory. Retrying...\n");
        sleep(2);
    }
    if (!initialize()) {
        terminate();
        if (nim_log_p != nullptr)
            nim_log_p->drain();
        return NIM_EXIT_INIT_FAILED;
    }
    main_loop();
    terminate();
    nim_log_p->drain();
    return NIM_EXIT_OK;
}
