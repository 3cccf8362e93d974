// The resource manager control point: the library connection, the class control points,
// the callback threads, the shared trees, the versioned-update objects and the node's
// identity.
#include <RMRmcp.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

#include <CException.h>
#include <cu_cluster.h>
#include <cu_rsrc_hndl.h>
#include <cu_rsrc_ids.h>

#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMStubs.h>
#include <RMTrace.h>
#include <RMTree.h>
#include <RMVerUpd.h>

#include "rmf_internal.h"
#include "rmf_node_seam.h"

namespace kestiv_rmf {

// Connects a resource manager to the resource manager library, answers its class binds and tears
// everything down in a fixed order. The constructor reads the node's identity, opens the
// connection and a tree unless its flags say otherwise, and publishes the object here last.
// Callback threads loop in RMRunnable::run dispatching library requests, while bindRCCP finds or
// creates the class control point for each requested class. Teardown ends the library first,
// because that is what lets the dispatch threads return. The lists share listLock; the thread
// table and the retry pause each have their own lock.
RMRmcp *pRMRmcp = nullptr;

namespace {

constexpr unsigned int kThreadSlots = 256;
constexpr int kQuiesced = 0x1000005;        // RM_ERR_QUIESCED
constexpr int kNotQuiesced = 0x1000006;     // RM_ERR_NOT_QUIESCED
constexpr int kClassNotValid = 0x10009;     // common error: not a valid class name
constexpr int kInvalidHandle = 0x10008;     // "Invalid object handle."
// Bounds of the retry pause in RMRunnable::run, which doubles from the first to the last: 10, 20,
// 40, 80, 160, 320, 640, then 1000 ms for as long as the same failure lasts.
constexpr long kFirstPauseMs = 10, kLastPauseMs = 1000;

struct RccpNode {
    RccpNode *next;
    RMRccp *rccp;
};
struct VerNode {
    VerNode *next;
    RMVerUpd *verUpd;
};
// One open tree shared by everyone who asked for the same path. Two opens of one path give one
// node with uses 2, and the tree is deleted by the second close.
struct TreeNode {
    TreeNode *next;
    RMTree *tree;
    unsigned int uses;
};

// A registered callback thread. A runnable handed in may be started by its owner after
// it was registered: its slot is freed only once it was seen running (or started here)
// and has ended since.
struct ThreadSlot {
    RMRunnable *runnable;
    bool started;
};

// Holds a mutex for the length of a scope, so that a throw or an early return also releases it. It
// serves the thread, pause and prepare locks as well as the list lock. Copying is deleted because
// a copy would unlock the mutex a second time.
class ListLock {
public:
    explicit ListLock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~ListLock() { pthread_mutex_unlock(m_); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    pthread_mutex_t *m_;
};

// Has the void pointer signature that pthread_cleanup_push requires of a handler.
void unlockMutex(void *m)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m));
}

} // namespace

struct RMRmcp::RMRmcpData {
    // Null means there is no connection: initRMapi connects only while it is null, and termRMapi
    // does nothing then.
    rm_lib_token_t handle = nullptr;
    // The library's default methods, kept without the stubs that initRMapi hands to rm_init.
    rm_RMCP_methods_t methods{};
    // Handed out through lock, trylock and unlock. It does not protect the lists below; those are
    // guarded by listLock.
    pthread_mutex_t lock;
    // Guards rccps, verObjs and trees. It has to be recursive: the destructor holds it while
    // cleanup and delAllVerObj reach functions that take it again.
    pthread_mutex_t listLock;
    char *name = nullptr;
    int apiArg = 0;
    RccpNode *rccps = nullptr;
    VerNode *verObjs = nullptr;
    TreeNode *trees = nullptr;
    // Points at a tree without counting a use. The constructor sets it to the tree it opens,
    // setTree may replace it, and closeClusterTree nulls it when that tree goes.
    RMTree *tree = nullptr;
    // The caller's table is kept by pointer, not copied, so it must stay valid for as long as
    // classes can be bound.
    RMClassList *classList = nullptr;
    unsigned int classCount = 0;
    cu_cluster_info_t cluster{};
    zt_uint64_t nodeId = 0;
    // The thread table has a lock of its own: managers register threads from more than
    // one thread.
    pthread_mutex_t threadLock;
    ThreadSlot slots[kThreadSlots]{};
    // Set while the library is being ended, so that a dispatch thread pausing after a
    // failed dispatch ends at once instead of dispatching again.
    pthread_mutex_t pauseLock;
    pthread_cond_t pauseCond;
    bool quiescing = false;
};

// ---- Construction and teardown -------------------------------------------------------

RMRmcp::RMRmcp(const char *rmName, int apiArg, RMClassList *classList, unsigned int classCount,
               unsigned int flags)
    : pItsData(nullptr)
{
    // Remembers whether this object started the trace. Only then may it end the trace, on a
    // failure below or in the destructor; a trace that was already running belongs to someone
    // else.
    bool madeTrace = false;
    if (!pRmfTrace) {
        RMTraceInit();
        madeTrace = true;
    }
    auto giveTraceBack = [&] {
        if (madeTrace)
            RMTraceTerm();
    };
    if (rmfi::infoAt(2) && rmName && *rmName)
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 569, 2, rmName, static_cast<int>(strlen(rmName) + 1),
                              &apiArg, static_cast<int>(sizeof apiArg));
    else
        rmfi::info(1, 568);

    RMRmcpData *d = new (std::nothrow) RMRmcpData;
    if (!d) {
        giveTraceBack();
        // Thrown outside the try block, so the trace has to be given back by hand just before.
        throw RMOperError("RMRmcp::RMRmcp", __LINE__, RMF_FILE, "malloc", 0);
    }
    // Tells the catch block what may be destroyed. If the third RMInitMutex throws, made is 2 and
    // only listLock and lock are destroyed. The pause mutex and its condition count as one step,
    // the fourth.
    int made = 0; // mutexes made so far, in declaration order
    try {
        RMInitMutex(&d->lock);
        ++made;
        RMInitMutex(&d->listLock);
        ++made;
        RMInitMutex(&d->threadLock);
        ++made;
        pthread_mutex_init(&d->pauseLock, nullptr);
        pthread_condattr_t ca;
        pthread_condattr_init(&ca);
        // The pause is timed against the monotonic clock, the same one RMRunnable::run reads for
        // its deadline, so setting the system time neither stretches nor cuts it.
        pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
        pthread_cond_init(&d->pauseCond, &ca);
        pthread_condattr_destroy(&ca);
        ++made;
        d->classList = classList;
        d->classCount = classCount;
        d->apiArg = apiArg;
        if (rmName) {
            d->name = strdup(rmName);
            if (!d->name)
                throw RMOperError("RMRmcp::RMRmcp", __LINE__, RMF_FILE, "malloc", 0);
        }
        // Must come before initRMapi and openClusterTree, which both work through pItsData.
        pItsData = d;
        // Flag bit 2 asks for the identity and the default methods without a connection: rm_init
        // is not called and handle stays null. When a node seam is present, the identity comes
        // from it instead of from the cluster calls.
        if ((flags & 2) && rmfi::nodeSeam()) {
            const rmfi::NodeSeam *seam = rmfi::nodeSeam();
            snprintf(d->cluster.cu_cluster_name, sizeof d->cluster.cu_cluster_name, "%s", seam->clusterName);
            snprintf(d->cluster.cu_cluster_ID, sizeof d->cluster.cu_cluster_ID, "%s", seam->clusterId);
            d->cluster.cu_node_number = seam->nodeNumber;
            d->nodeId = seam->nodeId;
            if (int rc = rm_get_default_RMCP_methods(&d->methods); rc != 0)
                RMMapErrorToException("RMRmcp::RMRmcp", __LINE__, RMF_FILE, "rm_get_default_RMCP_methods", rc);
        } else if (flags & 2) {
            if (int rc = cu_get_cluster_info_1(&d->cluster); rc != 0)
                RMMapErrorToException("RMRmcp::RMRmcp", __LINE__, RMF_FILE, "cu_get_cluster_info_1", rc);
            if (int rc = cu_get_node_id_1(&d->nodeId); rc != 0)
                RMMapErrorToException("RMRmcp::RMRmcp", __LINE__, RMF_FILE, "cu_get_node_id_1", rc);
            if (int rc = rm_get_default_RMCP_methods(&d->methods); rc != 0)
                RMMapErrorToException("RMRmcp::RMRmcp", __LINE__, RMF_FILE, "rm_get_default_RMCP_methods", rc);
        } else {
            initRMapi();
        }
        // Flag bit 1 leaves out the tree, so getTree returns null until setTree is called.
        if (!(flags & 1)) {
            const char *cluster = d->cluster.cu_cluster_name;
            // The cluster named "IW" has its tree under that name, and any other cluster under its
            // ID. Must follow the identity calls above, which fill in both strings.
            d->tree = openClusterTree(strcmp(cluster, "IW") == 0 ? "IW" : d->cluster.cu_cluster_ID);
        }
    } catch (...) {
        // A handle is set here only when openClusterTree failed after initRMapi had connected. The
        // connection has to be ended before this object's data is freed, because the library was
        // given a pointer to the object.
        if (d->handle) {
            rm_quiesce(d->handle);
            while (rm_term(d->handle) == kNotQuiesced)
                usleep(10000);
        }
        for (TreeNode *n = d->trees; n;) {
            TreeNode *next = n->next;
            delete n->tree;
            delete n;
            n = next;
        }
        free(d->name);
        if (made > 3) {
            pthread_cond_destroy(&d->pauseCond);
            pthread_mutex_destroy(&d->pauseLock);
        }
        if (made > 2)
            pthread_mutex_destroy(&d->threadLock);
        if (made > 1)
            pthread_mutex_destroy(&d->listLock);
        if (made > 0)
            pthread_mutex_destroy(&d->lock);
        delete d;
        pItsData = nullptr;
        giveTraceBack();
        throw;
    }
    // Ownership of the trace is recorded only once nothing more can throw; until then
    // giveTraceBack handles it.
    if (madeTrace)
        rmfi::rmfTraceOwnedByRmcp = true;
    // Published last, so a constructor that throws never leaves the global pointing at a dead
    // object.
    pRMRmcp = this;
    rmfi::info(1, 570);
}

RMRmcp::~RMRmcp()
{
    rmfi::info(1, 571);
    RMRmcpData *d = pItsData;
    pRMRmcp = nullptr;
    // The library is ended before the list lock is taken: a dispatch thread inside a
    // bind that waits for the list lock would otherwise never let the quiesce complete.
    termRMapi();
    pthread_mutex_lock(&d->listLock);
    cleanup();
    delAllVerObj();
    for (TreeNode *n = d->trees; n;) {
        TreeNode *next = n->next;
        delete n->tree;
        delete n;
        n = next;
    }
    d->trees = nullptr;
    // The threads must be gone before the pause lock and condition are destroyed below, because
    // RMRunnable::run waits on both.
    cleanupCallbackThreads();
    free(d->name);
    d->name = nullptr;
    pthread_mutex_unlock(&d->listLock);
    pthread_cond_destroy(&d->pauseCond);
    pthread_mutex_destroy(&d->pauseLock);
    pthread_mutex_destroy(&d->threadLock);
    pthread_mutex_destroy(&d->listLock);
    pthread_mutex_destroy(&d->lock);
    delete d;
    pItsData = nullptr;
    rmfi::info(1, 572);
    // The trace is ended after the last trace record, and only when the constructor started it.
    if (rmfi::rmfTraceOwnedByRmcp) {
        rmfi::rmfTraceOwnedByRmcp = false;
        RMTraceTerm();
    }
}

void RMRmcp::initRMapi()
{
    RMRmcpData *d = pItsData;
    // A second call while connected changes nothing; after termRMapi the call connects again.
    if (d->handle)
        return;
    if (int rc = cu_get_cluster_info_1(&d->cluster); rc != 0)
        RMMapErrorToException("RMRmcp::initRMapi", __LINE__, RMF_FILE, "cu_get_cluster_info_1", rc);
    if (int rc = cu_get_node_id_1(&d->nodeId); rc != 0)
        RMMapErrorToException("RMRmcp::initRMapi", __LINE__, RMF_FILE, "cu_get_node_id_1", rc);
    if (int rc = rm_get_default_RMCP_methods(&d->methods); rc != 0)
        RMMapErrorToException("RMRmcp::initRMapi", __LINE__, RMF_FILE, "rm_get_default_RMCP_methods", rc);
    // The stubs go into a copy so that methods keeps the library's defaults. With the stubs in
    // methods itself, asyncError would call stubAsyncError instead of the default handler.
    rm_RMCP_methods_t patched = d->methods;
    patched.BindRCCP = stubBindRCCP;
    patched.UnbindRCCP = stubUnbindRCCP;
    patched.ConnectionChanged = stubConnectionChangedRmcp;
    patched.AsyncError = stubAsyncError;
    {
        ListLock g(&d->pauseLock);
        // Clears what an earlier termRMapi set. Otherwise, after a reconnect, a dispatch thread
        // would end at its first failed dispatch instead of pausing and trying again.
        d->quiescing = false;
    }
    rm_lib_token_t handle = nullptr;
    if (int rc = rm_init(d->name, d->apiArg, this, &patched, &handle); rc != 0)
        RMMapErrorToException("RMRmcp::initRMapi", __LINE__, RMF_FILE, "rm_init", rc);
    // Stored only after rm_init succeeded, so a failed attempt leaves the object unconnected.
    d->handle = handle;
}

// Ends the connection and waits until the library has let go of it. Failures are traced and not
// thrown, which lets the destructor rely on it, and repeated calls return at once.
void RMRmcp::termRMapi()
{
    RMRmcpData *d = pItsData;
    if (!d->handle)
        return;
    {
        ListLock g(&d->pauseLock);
        // Set and broadcast under pauseLock before the quiesce, so a thread in its retry pause
        // wakes now, and one about to pause sees the flag before it waits.
        d->quiescing = true;
        pthread_cond_broadcast(&d->pauseCond);
    }
    if (int rc = rm_quiesce(d->handle); rc != 0)
        rmfi::traceNonFatal("RMRmcp::termRMapi", __LINE__, RMF_FILE, "rm_quiesce", rc);
    for (;;) {
        const int rc = rm_term(d->handle);
        // The quiesce is still under way, so the call is repeated every 10 ms with no upper limit:
        // a callback that does not return holds up the teardown here. Any other result ends the
        // loop.
        if (rc == kNotQuiesced) {
            usleep(10000);
            continue;
        }
        if (rc != 0)
            rmfi::traceNonFatal("RMRmcp::termRMapi", __LINE__, RMF_FILE, "rm_term", rc);
        break;
    }
    // Cleared even when rm_term failed, so that the second call, made from cleanup, does not use
    // the token again.
    d->handle = nullptr;
}

namespace {
// Deletes each resource control point it is given. The nonzero result follows the convention of
// enumerateRccps, where 0 ends the walk.
int deleteRcp(void *, RMRcp *rcp, int)
{
    delete rcp;
    return 1;
}
} // namespace

// Takes the head of the list again on each round instead of following next pointers, because
// deleting a class control point changes the list. A class's resource control points are deleted
// before the class itself.
void RMRmcp::cleanup()
{
    termRMapi();
    // No list lock: each class control point's destructor takes itself off the list.
    while (RccpNode *first = pItsData->rccps) {
        RMRccp *rccp = first->rccp;
        rccp->enumerateRcps(deleteRcp, nullptr);
        delete rccp;
        // Only the pointer's value is compared; the deleted object is not touched. Without this
        // step a class left at the head would be deleted again on the next round.
        if (pItsData->rccps && pItsData->rccps->rccp == rccp)
            removeRccp(rccp); // a class that did not take itself off
    }
}

// ---- Identity and locking ------------------------------------------------------------

char *RMRmcp::getResourceManagerName()
{
    return pItsData->name;
}
char *RMRmcp::getClusterId()
{
    return pItsData->cluster.cu_cluster_ID;
}
char *RMRmcp::getClusterName()
{
    return pItsData->cluster.cu_cluster_name;
}
int RMRmcp::getNodeNumber()
{
    return pItsData->cluster.cu_node_number;
}
zt_uint64_t RMRmcp::getNodeId()
{
    return pItsData->nodeId;
}
int RMRmcp::lock()
{
    return pthread_mutex_lock(&pItsData->lock);
}
int RMRmcp::trylock()
{
    return pthread_mutex_trylock(&pItsData->lock);
}
int RMRmcp::unlock()
{
    return pthread_mutex_unlock(&pItsData->lock);
}

// Holds the control point's general lock for a scope. The pointer is not checked, so it must be
// non-null and outlive this object.
lockRmcp::lockRmcp(RMRmcp *rmcp) : pItsRmcp(rmcp)
{
    pItsRmcp->lock();
}
lockRmcp::~lockRmcp()
{
    pItsRmcp->unlock();
}

// ---- Virtual operations --------------------------------------------------------------

void RMRmcp::connectionChanged(rm_conn_changed_t) {}

RMTree *RMRmcp::getTree()
{
    return pItsData->tree;
}

// Stores the pointer only. No use is counted, and a tree that did not come from openClusterTree is
// not deleted by the destructor.
void RMRmcp::setTree(RMTree *tree)
{
    pItsData->tree = tree;
}

// The fallback used when there is no class table: it refuses every name, so a manager without a
// table has to override it to support any class.
RMRccp *RMRmcp::createRCCP(char *, cu_error_t **err)
{
    RMPkgCommonError(kClassNotValid, nullptr, err);
    return nullptr;
}

// Answers each item on its own, with a class control point or an error, so one bad class does not
// stop the rest. The class is looked up by id first; only an unknown one is created, through the
// class table when there is one and through createRCCP otherwise.
void RMRmcp::bindRCCP(RMBindRCCPResponse *response, rm_bind_RCCP_data_t *data, unsigned int count)
{
    RMRmcpData *d = pItsData;
    for (unsigned int i = 0; i < count; ++i) {
        void *token = data[i].rm_lib_token;
        RMRccp *rccp = findRccpById(data[i].rm_class_id);
        cu_error_t *err = nullptr;
        if (!rccp) {
            char name[48];
            if (getResourceClassName(data[i].rm_class_id, name, sizeof name) != 0) {
                RMPkgCommonError(kClassNotValid, nullptr, &err);
            } else {
                try {
                    if (!d->classList || d->classCount == 0) {
                        rccp = createRCCP(name, &err);
                    } else {
                        for (unsigned int k = 0; k < d->classCount; ++k) {
                            RMClassList &c = d->classList[k];
                            // Entries without a name are skipped. If no entry matches, both rccp
                            // and err stay null and the "not valid" error is made further down.
                            if (!c.pClassName || strcmp(c.pClassName, name) != 0)
                                continue;
                            // The data initializer is optional and runs before the class control
                            // point is made. pRccpInit is called unchecked, so every named entry
                            // must have one.
                            if (c.pDataInit)
                                c.pDataInit(name, this);
                            rccp = c.pRccpInit(name, this);
                            break;
                        }
                    }
                } catch (const std::exception &e) {
                    // createRCCP may have set an error before it threw; it is released so that the
                    // exception's error can take its place.
                    if (err)
                        cu_rel_error_1(err);
                    err = RMMapExceptionToError(e);
                    rccp = nullptr;
                }
            }
        }
        if (!rccp) {
            if (!err)
                RMPkgCommonError(kClassNotValid, nullptr, &err);
            response->bindRCCPErrorResponse(token, err);
            if (err)
                cu_rel_error_1(err);
            continue;
        }
        // An error reported along with a usable class control point is dropped, and the bind
        // counts as a success.
        if (err)
            cu_rel_error_1(err);
        response->bindRCCPResponse(token, rccp);
        rccp->setLibraryToken(token);
    }
    response->responseComplete();
}

// Only breaks the tie to the library: the class control points stay in the list and are not
// deleted, so a later bind of the same class finds them again.
void RMRmcp::unbindRCCP(RMUnbindRCCPResponse *response, RMRccp **rccps, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        RMRccp *rccp = rccps[i];
        // Because the token is cleared after the answer, a class listed twice in one call succeeds
        // the first time and gets the invalid handle error the second time.
        if (rccp && rccp->getLibraryToken()) {
            response->unbindRCCPResponse(rccp->getLibraryToken(), nullptr);
            rccp->setLibraryToken(nullptr);
        } else {
            // Kept as it always was: this error has no catalog.
            cu_error_t *err = nullptr;
            cu_pkg_error_1(&err, kInvalidHandle, nullptr, nullptr, 0, 0, "Invalid object handle.");
            response->unbindRCCPResponse(nullptr, err);
            if (err)
                cu_rel_error_1(err);
        }
    }
    response->responseComplete();
}

// Passes the error on to the library's default handler, if it has one.
void RMRmcp::asyncError(rm_async_error_level_t level, int code, cu_error_t *error)
{
    if (pItsData->methods.AsyncError)
        pItsData->methods.AsyncError(this, level, code, error);
}

// ---- Trees -----------------------------------------------------------------------------

RMTree *RMRmcp::openClusterTree(const char *clusterOrPath)
{
    RMRmcpData *d = pItsData;
    ListLock g(&d->listLock);
    const char *arg = clusterOrPath ? clusterOrPath : "";
    rmfi::infoText(1, 886, arg);
    char path[4096];
    // A name is turned into a registry path under the system root, so "IW" gives
    // /var/zt/IW/registry/local_tree there; an argument starting with a slash is used as the path
    // itself.
    if (arg[0] != '/') {
        const std::string root = rmfi::systemPath("");
        // snprintf returns the length it needed, so a result of 4096 or more means the path was
        // cut. The longest path accepted is 4095 characters plus the terminator.
        if (snprintf(path, sizeof path, "%s/var/zt/%s/registry/local_tree", root.c_str(), arg) >=
            static_cast<int>(sizeof path))
            throw RMPathTooLong();
    } else {
        if (strlen(arg) >= sizeof path)
            throw RMPathTooLong();
        strcpy(path, arg);
    }
    // Trees are matched by exact path text, so two spellings of one directory open two trees.
    TreeNode *n = d->trees;
    while (n && strcmp(n->tree->getPath(), path) != 0)
        n = n->next;
    if (!n) {
        n = new (std::nothrow) TreeNode{nullptr, nullptr, 0};
        if (!n)
            throw RMOperError("RMRmcp::openClusterTree", __LINE__, RMF_FILE, "malloc", 0);
        try {
            n->tree = new RMTree(path);
        } catch (...) {
            // The node is not yet linked, so a tree that fails to open leaves the list as it was.
            delete n;
            throw;
        }
        n->next = d->trees;
        d->trees = n;
    }
    // A new node starts at 0 and becomes 1 here; each later open of the path adds one and needs
    // its own closeClusterTree.
    ++n->uses;
    rmfi::info(1, 887);
    return n->tree;
}

// Gives back one use, and deletes the tree with the last one. A tree that is not in the list is
// ignored.
void RMRmcp::closeClusterTree(RMTree *tree)
{
    RMRmcpData *d = pItsData;
    ListLock g(&d->listLock);
    rmfi::info(1, 888);
    for (TreeNode **p = &d->trees; *p; p = &(*p)->next) {
        TreeNode *n = *p;
        if (n->tree != tree)
            continue;
        if (--n->uses == 0) {
            *p = n->next;
            // The default tree must not outlive its object, so getTree returns null from here on.
            if (d->tree == tree)
                d->tree = nullptr;
            delete n->tree;
            delete n;
        }
        break;
    }
    rmfi::info(1, 889);
}

// ---- Class control points and versioned-update objects ------------------------------

void RMRmcp::addRccp(RMRccp *rccp)
{
    ListLock g(&pItsData->listLock);
    RccpNode *n = new (std::nothrow) RccpNode{pItsData->rccps, rccp};
    if (!n)
        throw RMOperError("RMRmcp::addRccp", __LINE__, RMF_FILE, "malloc", 0);
    pItsData->rccps = n;
}

// Walks the links rather than the nodes, so the first entry is unlinked like any other. One
// matching entry is removed, and an unknown pointer changes nothing.
void RMRmcp::removeRccp(RMRccp *rccp)
{
    ListLock g(&pItsData->listLock);
    for (RccpNode **p = &pItsData->rccps; *p; p = &(*p)->next) {
        if ((*p)->rccp == rccp) {
            RccpNode *n = *p;
            *p = n->next;
            delete n;
            return;
        }
    }
}

// Returns null when no class has the id. The lock is released on return, so nothing here keeps the
// object alive for the caller.
RMRccp *RMRmcp::findRccpById(unsigned short classId)
{
    ListLock g(&pItsData->listLock);
    for (RccpNode *n = pItsData->rccps; n; n = n->next)
        if (static_cast<unsigned short>(n->rccp->getResourceClassId()) == classId)
            return n->rccp;
    return nullptr;
}

RMRccp *RMRmcp::findRccpByName(const char *className)
{
    ListLock g(&pItsData->listLock);
    for (RccpNode *n = pItsData->rccps; n; n = n->next) {
        const char *name = n->rccp->getResourceClassName();
        if (name && className && strcmp(name, className) == 0)
            return n->rccp;
    }
    return nullptr;
}

// Calls fn for each class control point, newest first, until it returns 0. The third argument is 1
// for the last entry. The list lock is held during the calls, so other threads cannot change the
// list meanwhile.
void RMRmcp::enumerateRccps(int (*fn)(void *, RMRccp *, int), void *userData)
{
    ListLock g(&pItsData->listLock);
    for (RccpNode *n = pItsData->rccps; n;) {
        // Read before the call, so that fn may remove or delete the entry it was given. It must
        // not remove the following one.
        RccpNode *next = n->next;
        if (fn(userData, n->rccp, next == nullptr) == 0)
            return;
        n = next;
    }
}

void RMRmcp::addVerObj(RMVerUpd *verUpd)
{
    ListLock g(&pItsData->listLock);
    VerNode *n = new (std::nothrow) VerNode{pItsData->verObjs, verUpd};
    if (!n)
        throw RMOperError("RMRmcp::addVerObj", __LINE__, RMF_FILE, "malloc", 0);
    pItsData->verObjs = n;
}

void RMRmcp::removeVerObj(RMVerUpd *verUpd)
{
    ListLock g(&pItsData->listLock);
    for (VerNode **p = &pItsData->verObjs; *p; p = &(*p)->next) {
        if ((*p)->verUpd == verUpd) {
            VerNode *n = *p;
            *p = n->next;
            delete n;
            return;
        }
    }
}

// Needs both matches: the object holds the class, and its cluster name equals clusterName. A null
// name on either side never matches.
RMVerUpd *RMRmcp::findVerObjByClass(const char *className, const char *clusterName)
{
    constexpr zt_uint32_t kClassType = 255;
    ListLock g(&pItsData->listLock);
    for (VerNode *n = pItsData->verObjs; n; n = n->next) {
        if (!n->verUpd->isObjectPresent(kClassType, className))
            continue;
        const char *cluster = n->verUpd->getClusterName();
        if (cluster && clusterName && strcmp(cluster, clusterName) == 0)
            return n->verUpd;
    }
    return nullptr;
}

void RMRmcp::delAllVerObj()
{
    ListLock g(&pItsData->listLock);
    while (VerNode *n = pItsData->verObjs) {
        RMVerUpd *v = n->verUpd;
        // Taken off the list before the delete, so the loop moves on whether or not the destructor
        // also calls removeVerObj.
        removeVerObj(v);
        delete v;
    }
}

// ---- Library services ------------------------------------------------------------------

int RMRmcp::dispatchRequests(rm_dispatch_opts_t opts)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordUint32(RM_TRACE_INFO, 2, 48, opts);
    else
        rmfi::info(1, 47);
    const int rc = pItsData->methods.DispatchRequests(pItsData->handle, opts);
    if (rmfi::infoAt(2))
        pRmfTrace->recordInt32(RM_TRACE_INFO, 2, 50, rc);
    else
        rmfi::info(1, 49);
    return rc;
}

int RMRmcp::getDescriptor(int *fd)
{
    rmfi::info(1, 51);
    const int rc = pItsData->methods.GetDescriptor(pItsData->handle, fd);
    // The descriptor is read for the trace only after success and with a non-null pointer;
    // otherwise -1 is recorded.
    if (rmfi::infoAt(2))
        pRmfTrace->recordMultInt32(RM_TRACE_INFO, 2, 53, 2, rc, fd && rc == 0 ? *fd : -1);
    else
        rmfi::info(1, 52);
    return rc;
}

int RMRmcp::freeDescriptor(int fd)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordInt32(RM_TRACE_INFO, 2, 55, fd);
    else
        rmfi::info(1, 54);
    const int rc = pItsData->methods.FreeDescriptor(pItsData->handle, fd);
    if (rmfi::infoAt(2))
        pRmfTrace->recordInt32(RM_TRACE_INFO, 2, 57, rc);
    else
        rmfi::info(1, 56);
    return rc;
}

int RMRmcp::getResourceClassId(const char *name, unsigned short *id)
{
    if (rmfi::infoAt(2))
        rmfi::infoText(2, 59, name);
    else
        rmfi::info(1, 58);
    diz_resource_class_id_t got = 0;
    const rmfi::NodeSeam *seam = rmfi::nodeSeam();
    unsigned short byName = 0;
    // A node seam answers in place of the library, through a variable of its own because it writes
    // an unsigned short. Without a seam, a null id is passed on to the library as null.
    const int rc = seam ? seam->classId(name, &byName)
                        : pItsData->methods.GetResourceClassId(pItsData->handle, name, id ? &got : nullptr);
    if (seam)
        got = byName;
    // The caller's variable is written only on success, so on failure it keeps its old value.
    if (rc == 0 && id)
        *id = got;
    if (rmfi::infoAt(2))
        pRmfTrace->recordMultInt32(RM_TRACE_INFO, 2, 61, 2, rc, rc == 0 ? static_cast<int>(got) : -1);
    else
        rmfi::info(1, 60);
    return rc;
}

int RMRmcp::getResourceClassName(unsigned short id, char *buffer, unsigned int size)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordMultUint32(RM_TRACE_INFO, 2, 63, 2, static_cast<unsigned int>(id), size);
    else
        rmfi::info(1, 62);
    const rmfi::NodeSeam *seam = rmfi::nodeSeam();
    const int rc = seam ? seam->className(id, buffer, size)
                        : pItsData->methods.GetResourceClassName(pItsData->handle, id, buffer, size);
    if (rmfi::infoAt(2)) {
        // After a failure the buffer may hold no valid string, so an empty one is traced instead.
        const char *name = rc == 0 && buffer ? buffer : "";
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 65, 2, &rc, static_cast<int>(sizeof rc), name,
                              static_cast<int>(strlen(name) + 1));
    } else {
        rmfi::info(1, 64);
    }
    return rc;
}

// ---- Threads ---------------------------------------------------------------------------

RMRunnable::RMRunnable(unsigned int stackSize, char privateStack, unsigned int guardSize, int blockSignals)
    : kestiv_base::CRunnable(stackSize, privateStack, guardSize, blockSignals)
{
}

RMRunnable::~RMRunnable() = default;

// The body of a callback thread. It dispatches until the library reports that it is quiesced, or
// until termRMapi ends a retry pause. Any other result, 0 included, leads to a pause and another
// try.
void *RMRunnable::run(void *arg)
{
    RMRmcp *rmcp = static_cast<RMRmcp *>(arg);
    RMRmcp::RMRmcpData *d = rmcp->pItsData;
    int last = 0;
    bool failing = false;
    long pauseMs = kFirstPauseMs;
    for (;;) {
        const int rc = rmcp->dispatchRequests(RM_DISPATCH_ASSIGN_THREAD);
        if (rc == kQuiesced)
            break;
        // A failure is traced once per run of equal results, and the dispatch is tried
        // again after a pause that doubles, so that a library that keeps refusing does
        // not make the thread spin; the quiesce ends the pause at once.
        if (!failing || rc != last) {
            rmfi::traceNonFatal("RMRunnable::run", __LINE__, RMF_FILE, "DispatchRequests", rc);
            last = rc;
            failing = true;
            pauseMs = kFirstPauseMs;
        }
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += pauseMs / 1000;
        until.tv_nsec += (pauseMs % 1000) * 1000000L;
        // One carry is enough, as both parts are below a second. With 500000000 ns on the clock
        // and a pause of 640 ms the sum is 1140000000, which becomes 140000000 and one second
        // more.
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        // Declared outside the push and pop pair, because those may be macros that open and close
        // a block of their own.
        bool ending = false;
        pthread_mutex_lock(&d->pauseLock);
        // pthread_cond_timedwait is a cancellation point and takes the mutex back before the
        // thread is cancelled. The handler then releases it; otherwise termRMapi would block on
        // pauseLock.
        pthread_cleanup_push(unlockMutex, &d->pauseLock);
        // Waits again after a spurious wakeup, since the deadline is absolute and does not move.
        while (!d->quiescing && pthread_cond_timedwait(&d->pauseCond, &d->pauseLock, &until) != ETIMEDOUT) {
        }
        ending = d->quiescing;
        // The argument 1 runs the handler, which is the normal unlock.
        pthread_cleanup_pop(1);
        if (ending)
            break;
        pauseMs = pauseMs * 2 > kLastPauseMs ? kLastPauseMs : pauseMs * 2;
    }
    return nullptr;
}

void RMRmcp::start(unsigned long *threadId)
{
    startCallbackThread(threadId, nullptr);
}

// Registers a runnable, or makes and starts one when none is given. The table takes ownership: the
// runnable is deleted here once its thread has ended, or in cleanupCallbackThreads. The pass over
// the slots also frees those of ended threads.
void RMRmcp::startCallbackThread(unsigned long *threadId, RMRunnable *runnable)
{
    RMRmcpData *d = pItsData;
    ListLock g(&d->threadLock);
    int free = -1;
    for (unsigned int i = 0; i < kThreadSlots; ++i) {
        ThreadSlot &s = d->slots[i];
        if (s.runnable) {
            // Joined and freed once its thread has ended (a thread id of an ended thread
            // that nobody joined names nothing the thread library could be asked about).
            if (s.runnable->getRunning()) {
                s.started = true;
            } else if (s.started) {
                RMRunnable *r = s.runnable;
                // The slot is emptied before the stop and delete, so a throw from either does not
                // leave a pointer that would be deleted again.
                s.runnable = nullptr;
                s.started = false;
                try {
                    r->syncStop();
                    delete r;
                } catch (const std::exception &e) {
                    RMMapException("RMRmcp::startCallbackThread", __LINE__, RMF_FILE, "RMRunnable::~RMRunnable", e);
                }
            }
        }
        // Checked after the cleanup above, so a slot freed in this pass can be used at once. The
        // first free one is kept, but the loop runs on to look at the remaining threads.
        if (!s.runnable && free < 0)
            free = static_cast<int>(i);
    }
    // Nothing has been stored yet, so a runnable handed in still belongs to the caller when this
    // throws.
    if (free < 0)
        throw RMTooManyThreads("RMRmcp::startCallbackThread", __LINE__, RMF_FILE);
    ThreadSlot &s = d->slots[free];
    pthread_t id = 0;
    if (runnable) {
        s.runnable = runnable;
        id = runnable->getThreadId();
        s.started = id != 0;
        if (!s.started) {
            // Started and ended already, or not started yet (its owner starts it, not
            // at the same time as handing it in): only an ended thread can be joined.
            try {
                void *result = nullptr;
                runnable->join(&result);
                // The join succeeded, so the thread has already ended and the next pass may free
                // the slot. If the join throws, started stays false and the slot is kept until the
                // thread is seen running.
                s.started = true;
            } catch (const kestiv_base::CException &) {
            }
        }
    } else {
        RMRunnable *r = nullptr;
        try {
            r = new RMRunnable(0, 0, 1, 1);
        } catch (const std::exception &e) {
            RMMapException("RMRmcp::startCallbackThread", __LINE__, RMF_FILE, "RMRunnable::RMRunnable", e);
        }
        s.runnable = r;
        s.started = true;
        try {
            id = r->start(this);
        } catch (const std::exception &e) {
            // The thread never ran, so the slot is emptied and the runnable deleted before the
            // error is passed on.
            s.runnable = nullptr;
            s.started = false;
            delete r;
            RMMapException("RMRmcp::startCallbackThread", __LINE__, RMF_FILE, "RMRunnable::start", e);
        }
    }
    // The id is 0 for a runnable that was handed in before its owner started it.
    if (threadId)
        *threadId = static_cast<unsigned long>(id);
}

// Stops and deletes every registered runnable, those handed in by callers too. The library should
// be ended first, as the destructor does, because a dispatch thread returns from its loop on the
// quiesce.
void RMRmcp::cleanupCallbackThreads()
{
    RMRmcpData *d = pItsData;
    ListLock g(&d->threadLock);
    for (ThreadSlot &s : d->slots) {
        if (!s.runnable)
            continue;
        RMRunnable *r = s.runnable;
        s.runnable = nullptr;
        s.started = false;
        r->syncStop();
        delete r;
    }
}

// ---- Resource handles --------------------------------------------------------------

void RMRmcp::makeResourceHandles(unsigned short classId, unsigned int location, unsigned int fixed,
                                 unsigned int count, zt_resource_handle_t *out)
{
    // Shared by all callers in the process, since the id generator is set up once and not per
    // object.
    static pthread_mutex_t prepareLock = PTHREAD_MUTEX_INITIALIZER;
    static bool prepared = false;
    {
        ListLock g(&prepareLock);
        if (!prepared && !rmfi::nodeSeam()) {
            if (int rc = cu_gen_rsrc_ids_init_1(); rc != 0)
                RMMapErrorToException("RMRccp::makeResourceHandle", __LINE__, RMF_FILE, "cu_create_uuids_init", rc);
            // Set only after the setup succeeded, so a failed one is tried again by the next call.
            // With a node seam the flag stays false, as the generator is not used.
            prepared = true;
        }
    }
    // A handle that is not fixed carries no node: location 3 with fixed 0 becomes 0xffff, while
    // with any nonzero fixed it stays 3 and the handle is marked 1.
    if (!fixed)
        location = 0xffff;
    // Each handle gets a new id of its own. If an id cannot be made, the entries before it have
    // already been written to out.
    for (unsigned int i = 0; i < count; ++i) {
        zt_resource_id_t id;
        const int rc = rmfi::nodeSeam() ? rmfi::newResourceIds(rmfi::nodeSeam()->nodeId, &id, 1) : cu_gen_rsrc_ids_1(&id, 1);
        if (rc != 0)
            RMMapErrorToException("RMRccp::makeResourceHandle", __LINE__, RMF_FILE, "cu_create_uuids", rc);
        out[i] = cu_gen_resource_handle_ext_1(id, static_cast<zt_uint16_t>(location), classId, fixed ? 1 : 0);
    }
}

} // namespace kestiv_rmf
