// The client service's part of the main loop: making and removing the listening socket,
// accepting, and taking the next request from whichever connection has one. A wake-up
// of the main loop serves one thing, so one busy client cannot starve the others: the
// connection served last goes to the end of the turn.
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_sockets.h>

namespace {

Hb_Select *Select = nullptr;
// The descriptor of the connection served last; the next search starts after it.
int last_served = -1;

bool serve(mon_client_entry *c, packet_str **packet)
{
    char *buffer = nullptr;
    int length = 0;
    last_served = c->Csock->socket();
    if (c->Csock->receive(&buffer, length) == Hb_Success) {
        *packet = reinterpret_cast<packet_str *>(buffer);
        return true;
    }
    *packet = nullptr;
    if (c->Csock->eof()) {
        print_imsg(712, progname, CurAdap, c->client_comm, static_cast<long>(c->client_pid));
        delete_client_entry(c);
    } else {
        c->Csock->Error();
    }
    return true;
}

} // namespace

void create_Lsock()
{
    if (Lsock == nullptr)
        Lsock = new Hb_Lsock;
}

void delete_Lsock()
{
    while (mon_first_client != nullptr)
        delete_client_entry(mon_first_client);
    delete Lsock;
    Lsock = nullptr;
    tpsv_reap_client_connections(true);
}

void create_Select()
{
    if (Select == nullptr)
        Select = new Hb_Select;
}

void Lsock_Listen()
{
    if (Lsock != nullptr)
        Lsock->Listen();
}

void accept_client_connection()
{
    if (Lsock != nullptr && Lsock->elementsReceived() > 0)
        Lsock->Accept();
}

bool receive_client_request(packet_str **packet)
{
    tpsv_reap_client_connections(false);
    *packet = nullptr;
    // The list runs newest first: serve the first connection with input after the one
    // served last, else the first one with input at all.
    mon_client_entry *first = nullptr;
    bool after = false;
    for (mon_client_entry *c = mon_first_client; c != nullptr; c = c->next_client) {
        if (c->Csock == nullptr)
            continue;
        const bool waiting = c->Csock->elementsReceived() > 0;
        if (waiting && after)
            return serve(c, packet);
        if (waiting && first == nullptr)
            first = c;
        if (c->Csock->socket() == last_served)
            after = true;
    }
    return first != nullptr && serve(first, packet);
}
