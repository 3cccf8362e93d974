// Node lists: a bit map with a count kept in step. The walks look one word at a time and
// skip zero words, so a sparse list of 4096 numbers is walked in a few steps of 128.
#include <pm_node_list.h>

#include <string.h>

#include <grsv_trace.h>

// Holds a set of node numbers below a fixed maximum, and a cursor to walk it. Node n is bit n % 32
// of word n / 32, so a maximum of 40 takes two words. Setting or clearing one node adjusts the
// count directly, while + and - work on whole words and then recount. The object has a single
// cursor, so walks of the same list cannot be nested.
PMNodeList::PMNodeList(unsigned maximum)
    : myError(gkNO_ERROR), bitmap(nullptr), currentNode(0), maxNumberOfNodes(maximum),
      bitmapSize(maximum / 32 + (maximum % 32 != 0 ? 1 : 0)), currentNumberOfNodes(0)
{
    // The empty parentheses zero the words, to match the count of 0.
    bitmap = new uint32_t[bitmapSize]();
}

PMNodeList::PMNodeList(const PMNodeList &other)
    : myError(other.myError), bitmap(nullptr), currentNode(other.currentNode),
      maxNumberOfNodes(other.maxNumberOfNodes), bitmapSize(other.bitmapSize),
      currentNumberOfNodes(other.currentNumberOfNodes)
{
    // Needs its own words, since each destructor deletes its list's. The cursor is copied too, so
    // a copy made during a walk goes on from the same node.
    bitmap = new uint32_t[bitmapSize];
    if (bitmapSize > 0)
        memcpy(bitmap, other.bitmap, bitmapSize * sizeof *bitmap);
}

PMNodeList::~PMNodeList()
{
    delete[] bitmap;
}

void PMNodeList::checkNode(uint16_t node) const
{
    if (!(node < maxNumberOfNodes))
        ha_assert("nodeNumber < maxNumberOfNodes", __FILE__, __LINE__, __DATE__);
}

void PMNodeList::checkSameMaximum(const PMNodeList &other) const
{
    if (!(maxNumberOfNodes == other.maxNumberOfNodes))
        ha_assert("maxNumberOfNodes == nodeList.maxNumberOfNodes", __FILE__, __LINE__, __DATE__);
}

PMNodeList &PMNodeList::operator=(const PMNodeList &other)
{
    if (this == &other)
        return *this;
    // Equal maximums mean equal bitmap sizes, so the words already allocated can be reused.
    checkSameMaximum(other);
    myError = other.myError;
    currentNode = other.currentNode;
    currentNumberOfNodes = other.currentNumberOfNodes;
    if (bitmapSize > 0)
        memcpy(bitmap, other.bitmap, bitmapSize * sizeof *bitmap);
    return *this;
}

// Changes this list and returns it: after a + b, a itself holds the union. The - operator works in
// place too.
PMNodeList &PMNodeList::operator+(const PMNodeList &other)
{
    checkSameMaximum(other);
    for (unsigned w = 0; w < bitmapSize; ++w)
        bitmap[w] |= other.bitmap[w];
    recount();
    return *this;
}

PMNodeList &PMNodeList::operator-(const PMNodeList &other)
{
    checkSameMaximum(other);
    for (unsigned w = 0; w < bitmapSize; ++w)
        bitmap[w] &= ~other.bitmap[w];
    recount();
    return *this;
}

Boolean PMNodeList::operator==(const PMNodeList &other) const
{
    checkSameMaximum(other);
    return bitmapSize == 0 || memcmp(bitmap, other.bitmap, bitmapSize * sizeof *bitmap) == 0 ? gkTRUE : gkFALSE;
}

// Counts by walking, which moves the cursor to the last node and leaves myError at
// gkNO_MORE_NODES.
void PMNodeList::recount()
{
    unsigned n = 0;
    uint16_t node;
    for (Boolean more = getFirstNode(node); more; more = getNextNode(node))
        ++n;
    currentNumberOfNodes = n;
}

Boolean PMNodeList::setNode(uint16_t node)
{
    checkNode(node);
    const uint32_t bit = 1u << (node % 32);
    // The count changes only when the bit does, so setting a node twice counts it once.
    if ((bitmap[node / 32] & bit) == 0) {
        bitmap[node / 32] |= bit;
        ++currentNumberOfNodes;
        myError = gkNO_ERROR;
    }
    return gkTRUE;
}

Boolean PMNodeList::resetNode(uint16_t node)
{
    checkNode(node);
    const uint32_t bit = 1u << (node % 32);
    if ((bitmap[node / 32] & bit) != 0) {
        bitmap[node / 32] &= ~bit;
        --currentNumberOfNodes;
        myError = gkNO_ERROR;
    }
    return gkTRUE;
}

Boolean PMNodeList::setAllNodes()
{
    // Fills whole words. With a maximum of 40 this also sets 24 bits past node 39, at which
    // findFrom stops.
    for (unsigned w = 0; w < bitmapSize; ++w)
        bitmap[w] = 0xFFFFFFFFu;
    currentNumberOfNodes = maxNumberOfNodes;
    myError = gkNO_ERROR;
    return gkTRUE;
}

Boolean PMNodeList::resetAllNodes()
{
    for (unsigned w = 0; w < bitmapSize; ++w)
        bitmap[w] = 0;
    currentNumberOfNodes = 0;
    myError = gkNO_ERROR;
    return gkTRUE;
}

Boolean PMNodeList::findFrom(unsigned from, uint16_t &node)
{
    // With nodes 35 and 40 set and from at 37, word 1 is masked from bit 5 up. That drops bit 3
    // and leaves bit 8, so n is 32 + 8 = 40.
    for (unsigned w = from / 32; w < bitmapSize; ++w) {
        // Only the bits at or after from in its own word.
        const uint32_t word = w == from / 32 ? bitmap[w] & (0xFFFFFFFFu << (from % 32)) : bitmap[w];
        if (word == 0)
            continue;
        const unsigned n = w * 32 + static_cast<unsigned>(__builtin_ctz(word));
        if (n >= maxNumberOfNodes)
            break;
        currentNode = n;
        node = static_cast<uint16_t>(n);
        myError = gkNO_ERROR;
        return gkTRUE;
    }
    myError = gkNO_MORE_NODES;
    return gkFALSE;
}

Boolean PMNodeList::getFirstNode(uint16_t &node)
{
    return findFrom(0, node);
}

// At the end the cursor stays on the last node found, so another call gives gkFALSE again.
Boolean PMNodeList::getNextNode(uint16_t &node)
{
    return findFrom(currentNode + 1, node);
}

// The answer is in status; the return value is gkTRUE either way.
Boolean PMNodeList::nodeStatus(uint16_t node, int &status)
{
    checkNode(node);
    status = (bitmap[node / 32] >> (node % 32)) & 1u ? gkTRUE : gkFALSE;
    myError = gkNO_ERROR;
    return gkTRUE;
}

Boolean PMNodeList::nodeIn(uint16_t node)
{
    int status;
    nodeStatus(node, status);
    return status;
}

// Moves the list's cursor, so tracing a list in the middle of a walk over it ends that walk.
TraceStream &operator<<(TraceStream &ts, PMNodeList &list)
{
    uint16_t node;
    for (Boolean more = list.getFirstNode(node); more; more = list.getNextNode(node))
        ts << " " << static_cast<unsigned>(node);
    return ts;
}
