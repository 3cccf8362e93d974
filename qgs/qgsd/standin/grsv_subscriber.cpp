// A client's subscriber: its subscription is built with it, apart from the member
// record (grsv_provider.cpp) so that only the programs that subscribe link the
// subscription protocol.
#include <grsv_provider.h>

#include <grsv_subscribe_protocol.h>

SSubscriber::SSubscriber(SSupplicant *c, int32_t token, unsigned bits, uint16_t instance, SGroup *g,
                         SGroupName *name, SSuppContainer *request)
    : client(c), memberToken(token), subscriptions(bits)
{
    memberId = SProviderId(gMyNodeId.getNodeNum(), instance, static_cast<unsigned short>(0));
    localMember = gkTRUE;
    group = g;
    lastProtocol = new SSubscribeProtocol(this, g, name, request);
    if (deleteLastRequest) {
        settled = gkTRUE;
        SVProtocol *p = lastProtocol;
        lastProtocol = nullptr;
        delete p;
    }
}
