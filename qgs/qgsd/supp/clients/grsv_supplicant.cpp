// A client connection: its identity, its init, its socket's failure and its member
// slots. The slot table is indexed by the client's own tokens, so every token is checked
// against kMaxMembershipSlots before it indexes anything; the table grows by 8 (or to
// the token + 2) and never shrinks.
#include <grsv_supplicant.h>

#include <string.h>
#include <sys/socket.h>

#include <cu_sys_info.h>

#include <grsv_provider.h>
#include <grsv_responsiveness.h>
#include <grsv_supp_control.h>
#include <grsv_supp_message.h>
#include <grsv_supp_names.h>
#include <grsv_topology_client.h>
#include <grsv_trace.h>

// Counts the live clients: raised at the end of construction, lowered in the destructor, and
// printed by WriteData.
int SSupplicant::fgNumberSupplicants = 0;
// Marks a slot that is claimed but has no member yet. A slot holds null when free, this marker
// when reserved, or a real member pointer. The value 1 is not an object, so code must rule the
// marker out before it dereferences a slot.
SVSuppMember *const SSupplicant::kMemberSlotReserved = reinterpret_cast<SVSuppMember *>(1);

int SSupplicant::maxProviders = 0;
int SSupplicant::maxSubscribers = 0;

// Both bounds are static, so one pair serves all clients and a later call replaces the earlier
// values.
void SSupplicant::SetMemberBounds(int providers, int subscribers)
{
    maxProviders = providers;
    maxSubscribers = subscribers;
}

SSupplicant::SSupplicant(int sfd, unsigned u, unsigned g, int idAvailable)
    : connected_uid(u), connected_gid(g), connected_id_available(idAvailable != 0 ? gkTRUE : gkFALSE), fd(sfd)
{
    // The peer's process as the kernel knows it: an init naming another is refused (its
    // pid would be a deactivate script's argument and the status's process).
    ucred cred{};
    socklen_t len = sizeof cred;
    // The length is checked as well as the return code, so a short answer is not taken as
    // credentials. With a negative descriptor or a failed call, connected_pid and the ids passed
    // in stay as they were.
    if (sfd >= 0 && getsockopt(sfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
        connected_pid = cred.pid;
        if (!connected_id_available) {
            // A peer is never left unchecked: the kernel's word where the acceptor had none.
            connected_uid = cred.uid;
            connected_gid = cred.gid;
            connected_id_available = gkTRUE;
        }
    }
    suppSocket = new SSuppSocket(sfd, this);
    membershipSlots = kMembershipBaseSlots;
    // The trailing parentheses zero the array, so each slot starts out null, which means free.
    // Without them the slots would hold garbage that later tests would take for members.
    memberships = new SVSuppMember *[membershipSlots]();
    // Runs parallel to memberships: the same index names the same token in both, so the two arrays
    // must always have the same length.
    goodbyeElements = new SSuppFailure *[membershipSlots]();
    ++fgNumberSupplicants;
    // Registration comes last, so the control object is handed a client whose socket and slot
    // arrays already exist.
    if (SSuppControl::gSSuppControl != nullptr)
        SSuppControl::gSSuppControl->AddSupplicant(this);
}

// Tears down in a fixed order: jobs and requests first, then members and goodbye jobs, then the
// arrays, and the socket object last. Members are told of the failure while the slot table and the
// socket still exist.
SSupplicant::~SSupplicant()
{
    // Its jobs go with it: no check falls due for a gone client.
    delete responsiveness;
    responsiveness = nullptr;
    delete deactivate;
    deactivate = nullptr;
    delete currDirectory;
    currDirectory = nullptr;
    // Requests not yet handled go with their client.
    while (!pendingRequests.empty()) {
        // Each request is taken off the list and told to forget this client before it is deleted,
        // so its deletion has no reason to reach back into a half-destroyed object. Working from
        // the back holds no iterator that a change to the list could invalidate.
        SSuppMessage *job = pendingRequests.back();
        pendingRequests.pop_back();
        job->ForgetSupplicant();
        delete job;
    }
    for (SMemberIndex i = 0; i < membershipSlots; ++i) {
        // Skips free and reserved slots; calling a method through the reserved marker would
        // dereference address 1.
        if (MemberSlotValid(i)) {
            SVSuppMember *member = memberships[i];
            if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
                _traceStream << TRACE_DEBUG << GRSV_HERE << "Supplicant being deleted - has member:" << endl;
                _traceStream << TRACE_DEBUG3;
                member->WriteId(_traceStream);
                _traceStream << endl;
            }
            member->SupplicantFailed(gkFALSE);
        }
        if (goodbyeElements[i] != nullptr) {
            SSuppFailure *job = goodbyeElements[i];
            // The slot is cleared before the delete, so a ForgetJob call made meanwhile for this
            // job finds nothing to match.
            goodbyeElements[i] = nullptr;
            delete job;
        }
    }
    delete[] memberships;
    memberships = nullptr;
    delete[] goodbyeElements;
    goodbyeElements = nullptr;
    // Zero slots keeps later loops off the freed arrays. If deleting the failure job below leads
    // to ForgetJob, its loop then runs zero times instead of reading through a null table.
    membershipSlots = 0;
    // A failure job still queued (the client went another way) must not run on it.
    if (failureElement != nullptr) {
        SSuppFailure *job = failureElement;
        failureElement = nullptr;
        delete job;
    }
    if (SSuppControl::gSSuppControl != nullptr)
        SSuppControl::gSSuppControl->RemoveSupplicant(this);
    --fgNumberSupplicants;
    delete suppSocket;
    suppSocket = nullptr;
}

int SSupplicant::GetSocketFd() const
{
    // Falls back to the descriptor given at construction when there is no socket object.
    return suppSocket != nullptr ? static_cast<int>(suppSocket->GetSocketFd()) : fd;
}

// ---- init

void SSupplicant::HandleInitMessage(pid_t p, SResponsiveness *resp, STSuppNames *script, unsigned u, unsigned g,
                                    int version, STSuppNames *dir, gr_sv_socket_ctrl_t ctrl)
{
    // Only the first init counts. A repeat leaves the stored identity untouched, but the three
    // objects passed in belong to this method by then, so they are deleted here rather than
    // leaked. Deleting a null one does nothing.
    if (initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Received second init message from supplicant!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        delete resp;
        delete script;
        delete dir;
        return;
    }
    // Opens the gate for member accounting: until this is set, MoveMemberCounter and both
    // RemoveMember forms refuse to work.
    initMsgReceived = gkTRUE;
    pid = p;
    uid = u;
    gid = g;
    suppVersion = version;
    sock_ctrl = ctrl;
    // The client owns these three objects from here on, and its destructor deletes them.
    responsiveness = resp;
    deactivate = script;
    currDirectory = dir;
    cu_proc_info_t info;
    // A return of 1 means one process was found. Any other result leaves the name empty, and the
    // init carries on regardless.
    if (cu_get_proc_info_1(&info, pid) == 1) {
        // Copies a fixed 40 bytes and terminates at index 40, so the name is a valid string even
        // if the source fills all 40. The buffer needs at least 41 bytes.
        memcpy(supp_progname, info.pi_comm, 40);
        supp_progname[40] = '\0';
    } else {
        memset(supp_progname, 0, sizeof supp_progname);
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Either cu_get_proc_info() has an error, or pid="
                     << static_cast<long>(pid) << " does not exist" << endl;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << " Client connect/initialized:" << " pid: " << static_cast<long>(pid)
                 << " progname: " << supp_progname << "  uid/gid/version: [" << static_cast<long>(uid) << "/"
                 << static_cast<long>(gid) << "/" << suppVersion << "]" << " at fd=" << GetSocketFd() << endl;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Initialized supplicant!" << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG);
    }
    // Answers the init with the node number and limits. The optional adapter information follows,
    // and only if the client set that bit in its control flags.
    SSuppNotice notice(kSNoTypeNodeNumAndLimits, kSReqTypeNodeNumAndLimits);
    notice.CreateNodeNumAndLimitsNotification();
    SendMessage(&notice);
    if ((sock_ctrl & GR_SV_ENABLE_ADAPTER_INFO) != 0)
        SendAdapterInfo();
}

// Ignores its arguments: a request that ends up here is dropped without a reply or a trace line.
void SSupplicant::HandleRequest(uint16_t, int, const uint8_t *) {}

void SSupplicant::SendAdapterInfo()
{
    sendMultiAdapterInfoPackets(this);
}

// ---- the socket

Boolean SSupplicant::HandleSocketFailure(int sockFd)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Socket connection on [fd:" << sockFd << ", pid:" << static_cast<long>(pid)
                 << ", progname:" << supp_progname << "] has died!" << endl;
    if (TRACEABLE(TRACE_DEBUG3))
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
    // A non-null failureElement doubles as the "already failed" flag. The first report creates the
    // job and returns false; a repeat returns true and creates no second job.
    if (failureElement != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Connection has already been reported as failing." << endl;
        return gkTRUE;
    }
    failureElement = new SSuppFailure(this, 0, 0, 0, 0, 0);
    return gkFALSE;
}

// Drops each pointer held to the job without deleting it, so the destructor will not delete it a
// second time.
void SSupplicant::ForgetJob(SSuppFailure *job)
{
    if (failureElement == job)
        failureElement = nullptr;
    for (SMemberIndex i = 0; i < membershipSlots; ++i)
        if (goodbyeElements[i] == job)
            goodbyeElements[i] = nullptr;
}

void SSupplicant::KeepRequest(SSuppMessage *job)
{
    // Whatever is still in this list when the client goes is deleted by the destructor, so a
    // request that ends sooner has to leave through ForgetRequest first.
    pendingRequests.push_back(job);
}

void SSupplicant::ForgetRequest(SSuppMessage *job)
{
    std::erase(pendingRequests, job);
}

void SSupplicant::SendMessage(SSuppNotice *notice)
{
    // Once a failure is recorded, nothing more is written. The notice is dropped and the caller
    // gets no error, as the method returns nothing.
    if (failureElement != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Socket reported as failed, bypassing the write." << endl;
        return;
    }
    if (notice != nullptr && suppSocket != nullptr)
        suppSocket->SendMessage(*notice);
}

int SSupplicant::send_ffdc_id(FFDCID *fid)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Sending a FFDCID [" << (fid != nullptr ? fid->id : "") << "] to a supplicant ";
    WriteId(_traceStream);
    _traceStream << endl;
    // The result is 0 on every path, so it does not tell a caller whether the notice was sent.
    if (fid == nullptr)
        return 0;
    SSuppNotice notice(kSNoTypeFFDC, kSReqTypeInternalReq);
    notice.CreateFFDCNotification(*fid);
    SendMessage(&notice);
    return 0;
}

void SSupplicant::ChangedResponsivenessResult(int rc)
{
    int members = 0, providers = 0;
    for (SMemberIndex i = 0; i < membershipSlots; ++i)
        if (MemberSlotValid(i)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Supplicant changed responsiveness status, signaling member."
                         << endl;
            ++members;
            // Adds up what the members return. Three members returning 1, 0 and 1 are traced as
            // "3/2".
            providers += memberships[i]->ChangedResponsivenessResult(rc);
        }
    _traceStream << TRACE_FYI << GRSV_HERE;
    WriteId(_traceStream);
    _traceStream << "Changed responsiveness status to[" << (rc == 1 ? "OK" : "Not OK") << "] Number members/providers["
                 << members << "/" << providers << "]" << endl;
}

// ---- slots

Boolean SSupplicant::TokenInRange(SToken token, const char *request) const
{
    // Tests against the fixed maximum, not the current table size, so a token that passes may
    // still lie beyond the table. Lookups therefore make their own check against membershipSlots.
    if (token >= 0 && token < kMaxMembershipSlots)
        return gkTRUE;
    _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << request << " with token[" << token
                 << "] refused: tokens are 0 to " << (kMaxMembershipSlots - 1) << "." << endl;
    return gkFALSE;
}

SVSuppMember *SSupplicant::MemberAt(SToken token) const
{
    // The range tests must come first, as they stop MemberSlotValid from indexing outside the
    // table. A reserved slot yields null, the same as a free one.
    if (token < 0 || token >= membershipSlots || !MemberSlotValid(token))
        return nullptr;
    return memberships[token];
}

Boolean SSupplicant::GoodbyePending(SToken token) const
{
    return token >= 0 && token < membershipSlots && goodbyeElements[token] != nullptr ? gkTRUE : gkFALSE;
}

// Does more than check: on success the slot is left reserved, growing the table if needed. The
// claim lasts until AddMember replaces the marker or RemoveMember clears it. False means out of
// range, already reserved or occupied.
Boolean SSupplicant::CheckMemberSlot(SMemberIndex mi)
{
    // Callers checked the range; a stray one is refused, never grown to.
    if (mi < 0 || mi >= kMaxMembershipSlots)
        return gkFALSE;
    if (mi >= membershipSlots) {
        // With 8 slots, token 10 gives 16. Token 20 is beyond 16, so the size becomes 22, leaving
        // one spare slot after it.
        SMemberIndex grown = membershipSlots + kMembershipBaseSlots;
        if (mi >= grown)
            grown = mi + 2;
        // Capping cannot cut off the requested slot, because mi was already found to be below the
        // maximum.
        if (grown > kMaxMembershipSlots)
            grown = kMaxMembershipSlots;
        WriteIdLevel(_traceStream, TRACE_FYI);
        _traceStream << TRACE_FYI << GRSV_HERE << "Expanding memberships and goodbyeElements from [" << membershipSlots
                     << "] to [" << grown << "] slots." << endl;
        auto *m = new SVSuppMember *[grown]();
        auto *b = new SSuppFailure *[grown]();
        for (SMemberIndex i = 0; i < membershipSlots; ++i) {
            m[i] = memberships[i];
            b[i] = goodbyeElements[i];
        }
        delete[] memberships;
        delete[] goodbyeElements;
        memberships = m;
        goodbyeElements = b;
        // Updated only after the copy, whose loop relies on the old length.
        membershipSlots = grown;
    }
    // Must be tested before the occupied case at the end, which calls WriteId through the slot
    // pointer.
    if (MemberSlotReserved(mi)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Attempting to add member instance into reserved slot " << mi << " ";
        WriteId(_traceStream);
        _traceStream << endl;
        return gkFALSE;
    }
    if (MemberSlotFree(mi)) {
        memberships[mi] = kMemberSlotReserved;
        return gkTRUE;
    }
    _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                 << "Attempting to add member instance into occupied slot!" << endl;
    _traceStream << TRACE_FYI;
    memberships[mi]->WriteId(_traceStream);
    _traceStream << endl;
    WriteDataLevel(_traceStream, TRACE_FYI);
    return gkFALSE;
}

int SSupplicant::AddMember(SVSuppMember *svm, int mi)
{
    // The slot has to exist already, which a successful CheckMemberSlot for the same index
    // ensures. The real pointer then overwrites the reserved marker.
    HA_ASSERT(mi >= 0 && mi < membershipSlots);
    memberships[mi] = svm;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\nAdded member into slot " << mi << " "
                 << static_cast<const void *>(svm) << endl;
    return IncrementMemberCounter(svm);
}

// Shared by increment and decrement, with by as 1 or -1. Returns the new total: with 2 providers
// and 1 subscriber, removing the subscriber gives 2. An unknown kind changes neither count, and 0
// comes back before init.
int SSupplicant::MoveMemberCounter(SVSuppMember *svm, int by)
{
    const bool up = by > 0;
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "In "
                     << (up ? "Increment" : "Decrement") << " without having received the init message!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return 0;
    }
    const MemberType kind = svm->KindOfMember();
    if (kind == gkProviderMember)
        numberLocalProviders += by;
    else if (kind == gkSubscriberMember)
        numberLocalSubscribers += by;
    else {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "In "
                     << (up ? "increment" : "decrement") << " with unkown type of supplicant member!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
    }
    return numberLocalProviders + numberLocalSubscribers;
}

int SSupplicant::IncrementMemberCounter(SVSuppMember *svm)
{
    return MoveMemberCounter(svm, 1);
}

int SSupplicant::DecrementMemberCounter(SVSuppMember *svm)
{
    return MoveMemberCounter(svm, -1);
}

// Empties the slot and hands the member back without deleting it. Null comes back when there was
// no member to return, including when only a reservation was cleared.
SVSuppMember *SSupplicant::RemoveMember(SMemberIndex mi)
{
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "In RemoveMember without having received the init message!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return nullptr;
    }
    if (mi < 0 || mi >= membershipSlots) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Token received with member lookup is too large.  Given[" << mi << "] max[" << membershipSlots
                     << "]" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return nullptr;
    }
    if (MemberSlotReserved(mi)) {
        // A reservation was never counted, so the counters stay as they are.
        memberships[mi] = nullptr;
        _traceStream << TRACE_FYI << GRSV_HERE << " Reserved memberslot [" << mi << "] is being removed. ";
        WriteId(_traceStream);
        _traceStream << endl;
        return nullptr;
    }
    if (MemberSlotValid(mi)) {
        SVSuppMember *member = memberships[mi];
        memberships[mi] = nullptr;
        // The counter asks the member for its kind, so the member must still be alive here.
        DecrementMemberCounter(member);
        return member;
    }
    _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                 << "Attempting to remove invalid entry from supplicant's membership list." << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "\n Index: " << mi << " Client: \n" << endl;
    WriteDataLevel(_traceStream, TRACE_FYI);
    return nullptr;
}

SVSuppMember *SSupplicant::RemoveMember(SVSuppMember *svm)
{
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "In RemoveMember without having received the init message!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return nullptr;
    }
    const SToken token = svm->GetMemberToken();
    // Comparing the pointer as well as the token keeps a member with an outdated token from
    // evicting whichever member now holds that slot.
    if (token >= 0 && token < membershipSlots && memberships[token] == svm)
        return RemoveMember(token);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "\nAttempting to remove entry that isn't in membership array."
                     << "\n pointer: " << static_cast<const void *>(svm) << " Supplicant: \n" << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG);
    }
    // A member not found in the table is returned as it came, with slots and counters untouched,
    // so a non-null result does not prove that a slot was emptied.
    return svm;
}

// ---- trace writers

void SSupplicant::WriteId(TraceStream &ts)
{
    ts << "Client: socketFd[" << GetSocketFd() << "] pid[" << static_cast<long>(pid) << "] progname[" << supp_progname
       << "]";
}

void SSupplicant::WriteIdLevel(TraceStream &ts, TraceLevel level)
{
    // The level goes into the stream first, so that it applies to the text that follows.
    ts << level;
    WriteId(ts);
    ts << endl;
}

// Has to work at any stage of the client's life, since error paths call it before init. It
// therefore prints init data only once received and tests each optional object for null.
void SSupplicant::WriteData(TraceStream &ts)
{
    WriteId(ts);
    ts << "Total number of Clients: " << fgNumberSupplicants;
    if (!initMsgReceived) {
        ts << " Client uninitialized.";
    } else {
        ts << " Client initialized:" << " pid: " << static_cast<long>(pid) << " progname: " << supp_progname
           << "  uid/gid/version: [" << static_cast<long>(uid) << "/" << static_cast<long>(gid) << "/" << suppVersion
           << "]";
        ts << "  client directory: [";
        if (currDirectory != nullptr)
            currDirectory->WriteBytes(ts);
        else
            ts << "NULL";
        ts << "]";
        ts << "Number of local providers/subscribers: " << numberLocalProviders << "/" << numberLocalSubscribers;
        if (responsiveness != nullptr) {
            ts << "\n";
            responsiveness->WriteData(ts);
        }
        if (deactivate != nullptr) {
            ts << "\nDeactivate script information:";
            deactivate->WriteBytes(ts);
        }
    }
    ts << "Membership list:\nslot\tinfo";
    for (SMemberIndex i = 0; i < membershipSlots; ++i)
        if (MemberSlotValid(i)) {
            ts << "\n" << i << "\t";
            memberships[i]->WriteId(ts);
        }
}

void SSupplicant::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    ts << level;
    WriteData(ts);
    ts << endl;
}

TraceStream &operator<<(TraceStream &ts, SSupplicant &client)
{
    client.WriteData(ts);
    return ts;
}
