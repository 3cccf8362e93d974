// The built-in adapter membership groups: made by a subscription, fed by the topology
// client, each daemon its own group leader, its joins and failures run by this daemon
// alone.
#include <grsv_group_adapt_mbr.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <grsv_daemon_wire.h>
#include <grsv_group_attributes.h>
#include <grsv_group_jobs.h>
#include <grsv_group_names.h>
#include <grsv_join_protocol.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_trace.h>
#include <pm_adapt_mbr.h>
#include <pm_ip_addr.h>

// Turns the topology client's adapter reports into the providers, joins and failures of a group
// that this daemon leads itself. EstablishMetaGroup looks the group's name up in the tables below
// and creates the PMAdaptMbr, whose reports then arrive through the insertion answer,
// MetaGroupInsertDone and AdaptersFailed. The first adapter becomes a provider at once and later
// ones go through a queued join; ExecutePendingProtocols serves the waiting subscribers and then
// drains the queue. The groupState bits for not inserted, insert pending and needs priming decide
// whether a subscription restarts the insertion, waits or can be served.
const char *const SGroupAdaptMbr::amGroupName[numberOfGroups + 1] = {
    "enMembership",     "dpnRawMembership", "trMembership",   "fddiMembership", "atmMembership",
    "rs232Membership",  "tmscsiMembership", "tmssaMembership", "slipMembership", "vj0Membership",
    "myriMembership",   "allAdapterMembership", nullptr};
// Parallel to amGroupName: one index selects the same group in all these tables, so an entry must
// be added or moved in each of them together. Index 2, for example, is "trMembership", "token" and
// "tr".
const char *const SGroupAdaptMbr::amGroupTypes[numberOfGroups + 1] = {
    "ether", "zvk", "token", "fddi", "atm", "rs232", "tmscsi", "tmssa", "slip", "vjlan", "myrinet", "all_adapter",
    nullptr};
// "eth" and "tty" each appear twice, so an adapter type alone does not identify a group; the index
// does.
const char *const SGroupAdaptMbr::amAdaptTypes[numberOfGroups + 1] = {
    "eth", "dpn;zq", "tr", "fi", "at", "tty", "scsi", "ssa", "tty", "eth", "myri", "all_adapter", nullptr};
// Bit masks, tested by GroupWantsSpecialData. Unlike the other tables this one is writable,
// because the environment can change the enGroupNumber entry; that entry's initial value has to
// agree with kEnTableSpecial, which ResetSpecialData writes back.
int SGroupAdaptMbr::amNeedSpecial[numberOfGroups] = {3, 3, 1, 1, 1, 1, 1, 1, 1, 3, 1, 3};
const int SGroupAdaptMbr::amAdapterSpecific[numberOfGroups] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// "enMembership"'s table value, which the environment may change once.
constexpr int kEnTableSpecial = 3;
// Shared by all groups: once set, the environment is not consulted again until ResetSpecialData
// clears it.
bool specialDataRead = false;

const char *trueFalse(Boolean b)
{
    return b ? "True" : "False";
}

} // namespace

// ---- the class operations

Boolean SGroupAdaptMbr::AdapterGroup(const SGroupName *_gName)
{
    if (_gName == nullptr)
        return gkFALSE;
    // Runs to the terminating nullptr, which must therefore stay the last entry of the table.
    for (int i = 0; amGroupName[i] != nullptr; ++i)
        if (*_gName == amGroupName[i])
            return gkTRUE;
    return gkFALSE;
}

// Returns a newly allocated object and keeps no pointer to it, so the caller has to take charge of
// it.
SGroupAttributes *SGroupAdaptMbr::ConstructAttributes(const SGroupName *_gName)
{
    // Joins and leaves batched, one phase, approve by default, indifferent to merges, no
    // time limits, no source group, made by no client.
    char name[32 + 1] = "";
    // A name longer than 32 characters is cut to fit the buffer, and a null name leaves it empty.
    if (_gName != nullptr)
        snprintf(name, sizeof name, "%s", _gName->GetText());
    return new SGroupAttributes(GR_SV_BATCH_BOTH, 1, 1, 1, 3, 0, 0, name, nullptr, 1, 0, 0);
}

// Gives the table index of the name, so "trMembership" yields 2, or -1 when the name is null or
// unknown. The two output pointers are optional.
SGroupAdaptNumber SGroupAdaptMbr::FindNetworkNumber(const SGroupName *_gName, int *_globalise, int *_haveNet)
{
    SGroupAdaptNumber found = -1;
    for (SGroupAdaptNumber i = firstGroupNumber; _gName != nullptr && i < numberOfGroups; ++i)
        if (*_gName == amGroupName[i]) {
            found = i;
            break;
        }
    // _haveNet is written only when _globalise is given too; a caller that passes just _haveNet
    // finds it unchanged.
    if (_globalise != nullptr) {
        *_globalise = gkFALSE;
        if (_haveNet != nullptr)
            *_haveNet = gkTRUE;
        // Node 0 has no access to the raw switch network.
        if (found == dpnGroupNumber && gMyNodeId.getNodeNum() == 0) {
            *_globalise = gkTRUE;
            if (_haveNet != nullptr)
                *_haveNet = gkFALSE;
        }
    }
    return found;
}

// Answers whether a group's mask has the asked bit. The first call also applies the environment's
// override, before the range check, so even a call with an invalid number uses up that one
// reading.
Boolean SGroupAdaptMbr::GroupWantsSpecialData(int _netNum, ESpecialDataTypes _special)
{
    if (!specialDataRead) {
        specialDataRead = true;
        // An unset variable leaves the table value alone. A set one always decides the bit: "1" or
        // "2" sets it, while "0", an empty value or a number too large for long clears it.
        if (const char *v = getenv("QGSD_ENET_USE_SPECIAL_DATA")) {
            // The whole value must be a number: "1x" is none and clears the bit.
            char *end = nullptr;
            // strtol sets errno on overflow but does not reset it on success, so an old error
            // would otherwise make a good number look bad.
            errno = 0;
            const long n = strtol(v, &end, 10);
            const bool number = end != v && *end == '\0' && errno == 0;
            if (number && n != 0)
                amNeedSpecial[enGroupNumber] |= SpecialDataAliases;
            else
                amNeedSpecial[enGroupNumber] &= ~static_cast<int>(SpecialDataAliases);
            _traceStream << TRACE_FYI << GRSV_HERE << " enMembership's SpecialDataFlags = "
                         << amNeedSpecial[enGroupNumber] << endl;
        }
    }
    // The -1 that FindNetworkNumber gives for an unknown name ends here and never indexes the
    // table.
    if (_netNum < firstGroupNumber || _netNum >= numberOfGroups)
        return gkFALSE;
    return (amNeedSpecial[_netNum] & _special) != 0 ? gkTRUE : gkFALSE;
}

// Both steps belong together: the mask returns to its table value, and the next
// GroupWantsSpecialData call applies the environment to that value afresh.
void SGroupAdaptMbr::ResetSpecialData()
{
    specialDataRead = false;
    amNeedSpecial[enGroupNumber] = kEnTableSpecial;
}

// ---- set-up and end

SGroupAdaptMbr::SGroupAdaptMbr(SSubscribeProtocol *_subProt, SSubscriber *_subscriber, const SGroupName *_groupName,
                               const SGroupAttributes *_attributes)
    : SGroup(_attributes, _groupName, gkTRUE), delayedInsertCB(nullptr), handlingNullInitialCallback(gkFALSE),
      myAdaptGroupNumber(-1), myAliasSizeInBytes(0), myAliasSizeInWords(0), buildGroup(gkFALSE), haveNet(gkTRUE),
      pmAdaptMbr(nullptr), ignoredDuplicates(0)
{
    // The queue must exist first, because the subscription that caused this group is saved in it
    // below.
    EstablishProtocolManager();
    // The cast adjusts no address, so it relies on the SVSuppMember part lying at the very start
    // of the subscriber object.
    if (_subscriber != nullptr)
        reinterpret_cast<SVSuppMember *>(_subscriber)->AddToGroup(this);
    if (_subProt != nullptr)
        protocolManager->SaveProtocol(_subProt);
    // Comes last, as it creates the client that answers to this group; by then the manager exists
    // and the first subscription is queued.
    EstablishMetaGroup();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed the AdapterMembership SGroup!" << endl;
}

SGroupAdaptMbr::~SGroupAdaptMbr()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing the AdapterMembership SGroup!" << endl;
    // The pending callback was made with this group's address and must not outlive it.
    ClearDelayedInsertCB(gkTRUE);
    delete pmAdaptMbr;
    pmAdaptMbr = nullptr;
}

// Several overrides below return a value yet have no return statement after calling this, so
// control must never come back from here.
void SGroupAdaptMbr::BadRoutineCall(const char *_routine)
{
    RefusedRoutine("SGroupAdaptMbr", _routine);
}

// Creates the manager on the first call only; repeated calls return the same one, so queued
// protocols are not lost.
SProtocolMgr *SGroupAdaptMbr::EstablishProtocolManager()
{
    if (protocolManager == nullptr)
        protocolManager = new SProtocolMgr(this, 128);
    return protocolManager;
}

// Starts the insertion, from the constructor and again from SubscribeToTheGroup when the group is
// not inserted. The pointer to the client is overwritten below without a delete.
void SGroupAdaptMbr::EstablishMetaGroup()
{
    int globalise = gkFALSE;
    myAdaptGroupNumber = FindNetworkNumber(groupName, &globalise, nullptr);
    pmAdaptMbr = nullptr;
    haveNet = gkTRUE;
    buildGroup = gkFALSE;
    // An unknown name gets no client and leaves the group not inserted, with the other state bits
    // cleared.
    if (myAdaptGroupNumber < 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Attempting subscription for non-existent adapter group ["
                     << Escaped(groupName->GetText()) << "]." << endl;
        groupState = kGroupNotInserted;
        return;
    }
    // Lacking access is only traced; the client is created all the same.
    if (globalise)
        _traceStream << TRACE_FYI << GRSV_HERE << "Do not have access to an adapter group on this node." << endl;
    // The client answers through EstablishDelayedInsertCB while it is made.
    pmAdaptMbr = new PMAdaptMbr(this, myAdaptGroupNumber, groupName);
    // The answer given during construction is only parked as a delayed callback, so these bits are
    // in place before SelfInsertedCallback acts on them.
    groupState &= ~static_cast<uint32_t>(kGroupNotInserted);
    groupState |= kGroupInsertPending | kGroupNeedsPriming;
    // Nobody else leads this group, and ExecutePendingProtocols asserts this flag.
    groupLeader = gkTRUE;
}

// ---- the insertion answer

void SGroupAdaptMbr::EstablishDelayedInsertCB(Boolean _valid)
{
    // At most one answer is pending: a newer one cancels and replaces the older.
    ClearDelayedInsertCB(gkTRUE);
    delayedInsertCB = new SDelayedAMInsertCB(this, _valid, 0);
}

// With _cancel the pending element is deleted. Without it only the pointer is forgotten, so the
// element must then be owned elsewhere.
void SGroupAdaptMbr::ClearDelayedInsertCB(Boolean _cancel)
{
    if (_cancel && delayedInsertCB != nullptr) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Canceling delayed self inserted callback element." << endl;
        delete delayedInsertCB;
    }
    delayedInsertCB = nullptr;
}

// The client's form of the answer: it supplies the leader flag as true, since each daemon leads
// its own adapter group.
void SGroupAdaptMbr::SelfInsertedCallback(Boolean goodness)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "SelfInsertedCallback[HB]: [goodness: " << trueFalse(goodness) << "]"
                 << endl;
    SelfInsertedCallback(goodness, gkTRUE);
}

void SGroupAdaptMbr::SelfInsertedCallback(Boolean goodness, Boolean _groupLeader)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "SelfInsertedCallback: [goodness: " << trueFalse(goodness)
                 << "] [groupLeader: " << trueFalse(_groupLeader) << "]" << endl;
    // A good answer leaves the needs-priming bit set, so subscriptions still wait although the
    // insertion is no longer pending.
    if (goodness) {
        // Primed only by the first report of the network's adapters.
        groupState &= ~static_cast<uint32_t>(kGroupInsertPending);
        groupState |= kGroupIdle;
        return;
    }
    // Assigned rather than or-ed, so the pending and priming bits vanish too and the next
    // subscription starts a new insertion.
    groupState = kGroupNotInserted;
    // The client dies here, so this must not be reached from one of its own methods that still
    // uses the object afterwards.
    delete pmAdaptMbr;
    pmAdaptMbr = nullptr;
    FulfillWaitingSubscribers(gkTRUE);
}

// ---- adapters up and down

void SGroupAdaptMbr::MetaGroupInsertDone(NodeNum _node, NodeNum _instance)
{
    MetaGroupInsertDone(_node, _instance, nullptr);
}

// Takes over _aliasAddr: each path either deletes it or hands it to the new provider, and the
// caller must not use it again.
void SGroupAdaptMbr::MetaGroupInsertDone(NodeNum _node, NodeNum _instance, PMIPAddr *_aliasAddr)
{
    // Only the address is dropped; the adapter itself goes on into the group without an alias.
    if (_aliasAddr != nullptr && static_cast<int>(_aliasAddr->SizeInBytes()) > kMaxAliasBytes) {
        // More than four words fits no alias entry a subscriber is given.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Alias address of [" << _aliasAddr->SizeInBytes()
                     << "] bytes for node/instance [" << _node << "/" << _instance << "] dropped." << endl;
        delete _aliasAddr;
        _aliasAddr = nullptr;
    }
    // The group's alias size only grows: after addresses of 4, 16 and 4 bytes it stays 16.
    // FillAliasInfo insists on entries of exactly this size.
    if (_aliasAddr != nullptr &&
        (myAliasSizeInBytes == 0 || myAliasSizeInBytes < static_cast<int>(_aliasAddr->SizeInBytes()))) {
        myAliasSizeInBytes = static_cast<int>(_aliasAddr->SizeInBytes());
        myAliasSizeInWords = static_cast<int>(_aliasAddr->SizeInWords());
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Setting alias size to [" << myAliasSizeInBytes << "] bytes."
                     << endl;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Node/instance [" << _node << "/" << _instance;
    if (_aliasAddr != nullptr)
        _traceStream << *_aliasAddr;
    _traceStream << "] inserted into adapter membership group." << endl;

    // The needs-priming bit is left as it is, so such an adapter does not count as the first one
    // and subscribers go on waiting.
    if (_instance == PMAdaptMbr::kUnknownInstance) {
        // The topology client could not place the adapter: no provider can stand for it.
        _traceStream << TRACE_FYI << GRSV_HERE << "Adapter of unknown instance on node [" << _node
                     << "] not added to adapter membership group " << Escaped(groupName->GetText()) << "." << endl;
        delete _aliasAddr;
        EstablishDelayedProtocol(0);
        return;
    }
    if ((groupState & kGroupNeedsPriming) != 0) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Adapter group receiving initial adapter: node/instance [" << _node
                     << "/" << _instance;
        if (_aliasAddr != nullptr)
            _traceStream << *_aliasAddr;
        _traceStream << "]" << endl;
        // Cleared for the first usable adapter only. The pass armed at the end of this method may
        // then serve the waiting subscribers.
        groupState &= ~static_cast<uint32_t>(kGroupNeedsPriming);
        // It enters the group's lists as it is made.
        auto *p = new SProvider(_node, _instance, 0, this, gkFALSE, gkFALSE, ourSuppVersion, ourSuppVersion);
        p->SetAsAMHMProvider(_aliasAddr);
    } else if (FindInstance(_node, _instance) != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << Escaped(groupName->GetText()) << " Adapter with instance/node [" << _instance << "/"
                     << _node << "] already in group!" << endl;
        // The provider already listed keeps its own alias; the new address has no taker and is
        // freed.
        ++ignoredDuplicates;
        delete _aliasAddr;
    } else {
        // Conditional: it becomes a provider when its join is approved.
        auto *p = new SProvider(_node, _instance, 0, this, gkTRUE, gkFALSE, ourSuppVersion, ourSuppVersion);
        p->SetAsAMHMProvider(_aliasAddr);
        // Queued rather than run at once, so ExecutePendingProtocols can serve waiting subscribers
        // before this join changes the membership.
        protocolManager->SaveUnsentProtocol(new SJoinProtocol(this, qgsProvider, p));
    }
    EstablishDelayedProtocol(0);
}

void SGroupAdaptMbr::MetaGroupInsertDone()
{
    _traceStream << TRACE_FYI << GRSV_HERE << Escaped(groupName->GetText())
                 << " Null MetaGroupInsertDone() called for AM group.  All adapters dead." << endl;
    // With this bit gone, an adapter that comes up later enters by a join and not as the initial
    // one.
    groupState &= ~static_cast<uint32_t>(kGroupNeedsPriming);
    // Served with no provider rather than refused for having none.
    handlingNullInitialCallback = gkTRUE;
    // The flag is raised for just this call, where GroupInvalidForSubscriptions reads it. A
    // subscription arriving later, with still no provider, gets kProtErrNoGroup from
    // SubscribeToTheGroup.
    FulfillWaitingSubscribers(gkTRUE);
    handlingNullInitialCallback = gkFALSE;
}

// The arrays run in parallel with _numDied entries each. _aliasAddrArray may be null; if given,
// its addresses pass to this method, which empties the slots.
void SGroupAdaptMbr::AdaptersFailed(int _numDied, NodeNum *_nodeArray, NodeNum *_instanceArray, int *_reasonArray,
                                    PMIPAddr **_aliasAddrArray)
{
    if (_numDied <= 0 || _nodeArray == nullptr || _instanceArray == nullptr || _reasonArray == nullptr)
        return;
    auto *ids = new SProviderId[static_cast<size_t>(_numDied)];
    for (int i = 0; i < _numDied; ++i) {
        // The last argument is 0 to match the providers, which MetaGroupInsertDone also creates
        // with 0 in that place.
        ids[i] = SProviderId(_nodeArray[i], _instanceArray[i], static_cast<unsigned short>(0));
        if (_aliasAddrArray == nullptr)
            continue;
        PMIPAddr *address = _aliasAddrArray[i];
        // Emptied at once, so that a caller cleaning up its array cannot free the address a second
        // time.
        _aliasAddrArray[i] = nullptr;
        if (SProvider *p = FindProvider(&ids[i]); p != nullptr) {
            // A true result means the provider kept the address; otherwise it still belongs to
            // this method and is freed.
            if (!p->UpdateAlias(address))
                delete address;
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << "Have failed adapter " << ids[i] << " but cannot find it in group?"
                         << endl;
            delete address;
        }
    }
    // Identifiers that matched no provider are passed on as well. The aliases are updated before
    // this call, and the identifier array is freed right after it.
    ProvidersFailed(_numDied, _reasonArray, ids);
    delete[] ids;
}

// Local identifiers are looked up by instance in this group, all others through the node table.
SProvider *SGroupAdaptMbr::FindProvider(const SProviderId *_pId) const
{
    if (_pId == nullptr)
        return nullptr;
    if (_pId->LocalNode())
        return FindLocalInstance(_pId->GetInst());
    SVSuppMember *m = nodeTable != nullptr ? nodeTable->FindMember(_pId, nullptr) : nullptr;
    // The node table can hold other kinds of members, so the kind is checked before the downcast.
    return m != nullptr && m->KindOfMember() == gkProviderMember ? static_cast<SProvider *>(m) : nullptr;
}

// ---- subscriptions, joins and the driver

Boolean SGroupAdaptMbr::SubscribeToTheGroup(SSubscribeProtocol *_protPtr)
{
    // This test comes first because a group that was refused or deleted must begin its insertion
    // anew. True is returned only when the subscription can be served now; false means that it was
    // queued or carries an error.
    if ((groupState & kGroupNotInserted) != 0) {
        creationType = kSubscriber;
        groupState = kGroupInsertPending;
        EstablishMetaGroup();
        protocolManager->SaveProtocol(_protPtr);
        return gkFALSE;
    }
    if ((groupState & (kGroupInsertPending | kGroupNeedsPriming)) != 0) {
        protocolManager->SaveProtocol(_protPtr);
        return gkFALSE;
    }
    // Inserted and primed, but an empty group is refused: all its adapters have died, or none ever
    // came.
    if (numberProviders > 0)
        return gkTRUE;
    _protPtr->SetErrorCondition(kProtErrNoGroup);
    return gkFALSE;
}

void SGroupAdaptMbr::JoinTheGroup(SJoinProtocol *_protPtr)
{
    // Clients cannot join this group. The error is set before queueing, so the protocol is already
    // marked as refused when a pass picks it up.
    _protPtr->SetErrorCondition(kProtErrInvalidGroup);
    protocolManager->SaveUnsentProtocol(_protPtr);
    EstablishDelayedProtocol(0);
}

void SGroupAdaptMbr::ExecutePendingProtocols()
{
    // The pass runs protocols without asking another daemon, which is valid only for the group's
    // leader.
    if (!groupLeader) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "In ExecutePendingProtocols of Adapter Membership group, but not GL!"
                     << endl;
        WriteData(_traceStream);
        _traceStream << endl;
        grsv_send_ffdc_and_wait(1, 3);
        ha_assert("groupLeader", __FILE__, __LINE__, __DATE__);
    }
    // A waiting subscriber is served the membership before the joins and failures queued
    // behind its subscription run: it hears of those as changes to what it was given,
    // never before it was given anything.
    if ((groupState & (kGroupNotInserted | kGroupNeedsPriming)) == 0)
        FulfillWaitingSubscribers(gkTRUE);
    if (protocolManager->SendToGL() <= 0)
        return;
    // Runs until the queue gives null, so a single pass can complete several joins and failures.
    while (SVProtocol *p = protocolManager->GetNextProtocol())
        protocolManager->ExecuteThisProtocol(p);
}

Boolean SGroupAdaptMbr::GroupInvalidForSubscriptions() const
{
    // Overrides the base check only while MetaGroupInsertDone without arguments is serving the
    // empty membership.
    return handlingNullInitialCallback ? gkFALSE : SGroup::GroupInvalidForSubscriptions();
}

void SGroupAdaptMbr::RejectUnsentSubscriptions()
{
    protocolManager->RejectUnsentSubscriptions();
}

void SGroupAdaptMbr::FulfillWaitingSubscribers(int)
{
    // The argument received is ignored; the manager is always called with gkTRUE.
    protocolManager->FulfillWaitingSubscribers(gkTRUE);
}

// ---- alias addresses

Boolean SGroupAdaptMbr::DoesGroupHandleAliases() const
{
    return GroupWantsSpecialData(myAdaptGroupNumber, SpecialDataAliases);
}

// _addr must have room for _count * _len bytes. Entries are packed in provider order: with a
// length of 16, three providers are written at offsets 0, 16 and 32.
void SGroupAdaptMbr::FillAliasInfo(char *_addr, int _count, int _len)
{
    if (_count != numberProviders) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Alias entries asked for [" << _count << "] providers of ["
                     << numberProviders << "]." << endl;
        ha_assert("_count == numberProviders", __FILE__, __LINE__, __DATE__);
    }
    if (_len != myAliasSizeInBytes) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Alias entries asked of [" << _len << "] bytes, not ["
                     << myAliasSizeInBytes << "]." << endl;
        ha_assert("_len == myAliasSizeInBytes", __FILE__, __LINE__, __DATE__);
    }
    int i = 0;
    // The index is widened to long before the multiplication, so a large product does not overflow
    // int on platforms with a 64-bit long.
    for (SProvider *p : ProvidersInOrder())
        if (i < _count)
            p->FillAliasInfo(reinterpret_cast<uint8_t *>(_addr) + static_cast<long>(i++) * _len, _len);
}

// ---- leaving

void SGroupAdaptMbr::SelfDeletedCallback()
{
    // Queued joins and failures name providers about to go: they go first, a join's
    // joiners (built here, never listed) with it.
    for (EQueue q : {kUnsentQueue, kSentQueue})
        WalkQueue(*protocolManager, q, [](SVProtocol *p) {
            if (auto *join = dynamic_cast<SJoinProtocol *>(p))
                join->RemoveRejectedJoiners();
            // The protocol is disowned before it is deleted, once a join has let go of its
            // joiners.
            p->DisownProtocol();
            delete p;
            return false;
        });
    if (numberProviders > 0)
        _traceStream << TRACE_DEBUG << GRSV_HERE
                     << "Number of remote adapter membership providers in group being destructed: " << numberProviders
                     << endl;
    // Each leaves the local list and the node table too: a provider freed from the
    // provider list alone would stay there.
    for (SProvider *p : ProvidersInOrder()) {
        // The flag marks the last provider: with three of them the calls pass false, false and
        // true as the count falls.
        RemoveRealProvider(p, numberProviders == 1 ? gkTRUE : gkFALSE);
        delete p;
    }
    groupState &= ~static_cast<uint32_t>(kGroupDeletePending);
    groupState |= kGroupNotInserted;
}

// Nothing to take over: EstablishMetaGroup has already set groupLeader.
void SGroupAdaptMbr::WeAreGroupLeader()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Adapter membership group is now the group leader for " << Escaped(groupName->GetText())
                 << endl;
}

TraceStream &SGroupAdaptMbr::WriteData(TraceStream &ts)
{
    SGroup::WriteData(ts);
    ts << " Ignored this many duplicate adapters [" << ignoredDuplicates << "] since we began." << endl;
    // There is no client for an unknown group name or after a refused insertion.
    if (pmAdaptMbr != nullptr)
        pmAdaptMbr->WriteData(ts);
    return ts;
}

// ---- dropped: what a peer or the topology client's configuration changes may bring

void SGroupAdaptMbr::IncomingMessage(PBContainer *)
{
    // MetaGroupDeleteDone increments the same counter, so the traced total covers both kinds of
    // dropped events.
    ++numberSDaemonMsgDropped;
    _traceStream << TRACE_ERROR << GRSV_HERE << "Message for adapter membership group " << Escaped(groupName->GetText())
                 << " dropped ([" << numberSDaemonMsgDropped << "] so far)." << endl;
}

void SGroupAdaptMbr::MetaGroupDeleteDone(NodeNum _node)
{
    ++numberSDaemonMsgDropped;
    _traceStream << TRACE_ERROR << GRSV_HERE << "Meta group deletion of node [" << _node
                 << "] for adapter membership group " << Escaped(groupName->GetText()) << " dropped ([" << numberSDaemonMsgDropped
                 << "] so far)." << endl;
}

// ---- refused

void SGroupAdaptMbr::BroadcastSent()
{
    BadRoutineCall("BroadcastSent");
}

void SGroupAdaptMbr::SendToGL(SDaemonMessage *, Boolean)
{
    BadRoutineCall("SendToGL");
}

int SGroupAdaptMbr::CancelStickyContainer(PBContainer *)
{
    BadRoutineCall("CancelStickyContainer");
}

void SGroupAdaptMbr::SendBroadcast(SDaemonMessage *, Boolean)
{
    BadRoutineCall("SendBroadcast");
}

void SGroupAdaptMbr::InsertTargetGroup(SGroup *)
{
    BadRoutineCall("InsertTargetGroup");
}

void SGroupAdaptMbr::InsertSourceGroup(SGroup *)
{
    BadRoutineCall("InsertSourceGroup");
}

int SGroupAdaptMbr::RemoveTargetGroup(SGroup *)
{
    BadRoutineCall("RemoveTargetGroup");
}

void SGroupAdaptMbr::RemoveSourceGroup()
{
    BadRoutineCall("RemoveSourceGroup");
}

Boolean SGroupAdaptMbr::SourceTargetJoinCheck(const SProviderId *)
{
    BadRoutineCall("SourceTargetJoinCheck");
}

void SGroupAdaptMbr::SourceGroupCompleted()
{
    BadRoutineCall("SourceGroupCompleted");
}

void SGroupAdaptMbr::SourceProvidersGone(NodeNum, SVSuppIndex)
{
    BadRoutineCall("SourceProvidersGone");
}

void SGroupAdaptMbr::ChangedResponsivenessResult(SProvider *, const SProviderId *, int)
{
    BadRoutineCall("ChangedResponsivenessResult");
}

void SGroupAdaptMbr::SubmitProtocolProposal(SVProtocol *)
{
    BadRoutineCall("SubmitProtocolProposal");
}

void SGroupAdaptMbr::SubmitReflectionProtocol(SReflectionProtocol *)
{
    BadRoutineCall("SubmitReflectionProtocol");
}

// Adapter failures come in through AdaptersFailed and go on to ProvidersFailed; a single provider
// is not failed by this route.
Boolean SGroupAdaptMbr::ProviderSupplicantFailed(SProvider *, Boolean, Boolean, int)
{
    BadRoutineCall("ProviderSupplicantFailed");
}

TraceStream &operator<<(TraceStream &ts, SGroupAdaptMbr &group)
{
    return group.WriteData(ts);
}

std::ostream &operator<<(std::ostream &os, SGroupAdaptMbr &group)
{
    group.WriteData(_traceStream);
    return os;
}
