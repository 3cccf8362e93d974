// The protocols' fixed tables: type names, error texts and the client return code of
// each error, the client leave reason of each failure reason. Kept apart from the
// protocol base so that the status reports, which only name a protocol's type, link none
// of the protocol machinery.
#include <grsv_protocol.h>

#include <grsv_client_values.h>
#include <grsv_trace.h>

// Every result is a string literal, so a caller may keep the pointer and frees nothing. A type
// outside the list gets the default text, not null, which lets NotHereYet, WriteProtocolType and
// the stream operator write the result unchecked.
const char *SVProtocol::GetProtocolTypeStr(int type)
{
    switch (type) {
    case kProtFailureLeave: return "FailureLeave";
    case kProtCastOut: return "CastOut";
    case kProtMerge: return "Merge";
    case kProtSourceStateReflection: return "SourceStateReflection";
    case kProtJoin: return "Join";
    case kProtExpel: return "Expel";
    case kProtLeave: return "Leave";
    case kProtGroupAttributesChange: return "ChangeAttributes";
    case kProtStateValueChange: return "StateValueChange";
    case kProtProviderMessage: return "ProviderMessage";
    case kProtSubscribe: return "Subscribe";
    case kProtGroupInfoRequest: return "GroupInfoRequest";
    default: return "Unknown protocol type!";
    }
}

namespace {

// Text and client code sit in one row, so an error added here gets both at once.
struct ErrorRow {
    ESVProtocolErrors error;
    const char *text;
    int clientCode;
};

// Several errors share a client code: kProtErrOldSequence and kProtErrHasPendingProtocol both
// become GR_SV_COLLIDE, so a code can't be turned back into one error.
const ErrorRow kErrors[] = {
    {kProtErrNoError, "No error", GR_SV_NOT_OK},
    {kProtErrNoGroup, "Nonexistent group", GR_SV_UNKNOWN_GROUP},
    {kProtErrBadAttributes, "Mismatched attributes", GR_SV_BAD_GROUP_ATTRIBUTES},
    {kProtErrDuplicateInstance, "Duplicate instance number", GR_SV_DUPLICATE_INSTANCE_NUMBER},
    {kProtErrOldSequence, "Outdated sequence number", GR_SV_COLLIDE},
    {kProtErrNoSourceProvider, "No source provider", GR_SV_NO_SOURCE_GROUP_PROVIDER},
    {kProtErrHasPendingProtocol, "Provider has pending protocol", GR_SV_COLLIDE},
    {kProtErrMismatchedIDs, "Proposer not recognized", GR_SV_NOT_A_MEMBER},
    // Its text has always been the unknown one.
    {kProtErrInvalidGroup, "Unknown error code!", GR_SV_INVALID_GROUP},
    {kProtErrJoinerDied, "Proposer died", GR_SV_NOT_A_MEMBER},
    {kProtErrNoProvider, "Unknown provider", GR_SV_UNKNOWN_PROVIDER},
    {kProtErrNotSupported, "Protocol Not Supported", GR_SV_NOT_SUPPORTED},
    {kProtErrNameTooLong, "Group name too long", GR_SV_NAME_TOO_LONG},
    {kProtErrBackLevelProviders, "Backlevel providers for protocol", GR_SV_BACKLEVEL_PROVIDERS},
};

// Takes an int so that a number matching no enumerator can be looked up too. It then yields null,
// which both callers must test before they read the row.
const ErrorRow *errorRow(int error)
{
    for (const ErrorRow &r : kErrors)
        if (r.error == error)
            return &r;
    return nullptr;
}

} // namespace

const char *SVProtocol::GetProtocolErrorStr(int error)
{
    const ErrorRow *r = errorRow(error);
    return r != nullptr ? r->text : "Unknown error code!";
}

// Only translates: no member is changed, in spite of the name. For example kProtErrJoinerDied
// gives GR_SV_NOT_A_MEMBER.
int SVProtocol::SetDelayedError(ESVProtocolErrors error)
{
    const ErrorRow *r = errorRow(error);
    // kProtErrNoError has a row for its text, but a notice of an error can't be built from it, so
    // it is traced as strange like an unlisted value.
    if (r != nullptr && error != kProtErrNoError)
        return r->clientCode;
    _traceStream << TRACE_ERROR << GRSV_HERE << "Strange protocol error condition given building delayed rc notification:"
                 << static_cast<int>(error) << endl;
    return GR_SV_NOT_OK;
}

int SVProtocol::GetUserLeaveReason(ESuppFailureReasons reason)
{
    // The whole value is compared, not its bits, so two reasons set together match no case even
    // when each has one of its own.
    switch (reason) {
    case kSuppFailureVoluntary:
    case kSuppFailureAdapterGone: return GR_SV_VOLUNTARY_LEAVE;
    case kSuppFailureExpulsion: return GR_SV_PROVIDER_EXPELLED;
    case kSuppFailureProcess:
    case kSuppFailureAdapterRemoved: return GR_SV_PROVIDER_FAILURE;
    case kSuppFailureSourceProcess: return GR_SV_SOURCE_PROVIDER_LEAVE;
    case kSuppFailureNodeGone: return GR_SV_HOST_FAILURE;
    case kSuppFailureProviderGoodbye: return GR_SV_PROVIDER_SAID_GOODBYE;
    default:
        // None, time limit, responsiveness, the deactivate outcomes, or a combination.
        _traceStream << TRACE_FYI << GRSV_HERE << "Shouldn't be sending these as leave reasons!" << reason << endl;
        return GR_SV_PROVIDER_FAILURE;
    }
}

void SVProtocol::NotHereYet(int type)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol type" << GetProtocolTypeStr(type)
                 << "not yet supported.  Please try again later." << endl;
}

TraceStream &operator<<(TraceStream &ts, ESVProtocolType type)
{
    return ts << SVProtocol::GetProtocolTypeStr(type);
}

TraceStream &operator<<(TraceStream &ts, ESuppFailureReasons reason)
{
    static const char digits[] = "0123456789abcdef";
    // A 32-bit value needs at most eight hex digits. They are written one by one, so no terminator
    // is stored.
    char hex[9];
    uint32_t v = static_cast<uint32_t>(reason);
    int n = 0;
    // The test comes after the first digit, so zero still gives "reason[0x0]".
    do {
        hex[n++] = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    ts << "reason[0x";
    // Digits were stored lowest first and are written from the end: 0x2c is stored as 'c', '2' and
    // comes out as "2c".
    while (n > 0)
        ts << hex[--n];
    return ts << "]";
}
