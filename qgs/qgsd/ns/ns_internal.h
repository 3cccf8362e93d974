// What the name server's own files share: the check that ends the daemon with the
// condition's text, and the walk of every entry of its meta group.
#ifndef NS_INTERNAL_H
#define NS_INTERNAL_H

#include <vector>

#include <grsv_trace.h>

class MGGroup;
class MGNodeInfo;

// A broken condition of the daemon's own state: the fatal assertion with that text.
#define NS_REQUIRE(cond, what)                                                                                         \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ha_assert(what, __FILE__, __LINE__, __DATE__);                                                             \
    } while (0)

// Every entry of g in list order, down ones too: the name server's meta group's own
// iteration passes over them, and the recovery walks the whole list. Collected first, so
// that the caller may act on the entries (remove them, call the broadcast layer).
std::vector<MGNodeInfo *> NsEntriesOf(MGGroup *g);

#endif
