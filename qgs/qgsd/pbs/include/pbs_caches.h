// The message caches of a meta group: PBMessageCache keeps containers by sequence number
// in the numbers' wrap-around order (65533, 65534, 0, 1), one entry per number, and
// counts no references (whoever appends one adds a reference, whoever removes it
// releases it); PBStickyCache keeps containers in insertion order, each once, holding a
// reference per entry. Both allow one iteration at a time and no change during it;
// misuse ends the daemon through ha_assert. One thread.
#ifndef PBS_CACHES_H
#define PBS_CACHES_H

#include <grsv_containers.h>
#include <grsv_values.h>

class PBContainer;

// One entry of a PBMessageCache; its key is sequenceNum.
struct PBMessageId {
    SequenceNum sequenceNum;
    PBContainer *pbContainer;
};

// A predicate over an entry (a PBMessageId pointer) and an argument: non-zero removes it;
// it may free the entry.
typedef int (*PBMessageIdPredicate)(void *entry, void *argument);

// Releases the entry's container reference, frees the entry and returns 1: what empties
// a cache (removeMultiple(pbs_blow_em_all_away)).
int pbs_blow_em_all_away(void *entry, void *argument);

class PBMessageCache {
public:
    PBMessageCache();
    // Frees the list, not the entries' containers (the group's teardown empties the cache
    // first).
    virtual ~PBMessageCache();
    PBMessageCache(const PBMessageCache &) = delete;
    PBMessageCache &operator=(const PBMessageCache &) = delete;

    // A new entry: true. False, with a TRACE_ERROR line and nothing changed, when the
    // number is there already (the caller keeps its reference).
    Boolean append(SequenceNum n, PBContainer *container);
    // The entry's container: true; false when the number is absent.
    Boolean lookup(SequenceNum n, PBContainer *&container);
    // As lookup, and the entry goes; its reference passes to the caller.
    Boolean lookupAndRemove(SequenceNum n, PBContainer *&container);
    // As lookupAndRemove, releasing the entry's reference: false when absent.
    Boolean release(SequenceNum n);
    // Removes every entry the predicate accepts, in order; returns how many.
    int removeMultiple(PBMessageIdPredicate predicate, void *argument = nullptr);

    // The first entry: true; false for an empty cache. Every initIteration is followed by
    // endIteration, also one that yields nothing.
    Boolean initIteration(SequenceNum &n, PBContainer *&container);
    Boolean iterateNext(SequenceNum &n, PBContainer *&container);
    void endIteration();

    int numberOfEntries() const { return messageIdList.numberOfElements(); }

private:
    KeySortedSet messageIdList;
    EqualitySequence::Cursor messageIdListCursor;
    Boolean iterationInProgress;
};

class PBStickyCache {
public:
    PBStickyCache();
    // Requires that no iteration runs; releases every entry.
    virtual ~PBStickyCache();
    PBStickyCache(const PBStickyCache &) = delete;
    PBStickyCache &operator=(const PBStickyCache &) = delete;

    // Requires the container not to be there and no iteration; takes a reference and
    // appends it.
    void insert(PBContainer *container);
    // Unlinks it and releases its reference: true; false when it is not there.
    Boolean remove(PBContainer *container);
    // Releases and unlinks every entry, first to last.
    void deleteAll();

    PBContainer *initIteration();
    PBContainer *iterateNext();
    void endIteration();

    int numberOfEntries() const { return pbContainerQueue.numberOfElements(); }

private:
    EqualitySequence pbContainerQueue;
    EqualitySequence::Cursor pbContainerQueueCursor;
    Boolean iterationInProgress;
};

#endif
