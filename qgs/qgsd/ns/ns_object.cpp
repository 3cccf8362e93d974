// The name-server object gNS, its timers and their registration, the coronation delay
// and the trace names. A timer finds its field in gNS by its kind, so registration,
// unregistration and "is one armed" are all the same field test.
#include <grsv_ns.h>
#include <grsv_ns_groups.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <string>

#include <cu_clock.h>

#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <pbs.h>
#include <pm_node_list.h>

// Holds the one name-server object and the small machinery around it. A timer writes itself into
// the gNS field of its kind when built and clears that field when destroyed; in between, main
// hands it to NS::Timer, which picks the handler by kind. The field is thus the record of whether
// such a timer is armed, and a second one of the same kind trips an assertion. The two Listen
// methods must run before the meta-group and broadcast layers can call back into gNS. The trace
// tables turn enum values into text and tolerate values out of range.
int kCoronationInitial = 20;
int kCoronationIncrement = 20;
int kCoronationNumOfNodes = 32;
const int kCoronationNodesInterval = 64;
const int kCoronationMax = 160;
const int kRecoverCoronationMax = 60;
int theCoronationTime = 0;

// Timers reach this object by name, not through a pointer. As a global it is zeroed before its
// constructor runs, so members without an initializer begin at zero or null.
NS gNS;

// Returns 0 and leaves *value alone when the variable is unset, so a caller can preload its
// default. Text that does not start with a number still returns 1, with *value set to 0; "12abc"
// reads as 12.
int get_env_int_value(const char *name, int *value)
{
    const char *text = getenv(name);
    if (text == nullptr)
        return 0;
    // atoi's reading, without its undefined overflow: beyond the int range reads as the
    // nearest bound, so a huge delay stays huge instead of wrapping negative.
    errno = 0;
    char *end = nullptr;
    // strtoll saturates at the long long bounds by itself, so the int comparisons below hold even
    // for digits too many for 64 bits.
    const long long v = strtoll(text, &end, 10);
    if (end == text)
        *value = 0;
    else if (v > INT_MAX)
        *value = INT_MAX;
    else if (v < INT_MIN)
        *value = INT_MIN;
    else
        *value = static_cast<int>(v);
    return 1;
}

// Seconds-style delay that grows in steps with the cluster. With a cap of 160, 32 nodes give 0, 33
// give 20, 200 give 20 + (200 / 64 = 3) * 20 = 80, and 512 give 180, cut to 160.
int NsCoronationDelay(int configuredNodes, int cap)
{
    if (configuredNodes <= kCoronationNumOfNodes)
        return 0;
    long long delay = kCoronationInitial;
    // The division drops the remainder, so the delay rises only at multiples of the interval. The
    // product is formed in long long so that a large node count cannot overflow before the cap is
    // applied.
    if (kCoronationNodesInterval > 0)
        delay += static_cast<long long>(configuredNodes / kCoronationNodesInterval) * kCoronationIncrement;
    return delay > cap ? cap : static_cast<int>(delay);
}

namespace {

TimeClass *timeOfDay()
{
    timeval tv;
    GET_TIME_OF_DAY(tv);
    // The caller owns the result; the NS destructor frees the one kept in processStartTime.
    return new TimeClass(&tv);
}

// The gNS field of a timer kind; null for a kind outside the seven.
NsTimer **fieldOf(NsTimer::ENsTimer type)
{
    // The address of the field is returned, not its value, because the timer constructor and
    // destructor both test the field and write it.
    switch (type) {
    case NsTimer::kGrovel: return &gNS.grovelCallBack;
    case NsTimer::kInserting: return &gNS.insertingTimer;
    case NsTimer::kCoronation: return &gNS.coronationTimer;
    case NsTimer::kProclaim: return &gNS.proclaimCallBack;
    case NsTimer::kDie: return reinterpret_cast<NsTimer **>(&gNS.dieTimer);
    case NsTimer::kUncertain: return &gNS.uncertainTimer;
    case NsTimer::kPendingInsert: return &gNS.pendingInsertTimer;
    }
    return nullptr;
}

// Supplies the field's name for the assertion texts, so its cases must stay in step with fieldOf.
const char *fieldName(NsTimer::ENsTimer type)
{
    switch (type) {
    case NsTimer::kGrovel: return "grovelCallBack";
    case NsTimer::kInserting: return "insertingTimer";
    case NsTimer::kCoronation: return "coronationTimer";
    case NsTimer::kProclaim: return "proclaimCallBack";
    case NsTimer::kDie: return "dieTimer";
    case NsTimer::kUncertain: return "uncertainTimer";
    case NsTimer::kPendingInsert: return "pendingInsertTimer";
    }
    return "";
}

} // namespace

// Starts with no name server known and an absent pending sequence number, so nothing counts as
// latched yet.
NS::NS()
    : noNS(1), coronationTimerPopped(0), gotProclaimWhileAscending(0), pendingInsertTimerPopped(0),
      grovelRescheduled(0), insertingTimerPopped(0), requestQ(new NsRequestQ), pendingNSseqNum(SequenceNum::NaN),
      queuedDieProtocol(0), inRecovery(0), pbsHasRecovered(0), gotTakeOverPhase2Ack(0), insertProtocolInProgress(0),
      unsure(0), initialSingleton(0)
{
    processStartTime = timeOfDay();
    thePMNodeList = new PMNodeList(kMAX_NODES);
}

NS::~NS()
{
    delete[] queuedDieBetterInfoMsg;
    delete[] queuedDieMyInfoMsg;
    delete requestQ;
    delete theGrovelQ;
    delete thePMNodeList;
    delete processStartTime;
    delete nsInitTime;
    delete firstCertainStateTime;
    delete stateTransitionTime;
}

// All three tests are needed: a name server is known, this daemon has reached kBecomeNS, and the
// domain carries our own node number.
Boolean NS::NSrUs() const
{
    return !noNS && nsState == kBecomeNS && domainId.nodeNum == gMyNodeId.nodeNum ? gkTRUE : gkFALSE;
}

// Reads 0 until the name server's group exists, so it can be called early.
int NS::GetMyDomainSize()
{
    return nsGroup != nullptr ? nsGroup->numberOfMGNodeInfoElements() : 0;
}

// The trace shows the number as given, before it is bounded. A stored 0 makes the proclaim check
// fall back to kMAX_NODES as the largest believable domain size.
void NS::NewNumberOfConfiguredNodes(int n)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Updating theNumberOfConfiguredNodes from " << theNumberOfConfiguredNodes
                 << " to " << n << endl;
    // Saturate rather than truncate: 65537 configured nodes must not read as 1.
    theNumberOfConfiguredNodes = static_cast<NodeNum>(n < 0 ? 0 : n > static_cast<int>(kMAX_NODES) ? kMAX_NODES : n);
}

// The grovel and proclaim handlers get no argument because they find their timer through its gNS
// field. The downcast for kDie relies on such a timer having been built as an NsDieTimer.
void NS::Timer(NsTimer &timer)
{
    switch (timer.type) {
    case NsTimer::kGrovel: SendGrovel(); return;
    case NsTimer::kProclaim: SendProclaim(); return;
    case NsTimer::kCoronation: CoronationTimerPopped(timer); return;
    case NsTimer::kInserting: InsertingTimerPopped(); return;
    case NsTimer::kPendingInsert: PendingInsertTimerPopped(); return;
    case NsTimer::kUncertain: UncertainTimerPopped(timer); return;
    case NsTimer::kDie: DieTimerPopped(static_cast<NsDieTimer &>(timer)); return;
    }
    _traceStream << TRACE_ERROR << GRSV_HERE << "invalid type " << static_cast<int>(timer.type) << endl;
}

// ---- the timers -------------------------------------------------------------------------------

NsTimer::NsTimer(ENsTimer t, unsigned long seconds, unsigned long microseconds)
    : DelayedJob("NsTimer", seconds, microseconds, 1), type(t)
{
    // Registration is part of construction, so "new NsTimer(...)" needs no assignment. A kind
    // without a field is traced and stays unregistered.
    NsTimer **field = fieldOf(type);
    if (field == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "unknown NsTimer type " << static_cast<int>(type)
                     << " being constructed." << endl;
        return;
    }
    // A filled field means a timer of this kind is still armed; overwriting it would lose the only
    // pointer to that one. For kCoronation the text reads "NULL == gNS.coronationTimer".
    if (*field != nullptr) {
        const std::string what = std::string("NULL == gNS.") + fieldName(type);
        ha_assert(what.c_str(), __FILE__, __LINE__, __DATE__);
    }
    *field = this;
}

// Clears the field as well, so code that deletes gNS.insertingTimer finds it null afterwards and
// may delete it again without harm.
NsTimer::~NsTimer()
{
    NsTimer **field = fieldOf(type);
    if (field == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "unknown NsTimer type " << static_cast<int>(type)
                     << " being destructed." << endl;
        return;
    }
    if (*field != this) {
        const std::string what = std::string("this == gNS.") + fieldName(type);
        ha_assert(what.c_str(), __FILE__, __LINE__, __DATE__);
    }
    *field = nullptr;
}

void NsTimer::main()
{
    gNS.Timer(*this);
}

void NsTimer::trace()
{
    _traceStream << type;
}

// Keeps its own strings, which must be array allocations because the destructor releases them with
// delete[].
NsDieTimer::NsDieTimer(ENsTimer t, unsigned long seconds, unsigned long microseconds, const FFDCID *reason,
                       const char *betterDomain, const char *myDomain)
    : NsTimer(t, seconds, microseconds), better_dom_info(newstring(betterDomain)), my_dom_info(newstring(myDomain))
{
    reason_fcid.set(reason);
}

NsDieTimer::~NsDieTimer()
{
    delete[] better_dom_info;
    delete[] my_dom_info;
}

// ---- trace names ------------------------------------------------------------------------------

namespace {

// The bound comes from the array itself: the state table has 13 names, so 12 is the last valid
// index and 13 gives null.
template <size_t N> const char *nameIn(const char *const (&names)[N], int v)
{
    return v >= 0 && static_cast<size_t>(v) < N ? names[v] : nullptr;
}

// Names are found by position, so a change in the order of an enum needs the same change in its
// table here.
const char *const kStateNames[] = {"kUncertain",      "kGrovel",       "kAscend",   "kPendingInsert", "kInserting",
                                   "kAscending",      "kCertain",      "kBecomeNS", "kRecoverUncertain",
                                   "kKowtow",         "kTakeOver",     "kRecoverAscend", "kRecoverAscending"};
const char *const kProtocolNames[] = {"kNoProtocol", "kInsertProtocol", "kDeleteProtocol", "kDieProtocol",
                                      "kTakeOverProtocol"};
const char *const kBroadcastNames[] = {"kNoBcast",           "kInsertPhase1Bcast",   "kCommitBcast",
                                       "kAbortBcast",        "kDeleteBcast",         "kDieBcast",
                                       "kTakeOverPhase1Bcast", "kTakeOverPhase2Bcast", "kTakeOverCommitBcast"};
const char *const kTimerNames[] = {"kGrovel", "kInserting", "kCoronation",   "kProclaim",
                                   "kDie",    "kUncertain", "kPendingInsert"};

// A state of 3 prints as "NS::ENsState(3):kPendingInsert". A null name prints only "Undefined" and
// the type, without the number.
TraceStream &named(TraceStream &ts, const char *type, int v, const char *name)
{
    if (name == nullptr)
        return ts << "Undefined " << type;
    return ts << type << "(" << v << "):" << name;
}

} // namespace

// Falls back to a fixed text, so the result can go straight into a trace without a null test.
const char *ENsShortName(NS::ENsState s)
{
    const char *n = nameIn(kStateNames, s);
    return n != nullptr ? n : "Undefined NS::ENsState";
}

const char *ENsShortName(NS::ENsProtocol p)
{
    const char *n = nameIn(kProtocolNames, p);
    return n != nullptr ? n : "Undefined NS::ENsProtocol";
}

const char *ENsShortName(NS::ENsBroadcast b)
{
    const char *n = nameIn(kBroadcastNames, b);
    return n != nullptr ? n : "Undefined NS::ENsBroadcast";
}

const char *ENsShortName(NsTimer::ENsTimer t)
{
    const char *n = nameIn(kTimerNames, t);
    return n != nullptr ? n : "Undefined NsTimer::ENsTimer";
}

TraceStream &operator<<(TraceStream &ts, NS::ENsState s)
{
    return named(ts, "NS::ENsState", s, nameIn(kStateNames, s));
}

TraceStream &operator<<(TraceStream &ts, NS::ENsProtocol p)
{
    return named(ts, "NS::ENsProtocol", p, nameIn(kProtocolNames, p));
}

TraceStream &operator<<(TraceStream &ts, NS::ENsBroadcast b)
{
    return named(ts, "NS::ENsBroadcast", b, nameIn(kBroadcastNames, b));
}

TraceStream &operator<<(TraceStream &ts, NsTimer::ENsTimer t)
{
    return named(ts, "NsTimer::ENsTimer", t, nameIn(kTimerNames, t));
}

// Has no name table; an unexpected value shows its number, as in "StateChange(7)".
TraceStream &operator<<(TraceStream &ts, NS::ENsStateChange c)
{
    if (c == NS::kEnter)
        return ts << "kEnter";
    if (c == NS::kLeave)
        return ts << "kLeave";
    return ts << "StateChange(" << static_cast<int>(c) << ")";
}

// Built on the first call and shared by later callers, which avoids any dependence on the order in
// which globals are initialized.
NsListener &ns_listener()
{
    static NsListener listener;
    return listener;
}

// The lambdas capture nothing and forward to gNS, not to the object this is called on.
void NS::ListenToMetaGroups()
{
    MGNameServer &m = mg_name_server();
    m.incoming = [](unsigned short source, PBContainer *message) { gNS.Incoming(source, message); };
    m.sent = [](MGGroup *group) { gNS.Sent(group); };
    m.ack = [](MGGroup *group) { gNS.Ack(group); };
    m.nack = [](MGGroup *group) { gNS.Nack(group); };
    m.recovered = [] { gNS.Recovered(); };
    m.lookup = [](MGGroup *group, ELookup lookup) { gNS.Lookup(group, lookup); };
    m.update = [](MGGroup *group) { gNS.Update(group); };
    m.erase = [](MGGroup *group) { gNS.Delete(group); };
}

// Gives the broadcast layer its node verdicts and the configured-node count, read afresh at the
// time of the call.
void NS::ListenToBroadcasts()
{
    PBListener &l = pbs_listener();
    l.nodeIsQuelm = [](MGGroup *group, MGNodeInfo *node) { gNS.NodeIsQuelm(group, node); };
    l.nodeIsaPotatoe = [](MGGroup *group, MGNodeInfo *node) { gNS.NodeIsaPotatoe(group, node); };
    l.configuredNodes = [] { return gNS.GetNumberOfConfiguredNodes(); };
}
