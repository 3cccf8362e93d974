// The registry object: one cache of open trees per kind, under one mutex that is held
// while a tree is looked up or made. Trees are released outside that mutex, since a
// nested tree that goes gives its mounts back to the registry.
#include <SRRegistry.h>

#include <cu_locale.h>

#include "sr_internal.h"

SRRegistry::SRRegistry(const SRString &name) : SRResource(name)
{
    for (auto &cache : trees_)
        cache = std::make_unique<SRResourceCache<SRTree>>();
}

SRRegistry::~SRRegistry()
{
    trees_[kNested].reset();
    trees_[kTransient].reset();
    trees_[kPersistent].reset();
}

int SRRegistry::lockRead() { return lock_.lock(); }
int SRRegistry::lockWrite(unsigned char) { return lock_.lock(); }
int SRRegistry::unlockRead() { return lock_.unlock(); }
int SRRegistry::unlockWrite() { return lock_.unlock(); }
int SRRegistry::checkpoint() { return 0; }
int SRRegistry::synchronize() { return 0; }
int SRRegistry::recover() { return 0; }

template <typename Make> SRReference<SRTree> SRRegistry::reference(Kind kind, const SRString &name, Make make)
{
    Lock hold(&lock_);
    SRResourceCache<SRTree> &trees = cache(kind);
    try {
        return trees.find(name);
    } catch (const SRResourceCache<SRTree>::ResourceNotFound &) {
    }
    // A tree of that name marked deleted keeps its place until its entry is removed.
    if (trees.entry(name))
        throw SRException(sr_code::kInternal);
    SRTree *tree = make();
    try {
        return trees.insert(tree);
    } catch (...) {
        delete tree;
        throw;
    }
}

SRReference<SRTree> SRRegistry::transientTreeReference(const SRString &name)
{
    return reference(kTransient, name, [&] { return new SRTransientTree(*this, name); });
}

SRReference<SRTree> SRRegistry::nestedTreeReference(const SRString &name)
{
    return reference(kNested, name, [&] { return new SRNestedTree(*this, name); });
}

SRReference<SRTree> SRRegistry::persistentTreeReference(const SRString &name, unsigned char shared)
{
    return reference(kPersistent, name, [&] { return new SRPersistentTree(*this, name, name, shared); });
}

SRReference<SRTree> SRRegistry::treeReference(const SRString &name)
{
    Lock hold(&lock_);
    for (Kind kind : {kNested, kTransient, kPersistent}) {
        try {
            return cache(kind).find(name);
        } catch (const SRResourceCache<SRTree>::ResourceNotFound &) {
        }
    }
    throw SRResourceCache<SRTree>::ResourceNotFound();
}

SRReference<SRTree> SRRegistry::referenceTo(const SRTree *tree)
{
    Lock hold(&lock_);
    for (auto &trees : trees_) {
        const SRReference<SRTree> *entry = trees ? trees->entry(tree->name()) : nullptr;
        if (entry && entry->object() == tree)
            return *entry;
    }
    throw SRResourceCache<SRTree>::ResourceNotFound();
}

void SRRegistry::releaseTree(SRReference<SRTree> &tree, bool always)
{
    if (!tree)
        return;
    SRReference<SRTree> taken;
    {
        Lock hold(&lock_);
        for (auto &trees : trees_) {
            // While the registry goes, a cache being destroyed is already gone.
            const SRReference<SRTree> *entry = trees ? trees->entry(tree->name()) : nullptr;
            if (!entry || entry->object() != tree.object())
                continue;
            // The cache's count and the caller's: nobody else holds the tree.
            if (always || entry->count() <= 2)
                taken = trees->take(tree->name());
            break;
        }
    }
    tree = SRReference<SRTree>();
    // `taken` goes here, outside the lock: the tree may be destroyed with it.
}

int SRRegistry::GetStringConversionHandles(cu_iconv **in, cu_iconv **out)
{
    int categories = 0, items = 0;
    int *categoryIds = nullptr, *itemIds = nullptr;
    char **categoryNames = nullptr, **itemValues = nullptr;
    char *codeset = nullptr;
    int rc = cu_get_locale_info_1(&categories, &categoryIds, &categoryNames, &items, &itemIds, &itemValues, &codeset);
    if (rc != 0)
        return rc;
    const bool keepUtf8 = cu_utf8_is_not_modified_1() != 0;
    rc = cu_iconv_open_1(codeset, keepUtf8 ? CU_ICONV_PASS_UTF8 : 0, in);
    if (rc == 0) {
        rc = cu_iconv_open_1(codeset, keepUtf8 ? CU_ICONV_PASS_UTF8 | CU_ICONV_FROM_UTF8 : CU_ICONV_FROM_UTF8, out);
        if (rc != 0) {
            cu_iconv_close_1(*in);
            *in = nullptr;
        }
    }
    cu_rel_locale_info_1(categoryIds, categoryNames, itemIds, itemValues, codeset);
    return rc;
}
