// A provider's failure statuses, and whether its source group holds it back.
#include <grsv_group.h>

#include <grsv_provider.h>
#include <grsv_trace.h>

void SProvider::MarkMemberFailed(ESuppFailureReasons reason)
{
    MarkMemberFailed();
    if (reason == kSuppFailureProviderGoodbye)
        SetMemberStatus(kMemberSaidGoodbye);
    else if (reason == kSuppFailureProcess)
        SetMemberStatus(kMemberFailed);
    else if (reason == kSuppFailureNodeGone)
        SetMemberStatus(kMemberNodeFailed);
    else if (reason == kSuppFailureSourceProcess)
        SetMemberStatus(kMemberBeingCastOut);
}

// No source group holds a provider back yet: the failure paths that clear it for a
// provider's source group are still to come, so every provider answers done (the group's
// own provider is so from its start).
Boolean SProvider::SourceGroupDone() const
{
    return gkTRUE;
}
