// Internals of the registry engine that white-box tests reach through the static build
// of the library: the points inside a commit where a test can stop the writer.
#ifndef SR_INTERNAL_H
#define SR_INTERNAL_H

namespace sr_internal {

// Points of the write protocol of a persistent table file set.
enum CommitPoint {
    kCopiesDurable = 1, // beginWrite: every copy written and synced, key not yet turned
    kKeyOnCopy = 2,     // beginWrite: the key names the copy; the change comes next
    kChangeDurable = 3, // commitWrite: the change is flushed, the key not yet turned back
};

// Called at each point when set; null in normal use.
extern void (*commitHook)(int point);

inline void reach(CommitPoint point)
{
    if (commitHook)
        commitHook(point);
}

} // namespace sr_internal

#endif // SR_INTERNAL_H
