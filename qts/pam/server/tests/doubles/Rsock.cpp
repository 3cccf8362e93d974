// Doubles of the daemon socket: it receives nothing.
#include <tpsv_forward.h>
#include <tpsv_rsock.h>

#include "doubles.h"

void create_Rsock(int port)
{
    tpsv_doubles::note("create_Rsock %d", port);
}

void delete_Rsock()
{
    tpsv_doubles::note("delete_Rsock");
}

int Rsock_elementsReceived()
{
    return 0;
}

Hb_Rc Rsock_receive(packet_str **packet, int *length)
{
    *packet = nullptr;
    *length = 0;
    return Hb_Failure;
}
