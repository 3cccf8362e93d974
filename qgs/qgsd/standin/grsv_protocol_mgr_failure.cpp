// The interim cancel operations of the leader's failure queue: taking one member out of a
// queued failure, and the failures a new leader runs itself.
#include <grsv_protocol_mgr.h>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

SFailureProtocol *SProtocolMgr::CancelFailureProtocol(const SProviderId *provider, int handling, Boolean bothQueues,
                                                      ESuppFailureReasons reason)
{
    SFailureProtocol *result = nullptr;
    auto cancel = [&](SVProtocol *p) {
        auto *f = dynamic_cast<SFailureProtocol *>(p);
        if (result != nullptr || f == nullptr)
            return true;
        int left = -1;
        SProvider *gone = f->CancelFailure(provider, &left);
        if (left < 0)
            return true;
        if (left > 0) {
            if ((handling & kCancelReturn) != 0)
                result = new SFailureProtocol(reason != kSuppFailureNone ? reason : kSuppFailureProcess, gone,
                                              myGroup);
            return true;
        }
        // Its only member: the protocol leaves the queue, disposed of here once.
        if ((handling & kCancelReturn) != 0)
            result = f;
        else {
            f->DisownProtocol();
            delete f;
        }
        return false;
    };
    WalkQueue(*this, kFailureQueue, cancel);
    if (bothQueues) {
        WalkQueue(*this, kUnsentQueue, cancel);
        WalkQueue(*this, kSentQueue, cancel);
    }
    return result;
}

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
