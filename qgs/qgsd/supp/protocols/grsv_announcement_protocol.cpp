// Announcements. A time-limit announcement is born approved, hangs off the protocol whose
// vote it reports and ends with it; each of that protocol's broadcasts carries only the
// providers not reported before, so a daemon hears of each once. A responsiveness
// announcement is queued, shipped, executed and broadcast like any one-phase request.
#include <grsv_announcement_protocol.h>

#include <string.h>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Counts constructions and destructions of this class across the daemon; the difference is the
// number of announcements alive. initAnnouncement raises the first for every constructor, and the
// destructor raises the second.
long SAnnouncementProtocol::numberOfSAnnouncementProtocolsConstructed = 0;
long SAnnouncementProtocol::numberOfSAnnouncementProtocolsDestructed = 0;

namespace {

// Set at construction, never read: finds an announcement in a core image.
constexpr int32_t kAnnouncementMarker = 0x414E4E43;

} // namespace

// Common start of the three constructors. With interimReport at 0, FillChangingProviders writes
// the list from its first entry until ReportChangingProviders asks for less.
void SAnnouncementProtocol::initAnnouncement()
{
    ++numberOfSAnnouncementProtocolsConstructed;
    changingMemberFlag = kAnnouncementMarker;
    interimReport = 0;
    batchingAllowed = 1;
}

// The constructors call this last, so that WriteData shows the fields they have set. The text line
// goes out at either trace level, the full data only at TRACE_DEBUG3.
void SAnnouncementProtocol::traceConstructed(const char *what)
{
    if (!TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3))
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << what << endl;
    if (TRACEABLE(TRACE_DEBUG3)) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE;
        WriteData(_traceStream);
        _traceStream << endl;
    }
}

// The time-limit form. The provider may be null: UpdateProtocolTimeOut makes an empty announcement
// this way and then appends the ids its broadcast names.
SAnnouncementProtocol::SAnnouncementProtocol(SGroup *group, SProvider *provider)
    : SVProtocol(kProtVotingTimeLimit, group, provider, nullptr)
{
    initAnnouncement();
    responseRC = -1;
    sendToGL = 0;
    if (provider != nullptr)
        AppendChangingMember(provider, kSuppFailureTimeLimit);
    numPhases = 1;
    thisPhase = 1;
    timeLimit = 0;
    currentDefaultVote = SVote::kSuppVoteNoneGiven;
    // The summary code depends on the type alone here, so the -1 in responseRC has no effect on
    // it.
    summaryCode = OnePhaseSummaryCode();
    // Approved from the start, since no vote is held on a time-limit report.
    state = kPrStatApproved;
    traceConstructed("Constucted an announcement (time limit exceeded) protocol!");
}

// The responsiveness form. The result is kept in responseRC, which BuildMessage puts into the
// request and OnePhaseSummaryCode turns into the response or no-response code.
SAnnouncementProtocol::SAnnouncementProtocol(int result, SGroup *group, SProvider *provider)
    : SVProtocol(kProtResponsiveness, group, provider, nullptr)
{
    initAnnouncement();
    responseRC = result;
    if (provider != nullptr)
        AppendChangingMember(provider, kSuppFailureResponsiveness);
    numPhases = 1;
    thisPhase = 1;
    timeLimit = 0;
    currentDefaultVote = SVote::kSuppVoteNoneGiven;
    sendToGL = 1;
    traceConstructed("Constucted an announcement (responsiveness) protocol!");
}

// The copy made for a leader's broadcast. Phases, state and token are left to UpdateProtocol, and
// the providers to UpdateProtocolResponsiveness.
SAnnouncementProtocol::SAnnouncementProtocol(ESVProtocolType announcementType, SGroup *group)
    : SVProtocol(announcementType, group, group != nullptr ? group->qgsProvider : nullptr, nullptr)
{
    initAnnouncement();
    sendToGL = 0;
    // The broadcast handler counts on the copy holding the executing slot once it is constructed:
    // when a later section fails, it clears the slot only if it finds this protocol there.
    if (group != nullptr && group->protocolManager != nullptr)
        group->protocolManager->SetExecutingProtocol(this);
    traceConstructed("Constucted an empty announcement protocol!");
}

SAnnouncementProtocol::~SAnnouncementProtocol()
{
    // Count and pointer are reset before the trace below, because WriteData would otherwise walk
    // the freed entries.
    changingCount = 0;
    delete[] changingMembers;
    changingMembers = nullptr;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing protocol" << endl;
        WriteData(_traceStream);
    }
    ++numberOfSAnnouncementProtocolsDestructed;
}

void SAnnouncementProtocol::ExecutePostBroadcast()
{
    if (IsProtocolCompleted())
        return;
    // The group's own provider takes the proposer's place before the common steps run, whoever
    // proposed the announcement.
    if (myGroup != nullptr)
        proposer = myGroup->qgsProvider;
    SVProtocol::ExecutePostBroadcast();
}

// The argument is ignored: sendToGL decides. It starts as 1 only in the responsiveness form made
// with a result, so time-limit reports and broadcast copies stay here unless SetSendToGL changes
// that.
void SAnnouncementProtocol::SendToGL(Boolean)
{
    if (!sendToGL)
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Announcement protocol sending myself to the GL." << endl;
    SVProtocol::SendToGL(1);
}

void SAnnouncementProtocol::SetSendToGL(Boolean send)
{
    sendToGL = send;
}

int SAnnouncementProtocol::AppendChangingMember(const SProviderId *id, ESuppFailureReasons reason)
{
    if (id == nullptr)
        return changingCount;
    // A provider is listed once. A second append of the same id keeps the first reason and returns
    // the count unchanged.
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].id == *id)
            return changingCount;
    // The array grows by a fixed step when full. The entries are copied before the old array is
    // freed, and the object owns the new one.
    if (changingCount >= changingMemberSlots) {
        const SVSuppIndex slots = changingMemberSlots + kChangingMembersBaseSlots;
        auto *grown = new SAnnouncementEntry[static_cast<size_t>(slots)];
        for (SVSuppIndex i = 0; i < changingCount; ++i)
            grown[i] = changingMembers[i];
        delete[] changingMembers;
        changingMembers = grown;
        changingMemberSlots = slots;
    }
    changingMembers[changingCount].id = *id;
    changingMembers[changingCount].reason = reason;
    return ++changingCount;
}

int SAnnouncementProtocol::AppendChangingMember(const SProviderId *id)
{
    return AppendChangingMember(id, kSuppFailureTimeLimit);
}

int SAnnouncementProtocol::AppendChangingMember(SProvider *provider, ESuppFailureReasons reason)
{
    return provider != nullptr ? AppendChangingMember(provider->GetProviderId(), reason) : changingCount;
}

int SAnnouncementProtocol::AppendChangingMember(SProvider *provider)
{
    return AppendChangingMember(provider, kSuppFailureTimeLimit);
}

Boolean SAnnouncementProtocol::MyAnnouncementProtocol(const SProviderId *id) const
{
    if (id == nullptr)
        return 0;
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].id == *id)
            return 1;
    return 0;
}

uint8_t *SAnnouncementProtocol::FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external)
{
    // An interim report starts after the entries already reported. With changingCount 5 and
    // oldChangingCount 3, from is 3 and toWrite is 2, so entries 3 and 4 are written.
    const SVSuppIndex from = interimReport ? oldChangingCount : 0;
    SVSuppIndex toWrite = changingCount - from;
    if (count != toWrite) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: counts(changing/old/report/input)[" << changingCount << "/"
                     << oldChangingCount << "/" << toWrite << "/" << count << "]" << endl;
        WriteData(_traceStream);
        // The caller sized its buffer for count: never write more than that.
        if (count >= 0 && count < toWrite)
            toWrite = count;
    }
    // The stored count is the number of entries that follow, even when it differs from the
    // caller's count, so a reader stays in step.
    position = StoreIntegerCount(position, static_cast<uint32_t>(toWrite), countWidth);
    for (SVSuppIndex i = from; i < from + toWrite; ++i)
        position = external ? changingMembers[i].id.FlattenClient(position) : changingMembers[i].id.FlattenDaemon(position);
    return position;
}

// The caller passes the number of unreported providers, changingCount less oldChangingCount. Two
// providers reported first and a third added later make the next call write just the third.
uint8_t *SAnnouncementProtocol::ReportChangingProviders(int count, int countWidth, uint8_t *position, Boolean external)
{
    interimReport = 1;
    position = FillChangingProviders(count, countWidth, position, external);
    interimReport = 0;
    // This must come after the fill, which takes its starting entry from oldChangingCount; moved
    // earlier, the report would be empty.
    oldChangingCount = changingCount;
    return position;
}

int SAnnouncementProtocol::NumberLocalVoters()
{
    return myGroup != nullptr ? myGroup->NumLocalProviders() : 0;
}

int SAnnouncementProtocol::NumberLocalsToBeNotified()
{
    return myGroup != nullptr ? myGroup->NumLocalMembers() : 0;
}

void SAnnouncementProtocol::WriteData(TraceStream &ts)
{
    ts << "SAnnouncementProtocol: ";
    SVProtocol::WriteData(ts);
    // This is the state the destructor leaves behind: slots were counted, but the array is gone.
    if (changingMembers == nullptr && changingCount == 0 && changingMemberSlots > 0) {
        ts << "\nChanging providers have been deleted!";
        return;
    }
    ts << "\nHave[" << changingCount << "] members in [" << changingMemberSlots << "] slots in announcement.\n";
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        ts << " " << changingMembers[i].id;
}

void SAnnouncementProtocol::ApprovedPostBroadcast()
{
    SVProtocol::ApprovedPostBroadcast();
    if (myGroup != nullptr && myGroup->protocolManager != nullptr)
        myGroup->protocolManager->IncrApprovedAnnouncement();
}

// An announcement has no vote: a rejected or continuing one can only come from a peer's
// broadcast, so it is traced and dropped rather than the daemon stopped.
void SAnnouncementProtocol::RejectedPostBroadcast()
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: cannot have rejected announcement protocol!" << endl;
    WriteData(_traceStream);
    _traceStream << endl;
    // Marking it completed makes a later ExecutePostBroadcast return at once.
    OrState(kPrStatCompleted);
}

void SAnnouncementProtocol::ContinuingPostBroadcast()
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: cannot have continuing announcement protocol!" << endl;
    WriteData(_traceStream);
    _traceStream << endl;
    OrState(kPrStatCompleted);
}

void SAnnouncementProtocol::SendLocalNotification()
{
    if (myGroup != nullptr && suppNotice != nullptr)
        myGroup->SendLocalNotification(suppNotice);
}

// More than one provider is traced as an error, but the request is still built. The previous
// message is freed first, as the protocol owns it.
int SAnnouncementProtocol::BuildMessage()
{
    if (changingCount > 1)
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: Trying to send announcement request but [" << changingCount
                     << "] providers - too many!" << endl;
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kAnnouncementRequestMsg, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateAnnouncementRequest(responseRC);
    return daemonMessageSize;
}

int SAnnouncementProtocol::BuildBroadcast()
{
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kOnePhaseBcastMsg, myGroup, this, protocolToken, proposer);
    // The receiving daemon takes a one-phase broadcast only with an approved state, and for this
    // kind only the announcement section, so state must be approved before this runs. The count is
    // the whole list, matching a fill with interimReport at 0.
    daemonMessageSize = daemonMessage->CreateProtocolBcast(type, kBcastHasAnnouncementInfo, state, 0, changingCount, 0);
    return daemonMessageSize;
}

int SAnnouncementProtocol::BuildNotification()
{
    // The notice stays with the protocol for SendLocalNotification, which sends nothing until one
    // has been built.
    delete suppNotice;
    suppNotice = new SSuppNotice(this, kSNoTypeAnnouncement, kSReqTypeResponsiveness);
    return suppNotice->CreateAnnouncementNotification(changingCount);
}

// Both kinds of announcement report the responsiveness type, time-limit ones included, as
// BuildNotification does.
int SAnnouncementProtocol::ProtocolNotificationType() const
{
    return kSReqTypeResponsiveness;
}

uint32_t SAnnouncementProtocol::OnePhaseSummaryCode() const
{
    if (type == kProtVotingTimeLimit)
        return GR_SV_TIME_LIMIT_EXCEEDED;
    // Any nonzero result counts as a response; 0 means none came.
    return responseRC != 0 ? GR_SV_RESPONSIVENESS_RESPONSE : GR_SV_RESPONSIVENESS_NO_RESPONSE;
}
