// The name server's status reports: the status block (trace lines at level 16, which the
// controller's name-server requests turn into the reply), the "waiting for" detail in
// catalog and fixed English forms, and the name server's part of the long status. Each
// reads the state as it is and changes nothing; durations are measured against the
// dispatcher's time. The catalog layer hands out a translation only when its conversions
// are the built-in text's, so the positional arguments below always fit the text used.
#include <grsv_ns.h>

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <dae.h>

#include <grsv_catalog.h>
#include <grsv_current_time.h>
#include <grsv_reports.h>
#include <grsv_meta_group.h>
#include <grsv_ns_groups.h>
#include <grsv_topology_client.h>
#include <pm_node_list.h>

namespace {

void displayTable()
{
    gNsAnchor.Display();
}

} // namespace

namespace {

// printf of a catalog text (positional conversions).
std::string format(const char *text, ...)
{
    // vsnprintf uses up the va_list it is given, so a copy is taken before the first pass in case
    // the text has to be formatted a second time. Both lists are ended on every path, ap right
    // after the first pass and the copy at the bottom.
    va_list ap;
    va_start(ap, text);
    char small[512];
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(small, sizeof small, text, ap);
    va_end(ap);
    std::string out;
    // A conversion error hands back the catalog text itself, with its conversions unexpanded, so a
    // report still shows a line.
    if (n < 0) {
        out = text;
    } else if (static_cast<size_t>(n) < sizeof small) {
        // vsnprintf returns the length without the NUL, so 511 characters still fit the 512 bytes
        // and 512 do not.
        out.assign(small, static_cast<size_t>(n));
    } else {
        // One byte more than the length is reserved for the NUL and cut off afterwards. A 600
        // character result makes the string 601 long, is written again in full from the copied
        // list, and ends up 600 long.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), text, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

// The result is used as a format by format() and dae_inform_printf() and as plain text elsewhere,
// so the number passed must be that of a text whose conversions match the arguments at the call.
const char *msg(int n)
{
    return getmsg_gr_sv_grsvd(n);
}

// Goes through the NodeId stream inserter, because the catalog texts take strings. Callers use
// c_str() on the temporary inside the call's own argument list, where it lives until the full
// expression ends.
std::string idText(const NodeId &id)
{
    std::ostringstream os;
    os << id;
    return os.str();
}

// The text is copied into a std::string, so the result does not depend on how long the object
// returned by StrValue() lives.
std::string duration(const TimeClass &t)
{
    return t.StrValue().getText();
}

// Dereferences its argument without a test. The callers in NS_Status() check each time pointer for
// null first.
std::string date(const TimeClass *t)
{
    return t->Date().getText();
}

// A moment that has not been recorded yet is null and gives a zero duration, so the detail reports
// can print an elapsed time in any state.
TimeClass since(const TimeClass *then)
{
    return then != nullptr ? grsv_current_time() - *then : TimeClass(0, 0);
}

// The nodes of thePMNodeList that have not grovelled.
PMNodeList notGrovelled()
{
    // thePMNodeList is dereferenced without a test; both callers leave their kAscend case first
    // when it is null.
    PMNodeList missing(*gNS.thePMNodeList);
    // With no grovel queue, nobody counts as having grovelled and the full node list is returned.
    if (gNS.theGrovelQ != nullptr)
        missing - *gNS.theGrovelQ;
    return missing;
}

// " " and the entry for each entry of the name server's group that has the flag set.
void entriesWith(TraceStream &ts, Boolean MGNodeInfo::*flag)
{
    // The member pointer lets one walk serve both pendingAck and pendingRecover. Without a name
    // server's group nothing is written, which agrees with pendingCount() returning 0.
    MGGroup *g = gNS.nsGroup;
    if (g == nullptr)
        return;
    for (MGNodeInfo *e = g->initIterationMGNodeInfoList(); e != nullptr; e = g->iterateNextMGNodeInfoList())
        if (e->*flag)
            ts << " " << static_cast<const MGNodeInfo *>(e);
    // The iteration calls take no cursor, so the position is kept behind them. The loop has no
    // early exit, so a walk that was begun is also ended here; a return added inside the loop
    // would skip that.
    g->endIterationMGNodeInfoList();
}

// Reads the group's own counter and does not count flags. The number in a report thus comes from
// the counter, while the nodes listed after it come from the entries' flags in entriesWith().
int pendingCount(int MGGroup::*count)
{
    return gNS.nsGroup != nullptr ? gNS.nsGroup->*count : 0;
}

// A group with 3 providers elsewhere and one local subscriber is known (0 + 1 > 0); with no local
// member of either kind it is not. The null test on supData also covers the report callbacks,
// which dereference supData without testing it again.
bool knownLocally(const MGGroup *g)
{
    return g->supData != nullptr && g->supData->NumLocalProviders() + g->supData->NumLocalSubscribers() > 0;
}

// Walks the client groups (not the name server's or the grovel group's), f for each one
// known locally; the number of those. A walk that meets another number of groups than
// the collection claims is traced and goes on.
template <typename F> int forLocalGroups(F f)
{
    // walked counts all groups met, including those skipped below, because it is compared with the
    // size of the whole collection; known counts those handed to f.
    int walked = 0, known = 0;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        ++walked;
        if (g == gNS.nsGroup || g == gNS.grovelGroup || !knownLocally(g))
            continue;
        ++known;
        // f runs in the middle of the walk, and the iteration is static to MGGroup, so f must not
        // start another walk over the groups.
        f(g);
    }
    MGGroup::endIteration();
    if (walked != MGGroup::numberOfGroups())
        _traceStream << TRACE_ERROR << GRSV_HERE << "The collection of MGGroups is inconsistent"
                     << " numGroups = " << MGGroup::numberOfGroups() << " found = " << walked << endl;
    return known;
}

// A counting pass with an empty callback. The long reports print the total ahead of the rows, so
// they walk the groups twice through the same filter.
int localGroupCount()
{
    return forLocalGroups([](MGGroup *) {});
}

} // namespace

void NS::RegisterReports()
{
    // The hooks capture nothing and reach gNS when they are called, so a report shows the state at
    // the time of the request and not at registration.
    GRSVReports &r = grsv_reports();
    r.nsStatus = [] { gNS.NS_Status(); };
    r.nsLongStatus = [] { gNS.LongStatus(); };
    r.nsCanonicalLongStatus = [] { gNS.CanonicalLongStatus(); };
    r.configuredNodes = [] { return gNS.GetNumberOfConfiguredNodes(); };
}

void NS::NS_Status()
{
    // One reading of the clock serves all durations in this block, so they agree with each other.
    // NS_State_Detail() takes its own reading through since().
    const TimeClass now = grsv_current_time();
    _traceStream << TRACE_FYI << GRSV_HERE << msg(42) << endl;
    // This line is built in pieces up to the endl after the code level; the recovery text is
    // slipped in between when inRecovery is set.
    _traceStream << TRACE_FYI << GRSV_HERE << "NodeId=" << gMyNodeId << ", pid=" << static_cast<long>(getpid())
                 << ", domainId=" << domainId << ", " << msg(noNS ? 44 : 43);
    if (inRecovery)
        _traceStream << ", " << msg(45);
    _traceStream << ", CodeLevel=" << gCodeLevel.StrValue() << endl;
    if (simulatingDeath)
        _traceStream << TRACE_FYI << GRSV_HERE << msg(46) << endl;
    _traceStream << TRACE_FYI << GRSV_HERE
                 << format(msg(47), ENsShortName(nsState), ENsShortName(protocolInProgress),
                           ENsShortName(outstandingBroadcast))
                           .c_str()
                 << endl;
    // The time pointers stay null until their moment is recorded, and the matching line is left
    // out until then.
    if (processStartTime != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE
                     << format(msg(48), date(processStartTime).c_str(), duration(now - *processStartTime).c_str())
                            .c_str()
                     << " ";
        // Adds how long initialisation took, measured from process start to nsInitTime and not up
        // to now.
        if (nsInitTime != nullptr)
            _traceStream << format(msg(49), duration(*nsInitTime - *processStartTime).c_str()).c_str() << ".";
        _traceStream << endl;
    }
    if (firstCertainStateTime != nullptr) {
        // Time from initialisation to the first certain state, zero if nsInitTime was not
        // recorded. With initialisation at 10:00:05, certainty at 10:00:12 and a request at
        // 10:01:12, the line shows 60 seconds since certainty and 7 seconds to reach it.
        const TimeClass took = nsInitTime != nullptr ? *firstCertainStateTime - *nsInitTime : TimeClass(0, 0);
        _traceStream << TRACE_FYI << GRSV_HERE
                     << format(msg(50), date(firstCertainStateTime).c_str(),
                               duration(now - *firstCertainStateTime).c_str(), duration(took).c_str())
                            .c_str()
                     << endl;
    }
    // The first argument is itself a catalog text, 51 or 52 by whether the current state counts as
    // certain, set inside text 53.
    if (stateTransitionTime != nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE
                     << format(msg(53), msg(CertainNsState(nsState) ? 51 : 52), date(stateTransitionTime).c_str(),
                               duration(now - *stateTransitionTime).c_str())
                            .c_str()
                     << endl;
    // The count is cast to int because it passes through a variable argument list, where its type
    // must match the conversion exactly.
    if (thePMNodeList != nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE
                     << format(msg(54), static_cast<int>(thePMNodeList->getNumberOfNodes())).c_str() << *thePMNodeList
                     << endl;
    // The log's form also counts the updates and deletes (and stray lookups) dropped: they
    // are never answered, so the log is where a sender's mistake shows.
    if (!_traceStream.SVCOutputOn())
        _traceStream << TRACE_FYI << GRSV_HERE << "Dropped name-server requests: "
                     << NsDroppedRequests() << endl;
    // States that wait for something get a detail line, and the two ascend states first say
    // whether the coronation timer has popped. kBecomeNS shows the name server's table instead,
    // and the remaining states add nothing.
    switch (nsState) {
    case kAscend:
    case kRecoverAscend:
        _traceStream << TRACE_FYI << GRSV_HERE << msg(coronationTimerPopped ? 57 : 58) << endl;
        NS_State_Detail(TRACE_FYI.level);
        break;
    case kGrovel:
    case kPendingInsert:
    case kInserting:
    case kAscending:
    case kKowtow:
    case kTakeOver:
    case kRecoverAscending:
        NS_State_Detail(TRACE_FYI.level);
        break;
    case kBecomeNS:
        displayTable();
        break;
    default:
        break;
    }
}

void NS::NS_State_Detail(unsigned long level)
{
    // The level comes from the caller, so the same detail can be traced at another level than the
    // status block's.
    const TraceLevel l(static_cast<uint32_t>(level));
    const std::string e = duration(since(stateTransitionTime));
    switch (nsState) {
    case kGrovel:
        _traceStream << l << GRSV_HERE << format(msg(59), e.c_str(), static_cast<int>(lowestNumberedNode)).c_str()
                     << endl;
        break;
    case kAscend: {
        if (thePMNodeList == nullptr)
            break;
        // The list is printed even when it is empty, with a count of 0; the log form leaves that
        // part out.
        PMNodeList missing = notGrovelled();
        _traceStream << l << GRSV_HERE
                     << format(msg(62), e.c_str(), static_cast<int>(missing.getNumberOfNodes())).c_str() << missing
                     << endl;
        break;
    }
    case kPendingInsert:
        _traceStream << l << GRSV_HERE << format(msg(60), e.c_str(), idText(pendingNS).c_str()).c_str() << endl;
        break;
    case kInserting:
        _traceStream << l << GRSV_HERE << format(msg(61), e.c_str(), idText(domainId).c_str()).c_str() << endl;
        break;
    case kAscending: {
        // The count is printed in any case, the nodes behind it only when it is not 0.
        const int k = pendingCount(&MGGroup::pendingAckCount);
        _traceStream << l << GRSV_HERE << format(msg(63), e.c_str(), k).c_str();
        if (k != 0)
            entriesWith(_traceStream, &MGNodeInfo::pendingAck);
        _traceStream << endl;
        break;
    }
    case kKowtow:
        _traceStream << l << GRSV_HERE << format(msg(64), e.c_str()).c_str() << static_cast<const MGNodeInfo *>(CPEntry())
                     << endl;
        break;
    case kTakeOver:
        _traceStream << l << GRSV_HERE << format(msg(65), e.c_str(), idText(pendingNS).c_str()).c_str() << endl;
        break;
    case kRecoverAscend: {
        // Before the takeover is broadcast, the wait is for recover answers, so this state uses
        // pendingRecover; kRecoverAscending below uses the acknowledgement count and flag.
        const int k = pendingCount(&MGGroup::pendingRecoverCount);
        _traceStream << l << GRSV_HERE << format(msg(66), e.c_str(), k).c_str();
        if (k != 0)
            entriesWith(_traceStream, &MGNodeInfo::pendingRecover);
        _traceStream << endl;
        break;
    }
    case kRecoverAscending: {
        const int k = pendingCount(&MGGroup::pendingAckCount);
        // The same wait has two meanings: with phase 1 still outstanding the nodes are awaited to
        // finish it, otherwise to abort it. The log form words this as " to finish" and " to
        // abort".
        _traceStream << l << GRSV_HERE
                     << format(msg(outstandingBroadcast == kTakeOverPhase1Bcast ? 67 : 68), e.c_str(), k).c_str();
        if (k != 0)
            entriesWith(_traceStream, &MGNodeInfo::pendingAck);
        _traceStream << endl;
        break;
    }
    default:
        break;
    }
}

void NS::NS_State_Detail_For_Log(unsigned long level, unsigned long label)
{
    const TraceLevel l(static_cast<uint32_t>(level));
    const TimeClass e = since(stateTransitionTime);
    // Writes the level, label and location and returns the stream for the rest of the line. Each
    // call starts another trace line, so a case calls it once and keeps the reference if it has
    // more to add.
    const auto line = [&]() -> TraceStream & { return _traceStream << l << TraceLabel(static_cast<long>(label), nullptr) << GRSV_HERE; };
    // "... for E. Waiting for k nodes<what>:" and the entries with the flag, or only
    // "... for E" when none is waited for.
    const auto waitingFor = [&](const char *head, int k, const char *what, Boolean MGNodeInfo::*flag) {
        // With k = 2 and what = " to finish" the line ends in ". Waiting for 2 nodes to finish:"
        // followed by the flagged entries; with k = 0 it stops after the elapsed time.
        TraceStream &ts = line() << head << e;
        if (k > 0) {
            ts << ". Waiting for " << k << " nodes" << what << ":";
            entriesWith(ts, flag);
        }
        ts << endl;
    };
    switch (nsState) {
    case kGrovel:
        line() << "Domain not established for " << e << ". Waiting for node " << lowestNumberedNode << endl;
        break;
    case kAscend: {
        if (thePMNodeList == nullptr)
            break;
        PMNodeList missing = notGrovelled();
        TraceStream &ts = line() << "Domain not established for " << e;
        if (missing.getNumberOfNodes() > 0)
            ts << ". Waiting for " << missing.getNumberOfNodes() << " nodes:" << missing;
        ts << endl;
        break;
    }
    case kPendingInsert:
        line() << "Domain not established for " << e << ". Waiting for node " << pendingNS << endl;
        break;
    case kInserting:
        line() << "Domain not established for " << e << ". Waiting for node " << domainId << endl;
        break;
    case kAscending:
        waitingFor("Domain not established for ", pendingCount(&MGGroup::pendingAckCount), "",
                   &MGNodeInfo::pendingAck);
        break;
    case kKowtow:
        line() << "Domain not recovered for " << e << ". Waiting for node " << static_cast<const MGNodeInfo *>(CPEntry())
               << endl;
        break;
    case kTakeOver:
        line() << "Domain not recovered for " << e << ". Waiting for node " << pendingNS << endl;
        break;
    case kRecoverAscend:
        waitingFor("Domain not recovered for ", pendingCount(&MGGroup::pendingRecoverCount), "",
                   &MGNodeInfo::pendingRecover);
        break;
    case kRecoverAscending:
        waitingFor("Domain not recovered for ", pendingCount(&MGGroup::pendingAckCount),
                   outstandingBroadcast == kTakeOverPhase1Bcast ? " to finish" : " to abort", &MGNodeInfo::pendingAck);
        break;
    default:
        break;
    }
}

void NS::LongStatus()
{
    dae_inform_printf(msg(1), daemon_name);
    // Three answers cover all states: the domain's name server node when it is settled, one text
    // for a domain in recovery, and one for a domain not established, which is also where a state
    // not listed here ends up.
    switch (nsState) {
    case kCertain:
    case kBecomeNS:
        dae_inform_printf(msg(2), static_cast<int>(domainId.nodeNum));
        break;
    case kRecoverUncertain:
    case kKowtow:
    case kTakeOver:
    case kRecoverAscend:
    case kRecoverAscending:
        dae_inform_puts(msg(3));
        break;
    default:
        dae_inform_puts(msg(4));
        break;
    }
    const int known = localGroupCount();
    dae_inform_printf(msg(5), known);
    // Without local groups the column headings are left out too.
    if (known == 0)
        return;
    dae_inform_puts(msg(6));
    forLocalGroups([](MGGroup *g) {
        const MGOwner *s = g->supData;
        // The name is padded to 18 columns but never cut, so a longer one pushes the numbers to
        // the right. The escaped text is a temporary that lives until the call returns.
        dae_inform_printf("%-18s %7d   %9d   %9d\n", EscapedText(Escaped(g->name.getText())).c_str(), s->NumProviders(), s->NumLocalProviders(),
                          s->NumLocalSubscribers());
    });
}

void NS::CanonicalLongStatus()
{
    dae_inform_printf("CodeLevel: %s\n", gCodeLevel.StrValue().getText());
    // The states are sorted by the two predicates and not by a list as in LongStatus(). Unless the
    // state is certain its short name is printed, because domainId is not reported as the name
    // server then.
    if (CertainNsState(nsState))
        dae_inform_printf("Domain NS node: %d\n", static_cast<int>(domainId.nodeNum));
    else if (RecoveringNsState(nsState))
        dae_inform_printf("NS state while domain is recovering: %s\n", ENsShortName(nsState));
    else
        dae_inform_printf("NS state while domain is not established: %s\n", ENsShortName(nsState));
    const int known = localGroupCount();
    dae_inform_printf("Number of known local groups: %d\n", known);
    if (known == 0)
        return;
    forLocalGroups([](MGGroup *g) {
        const MGOwner *s = g->supData;
        dae_inform_printf("Group Name: %s\n", EscapedText(Escaped(g->name.getText())).c_str());
        // The group leader and the running protocol are printed only when there is one, so a group
        // takes from four to six lines and a reader must go by the labels, not by position.
        if (const MGNodeInfo *gl = g->groupGL())
            dae_inform_printf("      GL node: %d\n", static_cast<int>(gl->nodeNum));
        if (const char *protocol = s->CurrentProtocolName())
            dae_inform_printf("      Current executing protocol: %s\n", protocol);
        dae_inform_printf("      Number of providers: %d\n", s->NumProviders());
        dae_inform_printf("      Number of local providers: %d\n", s->NumLocalProviders());
        dae_inform_printf("      Number of local subscribers: %d\n", s->NumLocalSubscribers());
    });
}
