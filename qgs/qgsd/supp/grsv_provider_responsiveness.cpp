// A client's changed responsiveness result, from the client through its providers to the
// group, which announces it; apart from the client and provider records so that only
// the programs running the protocols link the group's side.
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

Boolean SProvider::ChangedResponsivenessResult(int result)
{
    // Only a settled member is announced: a joiner or a failed one has nothing to say
    // to the others yet, or any more.
    // The stand-in's record keeps its joiner mark: a joiner is one the group has not
    // made a provider yet.
    const bool joiner = sGroup == nullptr || !sGroup->HoldsProvider(this);
    const char *why = joiner ? "Conditional" : memberFailed ? "Failed" : nullptr;
    if (why != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << why << " provider responsiveness changed to [" << result << "]" << endl;
        return 0;
    }
    sGroup->ChangedResponsivenessResult(this, &providerId, result);
    return 1;
}
