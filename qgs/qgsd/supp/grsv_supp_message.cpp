// The request job: one client request, handled on the dispatcher's next pass.
#include <grsv_supp_message.h>

#include <string.h>

#include <gs_client_wire.h>

#include <grsv_supplicant.h>

// Carries one client request as a dispatcher job that owns the request's body. When the job runs,
// main has BodyFault check the body against its type first; a fault ends in the supplicant's
// socket failure handling, and a sound body goes on to HandleRequest. The two counters track how
// many such jobs were built and destroyed.
int numberOfSSuppMessagesConstructed = 0;
int numberOfSSuppMessagesDestructed = 0;

SSuppMessage::SSuppMessage(uint16_t t, int length, uint8_t *body, SSupplicant *sup, unsigned long seconds,
                           unsigned long microseconds, char priority)
    : DelayedJob("SSuppMessage", seconds, microseconds, priority), supplicant(sup), type(t), messageLength(length),
      message(body)
{
    ++numberOfSSuppMessagesConstructed;
    // Only a length of exactly 0 is caught here; a negative one is refused by BodyFault when the
    // job runs.
    if (message == nullptr || messageLength == 0 || supplicant == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Creating SSuppMessage with bad information!" << endl;
        HA_ASSERT((NULL != message) && (0 != messageLength) && (NULL != supplicant));
    }
}

SSuppMessage::~SSuppMessage()
{
    ++numberOfSSuppMessagesDestructed;
    // The job owns the body, which must therefore come from new[]. HandleRequest is handed the
    // bare pointer and must not free it.
    delete[] message;
}

Boolean SSuppMessage::ValidHeader(uint16_t t)
{
    return t >= qgs_wire::QGS_INIT_MSG && t <= qgs_wire::QGS_GOODBYE_MSG ? gkTRUE : gkFALSE;
}

namespace {

constexpr size_t kMaxScriptPath = 4096;

template <class Record> const char *holds(qgs_wire::Bytes body)
{
    // The record is thrown away; only whether decoding succeeds matters.
    Record r;
    return qgs_wire::decode(body, r) ? nullptr : "the body does not hold what it states";
}

} // namespace

// Returns null for an acceptable body, otherwise the reason, worded to follow "refused, " in
// main's trace.
const char *SSuppMessage::BodyFault(uint16_t t, const uint8_t *body, int length)
{
    using namespace qgs_wire;
    if (body == nullptr || length <= 0)
        return "no body";
    const Bytes b(body, static_cast<size_t>(length));
    switch (t) {
    case QGS_INIT_MSG: {
        init_msg r;
        if (!decode(b, r))
            return "the body does not hold what it states";
        const Bytes &script = r.deactivate_script;
        // The size includes the terminating zero, hence the minus one. The first zero must also be
        // the last byte: "/bin/x" arrives as 7 bytes with its zero at index 6. A script with no
        // zero, or with one inside, is refused, while an empty script means none was given.
        if (!script.empty() && (script[0] != '/' || script.size() - 1 > kMaxScriptPath ||
                                memchr(script.data(), 0, script.size()) != &script[script.size() - 1]))
            return "a deactivate script that is no absolute path of at most 4096 bytes";
        return nullptr;
    }
    case QGS_JOIN_MSG: return holds<join_msg>(b);
    case QGS_CHANGE_STATE_MSG: return holds<state_msg>(b);
    case QGS_PROVIDER_MSG_MSG: return holds<message_msg>(b);
    case QGS_LEAVE_MSG: return holds<leave_msg>(b);
    case QGS_EXPEL_MSG: return holds<expel_msg>(b);
    // The check at the top still applies, so even a merge needs a body of at least one byte.
    case QGS_MERGE_MSG: return nullptr; // no body defined: ignored
    case QGS_SUBSCRIBE_MSG: return holds<subscribe_msg>(b);
    case QGS_UNSUBSCRIBE_MSG: return holds<unsubscribe_msg>(b);
    case QGS_VOTE_MSG: return holds<vote_msg>(b);
    case QGS_RESPONSIVENESS_MSG: return holds<responsiveness_msg>(b);
    case QGS_CHANGE_ATTRIBUTES_MSG: return holds<change_attributes_msg>(b);
    case QGS_GOODBYE_MSG: return holds<goodbye_msg>(b);
    default: return "no request type";
    }
}

void SSuppMessage::main()
{
    // A body that does not hold what it states is a client that cannot be trusted to be
    // in step: nothing of it is decoded, and the connection goes.
    if (const char *why = BodyFault(type, message, messageLength)) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Supplicant request refused, "
                     << why << ":";
        WriteMessageType(_traceStream);
        _traceStream << " length[" << messageLength << "]" << endl;
        // Nothing may follow this but the return: the request must not reach HandleRequest once
        // the connection is given up.
        supplicant->HandleSocketFailure(-1);
        return;
    }
    supplicant->HandleRequest(type, messageLength, message);
}

void SSuppMessage::WriteMessageType(TraceStream &ts)
{
    const qgs_wire::RequestKind *kind = qgs_wire::request_kind(type);
    // Types above QGS_RESPONSIVENESS_MSG print as unknown even when request_kind finds a name for
    // them.
    ts << " type[" << (kind != nullptr && type <= qgs_wire::QGS_RESPONSIVENESS_MSG ? kind->name : "Unknown message type?!?")
       << "]";
}

void SSuppMessage::WriteData(TraceStream &ts)
{
    ts << "SSuppMessage: ";
    WriteMessageType(ts);
    ts << " for supplicant:\n";
    supplicant->WriteIdentification(ts);
}

void SSuppMessage::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    ts << level;
    WriteData(ts);
}
