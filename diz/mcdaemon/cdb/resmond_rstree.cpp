// The treap: inserts go down by key and the new node is rotated up while its priority is
// below its parent's; a delete rotates the node down, always lifting the child of smaller
// priority, until it has at most one child and can be cut out. Resource handles compare
// by the utility library's handle order (class and flags, then the location for fixed
// resources without a node id, then the identifier words).
#include "resmond_tree.h"

#include <stdlib.h>
#include <string.h>

#include <cu_rsrc_hndl.h>

#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_pools.h"
#include "resmond_trace.h"

// Keeps a set of caller-owned object pointers ordered by a key read from the objects themselves,
// with the tree's kind choosing the key. The rst_ functions wrap recursive helpers that take the
// address of the link to a node, so that a rotation or a removal can rewrite the parent's pointer,
// or the root, in place. Insert, find and delete share one in/out convention: the caller passes an
// object carrying the key and gets back the stored one on a match. With tracing on, the whole tree
// is printed around each change.
RSM_SOURCE("diz/mcdaemon/cdb/resmond_rstree");

namespace {

// Bounds both the recursion of print and its tab buffer, so the two change together.
constexpr int kPrintLevels = 24;
static_assert(sizeof(rsm_tree_node) <= RSM_TREE_NODE_SIZE);

const void *word(const void *object, int i) { return static_cast<const void *const *>(object)[i]; }

// Every object passed in, a search probe included, must have the word its kind reads filled in:
// for RST_HANDLE_PTR the third word points to the handle, for RST_NAME the first points to the
// string, otherwise the second does.
int compare(uint32_t kind, const void *a, const void *b)
{
    switch (kind) {
    case RST_HANDLE:
        return cu_rsrc_hndl_cmp_1(static_cast<const zt_resource_handle_t *>(a),
                                  static_cast<const zt_resource_handle_t *>(b));
    case RST_HANDLE_PTR:
        return cu_rsrc_hndl_cmp_1(static_cast<const zt_resource_handle_t *>(word(a, 2)),
                                  static_cast<const zt_resource_handle_t *>(word(b, 2)));
    case RST_NAME:
        return strcmp(static_cast<const char *>(word(a, 0)), static_cast<const char *>(word(b, 0)));
    default:
        return strcmp(static_cast<const char *>(word(a, 1)), static_cast<const char *>(word(b, 1)));
    }
}

// Walks the whole tree from its root, so callers may use it only when all links are consistent, as
// they are once a rotation has finished.
void stage(const rsm_tree *t, const char *what)
{
    if (!rsm_trc(TRC_RSTREE, 4))
        return;
    tr_record_printf_1(RSM_TRACE_COMPONENT, "---- %s (%d).\n", what, static_cast<int>(t->kind));
    const int r = rst_print(t);
    tr_record_printf_1(RSM_TRACE_COMPONENT, "**** rst_print() returned %d.\n", r);
}

// The child takes the node's place: a right rotation for the left child, a left rotation
// for the right one.
void rotate_right(rsm_tree_node **link)
{
    // The key order survives: with 5 on top, 3 at its left and 4 at the right of 3, 3 comes up, 5
    // becomes its right child and 4 the left child of 5. The child must exist.
    rsm_tree_node *n = *link, *c = n->left;
    n->left = c->right;
    c->right = n;
    *link = c;
}

void rotate_left(rsm_tree_node **link)
{
    rsm_tree_node *n = *link, *c = n->right;
    n->right = c->left;
    c->left = n;
    *link = c;
}

int insert(rsm_tree *t, rsm_tree_node **link, void **object)
{
    rsm_tree_node *n = *link;
    if (n == nullptr) {
        n = static_cast<rsm_tree_node *>(alloc_element(RSM_POOL_RSN));
        // The seed lives in the tree, so each insert advances only this tree's sequence.
        n->priority = rand_r(&t->seed);
        // Only the pointer is stored: the object must outlive its node, and its key must not
        // change meanwhile.
        n->object = *object;
        n->left = n->right = nullptr;
        *link = n;
        t->count += 1;
        return 1;
    }
    const int c = compare(t->kind, *object, n->object);
    // A duplicate adds no node; the caller is handed the object already stored and 0 travels up,
    // skipping every rotation.
    if (c == 0) {
        *object = n->object;
        return 0;
    }
    if (c < 0) {
        if (insert(t, &n->left, object) == 0)
            return 0;
        // The insert below returned 1, so the left child exists. Equal priorities do not rotate.
        if (n->priority > n->left->priority) {
            rotate_right(link);
            stage(t, "post-insert right rotation");
        }
    } else {
        if (insert(t, &n->right, object) == 0)
            return 0;
        if (n->priority > n->right->priority) {
            rotate_left(link);
            stage(t, "post-insert left rotation");
        }
    }
    return 1;
}

int remove(rsm_tree *t, rsm_tree_node **link, void **object)
{
    rsm_tree_node *n = *link;
    if (n == nullptr)
        return 0;
    const int c = compare(t->kind, *object, n->object);
    if (c < 0)
        return remove(t, &n->left, object);
    if (c > 0)
        return remove(t, &n->right, object);
    // With one child or none, the other side (possibly null) takes the link. The stored object
    // goes back to the caller before the node is freed; the object itself is not freed.
    if (n->left == nullptr || n->right == nullptr) {
        *link = n->left != nullptr ? n->left : n->right;
        *object = n->object;
        free_element(RSM_POOL_RSN, n);
        t->count -= 1;
        return 1;
    }
    // Equal priorities bring up the right child.
    if (n->left->priority < n->right->priority) {
        stage(t, "pre-delete right rotation");
        rotate_right(link);
        stage(t, "post-delete right rotation");
        // The node now hangs one level lower, at the right of the lifted child; the search resumes
        // there and compares equal again.
        return remove(t, &(*link)->right, object);
    }
    stage(t, "pre-delete left rotation");
    rotate_left(link);
    stage(t, "post-delete left rotation");
    return remove(t, &(*link)->left, object);
}

// An in-order walk, so the array comes out in ascending key order.
void fill(const rsm_tree_node *n, void **array, uint32_t &at)
{
    if (n == nullptr)
        return;
    fill(n->left, array, at);
    array[at++] = n->object;
    fill(n->right, array, at);
}

void clean(uint32_t kind, rsm_tree_node *n)
{
    if (n == nullptr)
        return;
    // Children go first, since their links are read from the node freed last.
    clean(kind, n->left);
    clean(kind, n->right);
    // The two name kinds own their objects here, one from a pool and one from the heap; handle
    // objects are left to their owners.
    if (kind == RST_NAME) {
        free_element(RSM_POOL_NNB, n->object);
    } else if (kind == RST_NAME2) {
        *static_cast<uint32_t *>(n->object) = 0;
        free(n->object);
    }
    free_element(RSM_POOL_RSN, n);
}

// Right subtree, node, left subtree: read top to bottom the trace shows the tree on its
// side, the root at the far right.
int print(const rsm_tree *t, const rsm_tree_node *n, int depth)
{
    // Tested before the depth, so a tree of exactly 24 levels does not count as cut off.
    if (n == nullptr)
        return 0;
    if (depth > kPrintLevels)
        return 1;
    int deeper = print(t, n->right, depth + 1);
    char tabs[kPrintLevels + 1];
    // Depth runs from 1 to 24, giving 23 tabs for the root down to none at the deepest level,
    // which always fits with the terminator.
    const int indent = kPrintLevels - depth;
    memset(tabs, '\t', static_cast<size_t>(indent));
    tabs[indent] = '\0';
    const void *address = n;
    // Relies on the numeric order of the kinds: the handle kinds come before the name kinds.
    if (t->kind <= RST_HANDLE_PTR) {
        const void *h = t->kind == RST_HANDLE ? n->object : word(n->object, 2);
        tr_record_data_1(RSM_TRACE_COMPONENT, 348, 4, h, static_cast<int>(sizeof(zt_resource_handle_t)), &depth,
                         static_cast<int>(sizeof depth), tabs, indent + 1, &address, static_cast<int>(sizeof address));
    } else {
        const char *text = static_cast<const char *>(word(n->object, t->kind == RST_NAME ? 0 : 1));
        tr_record_data_1(RSM_TRACE_COMPONENT, 349, 4, text, static_cast<int>(strlen(text) + 1), &depth,
                         static_cast<int>(sizeof depth), tabs, indent + 1, &address, static_cast<int>(sizeof address));
    }
    deeper |= print(t, n->left, depth + 1);
    return deeper;
}

} // namespace

// Frees nothing: on a tree that still has nodes it would lose them.
void rst_init(rsm_tree *tree, uint32_t kind)
{
    tree->root = nullptr;
    tree->count = 0;
    tree->seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tree));
    tree->kind = kind;
    if (kind > RST_NAME2)
        LOG_ASSERT(kind, 0, "rst_init");
}

int rst_insert(rsm_tree *tree, void **object)
{
    stage(tree, "pre-insert");
    const int r = insert(tree, &tree->root, object);
    stage(tree, "post-insert");
    return r;
}

// Changes no links; on a miss it returns 0 and leaves the caller's pointer as it was.
int rst_find(rsm_tree *tree, void **object)
{
    for (const rsm_tree_node *n = tree->root; n != nullptr;) {
        const int c = compare(tree->kind, *object, n->object);
        if (c == 0) {
            *object = n->object;
            return 1;
        }
        n = c < 0 ? n->left : n->right;
    }
    return 0;
}

int rst_delete(rsm_tree *tree, void **object)
{
    stage(tree, "pre-delete");
    const int r = remove(tree, &tree->root, object);
    stage(tree, "post-delete");
    return r;
}

// The tree keeps no reference to the array, so releasing it falls to the caller, while the objects
// in it remain the tree's. An empty tree gives a null array and a count of 0.
void rst_array(rsm_tree *tree, void ***array, uint32_t *count)
{
    *count = tree->count;
    if (tree->count == 0) {
        *array = nullptr;
        return;
    }
    *array = static_cast<void **>(resmond_malloc(sizeof(void *) * tree->count));
    uint32_t at = 0;
    fill(tree->root, *array, at);
    // The array was sized from the count, so insert and remove must keep it equal to the number of
    // nodes.
    if (at != tree->count)
        LOG_ASSERT(at, tree->count, "rst_array");
}

// The kind and the seed stay, so the tree can be filled again without rst_init.
void rst_clean(rsm_tree *tree)
{
    clean(tree->kind, tree->root);
    tree->root = nullptr;
    tree->count = 0;
}

// Returns 1 when deeper levels were left out of the trace, else 0, also for an empty tree.
int rst_print(const rsm_tree *tree)
{
    const int deeper = print(tree, tree->root, 1);
    if (deeper)
        tr_record_printf_1(RSM_TRACE_COMPONENT, "**** Not all levels printed; there are more than %d levels.\n",
                           kPrintLevels);
    return deeper;
}
