// A client's subscriber: its subscription is built with it, apart from the member
// record (grsv_provider.cpp) so that only the programs that subscribe link the
// subscription protocol.
#include <grsv_provider.h>

#include <algorithm>

#include <grsv_client_values.h>
#include <grsv_group_names.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

SSubscriber::SSubscriber(SSupplicant *c, int32_t tok, unsigned bits, uint16_t instance, SGroup *g,
                         SGroupName *name, SSuppContainer *request)
    : SVSuppMember(tok, nullptr, gMyNodeId.getNodeNum(), nullptr, gkSubscriberMember, g, nullptr), client(c),
      subscriptions(bits)
{
    providerId = SProviderId(gMyNodeId.getNodeNum(), instance, static_cast<unsigned short>(0));
    localMember = gkTRUE;
    subscribe(g, name, request);
}

SSubscriber::SSubscriber(int32_t tok, SMemberName *name, NodeNum node, SSupplicant *c, unsigned bits,
                         SSuppContainer *request, SGroupName *groupName, SGroup *g)
    : SVSuppMember(tok, name, node, c, gkSubscriberMember, g, nullptr), client(c), subscriptions(bits)
{
    // Subscribers are told apart by their instance only within the client's node.
    static uint16_t instance = 0;
    instance = static_cast<uint16_t>(instance % 0x7FFF + 1);
    providerId = SProviderId(node, instance, static_cast<unsigned short>(0));
    localMember = gkTRUE;
    subscribe(g, groupName, request);
}

void SSubscriber::subscribe(SGroup *g, SGroupName *name, SSuppContainer *request)
{
    sGroup = g;
    lastRequest = new SSubscribeProtocol(this, g, name, request);
    if (deleteLastRequest) {
        settled = gkTRUE;
        SVProtocol *p = lastRequest;
        lastRequest = nullptr;
        delete p;
    }
}
