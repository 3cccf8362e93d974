// The randomized search tree (a treap): a binary search tree by element whose nodes also
// carry random priorities kept in heap order, smallest at the root. Random priorities
// keep the expected depth logarithmic whatever order the elements come in, so the
// recursion below stays shallow.
#include <stdlib.h>
#include <sys/time.h>

#include "idm_rst.h"

namespace {

// Keeps a set of elements, unique under the owner's compare routine, in a tree that balances
// itself by rotations. Apart from rst_init, the public routines first check the magic mark through
// usable. Insertion and deletion work on links, pointers to the pointer that holds a node, so a
// change at the root needs no special case. insert repairs the heap order on its way back up;
// rst_delete does the reverse and sinks the node until it can be unlinked. rst_node_cnt must match
// the real number of nodes, because rst_array sizes its result by it.
bool usable(const rst_tree_t *tree)
{
    return tree != nullptr && tree->magic == RST_MAGIC;
}

// Lifts the left child, which must not be null, above n and returns it; the caller stores the
// result in the link that held n. The subtree that changes sides holds elements between l and n,
// so the order by element survives.
rst_node_t *rotate_right(rst_node_t *n)
{
    rst_node_t *l = n->left;
    n->left = l->right;
    l->right = n;
    return l;
}

rst_node_t *rotate_left(rst_node_t *n)
{
    rst_node_t *r = n->right;
    n->right = r->left;
    r->left = n;
    return r;
}

// Inserts below *at: 1 added, 0 found (*element set to the one kept), -2 no memory.
int insert(rst_tree_t *tree, rst_node_t **at, void **element)
{
    rst_node_t *n = *at;
    if (n == nullptr) {
        n = static_cast<rst_node_t *>(calloc(1, sizeof *n));
        if (n == nullptr)
            return -2;
        // rand_r advances the seed kept in the tree, so each tree draws its own sequence and an
        // insertion writes to the tree beyond its nodes.
        n->priority = unsigned(rand_r(&tree->seed));
        n->element = *element;
        *at = n;
        return 1;
    }
    const int c = tree->compare(*element, n->element);
    if (c == 0) {
        *element = n->element;
        return 0;
    }
    const int rc = insert(tree, c < 0 ? &n->left : &n->right, element);
    // Only a new node can upset the heap order. Each returning level lifts it one step while its
    // priority is smaller than its parent's: a new 5 below 8 below 3 passes 8 and stops under 3.
    if (rc == 1) {
        if (c < 0 && n->left->priority < n->priority)
            *at = rotate_right(n);
        else if (c > 0 && n->right->priority < n->priority)
            *at = rotate_left(n);
    }
    return rc;
}

void clean(rst_node_t *n, rst_cleanup_t cleanup)
{
    while (n != nullptr) {
        clean(n->left, cleanup);
        // Read before free, since the node's links are gone afterwards.
        rst_node_t *right = n->right;
        if (cleanup != nullptr)
            cleanup(n->element);
        free(n);
        n = right;
    }
}

void collect(const rst_node_t *n, void **array, zt_uint32_t *i, zt_uint32_t limit)
{
    while (n != nullptr) {
        collect(n->left, array, i, limit);
        if (*i < limit)
            array[*i] = n->element;
        // Counts on past limit although nothing is stored there, so the caller notices a surplus:
        // 4 nodes with a limit of 3 leave *i at 4.
        ++*i;
        n = n->right;
    }
}

} // namespace

int rst_init(rst_tree_t *tree, rst_compare_t compare, rst_cleanup_t cleanup)
{
    if (tree == nullptr || compare == nullptr || cleanup == nullptr || tree->magic == RST_MAGIC)
        return -1;
    struct timeval now;
    gettimeofday(&now, nullptr);
    tree->magic = RST_MAGIC;
    tree->root = nullptr;
    tree->rst_node_cnt = 0;
    tree->seed = unsigned(now.tv_sec) ^ unsigned(now.tv_usec);
    tree->compare = compare;
    tree->cleanup = cleanup;
    return 0;
}

int rst_insert(rst_tree_t *tree, void **element)
{
    if (!usable(tree) || element == nullptr || *element == nullptr)
        return -1;
    const int rc = insert(tree, &tree->root, element);
    if (rc == 1)
        ++tree->rst_node_cnt;
    return rc;
}

int rst_find(rst_tree_t *tree, void **probe)
{
    if (!usable(tree) || probe == nullptr || *probe == nullptr)
        return -1;
    for (const rst_node_t *n = tree->root; n != nullptr;) {
        const int c = tree->compare(*probe, n->element);
        if (c == 0) {
            *probe = n->element;
            return 1;
        }
        n = c < 0 ? n->left : n->right;
    }
    return 0;
}

int rst_delete(rst_tree_t *tree, void **probe)
{
    if (!usable(tree) || probe == nullptr || *probe == nullptr)
        return -1;
    rst_node_t **at = &tree->root;
    while (*at != nullptr) {
        const int c = tree->compare(*probe, (*at)->element);
        if (c == 0)
            break;
        at = c < 0 ? &(*at)->left : &(*at)->right;
    }
    if (*at == nullptr)
        return 0;
    // Rotate the node down, the child of smaller priority coming up, until it has at most
    // one child.
    rst_node_t *n = *at;
    while (n->left != nullptr && n->right != nullptr) {
        if (n->left->priority < n->right->priority) {
            *at = rotate_right(n);
            // n is now the right child of the node that came up, so the link moves there. With
            // child priorities 4 on the left and 9 on the right, 4 rises and n sinks to its right.
            at = &(*at)->right;
        } else {
            *at = rotate_left(n);
            at = &(*at)->left;
        }
    }
    *at = n->left != nullptr ? n->left : n->right;
    *probe = n->element;
    // Only the node is freed; the element goes back through *probe and the cleanup routine is not
    // called for it.
    free(n);
    --tree->rst_node_cnt;
    return 1;
}

int rst_array(rst_tree_t *tree, void ***array, zt_uint32_t *count)
{
    if (!usable(tree) || array == nullptr || count == nullptr)
        return -1;
    *array = nullptr;
    *count = 0;
    // An empty tree succeeds with a null array. Going on would call calloc for 0 items, which may
    // return null and look like a lack of memory.
    if (tree->rst_node_cnt == 0)
        return 0;
    void **out = static_cast<void **>(calloc(tree->rst_node_cnt, sizeof(void *)));
    if (out == nullptr)
        return -2;
    zt_uint32_t visited = 0;
    collect(tree->root, out, &visited, tree->rst_node_cnt);
    if (visited != tree->rst_node_cnt) {
        free(out);
        return -1;
    }
    *array = out;
    *count = visited;
    return 0;
}

int rst_clean(rst_tree_t *tree)
{
    if (!usable(tree))
        return -1;
    clean(tree->root, tree->cleanup);
    tree->root = nullptr;
    tree->rst_node_cnt = 0;
    return 0;
}
