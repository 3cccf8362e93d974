// The protocol base's trace writers. Proposed state values and provider messages are a
// client's bytes: the trace gets their length and at most their first 32 bytes, escaped,
// so that no value forges a trace line or fills the log.
#include <grsv_protocol.h>

#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>
#include <grsv_trace.h>

namespace {

constexpr int kValueBytesTraced = 32;

// A null value is written like an empty one, with length 0. The length shown is the full one even
// when the bytes are cut: 40 bytes give [40], the first 32 bytes and dots after the closing quote,
// while exactly 32 bytes give no dots.
void writeValue(TraceStream &ts, const char *what, const SStateValue *v)
{
    const int size = v != nullptr ? v->GetSize() : 0;
    ts << what << "[" << size << "] \"";
    // The size is above zero only for a non-null value, so this test also guards the call on v.
    if (size > 0)
        WriteEscapedBytes(ts, v->GetBytes(), static_cast<size_t>(size < kValueBytesTraced ? size : kValueBytesTraced));
    ts << (size > kValueBytesTraced ? "\"...\n" : "\"\n");
}

} // namespace

// Derived protocols write their own prefix and then call this. It also runs from constructors when
// debug tracing is on, so proposer and group may still be null here.
void SVProtocol::WriteData(TraceStream &ts)
{
    ts << "SVProtocol:";
    WriteProtocolState(ts);
    ts << "\n" << protocolToken << "\n";
    if (proposer != nullptr) {
        ts << "[proposer:";
        proposer->WriteId(ts);
        ts << "]";
    }
    if (myGroup != nullptr) {
        ts << "[group:";
        myGroup->WriteName(ts);
        ts << "]";
    }
    ts << "\nNumber phases[" << numPhases << "] this phase[" << thisPhase << "]\nsummary code[" << summaryCode
       << "] time limit[" << timeLimit << "]\n";
    // The flag decides whether a value is shown, not the pointer. A set flag with a null pointer
    // is written with length 0.
    if (haveStateValue)
        writeValue(ts, "Proposed state value", proposedStateValue);
    if (havePBM)
        writeValue(ts, "Provider message", providerMessage);
    if (haveSourceStateValue)
        writeValue(ts, "Source-state value", sourceStateValue);
}

void SVProtocol::WriteDataLevel(TraceStream &ts, int level)
{
    // The stream's level is read first and put back at the end, so later writers to the same
    // stream keep theirs.
    TraceLevel before;
    ts >> before;
    ts << TraceLevel{static_cast<uint32_t>(level)};
    WriteData(ts);
    ts << before;
}

void SVProtocol::WriteProtocolState(TraceStream &ts)
{
    // The state is a set of bits, and the order of this table is the order of the names in the
    // trace.
    static const struct {
        uint32_t bit;
        const char *name;
    } bits[] = {
        {kPrStatUnsubmitted, "Unsubmitted"},
        {kPrStatSubmitted, "Submitted"},
        {kPrStatExecuting, "Executing"},
        {kPrStatExecutingPostBroadcast, "ExecutingPostBroadcast"},
        {kPrStatExecutingNeedsVotes, "ExecutingNeedsVotes"},
        {kPrStatExecutingVoteSubmitted, "ExecutingVoteSubmitted"},
        {kPrStatProvidersLost, "ExecutingProvidersLost"},
        {kPrStatContinuing, "Continuing"},
        {kPrStatApproved, "Approved"},
        {kPrStatRejected, "Rejected"},
        {kPrStatCompleted, "Completed"},
        {kPrStatInError, "InError"},
    };
    ts << " state[";
    bool first = true;
    for (const auto &b : bits) {
        if ((state & b.bit) == 0)
            continue;
        ts << (first ? "" : "+") << b.name;
        first = false;
        // The error text follows its own bit's name directly. Executing and in error with
        // kProtErrNoGroup gives " state[Executing+InError [Nonexistent group]]".
        if (b.bit == kPrStatInError)
            WriteProtocolError(ts);
    }
    ts << "]";
}

void SVProtocol::WriteProtocolType(TraceStream &ts)
{
    ts << " [" << GetProtocolTypeStr(type) << "]";
}

void SVProtocol::WriteProtocolError(TraceStream &ts)
{
    ts << " [" << GetProtocolErrorStr(errorCondition) << "]";
}

void SVProtocol::WriteChangingIDs(TraceStream &, int) {}

TraceStream &operator<<(TraceStream &ts, SVProtocol &protocol)
{
    protocol.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SVProtocol &protocol)
{
    protocol.WriteData(_traceStream);
    return os;
}
