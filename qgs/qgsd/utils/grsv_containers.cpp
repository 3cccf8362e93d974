// The pointer containers. The list is circular through a sentinel header whose next is
// the first node and prev the last, so insertion and removal need no end cases; a cursor
// on the header stands before the first element, which lets removal while walking step
// back one node and go on with setToNext.
#include <grsv_containers.h>

#include <unordered_map>

#include <grsv_trace.h>

// Supplies three containers of untyped pointers: a linked sequence, a sorted set built on it, and
// a chained hash set with an optional key index. They allocate and free their own nodes but not
// the elements, which the caller must keep alive while they are stored. Positions are held in
// cursors that point straight at nodes; removal through a cursor invalidates that cursor, while
// other cursors on the same node are not told. Broken preconditions go to ha_assert through this
// macro, which evaluates its condition exactly once in every build, so a condition may have an
// effect.
#define GRSV_REQUIRE(cond, text)                                                                   \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ha_assert(text, __FILE__, __LINE__, __DATE__);                                         \
    } while (0)

// ---- EqualitySequence ------------------------------------------------------------------------

EqualitySequence::~EqualitySequence()
{
    EqualitySequenceElement *node = header.next;
    while (node != &header) {
        // The successor is read before the node is freed. The loop ends at the header, which is a
        // member and not allocated by link.
        EqualitySequenceElement *next = node->next;
        delete node;
        node = next;
    }
}

// Puts a new node in front of the given one. In an empty list the header is its own neighbour on
// both sides, so the same four assignments serve.
void EqualitySequence::link(void *element, EqualitySequenceElement *before)
{
    auto *node = new EqualitySequenceElement;
    node->dataPointer = element;
    node->next = before;
    node->prev = before->prev;
    // Must come before the next line, which overwrites before->prev, the way to the old
    // predecessor.
    before->prev->next = node;
    before->prev = node;
    ++elementCount;
}

void EqualitySequence::addAsFirst(void *element)
{
    link(element, header.next);
}

void EqualitySequence::addAsLast(void *element)
{
    // In front of the header is behind the last element, because the list is circular.
    link(element, &header);
}

void EqualitySequence::addAsPrevious(void *element, Cursor &cursor)
{
    GRSV_REQUIRE(cursor.isValid(), "cursor.isValid()");
    link(element, cursor.element);
    // The cursor ends on the new element, not on the one it stood on.
    cursor.element = cursor.element->prev;
}

Boolean EqualitySequence::setToFirst(Cursor &cursor) const
{
    if (elementCount == 0) {
        cursor.invalidate();
        return gkFALSE;
    }
    cursor.element = header.next;
    return gkTRUE;
}

// Moves on one element, or invalidates the cursor at the end and returns false; a further call
// would then fail the requirement. From the header it goes to the first element, which removeAll
// depends on.
Boolean EqualitySequence::setToNext(Cursor &cursor) const
{
    GRSV_REQUIRE(cursor.isValid(), "cursor.isValid()");
    if (cursor.element->next == &header) {
        cursor.invalidate();
        return gkFALSE;
    }
    cursor.element = cursor.element->next;
    return gkTRUE;
}

void *EqualitySequence::elementAt(const Cursor &cursor) const
{
    GRSV_REQUIRE(cursor.isValid(), "cursor.isValid()");
    return cursor.element->dataPointer;
}

Boolean EqualitySequence::locate(void *element, Cursor &cursor) const
{
    // Compares the pointers themselves, not what they point to. The same pointer may be stored
    // more than once, and the first occurrence is found.
    for (EqualitySequenceElement *node = header.next; node != &header; node = node->next)
        if (node->dataPointer == element) {
            cursor.element = node;
            return gkTRUE;
        }
    cursor.invalidate();
    return gkFALSE;
}

Boolean EqualitySequence::contains(void *element) const
{
    Cursor c;
    return locate(element, c);
}

void EqualitySequence::removeAt(Cursor &cursor)
{
    GRSV_REQUIRE(cursor.isValid(), "cursor.isValid()");
    GRSV_REQUIRE(!isEmpty(), "!isEmpty()");
    // A cursor before the first element stands on no element.
    GRSV_REQUIRE(cursor.element != &header, "cursor.isValid()");
    EqualitySequenceElement *node = cursor.element;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node;
    --elementCount;
    cursor.invalidate();
}

void *EqualitySequence::firstElement() const
{
    GRSV_REQUIRE(elementCount != 0, "cursor.isValid()");
    return header.next->dataPointer;
}

void EqualitySequence::removeFirst()
{
    Cursor c;
    // setToFirst does its work inside the requirement: it places the cursor that removeAt then
    // uses, and its false result reports an empty sequence.
    GRSV_REQUIRE(setToFirst(c), "cursor.isValid()");
    removeAt(c);
}

// Removes the elements for which the predicate is not zero and returns how many. With A, B, C and
// a predicate matching A and B, A goes and the cursor falls back to the header, setToNext reaches
// B, B goes the same way, and C stays: the result is 2.
int EqualitySequence::removeAll(RemovePredicate predicate, void *argument)
{
    int removed = 0;
    Cursor c;
    for (Boolean more = setToFirst(c); more; more = setToNext(c)) {
        if (predicate(c.element->dataPointer, argument) == 0)
            continue;
        EqualitySequenceElement *before = c.element->prev; // the header when it is the first
        removeAt(c);
        // removeAt has invalidated the cursor, and setToNext needs a valid one. If the list is now
        // empty, the header's next is the header itself and the walk ends.
        c.element = before;
        ++removed;
    }
    return removed;
}

// ---- KeySortedSet --------------------------------------------------------------------------

Boolean KeySortedSet::add(void *element)
{
    TraceBlock block(TRACE_BLOCK, "KeySortedSet::add");
    if (isEmpty()) {
        addAsFirst(element);
        return gkTRUE;
    }
    // The list is kept in ascending key order by a linear search. Adding 15 to 10 and 20 passes
    // 10, compares below 20 and goes in before it; adding 20 again returns false and changes
    // nothing.
    void *key = extractKey(element);
    Cursor c;
    for (Boolean more = setToFirst(c); more; more = setToNext(c)) {
        const int order = compareFunction(key, extractKey(elementAt(c)));
        if (order == 0)
            return gkFALSE;
        if (order < 0) {
            addAsPrevious(element, c);
            return gkTRUE;
        }
    }
    // The loop runs out only when setToNext has invalidated the cursor, which means the new key is
    // greater than those stored.
    GRSV_REQUIRE(!c.isValid(), "!cursor.isValid()");
    addAsLast(element);
    return gkTRUE;
}

Boolean KeySortedSet::locateElementWithKey(void *key, Cursor &cursor) const
{
    // Compares for equality from the front, so the cost grows with the size of the set. On success
    // the cursor is left on the match.
    for (Boolean more = setToFirst(cursor); more; more = setToNext(cursor))
        if (compareFunction(key, extractKey(elementAt(cursor))) == 0)
            return gkTRUE;
    cursor.invalidate();
    return gkFALSE;
}

// ---- HashKeySet ----------------------------------------------------------------------------

// The nodes by the key they were indexed under, compared with the set's own key
// comparison.
struct HashKeySet::KeyIndex {
    struct Hash {
        IndexHashingFunction f;
        size_t operator()(void *key) const { return f(key); }
    };
    // Equality goes by the key's contents through the set's comparison, so a caller may look up
    // with the address of a local copy. Keys that compare equal must also hash equal, or the map
    // will miss them.
    struct Equal {
        CompareKeys f;
        bool operator()(void *a, void *b) const { return f(a, b) == 0; }
    };
    std::unordered_map<void *, HashElement *, Hash, Equal> nodes;

    KeyIndex(IndexHashingFunction hash, CompareKeys equal) : nodes(16, Hash{hash}, Equal{equal}) {}
};

// The index is optional: with an index hash, lookups go through the map, otherwise they walk one
// bucket's chain. The chains are kept in both cases, because cursors walk them.
HashKeySet::HashKeySet(CompareElements comparison, HashingFunction hash, GetKey key, CompareKeys keyComparison,
                       int buckets, IndexHashingFunction indexHash)
    : elementCount(0), comparisonFunc(comparison), hashFunc(hash), hashingKey(key), keyComparisonFunc(keyComparison),
      hashValue(buckets), keyIndex(indexHash != nullptr ? new KeyIndex(indexHash, keyComparison) : nullptr)
{
    GRSV_REQUIRE(buckets > 0, "hashValue > 0");
    // The trailing parentheses set the heads and tails to null, which is how an empty bucket is
    // recognised.
    hashArray = new HashElement *[static_cast<size_t>(buckets)]();
    tailArray = new HashElement *[static_cast<size_t>(buckets)]();
}

HashKeySet::~HashKeySet()
{
    for (int b = 0; b < hashValue; ++b)
        for (HashElement *e = hashArray[b]; e != nullptr;) {
            HashElement *next = e->next;
            delete e;
            e = next;
        }
    delete[] hashArray;
    delete[] tailArray;
    delete keyIndex;
}

int HashKeySet::bucketOf(void *key) const
{
    const unsigned b = hashFunc(key, static_cast<unsigned>(hashValue));
    // A bucket outside the array would be a write anywhere in memory.
    GRSV_REQUIRE(b < static_cast<unsigned>(hashValue), "hashFunc(key) < hashValue");
    return static_cast<int>(b);
}

HashKeySet::HashElement *HashKeySet::indexed(void *key) const
{
    // Needs a key index; callers test keyIndex first.
    const auto it = keyIndex->nodes.find(key);
    return it == keyIndex->nodes.end() ? nullptr : it->second;
}

// Takes the node out of its chain and the index, and frees it.
void HashKeySet::unlink(HashElement *gone)
{
    // A node without a predecessor is its bucket's head and one without a successor is its tail,
    // so the array entries are corrected in those cases. For a sole node both become null.
    if (gone->prev != nullptr)
        gone->prev->next = gone->next;
    else
        hashArray[gone->bucket] = gone->next;
    if (gone->next != nullptr)
        gone->next->prev = gone->prev;
    else
        tailArray[gone->bucket] = gone->prev;
    // The erase hashes and compares the stored key, so it has to precede the delete, and the key
    // must still be readable and unchanged since insert. With a key that lies inside the element,
    // the element must be removed from the set before it is freed.
    if (keyIndex != nullptr)
        keyIndex->nodes.erase(gone->indexKey);
    delete gone;
    --elementCount;
}

// Refuses an element whose equal is already stored and returns false, leaving the old one in
// place. With an index equality is judged by the key, without one by comparisonFunc within the
// bucket.
Boolean HashKeySet::insert(void *element)
{
    void *key = hashingKey(element);
    const int b = bucketOf(key);
    if (keyIndex != nullptr) {
        if (indexed(key) != nullptr)
            return gkFALSE;
    } else {
        for (HashElement *e = hashArray[b]; e != nullptr; e = e->next)
            if (comparisonFunc(e->dataPointer, element) == 0)
                return gkFALSE;
    }
    // Appended at the tail, so a chain keeps the order of insertion. The node remembers its bucket
    // and key, which lets unlink work without hashing the element again.
    auto *node = new HashElement{element, nullptr, tailArray[b], key, b};
    if (tailArray[b] != nullptr)
        tailArray[b]->next = node;
    else
        hashArray[b] = node;
    tailArray[b] = node;
    if (keyIndex != nullptr)
        keyIndex->nodes.emplace(key, node);
    ++elementCount;
    return gkTRUE;
}

Boolean HashKeySet::deleteElement(void *element)
{
    // The node under the same key is removed, whether or not it holds this very pointer.
    if (keyIndex != nullptr) {
        HashElement *e = indexed(hashingKey(element));
        if (e == nullptr)
            return gkFALSE;
        unlink(e);
        return gkTRUE;
    }
    const int b = bucketOf(hashingKey(element));
    for (HashElement *e = hashArray[b]; e != nullptr; e = e->next)
        if (comparisonFunc(e->dataPointer, element) == 0) {
            unlink(e);
            return gkTRUE;
        }
    return gkFALSE;
}

// An invalid cursor gives false and is not an assertion. The cursor is not advanced to the next
// element.
Boolean HashKeySet::deleteElementAt(Cursor &cursor)
{
    if (!cursor.cursorIsValid)
        return gkFALSE;
    unlink(cursor.elementPtr);
    cursor.cursorIsValid = gkFALSE;
    cursor.elementPtr = nullptr;
    return gkTRUE;
}

// The result tells only that the set was not empty, not that something was removed. An element
// goes only if the predicate returns exactly 1; other nonzero values keep it.
Boolean HashKeySet::deleteMultiple(HashDeleteProperty predicate)
{
    if (elementCount == 0)
        return gkFALSE;
    for (int b = 0; b < hashValue; ++b)
        for (HashElement *e = hashArray[b]; e != nullptr;) {
            HashElement *next = e->next;
            if (predicate(e->dataPointer) == 1)
                unlink(e);
            e = next;
        }
    return gkTRUE;
}

Boolean HashKeySet::locateElement(void *key, Cursor &cursor)
{
    // Invalidated first, so a failed lookup does not leave the cursor usable at its former place.
    cursor.cursorIsValid = gkFALSE;
    HashElement *found = nullptr;
    if (keyIndex != nullptr) {
        bucketOf(key); // the same check of the hash function as without an index
        found = indexed(key);
    } else {
        for (HashElement *e = hashArray[bucketOf(key)]; e != nullptr && found == nullptr; e = e->next)
            if (keyComparisonFunc(hashingKey(e->dataPointer), key) == 0)
                found = e;
    }
    if (found == nullptr)
        return gkFALSE;
    // The cursor is bound to this set and given the bucket number, so that setToNext can go on
    // from the found node into the later buckets.
    cursor.hashKeySetPointer = this;
    cursor.indexIntoHashTable = found->bucket;
    cursor.elementPtr = found;
    cursor.previousElement = found->prev;
    cursor.cursorIsValid = gkTRUE;
    return gkTRUE;
}

HashKeySet::Cursor::Cursor(HashKeySet &set)
    : hashKeySetPointer(&set), indexIntoHashTable(0), elementPtr(nullptr), previousElement(nullptr),
      cursorIsValid(gkFALSE)
{
}

// Finds the first non-empty bucket from the given one upwards. With 16 buckets, a step on from
// bucket 15 asks for 16, the loop does not run, and the cursor becomes invalid.
Boolean HashKeySet::Cursor::firstFrom(int bucket)
{
    for (int b = bucket; b < hashKeySetPointer->hashValue; ++b)
        if (hashKeySetPointer->hashArray[b] != nullptr) {
            indexIntoHashTable = b;
            elementPtr = hashKeySetPointer->hashArray[b];
            previousElement = nullptr;
            cursorIsValid = gkTRUE;
            return gkTRUE;
        }
    cursorIsValid = gkFALSE;
    return gkFALSE;
}

Boolean HashKeySet::Cursor::setToFirst()
{
    if (hashKeySetPointer->elementCount == 0) {
        cursorIsValid = gkFALSE;
        return gkFALSE;
    }
    return firstFrom(0);
}

Boolean HashKeySet::Cursor::setToNext()
{
    if (hashKeySetPointer->elementCount == 0 || !cursorIsValid)
        return gkFALSE;
    // The rest of the chain comes first, then the following buckets, so the order of a walk is by
    // bucket and not by key.
    if (elementPtr->next != nullptr) {
        previousElement = elementPtr;
        elementPtr = elementPtr->next;
        return gkTRUE;
    }
    return firstFrom(indexIntoHashTable + 1);
}
