// The protocols' fixed tables (type names, client error codes, leave reasons). Kept
// apart from the protocol base so that the status reports, which only name a protocol's
// type, link none of the protocol machinery.
#include <grsv_protocol.h>

#include <grsv_client_values.h>
#include <grsv_trace.h>

// Translates the protocol layer's internal enumerations into values for displays and clients: a
// name for a protocol type, a return code for a protocol error and a number for a leave reason.
// The three switches share no state and do not call one another, so they can be used in any order.
// Each has a default, so an unlisted value still yields a result, and the two that produce client
// values also trace an error then.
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
    // Internal protocols have no display name of their own.
    default: return "";
    }
}

// Several errors share one client code: an old sequence and a pending protocol both give
// GR_SV_COLLIDE, so the internal error cannot be recovered from the result.
int SVProtocol::SetDelayedError(ESVProtocolErrors error)
{
    switch (error) {
    case kProtErrNoGroup: return GR_SV_UNKNOWN_GROUP;
    case kProtErrBadAttributes: return GR_SV_BAD_GROUP_ATTRIBUTES;
    case kProtErrDuplicateInstance: return GR_SV_DUPLICATE_INSTANCE_NUMBER;
    case kProtErrOldSequence: return GR_SV_COLLIDE;
    case kProtErrNoSourceProvider: return GR_SV_NO_SOURCE_GROUP_PROVIDER;
    case kProtErrHasPendingProtocol: return GR_SV_COLLIDE;
    case kProtErrMismatchedIDs: return GR_SV_NOT_A_MEMBER;
    case kProtErrInvalidGroup: return GR_SV_INVALID_GROUP;
    case kProtErrJoinerDied: return GR_SV_NOT_A_MEMBER;
    case kProtErrNoProvider: return GR_SV_UNKNOWN_PROVIDER;
    case kProtErrNotSupported: return GR_SV_NOT_SUPPORTED;
    case kProtErrNameTooLong: return GR_SV_NAME_TOO_LONG;
    case kProtErrBackLevelProviders: return GR_SV_BACKLEVEL_PROVIDERS;
    default:
        // The trace is the only place that keeps the number, as the caller gets just the catch-all
        // code.
        _traceStream << TRACE_ERROR << GRSV_HERE
                     << "Strange protocol error condition given building delayed rc notification:"
                     << static_cast<int>(error) << endl;
        return GR_SV_NOT_OK;
    }
}

// The results are distinct single bits from 1 to 32; a node gone gives 4, while a failed process
// and a removed adapter share 2.
int SVProtocol::GetUserLeaveReason(ESuppFailureReasons reason)
{
    switch (reason) {
    case kSuppFailureVoluntary:
    case kSuppFailureAdapterGone: return 1;
    case kSuppFailureExpulsion: return 8;
    case kSuppFailureProcess:
    case kSuppFailureAdapterRemoved: return 2;
    case kSuppFailureSourceProcess: return 16;
    case kSuppFailureNodeGone: return 4;
    case kSuppFailureProviderGoodbye: return 32;
    default:
        _traceStream << TRACE_ERROR << GRSV_HERE << "Shouldn't be sending these as leave reasons!" << endl;
        return 2;
    }
}
