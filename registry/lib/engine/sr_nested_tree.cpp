// Nested trees: an in-memory tree on whose directories other trees are mounted. A path at
// or below a mount directory is served by the mounted tree (through its own public
// operations and guards, so locks go nested tree first, mounted tree second); every other
// path by the nested tree's own topology, where each mount is an entry of kind
// SR_MOUNT_POINT. A transient tree mounted here is private to this nested tree: it is
// named after this object's serial number and leaves the registry when it is unmounted
// or this tree goes.
#include <SRRegistry.h>
#include <SRTree.h>

#include <atomic>
#include <iostream>

#include "sr_internal.h"
#include "sr_requests.h"

namespace sr_internal {

// Picks the tree that serves a path. With a mount at "/a/m", "/a/m/t" resolves to the mounted tree
// and "/t"; a path no mount covers gives back the tree passed in, an empty reference and the path
// unchanged. The second member is the counted reference behind the bare pointer in the first, so
// keep the whole result while that pointer is in use.
Resolved Resolve(SRTree *tree, const SRString &path)
{
    if (auto *nested = dynamic_cast<SRNestedTree *>(tree)) {
        try {
            SRString rest;
            SRReference<SRTree> mounted = nested->nestedTree(path, rest);
            return {mounted.object(), mounted, rest};
        } catch (const SRNestedTree::PathNotNested &) {
        }
    }
    return {tree, SRReference<SRTree>(), path};
}

} // namespace sr_internal

namespace {

// Shared by the whole process and atomic, so trees built on several threads get different serials;
// the increment comes first, so the first tree gets 1.
std::atomic<unsigned long long> serials{0};

// Whether the mount point at directory d covers path p; the rest of p inside it.
bool covers(const SRString &d, const SRString &p, SRString &rest)
{
    const unsigned int n = d.length();
    // Once the first n characters match, p has at least n of them, so reading p[n] below stays
    // within the string, at worst on its terminating zero.
    if (std::strncmp(p, d, n) != 0)
        return false;
    if (p[n] == 0) {
        rest = "/";
        return true;
    }
    // The match must end at a path separator: a mount at "/a/b" covers "/a/b" (rest "/") and
    // "/a/b/c" (rest "/c"), but not "/a/bc".
    if (p[n] != '/')
        return false;
    rest = static_cast<const char *>(p) + n;
    return true;
}

} // namespace

SRNestedTree::MountPoint::MountPoint(const SRString &name, const SRString &directory)
    : SRResource(name), directory_(directory)
{
}

SRNestedTree::MountPoint::~MountPoint() = default;

SRNestedTree::PathNotNested::~PathNotNested() = default;

SRNestedTree::SRNestedTree(SRRegistry &registry, const SRString &name)
    : SRLocalTree(registry, name), serial_(++serials)
{
}

SRNestedTree::~SRNestedTree()
{
    // The names are copied out first because dropMount removes entries from mountPoints_, which
    // must not change while forEach walks it. Each drop has its own try, so one failure does not
    // keep the remaining mounts from being released.
    std::vector<SRString> names;
    mountPoints_.forEach([&](const SRReference<MountPoint> &m) { names.push_back(m->name()); });
    for (const SRString &name : names) {
        try {
            dropMount(name);
        } catch (...) {
            // a destructor lets nothing escape
        }
    }
}

// For example, directory "/a/m" in the tree with serial 3 gives "/a/m#3".
SRString SRNestedTree::transientMountName(const SRString &directory) const
{
    // Everything after the last "#" is the serial: names of different nested trees, or of
    // different directories, never meet.
    return directory + "#" + SRString(serial_);
}

// Finds the mount covering an absolute path by walking the mount points, then looks its tree up.
// The mount point and the tree are filed under the same name, the tree's, and that is what comes
// back in name. No covering mount is reported as PathNotNested, which callers take as "use the own
// topology"; a mount whose tree is absent throws a different exception, so that it is not mistaken
// for this.
SRReference<SRTree> SRNestedTree::nestedTreeGetResourceName(const SRString &path, SRString &rest, SRString &name)
{
    const MountPoint *found = nullptr;
    mountPoints_.forEach([&](const SRReference<MountPoint> &m) {
        SRString r;
        if (!found && covers(m->directory(), path, r)) {
            found = m.object();
            rest = r;
        }
    });
    if (!found)
        throw PathNotNested();
    name = found->name();
    // A mounted tree marked deleted is still the one that answers (with 36).
    const SRReference<SRTree> *tree = mountedTrees_.entry(name);
    if (!tree)
        throw SRResourceCache<SRTree>::ResourceNotFound();
    return *tree;
}

SRReference<SRTree> SRNestedTree::nestedTree(const SRString &path, SRString &rest)
{
    SRString name;
    return nestedTreeGetResourceName(path, rest, name);
}

// ---- Delegated operations --------------------------------------------------------------

SRReference<SRTable> SRNestedTree::tableReference(const SRString &path)
{
    SRString abs = absolutePath(path), rest;
    SRReference<SRTree> mounted;
    {
        // Guards only the lookup: it ends with this block, before either tree is asked for the
        // table. The counted reference in mounted carries the tree past it, and stays empty when
        // no mount covers the path.
        ReadOperation read(this);
        try {
            mounted = nestedTree(abs, rest);
        } catch (const PathNotNested &) {
        }
    }
    if (mounted)
        return mounted->tableReference(rest);
    return SRLocalTree::tableReference(abs);
}

// Takes no read guard of its own, unlike the overload above, so the mount caches are read under
// whatever the caller holds.
SRReference<SRTable> SRNestedTree::tableReference(const SRString &path, unsigned int unlocked)
{
    SRString abs = absolutePath(path), rest;
    try {
        return nestedTree(abs, rest)->tableReference(rest, unlocked);
    } catch (const PathNotNested &) {
        return SRLocalTree::tableReference(abs, unlocked);
    }
}

int SRNestedTree::createDirectoryImplementation(const SRString &path, int force)
{
    SRString rest;
    try {
        return nestedTree(path, rest)->createDirectory(rest, force);
    } catch (const PathNotNested &) {
        return SRLocalTree::createDirectoryImplementation(path, force);
    }
}

// A path that is the mount directory itself becomes "/" in the mounted tree, so this never
// unmounts anything; unnestTree does that.
int SRNestedTree::deleteDirectoryImplementation(const SRString &path, int recursive)
{
    SRString rest;
    try {
        return nestedTree(path, rest)->deleteDirectory(rest, recursive);
    } catch (const PathNotNested &) {
        return SRLocalTree::deleteDirectoryImplementation(path, recursive);
    }
}

int SRNestedTree::listDirectoryImplementation(const SRString &path, sr_directory_list_t *listing,
                                              unsigned int recursive)
{
    SRString rest;
    try {
        return nestedTree(path, rest)->listDirectory(rest, listing, recursive);
    } catch (const PathNotNested &) {
        return SRLocalTree::listDirectoryImplementation(path, listing, recursive);
    }
}

// Only the directory decides who answers. With a mount at "/a/m", asking for "m" in "/a" goes to
// this tree's own topology, where the mount entry is.
int SRNestedTree::isInDirectoryImplementation(const SRString &directory, const SRString &name,
                                              sr_entry_list_t *answer)
{
    SRString rest;
    try {
        return nestedTree(directory, rest)->isInDirectory(rest, name, answer);
    } catch (const PathNotNested &) {
        return SRLocalTree::isInDirectoryImplementation(directory, name, answer);
    }
}

SRReference<SRTable> SRNestedTree::createTableImplementation(const SRString &path, sr_column_struct_t *definitions,
                                                             unsigned int count)
{
    SRString rest;
    // Only the lookup is inside the try, so whatever the mounted tree's createTable throws reaches
    // the caller as it is.
    SRReference<SRTree> mounted;
    try {
        mounted = nestedTree(path, rest);
    } catch (const PathNotNested &) {
        return SRLocalTree::createTableImplementation(path, definitions, count);
    }
    return mounted->createTable(rest, definitions, count);
}

int SRNestedTree::deleteTableImplementation(const SRString &path)
{
    SRString rest;
    try {
        return nestedTree(path, rest)->deleteTable(rest);
    } catch (const PathNotNested &) {
        return SRLocalTree::deleteTableImplementation(path);
    }
}

// Both paths are made absolute but not matched against the mounts here: the request receives this
// nested tree as source and as target, and the transaction's result code is returned.
int SRNestedTree::copyResources(const SRString &from, const SRString &to, unsigned char move, unsigned char overwrite)
{
    if (isMarkedDeleted())
        throw SRException(sr_code::kTreeDeleted);
    SRString absFrom = absolutePath(from), absTo = absolutePath(to);
    SRTransaction copy(this);
    copy.queueRequest(
        new sr_requests::CopyRequest(this, this, SRReference<SRTree>(), absFrom, absTo, move, overwrite));
    return copy.commit();
}

int SRNestedTree::copyTable(SRReference<SRTable> table, const SRString &to, unsigned char move,
                            unsigned char overwrite)
{
    return SRTree::copyTable(table, to, move, overwrite);
}

int SRNestedTree::dump()
{
    // References are gathered under the read guard and the trees dumped after it has ended, so the
    // guard is not held during the output and no tree goes away halfway.
    std::vector<SRReference<SRTree>> trees;
    {
        ReadOperation read(this);
        mountedTrees_.forEach([&](const SRReference<SRTree> &t) { trees.push_back(t); });
    }
    std::cout << "Parent tree:\n";
    // Flushed before a tree dumps itself, so that the heading stays ahead of text written through
    // stdio, as SRMap::dump does.
    std::cout.flush();
    int rc = SRLocalTree::dump();
    std::cout << "Nested trees:\n";
    for (SRReference<SRTree> &t : trees) {
        std::cout << "Nested tree(" << static_cast<const char *>(t->name()) << "):\n";
        std::cout.flush();
        int r = t->dump();
        // The first non-zero code is kept, and the remaining trees are still dumped.
        if (rc == 0)
            rc = r;
    }
    std::cout.flush();
    return rc;
}

// ---- Mounting -----------------------------------------------------------------------------

int SRNestedTree::nestTransientTree(const SRString &directory, const SRString &name)
{
    // The null file path is what makes nest ask for a transient tree.
    return nest(directory, name, nullptr, 0);
}

int SRNestedTree::nestPersistentTree(const SRString &directory, const SRString &name, const SRString &fsPath,
                                     unsigned char create)
{
    return nest(directory, name, &fsPath, create);
}

int SRNestedTree::nest(const SRString &directory, const SRString &name, const SRString *fsPath,
                       unsigned char create)
{
    int result = 0;
    // The guard is tied to result and ends after the return statement, so each exit stores its
    // code in result first; returning a bare constant would let the guard see success.
    WriteOperationRC guard(this, result);
    SRString a = absolutePath(directory), rest;
    try {
        // Finding a tree here is the failure: a mount may not lie at or below another one.
        // PathNotNested is the outcome wanted.
        nestedTree(a, rest);
        result = SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT;
        return result;
    } catch (const PathNotNested &) {
    } catch (const SRException &) {
        result = SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT;
        return result;
    }
    // The root is treated apart to avoid a double slash: "/" and "m" give "/m", "/a" and "m" give
    // "/a/m".
    SRString mount = a == "/" ? SRString("/") + name : a + "/" + name;
    result = commonCreateDirectory(mount, 0, SR_MOUNT_POINT);
    if (result != 0)
        return result;
    // From here on a failure rolls the mount entry back with the guard, and leaves the
    // caches as they were.
    SRReference<SRTree> tree;
    // Tells the handler whether this call put the tree into mountedTrees_, so that it takes out
    // only its own entry.
    bool inMounted = false;
    try {
        tree = fsPath ? registry_->persistentTreeReference(*fsPath, create)
                      : registry_->transientTreeReference(transientMountName(mount));
        // The cache is keyed by tree name, so one persistent tree can be mounted only once here.
        // This exit drops just the new reference and does not call releaseTree, since the earlier
        // mount still uses the tree.
        if (mountedTrees_.entry(tree->name())) {
            result = sr_code::kInternal; // the same directory is mounted here already
            tree = SRReference<SRTree>();
            return result;
        }
        mountedTrees_.insert(tree);
        inMounted = true;
        mountPoints_.insert(new MountPoint(tree->name(), mount));
        result = 0;
    } catch (const SRException &e) {
        result = sr_requests::CodeOf(e);
        if (inMounted)
            mountedTrees_.remove(tree->name());
        if (tree)
            registry_->releaseTree(tree, !fsPath);
    }
    return result;
}

// Takes the tree's name, not the directory; an unknown name does nothing. The name is used again
// after the mount point is removed, so pass a copy rather than a reference into the mount point.
void SRNestedTree::dropMount(const SRString &name)
{
    const SRReference<MountPoint> *mount = mountPoints_.entry(name);
    if (!mount)
        return;
    mountPoints_.remove(name);
    // The reference is moved out of the cache before the registry is asked to release the tree, so
    // the cache no longer holds one.
    SRReference<SRTree> tree = mountedTrees_.take(name);
    if (tree) {
        const bool transient = dynamic_cast<SRTransientTree *>(tree.object()) != nullptr;
        registry_->releaseTree(tree, transient);
    }
}

int SRNestedTree::unnestTree(const SRString &path)
{
    int result = 0;
    WriteOperationRC guard(this, result);
    SRString abs = absolutePath(path), rest, name;
    try {
        nestedTreeGetResourceName(abs, rest, name); // the reference goes at once
    } catch (...) {
        result = SR_NO_DIRECTORY;
        return result;
    }
    // Only the mount directory itself can be unmounted: with a mount at "/a/m", the path "/a/m/t"
    // leaves rest "/t" and is refused.
    if (rest != "/") {
        result = SR_ILLEGAL_OPERATION;
        return result;
    }
    // The topology entry goes first: if it cannot be deleted, both caches are untouched and the
    // mount goes on working.
    if (topology()->deleteEntry(abs, 0, 1, 0) != 0) {
        result = SR_NO_DIRECTORY;
        return result;
    }
    dropMount(name);
    return result;
}
