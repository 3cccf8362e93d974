// The daemon's containers of untyped element pointers: EqualitySequence, a doubly
// linked list in insertion order searched by pointer equality; KeySortedSet, the same
// list kept in ascending order of a key the owner extracts and compares; HashKeySet, a
// chained hash set of a fixed bucket count driven by four functions. Each owns the small
// nodes that link the elements, never the elements: the caller allocates and frees what
// it stores, and removes an element before freeing it.
//
// Misuse of a list cursor (an invalid cursor where a valid one is needed, removal from an
// empty list) ends the daemon through ha_assert; duplicates are refused by result.
// One thread.
#ifndef GRSV_CONTAINERS_H
#define GRSV_CONTAINERS_H

#include <stddef.h>

#include <grsv_values.h>

// ---- EqualitySequence ------------------------------------------------------------------------

class EqualitySequence {
public:
    class EqualitySequenceElement {
    public:
        EqualitySequenceElement() : next(this), prev(this), dataPointer(nullptr) {}
        virtual ~EqualitySequenceElement() = default;
        EqualitySequenceElement *next;
        EqualitySequenceElement *prev;
        void *dataPointer;
    };

    // A position: on an element, on the list's header (valid, before the first element),
    // or invalid (null).
    class Cursor {
    public:
        Cursor() : element(nullptr) {}
        virtual ~Cursor() = default;
        int isValid() const { return element != nullptr; }
        void invalidate() { element = nullptr; }

    private:
        friend class EqualitySequence;
        EqualitySequenceElement *element;
    };

    // The element and the argument given to removeAll: non-zero removes it.
    typedef int (*RemovePredicate)(void *element, void *argument);

    EqualitySequence() : elementCount(0) {}
    // Frees the nodes still linked (never the elements).
    virtual ~EqualitySequence();
    EqualitySequence(const EqualitySequence &) = delete;
    EqualitySequence &operator=(const EqualitySequence &) = delete;

    int numberOfElements() const { return elementCount; }
    Boolean isEmpty() const { return elementCount == 0; }

    void addAsFirst(void *element);
    void addAsLast(void *element);
    // Before the cursor's node (on the header: last); the cursor then points to the new node.
    void addAsPrevious(void *element, Cursor &cursor);

    // On the first element and true; invalid and false for an empty list.
    Boolean setToFirst(Cursor &cursor) const;
    // To the next element and true; past the last the cursor becomes invalid and false.
    Boolean setToNext(Cursor &cursor) const;
    void *elementAt(const Cursor &cursor) const;

    // By pointer equality from the first element: true with the cursor on it, else false
    // with the cursor invalid.
    Boolean locate(void *element, Cursor &cursor) const;
    Boolean contains(void *element) const;

    // Unlinks and frees the cursor's node (not the element) and invalidates the cursor.
    void removeAt(Cursor &cursor);
    void *firstElement() const;
    void removeFirst();
    // Removes every element the predicate accepts, in list order; returns how many.
    int removeAll(RemovePredicate predicate, void *argument);

protected:
    void link(void *element, EqualitySequenceElement *before);

    int elementCount;
    EqualitySequenceElement header;
};

// ---- KeySortedSet --------------------------------------------------------------------------

// <0, 0, >0 as strcmp, of two keys.
typedef int (*CompareKeySortedSetElements)(void *a, void *b);
// The key of an element.
typedef void *(*ExtractKeySortedSetKey)(void *element);

// A list in ascending key order with no two equal keys, as long as only add inserts
// (the inherited addAs* operations do not consult the key).
class KeySortedSet : public EqualitySequence {
public:
    KeySortedSet(CompareKeySortedSetElements compare, ExtractKeySortedSetKey extract)
        : compareFunction(compare), extractKey(extract)
    {
    }

    // In key order: true; false when an element of an equal key is present (nothing changes).
    Boolean add(void *element);
    // True with the cursor on the first element whose key compares equal; else false with
    // the cursor invalid.
    Boolean locateElementWithKey(void *key, Cursor &cursor) const;

private:
    CompareKeySortedSetElements compareFunction;
    ExtractKeySortedSetKey extractKey;
};

// ---- HashKeySet ----------------------------------------------------------------------------

typedef int (*CompareElements)(void *a, void *b);            // 0: the same element
typedef unsigned (*HashingFunction)(void *key, unsigned buckets); // 0 to buckets - 1
typedef void *(*GetKey)(void *element);
typedef int (*CompareKeys)(void *a, void *b);                 // 0: equal keys
typedef int (*HashDeleteProperty)(void *element);             // 1: delete it
typedef size_t (*IndexHashingFunction)(void *key);            // any value; equal keys alike

class HashKeySet {
public:
    struct HashElement {
        void *dataPointer;
        HashElement *next;
        HashElement *prev;  // null at a chain's head
        void *indexKey;     // the key the index holds the node under
        int bucket;
    };

    // A position in one set: bucket, node and the node before it in its chain.
    class Cursor {
    public:
        explicit Cursor(HashKeySet &set);
        // The head of the lowest non-empty bucket: true; false for an empty set.
        Boolean setToFirst();
        // Along the chain, then to the next non-empty bucket; at the end the cursor becomes
        // invalid and false (false too for an empty set or an invalid cursor).
        Boolean setToNext();
        Boolean isValid() const { return cursorIsValid; }

    private:
        friend class HashKeySet;
        Boolean firstFrom(int bucket);

        HashKeySet *hashKeySetPointer;
        int indexIntoHashTable;
        HashElement *elementPtr;
        HashElement *previousElement;
        Boolean cursorIsValid;
    };

    // buckets is fixed for the set's life; a hash function that answers outside 0 to
    // buckets - 1 is a fatal error. With an index hash the set also keeps an index of its
    // nodes by key, so that a key is found, and an element placed at its chain's end or
    // taken out, without walking the chain: the chains and their order stay as they are,
    // but a large set whose keys crowd a few buckets costs the same as a small one. The
    // index is for sets whose elements are the same exactly when their keys are equal,
    // and whose keys do not change while the element is in the set.
    HashKeySet(CompareElements comparison, HashingFunction hash, GetKey key, CompareKeys keyComparison, int buckets,
               IndexHashingFunction indexHash = nullptr);
    // Frees every chain node (never the elements).
    virtual ~HashKeySet();
    HashKeySet(const HashKeySet &) = delete;
    HashKeySet &operator=(const HashKeySet &) = delete;

    // At the end of its key's chain: true; false when the chain holds the same element.
    Boolean insert(void *element);
    // Removes the element that compares the same: true; false when there is none.
    Boolean deleteElement(void *element);
    // Removes the cursor's node and invalidates the cursor: true; false for an invalid one.
    Boolean deleteElementAt(Cursor &cursor);
    // Removes every element the predicate returns exactly 1 for: true; false when empty.
    Boolean deleteMultiple(HashDeleteProperty predicate);
    // The first element of the key's chain whose key compares equal: true with the cursor
    // on it; false with the cursor invalid.
    Boolean locateElement(void *key, Cursor &cursor);
    void *elementAt(const Cursor &cursor) const { return cursor.elementPtr->dataPointer; }
    int numberOfElements() const { return elementCount; }

private:
    struct KeyIndex;

    int bucketOf(void *key) const;
    HashElement *indexed(void *key) const;
    void unlink(HashElement *gone);

    int elementCount;
    CompareElements comparisonFunc;
    HashingFunction hashFunc;
    GetKey hashingKey;
    CompareKeys keyComparisonFunc;
    int hashValue;
    HashElement **hashArray;
    HashElement **tailArray;
    KeyIndex *keyIndex;
};

#endif
