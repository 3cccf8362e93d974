// Clients for tests, whose connections are not connected and keep what is sent to them,
// and reading those records by their hand-written offsets: kind 0, leader 4, group 12,
// status 20, name 24, value 56, ffdc_id 60, body 103, one byte after the body; id arrays
// as last_id and 8-byte ids.
#ifndef TPSV_CLIENT_RECORDS_H
#define TPSV_CLIENT_RECORDS_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <tpsv_client.h>
#include <tpsv_sockets.h>

namespace tpsvrec {

struct Record {
    mon_client_entry *client;
    int kind, status, value;
    uint32_t leader[2], group[2];
    std::string name, ffdc_id, body;
    size_t size; // bytes sent
};

inline int32_t word(const std::string &b, size_t at)
{
    int32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

inline Record decode(mon_client_entry *client, const std::string &b)
{
    Record r;
    r.client = client;
    r.size = b.size();
    r.kind = word(b, 0);
    r.leader[0] = static_cast<uint32_t>(word(b, 4));
    r.leader[1] = static_cast<uint32_t>(word(b, 8));
    r.group[0] = static_cast<uint32_t>(word(b, 12));
    r.group[1] = static_cast<uint32_t>(word(b, 16));
    r.status = word(b, 20);
    r.name = std::string(b.data() + 24, strnlen(b.data() + 24, 32));
    r.value = word(b, 56);
    r.ffdc_id = std::string(b.data() + 60, strnlen(b.data() + 60, 43));
    r.body = b.size() > 104 ? b.substr(103, b.size() - 104) : std::string();
    return r;
}

// A new client entry whose connection keeps its records; uid 0 is root. Its descriptor
// is a negative number of its own, its process a made-up pid.
inline mon_client_entry *new_client(uid_t uid = 0)
{
    static int serial = 0;
    ++serial;
    mon_client_entry *c = create_client_entry();
    const ucred cred = {4000 + serial, uid, 0};
    c->Csock = new Hb_Csock(-1000 - serial, cred, Hb_Csock::Unconnected{});
    return c;
}

// The records every client got since the last call (and forgets them), client by client
// (newest client first), each client's in the order sent.
inline std::vector<Record> taken()
{
    std::vector<Record> v;
    for (mon_client_entry *c = mon_first_client; c != nullptr; c = c->next_client)
        if (c->Csock != nullptr)
            for (const std::string &r : c->Csock->take_kept())
                v.push_back(decode(c, r));
    return v;
}

// The address words of an id array body.
inline std::vector<uint32_t> addresses(const std::string &body)
{
    std::vector<uint32_t> v;
    const int last = word(body, 0);
    for (int i = 0; i <= last; ++i)
        v.push_back(static_cast<uint32_t>(word(body, 4 + 8 * static_cast<size_t>(i))));
    return v;
}

// The nodes flagged in a node-flags body.
inline std::vector<int> nodes(const std::string &body)
{
    std::vector<int> v;
    for (size_t n = 0; 4 * n + 4 <= body.size(); ++n)
        if (word(body, 4 * n) != 0)
            v.push_back(static_cast<int>(n));
    return v;
}

// A client that hears every adapter event: adapter_events() gives those it got since the
// last call, as (event, ids) with event Hb_Death, Hb_Join or Hb_New_Group.
struct AdapterObserver {
    mon_client_entry *client;
    AdapterObserver()
    {
        client = new_client();
        Hb_Subscription_Group g = {};
        g.Hb_subscription_type = Hb_All_Adapters_Subscription;
        g.Hb_events = Hb_All_Events;
        strcpy(g.Hb_name, "observer");
        handle_subscribe(client, g);
        client->Csock->take_kept(); // the configuration and the groups of now
    }
    ~AdapterObserver() { delete_client_entry(client); }
    AdapterObserver(const AdapterObserver &) = delete;
    AdapterObserver &operator=(const AdapterObserver &) = delete;
    std::vector<std::pair<int, std::vector<GSid_t>>> adapter_events()
    {
        std::vector<std::pair<int, std::vector<GSid_t>>> v;
        for (const std::string &bytes : client->Csock->take_kept()) {
            const Record r = decode(client, bytes);
            if (r.kind < HB_ADAPTER_DEATH || r.kind > HB_ADAPTER_NEW_GROUP)
                continue;
            std::vector<GSid_t> ids;
            const int last = word(r.body, 0);
            for (int i = 0; i <= last; ++i) {
                GSid_t id;
                memcpy(&id, r.body.data() + 4 + 8 * static_cast<size_t>(i), 8);
                ids.push_back(id);
            }
            v.emplace_back(r.kind == HB_ADAPTER_DEATH ? Hb_Death : r.kind == HB_ADAPTER_JOIN ? Hb_Join : Hb_New_Group,
                           ids);
        }
        return v;
    }
};

// One node event a client got: its kind (Hb_Death, Hb_Join, Hb_New_Group), the nodes
// flagged and the failure identifier ("" when none).
struct NodeEvent {
    int event;
    std::vector<int> nodes;
    std::string id;
};

// A client that hears every node event; it leaves with the observer.
struct NodeObserver {
    mon_client_entry *client;
    NodeObserver()
    {
        client = new_client();
        Hb_Subscription_Group g = {};
        g.Hb_subscription_type = Hb_All_Nodes_Subscription;
        g.Hb_events = Hb_All_Events;
        strcpy(g.Hb_name, "node observer");
        handle_subscribe(client, g);
        client->Csock->take_kept(); // the configuration and the nodes of now
    }
    ~NodeObserver() { delete_client_entry(client); }
    NodeObserver(const NodeObserver &) = delete;
    NodeObserver &operator=(const NodeObserver &) = delete;
    // The node events got since the last call.
    std::vector<NodeEvent> node_events()
    {
        std::vector<NodeEvent> v;
        for (const std::string &bytes : client->Csock->take_kept()) {
            const Record r = decode(client, bytes);
            if (r.kind < HB_NODE_DEATH || r.kind > HB_NODE_NEW_GROUP)
                continue;
            v.push_back({r.kind == HB_NODE_DEATH ? Hb_Death : r.kind == HB_NODE_JOIN ? Hb_Join : Hb_New_Group,
                         nodes(r.body), r.ffdc_id});
        }
        return v;
    }
};

} // namespace tpsvrec

#endif
