// Double of the daemon's UDP socket: answers the descriptor the test set (-1).
#include <tpsv_forward.h>
#include <tpsv_rsock.h>

#include "doubles.h"

int tpsv_udp_socket()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.udp_socket_answer;
}
