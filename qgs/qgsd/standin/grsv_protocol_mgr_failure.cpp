// The interim failure look-ups of the group's failure handling: the failures a new leader
// runs itself, and whether a member already has a failure protocol.
#include <grsv_protocol_mgr.h>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

void SProtocolMgr::RequeueSentFailures()
{
    WalkQueue(*this, kSentQueue, [&](SVProtocol *p) {
        if (dynamic_cast<SFailureProtocol *>(p) == nullptr)
            return true;
        SaveUnsentProtocol(p);
        return false;
    });
}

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
