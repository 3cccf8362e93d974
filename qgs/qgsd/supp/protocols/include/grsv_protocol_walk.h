// The walk over one ring of a protocol queue: the Entries held at the start are taken one
// after the other; each one keep answers true for is appended again (unsent and sent
// through SaveUnsentProtocol and SaveSentProtocol), so the kept ones stay in order; one it
// answers false for has become keep's (kept elsewhere, handed back or deleted).
#ifndef GRSV_PROTOCOL_WALK_H
#define GRSV_PROTOCOL_WALK_H

#include <grsv_protocol_mgr.h>

enum EQueue { kUnsentQueue, kSentQueue, kFailureQueue, kJoinQueue, kSubscribeQueue, kAnnounceQueue };

template <typename Keep> void WalkQueue(SProtocolMgr &m, EQueue q, Keep &&keep)
{
    struct Ring {
        const char *name;
        SVProtocol ***array;
        SProtIndex *ptr, *free, *entries, *slots;
    };
    const Ring rings[] = {
        {"unsent", &m.unsentProtocols, &m.unsentPtr, &m.unsentFree, &m.unsentEntries, &m.unsentSlots},
        {"sent", &m.sentProtocols, &m.sentPtr, &m.sentFree, &m.sentEntries, &m.sentSlots},
        {"failure", &m.failureProtocols, &m.failurePtr, &m.failureFree, &m.failureEntries, &m.failureSlots},
        {"join", &m.joinProtocols, &m.joinPtr, &m.joinFree, &m.joinEntries, &m.joinSlots},
        {"subscribe", &m.subscribeProtocols, &m.subscribePtr, &m.subscribeFree, &m.subscribeEntries,
         &m.subscribeSlots},
        {"announce", &m.announceProtocols, &m.announcePtr, &m.announceFree, &m.announceEntries, &m.announceSlots},
    };
    const Ring &r = rings[q];
    for (SProtIndex n = *r.entries; n > 0; --n) {
        SVProtocol *p = m.NextProtocol(*r.array, r.ptr, r.free, r.entries, r.slots);
        if (p == nullptr)
            break;
        if (!keep(p))
            continue;
        if (q == kUnsentQueue)
            m.SaveUnsentProtocol(p);
        else if (q == kSentQueue)
            m.SaveSentProtocol(p);
        else
            m.AddProtocol(p, r.name, r.array, r.ptr, r.free, r.entries, r.slots);
    }
}

#endif
