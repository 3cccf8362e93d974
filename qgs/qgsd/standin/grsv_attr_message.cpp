// The daemon messages of the attribute change and of the announcements: their requests to
// the leader, the leader's handlers of them, and the readers of the attribute and
// announcement blocks of a broadcast. Every reader goes through the wire layer first, so
// nothing is taken from the bytes before their counts were checked against the length.
#include <grsv_daemon_message.h>

#include <grsv_announcement_protocol.h>
#include <grsv_change_attr_protocol.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

int SDaemonMessage::CreateChangeAttrRequest(const SGroupAttributes *attributes, uint16_t phases, uint16_t seconds)
{
    bytes.clear();
    if (attributes == nullptr)
        return 0;
    SWireChangeAttrRequest c;
    c.header = header(kSuppMsgGoingToGL, kSReqTypeAttrChange);
    attributes->Flatten(c.attributes.data());
    c.numPhases = phases;
    c.timeLimit = seconds;
    return static_cast<int>(WriteWireChangeAttrRequest(c, &bytes));
}

int SDaemonMessage::CreateAnnouncementRequest(int result)
{
    SWireAnnouncementRequest a;
    a.header = header(kSuppMsgGoingToGL, kSReqTypeResponsiveness);
    a.responseRC = result;
    return static_cast<int>(WriteWireAnnouncementRequest(a, &bytes));
}

void SDaemonMessage::HandleChangeAttrRequest()
{
    SWireChangeAttrRequest c;
    SGroupAttributes *asked = nullptr;
    if (group == nullptr || !ReadWireChangeAttrRequest(bytes.data(), bytes.size(), &c) ||
        !SGroupAttributes::Read(c.attributes.data(), c.attributes.size(), &asked)) {
        if (group != nullptr)
            ++group->numberDroppedMessages;
        return;
    }
    SProvider *requester = group->FindProvider(&c.header.proposer);
    if (requester == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received an attribute change proposal, but no matching provider! "
                     << "Sending provider id " << c.header.proposer << endl;
        delete asked;
        return;
    }
    // The requester's daemon checked the source-reflection phases of its client's request.
    auto *change = new SChangeAttrProtocol(&token, c.numPhases >= 2 ? 2 : 1, c.timeLimit, gkTRUE, asked, nullptr);
    requester->HandleProtocolProposalMessage(&c.header.proposer, change);
}

void SDaemonMessage::HandleAnnouncementRequest()
{
    SWireAnnouncementRequest a;
    if (group == nullptr || !ReadWireAnnouncementRequest(bytes.data(), bytes.size(), &a)) {
        if (group != nullptr)
            ++group->numberDroppedMessages;
        return;
    }
    SProvider *provider = group->FindProvider(&a.header.proposer);
    if (provider == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received an announcement proposal, but no matching provider! "
                     << "Sending provider id " << a.header.proposer << endl;
        return;
    }
    group->ChangedResponsivenessResult(provider, &a.header.proposer, a.responseRC);
}

const uint8_t *SDaemonMessage::UpdateProtocolAttributes(SVProtocol *p)
{
    SWireBcast b;
    SGroupAttributes *proposed = nullptr;
    if (p == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b) || (b.contents & kBcastHasChangeAttrInfo) == 0 ||
        !SGroupAttributes::Read(b.changeAttributes.data(), b.changeAttributes.size(), &proposed))
        return nullptr;
    p->SetProposedGroupAttributes(proposed);
    // The block is the message's last: its end is the message's.
    return bytes.data() + bytes.size();
}

// The announced ids of a broadcast, appended to the announcement: duplicates fall away.
static bool appendAnnounced(const std::vector<uint8_t> &bytes, SAnnouncementProtocol *announcement)
{
    SWireBcast b;
    if (announcement == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b) ||
        (b.contents & kBcastHasAnnouncementInfo) == 0)
        return false;
    for (const SProviderId &id : b.announced)
        announcement->AppendChangingMember(&id, kSuppFailureTimeLimit);
    return true;
}

bool SDaemonMessage::UpdateProtocolResponsiveness(SVProtocol *p)
{
    auto *announcement = dynamic_cast<SAnnouncementProtocol *>(p);
    return announcement != nullptr && appendAnnounced(bytes, announcement);
}

bool SDaemonMessage::UpdateProtocolTimeOut(SVProtocol *p)
{
    SWireBcast b;
    if (p == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b) || (b.contents & kBcastHasAnnouncementInfo) == 0)
        return false;
    if (p->GetTimeOutProtocol() == nullptr)
        p->SetTimeOutProtocol(new SAnnouncementProtocol(group, nullptr));
    return appendAnnounced(bytes, p->GetTimeOutProtocol());
}
