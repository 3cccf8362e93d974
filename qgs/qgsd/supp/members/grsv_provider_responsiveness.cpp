// A client's changed responsiveness result, from the client through its providers to the
// group, which announces it; a provider that is no settled member only notes it.
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

// The result as the responsiveness checks write it.
const char *resultText(int result)
{
    return result == 1 ? "OK" : "Not OK";
}

} // namespace

Boolean SProvider::ChangedResponsivenessResult(int result)
{
    if (!conditional && !IsMemberFailed() && !IsMemberLeaving() && sGroup != nullptr) {
        sGroup->ChangedResponsivenessResult(this, &providerId, result);
        return 1;
    }
    // A joiner has nothing to say to the others yet, a failed or leaving one no more.
    if (conditional)
        _traceStream << TRACE_FYI << GRSV_HERE << "Conditional provider responsiveness changed to ["
                     << resultText(result) << "]" << endl;
    else if (IsMemberFailed())
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Failed provider responsiveness changed to [" << resultText(result)
                     << "]" << endl;
    else if (IsMemberLeaving())
        _traceStream << TRACE_FYI << GRSV_HERE << "Leaving provider responsiveness changed to [" << resultText(result)
                     << "]" << endl;
    return 0;
}
