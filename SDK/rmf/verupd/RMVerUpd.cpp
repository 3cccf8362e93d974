// The versioned-update object: a set of a manager's files, server tables and class
// tables kept by the versioned-update library. Construction creates what is missing and
// undoes exactly that when it fails; recordings and cycles run under the object's
// recursive lock, so the library context (which has no lock) never sees two calls at
// once; the local cycle gives the changes applied before a failed apply their aborts.
#include <RMVerUpd.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include <cu_rsrc_hndl.h>
#include <vu_api.h>

#include <RMAttrDefs.h>
#include <RMExceptions.h>
#include <RMRccp.h>
#include <RMRmcp.h>
#include <RMTables.h>
#include <RMTrace.h>
#include <RMTree.h>

#include "rmf_internal.h"
#include "rmf_node_seam.h"
#include "rmf_verupd_internal.h"

namespace kestiv_rmf {

namespace {

// The object types a caller may pass. Only 1 and 2 reach the library: a class (255) is turned into
// up to two tables during construction.
constexpr zt_uint32_t kFile = 1, kTable = 2, kClass = 255;
// Separates the two tables of one class in the library's id space. A class with id 5 has its
// resource table under 5 and its class table under 0x10005, so the scheme counts on object ids
// that leave this bit clear.
constexpr zt_uint32_t kClassTableBit = 0x10000;
// First element of each record built by FrameworkRecord. The raw calls such as addRow() hand on
// the caller's data without it.
constexpr zt_uint32_t kFrameworkMarker = 0x80808080u;
// Flag in an attribute's properties that makes its column the key when construction creates a
// class or resource table.
constexpr zt_uint32_t kKeyProperty = 0x1000;

// A format the library expands: every '%' of a path doubled, so that it stands for itself.
std::string literalFormat(const std::string &path)
{
    // "/a%b" becomes "/a%%b", which expands back to "/a%b"; a path without '%' comes out
    // unchanged.
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// A file object's format takes the cluster name through at most one "%s"; any other
// conversion would read arguments that are not there.
bool fileFormatFits(const char *format)
{
    // "/etc/%s.cfg" and "/etc/a%%b" pass. "%d" fails, and so does "%s/%s", because the later
    // snprintf() supplies one argument only.
    int strings = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%')
            continue;
        // A '%' at the very end has the terminator as p[1] and falls through to the refusal, so
        // the scan never steps past the end of the string.
        if (p[1] == '%') {
            ++p;
        } else if (p[1] == 's') {
            ++strings;
            ++p;
        } else {
            return false;
        }
    }
    return strings <= 1;
}

// The two registry levels of a class name ("QOR.Host": "QOR", "Host").
bool splitClassName(const char *name, std::string *prefix, std::string *rest)
{
    // Only the first dot splits: "A.B.C" gives "A" and "B.C". A null name, a name without a dot,
    // ".Host" and "QOR." are refused, and the output strings are then left untouched.
    const char *dot = name ? strchr(name, '.') : nullptr;
    if (!dot || dot == name || dot[1] == '\0')
        return false;
    prefix->assign(name, static_cast<size_t>(dot - name));
    rest->assign(dot + 1);
    return true;
}

// "QOR.Host" with "Class" gives "/QOR/Host/Class". The result of the split is not looked at, so
// the name must already have passed splitClassName(), as the constructor's first pass ensures.
std::string classTablePath(const RMClassDef *def, const char *table)
{
    std::string prefix, rest;
    splitClassName(def->pClassName, &prefix, &rest);
    return "/" + prefix + "/" + rest + "/" + table;
}

// The same names, such as "ConfigChanged", can exist for the class and for its resources; ofClass
// chooses which of the two definition arrays is searched.
zt_int32_t dynId(const RMClassDef *def, bool ofClass, const char *name)
{
    return ofClass ? RMlookupDynAttrId(def->pDynClassAttrs, def->dynClassAttrCount, name)
                   : RMlookupDynAttrId(def->pDynResAttrs, def->dynResAttrCount, name);
}

// The framework's change record: the marker, the handle or class name, then the
// caller's elements. Only pointers are copied: the library copies the whole value when
// it records it.
class FrameworkRecord {
public:
    // With three caller elements the record has five, and the caller's element 0 lands at index 2.
    // A null user gives just the two leading elements. Whatever the values point to must stay
    // alive until the recording call has returned.
    FrameworkRecord(zt_data_type_t type, zt_value_t second, const zt_structured_data_t *user)
    {
        const zt_uint32_t extra = user ? user->element_count : 0;
        block_.resize(offsetof(zt_structured_data_t, elements) +
                      sizeof(zt_structured_data_element_t) * (2 + extra));
        sd_ = reinterpret_cast<zt_structured_data_t *>(block_.data());
        sd_->element_count = 2 + extra;
        sd_->elements[0].data_type = ZT_UINT32;
        sd_->elements[0].value.val_uint32 = kFrameworkMarker;
        sd_->elements[1].data_type = type;
        sd_->elements[1].value = second;
        for (zt_uint32_t i = 0; i < extra; ++i)
            sd_->elements[2 + i] = user->elements[i];
    }
    zt_structured_data_t *get() { return sd_; }

private:
    std::vector<zt_uint64_t> block_; // 8-aligned
    // Points into block_, so a copied FrameworkRecord would still refer to the buffer of its
    // source; the records here are used in place as locals.
    zt_structured_data_t *sd_;
};

// The columns a resource or class change names: the persistent attribute of each id.
struct AttrColumns {
    // The three vectors run in parallel: entry i of each describes the same column. The names
    // belong to the class definition and the values point into the caller's array, so both must
    // outlive the library call.
    std::vector<char *> names;
    std::vector<zt_value_t *> values;
    std::vector<zt_data_type_t> types;
    // False means that an id was out of range and the vectors stop short of count entries. Callers
    // must test it before they pass the vectors on together with count.
    bool fits = true;
    AttrColumns(RMPersAttrDefs *defs, zt_uint32_t defCount, rm_attribute_value_t *attrs,
                zt_uint32_t count)
    {
        for (zt_uint32_t i = 0; i < count; ++i) {
            const zt_int32_t id = attrs[i].rm_attribute_id;
            // The attribute id is the index into defs. With four definitions 0 to 3 are valid; the
            // negative test comes first because a cast of -1 to unsigned would only be caught by
            // luck of its size.
            if (id < 0 || static_cast<zt_uint32_t>(id) >= defCount) {
                fits = false;
                return;
            }
            names.push_back(defs[id].pName);
            values.push_back(&attrs[i].rm_value);
            types.push_back(attrs[i].rm_data_type);
        }
    }
};

} // namespace

// ---- Construction and teardown -------------------------------------------------------

namespace {

// What construction made, so that a failure takes exactly that away again.
struct Undo {
    // Stays null until the cluster tree is open. No table can be listed before that, so the
    // rollback does not use a null tree.
    RMTree *tree = nullptr;
    bool mounted = false;
    // Files and tables list only what this construction created itself; whatever existed before is
    // never entered and therefore survives a failure.
    std::vector<std::string> files;
    std::vector<std::string> tables;
    // Runs inside the constructor's catch block, so nothing may escape from it and replace the
    // original error. Each table has its own try, which lets the remaining ones be deleted after
    // one has failed.
    void rollback() noexcept
    {
        for (const std::string &f : files)
            unlink(f.c_str());
        for (const std::string &t : tables) {
            try {
                tree->deleteServerTable(t.c_str());
            } catch (...) {
            }
        }
        // The mount is given back last, so that a mount still held covers the table deletions
        // above.
        if (mounted) {
            try {
                tree->unmountTree();
            } catch (...) {
            }
            mounted = false;
        }
    }
};

// Opens a server table or creates it; true when created.
template <class Create> bool openOrCreate(RMTree *tree, const std::string &path, Create create)
{
    // Opening the table and closing it again is the existence test. Only RMNoTable counts as
    // "missing"; any other error passes to the caller, so an existing table that cannot be opened
    // is not taken for an absent one.
    try {
        tree->closeTable(tree->openServerTable(path.c_str(), 1));
        return false;
    } catch (const RMNoTable &) {
    }
    // create() returns an open table, which is closed at once: construction only needs it to
    // exist.
    tree->closeTable(create());
    return true;
}

} // namespace

// Works in two passes. The first checks all objects and measures their strings without creating
// anything; the second creates missing files and tables. Then the library context is opened, its
// callbacks are set and the object is registered with the manager.
RMVerUpd::RMVerUpd(RMVuObject *objects, unsigned int count, RMRmcp *rmcp, const char *clusterName,
                   const char *nameSuffix)
    : pItsData(nullptr)
{
    rmfi::info(1, 1050);
    // The arguments are checked before anything is allocated, so these throws leave nothing to
    // clean up.
    if (!rmcp)
        throw RMRmcpMissing(__func__, __LINE__, RMF_FILE);
    if (!clusterName)
        throw RMClusterNameMissing(__func__, __LINE__, RMF_FILE);
    if (!objects || count == 0)
        throw RMObjectListMissing(__func__, __LINE__, RMF_FILE);

    // The zeroed block matters to the failure path: pObjInfo and pTree are null until they are
    // set, and free() of a null pObjInfo does nothing.
    RMVerData *d = static_cast<RMVerData *>(calloc(1, sizeof(RMVerData)));
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    try {
        // Has its own try because the general catch below destroys the mutex, which must not
        // happen to one that was never initialised.
        RMInitMutex(&d->mutex);
    } catch (...) {
        free(d);
        throw;
    }
    d->pRmcp = rmcp;
    d->numObjects = count;
    Undo undo;
    bool registered = false;
    try {
        d->pTree = rmcp->openClusterTree(clusterName);
        undo.tree = d->pTree;

        // The library's objects and the string space of the object information.
        struct LibObject {
            zt_uint32_t type, id;
            std::string path;
        };
        // Can be shorter or longer than the caller's list, since a class adds no, one or two
        // entries.
        std::vector<LibObject> lib;
        std::vector<std::string> filePaths(count);
        // Counts the cluster name and each expanded file path with its terminator. The name "c1"
        // and one path of 10 characters need 3 + 11 = 14 bytes. The second pass must write exactly
        // these strings.
        size_t space = strlen(clusterName) + 1;
        const std::string mount = d->pTree->getMountPoint();
        for (unsigned int i = 0; i < count; ++i) {
            const RMVuObject &o = objects[i];
            if (o.type == kFile) {
                const char *format = static_cast<const char *>(o.pData);
                if (!format || !fileFormatFits(format))
                    throw RMInvalidObject(__func__, __LINE__, RMF_FILE);
                // The first snprintf() only measures. It returns the length without the
                // terminator, hence the extra byte of the buffer that the second call fills.
                const int n = snprintf(nullptr, 0, format, clusterName);
                if (n < 0)
                    throw RMOperError(__func__, __LINE__, RMF_FILE, "snprintf()", errno);
                std::vector<char> path(static_cast<size_t>(n) + 1);
                snprintf(path.data(), path.size(), format, clusterName);
                filePaths[i] = path.data();
                space += filePaths[i].size() + 1;
                lib.push_back({kFile, o.id, filePaths[i]});
            } else if (o.type == kTable) {
                const RMTableDef *t = static_cast<const RMTableDef *>(o.pData);
                // The leading slash is required because the path is appended directly to the mount
                // point.
                if (!t || !t->pTablePath || t->pTablePath[0] != '/')
                    throw RMInvalidObject(__func__, __LINE__, RMF_FILE);
                // The library receives the full path below the mount point, while the tree's own
                // methods in the second pass take the path without it.
                lib.push_back({kTable, o.id, mount + t->pTablePath});
            } else if (o.type == kClass) {
                const RMClassDef *c = static_cast<const RMClassDef *>(o.pData);
                std::string prefix, rest;
                if (!c || !splitClassName(c->pClassName, &prefix, &rest))
                    throw RMInvalidObject(__func__, __LINE__, RMF_FILE);
                // A table exists only for a kind of attribute that the class has. A class without
                // persistent attributes is still accepted and kept in the object information, but
                // gives the library nothing to version.
                if (c->persClassAttrCount > 0)
                    lib.push_back({kTable, o.id | kClassTableBit, mount + classTablePath(c, "Class")});
                if (c->persResAttrCount > 0)
                    lib.push_back({kTable, o.id, mount + classTablePath(c, "Resources")});
            } else {
                throw RMInvalidObject(__func__, __LINE__, RMF_FILE);
            }
        }

        // One allocation: the records, the cluster name, the expanded file paths.
        const size_t infoBytes = sizeof(RMVuObjectInfo) * count;
        char *block = static_cast<char *>(calloc(1, infoBytes + space));
        if (!block)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
        d->pObjInfo = reinterpret_cast<RMVuObjectInfo *>(block);
        char *strings = block + infoBytes;
        d->pClusterName = strings;
        strcpy(strings, clusterName);
        strings += strlen(clusterName) + 1;

        d->pTree->mountTree();
        // Set only after mountTree() has returned, so a failed mount is not followed by an unmount
        // in the rollback.
        undo.mounted = true;
        for (unsigned int i = 0; i < count; ++i) {
            const RMVuObject &o = objects[i];
            RMVuObjectInfo &info = d->pObjInfo[i];
            info.type = o.type;
            info.id = o.id;
            // Table and class definitions are kept by pointer, not copied, so the caller must keep
            // them alive as long as this object. For files the pointer is replaced below by the
            // expanded path in the object's own block.
            info.pData = o.pData;
            // File and table objects keep 0xffff in all these fields; only the class branch
            // overwrites them.
            info.resHandleAttrId = info.classConfigChangedId = info.classChangedAttrsId =
                info.classResDefinedId = info.classResUndefinedId = info.resConfigChangedId =
                    info.resChangedAttrsId = 0xffff;
            if (o.type == kFile) {
                strcpy(strings, filePaths[i].c_str());
                info.pData = strings;
                strings += filePaths[i].size() + 1;
                // O_EXCL makes the call succeed only if the file was missing, which is how the
                // code knows that the file is its own to undo. EEXIST leaves the present file and
                // its contents alone. A new file is empty and open to its owner only.
                const int fd = open(filePaths[i].c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    close(fd);
                    undo.files.push_back(filePaths[i]);
                } else if (errno != EEXIST) {
                    throw RMOperError(__func__, __LINE__, RMF_FILE, "open", errno);
                }
            } else if (o.type == kTable) {
                RMTableDef *t = static_cast<RMTableDef *>(o.pData);
                // A table is entered for undo only when openOrCreate() reports that it made it.
                if (openOrCreate(d->pTree, t->pTablePath, [&] {
                        return d->pTree->createServerTable(t->pTablePath, t->pColumns, t->numColumns);
                    }))
                    undo.tables.push_back(t->pTablePath);
            } else {
                RMClassDef *c = static_cast<RMClassDef *>(o.pData);
                if (rmcp->getResourceClassId(c->pClassName, &info.classId) != 0)
                    throw RMInvalidObject(__func__, __LINE__, RMF_FILE);
                if (c->persClassAttrCount > 0) {
                    const std::string path = classTablePath(c, "Class");
                    // The first attribute is the fallback key; the first one that carries the key
                    // property replaces it. If the second and third both carry it, the second
                    // wins.
                    const char *key = c->pPersClassAttrs[0].pName;
                    for (zt_uint32_t a = 0; a < c->persClassAttrCount; ++a)
                        if (c->pPersClassAttrs[a].properties & kKeyProperty) {
                            key = c->pPersClassAttrs[a].pName;
                            break;
                        }
                    if (openOrCreate(d->pTree, path, [&] {
                            return RMCreateClassTable(d->pTree, path.c_str(), c->pPersClassAttrs,
                                                      c->persClassAttrCount, key);
                        }))
                        undo.tables.push_back(path);
                }
                if (c->persResAttrCount > 0) {
                    const std::string path = classTablePath(c, "Resources");
                    // The fallback key is the handle column, which delResource() selects by name
                    // and chgResource() addresses by key.
                    const char *key = "ResourceHandle";
                    for (zt_uint32_t a = 0; a < c->persResAttrCount; ++a)
                        if (c->pPersResAttrs[a].properties & kKeyProperty) {
                            key = c->pPersResAttrs[a].pName;
                            break;
                        }
                    if (openOrCreate(d->pTree, path, [&] {
                            return RMCreateResourceTable(d->pTree, path.c_str(), c->pPersResAttrs,
                                                         c->persResAttrCount, key, nullptr, 1);
                        }))
                        undo.tables.push_back(path);
                }
                // The ids are looked up once here and stored with the object, so that later users
                // need not search the definitions by name again.
                info.resHandleAttrId = RMlookupPersAttrId(c->pPersResAttrs, c->persResAttrCount,
                                                          "ResourceHandle");
                info.classConfigChangedId = dynId(c, true, "ConfigChanged");
                info.classChangedAttrsId = dynId(c, true, "ChangedAttributes");
                info.classResDefinedId = dynId(c, true, "ResourceDefined");
                info.classResUndefinedId = dynId(c, true, "ResourceUndefined");
                info.resConfigChangedId = dynId(c, false, "ConfigChanged");
                info.resChangedAttrsId = dynId(c, false, "ChangedAttributes");
            }
        }

        // The version file; a name that does not fit is refused rather than cut, so two
        // sets never share a file.
        const char *manager = rmcp->getResourceManagerName();
        char versionPath[PATH_MAX];
        const std::string root = rmfi::systemPath("");
        // A null manager name or suffix counts as empty. The suffix is what keeps two sets of the
        // same manager and cluster in different version files.
        const int n = snprintf(versionPath, sizeof versionPath, "%s/var/zt/%s/registry/%s%s.vu", root.c_str(),
                               clusterName, manager ? manager : "", nameSuffix ? nameSuffix : "");
        if (n < 0)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "snprintf()", errno);
        // snprintf() returns the length it would have needed. With a buffer of 4096 bytes a result
        // of 4095 still fits, while 4096 leaves no room for the terminator.
        if (static_cast<size_t>(n) >= sizeof versionPath)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "snprintf()", ENAMETOOLONG);

        std::vector<std::string> formats;
        formats.reserve(lib.size());
        std::vector<vu_object_t> vuObjects;
        for (const LibObject &l : lib) {
            formats.push_back(literalFormat(l.path));
            vuObjects.push_back(vu_object_t{l.type, l.id, nullptr});
        }
        // The pointers are taken only when the formats vector is complete. Growth of the vector
        // would move short strings, whose characters lie inside the string object, and leave
        // earlier pointers dangling.
        for (size_t i = 0; i < lib.size(); ++i)
            vuObjects[i].path_p = formats[i].c_str();
        // The finished path goes through the same doubling, since a '%' in the cluster name or
        // suffix would otherwise be read as a conversion.
        const std::string versionFormat = literalFormat(versionPath);
        const int rc = vu_init_1(vuObjects.data(), static_cast<zt_uint32_t>(vuObjects.size()),
                                 versionFormat.c_str(), d->pTree->getRegistryTree(), &d->vuHandle);
        // The flag is cleared before the unmount, so that an unmount that throws is not tried a
        // second time by the rollback. Both come before the test of rc, so success and failure of
        // the library leave the tree unmounted alike.
        undo.mounted = false;
        d->pTree->unmountTree();
        if (rc != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "vu_init()", rc);

        // Brings the differently typed stubs to the library's one callback type. The object is
        // passed as the argument beside each stub, which is how a static function gets back to its
        // instance.
        auto cb = [](auto f) { return reinterpret_cast<vu_callback_t>(f); };
        void *self = this;
        // The 5 is the number of groups that follow, each of an operation, a function and its
        // argument. It must change together with the list, here and in the commit and abort
        // registrations.
        if (int r = vu_set_apply_callbacks_1(d->vuHandle, 5, VU_CB_REPLACE_FILE, cb(stubRepFileApply), self,
                                             VU_CB_ADD_ROW, cb(stubAddRowApply), self, VU_CB_SET_ROW_KEY,
                                             cb(stubChgRowKeyApply), self, VU_CB_SET_ROW_INDEX,
                                             cb(stubChgRowNdxApply), self, VU_CB_DELETE_ROWS,
                                             cb(stubDelRowApply), self);
            r != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "vu_set_apply_callbacks()", r);
        // Covers the same five operations as the apply callbacks, so each kind of change that is
        // announced as applied can also be announced as committed or aborted.
        if (int r = vu_set_commit_callbacks_1(d->vuHandle, 5, VU_CB_REPLACE_FILE, cb(stubRepFileCommit), self,
                                              VU_CB_ADD_ROW, cb(stubAddRowCommit), self, VU_CB_SET_ROW_KEY,
                                              cb(stubChgRowKeyCommit), self, VU_CB_SET_ROW_INDEX,
                                              cb(stubChgRowNdxCommit), self, VU_CB_DELETE_ROWS,
                                              cb(stubDelRowCommit), self);
            r != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "vu_set_commit_callbacks()", r);
        if (int r = vu_set_abort_callbacks_1(d->vuHandle, 5, VU_CB_REPLACE_FILE, cb(stubRepFileAbort), self,
                                             VU_CB_ADD_ROW, cb(stubAddRowAbort), self, VU_CB_SET_ROW_KEY,
                                             cb(stubChgRowKeyAbort), self, VU_CB_SET_ROW_INDEX,
                                             cb(stubChgRowNdxAbort), self, VU_CB_DELETE_ROWS,
                                             cb(stubDelRowAbort), self);
            r != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "vu_set_abort_callbacks()", r);

        // Set only when everything before has succeeded, and before addVerObj(), so the manager is
        // never given an object whose data is still null.
        pItsData = d;
        rmcp->addVerObj(this);
        registered = true;
    } catch (...) {
        if (registered)
            rmcp->removeVerObj(this);
        // The destructor does not run for a constructor that throws, so all cleanup happens here.
        // The rollback comes before closeClusterTree() because it deletes tables through that
        // tree, and d goes last because the other steps read from it.
        pItsData = nullptr;
        undo.rollback();
        vu_term_1(d->vuHandle);
        free(d->pObjInfo);
        if (d->pTree)
            rmcp->closeClusterTree(d->pTree);
        pthread_mutex_destroy(&d->mutex);
        free(d);
        rmfi::info(1, 1051);
        throw;
    }
    rmfi::info(1, 1051);
}

// Takes no lock itself, and the mutex is destroyed here, so no thread may hold the lock or still
// be inside a method.
RMVerUpd::~RMVerUpd()
{
    rmfi::info(1, 1052);
    RMVerData *d = pItsData;
    if (!d)
        return;
    // Leaves the manager's list first, so the manager cannot reach the object there while it is
    // being taken apart.
    d->pRmcp->removeVerObj(this);
    vu_term_1(d->vuHandle);
    // Ends the framework's side as commitUpdates() does and then drops the list of applied
    // changes. Both need d, so they come before it is freed.
    rmfi::frameworkCycleEnd(d, true);
    rmfi::dropApplied(d);
    free(d->pObjInfo);
    d->pRmcp->closeClusterTree(d->pTree);
    pthread_mutex_destroy(&d->mutex);
    free(d);
    pItsData = nullptr;
    rmfi::info(1, 1053);
}

// ---- The object and its set ------------------------------------------------------------

void RMVerUpd::lock()
{
    // Each lock() needs its own unlock() by the same thread. The mutex is recursive, so a thread
    // that holds it can still call the recording methods, which lock again.
    pthread_mutex_lock(&pItsData->mutex);
}
void RMVerUpd::unlock()
{
    pthread_mutex_unlock(&pItsData->mutex);
}
// Holds the lock for the life of a scope, so an exception from a recording releases it too. The
// object must be non-null and fully constructed, because lock() goes straight to its data.
RMVerUpdLock::RMVerUpdLock(RMVerUpd *verUpd) : pItsObj(verUpd)
{
    pItsObj->lock();
}
RMVerUpdLock::~RMVerUpdLock()
{
    pItsObj->unlock();
}

// The tree stays the property of this object and is closed by its destructor; callers must not
// close it.
RMTree *RMVerUpd::getTree()
{
    return pItsData->pTree;
}
RMRmcp *RMVerUpd::getRmcp()
{
    return pItsData->pRmcp;
}
// Points into the block of pObjInfo and is valid only as long as this object.
char *RMVerUpd::getClusterName()
{
    return pItsData->pClusterName;
}
// The set may have been opened under the cluster's name or under its id, so either match counts. A
// null name or id is skipped, and with both null the answer is 0.
int RMVerUpd::isCurrentCluster()
{
    const char *mine = pItsData->pClusterName;
    const char *name = pItsData->pRmcp->getClusterName();
    const char *id = pItsData->pRmcp->getClusterId();
    return (name && strcmp(mine, name) == 0) || (id && strcmp(mine, id) == 0);
}

namespace {

// For a file this is the expanded path, not the format that was passed in: "/etc/%s.cfg" in
// cluster "c1" is found as "/etc/c1.cfg". The default branch can assume a class because
// construction refuses other types.
const char *objectName(const RMVuObjectInfo &info)
{
    switch (info.type) {
    case kFile:
        return static_cast<const char *>(info.pData);
    case kTable:
        return static_cast<const RMTableDef *>(info.pData)->pTablePath;
    default:
        return static_cast<const RMClassDef *>(info.pData)->pClassName;
    }
}

// Compares type and exact name, so a file and a table with equal names stay apart. With duplicates
// the first in the caller's order wins; a null name finds nothing.
const RMVuObjectInfo *findByName(const RMVerData *d, zt_uint32_t type, const char *name)
{
    if (!d || !name)
        return nullptr;
    for (zt_uint32_t i = 0; i < d->numObjects; ++i) {
        const RMVuObjectInfo &info = d->pObjInfo[i];
        if (info.type == type && strcmp(objectName(info), name) == 0)
            return &info;
    }
    return nullptr;
}

} // namespace

int RMVerUpd::isObjectPresent(zt_uint32_t type, const char *name)
{
    return findByName(pItsData, type, name) != nullptr;
}
// Returns 0 when nothing matches, which looks the same as an object whose id is 0;
// isObjectPresent() tells the two apart.
zt_uint32_t RMVerUpd::getObjectId(zt_uint32_t type, const char *name)
{
    const RMVuObjectInfo *info = findByName(pItsData, type, name);
    return info ? info->id : 0;
}
// Returns the caller's own definition, not a copy, or null if the class is not in the set.
RMClassDef *RMVerUpd::getClassDef(const char *className)
{
    const RMVuObjectInfo *info = findByName(pItsData, kClass, className);
    return info ? static_cast<RMClassDef *>(info->pData) : nullptr;
}

// ---- Recording -----------------------------------------------------------------------------

namespace {

// Matches the type as well as the id, so the id of a plain table or a file gives null and the
// resource methods refuse it.
const RMClassDef *classOf(RMVerData *d, zt_uint32_t objectId)
{
    for (zt_uint32_t i = 0; i < d->numObjects; ++i)
        if (d->pObjInfo[i].type == kClass && d->pObjInfo[i].id == objectId)
            return static_cast<const RMClassDef *>(d->pObjInfo[i].pData);
    return nullptr;
}

// Zero is success throughout the library's calls; any other code becomes an exception that carries
// the calling method's name and line.
void check(int rc, const char *function, unsigned int line, const char *call)
{
    if (rc != 0)
        RMMapErrorToException(function, line, RMF_FILE, call, rc);
}

// The handle in the selection form of the resource table's key.
std::string handleSelection(const zt_resource_handle_t *h)
{
    // The header is written as two halves, the low one first: 0x60080001 gives "0x0001 0x6008".
    // With 32-bit ids the text has at most 77 characters, well inside the buffer.
    char text[160];
    snprintf(text, sizeof text,
             "ResourceHandle == \"0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x\"",
             h->header & 0xffffu, h->header >> 16, h->id.id1, h->id.id2, h->id.id3, h->id.id4);
    return text;
}

} // namespace

void RMVerUpd::addResource(zt_uint32_t objectId, zt_resource_handle_t *handle,
                           rm_attribute_value_t *values, zt_uint32_t count,
                           zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    const RMClassDef *c = classOf(pItsData, objectId);
    if (!c)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "vu_add_row()", EINVAL);
    // The attribute ids in values are positions in the persistent resource attributes. Only these
    // columns go into the row: the handle parameter itself goes into the change record alone.
    AttrColumns cols(c->pPersResAttrs, c->persResAttrCount, values, count);
    if (!cols.fits)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "vu_add_row()", EINVAL);
    zt_value_t h{};
    h.ptr_rsrc_handle = handle;
    FrameworkRecord record(ZT_RSRC_HANDLE_PTR, h, userData);
    check(vu_add_row_1(pItsData->vuHandle, objectId, cols.names.data(), cols.values.data(),
                       cols.types.data(), count, record.get()),
          __func__, __LINE__, "vu_add_row()");
}

void RMVerUpd::delResource(zt_uint32_t objectId, zt_resource_handle_t *handle,
                           zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    if (!classOf(pItsData, objectId))
        throw RMOperError(__func__, __LINE__, RMF_FILE, "vu_delete_rows()", EINVAL);
    // A null handle is silently ignored, but only after the class check, so an unknown object id
    // is still reported.
    if (!handle)
        return;
    // Deletion has no form by key here, so the handle is turned into a selection on the
    // ResourceHandle column.
    const std::string selection = handleSelection(handle);
    zt_value_t h{};
    h.ptr_rsrc_handle = handle;
    FrameworkRecord record(ZT_RSRC_HANDLE_PTR, h, userData);
    check(vu_delete_rows_1(pItsData->vuHandle, objectId, selection.c_str(), record.get()), __func__,
          __LINE__, "vu_delete_rows()");
}

void RMVerUpd::chgResource(zt_uint32_t objectId, zt_resource_handle_t *handle,
                           rm_attribute_value_t *values, zt_uint32_t count,
                           zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    const RMClassDef *c = classOf(pItsData, objectId);
    if (!c)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "vu_set_fields_by_key()", EINVAL);
    // Returns before the values are examined: with a null handle, attribute ids out of range are
    // not reported.
    if (!handle)
        return;
    AttrColumns cols(c->pPersResAttrs, c->persResAttrCount, values, count);
    if (!cols.fits)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "vu_set_fields_by_key()", EINVAL);
    zt_value_t h{};
    h.ptr_rsrc_handle = handle;
    FrameworkRecord record(ZT_RSRC_HANDLE_PTR, h, userData);
    // The handle serves twice, as the key that finds the row and, through the record, as the
    // information about which resource has changed.
    check(vu_set_fields_by_key_1(pItsData->vuHandle, objectId, h, ZT_RSRC_HANDLE_PTR, cols.names.data(),
                                 cols.values.data(), cols.types.data(), count, record.get()),
          __func__, __LINE__, "vu_set_fields_by_key()");
}

void RMVerUpd::chgClass(zt_uint32_t objectId, rm_attribute_value_t *values, zt_uint32_t count,
                        zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    const RMClassDef *c = classOf(pItsData, objectId);
    if (!c)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "vu_set_fields_by_index()", EINVAL);
    AttrColumns cols(c->pPersClassAttrs, c->persClassAttrCount, values, count);
    if (!cols.fits)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "vu_set_fields_by_index()", EINVAL);
    // The record names the class in the place where the resource methods put a handle; its type,
    // ZT_CHAR_PTR, tells the two apart.
    zt_value_t name{};
    name.ptr_char = c->pClassName;
    FrameworkRecord record(ZT_CHAR_PTR, name, userData);
    // The class bit leads to the class table instead of the resource table, so id 5 becomes
    // 0x10005, and the fields of row 0 are set.
    check(vu_set_fields_by_index_1(pItsData->vuHandle, objectId | kClassTableBit, 0, cols.names.data(),
                                   cols.values.data(), cols.types.data(), count, record.get()),
          __func__, __LINE__, "vu_set_fields_by_index()");
}

// The id goes to the library as it is, without a class lookup. To reach a class table through this
// or the other raw calls, the caller must set the class bit itself.
void RMVerUpd::addRow(zt_uint32_t objectId, char **names, zt_value_t **values,
                      zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    check(vu_add_row_1(pItsData->vuHandle, objectId, names, values, types, count, userData), __func__,
          __LINE__, "vu_add_row()");
}

void RMVerUpd::deleteRows(zt_uint32_t objectId, const char *selection, zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    check(vu_delete_rows_1(pItsData->vuHandle, objectId, selection, userData), __func__, __LINE__,
          "vu_delete_rows()");
}

void RMVerUpd::setFieldsByKey(zt_uint32_t objectId, zt_value_t key, zt_data_type_t keyType,
                              char **names, zt_value_t **values, zt_data_type_t *types,
                              zt_uint32_t count, zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    check(vu_set_fields_by_key_1(pItsData->vuHandle, objectId, key, keyType, names, values, types, count,
                                 userData),
          __func__, __LINE__, "vu_set_fields_by_key()");
}

void RMVerUpd::setFieldsByIndex(zt_uint32_t objectId, zt_uint32_t index, char **names,
                                zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                                zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    check(vu_set_fields_by_index_1(pItsData->vuHandle, objectId, index, names, values, types, count,
                                   userData),
          __func__, __LINE__, "vu_set_fields_by_index()");
}

void RMVerUpd::replaceFile(zt_uint32_t objectId, const char *path, zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    check(vu_replace_file_1(pItsData->vuHandle, objectId, path, userData), __func__, __LINE__,
          "vu_replace_file()");
}

void RMVerUpd::replaceTable(zt_uint32_t objectId, const char *tablePath, zt_structured_data_t *userData)
{
    RMVerUpdLock g(this);
    // The contents are read now, from the tree with the manager's directory mounted.
    RMTree *tree = pItsData->pTree;
    tree->mountTree();
    // The result is held back until the tree is unmounted, because an exception thrown right here
    // would leave it mounted.
    const int rc = vu_replace_table_1(pItsData->vuHandle, objectId, tablePath, tree->getRegistryTree(),
                                      userData);
    try {
        tree->unmountTree();
    } catch (...) {
        // An unmount error is reported only if the library call succeeded; otherwise the library's
        // error is the one that check() raises.
        if (rc == 0)
            throw;
    }
    check(rc, __func__, __LINE__, "vu_replace_table()");
}

// ---- The cycle ---------------------------------------------------------------------------

void RMVerUpd::getUpdates(void **buffer, zt_uint32_t *length)
{
    // The cycle steps from here to clearUpdates() take no lock of their own. Code that runs them
    // one by one must hold lock() over the whole sequence, as doUpdates() does.
    rmfi::info(1, 1030);
    check(vu_get_updates_1(pItsData->vuHandle, buffer, length), __func__, __LINE__, "vu_get_updates()");
    rmfi::info(1, 1031);
}

void RMVerUpd::applyUpdates(void *buffer)
{
    rmfi::info(1, 1032);
    RMVerData *d = pItsData;
    // Clears what an earlier cycle may have left, so the list can only hold changes of this apply.
    rmfi::dropApplied(d);
    const int rc = vu_apply_updates_1(d->vuHandle, buffer, d->pTree->getRegistryTree());
    if (rc != 0) {
        // The framework's side of the cycle is closed as not committed before the exception
        // leaves, so a caller need not call abortUpdates() for that purpose after a failed apply.
        rmfi::frameworkCycleEnd(d, false);
        rmfi::info(1, 1033);
        RMMapErrorToException(__func__, __LINE__, RMF_FILE, "vu_apply_udpates()", rc);
    }
    rmfi::info(1, 1033);
}

// The buffer parameter is not used: the library commits what its context has applied.
void RMVerUpd::commitUpdates(void *)
{
    rmfi::info(1, 1034);
    RMVerData *d = pItsData;
    const int rc = vu_commit_updates_1(d->vuHandle, d->pTree->getRegistryTree());
    // Runs before the result is checked, since check() may throw and would skip it.
    rmfi::frameworkCycleEnd(d, true);
    rmfi::info(1, 1035);
    check(rc, __func__, __LINE__, "vu_commit_udpates()");
}

// Meant for updates that were applied but not committed. doUpdates() does not come through here;
// it handles a failed apply with abortApplied().
void RMVerUpd::abortUpdates()
{
    rmfi::info(1, 1036);
    RMVerData *d = pItsData;
    const int rc = vu_abort_updates_1(d->vuHandle, d->pTree->getRegistryTree());
    rmfi::frameworkCycleEnd(d, false);
    rmfi::info(1, 1037);
    check(rc, __func__, __LINE__, "vu_abort_udpates()");
}

void RMVerUpd::clearUpdates()
{
    check(vu_clear_updates_1(pItsData->vuHandle), __func__, __LINE__, "vu_clear_updates()");
}

void RMVerUpd::doUpdates()
{
    rmfi::info(1, 1038);
    // Held from collecting the changes to clearing them, so no other thread can record a change in
    // between that clearUpdates() would then discard.
    RMVerUpdLock g(this);
    RMVerData *d = pItsData;
    RMTree *tree = d->pTree;
    bool mounted = false;
    try {
        void *buffer = nullptr;
        zt_uint32_t length = 0;
        getUpdates(&buffer, &length);
        tree->mountTree();
        mounted = true;
        // Collecting is switched on for the apply step alone; the list it builds is what
        // abortApplied() works through if a later change fails.
        d->collectApplied = true;
        try {
            applyUpdates(buffer);
        } catch (...) {
            // The library dropped the copies; what was told "applied" hears "aborted".
            d->collectApplied = false;
            // Must come before the rethrow, because the outer catch drops the list.
            rmfi::abortApplied(this, d);
            throw;
        }
        d->collectApplied = false;
        // Once the apply has succeeded the list is dropped, so a failing commit does not send
        // aborts for these changes.
        rmfi::dropApplied(d);
        commitUpdates(buffer);
        // Cleared before the call, so that an unmount that throws is not repeated in the catch
        // block.
        mounted = false;
        tree->unmountTree();
        clearUpdates();
    } catch (...) {
        // Also reached when getUpdates(), the mount or the commit fails, so the flag and the list
        // are reset here whatever the step; after a failed apply the flag is already off.
        d->collectApplied = false;
        rmfi::dropApplied(d);
        if (mounted) {
            try {
                tree->unmountTree();
            } catch (...) {
            }
        }
        // The recorded changes are discarded after a failure too, so a caller who wants another
        // attempt must record them again. Errors of this cleanup are swallowed to let the original
        // exception through.
        try {
            clearUpdates();
        } catch (...) {
        }
        rmfi::info(1, 1039);
        throw;
    }
    rmfi::info(1, 1039);
}

// ---- Versions --------------------------------------------------------------------------

void RMVerUpd::getCommittedVersion(zt_uint64_t *version)
{
    RMVerUpdLock g(this);
    check(vu_get_committed_version_1(pItsData->vuHandle, version), __func__, __LINE__,
          "vu_get_committed_version()");
}
void RMVerUpd::getAppliedVersion(zt_uint64_t *version)
{
    RMVerUpdLock g(this);
    check(vu_get_applied_version_1(pItsData->vuHandle, version), __func__, __LINE__,
          "vu_get_applied_version()");
}
// Takes the id as the library knows it: the version of a class table is found under the class's id
// with the class bit set.
void RMVerUpd::getObjectVersion(zt_uint32_t libraryId, zt_uint64_t *version)
{
    RMVerUpdLock g(this);
    check(vu_get_object_version_1(pItsData->vuHandle, libraryId, version), __func__, __LINE__,
          "vu_get_object_version()");
}
// Asks the library, whose count can differ from the number of objects given at construction
// because a class may stand for two tables or none.
void RMVerUpd::getNumObjects(zt_uint32_t *count)
{
    RMVerUpdLock g(this);
    check(vu_get_num_objects_1(pItsData->vuHandle, count), __func__, __LINE__, "vu_get_num_objects()");
}
void RMVerUpd::getVersions(void **buffer, zt_uint32_t *length)
{
    RMVerUpdLock g(this);
    check(vu_get_versions_1(pItsData->vuHandle, buffer, length), __func__, __LINE__, "vu_get_versions()");
}

void RMVerUpd::bldChanges(void *versions, void **buffer, zt_uint32_t *length)
{
    RMVerUpdLock g(this);
    RMTree *tree = pItsData->pTree;
    tree->mountTree();
    // The library reads the current contents through the tree, so the mount must last until this
    // call returns.
    const int rc = vu_bld_changes_1(pItsData->vuHandle, versions, tree->getRegistryTree(), buffer, length);
    try {
        tree->unmountTree();
    } catch (...) {
        if (rc == 0) {
            // The caller receives an exception and cannot be expected to release the finished
            // buffer, so it is freed and both outputs are reset. After a failed build the unmount
            // error is dropped and the library's own error is raised below.
            free(*buffer);
            *buffer = nullptr;
            *length = 0;
            throw;
        }
    }
    check(rc, __func__, __LINE__, "vu_bld_changes()");
}

} // namespace kestiv_rmf
