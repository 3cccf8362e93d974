// The client service's part of the main loop: making and removing the listening socket,
// accepting, and taking the next request from whichever connection has one. A wake-up
// of the main loop serves one thing, so one busy client cannot starve the others: the
// connection served last goes to the end of the turn. The socket takes client requests
// only: a frame of any other kind closes its connection before anything reads it as a
// packet, and a request is handed on with the connection it came on, never to be
// matched to a client by the words it carries.
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_refusals.h>
#include <tpsv_sockets.h>

#include "tpsv_client_internal.h"

namespace {

Hb_Select *Select = nullptr;
// The descriptor of the connection served last; the next search starts after it.
int last_served = -1;

// A frame whose kind is no client request: refused, counted and its connection closed.
void refuse_kind(mon_client_entry *c, int kind)
{
    ++client_counts.refused_kinds;
    long left_out = 0;
    const uid_t uid = c->Csock->peer_known() ? c->Csock->peer_uid() : static_cast<uid_t>(-1);
    if (tpsv_refusal_may_log(TPSV_REFUSED_CLIENT_KIND, static_cast<uint32_t>(uid), left_out)) {
        char why[80];
        snprintf(why, sizeof why, "kind %d is no client request, connection closed", kind);
        print_error("receive_client_request", 107, progname, CurAdap, "(none)", c->client_comm,
                    static_cast<long>(c->Csock->peer_known() ? c->Csock->peer_pid() : c->client_pid), why);
        tpsv_refusal_left_out("receive_client_request", left_out);
    }
    delete_client_entry(c);
}

bool serve(mon_client_entry *c, packet_str **packet, mon_client_entry **client)
{
    char *buffer = nullptr;
    int length = 0;
    last_served = c->Csock->socket();
    if (c->Csock->receive(&buffer, length) == Hb_Success) {
        const int kind = request_word(buffer, HB_REQUEST_KIND);
        if (kind < HB_GET_CONFIG_INFO || kind > MONITOR_LAST_MESSAGE) {
            ccst_free(buffer);
            refuse_kind(c, kind);
            return true;
        }
        *packet = reinterpret_cast<packet_str *>(buffer);
        *client = c;
        return true;
    }
    if (c->Csock->eof()) {
        const uid_t uid = c->Csock->peer_known() ? c->Csock->peer_uid() : static_cast<uid_t>(-1);
        long left_out = 0;
        if (tpsv_refusal_may_log(TPSV_LOGGED_CONNECTION, connection_line_key(uid, kClosedLine), left_out)) {
            print_imsg(712, progname, CurAdap, c->client_comm, static_cast<long>(c->client_pid));
            tpsv_refusal_left_out("receive_client_request", left_out);
        }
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

bool receive_client_request(packet_str **packet, mon_client_entry **client)
{
    tpsv_reap_client_connections(false);
    *packet = nullptr;
    *client = nullptr;
    // The list runs newest first: serve the first connection with input after the one
    // served last, else the first one with input at all.
    mon_client_entry *first = nullptr;
    bool after = false;
    for (mon_client_entry *c = mon_first_client; c != nullptr; c = c->next_client) {
        if (c->Csock == nullptr)
            continue;
        const bool waiting = c->Csock->elementsReceived() > 0;
        if (waiting && after)
            return serve(c, packet, client);
        if (waiting && first == nullptr)
            first = c;
        if (c->Csock->socket() == last_served)
            after = true;
    }
    return first != nullptr && serve(first, packet, client);
}
