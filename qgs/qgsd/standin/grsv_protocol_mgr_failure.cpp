// The leader's failure queue: merging failures of a group that batches leaves, taking one
// member out of a queued failure, and holding failures back for the source group.
#include <grsv_protocol_mgr.h>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

SFailureProtocol *asFailure(SVProtocol *p)
{
    return dynamic_cast<SFailureProtocol *>(p);
}

} // namespace

int SProtocolMgr::AddProtocol(SFailureProtocol *failure)
{
    // Protocols built before an attribute change may not batch: then none merge.
    bool batch = !failures.empty() && group->BatchingFailures() && failure->GetBatchingAllowed();
    for (SVProtocol *queued : failures)
        batch = batch && asFailure(queued) != nullptr && asFailure(queued)->GetBatchingAllowed();
    if (!batch) {
        failures.push_back(failure);
        return NumFailures();
    }
    SFailureProtocol *survivor = failure;
    for (SVProtocol *queuedBase : failures) {
        SFailureProtocol *queued = asFailure(queuedBase);
        SFailureProtocol *absorbed;
        if (queued->NumChangingMembers() >= survivor->NumChangingMembers()) {
            queued->BatchTogether(survivor);
            absorbed = survivor;
            survivor = queued;
        } else {
            survivor->BatchTogether(queued);
            absorbed = queued;
        }
        absorbed->DisownProtocol();
        delete absorbed;
    }
    failures.clear();
    failures.push_back(survivor);
    group->groupState &= ~SGroup::kImplicitFailureRejected;
    return NumFailures();
}

SFailureProtocol *SProtocolMgr::CancelFailureProtocol(const SProviderId *provider, int handling, Boolean bothQueues,
                                                      ESuppFailureReasons reason)
{
    std::vector<std::deque<SVProtocol *> *> queues{&failures};
    if (bothQueues) {
        queues.push_back(&unsent);
        queues.push_back(&sent);
    }
    for (auto *queue : queues)
        for (auto it = queue->begin(); it != queue->end();) {
            SFailureProtocol *f = asFailure(*it);
            int left = -1;
            SProvider *gone = f != nullptr ? f->CancelFailure(provider, &left) : nullptr;
            if (left < 0) {
                ++it;
                continue;
            }
            if (left > 0) {
                if ((handling & kCancelReturn) != 0)
                    return new SFailureProtocol(reason != kSuppFailureNone ? reason : kSuppFailureProcess, gone,
                                                group);
                ++it;
                continue;
            }
            // Its only member: the protocol leaves the queue, disposed of here once.
            it = queue->erase(it);
            if ((handling & kCancelReturn) != 0)
                return f;
            f->DisownProtocol();
            delete f;
        }
    return nullptr;
}

Boolean SProtocolMgr::HaveUnreadyFailures()
{
    SFailureProtocol *next = failures.empty() ? nullptr : asFailure(failures.front());
    if (next != nullptr && !next->SourceGroupDone()) {
        group->groupState |= SGroup::kWaitingForSourceGroup;
        return 1;
    }
    group->groupState &= ~SGroup::kWaitingForSourceGroup;
    return 0;
}

void SProtocolMgr::RequeueSentFailures()
{
    for (auto it = sent.begin(); it != sent.end();) {
        if (asFailure(*it) == nullptr) {
            ++it;
            continue;
        }
        SaveUnsentProtocol(*it);
        it = sent.erase(it);
    }
}

Boolean SProtocolMgr::HasFailureFor(const SProviderId *provider) const
{
    if (SFailureProtocol *f = asFailure(executing); f != nullptr && !f->IsProtocolCompleted() &&
                                                    f->MyFailureProtocol(provider))
        return 1;
    for (const auto *queue : {&failures, &unsent, &sent})
        for (SVProtocol *p : *queue)
            if (SFailureProtocol *f = asFailure(p); f != nullptr && f->MyFailureProtocol(provider))
                return 1;
    return 0;
}
