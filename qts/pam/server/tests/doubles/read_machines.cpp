// Double of the machines-list reader: answers calls().read_machines_answer, or the
// TPSV_DOUBLE_READ_MACHINES of the environment. It notes where the listening socket
// stands, which start-up makes later.
#include <tpsv_forward.h>

#include "doubles.h"

int read_machines(int refresh)
{
    tpsv_doubles::note("read_machines %d", refresh);
    tpsv_doubles::note("lsock %s", tpsv_doubles::lsock_state());
    auto &c = tpsv_doubles::calls();
    return tpsv_doubles::env_int("TPSV_DOUBLE_READ_MACHINES", c.read_machines_answer);
}
