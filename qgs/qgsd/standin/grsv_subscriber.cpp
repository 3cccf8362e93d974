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

SSubscriber *SSupplicant::HandleSubscribe(const std::string &name, unsigned bits, int32_t token)
{
    // Cut to the client records' width as a join's name is; the null name's placeholder
    // would make a group of no name.
    const size_t length = std::min<size_t>(name.size(), SGroupName::fgMaxLength2);
    auto *asked = new SGroupName(name.data(), static_cast<unsigned>(length));
    if (length == 0 || asked->IsNull()) {
        delete asked;
        _traceStream << TRACE_WARNING << GRSV_HERE << "Subscribe request without a group name refused." << endl;
        SSuppNotice notice(kSNoTypeDelayedError, kSReqTypeSubscribe);
        notice.CreateDelayedErrorNotification(SProtocolToken(), GR_SV_INVALID_GROUP, nullptr);
        SendMessage(&notice);
        return nullptr;
    }
    SGroup *group = SSuppControl::gSSuppControl != nullptr ? SSuppControl::gSSuppControl->FindGroup(*asked) : nullptr;
    // Subscribers are told apart by their instance only within the client's node.
    static uint16_t instance = 0;
    instance = static_cast<uint16_t>(instance % 0x7FFF + 1);
    auto *s = new SSubscriber(this, token, bits, instance, group, asked, nullptr);
    if (s->IsSubscriptionSettled() && s->IsSubscriptionRejected()) {
        delete s; // told already
        return nullptr;
    }
    AddSubscriber(s);
    return s;
}
