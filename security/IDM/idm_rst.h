// The randomized search tree (a treap: ordered by element, a min-heap by priority). One
// object library, compiled into libidentmap (cluster membership) and into libmonclient
// (its resource handle response records), hidden in both: neither library exports it.
#pragma once

#include <zt.h>

typedef int (*rst_compare_t)(const void *a, const void *b);
typedef void (*rst_cleanup_t)(void *element);
struct rst_node_t {
    unsigned priority;
    void *element;
    rst_node_t *left;
    rst_node_t *right;
};
constexpr zt_uint32_t RST_MAGIC = 0x72737472; // "rstr"
// A tree starts zeroed; rst_init then sets it up. The tree has no lock: its owner's
// lock guards it.
struct rst_tree_t {
    zt_uint32_t magic;
    rst_node_t *root;
    zt_uint32_t rst_node_cnt;
    unsigned seed;
    rst_compare_t compare;
    rst_cleanup_t cleanup;
};
// 0; -1 when the tree is initialised already or an argument is null. The priorities are
// seeded from the time of day.
int rst_init(rst_tree_t *tree, rst_compare_t compare, rst_cleanup_t cleanup);
// 1 added; 0 an equal element is present (given back in *element); -1 bad arguments;
// -2 no memory.
int rst_insert(rst_tree_t *tree, void **element);
// 1 found (the element in *probe), 0 absent, -1 bad arguments.
int rst_find(rst_tree_t *tree, void **probe);
// 1 deleted (its element in *probe), 0 absent, -1 bad arguments.
int rst_delete(rst_tree_t *tree, void **probe);
// A new array of the elements in ascending order (free it with free): 0, -1, -2.
int rst_array(rst_tree_t *tree, void ***array, zt_uint32_t *count);
// Frees every node, the cleanup routine on each element: 0 or -1. The tree stays
// initialised and empty.
int rst_clean(rst_tree_t *tree);
