// Whether a member already has a failure protocol: the group's failure handling fails
// no member twice.
#include <grsv_protocol_mgr.h>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

// Looks at the executing protocol first, then at the failure, unsent and sent queues, without
// taking anything out. A completed executing failure no longer counts, though it may still be
// held. Entries of other classes fail the cast and are passed over.
Boolean SProtocolMgr::HasFailureFor(const SProviderId *provider)
{
    if (auto *f = dynamic_cast<SFailureProtocol *>(executingProtocol);
        f != nullptr && !f->IsProtocolCompleted() && f->MyFailureProtocol(provider))
        return 1;
    for (int i = 0; i < failureEntries; ++i)
        if (auto *f = dynamic_cast<SFailureProtocol *>(QueuedFailure(i)); f != nullptr && f->MyFailureProtocol(provider))
            return 1;
    for (int i = 0; i < unsentEntries; ++i)
        if (auto *f = dynamic_cast<SFailureProtocol *>(Unsent(i)); f != nullptr && f->MyFailureProtocol(provider))
            return 1;
    for (int i = 0; i < sentEntries; ++i)
        if (auto *f = dynamic_cast<SFailureProtocol *>(Sent(i)); f != nullptr && f->MyFailureProtocol(provider))
            return 1;
    return 0;
}
