// Transactions: changes to a tree and its tables queued as requests and applied together
// by commit, which either makes every changed resource durable or rolls every one back.
//
// commit takes every lock its requests need before the first request runs, in one global
// order (nested trees, then the other trees, then tables, each kind by its order key),
// so two transactions never wait for each other in a circle: the trees the requests
// change or copy from (write-locked and checkpointed when changed), then every table a
// request writes (write-locked and checkpointed, also when the tree is write-locked),
// every merge source and copy source (read-locked), and every existing table a copy may
// overwrite. While the requests run, guards on resources the commit holds do nothing;
// at the end the held tables and trees are synchronized (all requests succeeded) or
// recovered (one failed), so a failed transaction leaves every table and tree as it was,
// on disk and for other processes. Tables made by a failed transaction are removed with
// their files; tables it deleted come back.
//
// A commit that fails while making the changes durable (a full disk, say) after some
// tables are already synchronized returns the failure and rolls the rest back: each table
// is then in a state some commit left it in, not necessarily all from the same commit.
//
// Thread safety: requests may be queued from several threads (the queue lock orders
// them); commit and cancel must not run while another thread queues on the same
// transaction. A transaction is used by one tree; it can be reused after commit or cancel.
#ifndef SR_TRANSACTION_H
#define SR_TRANSACTION_H

#include <SRTable.h>

namespace sr_internal {
struct CommitState;
}

class ZT_EXPORT SRTransaction {
public:
    // Operation codes of the requests.
    enum : unsigned short {
        kAddRow = 513,
        kAddColumns = 514,
        kCreateDirectory = 515,
        kCreateTable = 516,
        kSetFieldsByKey = 517,
        kSetFieldsByIndex = 518,
        kMergeTable = 520,
        kDeleteRows = 521,
        kDeleteTable = 522,
        kDeleteDirectory = 523,
        kCopyResources = 524,
        kSetFieldByKey = 529,
        kSetFieldByIndex = 530,
        kSetColumnDefaultValue = 531,
        kDeleteColumns = 532,
        kChangeColumnName = 533,
    };

    // One queued change. The queuing operations of the tables and trees make requests of
    // their own kinds, which own copies of their arguments; a request of this base class
    // carries no arguments and commit answers it with 28 (after taking the locks its code
    // asks for: a table-changing code write-locks its table).
    class ZT_EXPORT Request {
    public:
        Request(SRResource *resource, unsigned short code);
        virtual ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;

        // Runs the change; a registry code. The default: 28.
        virtual int apply();

        SRResource *resource;
        Request *next;
        unsigned short code;
    };

    explicit SRTransaction(SRTree *tree);
    // Cancels what is still queued.
    virtual ~SRTransaction();
    SRTransaction(const SRTransaction &) = delete;
    SRTransaction &operator=(const SRTransaction &) = delete;

    // The queue lock: 0, or 1090/1091.
    int lock();
    int unlock();
    // Appends the request (the transaction owns it from now on); 0.
    int queueRequest(Request *request);
    // Applies the queue and empties it: 0 when every request succeeded and every change
    // is durable; else the first failure's code, everything rolled back (see above). Lock
    // and checkpoint failures pass through; 28 for a request of an unknown kind; 400 for
    // an SRException while table locks are taken.
    int commit();
    // Drops the queue without applying it; 0. No lock is held outside commit.
    int cancel();

    // The steps of commit, callable on their own: lockTree takes every tree lock the
    // queue needs (none held on failure); lockTables the table locks, with their
    // checkpoints (on failure it releases what it took, code 400 for an SRException);
    // unlockTables rolls back and releases the tables, synchronizeAndUnlockTables
    // commits and releases them (its first failure returned, the rest rolled back);
    // unlockTree releases the trees.
    int lockTree();
    int unlockTree();
    int lockTables();
    int unlockTables();
    int synchronizeAndUnlockTables();

    SRTree *tree() const { return tree_; }
    // The first queued request (NULL when none); for the queuing operations, under the
    // queue lock.
    const Request *firstRequest() const { return first_; }
    // Whether the transaction holds its tree for writing (inside commit).
    bool treeWriteLocked() const { return treeWriteLocked_; }

private:
    void discard();

    SRTree *tree_;
    Request *first_;
    Request *last_;
    bool treeWriteLocked_;
    SRLock queueLock_;
    sr_internal::CommitState *state_; // inside commit (and between the steps) only
};

// Many operations on a few tables made as one change of each: while an SRHeldChanges
// lives on a thread, the tables given to hold() (each write-locked and checkpointed then)
// are changed in memory by this thread's operations, whose own guards do nothing, and
// commit once, at end(true), or roll back at end(false) (also when the scope is left
// without end). Everything else is locked and committed by its operations as always; a
// held table deleted meanwhile is only released. Scopes nest; one thread only.
class ZT_EXPORT SRHeldChanges {
public:
    SRHeldChanges();
    ~SRHeldChanges();
    SRHeldChanges(const SRHeldChanges &) = delete;
    SRHeldChanges &operator=(const SRHeldChanges &) = delete;
    // 0 (also when held already), or the lock's or the checkpoint's code; -1 after end.
    int hold(const SRReference<SRTable> &table);
    // Commits (until one fails, rolling the rest back) or rolls back every held table,
    // and releases them: the first failure.
    int end(bool commit);

private:
    sr_internal::CommitState *state_;
};

#endif // SR_TRANSACTION_H
