// The connected clients. A connection is bound to one process by its first request, and
// only to the process at its other end: the pid a request names must be the
// connection's peer (SO_PEERCRED), so no client speaks for another. (The dispatch of
// their requests is dispatch/tpsv_client_dispatch.cpp's.)
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_refusals.h>
#include <tpsv_sockets.h>

#include <cu_sys_info.h>
#include <errno.h>
#include <string.h>

#include <algorithm>

// Head of a doubly linked list, newest client first; the head's previous_client is null.
mon_client_entry *mon_first_client = nullptr;
int client_packet_header_size = 104;

client_listener &tpsv_client_listener()
{
    static client_listener l;
    return l;
}
client_service_counts client_counts;

// The zeroed entry starts with no Csock and client_pid 0, which bind_client reads as not yet
// bound. The caller attaches the connection afterwards.
mon_client_entry *create_client_entry()
{
    void *raw = nullptr;
    cpp_malloc(&raw, sizeof(mon_client_entry), "create_client_entry");
    auto *c = static_cast<mon_client_entry *>(raw);
    memset(c, 0, sizeof *c);
    c->graceReq = Hb_False;
    c->important_client = Hb_False;
    strcpy(c->client_comm, "UNKNOWN");
    c->next_client = mon_first_client;
    if (mon_first_client != nullptr)
        mon_first_client->previous_client = c;
    mon_first_client = c;
    return c;
}

// The first accepted pid sticks: once an entry is bound to 4711, a call with 4711 succeeds and one
// with 4712 fails, with no further lookup. An entry not yet bound must already have its Csock,
// which is dereferenced here.
bool bind_client(mon_client_entry *c, int pid, int sfd)
{
    if (c->client_pid != 0)
        return c->client_pid == pid;
    if (pid <= 0 || (c->Csock->peer_known() && c->Csock->peer_pid() != pid))
        return false;
    cu_proc_info_t info;
    // A result of 1 means the process was found. Any other result costs only the name, and the
    // binding still goes ahead.
    const int rc = cu_get_proc_info_1(&info, pid);
    if (rc == 1) {
        memset(c->client_comm, 0, sizeof c->client_comm);
        memcpy(c->client_comm, info.pi_comm, strnlen(info.pi_comm, sizeof info.pi_comm - 1));
    } else {
        print_imsg(739, progname, CurAdap, __FILE_NAME__, static_cast<long>(__LINE__), "cu_get_proc_info",
                   static_cast<long>(rc), static_cast<long>(errno));
        strcpy(c->client_comm, "UNKNOWN");
    }
    print_imsg(711, progname, CurAdap, static_cast<long>(sfd), c->client_comm, static_cast<long>(pid));
    c->client_pid = pid;
    return true;
}


// Not a pure lookup: the entry is matched by descriptor alone and then passed to bind_client, so a
// first call can bind it. Null means either no such connection or a pid that the connection
// refuses.
mon_client_entry *find_client_entry(int pid, int sfd)
{
    mon_client_entry *c = mon_first_client;
    while (c != nullptr && (c->Csock == nullptr || c->Csock->socket() != sfd))
        c = c->next_client;
    return c != nullptr && bind_client(c, pid, sfd) ? c : nullptr;
}

// The entry leaves the list first, so nothing run by the unsubscribing below can find it by
// walking the clients. Subscriptions go next, while the entry and its connection still exist, then
// the connection, then the entry itself.
void delete_client_entry(mon_client_entry *c)
{
    if (c == nullptr)
        return;
    // An entry with no predecessor moves the head only if it really is the head, so one that was
    // never linked leaves the list intact.
    if (c->previous_client != nullptr)
        c->previous_client->next_client = c->next_client;
    else if (mon_first_client == c)
        mon_first_client = c->next_client;
    if (c->next_client != nullptr)
        c->next_client->previous_client = c->previous_client;
    c->next_client = c->previous_client = nullptr;

    while (c->first_subscription != nullptr) {
        mon_subscription_entry *s = c->first_subscription;
        handle_unsubscribe(c, s->subscription_name);
        if (c->first_subscription == s) // not removed (cannot happen): never loop
            delete_subscription_entry(c->first_subscription, s);
    }
    delete c->Csock;
    // Read before the entry is freed; the listener is called last, when the client is already gone
    // from the list and the count.
    const bool important = c->important_client == Hb_True;
    ccst_free(c);
    if (important && tpsv_client_listener().importantClientGone != nullptr)
        tpsv_client_listener().importantClientGone();
}

int mon_client_count()
{
    int n = 0;
    for (mon_client_entry *c = mon_first_client; c != nullptr; c = c->next_client)
        ++n;
    return n;
}

// Takes over record on every path: it is freed here when there is no connection, otherwise
// Csock->send owns it even on failure. Callers must not touch it afterwards.
Hb_Rc mon_client_send(mon_client_entry *client, client_packet *record, int length)
{
    if (client == nullptr || client->Csock == nullptr) {
        ccst_free(record);
        return Hb_Failure;
    }
    return client->Csock->send(reinterpret_cast<char *>(record), length);
}

// Returns Hb_Failure whatever happens, so a caller can report and return in one statement.
Hb_Rc mon_client_error(mon_client_entry *client)
{
    if (client != nullptr && client->Csock != nullptr)
        client->Csock->Error();
    return Hb_Failure;
}

// length counts only the bytes after the header: a body of 40 goes out as 104 + 40 = 144 bytes.
// After a failure the record is already freed, so it cannot be sent again.
Hb_Rc GSsendpack(client_packet *record, mon_client_entry *client, int length)
{
    if (mon_client_send(client, record, client_packet_header_size + length) != Hb_Success)
        return mon_client_error(client);
    return Hb_Success;
}
