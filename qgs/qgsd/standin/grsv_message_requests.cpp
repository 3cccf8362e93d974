// What the interim broadcast handlers (grsv_message_bcasts.cpp) share with the leader's
// request handlers (supp/grsv_leader_requests.cpp) until the broadcast layer lands: a
// received header's token, a received deactivate flag as a name, and the phases a
// one-phase expel may run its scripts in.
#include <grsv_message_handlers.h>

#include <string>

SProtocolToken WireHeaderToken(const SWireHeader &h)
{
    return SProtocolToken(SequenceNum(static_cast<unsigned short>(h.sequence)), static_cast<int32_t>(h.stateLevel));
}

STSuppNames *WireFlagName(const SWireValue &flag)
{
    if (flag.length == 0)
        return nullptr;
    return new STSuppNames(std::string(reinterpret_cast<const char *>(flag.bytes), flag.length).c_str());
}

bool ExpelPhasesAcceptable(uint16_t numPhases, uint32_t deactivatePhase)
{
    return (numPhases == 1 && deactivatePhase <= 1) || (numPhases == 2 && deactivatePhase <= 0xFFFF);
}
