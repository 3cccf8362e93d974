// Paths and the tree base: path parsing and syntax, the current directory, the public
// directory and table operations (each a guard around one implementation), their
// transaction forms, and copies, which run as a transaction of one request so that they
// lock in the global order and leave nothing behind when they fail.
#include <SRRegistry.h>
#include <SRTree.h>

#include <algorithm>
#include <cctype>

#include "sr_internal.h"
#include "sr_requests.h"

// ---- SRPath -----------------------------------------------------------------------

SRPath::SRPath(const SRString &path) : count_(0), trailingSlash_(0), path_(path), components_(nullptr) {}

SRPath::~SRPath() { reset(); }

// Puts the object back to having no components, so parse and commonCopy can run repeatedly without
// leaking the earlier array. The text in path_ stays.
void SRPath::reset()
{
    delete[] components_;
    components_ = nullptr;
    count_ = 0;
}

// Splits path_ into components_, parent_ and last_. The constructor only stores the text, so until
// this has run count_ is 0 and beyond() answers "/". For "/a/b" the parent is "/a" and last_ is
// "b"; for "/a/b/" the trailing slash makes the parent "/a/b" and leaves last_ empty.
void SRPath::parse()
{
    reset();
    trailingSlash_ = 0;
    last_ = SRString();
    const char *p = path_;
    const size_t length = std::strlen(p);
    // The root has no components: it is its own parent and counts as having a trailing slash.
    if (std::strcmp(p, "/") == 0) {
        parent_ = "/";
        trailingSlash_ = 1;
        return;
    }
    parent_ = SRString();
    if (length == 0)
        return;
    // Counts components by their slashes: "/a/b" has two and keeps 2, "/a/b/" has three and loses
    // one for the trailing slash, and "a/b" has one and gains one for its missing leading slash.
    unsigned int count = static_cast<unsigned int>(std::count(p, p + length, '/'));
    if (p[length - 1] == '/') {
        --count;
        trailingSlash_ = 1;
    }
    if (p[0] != '/')
        ++count;
    if (count == 0)
        return;
    parent_ = "/";
    // The non-empty pieces between slashes (a path with "//" has fewer than counted).
    std::vector<SRString> pieces;
    for (size_t i = 0; i < length;) {
        size_t j = i;
        while (j < length && p[j] != '/')
            ++j;
        if (j > i)
            pieces.emplace_back(std::string(p + i, j - i).c_str());
        i = j + 1;
    }
    // Doubled slashes make the count too high: "a//b" counts 3 but has 2 pieces, and "//" counts 1
    // but has none. The smaller number keeps the loop below inside pieces.
    count = std::min<unsigned int>(count, static_cast<unsigned int>(pieces.size()));
    components_ = new SRString[count ? count : 1];
    count_ = count;
    for (unsigned int i = 1; i <= count; ++i) {
        components_[i - 1] = pieces[i - 1];
        if (trailingSlash_ || i < count) {
            parent_ += pieces[i - 1];
            // Adds a separator only when another piece will follow in parent_, so the parent never
            // ends in a slash unless it is "/". With "/a/b/c" the slash comes after "a" but not
            // after "b", giving "/a/b".
            if (trailingSlash_ ? i < count : i < count - 1)
                parent_ += "/";
        } else {
            last_ = pieces[i - 1];
        }
    }
}

// The path left after dropping the first n components, always starting with a slash. For "/a/b/c",
// n = 1 gives "/b/c" and n = 3 gives "/".
SRString SRPath::beyond(unsigned int n) const
{
    if (count_ == 0 || n >= count_)
        return SRString("/");
    SRString result;
    for (unsigned int i = n; i < count_; ++i)
        result += SRString("/") + components_[i];
    return result;
}

// Deep-copies the components and their count, so each path deletes its own array. The parent, the
// last name and the slash flag are not touched here.
void SRPath::commonCopy(const SRPath &other)
{
    reset();
    components_ = new SRString[other.count_ ? other.count_ : 1];
    count_ = other.count_;
    for (unsigned int i = 0; i < count_; ++i)
        components_[i] = other.components_[i];
}

// ---- SRTree -----------------------------------------------------------------------

SRTree::Iterator::Iterator(SRTopologyTable *table, const SRString &prefix, SRResourceCache<SRTable> *cache)
    : SRTopologyTable::Iterator(table, prefix), cache_(cache)
{
}

SRTree::Iterator::Iterator(const Iterator &other) = default;

SRTree::Iterator::~Iterator() = default;

namespace {

// Hands the lock back when rc is 0; otherwise deletes it and throws. The deletion has to happen
// here because a constructor that throws never gets its destructor run, so ~SRTree would not free
// the lock.
SRRWLock *ownLock(SRRWLock *lock, int rc)
{
    if (rc != 0) {
        delete lock;
        throw SRException(sr_code::kInternal);
    }
    return lock;
}

// A thrown code of 0, as ResourceNotFound carries, must not be returned as it is: callers would
// read it as success and the write guard would commit. It becomes SR_NO_TABLE.
int codeOf(const SRException &e) { return e.code() != 0 ? e.code() : SR_NO_TABLE; }

} // namespace

SRTree::SRTree(SRRegistry &registry, const SRString &name, SRRWLock *lock)
    : SRResource(name), registry_(&registry), currentDirectory_("/"), lock_(lock), in_(nullptr), out_(nullptr),
      orderKey_(name)
{
    ownLock(lock_, SRRegistry::GetStringConversionHandles(&in_, &out_));
}

// Tables point back to their tree and may outlive it, so each is told to forget it before anything
// is freed. The link mutex covers both the calls and the clearing, which keeps adopt and release
// from changing the list meanwhile.
SRTree::~SRTree()
{
    {
        std::lock_guard<std::mutex> hold(sr_internal::TreeLinkMutex());
        for (SRTable *table : tables_)
            table->forgetTree();
        tables_.clear();
    }
    delete lock_;
    if (in_)
        cu_iconv_close_1(in_);
    if (out_)
        cu_iconv_close_1(out_);
}

void SRTree::adopt(SRTable *table)
{
    std::lock_guard<std::mutex> hold(sr_internal::TreeLinkMutex());
    tables_.push_back(table);
}

// Called with the link mutex held.
void SRTree::release(SRTable *table)
{
    // Fills the gap with the last element instead of shifting, so the order of tables_ is not
    // kept. A table that is not in the list is ignored.
    auto it = std::find(tables_.begin(), tables_.end(), table);
    if (it != tables_.end()) {
        *it = tables_.back();
        tables_.pop_back();
    }
}

// A tree marked deleted refuses new locks with a code, which the operation guards turn into an
// exception. The unlocks below do not look at the mark, so a holder can still let go after the
// tree has been marked.
int SRTree::lockRead() { return isMarkedDeleted() ? sr_code::kTreeDeleted : lock_->lockRead(1, 0); }
int SRTree::lockWrite(unsigned char) { return isMarkedDeleted() ? sr_code::kTreeDeleted : lock_->lockWrite(1, 0); }
int SRTree::unlockRead() { return lock_->unlockRead(); }
int SRTree::unlockWrite() { return lock_->unlockWrite(); }

int SRTree::nestTransientTree(const SRString &, const SRString &) { return SR_ILLEGAL_OPERATION; }

int SRTree::nestPersistentTree(const SRString &, const SRString &, const SRString &, unsigned char)
{
    return SR_ILLEGAL_OPERATION;
}

int SRTree::unnestTree(const SRString &) { return SR_ILLEGAL_OPERATION; }

// Has no return code to carry a refusal, so it throws where the other nesting calls return
// SR_ILLEGAL_OPERATION.
SRReference<SRTree> SRTree::nestedTree(const SRString &, SRString &) { throw SRException(sr_code::kInternal); }

int SRTree::copyResources(const SRString &, const SRString &, unsigned char, unsigned char)
{
    return SR_ILLEGAL_OPERATION;
}

// ---- The table cache ----------------------------------------------------------------

SRReference<SRTable> SRTree::cacheFind(const SRString &path)
{
    // The mutex is held until the reference has been copied, because entry points into the cache
    // and a concurrent removal could take it away. An entry marked deleted is reported as missing,
    // with an empty reference.
    std::lock_guard<std::mutex> hold(cacheMutex_);
    const SRReference<SRTable> *entry = tableCache_.entry(path);
    if (!entry || (*entry)->isMarkedDeleted())
        return SRReference<SRTable>();
    return *entry;
}

// The cache refuses a second entry of the same name by throwing, and the table then stays the
// caller's. An entry marked deleted still blocks its name, so it must be removed before a new
// table can take it.
SRReference<SRTable> SRTree::cacheInsert(SRTable *table)
{
    std::lock_guard<std::mutex> hold(cacheMutex_);
    return tableCache_.insert(table);
}

void SRTree::cacheInsert(const SRReference<SRTable> &table)
{
    std::lock_guard<std::mutex> hold(cacheMutex_);
    tableCache_.insert(table);
}

void SRTree::cacheRemove(const SRString &path)
{
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the table's destructor runs with cacheMutex_ already released.
    SRReference<SRTable> gone;
    std::lock_guard<std::mutex> hold(cacheMutex_);
    gone = tableCache_.take(path);
}

void SRTree::cacheRemoveObject(const SRTable *table)
{
    std::lock_guard<std::mutex> hold(cacheMutex_);
    tableCache_.removeObject(table);
}

SRReference<SRTable> SRTree::cachedReferenceTo(const SRTable *table)
{
    std::lock_guard<std::mutex> hold(cacheMutex_);
    // The name only finds the slot; the pointer comparison makes sure it holds this very table and
    // not another of the same name. Unlike cacheFind, this does not look at the deleted mark.
    const SRReference<SRTable> *entry = tableCache_.entry(table->name());
    if (entry && entry->object() == table)
        return *entry;
    return SRReference<SRTable>();
}

// ---- Paths --------------------------------------------------------------------------

SRString SRTree::getCurrentDirectory()
{
    ReadOperation read(this);
    std::lock_guard<std::mutex> hold(directoryMutex_);
    return currentDirectory_;
}

int SRTree::changeCurrentDirectory(const SRString &path)
{
    // WriteLock neither checkpoints nor commits, so changing the directory does not open a change
    // on the tree.
    WriteLock write(this);
    if (std::strstr(path, "//") || path.length() >= 256)
        return SR_INVALID_DIRECTORY;
    // Worked out before directoryMutex_ is taken, because absolutePath locks that same mutex for a
    // relative path and a std::mutex cannot be locked twice by one thread.
    SRString next = path == "/" ? SRString("/") : absolutePath(path);
    std::lock_guard<std::mutex> hold(directoryMutex_);
    currentDirectory_ = next;
    return 0;
}

// Makes path absolute against the current directory and drops one trailing slash, so that equal
// places compare equal. In "/a", both "t" and "/a/t/" give "/a/t", and an empty path gives "/a".
// It takes only directoryMutex_, never the tree lock, so it can be called with or without a guard.
SRString SRTree::absolutePath(const SRString &path) const
{
    SRString result;
    if (path[0] == '/') {
        result = path;
    } else {
        std::lock_guard<std::mutex> hold(directoryMutex_);
        result = currentDirectory_ == "/" ? SRString("/") + path : currentDirectory_ + "/" + path;
    }
    unsigned int n = result.length();
    if (n > 1 && result[n - 1] == '/')
        result = SRString(std::string(static_cast<const char *>(result), n - 1).c_str());
    return result;
}

// Accepts 1 to 255 characters made of letters, digits, '_' and '/', without a doubled slash. The
// public calls apply it to the path as given, before it is made absolute, and only when creating
// something.
int SRTree::CheckPathSyntax(const SRString &path)
{
    const unsigned int n = path.length();
    if (n < 1 || n > 255)
        return SR_INVALID_PATHNAME;
    for (unsigned int i = 0; i < n; ++i) {
        // The cast matters: the character tests are undefined for negative values, which bytes
        // above 127 would be where char is signed.
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '_' || c == '/')
            continue;
        if (!std::isalnum(c) || std::isspace(c))
            return SR_INVALID_PATHNAME;
    }
    return std::strstr(path, "//") ? SR_INVALID_PATHNAME : 0;
}

int SRTree::CreateResourceHandle(zt_resource_handle_t *handle) { return sr_internal::CreateResourceHandle(handle); }

int SRTree::CheckFieldType(zt_data_type_t type) { return SRTableDat::CheckFieldType(type); }

// Returns the code of the first type that fails; a null array or a count of 0 passes.
int SRTree::CheckFieldTypes(zt_data_type_t *types, int count)
{
    for (int i = 0; types && i < count; ++i)
        if (int rc = CheckFieldType(types[i]))
            return rc;
    return 0;
}

// ---- Public operations --------------------------------------------------------------

namespace {

// A change under a write guard bound to its result; an SRException inside is its code.
template <typename F> int treeChange(SRTree *tree, F f)
{
    // The guard keeps a reference to result and reads it on leaving: 0 commits, anything else
    // rolls back. It must therefore be declared before the guard and outlive it.
    int result = 0;
    // Built outside the try, so a failed lock or checkpoint reaches the caller as an SRException
    // and not as a returned code.
    SRResource::WriteOperationRC guard(tree, result);
    try {
        result = f();
    } catch (const SRException &e) {
        result = codeOf(e);
    }
    return result;
}

// The reading counterpart of treeChange: codes are translated in the same way, but with nothing to
// commit or roll back the guard needs no result.
template <typename F> int treeRead(SRTree *tree, F f)
{
    SRResource::ReadOperation guard(tree);
    try {
        return f();
    } catch (const SRException &e) {
        return codeOf(e);
    }
}

} // namespace

int SRTree::createDirectory(const SRString &path, int force)
{
    if (int rc = CheckPathSyntax(path))
        return rc;
    SRString abs = absolutePath(path);
    return treeChange(this, [&] { return createDirectoryImplementation(abs, force); });
}

int SRTree::deleteDirectory(const SRString &path, int recursive)
{
    SRString abs = absolutePath(path);
    return treeChange(this, [&] { return deleteDirectoryImplementation(abs, recursive); });
}

int SRTree::listDirectory(const SRString &path, sr_directory_list_t *listing, unsigned int recursive)
{
    SRString abs = absolutePath(path);
    return treeRead(this, [&] { return listDirectoryImplementation(abs, listing, recursive); });
}

int SRTree::isInDirectory(const SRString &directory, const SRString &name, sr_entry_list_t *answer)
{
    SRString abs = absolutePath(directory);
    return treeRead(this, [&] { return isInDirectoryImplementation(abs, name, answer); });
}

// Returns a reference, so every failure is thrown, a syntax error included.
SRReference<SRTable> SRTree::createTable(const SRString &path, sr_column_struct_t *definitions, unsigned int count)
{
    if (int rc = CheckPathSyntax(path))
        throw SRException(rc);
    SRString abs = absolutePath(path);
    WriteOperation guard(this);
    try {
        return createTableImplementation(abs, definitions, count);
    } catch (...) {
        // This guard has no result to watch and would commit on leaving. Cancelling makes it roll
        // back, and the rethrow passes the original exception on.
        guard.cancel();
        throw;
    }
}

int SRTree::deleteTable(const SRString &path)
{
    SRString abs = absolutePath(path);
    return treeChange(this, [&] { return deleteTableImplementation(abs); });
}

int SRTree::copyResources(SRReference<SRTree> source, const SRString &from, const SRString &to, unsigned char move,
                          unsigned char overwrite)
{
    // No guard is opened here, so the deleted mark is tested by hand and reported as an exception,
    // as a guard would do.
    if (isMarkedDeleted())
        throw SRException(sr_code::kTreeDeleted);
    if (!source)
        return SR_NO_ENTRY;
    // Both paths are resolved against this tree's current directory, even when source is another
    // tree.
    SRString absFrom = absolutePath(from), absTo = absolutePath(to);
    // Compared after resolving, so different spellings of one place are caught: with "/" as
    // current directory, "a" and "/a/" are both "/a". The overwrite flag makes no difference here.
    if (source.object() == this && absFrom == absTo)
        return SR_ENTRY_EXISTS;
    SRTransaction copy(this);
    copy.queueRequest(new sr_requests::CopyRequest(this, source.object(), source, absFrom, absTo, move, overwrite));
    return copy.commit();
}

int SRTree::copyTable(SRReference<SRTable> table, const SRString &to, unsigned char move, unsigned char overwrite)
{
    if (isMarkedDeleted())
        throw SRException(sr_code::kTreeDeleted);
    if (!table)
        return SR_NO_TABLE;
    SRTransaction copy(this);
    copy.queueRequest(new sr_requests::CopyRequest(this, table, absolutePath(to), move, overwrite));
    return copy.commit();
}

// ---- Transaction forms --------------------------------------------------------------

using namespace sr_requests;

// The syntax check and the path resolution happen when the request is queued, so a later
// changeCurrentDirectory does not redirect it. The same holds for the other forms below.
int SRTree::createDirectory(SRReference<SRTransaction> transaction, const SRString &path, int force)
{
    if (int rc = CheckPathSyntax(path))
        return rc;
    SRString abs = absolutePath(path);
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<DirectoryRequest>(this, SRTransaction::kCreateDirectory, abs, force);
    });
}

int SRTree::deleteDirectory(SRReference<SRTransaction> transaction, const SRString &path, int recursive)
{
    SRString abs = absolutePath(path);
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<DirectoryRequest>(this, SRTransaction::kDeleteDirectory, abs, recursive);
    });
}

int SRTree::createTable(SRReference<SRTransaction> transaction, const SRString &path,
                        sr_column_struct_t *definitions, unsigned int count)
{
    if (int rc = CheckPathSyntax(path))
        return rc;
    SRString abs = absolutePath(path);
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<CreateTableRequest>(this, abs, definitions, count);
    });
}

int SRTree::deleteTable(SRReference<SRTransaction> transaction, const SRString &path)
{
    SRString abs = absolutePath(path);
    return Queue(transaction,
                 [&](const SRTransaction::Request *) { return std::make_unique<DeleteTableRequest>(this, abs); });
}

int SRTree::copyResources(SRReference<SRTransaction> transaction, SRReference<SRTree> source, const SRString &from,
                          const SRString &to, unsigned char move, unsigned char overwrite)
{
    if (!source)
        return SR_NO_ENTRY;
    SRString absFrom = absolutePath(from), absTo = absolutePath(to);
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<CopyRequest>(this, source.object(), source, absFrom, absTo, move, overwrite);
    });
}

int SRTree::copyTable(SRReference<SRTransaction> transaction, SRReference<SRTable> table, const SRString &to,
                      unsigned char move, unsigned char overwrite)
{
    if (!table)
        return SR_NO_TABLE;
    SRString absTo = absolutePath(to);
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<CopyRequest>(this, table, absTo, move, overwrite);
    });
}

// Each call makes a new transaction on this tree; calls that should commit together have to share
// one reference.
SRReference<SRTransaction> SRTree::transactionReference() { return SRReference<SRTransaction>(new SRTransaction(this)); }

// Gets a counted reference to the table's tree from its registry. An empty table reference, a
// table without a tree and a tree without a registry all throw ResourceNotFound, whose code is 0,
// so callers should catch the exception and not test its code for non-zero.
SRReference<SRTree> SRTree::TreeReference(SRReference<SRTable> table)
{
    SRTree *tree = table ? table->tree() : nullptr;
    if (!tree || !tree->registry())
        throw SRResourceCache<SRTree>::ResourceNotFound();
    return tree->registry()->referenceTo(tree);
}
