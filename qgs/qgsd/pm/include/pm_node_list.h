// A set of node numbers below a fixed maximum, kept as a bit map (node n is bit n mod 32
// of word n / 32): the topology client fills one with the nodes of a membership event
// and the name server keeps and combines them. Adds, removes and tests are one word
// operation; the walks skip empty words. The walk position is one per list, shared by
// every walk of it. One thread.
#ifndef PM_NODE_LIST_H
#define PM_NODE_LIST_H

#include <stdint.h>

#include <grsv_values.h>

// The kind of a node-membership event.
enum EPMEvents : int { gkUP = 0, gkDOWN = 1, gkNewGroup = 2 };

class TraceStream;

enum EPMNodeList : int { gkNO_ERROR = 0, gkINVALID_NODE = 1, gkNO_MORE_NODES = 2 };

class PMNodeList {
public:
    // An empty list of node numbers 0 to maximum - 1.
    explicit PMNodeList(unsigned maximum);
    PMNodeList(const PMNodeList &other);
    virtual ~PMNodeList();

    // The binary operations need lists of one maximum (else the daemon ends). = takes the
    // other's error, walk position, count and bits; + and - change this list in place and
    // recount it by a walk, leaving the walk at its highest node and gkNO_MORE_NODES.
    PMNodeList &operator=(const PMNodeList &other);
    PMNodeList &operator+(const PMNodeList &other);
    PMNodeList &operator-(const PMNodeList &other);
    // The bit maps are equal word for word (counts and walk positions are not compared).
    Boolean operator==(const PMNodeList &other) const;

    // A node at or above the maximum ends the daemon; adding a member or removing a
    // non-member changes nothing and is gkTRUE as well.
    Boolean setNode(uint16_t node);
    Boolean resetNode(uint16_t node);
    // Every number below the maximum (the last word's bits above it are set too: every
    // reader stops at the maximum).
    Boolean setAllNodes();
    Boolean resetAllNodes();

    // The lowest node, or the next above the walk's position: gkFALSE with
    // gkNO_MORE_NODES at the end (node left alone).
    Boolean getFirstNode(uint16_t &node);
    Boolean getNextNode(uint16_t &node);

    // status := whether the node is a member; always gkTRUE.
    Boolean nodeStatus(uint16_t node, int &status);
    Boolean nodeIn(uint16_t node);
    unsigned getNumberOfNodes() const { return currentNumberOfNodes; }
    virtual EPMNodeList Error() { return myError; }

    unsigned BitmapWords() const { return bitmapSize; }
    unsigned MaxNumberOfNodes() const { return maxNumberOfNodes; }

private:
    void checkNode(uint16_t node) const;
    void checkSameMaximum(const PMNodeList &other) const;
    // The lowest set bit at or after bit from, below the maximum.
    Boolean findFrom(unsigned from, uint16_t &node);
    void recount();

    EPMNodeList myError;
    uint32_t *bitmap;
    unsigned currentNode;
    unsigned maxNumberOfNodes;
    unsigned bitmapSize;
    unsigned currentNumberOfNodes;
};

// A blank and the number for each member, ascending (moves the list's walk).
TraceStream &operator<<(TraceStream &ts, PMNodeList &list);

#endif
