// Helpers the name server's tests and fuzz target share.
#ifndef NS_TEST_UTIL_H
#define NS_TEST_UTIL_H

#include <string.h>

#include <initializer_list>
#include <new>
#include <vector>

#include <grsv_meta_group.h>
#include <grsv_ns.h>
#include <grsv_ns_groups.h>
#include <grsv_ns_messages.h>
#include <pbs_container.h>
#include <pm_node_list.h>

// Every timer of gNS deleted (each clears its field on the way).
inline void ns_delete_timers()
{
    delete gNS.grovelCallBack;
    delete gNS.proclaimCallBack;
    delete gNS.insertingTimer;
    delete gNS.coronationTimer;
    delete gNS.dieTimer;
    delete gNS.uncertainTimer;
    delete gNS.pendingInsertTimer;
}

// gNS as at program start: its timers and groups gone, the object built anew.
inline void ns_restart()
{
    ns_delete_timers();
    if (gNS.nsGroup != nullptr)
        gNS.nsGroup->decrementRefCount();
    if (gNS.grovelGroup != nullptr)
        gNS.grovelGroup->decrementRefCount();
    gNS.~NS();
    new (&gNS) NS();
}

// Every group record destroyed and the table emptied, its slots' incarnations with it.
inline void ns_clear_groups()
{
    for (unsigned i = 0; i < gNsAnchor.max; ++i)
        delete gNsAnchor.nsa[i].nsGroup;
    delete[] gNsAnchor.nsa;
    gNsAnchor.nsa = nullptr;
    gNsAnchor.max = 0;
}

// This daemon the name server (kBecomeNS, no protocol running) of domain d, whose nodes 1
// to nodes are up and in its group (the name server with d's incarnation, the others 1),
// with no group records; its group, which ns_end_name_server takes away again.
inline NsMGGroup *ns_as_name_server(const DomainId &d, NodeNum nodes)
{
    auto *ns = new NsMGGroup("ZtheNameServerXY");
    gNS.nsGroup = ns;
    gNS.thePMNodeList->resetAllNodes();
    for (NodeNum n = 1; n <= nodes; ++n) {
        gNS.thePMNodeList->setNode(n);
        ns->AddNode(n, n == d.nodeNum ? d.nodeIncarnation : SequenceNum(1));
    }
    ns->MGData.justCreated = 0;
    gNS.domainId = d;
    gNS.noNS = 0;
    gNS.nsState = NS::kBecomeNS;
    gNS.protocolInProgress = NS::kNoProtocol;
    ns_clear_groups();
    return ns;
}

// No name server again, and no group records.
inline void ns_end_name_server(NsMGGroup *ns)
{
    ns_clear_groups();
    gNS.nsGroup = nullptr;
    delete ns;
    gNS.noNS = 1;
    gNS.nsState = NS::kUncertain;
    gNS.domainId = DomainId();
}

// A received message: a head naming domain d (little-endian) followed by the head's other
// twelve bytes, then the payload; null when the container refuses it.
inline PBContainer *ns_received(const DomainId &d, std::initializer_list<uint8_t> rest,
                                const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> m = {static_cast<uint8_t>(d.nodeNum), static_cast<uint8_t>(d.nodeNum >> 8),
                              static_cast<uint8_t>(d.nodeIncarnation.GetValue()),
                              static_cast<uint8_t>(d.nodeIncarnation.GetValue() >> 8)};
    m.insert(m.end(), rest);
    m.insert(m.end(), payload.begin(), payload.end());
    auto *c = new PBContainer(static_cast<unsigned>(m.size() - kPBHeaderLength));
    memcpy(c->message, m.data(), m.size());
    if (!c->TakeReceived(static_cast<unsigned>(m.size()))) {
        delete c;
        return nullptr;
    }
    return c;
}

// A message body as the wire carries it, its trailing bytes included.
template <typename T> std::vector<uint8_t> ns_bytes(const T &body)
{
    std::vector<uint8_t> b(sizeof body);
    memcpy(b.data(), &body, sizeof body);
    b.resize(NsPayloadSize(body.nsMsgType));
    return b;
}

#endif
