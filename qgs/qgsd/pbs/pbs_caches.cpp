// The message caches. A PBMessageCache is a list kept in ascending wrap-around order of
// its sequence numbers (a is after b when 1 to 32767 steps ahead); a PBStickyCache a list
// in insertion order found by identity. Neither is changed while it is iterated.
#include <pbs_caches.h>

#include <pbs_container.h>

#include "pbs_internal.h"

namespace {

// The order follows the wrap, so number 2 sorts after 65535. It is consistent only while the
// cached numbers span no more than 32767 steps, a distance pass_over_laggards keeps the leader
// within.
int compare_sequence_numbers(void *a, void *b)
{
    const SequenceNum &x = *static_cast<SequenceNum *>(a);
    const SequenceNum &y = *static_cast<SequenceNum *>(b);
    if (x == y)
        return 0;
    return x > y ? 1 : -1;
}

// The list reads the key inside the entry through this pointer, so an entry's sequenceNum must not
// change while it is listed.
void *key_of_entry(void *entry)
{
    return &static_cast<PBMessageId *>(entry)->sequenceNum;
}

} // namespace

// Shaped as a predicate for removeMultiple: it gives back the entry's container reference, frees
// the entry and answers 1 for each one it is shown.
int pbs_blow_em_all_away(void *entry, void *)
{
    auto *id = static_cast<PBMessageId *>(entry);
    id->pbContainer->DecrementReferenceCount();
    delete id;
    return 1;
}

// ---- PBMessageCache ---------------------------------------------------------------------------

PBMessageCache::PBMessageCache() : messageIdList(compare_sequence_numbers, key_of_entry), iterationInProgress(gkFALSE)
{
}

// No container references are given back by this destructor itself; release or a removal with
// pbs_blow_em_all_away does that.
PBMessageCache::~PBMessageCache() = default;

// On success the cache takes over a reference the caller has already counted. On gkFALSE, for a
// number already present, the reference remains the caller's to give back.
Boolean PBMessageCache::append(SequenceNum n, PBContainer *container)
{
    EqualitySequence::Cursor c;
    if (messageIdList.locateElementWithKey(&n, c)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Message number " << n << " already present in recovery cache"
                     << endl;
        return gkFALSE;
    }
    auto *id = new PBMessageId{n, container};
    if (!messageIdList.add(id)) {
        delete id;
        PBS_REQUIRE(false, "1 == 0");
    }
    return gkTRUE;
}

// The container is handed out without a new reference, so a caller that keeps it must count its
// own. The search moves the cursor that iteration also uses, so a lookup between initIteration and
// endIteration loses the place.
Boolean PBMessageCache::lookup(SequenceNum n, PBContainer *&container)
{
    if (!messageIdList.locateElementWithKey(&n, messageIdListCursor))
        return gkFALSE;
    container = static_cast<PBMessageId *>(messageIdList.elementAt(messageIdListCursor))->pbContainer;
    return gkTRUE;
}

// Unlike lookupAndRemove, this also gives back the cache's reference, which may delete the
// container.
Boolean PBMessageCache::release(SequenceNum n)
{
    PBContainer *c = nullptr;
    if (!lookupAndRemove(n, c))
        return gkFALSE;
    c->DecrementReferenceCount();
    return gkTRUE;
}

// The cache's reference passes to the caller, who has to give it back. When the number is not
// found, container is left as it was.
Boolean PBMessageCache::lookupAndRemove(SequenceNum n, PBContainer *&container)
{
    if (!messageIdList.locateElementWithKey(&n, messageIdListCursor))
        return gkFALSE;
    auto *id = static_cast<PBMessageId *>(messageIdList.elementAt(messageIdListCursor));
    container = id->pbContainer;
    // The entry leaves the list before it is freed, since the list's key points into it.
    messageIdList.removeAt(messageIdListCursor);
    delete id;
    return gkTRUE;
}

// Neither entries nor references are freed here; the predicate must do both for the entries it
// selects, as pbs_blow_em_all_away does.
int PBMessageCache::removeMultiple(PBMessageIdPredicate predicate, void *argument)
{
    return messageIdList.removeAll(predicate, argument);
}

Boolean PBMessageCache::initIteration(SequenceNum &n, PBContainer *&container)
{
    PBS_REQUIRE(!iterationInProgress, "!\"Multiple iteration attempt\"");
    // Set even when the cache turns out empty, so endIteration is due after a gkFALSE as well.
    iterationInProgress = gkTRUE;
    if (!messageIdList.setToFirst(messageIdListCursor))
        return gkFALSE;
    if (!messageIdListCursor.isValid()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Invalid cursor" << endl;
        return gkFALSE;
    }
    auto *id = static_cast<PBMessageId *>(messageIdList.elementAt(messageIdListCursor));
    n = id->sequenceNum;
    container = id->pbContainer;
    return gkTRUE;
}

Boolean PBMessageCache::iterateNext(SequenceNum &n, PBContainer *&container)
{
    PBS_REQUIRE(iterationInProgress, "!\"Attempt to iterate without initialization\"");
    if (!messageIdListCursor.isValid()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Invalid cursor" << endl;
        return gkFALSE;
    }
    // Reaching the end leaves the iteration open until endIteration is called.
    if (!messageIdList.setToNext(messageIdListCursor))
        return gkFALSE;
    auto *id = static_cast<PBMessageId *>(messageIdList.elementAt(messageIdListCursor));
    n = id->sequenceNum;
    container = id->pbContainer;
    return gkTRUE;
}

void PBMessageCache::endIteration()
{
    if (!iterationInProgress) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempt to end iteration before iteration started in group "
                     << endl;
        PBS_REQUIRE(false, "!\"Attempt to end iteration before iteration started\"");
    }
    iterationInProgress = gkFALSE;
}

// ---- PBStickyCache ----------------------------------------------------------------------------

PBStickyCache::PBStickyCache() : iterationInProgress(gkFALSE) {}

// Destroying the cache gives back the references it still holds, and is refused during an
// iteration.
PBStickyCache::~PBStickyCache()
{
    PBS_REQUIRE(gkFALSE == iterationInProgress, "gkFALSE == iterationInProgress");
    deleteAll();
}

// Here the cache counts its own reference, unlike PBMessageCache::append, so the caller's stays
// with the caller. Inserting the same container twice fails the check.
void PBStickyCache::insert(PBContainer *container)
{
    PBS_REQUIRE(gkFALSE == iterationInProgress, "gkFALSE == iterationInProgress");
    PBS_REQUIRE(!pbContainerQueue.contains(container), "!(PB_CONTAINER_QUEUE->contains( pbContainer))");
    container->IncrementReferenceCount();
    pbContainerQueue.addAsLast(container);
}

Boolean PBStickyCache::remove(PBContainer *container)
{
    PBS_REQUIRE(gkFALSE == iterationInProgress, "gkFALSE == iterationInProgress");
    if (!pbContainerQueue.locate(container, pbContainerQueueCursor))
        return gkFALSE;
    // The container is unlinked before its reference is dropped, because that may delete it and
    // leave the list with a dangling pointer.
    pbContainerQueue.removeAt(pbContainerQueueCursor);
    container->DecrementReferenceCount();
    return gkTRUE;
}

void PBStickyCache::deleteAll()
{
    PBS_REQUIRE(gkFALSE == iterationInProgress, "gkFALSE == iterationInProgress");
    while (!pbContainerQueue.isEmpty()) {
        // The pointer is fetched before removal and released after it, so the queue never holds a
        // container that may be gone.
        auto *c = static_cast<PBContainer *>(pbContainerQueue.firstElement());
        pbContainerQueue.removeFirst();
        c->DecrementReferenceCount();
    }
}

// Null means an empty cache, but the iteration still counts as started and needs endIteration.
PBContainer *PBStickyCache::initIteration()
{
    PBS_REQUIRE(!iterationInProgress, "!\"Multiple iteration attempt\"");
    iterationInProgress = gkTRUE;
    if (!pbContainerQueue.setToFirst(pbContainerQueueCursor))
        return nullptr;
    PBS_REQUIRE(pbContainerQueueCursor.isValid(), "!\"Invalid cursor\"");
    return static_cast<PBContainer *>(pbContainerQueue.elementAt(pbContainerQueueCursor));
}

PBContainer *PBStickyCache::iterateNext()
{
    PBS_REQUIRE(iterationInProgress, "!\"Attempt to iterate without initialization\"");
    if (!pbContainerQueueCursor.isValid()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Invalid cursor" << endl;
        return nullptr;
    }
    // Null marks the end; the iteration stays open, and insert and remove stay barred until
    // endIteration.
    if (!pbContainerQueue.setToNext(pbContainerQueueCursor))
        return nullptr;
    return static_cast<PBContainer *>(pbContainerQueue.elementAt(pbContainerQueueCursor));
}

void PBStickyCache::endIteration()
{
    PBS_REQUIRE(gkTRUE == iterationInProgress, "gkTRUE == iterationInProgress");
    iterationInProgress = gkFALSE;
}
