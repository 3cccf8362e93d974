// The handle table, the registry object "C API" and the fork handlers.
//
// Removed handles leave the table under its mutex but are destroyed after it is
// released: dropping the last engine reference to a table may take engine locks or
// touch files, which must not happen while every other lookup waits.
#include "sr_handles.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <unordered_map>
#include <vector>

namespace sr_api {
namespace {

// Plain mutexes that are never destroyed: a fork during the process's exit still finds
// them usable.
pthread_mutex_t forkMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t tableMutex = PTHREAD_MUTEX_INITIALIZER;
// Forks waiting for the fork mutex. The mutex is not fair: threads changing tables
// without pause would take it again and again ahead of a fork, so while one waits the
// changes stand aside.
std::atomic<int> forksWaiting{0};

class RegistryHandle final : public Handle {
public:
    explicit RegistryHandle(SRReference<SRRegistry> registry)
        : Handle(Kind::kRegistry), registry_(std::move(registry))
    {
    }
    SRString name() const override { return registry_->name(); }
    const SRReference<SRRegistry> &registry() const { return registry_; }

private:
    SRReference<SRRegistry> registry_;
};

void LockTable() { sr_detail::LockShared(&tableMutex); }
void UnlockTable() { sr_detail::UnlockShared(&tableMutex); }

struct TableGuard {
    TableGuard() { LockTable(); }
    ~TableGuard() { UnlockTable(); }
    TableGuard(const TableGuard &) = delete;
    TableGuard &operator=(const TableGuard &) = delete;
};

void ForkPrepare()
{
    forksWaiting.fetch_add(1, std::memory_order_acq_rel);
    sr_detail::LockShared(&forkMutex);
    LockTable();
}

void ForkDone()
{
    UnlockTable();
    forksWaiting.fetch_sub(1, std::memory_order_acq_rel);
    sr_detail::UnlockShared(&forkMutex);
}

// The process-wide state, made when the library is loaded: fork handlers first, then
// the registry object and its handle. At unload the open handles go first, then the
// registry with its last reference.
class State {
public:
    State()
    {
        if (pthread_atfork(ForkPrepare, ForkDone, ForkDone) != 0)
            std::abort(); // without them a fork could split a change
        registryReference_ = SRReference<SRRegistry>(new SRRegistry("C API"));
        registry_ = std::make_shared<RegistryHandle>(registryReference_);
    }
    ~State()
    {
        std::vector<std::shared_ptr<Handle>> gone;
        {
            TableGuard hold;
            for (sr_opaque_handle_t id : std::set<sr_opaque_handle_t>(registry_->children_))
                unlinkLocked(id, gone);
        }
        Drop(gone);
        registry_.reset();
    }

    // Takes the handle and its descendants out of the table into `gone`, children first.
    void unlinkLocked(sr_opaque_handle_t id, std::vector<std::shared_ptr<Handle>> &gone)
    {
        auto it = handles_.find(id);
        if (it == handles_.end())
            return;
        std::shared_ptr<Handle> handle = it->second;
        while (!handle->children_.empty())
            unlinkLocked(*handle->children_.begin(), gone);
        ownerLocked(handle->owner_)->children_.erase(id);
        handles_.erase(it);
        gone.push_back(std::move(handle));
    }

    // The owner of that number (0: the registry handle), or NULL.
    Handle *ownerLocked(sr_opaque_handle_t id)
    {
        if (id == 0)
            return registry_.get();
        auto it = handles_.find(id);
        return it == handles_.end() ? nullptr : it->second.get();
    }

    // Destroys removed handles, children before their owners.
    static void Drop(std::vector<std::shared_ptr<Handle>> &gone)
    {
        for (std::shared_ptr<Handle> &handle : gone)
            handle.reset();
        gone.clear();
    }

    std::shared_ptr<RegistryHandle> registry_;
    SRReference<SRRegistry> registryReference_;
    std::unordered_map<sr_opaque_handle_t, std::shared_ptr<Handle>> handles_;
    sr_opaque_handle_t lastId_ = 0;
    std::atomic<unsigned long long> treeIndex_{0};
};

State state;

template <typename T> std::shared_ptr<T> Find(sr_opaque_handle_t id, Handle::Kind kind)
{
    if (id == 0)
        return nullptr;
    TableGuard hold;
    auto it = state.handles_.find(id);
    if (it == state.handles_.end() || it->second->kind() != kind)
        return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

} // namespace

SRReference<SRTree> Handles::NestedTree(const SRString &name)
{
    return state.registry_->registry()->nestedTreeReference(name);
}

sr_opaque_handle_t Handles::Add(std::shared_ptr<Handle> handle, sr_opaque_handle_t owner)
{
    TableGuard hold;
    Handle *parent = state.ownerLocked(owner);
    if (!parent)
        throw SRException(SR_INVALID_HANDLE);
    sr_opaque_handle_t id = ++state.lastId_;
    handle->id_ = id;
    handle->owner_ = owner;
    state.handles_.emplace(id, std::move(handle));
    parent->children_.insert(id);
    return id;
}

std::shared_ptr<TreeHandle> Handles::Tree(sr_opaque_handle_t id)
{
    return Find<TreeHandle>(id, Handle::Kind::kTree);
}

std::shared_ptr<TableHandle> Handles::Table(sr_opaque_handle_t id)
{
    return Find<TableHandle>(id, Handle::Kind::kTable);
}

void Handles::Remove(sr_opaque_handle_t id)
{
    std::vector<std::shared_ptr<Handle>> gone;
    {
        TableGuard hold;
        state.unlinkLocked(id, gone);
    }
    State::Drop(gone);
}

void Handles::RemoveTables(sr_opaque_handle_t owner, const SRString &path, const SRTree *tree)
{
    std::vector<std::shared_ptr<Handle>> gone;
    {
        TableGuard hold;
        Handle *parent = state.ownerLocked(owner);
        if (!parent)
            return;
        std::vector<sr_opaque_handle_t> matching;
        for (sr_opaque_handle_t id : parent->children_) {
            auto it = state.handles_.find(id);
            if (it == state.handles_.end() || it->second->kind() != Handle::Kind::kTable)
                continue;
            const auto &table = static_cast<const TableHandle &>(*it->second).table();
            if (table->name() == path && (!tree || table->tree() == tree))
                matching.push_back(id);
        }
        for (sr_opaque_handle_t id : matching)
            state.unlinkLocked(id, gone);
    }
    State::Drop(gone);
}

SRString Handles::TreeName()
{
    return SRString(state.treeIndex_.fetch_add(1));
}

ForkLock::ForkLock()
{
    while (forksWaiting.load(std::memory_order_acquire) != 0)
        sched_yield();
    sr_detail::LockShared(&forkMutex);
}
ForkLock::~ForkLock() { sr_detail::UnlockShared(&forkMutex); }

} // namespace sr_api
