// The failure protocol's daemon messages for a group: the request a daemon sends the
// leader, the leader's handling of it, and every daemon's read of the failure block of a
// broadcast. The bytes are grsv_failure_wire.cpp's.
#include <grsv_daemon_message.h>

#include <grsv_daemon_wire.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

bool WireFailuresOf(SVProtocol *protocol, int count, std::vector<SWireFailure> *out)
{
    out->clear();
    if (protocol == nullptr || count < 0 || WireFailureBlockSize(static_cast<size_t>(count)) > kMaxDaemonMessageBytes)
        return false;
    std::vector<uint8_t> buf(WireFailureBlockSize(static_cast<size_t>(count)), 0);
    uint8_t *end = protocol->FillLeaveInfo(count, 4, 4, 4, static_cast<int>(SProviderId::kDaemonSize), buf.data());
    size_t used = 0;
    return end == buf.data() + buf.size() && ReadWireFailureBlock(buf.data(), buf.size(), out, &used) &&
           out->size() == static_cast<size_t>(count);
}

// ---- the daemon messages of a failure

int SDaemonMessage::CreateFailureRequest(int count, const ESuppFailureReasons *reasons, const SProviderId *ids)
{
    bytes.clear();
    if (count < 0 || (count > 0 && (reasons == nullptr || ids == nullptr)))
        return 0;
    SWireFailureRequest r;
    r.header = header(kSuppMsgGoingToGL, kSReqTypeFailureLeave);
    for (int i = 0; i < count; ++i)
        r.failures.push_back(SWireFailure{reasons[i], 0, ids[i]});
    return static_cast<int>(WriteWireFailureRequest(r, &bytes));
}

void SDaemonMessage::HandleFailureRequest()
{
    SWireFailureRequest r;
    if (group == nullptr || !ReadWireFailureRequest(bytes.data(), bytes.size(), &r)) {
        if (group != nullptr)
            ++group->numberDroppedMessages;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Failure request from node " << r.header.node << " for "
                 << group->Name().c_str() << ": " << static_cast<int>(r.failures.size()) << " member(s)." << endl;
    for (const SWireFailure &f : r.failures) {
        SProvider *provider = group->FindProvider(&f.id);
        // A sender reports only its own node's providers; the leader sees the rest itself.
        if (provider == nullptr || f.id.node != r.header.node) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Failure request for " << f.id << " from node "
                         << r.header.node << " names no provider of that node: skipped." << endl;
            continue;
        }
        group->ProviderSupplicantFailed(provider, 0, 0, static_cast<ESuppFailureReasons>(f.reason));
    }
}

bool SDaemonMessage::UpdateProtocolFailures(SVProtocol *protocol)
{
    SWireBcast b;
    auto *failure = dynamic_cast<SFailureProtocol *>(protocol);
    if (failure == nullptr || group == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b) ||
        (b.contents & kBcastHasFailureInfo) == 0)
        return false;
    struct Member {
        SProvider *provider;
        ESuppFailureReasons reason;
    };
    std::vector<Member> members;
    for (const SWireFailure &f : b.failures) {
        SProvider *provider = group->FindProvider(&f.id);
        bool twice = false;
        for (const Member &m : members)
            twice = twice || m.provider == provider;
        if (provider == nullptr || twice) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Failure broadcast names " << f.id
                         << ", no provider of the group here or named twice: skipped." << endl;
            continue;
        }
        members.push_back({provider, static_cast<ESuppFailureReasons>(f.reason)});
    }
    // Nobody this daemon knows, or a batch in a group that does not batch: not one it can
    // run.
    if (members.empty() || (members.size() > 1 && !failure->GetBatchingAllowed())) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Failure broadcast with [" << static_cast<int>(members.size())
                     << "] known members for group " << group->Name().c_str() << ": dropped." << endl;
        return false;
    }
    for (const Member &m : members) {
        // The leader decides: this daemon's own proposals for the member are answered.
        if (group->protocolManager != nullptr)
            group->protocolManager->CancelFailureProtocol(m.provider->GetProviderId(), SProtocolMgr::kCancelDispose,
                                                          1, kSuppFailureNone);
        m.provider->MarkMemberFailed(m.reason);
        failure->AppendChangingMember(m.provider, m.reason);
    }
    return true;
}
