// Internals of the registry engine: the text form of a hex dump, the points inside a
// commit where a white-box test (through the static build) can stop the writer, and
// the generator of new tables' resource handles.
#ifndef SR_INTERNAL_H
#define SR_INTERNAL_H

#include <string>

#include <zt.h>

namespace sr_internal {

// The hex dump of SRMap::DumpStorage as text: per line the address of its first byte,
// then wordsPerLine 4-byte words, two digits a byte and a space after every word.
std::string FormatStorage(const void *data, unsigned int length, unsigned int wordsPerLine);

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

// Fills a new table's resource handle, from which its file name is made: the header is
// the handle's address, then 0, the process id, and the seconds and microseconds of the
// time of day. Within a process a handle never repeats: a call in the same microsecond
// as the last one takes the next microsecond. -1 for NULL, else 0.
int CreateResourceHandle(zt_resource_handle_t *handle);

} // namespace sr_internal

#endif // SR_INTERNAL_H
