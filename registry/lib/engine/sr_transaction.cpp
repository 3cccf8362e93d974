// Transactions: the commit plans every lock its requests need, takes them all in the one
// global order before the first request runs, applies the requests with those resources
// marked as held by this thread (their guards then do nothing), and finally commits or
// rolls back everything it holds. Resources that a commit running further out on the
// same thread holds already are left to that commit.
#include <SRTransaction.h>
#include <SRTree.h>

#include <algorithm>

#include "sr_internal.h"
#include "sr_requests.h"

namespace sr_internal {

struct Held {
    SRResource *resource;
    int mode; // 1 read, 2 write
    bool checkpointed;
    SRReference<SRTree> tree;
    SRReference<SRTable> table;
};

struct CommitState {
    CommitState *outer = nullptr;
    std::vector<Held> trees;  // in the order they were locked
    std::vector<Held> tables; // likewise
    std::vector<SRReference<SRTable>> markOnCommit;
    std::vector<const SRResource *> last; // trees that commit after the others
    std::vector<std::function<int()>> beforeTables;
};

namespace {

thread_local CommitState *running = nullptr;

const Held *find(const std::vector<Held> &list, const SRResource *resource)
{
    for (const Held &h : list)
        if (h.resource == resource)
            return &h;
    return nullptr;
}

// Where a resource stands in the lock order: its kind, then two keys.
struct Order {
    int rank;
    SRString first;
    SRString second;
};

Order orderOf(const SRResource *r)
{
    if (auto *tree = dynamic_cast<const SRTree *>(r))
        return {dynamic_cast<const SRNestedTree *>(r) ? 0 : 1, tree->lockOrderKey(), SRString()};
    if (auto *table = dynamic_cast<const SRTable *>(r)) {
        SRTree *t = table->tree();
        bool named = table->name()[0] == '/';
        return {named ? 2 : 3, t ? SRString(t->lockOrderKey()) : SRString(), table->name()};
    }
    return {4, r->name(), SRString()};
}

int code(const SRException &e) { return e.code() != 0 ? e.code() : SR_NO_TABLE; }

} // namespace

int HeldMode(const SRResource *resource)
{
    for (CommitState *s = running; s; s = s->outer) {
        if (const Held *h = find(s->trees, resource))
            return h->mode;
        if (const Held *h = find(s->tables, resource))
            return h->mode;
    }
    return 0;
}

bool InCommit() { return running != nullptr; }

// Takes one lock for a commit; with mode 2 also the checkpoint. 0 or the failure's code,
// nothing held then.
static int take(SRResource *resource, int mode, bool checkpoint)
{
    if (mode == 1)
        return resource->lockRead();
    int rc = resource->lockWrite(0);
    if (rc != 0 || !checkpoint)
        return rc;
    rc = resource->checkpoint();
    if (rc != 0)
        resource->unlockWrite();
    return rc;
}

int Enlist(SRResource *resource, int mode, const SRReference<SRTable> &keep)
{
    if (!running)
        return sr_code::kInternal;
    int held = HeldMode(resource);
    if (held >= mode)
        return 0;
    if (held != 0)
        return sr_code::kInternal; // a read lock is never turned into a write lock
    int rc = take(resource, mode, true);
    if (rc == 0)
        running->tables.push_back({resource, mode, mode == 2, SRReference<SRTree>(), keep});
    return rc;
}

void MarkDeletedOnCommit(const SRReference<SRTable> &table)
{
    if (running)
        running->markOnCommit.push_back(table);
    else
        table->markDeleted();
}

void SynchronizeLast(const SRResource *tree)
{
    if (running)
        running->last.push_back(tree);
}

int BeforeTablesCommit(std::function<int()> step)
{
    if (!running)
        return step();
    running->beforeTables.push_back(std::move(step));
    return 0;
}

bool LockOrderBefore(const SRResource *a, const SRResource *b)
{
    if (a == b)
        return false;
    Order x = orderOf(a), y = orderOf(b);
    if (x.rank != y.rank)
        return x.rank < y.rank;
    if (int c = std::strcmp(x.first, y.first))
        return c < 0;
    if (int c = std::strcmp(x.second, y.second))
        return c < 0;
    return std::less<const SRResource *>()(a, b);
}

std::mutex &TreeLinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace sr_internal

using sr_internal::CommitState;
using sr_internal::Held;
using sr_requests::Plan;

// ---- Requests ---------------------------------------------------------------------

SRTransaction::Request::Request(SRResource *r, unsigned short c) : resource(r), next(nullptr), code(c) {}

SRTransaction::Request::~Request() = default;

int SRTransaction::Request::apply() { return SR_INVALID_OP; }

// ---- The transaction ----------------------------------------------------------------

SRTransaction::SRTransaction(SRTree *tree)
    : tree_(tree), first_(nullptr), last_(nullptr), treeWriteLocked_(false), state_(nullptr)
{
}

SRTransaction::~SRTransaction()
{
    if (first_)
        cancel();
    delete state_;
}

int SRTransaction::lock() { return queueLock_.lock(); }
int SRTransaction::unlock() { return queueLock_.unlock(); }

int SRTransaction::queueRequest(Request *request)
{
    request->next = nullptr;
    if (last_)
        last_->next = request;
    else
        first_ = request;
    last_ = request;
    return 0;
}

void SRTransaction::discard()
{
    while (Request *r = first_) {
        first_ = r->next;
        delete r;
    }
    last_ = nullptr;
}

int SRTransaction::cancel()
{
    discard();
    return 0;
}

namespace {

bool before(const Plan::Want &a, const Plan::Want &b) { return sr_internal::LockOrderBefore(a.resource, b.resource); }

// Takes the planned locks in order, skipping what is held already (by this commit or one
// further out). Trees are not checkpointed here; tables with mode 2 are.
int takeAll(std::vector<Plan::Want> &wants, std::vector<Held> &held, bool tables,
            bool (*filter)(const SRResource *))
{
    std::sort(wants.begin(), wants.end(), before);
    for (const Plan::Want &w : wants) {
        if (filter && !filter(w.resource))
            continue;
        if (sr_internal::find(held, w.resource))
            continue;
        int already = sr_internal::HeldMode(w.resource);
        if (already >= w.mode)
            continue;
        if (already != 0)
            return sr_code::kInternal;
        int rc = sr_internal::take(w.resource, w.mode, tables);
        if (rc != 0)
            return rc;
        held.push_back({w.resource, w.mode, tables && w.mode == 2, w.tree, w.table});
    }
    return 0;
}

bool isNested(const SRResource *r) { return dynamic_cast<const SRNestedTree *>(r) != nullptr; }

} // namespace

int SRTransaction::lockTree()
{
    if (!state_)
        state_ = new CommitState;
    CommitState &state = *state_;
    Plan plan;
    bool changesTree = false;
    for (Request *r = first_; r; r = r->next)
        changesTree = changesTree || sr_requests::IsTreeCode(r->code);
    plan.tree(tree_, changesTree ? 2 : 1);
    int rc = 0;
    try {
        for (Request *r = first_; r; r = r->next)
            if (auto *own = dynamic_cast<sr_requests::Request *>(r))
                own->outerTrees(plan);
        // Nested trees first: their mounts say which other trees the paths lead to.
        rc = takeAll(plan.trees, state.trees, false, isNested);
        if (rc == 0) {
            for (Request *r = first_; r; r = r->next)
                if (auto *own = dynamic_cast<sr_requests::Request *>(r))
                    own->innerTrees(plan);
            rc = takeAll(plan.trees, state.trees, false, nullptr);
        }
    } catch (const SRException &e) {
        rc = sr_internal::code(e);
    }
    if (rc != 0) {
        unlockTree();
        return rc;
    }
    const Held *own = sr_internal::find(state.trees, tree_);
    treeWriteLocked_ = own ? own->mode == 2 : sr_internal::HeldMode(tree_) == 2;
    return 0;
}

int SRTransaction::unlockTree()
{
    if (!state_)
        return 0;
    int result = 0;
    std::vector<Held> &trees = state_->trees;
    for (auto h = trees.rbegin(); h != trees.rend(); ++h) {
        int rc = h->mode == 2 ? h->resource->unlockWrite() : h->resource->unlockRead();
        if (result == 0)
            result = rc;
    }
    trees.clear();
    treeWriteLocked_ = false;
    return result;
}

int SRTransaction::lockTables()
{
    if (!state_)
        state_ = new CommitState;
    Plan plan;
    int rc = 0;
    try {
        for (Request *r = first_; r; r = r->next) {
            if (auto *own = dynamic_cast<sr_requests::Request *>(r))
                own->tables(plan);
            else if (sr_requests::IsTableCode(r->code))
                plan.table(dynamic_cast<SRTable *>(r->resource), 2);
            else if (r->code == kMergeTable)
                plan.table(dynamic_cast<SRTable *>(r->resource), 1);
        }
        rc = takeAll(plan.tables, state_->tables, true, nullptr);
    } catch (const SRException &e) {
        // A table that cannot be opened is none; a checkpoint that fails (a full disk)
        // says why.
        rc = sr_internal::code(e);
    }
    if (rc != 0)
        unlockTables();
    return rc;
}

// Ends every held table's change (commit: synchronize until one fails, then recover the
// rest) and releases it; the first failure.
static int endTables(std::vector<Held> &tables, bool commit)
{
    int result = 0;
    for (Held &h : tables) {
        if (h.mode == 2) {
            if (h.checkpointed) {
                int rc = (commit && result == 0) ? h.resource->synchronize() : h.resource->recover();
                if (result == 0 && commit)
                    result = rc;
            }
            h.resource->unlockWrite();
        } else {
            h.resource->unlockRead();
        }
    }
    tables.clear();
    return result;
}

int SRTransaction::unlockTables() { return state_ ? endTables(state_->tables, false) : 0; }

// ---- Held changes -------------------------------------------------------------------

SRHeldChanges::SRHeldChanges() : state_(new CommitState)
{
    state_->outer = sr_internal::running;
    sr_internal::running = state_;
}

SRHeldChanges::~SRHeldChanges()
{
    if (state_)
        end(false);
}

int SRHeldChanges::hold(const SRReference<SRTable> &table)
{
    if (!state_ || sr_internal::running != state_)
        return sr_code::kInternal;
    return sr_internal::Enlist(table.object(), 2, table);
}

int SRHeldChanges::end(bool commit)
{
    if (!state_)
        return sr_code::kInternal;
    sr_internal::running = state_->outer;
    int result = 0;
    for (auto &step : state_->beforeTables)
        if (commit && result == 0)
            result = step();
    // A table deleted while held has nothing left to commit.
    for (Held &h : state_->tables)
        if (h.checkpointed && h.resource->isMarkedDeleted()) {
            h.resource->recover();
            h.checkpointed = false;
        }
    int rc = endTables(state_->tables, commit && result == 0);
    if (result == 0)
        result = rc;
    if (commit && result == 0)
        for (SRReference<SRTable> &t : state_->markOnCommit)
            t->markDeleted();
    delete state_;
    state_ = nullptr;
    return commit ? result : 0;
}

int SRTransaction::synchronizeAndUnlockTables() { return state_ ? endTables(state_->tables, true) : 0; }

int SRTransaction::commit()
{
    delete state_;
    state_ = new CommitState;
    state_->outer = sr_internal::running;
    int result = lockTree();
    if (result != 0) {
        discard();
        return result;
    }
    // The trees this commit changes begin their changes.
    for (Held &h : state_->trees) {
        if (h.mode != 2 || result != 0)
            continue;
        result = h.resource->checkpoint();
        h.checkpointed = result == 0;
    }
    if (result == 0)
        result = lockTables();
    if (result == 0) {
        sr_internal::running = state_;
        for (Request *r = first_; r && result == 0; r = r->next) {
            try {
                result = r->apply();
            } catch (const SRException &e) {
                result = sr_internal::code(e);
            } catch (const std::bad_alloc &) {
                result = SR_CANNOT_MALLOC;
            } catch (...) {
                result = sr_code::kInternal;
            }
        }
        sr_internal::running = state_->outer;
        for (auto &step : state_->beforeTables)
            if (result == 0)
                result = step();
        if (result == 0)
            result = synchronizeAndUnlockTables();
        else
            unlockTables();
    }
    // The trees: committed when everything so far succeeded, else rolled back; the
    // sources of moves into other trees last.
    const std::vector<const SRResource *> &last = state_->last;
    for (bool late : {false, true}) {
        for (Held &h : state_->trees) {
            if (!h.checkpointed || (std::find(last.begin(), last.end(), h.resource) != last.end()) != late)
                continue;
            int rc = result == 0 ? h.resource->synchronize() : h.resource->recover();
            if (result == 0)
                result = rc;
            h.checkpointed = false;
        }
    }
    if (result == 0)
        for (SRReference<SRTable> &t : state_->markOnCommit)
            t->markDeleted();
    unlockTree();
    discard();
    delete state_;
    state_ = nullptr;
    return result;
}
