// The program name the daemon is told: always the same text, never the process's own
// name (which would tell the daemon more than it needs).
#include <string.h>

#include "mc_session.h"

void imc_get_progname(char *buffer, size_t size)
{
    if (size == 0)
        return;
    strncpy(buffer, "[]", size);
    buffer[size - 1] = '\0';
}
