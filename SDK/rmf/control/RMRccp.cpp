// The resource class control point: identity, method tables, the registry of resource
// objects, the flag bits, the default requests over the class's tables and the
// notifications to the DIZ daemon. Definitions and class attributes are in RMDefine.cpp.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include <RMAttrDefs.h>
#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMMonitor.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMRmcp.h>
#include <RMStubs.h>
#include <RMTables.h>
#include <RMTrace.h>
#include <RMTree.h>
#include <RMVerUpd.h>
#include <cu_rsrc_hndl.h>

#include "rmf_control_internal.h"
#include "rmf_internal.h"

namespace kestiv_rmf {

namespace {

// The monitor is always one of ours (new RMMonitor), never a derived one.
void deleteMonitor(RMMonitor *monitor)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    // A null pointer is fine here, as delete ignores it. The constructor's failure path and the
    // destructor both rely on that and call this without asking whether a monitor was made.
    delete monitor;
#pragma GCC diagnostic pop
}

// Bits of the flags argument of the constructor that takes a class definition. They combine: 6 is
// 2 + 4, an object with neither a version object nor tables, while 8 asks for a monitor even when
// no dynamic attribute needs one.
constexpr unsigned int kNoVerUpd = 2;
constexpr unsigned int kNoTables = 4;
constexpr unsigned int kMonitor = 8;

// Holds a recursive mutex for a scope.
class Hold {
public:
    // The mutex has to be recursive because the list lock is taken again by the same thread:
    // enumerateRcps holds it while its callback may delete a resource object, and that object's
    // destructor comes back through removeRcp.
    explicit Hold(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Hold() { pthread_mutex_unlock(m_); }
    // A copy would unlock the same mutex a second time when it went out of scope, so copying is
    // ruled out.
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    pthread_mutex_t *m_;
};

} // namespace

struct RMRccp::RMRccpData : rmfi::RccpRecord {};

using rmfi::RcpNode;

// ---- construction ----

namespace {

// Fills two pairs of tables. The default ones keep the library's own functions, the others start
// as copies and then have the stub addresses written over them. Both are needed: the notify
// methods below call through defaultRccp, and would reach whatever the stubs put there if they
// used the patched copy.
void readMethods(rm_RCCP_methods_t *defRccp, rm_RCCP_methods_t *rccp, rm_RCP_methods_t *defRcp,
                 rm_RCP_methods_t *rcp)
{
    if (int rc = rm_get_default_RCCP_methods(defRccp); rc != 0) {
        RMProcessError(rc, nullptr, 0, "rm_get_default_RCCP_methods", __LINE__, RMF_FILE);
        throw RMOperError(__func__, __LINE__, RMF_FILE, "rm_get_default_RCCP_methods", rc);
    }
    *rccp = *defRccp;
    setRCCPStubAddresses(rccp);
    if (int rc = rm_get_default_RCP_methods(defRcp); rc != 0) {
        RMProcessError(rc, nullptr, 0, "rm_get_default_RCP_methods", __LINE__, RMF_FILE);
        throw RMOperError(__func__, __LINE__, RMF_FILE, "rm_get_default_RCP_methods", rc);
    }
    *rcp = *defRcp;
    setRCPStubAddresses(rcp);
}

void classIdOf(RMRmcp *rmcp, const char *name, unsigned short *id)
{
    if (int rc = rmcp->getResourceClassId(name, id); rc != 0) {
        RMProcessError(rc, nullptr, 0, "getResourceClassId", __LINE__, RMF_FILE);
        throw RMOperError(__func__, __LINE__, RMF_FILE, "getResourceClassId", rc);
    }
}

} // namespace

RMRccp::RMRccp(const char *className, rm_object_type type, RMRmcp *rmcp) : pItsData(nullptr)
{
    (void)type; // the library has one kind of default table
    if (!className || !*className) {
        rmfi::info(1, 562);
        throw RMClassNameMissing(__func__, __LINE__, RMF_FILE);
    }
    rmfi::infoPair(562, 563, className);
    // Allocated before the try block, as there is nothing to undo yet if it fails. From here on
    // each step that can throw is inside the block, whose handler releases the record.
    RMRccpData *d = new (std::nothrow) RMRccpData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    // Counts the mutexes initialised so far, so the handler destroys just those. With 1 only lock
    // exists, with 2 listLock as well; a failure in readMethods leaves 0 and neither is touched.
    int locks = 0;
    try {
        // This constructor owns its copy of the name. The one that takes a definition borrows the
        // definition's string instead, and the destructor tells the two apart by whether def is
        // set.
        d->name = strdup(className);
        if (!d->name)
            throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
        readMethods(&d->defaultRccp, &d->rccpMethods, &d->defaultRcp, &d->rcpMethods);
        RMInitMutex(&d->lock);
        ++locks;
        RMInitMutex(&d->listLock);
        ++locks;
        classIdOf(rmcp, className, &d->classId);
        d->rmcp = rmcp;
        // Set before addRccp is given this object, because every accessor reads through pItsData.
        // If addRccp throws, the handler sets it back to null after freeing the record.
        pItsData = d;
        rmcp->addRccp(this);
    } catch (...) {
        if (locks > 1)
            pthread_mutex_destroy(&d->listLock);
        if (locks > 0)
            pthread_mutex_destroy(&d->lock);
        free(d->name);
        delete d;
        pItsData = nullptr;
        throw;
    }
    rmfi::info(1, 564);
}

RMRccp::RMRccp(RMClassDef *def, RMRmcp *rmcp, unsigned int flags) : pItsData(nullptr)
{
    if (!def) {
        rmfi::info(1, 562);
        throw RMClassDefMissing(__func__, __LINE__, RMF_FILE);
    }
    rmfi::infoPair(562, 563, def->pClassName);
    RMRccpData *d = new (std::nothrow) RMRccpData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    d->def = def;
    // Borrowed, not copied: the definition and its name string must outlive this object, and the
    // failure path below must not free the name.
    d->name = def->pClassName;
    d->rmcp = rmcp;
    bool ownVerUpd = false, mounted = false;
    int locks = 0;
    RMTree *tree = nullptr;
    try {
        // The order of these names fixes the meaning of the slots in ids: slot 0 is the aggregate
        // resource attribute, slot 3 the resource handle. A new name belongs at the end, with the
        // loop bound and the array grown to match.
        static const char *const wellKnown[5] = {aggregateResourceAttrName, nodeIDsAttrName,
                                                 varietyAttrName, rhAttrName, resourceTypeAttrName};
        for (int i = 0; i < 5; ++i) {
            unsigned short id = RMlookupPersAttrId(def->pPersResAttrs, def->persResAttrCount, wellKnown[i]);
            // 0xFFFF is the lookup's answer for a name the class does not have; it is stored as
            // -1, so a reader can test for a negative id.
            d->ids[i] = id == 0xFFFF ? -1 : static_cast<short>(id);
        }
        // The name must have text on both sides of its first dot, since both parts become
        // directories in the table paths. "Abc", ".Abc" and "Abc." are all refused, and so is a
        // null name.
        const char *dot = d->name ? strchr(d->name, '.') : nullptr;
        if (!dot || dot == d->name || !dot[1])
            throw RMClassDefMissing(__func__, __LINE__, RMF_FILE);
        if (!(flags & kNoVerUpd)) {
            // A version object that already covers this class is shared. Only when none is found
            // is one made here, and ownVerUpd then tells the handler that it may delete it if a
            // later step throws.
            d->verUpd = rmcp->findVerObjByClass(d->name, rmcp->getClusterName());
            if (!d->verUpd) {
                RMVuObject object{255, 1, def};
                d->verUpd = new RMVerUpd(&object, 1, rmcp, rmcp->getClusterName(), nullptr);
                ownVerUpd = true;
            }
            d->objectId = d->verUpd->getObjectId(255, d->name);
        }
        if (!(flags & kNoTables)) {
            tree = rmcp->getTree();
            tree->mountTree();
            // Noted only after mountTree has returned, so the handler never unmounts a tree whose
            // mount failed.
            mounted = true;
            // No fixed buffer: a class name of any length makes its paths.
            const std::string prefix = "/" + std::string(d->name, static_cast<size_t>(dot - d->name)) + "/" + std::string(dot + 1) + "/";
            // With the name "Abc.Disk" the prefix is "/Abc/Disk/", and the tables are
            // "/Abc/Disk/Class" and "/Abc/Disk/Resources". Only the first dot splits, so
            // "Abc.Disk.Part" gives "/Abc/Disk.Part/".
            d->classTable = RMCreateClassTable(tree, (prefix + "Class").c_str(), def->pPersClassAttrs,
                                               def->persClassAttrCount, varietyAttrName);
            // Bit 1 stands for the class table and bit 2 for the resource table. Each is set right
            // after its table is made, so the failure path and the destructor close exactly the
            // tables this object opened.
            d->owned |= 1;
            d->resourceTable = RMCreateResourceTable(tree, (prefix + "Resources").c_str(), def->pPersResAttrs,
                                                     def->persResAttrCount, rhAttrName, nullptr, 1);
            d->owned |= 2;
            // Cleared before the call, so an exception from unmountTree does not make the handler
            // unmount a second time.
            mounted = false;
            tree->unmountTree();
        }
        readMethods(&d->defaultRccp, &d->rccpMethods, &d->defaultRcp, &d->rcpMethods);
        RMInitMutex(&d->lock);
        ++locks;
        RMInitMutex(&d->listLock);
        ++locks;
        classIdOf(rmcp, d->name, &d->classId);
        bool wantMonitor = (flags & kMonitor) != 0;
        // A monitor is made if the flag asks for it or if at least one dynamic attribute, of the
        // resources or of the class, is one that rmfi::sampled accepts. Otherwise getMonitor
        // returns null, which the monitoring requests below allow for.
        for (unsigned int i = 0; !wantMonitor && i < def->dynResAttrCount; ++i)
            wantMonitor = rmfi::sampled(def->pDynResAttrs[i]);
        for (unsigned int i = 0; !wantMonitor && i < def->dynClassAttrCount; ++i)
            wantMonitor = rmfi::sampled(def->pDynClassAttrs[i]);
        if (wantMonitor)
            d->monitor = new RMMonitor();
        pItsData = d;
        rmcp->addRccp(this);
    } catch (...) {
        pItsData = nullptr;
        deleteMonitor(d->monitor);
        if (!tree && (d->owned & 3))
            tree = rmcp->getTree();
        // Errors from the clean-up are swallowed by this inner block, so that the final throw
        // passes on the exception that made the construction fail.
        try {
            if (d->owned & 1)
                tree->closeTable(d->classTable);
            if (d->owned & 2)
                tree->closeTable(d->resourceTable);
            if (mounted)
                tree->unmountTree();
        } catch (...) {
        }
        if (locks > 1)
            pthread_mutex_destroy(&d->listLock);
        if (locks > 0)
            pthread_mutex_destroy(&d->lock);
        if (ownVerUpd)
            delete d->verUpd;
        delete d;
        rmfi::info(1, 564);
        throw;
    }
    rmfi::info(1, 564);
}

// The monitor goes first, so no report reaches a resource object being deleted; it goes
// before the list lock is taken, as a report or an entry's last reservation may take
// that lock while the monitor waits for them. The resource objects then go whatever
// their use count: the control point's cleanup ends the dispatch threads before it
// deletes its classes.
RMRccp::~RMRccp()
{
    RMRccpData *d = pItsData;
    if (!d)
        return;
    rmfi::infoPair(565, 566, d->name);
    deleteMonitor(d->monitor);
    d->monitor = nullptr;
    pthread_mutex_lock(&d->listLock);
    // The loop ends only because each deletion takes the head node off the list. That happens
    // through removeRcp, which locks listLock again on this thread, so the mutex must be recursive
    // and the unlinking must stay in the resource object's destructor.
    while (d->list)
        delete d->list->rcp; // its destructor unlinks it
    try {
        if (d->owned & 1)
            d->rmcp->getTree()->closeTable(d->classTable);
        if (d->owned & 2)
            d->rmcp->getTree()->closeTable(d->resourceTable);
    } catch (const std::exception &e) {
        // An exception must not leave a destructor, which would end the program. It is turned into
        // an error object merely to be released.
        cu_error_t *err = RMMapExceptionToError(e);
        if (err)
            cu_rel_error_1(err);
    }
    d->rmcp->removeRccp(this);
    pthread_mutex_unlock(&d->listLock);
    pthread_mutex_destroy(&d->listLock);
    pthread_mutex_destroy(&d->lock);
    // Without a definition the name is the strdup copy made by the first constructor; with one it
    // belongs to the definition.
    if (!d->def)
        free(d->name);
    delete d;
    pItsData = nullptr;
    rmfi::info(1, 567);
}

// ---- accessors ----

void *RMRccp::getData()
{
    // The cast to the base comes first because the pointer leaves as void *: whoever receives it
    // has to cast it back to rmfi::RccpRecord, the very type it was converted from.
    return static_cast<rmfi::RccpRecord *>(pItsData);
}
RMRmcp *RMRccp::getRmcp()
{
    return pItsData->rmcp;
}
RMClassDef *RMRccp::getClassDef()
{
    return pItsData->def;
}
RMVerUpd *RMRccp::getVerUpd()
{
    return pItsData->verUpd;
}
unsigned int RMRccp::getObjectId()
{
    return pItsData->objectId;
}
void *RMRccp::getLibraryToken() const
{
    return pItsData->token;
}
void RMRccp::setLibraryToken(void *token)
{
    pItsData->token = token;
}
int RMRccp::isBoundTo()
{
    // The token doubles as the bound state: null means not bound, and notify then sends nothing.
    return pItsData->token != nullptr;
}
unsigned short RMRccp::getResourceClassId()
{
    return pItsData->classId;
}
char *RMRccp::getResourceClassName()
{
    return pItsData->name;
}
rm_RCCP_methods_t *RMRccp::getRccpMethods()
{
    return &pItsData->rccpMethods;
}
rm_RCP_methods_t *RMRccp::getRcpMethods()
{
    return &pItsData->rcpMethods;
}
void RMRccp::setResourceTable(RMBaseTable *table)
{
    // The owned bits are not changed here. On an object whose constructor opened no tables, the
    // destructor therefore leaves the table set here open, and closing it is up to the caller.
    pItsData->resourceTable = table;
}
int RMRccp::lock()
{
    return pthread_mutex_lock(&pItsData->lock);
}
int RMRccp::trylock()
{
    return pthread_mutex_trylock(&pItsData->lock);
}
int RMRccp::unlock()
{
    return pthread_mutex_unlock(&pItsData->lock);
}
void RMRccp::makeResourceHandles(unsigned int location, unsigned int fixed, unsigned int count,
                                 zt_resource_handle_t *out)
{
    RMRmcp::makeResourceHandles(getResourceClassId(), location, fixed, count, out);
}
void RMRccp::setMonitoringFlag(int id)
{
    // One flags object holds two independent sets, chosen by the first argument: true for
    // monitoring, false for notification. The same id can be on in one and off in the other.
    pItsData->flags.set(true, id);
}
int RMRccp::testMonitoringFlag(int id)
{
    return pItsData->flags.test(true, id);
}
void RMRccp::clearMonitoringFlag(int id)
{
    pItsData->flags.clear(true, id);
}
void RMRccp::setNotificationFlag(int id)
{
    pItsData->flags.set(false, id);
}
int RMRccp::testNotificationFlag(int id)
{
    return pItsData->flags.test(false, id);
}
void RMRccp::clearNotificationFlag(int id)
{
    pItsData->flags.clear(false, id);
}

// ---- virtual accessors and factories ----

RMBaseTable *RMRccp::getClassTable()
{
    return pItsData->classTable;
}
RMBaseTable *RMRccp::getResourceTable()
{
    return pItsData->resourceTable;
}
RMMonitor *RMRccp::getMonitor()
{
    return pItsData->monitor;
}
RMRcp *RMRccp::createRCP(zt_resource_handle_t *, cu_error_t **)
{
    // A derived class overrides one of the two factories. Null without an error from this one
    // tells createRCPs and bindRCP to read the row's attributes and try the other; null from both
    // makes bindRCP answer that the handle is invalid.
    return nullptr;
}
RMRcp *RMRccp::createRCP(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int)
{
    return nullptr;
}

// ---- the resource-object registry ----

void RMRccp::addRcp(RMRcp *rcp)
{
    Hold h(&pItsData->listLock);
    RcpNode *n = static_cast<RcpNode *>(malloc(sizeof(RcpNode)));
    if (!n)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", ENOMEM);
    n->rcp = rcp;
    // New entries go to the front, so searches and enumerations meet the newest object first.
    // There is no check for duplicates: an object added twice needs two removals. The list does
    // not reserve the object either.
    n->next = pItsData->list;
    pItsData->list = n;
}

void RMRccp::removeRcp(RMRcp *rcp)
{
    Hold h(&pItsData->listLock);
    // Walking with a pointer to the link, not to the node, lets the head and the inner nodes be
    // unlinked by the same assignment. An object that is not in the list leaves it unchanged.
    for (RcpNode **p = &pItsData->list; *p; p = &(*p)->next) {
        if ((*p)->rcp == rcp) {
            RcpNode *n = *p;
            *p = n->next;
            free(n);
            return;
        }
    }
}

RMRcp *RMRccp::findRcpByHandle(zt_resource_handle_t *handle)
{
    rmfi::info(1, 615);
    if (rmfi::infoAt(2) && handle)
        rmfi::infoData(2, 616, handle, sizeof *handle);
    RMRcp *found = nullptr;
    {
        Hold h(&pItsData->listLock);
        // Objects marked deleted are passed over even though they are still linked, so a handle
        // can be bound to a new object while the old one waits for its last user. A null handle
        // finds nothing.
        for (RcpNode *n = pItsData->list; n && handle; n = n->next)
            if (!n->rcp->isDeleted() && cu_rsrcs_are_same_1(n->rcp->getResourceHandle(), handle)) {
                found = n->rcp;
                break;
            }
    }
    if (rmfi::infoAt(1)) {
        const uint64_t v = reinterpret_cast<uintptr_t>(found);
        rmfi::infoData(1, 617, &v, sizeof v);
    }
    // The result carries no reservation, and the list lock has already been released. A caller
    // that goes on using the object should take it from findAndReserveRcp.
    return found;
}

RMRcp *RMRccp::findAndReserveRcp(zt_resource_handle_t *handle)
{
    rmfi::info(1, 618);
    if (rmfi::infoAt(2) && handle)
        rmfi::infoData(2, 619, handle, sizeof *handle);
    RMRcp *found = nullptr;
    {
        Hold h(&pItsData->listLock);
        for (RcpNode *n = pItsData->list; n && handle; n = n->next)
            if (!n->rcp->isDeleted() && cu_rsrcs_are_same_1(n->rcp->getResourceHandle(), handle)) {
                found = n->rcp;
                // Reserved while the list lock is still held. After the unlock another thread
                // could remove the object between the match and the reservation.
                found->reserve();
                break;
            }
    }
    if (rmfi::infoAt(1)) {
        const uint64_t v = reinterpret_cast<uintptr_t>(found);
        rmfi::infoData(1, 620, &v, sizeof v);
    }
    return found;
}

void RMRccp::enumerateRcps(int (*fn)(void *, RMRcp *, int), void *arg)
{
    // The lock is held across all the callbacks, so other threads can neither add nor remove
    // objects until the walk ends, and fn should not wait for a thread that needs this list.
    Hold h(&pItsData->listLock);
    RcpNode *n = pItsData->list;
    while (n) {
        // Fetched before the call because the current node may be freed by it. For the same reason
        // fn may delete the object it is given but not the one that follows. A return of 0 ends
        // the walk.
        RcpNode *next = n->next; // fn may delete this object
        if (!n->rcp->isDeleted() && fn(arg, n->rcp, next == nullptr) == 0)
            return;
        n = next;
    }
}

// ---- resource objects from the table's rows ----

namespace {

// The columns handed to createRCP: the pReqdRcpAttrs attributes, or the handle alone.
struct RcpColumns {
    std::vector<char *> names;
    std::vector<zt_data_type_t> types;
    std::vector<int> ids;
    // Position of the handle among the chosen columns, not its attribute id. If attributes 0, 3
    // and 5 are required and 3 is the handle, this is 1. It stays -1 when the handle is not among
    // them, and the caller then has to get the handle another way.
    int handleAt = -1;

    explicit RcpColumns(RMClassDef *def)
    {
        if (def && def->pReqdRcpAttrs) {
            for (unsigned int i = 0; i < def->persResAttrCount; ++i)
                if (def->pReqdRcpAttrs[i / 8] & (1u << (i % 8))) {
                    if (strcmp(def->pPersResAttrs[i].pName, rhAttrName) == 0)
                        handleAt = static_cast<int>(names.size());
                    names.push_back(def->pPersResAttrs[i].pName);
                    types.push_back(def->pPersResAttrs[i].dataType);
                    ids.push_back(static_cast<int>(i));
                }
        }
        if (!def) {
            names.push_back(const_cast<char *>(rhAttrName));
            types.push_back(ZT_RSRC_HANDLE_PTR);
            ids.push_back(-1);
            handleAt = 0;
        }
    }
};

// The values read for one row; the pointer ones are freed when it goes.
struct RowValues {
    const RcpColumns &cols;
    std::vector<zt_value_t> values;
    // These point into values, as the table reads want an array of places to write to. The vector
    // must not grow afterwards, and the object must not be copied, or the places would point at
    // another object's storage.
    std::vector<zt_value_t *> places;
    explicit RowValues(const RcpColumns &c) : cols(c), values(c.names.size()), places(c.names.size())
    {
        for (size_t i = 0; i < values.size(); ++i) {
            // Cleared so that the destructor finds null pointers in the columns that were never
            // filled, for example when the table read throws part way.
            values[i].val_uint64 = 0;
            places[i] = &values[i];
        }
    }
    ~RowValues()
    {
        for (size_t i = 0; i < values.size(); ++i)
            rmfi::freeValue(cols.types[i], &values[i]);
    }
    std::vector<rm_attribute_value_t> attributes() const
    {
        std::vector<rm_attribute_value_t> a(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            a[i].rm_attribute_id = cols.ids[i];
            a[i].rm_data_type = cols.types[i];
            // Copies the union only, not what it points to. Strings and handles still belong to
            // the row, so the returned array may be used only while the row exists.
            a[i].rm_value = values[i];
        }
        return a;
    }
};

} // namespace

void RMRccp::createRCPs()
{
    RMBaseTable *table = getResourceTable();
    if (!table)
        return;
    RcpColumns cols(getClassDef());
    RMTableMetadata *md = table->getMetadata(0);
    try {
        // One pass makes one resource object per row. The first row that fails ends the whole pass
        // with its exception; objects made for earlier rows stay.
        for (int i = 0; i < md->number_of_rows; ++i) {
            RowValues row(cols);
            zt_value_t handleValue{};
            handleValue.ptr_rsrc_handle = nullptr;
            // Read separately only when the handle is not one of the chosen columns. This copy is
            // freed by hand below, while a handle that came with the columns is freed by row; the
            // two cases never overlap.
            if (cols.handleAt < 0)
                table->getFieldsByIndexV(i, 1, rhAttrName, &handleValue);
            if (!cols.names.empty())
                table->getFieldsByIndex(i, cols.names.data(), row.places.data(),
                                        static_cast<unsigned int>(cols.names.size()));
            zt_resource_handle_t *handle =
                cols.handleAt >= 0 ? row.values[cols.handleAt].ptr_rsrc_handle : handleValue.ptr_rsrc_handle;
            try {
                cu_error_t *err = nullptr;
                RMRcp *rcp = createRCP(handle, &err);
                if (err)
                    throw kestiv_base::CErrorException(err);
                // The factory with the handle alone is asked first. Only when it gives neither an
                // object nor an error, and there is a definition to name the attributes, is the
                // one with the attribute values tried.
                if (!rcp && getClassDef()) {
                    std::vector<rm_attribute_value_t> a = row.attributes();
                    createRCP(handle, a.data(), static_cast<unsigned int>(a.size()));
                }
            } catch (...) {
                free(handleValue.ptr_rsrc_handle);
                throw;
            }
            free(handleValue.ptr_rsrc_handle);
        }
    } catch (...) {
        table->freeMetadata(md);
        throw;
    }
    table->freeMetadata(md);
}

// ---- requests ----

void RMRccp::bindRCP(RMBindRCPResponse *response, rm_bind_RCP_data_t *data, unsigned int count)
{
    RcpColumns *cols = nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        cu_error_t *err = nullptr;
        zt_resource_handle_t *handle = data[i].p_resource_handle;
        // Either way a bound object ends up with one reservation for this request: taken here if
        // the object exists already, or right after its creation. unbindRCP gives it back.
        RMRcp *rcp = findAndReserveRcp(handle);
        if (!rcp) {
            try {
                rcp = createRCP(handle, &err);
                if (!rcp && !err && getClassDef() && getResourceTable()) {
                    // Built on first need and kept for the remaining items, since the columns
                    // depend on the class alone. A batch in which all the objects exist already
                    // never builds it.
                    if (!cols)
                        cols = new RcpColumns(getClassDef());
                    RowValues row(*cols);
                    zt_value_t key;
                    key.ptr_rsrc_handle = handle;
                    if (!cols->names.empty())
                        getResourceTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, cols->names.data(),
                                                           row.places.data(),
                                                           static_cast<unsigned int>(cols->names.size()));
                    std::vector<rm_attribute_value_t> a = row.attributes();
                    rcp = createRCP(handle, a.data(), static_cast<unsigned int>(a.size()));
                }
            } catch (...) {
                // An error already reported by the factory is released before being replaced by
                // the caught one, as there is one answer per item. A failure here spoils only this
                // item, and the loop goes on with the next.
                if (err)
                    cu_rel_error_1(err);
                err = rmfi::mapCurrentException();
                rcp = nullptr;
            }
            if (rcp && !err)
                rcp->reserve();
            // Catches the case where both factories declined without a reason. From here on a null
            // err means that rcp is valid, which the success branch depends on.
            if (!rcp && !err)
                err = rmfi::commonError(0x10008);
        }
        if (err) {
            response->bindRCPErrorResponse(data[i].rm_lib_token, err);
            cu_rel_error_1(err);
        } else {
            response->bindRCPResponse(data[i].rm_lib_token, rcp);
            rcp->setLibraryToken(data[i].rm_lib_token);
        }
    }
    delete cols;
    response->responseComplete();
}

void RMRccp::unbindRCP(RMUnbindRCPResponse *response, RMRcp **rcps, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        RMRcp *rcp = rcps[i];
        // A token means bound. Null pointers and objects already unbound get an error answer of
        // their own, so each entry is answered exactly once.
        if (rcp && rcp->getLibraryToken()) {
            response->unbindRCPResponse(rcp->getLibraryToken(), nullptr);
            rcp->setLibraryToken(nullptr);
            // Comes last because the object may go away with its last reservation. The response
            // has used the token by now, and it is cleared so that a second unbind is recognised.
            rcp->unreserve();
        } else {
            cu_error_t *err = nullptr;
            cu_pkg_error_1(&err, 0x10008, nullptr, nullptr, 1, 1, "Invalid handle specified.");
            response->unbindRCPResponse(nullptr, err);
            if (err)
                cu_rel_error_1(err);
        }
    }
    response->responseComplete();
}

namespace {

// Answers the "ResourceHandle" of every row of table.
void answerHandles(RMBaseTable *table, RMEnumResourcesResponse *response)
{
    RMTableMetadata *md = table->getMetadata(0);
    try {
        for (int i = 0; i < md->number_of_rows; ++i) {
            zt_value_t v;
            v.ptr_rsrc_handle = nullptr;
            table->getFieldsByIndexV(i, 1, rhAttrName, &v);
            // The response is given the handle before it is freed; the read allocated it for this
            // row alone.
            response->enumResourcesResponse(v.ptr_rsrc_handle);
            free(v.ptr_rsrc_handle);
        }
    } catch (...) {
        table->freeMetadata(md);
        throw;
    }
    table->freeMetadata(md);
}

void completeWithCurrent(RMEnumResourcesResponse *response)
{
    // Works only when called from inside a catch block, as it turns the exception being handled
    // into the error.
    cu_error_t *err = rmfi::mapCurrentException();
    response->responseCompleteError(err);
    if (err)
        cu_rel_error_1(err);
}

} // namespace

void RMRccp::enumerateResources(RMEnumResourcesResponse *response)
{
    RMBaseTable *table = getResourceTable();
    // A class without a resource table answers with no handles and no error. When a read fails
    // midway, the handles sent before it stand and the request completes with the error.
    if (!table) {
        response->responseComplete();
        return;
    }
    try {
        answerHandles(table, response);
    } catch (...) {
        completeWithCurrent(response);
        return;
    }
    response->responseComplete();
}

void RMRccp::enumerateSelectResources(RMEnumResourcesResponse *response, char *select)
{
    RMBaseTable *table = getResourceTable();
    if (!table) {
        response->responseComplete();
        return;
    }
    RMBaseTable *result = nullptr;
    try {
        result = rmfi::selectVerbatim(table, select);
        answerHandles(result, response);
        table->getTree()->closeTable(result);
    } catch (...) {
        if (result) {
            try {
                table->getTree()->closeTable(result);
            } catch (...) {
            }
        }
        completeWithCurrent(response);
        return;
    }
    response->responseComplete();
}

void RMRccp::validateResourceHandles(RMValidateResourceHandlesResponse *response, zt_resource_handle_t *handles,
                                     unsigned int count)
{
    RMBaseTable *table = getResourceTable();
    for (unsigned int i = 0; i < count; ++i) {
        cu_error_t *err = nullptr;
        if (table) {
            try {
                zt_value_t key, v;
                key.ptr_rsrc_handle = &handles[i];
                v.ptr_rsrc_handle = nullptr;
                zt_value_t *place = &v;
                // The value read is of no interest and is freed at once; what counts is whether a
                // row with this key exists.
                table->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, rmfi::handleColumn, &place, 1);
                free(v.ptr_rsrc_handle);
            } catch (...) {
                // Only the registry's "no row holds the key" makes the handle invalid;
                // any other failure of the read is answered as what it is.
                err = rmfi::currentIsNoRow() ? rmfi::commonError(0x10008) : rmfi::mapCurrentException();
            }
        } else if (!findRcpByHandle(&handles[i])) {
            // Without a table the live resource objects decide, so a handle is valid only while an
            // object for it is registered and not marked deleted.
            err = rmfi::commonError(0x10008);
        }
        response->validateResourceHandlesResponse(&handles[i], err);
        if (err)
            cu_rel_error_1(err);
    }
    response->responseComplete();
}

void RMRccp::validateDefineParms(rm_attribute_value_t *, unsigned int, zt_structured_data_t *, cu_error_t **,
                                 unsigned int *, unsigned int *)
{
}

void RMRccp::refreshConfig(RMSimpleResponse *response)
{
    response->simpleResponse(nullptr);
}

void RMRccp::validateSetClassParms(rm_attribute_value_t *, cu_error_t **, unsigned int) {}

// The library's default answer (2610-814), given through the response: handed to the
// library's default on its record, the response object would never end.
void RMRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *)
{
    cu_error_t *err = rmfi::commonError(0x1000E);
    response->actionErrorResponse(action, err);
    response->responseComplete();
    if (err)
        cu_rel_error_1(err);
}

// ---- persistent class attribute notification ----

void RMRccp::enablePersClassAttrsNotification(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getClassDef();
    if (!def) {
        // One error object serves all the ids and is released once after the loop.
        cu_error_t *err = rmfi::commonError(0x10000);
        for (unsigned int i = 0; i < count; ++i)
            response->attributeValueErrorResponse(ids[i], err);
        if (err)
            cu_rel_error_1(err);
        response->responseComplete();
        return;
    }
    std::vector<int> collected;
    for (unsigned int i = 0; i < count; ++i) {
        if (ids[i] < 0 || static_cast<unsigned int>(ids[i]) >= def->persClassAttrCount) {
            cu_error_t *err = rmfi::commonError(0x10006);
            response->attributeValueErrorResponse(ids[i], err);
            if (err)
                cu_rel_error_1(err);
        } else if (!testNotificationFlag(ids[i])) {
            // Must be set before reportPersAttributeValues, which drops every id whose flag is
            // off. Ids already enabled are not collected, so their values are not sent again.
            setNotificationFlag(ids[i]);
            collected.push_back(ids[i]);
        }
    }
    if (!collected.empty()) {
        try {
            reportPersAttributeValues(collected.data(), static_cast<unsigned int>(collected.size()), response);
        } catch (...) {
        }
    }
    // Reached even when reading the values failed: the flags stay set and the request still
    // completes.
    response->responseComplete();
}

void RMRccp::disablePersClassAttrsNotification(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getClassDef();
    for (unsigned int i = 0; i < count; ++i) {
        cu_error_t *err = nullptr;
        if (!def)
            err = rmfi::commonError(0x10000);
        else if (ids[i] < 0 || static_cast<unsigned int>(ids[i]) >= def->persClassAttrCount)
            err = rmfi::commonError(0x10006);
        else
            clearNotificationFlag(ids[i]);
        response->attributeIdResponse(ids[i], err);
        if (err)
            cu_rel_error_1(err);
    }
    response->responseComplete();
}

void RMRccp::reportPersAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    RMClassDef *def = getClassDef();
    if (!def || !getClassTable())
        return;
    std::vector<int> wanted;
    for (unsigned int i = 0; i < count; ++i)
        if (testNotificationFlag(ids[i]))
            wanted.push_back(ids[i]);
    // The first function reads the values, always from row 0 of the class table, as the class has
    // a single set of attributes. The second passes them on as a notification.
    rmfi::reportPersistent(
        def->pPersClassAttrs, def->persClassAttrCount, wanted,
        [this](char **names, zt_value_t **places, unsigned int n) {
            getClassTable()->getFieldsByIndex(0, names, places, n);
        },
        response,
        [this](rm_attribute_value_t *values, unsigned int n) { notifyPersistentClassAttrsModified(values, n); });
}

// ---- dynamic class attribute monitoring ----

void RMRccp::startMonitoringClassAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                       unsigned int count)
{
    RMClassDef *def = getClassDef();
    // Without a definition the list is null and the count 0, so the shared code sees a class with
    // no dynamic attributes. The function passed in hands an attribute to the monitor, if this
    // class has one.
    rmfi::startMonitoringAttrs(this, def ? def->pDynClassAttrs : nullptr, def ? def->dynClassAttrCount : 0, response,
                               items, count, [&](int interval, int id) {
                                   if (getMonitor())
                                       getMonitor()->addRccpAttribute(this, interval, id, 0);
                               });
}

void RMRccp::startMonitoring(int, unsigned int) {}

void RMRccp::stopMonitoringClassAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    RMClassDef *def = getClassDef();
    rmfi::stopMonitoringAttrs(this, def ? def->pDynClassAttrs : nullptr, def ? def->dynClassAttrCount : 0, response,
                              ids, count, [&](int id) {
                                  if (getMonitor())
                                      getMonitor()->removeRccpAttribute(this, id);
                              });
}

void RMRccp::stopMonitoring(int) {}
void RMRccp::reportDynAttributeValues(int *, unsigned int, RMAttributeValueResponse *) {}

// ---- match sets ----

void stubChangeCallback(void *rccp, zt_value_t *key, rm_match_set_change_t *changes, unsigned int count)
{
    // Matches the setChangeCallback call below, which registers this object as the first argument.
    // The key of the changed row is its resource handle.
    static_cast<RMRccp *>(rccp)->notifyMatchSetsChanged(key->ptr_rsrc_handle, changes, count);
}

void RMRccp::startMonitoringMatchSet(RMEnumResourcesResponse *response, char *select, zt_uint64_t matchSetId,
                                     rm_match_set_monitor_opts_t opts)
{
    RMBaseTable *table = getResourceTable();
    if (!table) {
        cu_error_t *err = rmfi::commonError(0x10000);
        response->responseCompleteError(err);
        if (err)
            cu_rel_error_1(err);
        return;
    }
    RMTree *tree = table->getTree();
    RMLockSet_t set{};
    bool locked = false, added = false;
    RMBaseTable *result = nullptr;
    try {
        // Locked before the monitor is added and the handles are read, so the answer and the later
        // change reports join up: no change can slip in between the listing and the start of the
        // monitoring.
        set = tree->lockTables(nullptr, 0, &table, 1, RM_SCOPE_LOCAL);
        locked = true;
        table->setChangeCallback(stubChangeCallback, this);
        table->addChangeMonitor(select, matchSetId, opts);
        added = true;
        // A null or empty selection means all rows, and the table itself is then listed without
        // making a result table.
        if (select && *select)
            result = rmfi::selectVerbatim(table, select);
        answerHandles(result ? result : table, response);
        if (result) {
            RMBaseTable *r = result;
            // Cleared before closing, so that if closeTable throws, the handler does not close the
            // same table again.
            result = nullptr;
            tree->closeTable(r);
        }
    } catch (...) {
        // Taken before the clean-up, whose own exceptions are swallowed, so that the answer
        // carries the first failure.
        cu_error_t *err = rmfi::mapCurrentException();
        try {
            if (result)
                tree->closeTable(result);
            if (added)
                table->removeChangeMonitor(matchSetId);
            if (locked)
                tree->unlockTables(set);
        } catch (...) {
        }
        response->responseCompleteError(err);
        if (err)
            cu_rel_error_1(err);
        return;
    }
    // Completed while the table is still locked: a change after the unlock finds the
    // DIZ daemon knowing the match set, and none falls between the answer and it.
    response->responseComplete();
    try {
        tree->unlockTables(set);
    } catch (...) {
        // Nothing left to answer it with: the request is complete.
        if (cu_error_t *err = rmfi::mapCurrentException())
            cu_rel_error_1(err);
    }
}

void RMRccp::stopMonitoringMatchSet(RMSimpleResponse *response, zt_uint64_t matchSetId)
{
    RMBaseTable *table = getResourceTable();
    cu_error_t *err = nullptr;
    if (!table) {
        err = rmfi::commonError(0x10000);
    } else {
        try {
            table->removeChangeMonitor(matchSetId);
        } catch (...) {
            err = rmfi::mapCurrentException();
        }
    }
    response->simpleResponse(err);
    if (err)
        cu_rel_error_1(err);
}

void RMRccp::connectionChanged(rm_conn_changed_t) {}

// The library's defaults of the ACL requests neither answer nor complete, and the
// daemon would wait for ever: a manager that serves none answers "not available".
void RMRccp::getClassACL(RMGetAclResponse *response)
{
    cu_error_t *err = rmfi::commonError(0x10000);
    response->getAclResponse(nullptr, err);
    if (err)
        cu_rel_error_1(err);
}
void RMRccp::setClassACL(RMSimpleResponse *response, zt_binary_t *)
{
    cu_error_t *err = rmfi::commonError(0x10000);
    response->simpleResponse(err);
    if (err)
        cu_rel_error_1(err);
}
void RMRccp::getNewResourceACL(RMGetAclResponse *response)
{
    // The qualified name bypasses virtual dispatch: a derived class that overrides getClassACL
    // does not change the answer given here, and has to override this method too.
    RMRccp::getClassACL(response);
}
void RMRccp::setNewResourceACL(RMSimpleResponse *response, zt_binary_t *acl)
{
    RMRccp::setClassACL(response, acl);
}
zt_uint64_t RMRccp::getTargetNodeId(RMClassOps)
{
    return 0;
}
void RMRccp::newResourceApplied(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int,
                                zt_structured_data_t *)
{
}
void RMRccp::newResourceCommitted(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int,
                                  zt_structured_data_t *)
{
}
void RMRccp::newResourceAborted(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int,
                                zt_structured_data_t *)
{
}
void RMRccp::delResourceApplied(zt_resource_handle_t *, zt_structured_data_t *) {}
void RMRccp::delResourceCommitted(zt_resource_handle_t *, zt_structured_data_t *) {}
void RMRccp::delResourceAborted(zt_resource_handle_t *, zt_structured_data_t *) {}
void RMRccp::chgClassApplied(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}
void RMRccp::chgClassCommitted(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}
void RMRccp::chgClassAborted(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}

// ---- notifications ----

namespace {

template <typename Call>
int notify(RMRccp *rccp, unsigned int entry, unsigned int exitWith, Call call)
{
    rmfi::info(1, entry);
    int rc = -1;
    // An unbound class sends nothing and returns -1. The entry and exit records are traced either
    // way, and the exit one carries the result.
    if (rccp->getLibraryToken())
        rc = call();
    if (rmfi::infoAt(1))
        pRmfTrace->recordMultInt32(RM_TRACE_INFO, 1, exitWith, 1, rc);
    return rc;
}

} // namespace

int RMRccp::notifyResourcesUndefined(zt_resource_handle_t **handles, unsigned int count)
{
    return notify(this, 164, 167, [&] {
        // Calls the library's own function from the untouched default table, as the other
        // notifications do.
        return pItsData->defaultRccp.NotifyResourcesUndefined(this, pItsData->token, handles, count);
    });
}
int RMRccp::notifyResourceMoved(zt_resource_handle_t *handle, zt_uint64_t value)
{
    return notify(this, 168, 171, [&] {
        // The 64-bit value travels as two ints, high half first: 0x0000000500000007 is passed as 5
        // and 7.
        return pItsData->defaultRccp.NotifyResourceMoved(this, pItsData->token, handle,
                                                         static_cast<int>(value >> 32), static_cast<int>(value));
    });
}
int RMRccp::notifyPersistentClassAttrsModified(rm_attribute_value_t *values, unsigned int count)
{
    return notify(this, 172, 175, [&] {
        return pItsData->defaultRccp.NotifyPersistentClassAttrsModified(this, pItsData->token, values, count);
    });
}
int RMRccp::notifyDynamicClassAttrsModified(rm_attribute_value_t *values, unsigned int count)
{
    return notify(this, 176, 179, [&] {
        return pItsData->defaultRccp.NotifyDynamicClassAttrsModified(this, pItsData->token, values, count);
    });
}
int RMRccp::notifyMatchSetsChanged(zt_resource_handle_t *handle, rm_match_set_change_t *changes,
                                   unsigned int count)
{
    return notify(this, 608, 611, [&] {
        return pItsData->defaultRccp.NotifyMatchSetsChanged(this, pItsData->token, handle, changes, count);
    });
}

// ---- the common checks of definitions and class attribute changes ----

void RMRccp::validateDefineParmsCommon(RMClassDef *def, zt_structured_data_t *, rm_attribute_value_t *values,
                                       unsigned int count, cu_error_t **err)
{
    if (!def)
        def = getClassDef();
    if (!def) {
        *err = rmfi::commonError(0x1000C);
        return;
    }
    // A null bit map counts as an empty set, so a definition without a list of required or invalid
    // attributes simply skips that check.
    auto bit = [](const unsigned char *set, unsigned int i) { return set && (set[i / 8] & (1u << (i % 8))); };
    int nameAt = -1;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        // Has to come first, as the checks after it index the attribute table with this id. The
        // first failing value ends the validation; when all pass, *err is left as the caller set
        // it.
        if (id < 0 || static_cast<unsigned int>(id) >= def->persResAttrCount) {
            *err = rmfi::commonError(0x10006);
            return;
        }
        // The name's position is noted only if one of the two name rules is on: 0x20 for its form,
        // 0x01 for its uniqueness. Otherwise nameAt stays -1 and the method ends before the name
        // checks.
        if ((def->properties & 0x21) && strcmp(def->pPersResAttrs[id].pName, "Name") == 0)
            nameAt = static_cast<int>(i);
        // Compares with the earlier values only, so the second occurrence is the one reported.
        for (unsigned int j = 0; j < i; ++j)
            if (values[j].rm_attribute_id == id) {
                RMPkgCommonError(0x18004, nullptr, err, def->pPersResAttrs[id].pName);
                return;
            }
        if (values[i].rm_data_type != def->pPersResAttrs[id].dataType) {
            *err = rmfi::commonError(0x10014);
            return;
        }
        if (bit(def->pInvAttrList, static_cast<unsigned int>(id))) {
            *err = rmfi::commonError(0x10006);
            return;
        }
    }
    // Walks the definition, not the given values, because a missing attribute can only be noticed
    // from that side.
    for (unsigned int a = 0; a < def->persResAttrCount; ++a) {
        if (!bit(def->pReqdAttrList, a))
            continue;
        bool given = false;
        for (unsigned int i = 0; i < count && !given; ++i)
            given = values[i].rm_attribute_id == static_cast<int>(a);
        if (!given) {
            RMPkgCommonError(0x18006, nullptr, err, def->pPersResAttrs[a].pName);
            return;
        }
    }
    if (nameAt < 0)
        return;
    const char *name = values[nameAt].rm_value.ptr_char ? values[nameAt].rm_value.ptr_char : "";
    if (def->properties & 0x20) {
        bool visible = false, quote = false;
        // The name needs at least one character that is not white space and may hold no quotes of
        // either kind. "web 1" passes; "", "   " and "it's" are refused.
        for (const char *p = name; *p; ++p) {
            if (*p == '"' || *p == '\'')
                quote = true;
            else if (!(*p == ' ' || (*p >= '\t' && *p <= '\r')))
                visible = true;
        }
        if (!visible || quote) {
            RMPkgCommonError(0x18025, nullptr, err, name);
            return;
        }
    }
    if ((def->properties & 0x01) && !getResourceTable()) {
        // Uniqueness needs the resource table: without one the name is taken as it is.
        rmfi::traceNonFatal(__func__, __LINE__, RMF_FILE, "getResourceTable", 0);
    } else if (def->properties & 0x01) {
        RMBaseTable *table = getResourceTable();
        RMBaseTable *result = nullptr;
        try {
            // Selects the rows that already have this name; one is enough to refuse it. The name
            // goes in as an argument of the expression and is not pasted into its text.
            result = table->select(rmfi::handleColumn, 1, "Name == $S", name);
            RMTableMetadata *md = result->getMetadata(0);
            const bool taken = md && md->number_of_rows > 0;
            result->freeMetadata(md);
            RMBaseTable *r = result;
            result = nullptr;
            getRmcp()->getTree()->closeTable(r);
            // Reported only after the result table has been closed. If the closing throws, the
            // handler's error is the one the caller gets.
            if (taken)
                RMPkgCommonError(0x18024, nullptr, err, name);
        } catch (...) {
            if (result) {
                try {
                    getRmcp()->getTree()->closeTable(result);
                } catch (...) {
                }
            }
            *err = rmfi::mapCurrentException();
        }
    }
}

void RMRccp::validateSetClassParmsCommon(RMClassDef *def, rm_attribute_value_t *values, cu_error_t **errs,
                                         unsigned int count)
{
    if (!def)
        def = getClassDef();
    // With no definition passed in and none in the class there is nothing to check against, and
    // errs is left untouched.
    if (def)
        rmfi::validateValues(def->pPersClassAttrs, def->persClassAttrCount, values, errs, count);
}

} // namespace kestiv_rmf
