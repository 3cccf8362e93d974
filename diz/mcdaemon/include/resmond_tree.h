// The daemon's search tree, a treap: a binary search tree by key whose nodes also carry
// random priorities in heap order (no node's priority below its parent's), so that it is
// balanced in expectation without a rebalancing rule. It holds pointers to objects its
// caller owns; the key kind says where in an object the key lies. Nodes come from pool 1;
// finding allocates nothing. Main thread only, one operation at a time.
#ifndef RESMOND_TREE_H
#define RESMOND_TREE_H

#include <stdint.h>

// Key kinds. Words are pointer-sized.
enum rsm_tree_kind : uint32_t {
    RST_HANDLE = 0,      // the object is a zt_resource_handle_t
    RST_HANDLE_PTR = 1,  // the object's third word points to a zt_resource_handle_t
    RST_NAME = 2,        // the object's first word points to a text (node name blocks, pool 7)
    RST_NAME2 = 3,       // the object's second word points to a text (allocated blocks)
};

struct rsm_tree_node {
    int32_t priority;
    void *object;
    rsm_tree_node *left;
    rsm_tree_node *right;
};

struct rsm_tree {
    rsm_tree_node *root;
    uint32_t count;
    uint32_t seed;       // rand_r state, seeded with the header's address
    uint32_t kind;
};

// An empty tree of the kind.
void rst_init(rsm_tree *tree, uint32_t kind);
// Inserts *object: 1 when inserted; 0 when an object with an equal key is there, which
// is then stored in *object.
int rst_insert(rsm_tree *tree, void **object);
// *object holds a key (only its key fields need be set): 1 with the object found stored
// in *object, or 0.
int rst_find(rsm_tree *tree, void **object);
// Removes the object whose key equals *object's: 1 with it stored in *object, or 0.
int rst_delete(rsm_tree *tree, void **object);
// A new array (resmond_malloc; the caller frees it) of the objects in ascending key
// order and their count; an empty tree gives null and 0.
void rst_array(rsm_tree *tree, void ***array, uint32_t *count);
// Removes every node; objects of kind 2 go back to pool 7, objects of kind 3 have their
// first word cleared and are freed, objects of kinds 0 and 1 stay their owner's.
void rst_clean(rsm_tree *tree);
// Traces the tree (the "rstree" category), right subtree first, at most 24 levels: 1 when
// deeper levels were left out, else 0.
int rst_print(const rsm_tree *tree);

#endif
