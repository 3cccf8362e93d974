// Copying and moving: a copy is made table by table, each target made with a placeholder
// column and then given the source's whole flat form; a move is a copy and then the
// deletion of the source. Copies always run inside a commit (a transaction, or the
// transaction of one request that the plain operations make), which has locked every
// tree and table involved in the global order: a failed copy rolls back every target it
// made (files and all) or overwrote, and a move deletes its source only when it commits.
//
// A move within a persistent tree is one topology commit, except onto an existing
// table, which keeps its files and takes the source's contents in a commit of its own
// first: such a move is listed in the tree's pending-moves record before anything is
// committed (sr_move_record.h), so that a kill between the two commits is rolled
// forward at the tree's next opening. Between two trees a move is two topology
// commits, the target tree's first: a kill between them leaves the table under both
// names, never under neither.
#include <SRTree.h>

#include <memory>

#include "sr_internal.h"
#include "sr_requests.h"
#include "sr_tree_internal.h"

namespace {

using Entry = SRTopologyTable::Entry;

// The column a target table is made with; the source's contents replace it.
sr_column_struct_t placeholder()
{
    sr_column_struct_t c;
    std::memset(&c, 0, sizeof c);
    c.name = const_cast<char *>("bogus");
    c.type = ZT_CHAR_PTR;
    c.qualifier = SR_PRIMARY_KEY;
    c.default_value.ptr_char = const_cast<char *>("bogus");
    return c;
}

// The path of `name` (the last component of `from`) in directory d.
SRString inDirectory(const SRString &d, const SRString &from)
{
    SRPath p(from);
    p.parse();
    return sr_tree::below(d) + p.last();
}

} // namespace

using sr_tree::below;
using sr_tree::EntriesBelow;
using sr_tree::isDirectChild;
using sr_tree::startsWith;

// ---- Table contents -------------------------------------------------------------------

int SRLocalTree::copyTableContents(SRReference<SRTable> source, SRReference<SRTable> target)
{
    if (!source || !target)
        return SR_NO_TABLE;
    if (source.object() == target.object())
        return 0;
    auto *local = dynamic_cast<SRLocalTable *>(target.object());
    if (sr_internal::InCommit()) {
        // Part of the commit's change: rolled back with it when a later step fails.
        if (int rc = sr_internal::Enlist(source.object(), 1, source))
            return rc;
        if (int rc = sr_internal::Enlist(target.object(), 2, target))
            return rc;
        // A local source is copied straight from its areas, without a flat form between.
        if (auto *from = dynamic_cast<SRLocalTable *>(source.object()); from && local)
            return local->replaceContentsWith(*from);
        std::unique_ptr<char[]> buffer(source->flatten());
        if (!buffer || !local)
            return SR_NO_TABLE;
        return local->replaceContents(buffer.get());
    }
    // On its own: both locks in the global order; the target commits at once.
    const bool sourceFirst = sr_internal::LockOrderBefore(source.object(), target.object());
    int rc = sourceFirst ? source->lockRead() : target->lockWrite(0);
    if (rc != 0)
        return rc;
    rc = sourceFirst ? target->lockWrite(0) : source->lockRead();
    if (rc != 0) {
        if (sourceFirst)
            source->unlockRead();
        else
            target->unlockWrite();
        return rc;
    }
    try {
        char *buffer = source->flatten();
        if (buffer)
            target->unflatten(buffer, target->name(), 1);
        else
            rc = SR_NO_TABLE;
    } catch (const SRException &e) {
        rc = sr_requests::CodeOf(e);
    }
    target->unlockWrite();
    source->unlockRead();
    return rc;
}

// ---- Tables ---------------------------------------------------------------------------

int SRLocalTree::copyTableImplementation(SRReference<SRTable> table, const SRString &to, unsigned char move,
                                         unsigned char overwrite)
{
    if (!table)
        return SR_NO_TABLE;
    SRTree *source = table->tree();
    if (source == this && table->name() == to)
        return SR_TABLE_EXISTS;
    int result;
    try {
        Entry entry;
        if (topology()->locateEntry(to, entry)) {
            if (entry.type() != SR_TABLE)
                return SR_ENTRY_EXISTS;
            if (!overwrite)
                return SR_TABLE_EXISTS;
            if (move && source == this && table->name()[0] == '/')
                recordMove(table->name(), to);
            result = copyTableContents(table, tableReference(to, 0));
        } else {
            SRPath parsed(to);
            parsed.parse();
            if (!topology()->locateEntry(parsed.parent(), entry))
                return SR_NO_DIRECTORY;
            if (entry.type() != SR_DIRECTORY)
                return SR_ILLEGAL_OPERATION;
            sr_column_struct_t column = placeholder();
            result = copyTableContents(table, commonCreateTable(to, &column, 1));
        }
    } catch (const SRException &e) {
        result = sr_requests::CodeOf(e);
    }
    if (result != 0 || !move)
        return result;
    if (table->name()[0] != '/') {
        sr_internal::MarkDeletedOnCommit(table); // an unnamed result table
        return 0;
    }
    if (source && source != this)
        sr_internal::SynchronizeLast(source);
    return source ? source->deleteTableImplementation(table->name()) : SR_NO_TABLE;
}

// ---- Entries --------------------------------------------------------------------------

int SRLocalTree::copyResourcesImplementation(SRReference<SRTree> source, const SRString &from, const SRString &to,
                                             unsigned char move, unsigned char overwrite)
{
    auto *local = dynamic_cast<SRLocalTree *>(source.object());
    return local ? copyEntries(*local, from, to, move, overwrite) : SR_ILLEGAL_OPERATION;
}

int SRLocalTree::copyOneTable(SRLocalTree &source, const SRString &from, const SRString &to, bool existing,
                              bool move)
{
    SRReference<SRTable> table = source.tableReference(from, 0);
    if (existing && move && &source == this)
        recordMove(from, to);
    if (existing)
        return copyTableContents(table, tableReference(to, 0));
    sr_column_struct_t column = placeholder();
    return copyTableContents(table, commonCreateTable(to, &column, 1));
}

int SRLocalTree::copyEntries(SRLocalTree &source, const SRString &from, const SRString &to, unsigned char move,
                             unsigned char overwrite)
{
    try {
        Entry fromEntry;
        if (!source.topology()->locateEntry(from, fromEntry))
            return SR_NO_ENTRY;
        const bool table = fromEntry.type() == SR_TABLE;
        // A directory moved into itself would be deleted with its copy.
        if (&source == this && move && !table && (to == from || startsWith(to, below(from))))
            return SR_ILLEGAL_OPERATION;
        if (move && &source != this)
            sr_internal::SynchronizeLast(&source);
        auto moved = [&](int rc) {
            if (rc != 0 || !move)
                return rc;
            return table ? source.deleteTableImplementation(from) : source.deleteDirectoryImplementation(from, 1);
        };
        Entry toEntry;
        if (!topology()->locateEntry(to, toEntry)) {
            SRPath parsed(to);
            parsed.parse();
            Entry parent;
            if (!topology()->locateEntry(parsed.parent(), parent))
                return SR_NO_DIRECTORY;
            if (parent.type() != SR_DIRECTORY)
                return SR_ILLEGAL_OPERATION;
            if (table)
                return moved(copyOneTable(source, from, to, false, move));
            return copySubtree(source, from, to, move, overwrite);
        }
        if (toEntry.type() == SR_TABLE) {
            if (!table)
                return SR_ILLEGAL_OPERATION;
            if (!overwrite)
                return SR_ENTRY_EXISTS;
            return moved(copyOneTable(source, from, to, true, move));
        }
        if (toEntry.type() != SR_DIRECTORY)
            return SR_ILLEGAL_OPERATION;
        if (from != "/") {
            SRString target = inDirectory(to, from);
            Entry existing;
            if (topology()->locateEntry(target, existing)) {
                if (!overwrite)
                    return SR_ENTRY_EXISTS;
                if (existing.type() != SR_TABLE || !table)
                    return SR_ILLEGAL_OPERATION;
                return moved(copyOneTable(source, from, target, true, move));
            }
            return copySubtree(source, from, target, move, overwrite);
        }
        // The root: no child of it may meet an entry it cannot replace (every direct
        // child is tested before anything is copied).
        for (const Entry &child : EntriesBelow(source.topology(), "/")) {
            if (!isDirectChild(child.path(), "/"))
                continue;
            Entry existing;
            if (!topology()->locateEntry(below(to) + (child.path() + 1), existing))
                continue;
            if (!overwrite || existing.type() != SR_TABLE || child.type() != SR_TABLE)
                return SR_ENTRY_EXISTS;
        }
        return copySubtree(source, "/", to, move, overwrite);
    } catch (const SRException &e) {
        return sr_requests::CodeOf(e);
    }
}

int SRLocalTree::copySubtree(SRLocalTree &source, const SRString &from, const SRString &to, unsigned char move,
                             unsigned char overwrite)
{
    // Collected before anything is copied: a copy into the source's own subtree sees
    // only what was there.
    std::vector<Entry> entries;
    Entry self;
    bool table = false;
    if (from != "/" && source.topology()->locateEntry(from, self)) {
        table = self.type() == SR_TABLE;
        entries.push_back(self);
    }
    for (Entry &e : EntriesBelow(source.topology(), from))
        entries.push_back(e);
    for (const Entry &e : entries) {
        SRString target;
        if (int rc = TargetPath(from, to, e.path(), target))
            return rc;
        int rc;
        if (e.type() == SR_TABLE) {
            Entry existing;
            bool replace = overwrite && topology()->locateEntry(target, existing) && existing.type() == SR_TABLE;
            rc = copyOneTable(source, e.path(), target, replace, move);
        } else {
            rc = topology()->addEntry(Entry(target, e.type(), 0, ""));
        }
        if (rc != 0)
            return rc;
    }
    if (!move)
        return 0;
    return table ? source.deleteTableImplementation(from) : source.deleteDirectoryImplementation(from, 1);
}

// ---- Planning and the request -------------------------------------------------------------

namespace sr_requests {

void PlanCopy(SRLocalTree &source, const SRString &from, SRLocalTree &target, const SRString &to,
              unsigned char overwrite, Plan &plan)
{
    Entry fromEntry;
    if (!source.topology()->locateEntry(from, fromEntry))
        return;
    const bool table = fromEntry.type() == SR_TABLE;
    auto read = [&](const char *path) {
        SRReference<SRTable> t = source.tableReference(path, 0);
        plan.table(t.object(), 1, t);
    };
    auto write = [&](const SRString &path) {
        Entry e;
        if (target.topology()->locateEntry(path, e) && e.type() == SR_TABLE) {
            SRReference<SRTable> t = target.tableReference(path, 0);
            plan.table(t.object(), 2, t);
        }
    };
    std::vector<Entry> inside = EntriesBelow(source.topology(), from);
    if (table)
        read(from);
    for (const Entry &e : inside)
        if (e.type() == SR_TABLE)
            read(e.path());
    Entry toEntry;
    if (!overwrite || !target.topology()->locateEntry(to, toEntry))
        return;
    if (toEntry.type() == SR_TABLE && table) {
        write(to);
    } else if (toEntry.type() == SR_DIRECTORY && from != "/") {
        if (table)
            write(inDirectory(to, from));
    } else if (toEntry.type() == SR_DIRECTORY) {
        for (const Entry &e : inside)
            if (e.type() == SR_TABLE && isDirectChild(e.path(), "/"))
                write(below(to) + (e.path() + 1));
    }
}

CopyRequest::CopyRequest(SRTree *tree, SRTree *source, const SRReference<SRTree> &keepSource, const SRString &from,
                         const SRString &to, unsigned char move, unsigned char overwrite)
    : Request(tree, SRTransaction::kCopyResources), source_(source), keepSource_(keepSource), from_(from), to_(to),
      move_(move), overwrite_(overwrite)
{
}

CopyRequest::CopyRequest(SRTree *tree, SRReference<SRTable> table, const SRString &to, unsigned char move,
                         unsigned char overwrite)
    : Request(tree, SRTransaction::kCopyResources), source_(nullptr), table_(table), to_(to), move_(move),
      overwrite_(overwrite)
{
}

void CopyRequest::outerTrees(Plan &plan)
{
    plan.tree(tree(), 2);
    const int sourceMode = move_ ? 2 : 1;
    if (!table_)
        plan.tree(source_, sourceMode, keepSource_);
    else if (table_->name()[0] == '/')
        plan.tree(table_->tree(), sourceMode);
}

void CopyRequest::innerTrees(Plan &plan)
{
    sr_internal::Resolved target = sr_internal::Resolve(tree(), to_);
    plan.tree(target.tree, 2, target.keep);
    if (!table_) {
        sr_internal::Resolved source = sr_internal::Resolve(source_, from_);
        plan.tree(source.tree, move_ ? 2 : 1, source.keep);
    }
}

void CopyRequest::tables(Plan &plan)
{
    sr_internal::Resolved target = sr_internal::Resolve(tree(), to_);
    auto *to = dynamic_cast<SRLocalTree *>(target.tree);
    if (!to)
        return;
    if (table_) {
        plan.table(table_.object(), 1, table_);
        SRTopologyTable::Entry e;
        if (overwrite_ && to->topology()->locateEntry(target.path, e) && e.type() == SR_TABLE) {
            SRReference<SRTable> t = to->tableReference(target.path, 0);
            plan.table(t.object(), 2, t);
        }
        return;
    }
    sr_internal::Resolved source = sr_internal::Resolve(source_, from_);
    if (auto *from = dynamic_cast<SRLocalTree *>(source.tree))
        PlanCopy(*from, source.path, *to, target.path, overwrite_, plan);
}

int CopyRequest::apply()
{
    sr_internal::Resolved target = sr_internal::Resolve(tree(), to_);
    auto *to = dynamic_cast<SRLocalTree *>(target.tree);
    if (!to)
        return SR_ILLEGAL_OPERATION;
    if (table_)
        return to->copyTableImplementation(table_, target.path, move_, overwrite_);
    sr_internal::Resolved source = sr_internal::Resolve(source_, from_);
    auto *from = dynamic_cast<SRLocalTree *>(source.tree);
    if (!from)
        return SR_ILLEGAL_OPERATION;
    if (from == to && source.path == target.path)
        return SR_ENTRY_EXISTS;
    return to->copyEntries(*from, source.path, target.path, move_, overwrite_);
}

} // namespace sr_requests
