// The handle objects behind the interface's opaque handles, the one registry of the
// process, and the fork mutex.
//
// Every handle handed out is entered in one table keyed by a 64-bit number that is
// never reused, so a stale or made-up value finds nothing instead of a dangling object.
// Handles own one another (the registry handle its trees and selection results, a tree
// handle its tables); the table and every child list live under one mutex, and engine
// references of removed handles are dropped only after it is released.
#ifndef SR_API_HANDLES_H
#define SR_API_HANDLES_H

#include <memory>
#include <set>

#include <SRRegistry.h>
#include <SRTable.h>
#include <sr_api.h>

namespace sr_api {

class TreeHandle;

// A live handle: counted so that a call in progress keeps its engine objects while
// another thread closes the handle.
class Handle {
public:
    enum class Kind { kRegistry, kTree, kTable };
    Handle(Kind kind) : kind_(kind) {}
    virtual ~Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    // The name of the engine object behind the handle.
    virtual SRString name() const = 0;
    Kind kind() const { return kind_; }
    sr_opaque_handle_t id() const { return id_; }

    // The links, guarded by the handle table's mutex; kept by sr_handles.cpp alone.
    sr_opaque_handle_t id_ = 0;
    sr_opaque_handle_t owner_ = 0; // the handle in whose child list this one is
    // Children by number, which is their order of entry: destroyed head to tail.
    std::set<sr_opaque_handle_t> children_;

private:
    Kind kind_;
};

class TreeHandle final : public Handle {
public:
    explicit TreeHandle(SRReference<SRTree> tree) : Handle(Kind::kTree), tree_(std::move(tree)) {}
    SRString name() const override { return tree_->name(); }
    const SRReference<SRTree> &tree() const { return tree_; }

private:
    SRReference<SRTree> tree_;
};

class TableHandle final : public Handle {
public:
    // `tree` is the tree through which the table was opened, created or selected.
    TableHandle(SRReference<SRTable> table, SRReference<SRTree> tree)
        : Handle(Kind::kTable), table_(std::move(table)), tree_(std::move(tree))
    {
    }
    SRString name() const override { return table_->name(); }
    const SRReference<SRTable> &table() const { return table_; }
    const SRReference<SRTree> &tree() const { return tree_; }

private:
    SRReference<SRTable> table_;
    SRReference<SRTree> tree_;
};

// The process's registry object "C API" and its handle table. All members may be called
// from any thread.
class Handles {
public:
    // The registry object: opens trees with mount points.
    static SRReference<SRTree> NestedTree(const SRString &name);

    // Enters a new handle as a child of `owner` (0: the registry handle) and returns its
    // number. SR_INVALID_HANDLE (as SRException) when the owner went meanwhile.
    static sr_opaque_handle_t Add(std::shared_ptr<Handle> handle, sr_opaque_handle_t owner);
    // The live handle of that number and kind, or none.
    static std::shared_ptr<TreeHandle> Tree(sr_opaque_handle_t id);
    static std::shared_ptr<TableHandle> Table(sr_opaque_handle_t id);
    // Destroys the handle and everything it owns; an unknown number does nothing.
    static void Remove(sr_opaque_handle_t id);
    // Destroys every table handle owned by `owner` whose table is named `path` and
    // belongs to the engine tree `tree`.
    static void RemoveTables(sr_opaque_handle_t owner, const SRString &path, const SRTree *tree);
    // The next tree name of the process: "0", "1", ...
    static SRString TreeName();
};

// Holds the fork mutex for a scope: a fork waits until no change is in progress.
class ForkLock {
public:
    ForkLock();
    ~ForkLock();
    ForkLock(const ForkLock &) = delete;
    ForkLock &operator=(const ForkLock &) = delete;
};

} // namespace sr_api

#endif // SR_API_HANDLES_H
