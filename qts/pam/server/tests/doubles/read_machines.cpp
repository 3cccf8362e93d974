// Double of the machines-list reader: answers calls().read_machines_answer, or the
// TPSV_DOUBLE_READ_MACHINES of the environment.
#include <tpsv_forward.h>

#include "doubles.h"

int read_machines(int refresh)
{
    tpsv_doubles::note("read_machines %d", refresh);
    auto &c = tpsv_doubles::calls();
    return tpsv_doubles::env_int("TPSV_DOUBLE_READ_MACHINES", c.read_machines_answer);
}
