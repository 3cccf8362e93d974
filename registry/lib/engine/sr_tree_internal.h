// Walks over a local tree's entries shared by the tree and its copies: what lies below a
// directory, in the topology table's order.
#ifndef SR_TREE_INTERNAL_H
#define SR_TREE_INTERNAL_H

#include <vector>

#include <SRTopologyTable.h>

namespace sr_tree {

inline bool startsWith(const char *text, const SRString &prefix)
{
    return std::strncmp(text, prefix, prefix.length()) == 0;
}

// The paths below directory d begin with this.
inline SRString below(const SRString &d) { return d == "/" ? SRString("/") : d + "/"; }

// Whether path names an entry directly in directory d.
inline bool isDirectChild(const char *path, const SRString &d)
{
    SRString inside = below(d);
    return startsWith(path, inside) && path[inside.length()] && !std::strchr(path + inside.length(), '/');
}

// The entries below d (paths in the caller's code set), in topology order.
std::vector<SRTopologyTable::Entry> EntriesBelow(SRTopologyTable *topology, const SRString &d);

} // namespace sr_tree

#endif // SR_TREE_INTERNAL_H
