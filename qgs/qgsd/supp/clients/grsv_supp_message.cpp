// The request job: one client request, handled on the dispatcher's next pass.
#include <grsv_supp_message.h>

#include <string.h>

#include <algorithm>

#include <gs_client_wire.h>

#include <grsv_change_attr_protocol.h>
#include <grsv_expel_protocol.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_leave_protocol.h>
#include <grsv_protocol_token.h>
#include <grsv_provider_id.h>
#include <grsv_responsiveness.h>
#include <grsv_state_protocol.h>
#include <grsv_supp_names.h>
#include <grsv_vote.h>

#include <grsv_supp_control.h>
#include <grsv_supplicant.h>

// Carries one client request from its raw bytes to the client object that acts on it. The
// constructor registers the job with its client; main() withdraws it, lets BodyFault try the body,
// and runs the handler for the type. Handlers decode the body again, build the names, protocols or
// votes it describes and pass them to supplicant. The body belongs to the job until TakeContainer
// moves it into a container, so decoding has to come first. A refused request either costs the
// client its connection or is answered with a delayed error notice.
long numberOfSSuppMessagesConstructed = 0;
// Subtracted from the constructed count this gives the jobs still alive: 10 constructed and 7
// destructed leave 3. The object count display prints the pair.
long numberOfSSuppMessagesDestructed = 0;

// Takes over body, which must come from new[] because the destructor frees it with delete[]. The
// type is not checked here; main() does that through BodyFault.
SSuppMessage::SSuppMessage(uint16_t t, int length, uint8_t *body, SSupplicant *sup, unsigned long seconds,
                           unsigned long microseconds, char priority)
    : DelayedJob("SSuppMessage", seconds, microseconds, priority), supplicant(sup), type(t), messageLength(length),
      message(body)
{
    ++numberOfSSuppMessagesConstructed;
    if (message == nullptr || messageLength == 0 || supplicant == nullptr) {
        // Traced before the assertion, so that the reason is written out first.
        _traceStream << TRACE_FYI << GRSV_HERE << "Creating SSuppMessage with bad information!" << endl;
        HA_ASSERT((NULL != message) && (0 != messageLength) && (NULL != supplicant));
    }
    // Lets the client find this job while it waits to run. It is the counterpart of ForgetRequest,
    // which is called exactly once, by main() or by the destructor.
    supplicant->KeepRequest(this);
}

SSuppMessage::~SSuppMessage()
{
    ++numberOfSSuppMessagesDestructed;
    // Deleted before it ran (the dispatcher's end, a test): its client forgets it.
    if (supplicant != nullptr && !forgotten)
        supplicant->ForgetRequest(this);
    // Null after TakeContainer, which makes this a no-op; otherwise the body is still the job's
    // own.
    delete[] message;
}

Boolean SSuppMessage::ValidHeader(uint16_t t)
{
    // Both ends are included. It judges the number only; whether the body fits the type is a
    // matter for BodyFault.
    return t >= qgs_wire::QGS_INIT_MSG && t <= qgs_wire::QGS_GOODBYE_MSG ? gkTRUE : gkFALSE;
}

namespace {

// Counts the path without its terminating zero, so the longest script accepted is 4097 bytes.
constexpr size_t kMaxScriptPath = 4096;

template <class Record> const char *holds(qgs_wire::Bytes body)
{
    // The decoded record is thrown away: this is a trial run of the decode that the handler does
    // later, and only its success matters.
    Record r;
    return qgs_wire::decode(body, r) ? nullptr : "the body does not hold what it states";
}

} // namespace

// Returns null for a body that may be handled, otherwise the reason as a string literal, which the
// caller may keep and must not free. A new request type needs a case here as well as in main(), or
// it is refused as no request type.
const char *SSuppMessage::BodyFault(uint16_t t, const uint8_t *body, int length)
{
    using namespace qgs_wire;
    // A length of 0 or less is turned away before the cast to size_t, where a negative one would
    // become enormous.
    if (body == nullptr || length <= 0)
        return "no body";
    const Bytes b(body, static_cast<size_t>(length));
    switch (t) {
    case QGS_INIT_MSG: {
        init_msg r;
        if (!decode(b, r))
            return "the body does not hold what it states";
        const Bytes &script = r.deactivate_script;
        // An empty script means none was given and passes. Otherwise the first zero byte has to be
        // the last byte, which demands a terminator and forbids a second string behind it: "/a"
        // plus zero is 3 bytes with the zero at index 2 and passes, while "/a", zero, "b", zero
        // has its first zero at 2 instead of 4 and is refused. The emptiness test must stay first,
        // because the others read script[0] and size() - 1.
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
    case QGS_MERGE_MSG: return nullptr; // no body defined: ignored
    case QGS_SUBSCRIBE_MSG: return holds<subscribe_msg>(b);
    case QGS_UNSUBSCRIBE_MSG: return holds<unsubscribe_msg>(b);
    case QGS_VOTE_MSG: return holds<vote_msg>(b);
    case QGS_RESPONSIVENESS_MSG: return holds<responsiveness_msg>(b);
    case QGS_CHANGE_ATTRIBUTES_MSG: return holds<change_attributes_msg>(b);
    case QGS_GOODBYE_MSG: return holds<goodbye_msg>(b);
    // Refuses unknown type numbers before any handler is chosen.
    default: return "no request type";
    }
}

// The order matters: the job leaves the client's keeping first, the body is checked next, and only
// then does the client or a handler see it. A client deleted on the way can therefore no longer
// delete the job that is running.
void SSuppMessage::main()
{
    // Running: the client no longer deletes this job; it may itself go in a handler.
    supplicant->ForgetRequest(this);
    // Tells the destructor not to go back to a client that may have been deleted by then.
    forgotten = gkTRUE;
    // A body that does not hold what it states is a client that cannot be trusted to be
    // in step: nothing of it is decoded, and the connection goes.
    if (const char *why = BodyFault(type, message, messageLength)) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Supplicant request refused, "
                     << why << ":";
        WriteMessageType(_traceStream);
        _traceStream << " length[" << messageLength << "]" << endl;
        // May cost the client its existence, so nothing after it uses supplicant.
        supplicant->HandleSocketFailure(supplicant->GetSocketFd());
        return;
    }
    // Has to come before the switch: a handler may move the body into a container, leaving message
    // null, or delete the client.
    supplicant->HandleRequest(type, messageLength, message);
    switch (type) {
    case qgs_wire::QGS_INIT_MSG: HandleInit(); break;
    case qgs_wire::QGS_JOIN_MSG: HandleJoin(); break;
    case qgs_wire::QGS_CHANGE_STATE_MSG: HandleChangeState(); break;
    case qgs_wire::QGS_PROVIDER_MSG_MSG: HandlePBM(); break;
    case qgs_wire::QGS_LEAVE_MSG: HandleLeave(); break;
    case qgs_wire::QGS_EXPEL_MSG: HandleExpel(); break;
    case qgs_wire::QGS_MERGE_MSG: HandleMerge(); break;
    case qgs_wire::QGS_SUBSCRIBE_MSG: HandleSubscribe(); break;
    case qgs_wire::QGS_UNSUBSCRIBE_MSG: HandleUnsubscribe(); break;
    case qgs_wire::QGS_VOTE_MSG: HandleVote(); break;
    case qgs_wire::QGS_RESPONSIVENESS_MSG: HandleResponsiveness(); break;
    case qgs_wire::QGS_CHANGE_ATTRIBUTES_MSG: HandleChangeAttributes(); break;
    case qgs_wire::QGS_GOODBYE_MSG: HandleGoodbye(); break;
    // BodyFault has already refused types it does not know, so this is reached only by a type that
    // has a case there and none here.
    default:
        _traceStream << TRACE_FYI << GRSV_HERE << "Supplicant message of unknown type encountered, type:[" << type
                     << "]" << endl;
        supplicant->WriteDataLevel(_traceStream, TRACE_FYI);
        break;
    }
}

void SSuppMessage::WriteMessageType(TraceStream &ts)
{
    const qgs_wire::RequestKind *kind = qgs_wire::request_kind(type);
    // Names are given for types up to QGS_RESPONSIVENESS_MSG; a higher number, or one without a
    // table entry, prints the unknown text. The null test comes first because kind is dereferenced
    // for the name.
    ts << " type[" << (kind != nullptr && type <= qgs_wire::QGS_RESPONSIVENESS_MSG ? kind->name : "Unknown message type?!?")
       << "]";
}

void SSuppMessage::WriteData(TraceStream &ts)
{
    ts << "SSuppMessage: ";
    WriteMessageType(ts);
    ts << " for supplicant:\n";
    // The client is null after a refused init, and the job must still be printable then.
    if (supplicant != nullptr)
        supplicant->WriteData(ts);
}

void SSuppMessage::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    ts << level;
    WriteData(ts);
}

// ---- the handlers: BodyFault has checked every count and length, so each decode holds

namespace {

// The most bytes of a state value that are passed on; a longer one is cut, not refused. A state of
// 300 bytes arrives as its first 256.
constexpr size_t kMaxStateBytes = 256;
// The same cut for provider messages and for the message part of a vote.
constexpr size_t kMaxMessageBytes = 2048;

SProtocolToken tokenOf(const qgs_wire::protocol_token &t)
{
    // The sequence number is 32 bits on the wire and 16 in the token; the low half is kept, so
    // 65541 becomes 5.
    return SProtocolToken(SequenceNum(static_cast<uint16_t>(t.sequence_number & 0xFFFF)),
                          static_cast<int>(t.group_state_level));
}

SProviderId *providerOf(const qgs_wire::provider &p)
{
    // The caller owns the result. HandOn deletes it after the call it is needed for.
    return new SProviderId(p.node, p.instance, static_cast<unsigned short>(0));
}

// A group name a client gives, from its 32-byte field; null (traced, the client told
// GR_SV_INVALID_GROUP with its request) when it is empty or the null name's placeholder,
// which would make attributes or a group of no name.
SGroupName *groupNameOf(const std::string &field, SSupplicant *client, SToken token,
                        SSuppNotice::ESSuppRequestTypes request, const char *what, SSuppContainer *container)
{
    // Built before the test, because IsNull() is what recognises the placeholder. A name that
    // passes goes to the caller, who has to delete it or hand it on.
    auto *name = new SGroupName(field.data(), static_cast<unsigned>(field.size()));
    if (!field.empty() && !name->IsNull())
        return name;
    delete name;
    _traceStream << TRACE_WARNING << GRSV_HERE << what << " request without a group name refused." << endl;
    SSuppNotice notice(kSNoTypeDelayedError, request);
    // The container remains the caller's. Both callers delete it after a null return, so the
    // notice has to be filled and sent before this function ends.
    notice.CreateDelayedErrorNotification(SProtocolToken(), GR_SV_INVALID_GROUP, container);
    // The token the client sent goes back with the error, so that it can be matched to the join or
    // subscription it belongs to.
    notice.StoreMemberToken(token);
    client->SendMessage(&notice);
    return nullptr;
}

} // namespace

// Moves the body out of the job into a container that the caller owns. Call it once at most, and
// after decoding: from here on message is null, and a second call would wrap a null body with the
// old length.
SSuppContainer *SSuppMessage::TakeContainer()
{
    auto *c = new SSuppContainer(messageLength, message);
    // Without this the destructor would free a body that now belongs to the container.
    message = nullptr;
    return c;
}

// Checks the stated identity against the socket's, then passes the optional script, the directory
// and the optional checker to the client. The body is not moved into a container here, so the job
// still frees it.
void SSuppMessage::HandleInit()
{
    qgs_wire::init_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // The client is who its socket's peer is: a stated user, group or process that
    // differs, or a version no client speaks, closes it.
    const char *refusal = nullptr;
    // The tests run from version to user to process and the first failure is the one reported. A
    // client whose peer identity could not be obtained is refused as "user", and a connected pid
    // of 0 or less is refused as "process" even when the client states the same number.
    if (r.supp_version < SSupplicant::kLowestSuppVersion || r.supp_version > SSupplicant::kHighestSuppVersion)
        refusal = "version";
    else if (!supplicant->IsConnectedIDAvailable() || r.supp_euid != supplicant->GetConnectedUid() ||
             r.supp_egid != supplicant->GetConnectedGid())
        refusal = "user";
    else if (supplicant->GetConnectedPid() <= 0 || r.pid != supplicant->GetConnectedPid())
        refusal = "process";
    if (refusal != nullptr) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Unauthorized user _uid=" << r.supp_euid
                     << " _gid=" << r.supp_egid << " detected. Connection refused." << " (" << refusal << ": pid["
                     << r.pid << "] version[" << r.supp_version << "])" << endl;
        SSupplicant *client = supplicant;
        // Cleared before the delete, so that neither the destructor nor WriteData can reach the
        // dead object. main() does not touch the client after this handler returns.
        supplicant = nullptr;
        delete client; // out of the registry as it goes
        return;
    }
    // Null stands for no deactivate script. BodyFault has already made sure that a given one is an
    // absolute path ending in its single zero byte.
    STSuppNames *script = nullptr;
    if (!r.deactivate_script.empty())
        script = new STSuppNames(reinterpret_cast<const char *>(r.deactivate_script.data()),
                                 static_cast<unsigned>(r.deactivate_script.size()));
    auto *dir = new STSuppNames(reinterpret_cast<const char *>(r.cwd.data()), static_cast<unsigned>(r.cwd.size()));
    // Stays null for no responsiveness and also for an undefined type: that one is traced and the
    // init goes on without a checker.
    SResponsiveness *checker = nullptr;
    switch (r.responsiveness.type) {
    case GR_SV_NO_RESPONSIVENESS: break;
    case GR_SV_PING_RESPONSIVENESS:
    case GR_SV_COUNTER_RESPONSIVENESS:
        // The counter's location is the client's address: never taken.
        checker = new SResponsiveness(supplicant, static_cast<gr_sv_responsiveness_type_t>(r.responsiveness.type),
                                      r.responsiveness.interval, r.responsiveness.response_time_limit, nullptr,
                                      r.responsiveness.counter_length);
        break;
    default:
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Undefined responsiveness type[" << r.responsiveness.type
                     << "] in supplicant message." << endl;
        if (TRACEABLE(TRACE_DEBUG3))
            supplicant->WriteDataLevel(_traceStream, TRACE_DEBUG3);
        break;
    }
    // The checker, script and directory go to the client here; this method deletes none of them.
    supplicant->HandleInitMessage(r.pid, checker, script, r.supp_euid, r.supp_egid, r.supp_version, dir,
                                  static_cast<gr_sv_socket_ctrl_t>(r.sock_ctrl));
}

void SSuppMessage::HandleJoin()
{
    qgs_wire::join_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // Taken after the decode, which reads message. From here each path either hands the container
    // on or deletes it.
    SSuppContainer *container = TakeContainer();
    const qgs_wire::gattr &a = r.grp_attr;
    // Attributes without a group name would stop the daemon: such a join is refused
    // before they are built (before init it is refused anyway).
    SGroupName *name = supplicant->IsInitialized()
                           ? groupNameOf(a.group_name, supplicant, r.provider_token, kSReqTypeJoin, "Join", container)
                           : nullptr;
    if (name == nullptr) {
        // Before init no notice comes from groupNameOf; the client's own join path is called with
        // null objects and does the refusing. Nothing is handed over, so only the container needs
        // deleting.
        if (!supplicant->IsInitialized())
            supplicant->HandleJoinMessage(r.provider_token, 0, nullptr, nullptr, nullptr);
        delete container;
        return;
    }
    // It served only to test the group name; the attributes are given the name as text below.
    delete name;
    auto *member = new SMemberName(r.provider_name.data(), static_cast<unsigned>(r.provider_name.size()));
    // A null source group name says that the group has no source group; an empty string is not
    // passed for that.
    auto *attributes = new SGroupAttributes(
        a.batch_control, a.num_phases, a.src_refl_num_phases,
        static_cast<unsigned short>(SVote::GetVoteValue(a.default_vote)), a.merge_ctrl, a.time_limit,
        a.src_refl_time_limit, a.group_name.c_str(), a.src_grp_name.empty() ? nullptr : a.src_grp_name.c_str(),
        a.qgs_version, a.length, a.supp_version);
    // The result decides ownership: true means the client has taken the member name, attributes
    // and container, false leaves all three here to be deleted. Deleting them after true would
    // free objects in use.
    if (!supplicant->HandleJoinMessage(r.provider_token, static_cast<unsigned short>(r.provider_instance), member,
                                       attributes, container)) {
        delete member;
        delete attributes;
        delete container;
    }
}

namespace {

// A state change's or provider message's value protocol, from its record.
template <class Protocol, class Record>
SVProtocol *valueProtocol(const Record &r, const qgs_wire::Bytes &bytes, size_t most, SSuppContainer *container)
{
    // The token is a local, passed to the protocol by address, so it must live until the
    // constructor is done.
    const SProtocolToken token = tokenOf(r.fixed.head.token);
    // The cut comes before the cast to int, so the length is at most the limit of 256 or 2048,
    // whatever the client sent.
    auto *value = new SStateValue(bytes.data(), static_cast<int>(std::min(bytes.size(), most)));
    return new Protocol(&token, static_cast<uint16_t>(r.fixed.num_phases), r.fixed.time_limit, value, container);
}

} // namespace

// The last step of the handlers that propose a protocol. The protocol, with the container inside
// it, is passed on for good; only the provider id is cleaned up here.
void SSuppMessage::HandOn(const qgs_wire::protocol_hdr &head, SVProtocol *protocol)
{
    SProviderId *id = providerOf(head.prov);
    supplicant->HandleProtocolProposalMessage(head.provider_token, id, protocol);
    delete id; // the member keeps a copy
}

// Returns true when the request has been refused and answered, and then the handler must stop,
// because the body is gone. On false the body is untouched and the handler may still call
// TakeContainer. It therefore has to run after the decode and before any protocol is built.
Boolean SSuppMessage::PhasesRefused(const qgs_wire::protocol_hdr &head, uint32_t phases, uint32_t deactivatePhase,
                                    int request, const char *what)
{
    // The wire's 32 bits are judged, never a 16-bit cut of them (65537 would pass as 1);
    // a protocol of 0 or 3 phases would run as neither kind. Before init the member path
    // refuses it anyway.
    int code = 0;
    // A count above 0xFFFF is judged as 0 in place of its low half. The handlers cast to 16 bits
    // only after this check. Requests other than an expel pass 0 as the deactivate phase.
    const char *why =
        ExpelPhasesFault(phases <= 0xFFFF ? static_cast<uint16_t>(phases) : uint16_t(0), deactivatePhase, &code);
    // An uninitialised client gets false even for a bad count, so the request runs on to the
    // member path.
    if (why == nullptr || !supplicant->IsInitialized())
        return gkFALSE;
    _traceStream << TRACE_FYI << GRSV_HERE << what << " request refused: " << why << " (phases[" << phases
                 << "] deactivate phase[" << deactivatePhase << "])" << endl;
    SSuppContainer *container = TakeContainer();
    SSuppNotice notice(kSNoTypeDelayedError, static_cast<SSuppNotice::ESSuppRequestTypes>(request));
    // The protocol token and the provider token below identify the proposal that failed. The
    // container is deleted only after the notice is sent.
    notice.CreateDelayedErrorNotification(tokenOf(head.token), code, container);
    notice.StoreMemberToken(head.provider_token);
    supplicant->SendMessage(&notice);
    delete container;
    return gkTRUE;
}

void SSuppMessage::HandleChangeState()
{
    qgs_wire::state_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    if (PhasesRefused(r.fixed.head, r.fixed.num_phases, 0, kSReqTypeStateChange, "State change"))
        return;
    // TakeContainer is called as an argument, after the phase check has let the request through,
    // so the body is moved once.
    HandOn(r.fixed.head, valueProtocol<SStateProtocol>(r, r.state, kMaxStateBytes, TakeContainer()));
}

void SSuppMessage::HandlePBM()
{
    qgs_wire::message_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    if (PhasesRefused(r.fixed.head, r.fixed.num_phases, 0, kSReqTypePBM, "Provider message"))
        return;
    // Differs from a state change in the protocol type and in the limit, 2048 bytes instead of
    // 256.
    HandOn(r.fixed.head, valueProtocol<SPBMProtocol>(r, r.message, kMaxMessageBytes, TakeContainer()));
}

void SSuppMessage::HandleLeave()
{
    qgs_wire::leave_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    if (PhasesRefused(r.fixed.head, r.fixed.num_phases, 0, kSReqTypeLeave, "Leave"))
        return;
    // A named local, because the protocol takes the token's address.
    const SProtocolToken token = tokenOf(r.fixed.head.token);
    HandOn(r.fixed.head, new SLeaveProtocol(&token, static_cast<uint16_t>(r.fixed.num_phases), r.fixed.time_limit,
                                            r.leave_code, TakeContainer()));
}

void SSuppMessage::HandleExpel()
{
    qgs_wire::expel_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // The deactivate phase is checked at its full 32 bits along with the phase count; both are cut
    // to 16 bits only when the protocol is built.
    if (PhasesRefused(r.fixed.head, r.fixed.num_phases, static_cast<uint32_t>(r.deactivate_phase), kSReqTypeExpel,
                      "Expel"))
        return;
    const SProtocolToken token = tokenOf(r.fixed.head.token);
    const int count = static_cast<int>(r.providers.size());
    // No targets gives a null pointer with a count of 0, not an empty array. The array goes to the
    // protocol and is not deleted here.
    SProviderId *targets = count > 0 ? new SProviderId[r.providers.size()] : nullptr;
    for (int i = 0; i < count; ++i)
        targets[i] = SProviderId(r.providers[i].node, r.providers[i].instance, static_cast<unsigned short>(0));
    // Null stands for no flag, as with the deactivate script in HandleInit.
    STSuppNames *flag = r.flag.empty() ? nullptr
                                       : new STSuppNames(reinterpret_cast<const char *>(r.flag.data()),
                                                         static_cast<unsigned>(r.flag.size()));
    HandOn(r.fixed.head, new SExpelProtocol(token, static_cast<uint16_t>(r.fixed.num_phases), r.fixed.time_limit,
                                            static_cast<uint16_t>(r.deactivate_phase), count, targets, flag,
                                            TakeContainer()));
}

void SSuppMessage::HandleMerge()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "HandleMerge - not yet implemented!" << endl;
    if (TRACEABLE(TRACE_DEBUG))
        WriteDataLevel(_traceStream, TRACE_DEBUG);
}

void SSuppMessage::HandleSubscribe()
{
    qgs_wire::subscribe_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // As in a join, the container exists before the name check, since a refusal notice needs it.
    SSuppContainer *container = TakeContainer();
    SGroupName *groupName = supplicant->IsInitialized() ? groupNameOf(r.group_name, supplicant, r.subscriber_token,
                                                                      kSReqTypeSubscribe, "Subscribe", container)
                                                        : nullptr;
    if (groupName == nullptr) {
        // A null name means one of two things. With an initialised client, groupNameOf has already
        // answered; without one, this call lets the client refuse it.
        if (!supplicant->IsInitialized())
            supplicant->HandleSubscribeMessage(r.subscriber_token, r.subscription_ctrl, nullptr, nullptr, nullptr);
        delete container;
        return;
    }
    // The request carries no member name for a subscriber, so a default one is made. Unlike in
    // HandleJoin the group name object itself is handed on.
    auto *name = new SMemberName();
    // Same rule as for a join: on false the three objects are still owned here, on true they must
    // be left alone.
    if (!supplicant->HandleSubscribeMessage(r.subscriber_token, r.subscription_ctrl, name, groupName, container)) {
        delete name;
        delete groupName;
        delete container;
    }
}

void SSuppMessage::HandleUnsubscribe()
{
    qgs_wire::unsubscribe_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // The token alone identifies the subscription, so no container is made and the job frees the
    // body itself.
    supplicant->HandleUnsubscribeMessage(r.subscriber_token);
}

void SSuppMessage::HandleVote()
{
    qgs_wire::vote_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // Sizes are cut first and the pointers are chosen by the cut size, so length and pointer
    // agree: an empty part is passed as 0 and null.
    const size_t stateSize = std::min(r.state.size(), kMaxStateBytes);
    const size_t messageSize = std::min(r.message.size(), kMaxMessageBytes);
    // Both vote values go through GetVoteValue, so the wire's numbers are never stored directly.
    SVote *vote = new SVote(tokenOf(r.token), SVote::GetVoteValue(static_cast<int>(r.vote_value)),
                            SVote::GetVoteValue(static_cast<int>(r.default_vote_value)), 1,
                            static_cast<unsigned>(stateSize),
                            stateSize > 0 ? reinterpret_cast<const char *>(r.state.data()) : nullptr,
                            static_cast<unsigned>(messageSize),
                            messageSize > 0 ? reinterpret_cast<const char *>(r.message.data()) : nullptr);
    // The vote is handed to the client. No container goes with it, and the body stays with the
    // job.
    supplicant->HandleVoteMessage(r.provider_token, vote);
}

void SSuppMessage::HandleResponsiveness()
{
    qgs_wire::responsiveness_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // The token is built on the heap because it is handed over together with the client's return
    // code.
    supplicant->HandleResponsivenessMessage(new SProtocolToken(tokenOf(r.token)), static_cast<int>(r.responsive_rc));
}

void SSuppMessage::HandleChangeAttributes()
{
    qgs_wire::change_attributes_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // The fields sit one level higher here than in the other protocol requests: r.head and
    // r.num_phases, not r.fixed.
    if (PhasesRefused(r.head, r.num_phases, 0, kSReqTypeAttrChange, "Attribute change"))
        return;
    const SProtocolToken token = tokenOf(r.head.token);
    const qgs_wire::gattr &a = r.grp_attr;
    // This constructor takes no group or source group name, so the check for an empty group name
    // that a join needs has no place here.
    auto *attributes = new SGroupAttributes(
        a.batch_control, a.num_phases, a.src_refl_num_phases,
        static_cast<unsigned short>(SVote::GetVoteValue(a.default_vote)), a.merge_ctrl, a.time_limit,
        a.src_refl_time_limit, a.qgs_version, a.length, a.supp_version);
    // Only the exact value 1 marks the source reflection setting as given; 2 or any other number
    // counts as not given.
    HandOn(r.head, new SChangeAttrProtocol(&token, static_cast<uint16_t>(r.num_phases), r.time_limit,
                                           r.valid_src_ref_given == 1 ? gkTRUE : gkFALSE, attributes,
                                           TakeContainer()));
}

void SSuppMessage::HandleGoodbye()
{
    qgs_wire::goodbye_msg r;
    qgs_wire::decode(qgs_wire::Bytes(message, static_cast<size_t>(messageLength)), r);
    // The last use of supplicant in this job; the token tells the client which member is meant.
    supplicant->HandleGoodbyeMessage(r.provider_token);
}
