// The failure protocol's bytes: the failure block of a broadcast, the failing-provider
// request to the leader, and the daemon-message handlers that build and read them. A
// count is compared with what is left divided by the entry size before anything is
// taken; a message that does not fit is dropped and counted by its caller.
#include <grsv_daemon_wire.h>

#include <string.h>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

template <typename T> uint8_t *put(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

template <typename T> const uint8_t *get(const uint8_t *p, T *v)
{
    memcpy(v, p, sizeof *v);
    return p + sizeof *v;
}

} // namespace

size_t WireFailureBlockSize(size_t count)
{
    if (count > (kMaxDaemonMessageBytes - 4) / kWireFailureEntryBytes)
        return kMaxDaemonMessageBytes + 1;
    return 4 + count * kWireFailureEntryBytes;
}

uint8_t *WriteWireFailureBlock(const std::vector<SWireFailure> &failures, uint8_t *out)
{
    out = put<int32_t>(out, static_cast<int32_t>(failures.size()));
    for (const SWireFailure &f : failures) {
        out = put<int32_t>(out, f.reason);
        out = put<int32_t>(out, f.code);
        out = f.id.FlattenDaemon(out);
    }
    return out;
}

bool ReadWireFailureBlock(const uint8_t *data, size_t length, std::vector<SWireFailure> *out, size_t *used)
{
    out->clear();
    int32_t count;
    if (data == nullptr || length < 4)
        return false;
    data = get(data, &count);
    if (count < 0 || static_cast<size_t>(count) > (length - 4) / kWireFailureEntryBytes)
        return false;
    out->resize(static_cast<size_t>(count));
    for (SWireFailure &f : *out) {
        data = get(data, &f.reason);
        data = get(data, &f.code);
        SProviderId::ReadDaemon(data, SProviderId::kDaemonSize, &f.id);
        data += SProviderId::kDaemonSize;
    }
    *used = 4 + static_cast<size_t>(count) * kWireFailureEntryBytes;
    return true;
}

size_t WriteWireFailureRequest(const SWireFailureRequest &r, std::vector<uint8_t> *out)
{
    out->clear();
    if (r.failures.size() > (kMaxDaemonMessageBytes - kWireHeaderBytes - 4) / kWireFailureRequestEntryBytes)
        return 0;
    const size_t size = kWireHeaderBytes + 4 + r.failures.size() * kWireFailureRequestEntryBytes;
    out->assign(size, 0);
    WriteWireHeaderAt(r.header, size, out->data());
    uint8_t *p = put<int32_t>(out->data() + kWireHeaderBytes, static_cast<int32_t>(r.failures.size()));
    for (const SWireFailure &f : r.failures) {
        p = put<int32_t>(p, f.reason);
        p = f.id.FlattenDaemon(p);
    }
    return size;
}

bool ReadWireFailureRequest(const uint8_t *data, size_t length, SWireFailureRequest *out)
{
    out->failures.clear();
    if (data == nullptr || !ReadWireHeader(data, length, &out->header) ||
        out->header.type != SDaemonMessage::kFailingProviderMsg || length < kWireHeaderBytes + 4)
        return false;
    int32_t count;
    const uint8_t *p = get(data + kWireHeaderBytes, &count);
    if (count < 0 ||
        static_cast<size_t>(count) > (length - kWireHeaderBytes - 4) / kWireFailureRequestEntryBytes)
        return false;
    out->failures.resize(static_cast<size_t>(count));
    for (SWireFailure &f : out->failures) {
        p = get(p, &f.reason);
        SProviderId::ReadDaemon(p, SProviderId::kDaemonSize, &f.id);
        p += SProviderId::kDaemonSize;
    }
    return true;
}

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
