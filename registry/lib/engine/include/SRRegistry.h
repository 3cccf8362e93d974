// The registry object: the root of the engine, which caches every open tree of the
// process and hands out counted references to them, creating a tree on first use.
//
// Each kind of tree has a cache of its own, keyed by the tree's name: a persistent tree
// (named by its directory) is never served from a transient or nested tree of the same
// name, nor the other way round. The registry lock (one mutex) is held while a tree is
// looked up or created; creating a persistent tree waits for its creation lock, and the
// other lookups of the process wait with it.
//
// Thread safety: every operation may be called from any thread. The registry must
// outlive every reference to its trees.
#ifndef SR_REGISTRY_H
#define SR_REGISTRY_H

#include <memory>

#include <SRTree.h>

class ZT_EXPORT SRRegistry : public SRResource {
public:
    explicit SRRegistry(const SRString &name);
    // Destroys the caches (nested trees first, so that their mounts leave the others
    // while those still exist); each tree goes with its last reference.
    ~SRRegistry() override;

    // The registry lock, for all four: 0, 1090 or 1091.
    int lockRead() override;
    int lockWrite(unsigned char flag) override;
    int unlockRead() override;
    int unlockWrite() override;
    // Nothing to do: 0.
    int checkpoint() override;
    int synchronize() override;
    int recover() override;

    // The tree of that name, made on first use: an in-memory tree, a tree with mount
    // points, or the persistent tree kept under the directory `name` (shared: the create
    // flag, kept by the tree). SRException -1 while a tree of that name and kind is
    // cached but marked deleted; the constructors' exceptions pass unchanged.
    SRReference<SRTree> transientTreeReference(const SRString &name);
    SRReference<SRTree> nestedTreeReference(const SRString &name);
    SRReference<SRTree> persistentTreeReference(const SRString &name, unsigned char shared);
    // A cached tree only (nested, then transient, then persistent);
    // SRResourceCache::ResourceNotFound when there is none.
    SRReference<SRTree> treeReference(const SRString &name);
    // The cached reference to that tree object; ResourceNotFound when it is not cached.
    SRReference<SRTree> referenceTo(const SRTree *tree);
    // Gives back a reference to a tree mounted by a nested tree: the registry forgets the
    // tree when nobody else holds it (always, with `always`), so that its next reference
    // opens it anew. The reference is empty afterwards.
    void releaseTree(SRReference<SRTree> &tree, bool always);

    // Opens the in and out string conversion handles of the process's code set (in:
    // from the caller's code set into the engine's; out: back). 0 or the failure's code.
    static int GetStringConversionHandles(cu_iconv **in, cu_iconv **out);

    // Holds the registry lock for a scope.
    class ZT_EXPORT Lock {
    public:
        explicit Lock(SRLock *lock) : lock_(lock) { lock_->lock(); }
        virtual ~Lock() { lock_->unlock(); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        SRLock *lock_;
    };

private:
    enum Kind { kTransient, kNested, kPersistent, kKinds };
    template <typename Make> SRReference<SRTree> reference(Kind kind, const SRString &name, Make make);
    SRResourceCache<SRTree> &cache(Kind kind) { return *trees_[kind]; }

    SRLock lock_;
    std::unique_ptr<SRResourceCache<SRTree>> trees_[kKinds];
};

#endif // SR_REGISTRY_H
