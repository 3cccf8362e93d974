// Doubles of the client listener, the descriptor wait object and the client
// connections: receive_client_request hands out calls().client_requests, oldest first.
// create_Lsock leaves a file at SERVER_SOCK_FNAME as the listener's socket would (the
// keys of the route segments are made from that path).
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "doubles.h"

void create_Lsock()
{
    tpsv_doubles::note("create_Lsock");
    const std::string path = SERVER_SOCK_FNAME;
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

void delete_Lsock()
{
    tpsv_doubles::note("delete_Lsock");
}

void create_Select()
{
    tpsv_doubles::note("create_Select");
}

void Lsock_Listen()
{
    tpsv_doubles::note("Lsock_Listen");
}

void accept_client_connection()
{
    tpsv_doubles::note("accept_client_connection");
}

bool receive_client_request(packet_str **packet)
{
    auto &c = tpsv_doubles::calls();
    std::unique_lock<std::mutex> g(c.lock);
    if (c.client_requests.empty())
        return false;
    *packet = c.client_requests.front();
    c.client_requests.erase(c.client_requests.begin());
    g.unlock();
    tpsv_doubles::note("receive_client_request");
    return true;
}

Hb_Rc mon_client_send(mon_client_entry *, client_packet *, int length)
{
    tpsv_doubles::note("mon_client_send %d", length);
    return Hb_Success;
}

Hb_Rc mon_client_error(mon_client_entry *)
{
    tpsv_doubles::note("mon_client_error");
    return Hb_Failure;
}
