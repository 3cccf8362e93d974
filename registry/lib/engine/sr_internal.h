// Internals of the registry engine: the text form of a hex dump, the points inside a
// commit where a white-box test (through the static build) can stop the writer, the
// generator of new tables' resource handles, and what the transaction commits running
// on a thread hold.
#ifndef SR_INTERNAL_H
#define SR_INTERNAL_H

#include <functional>
#include <mutex>
#include <string>

#include <SRBase.h>

class SRTable;
class SRTree;

namespace sr_internal {

// The hex dump of SRMap::DumpStorage as text: per line the address of its first byte,
// then wordsPerLine 4-byte words, two digits a byte and a space after every word.
std::string FormatStorage(const void *data, unsigned int length, unsigned int wordsPerLine);

// Points of the write protocol of a persistent table file set.
enum CommitPoint {
    kWriteBegun = 1,    // beginWrite: the other generation mapped and levelled; nothing changed yet
    kDataWritten = 2,   // commitWrite: an area's changed pages written to its file, not yet synced
    kChangeDurable = 3, // commitWrite: every area synced, the key not yet turned
    kKeyTurned = 4,     // commitWrite: the key names the written generation and is synced
};

// Called at each point when set; null in normal use.
extern void (*commitHook)(int point);

inline void reach(CommitPoint point)
{
    if (commitHook)
        commitHook(point);
}

// Fills a new table's resource handle, from which its file name is made: the header is
// the handle's address, then 0, the process id, and the seconds and microseconds of the
// time of day. Within a process a handle never repeats: a call in the same microsecond
// as the last one takes the next microsecond. -1 for NULL, else 0.
int CreateResourceHandle(zt_resource_handle_t *handle);

// ---- Transactions being committed on this thread (sr_transaction.cpp).

// What the commits running on this thread hold on a resource: 0 nothing, 1 a read lock,
// 2 a write lock with a checkpoint. The guards of a held resource do nothing: the commit
// synchronizes or recovers it at its end.
int HeldMode(const SRResource *resource);
// True while a commit runs on this thread.
bool InCommit();
// Inside a commit: takes a lock that no request planned for (mode 2: with its
// checkpoint) and keeps it, with a reference, to the commit's end. 0 (also when held
// already with that mode or more), or the lock's or checkpoint's code. Outside a commit:
// -1.
int Enlist(SRResource *resource, int mode, const SRReference<SRTable> &keep);
// Marks a table deleted when the running commit succeeds (at once outside a commit).
void MarkDeletedOnCommit(const SRReference<SRTable> &table);
// The tree commits after every other tree of the running commit: the source of a move
// into another tree, which must not lose its entries before the target has them.
void SynchronizeLast(const SRResource *tree);
// Runs step once the running commit's requests are all applied, before it commits its
// first table (at once outside a commit); a nonzero result fails the commit.
int BeforeTablesCommit(std::function<int()> step);

// The one order in which resources are locked together: nested trees, the other trees,
// named tables, unnamed tables; each kind by its order key, then by address.
bool LockOrderBefore(const SRResource *a, const SRResource *b);

// Guards the links between tables and their trees (SRTable::tree()).
std::mutex &TreeLinkMutex();

// The tree that holds an absolute path of `tree` and the path inside it: a mounted tree
// for a path below a mount point of a nested tree, else the tree itself (no reference
// then). The caller holds the tree's lock.
struct Resolved {
    SRTree *tree;
    SRReference<SRTree> keep;
    SRString path;
};
Resolved Resolve(SRTree *tree, const SRString &path);

} // namespace sr_internal

#endif // SR_INTERNAL_H
