// rmf-area: control
// The resource manager control point: the one object per resource manager process
// through which the RM API library reaches the manager. It initialises the library
// (rm_init) with a method table whose bind, unbind, connection and asynchronous-error
// entries are the framework's stubs; creates the class control points when the DIZ
// daemon binds a class (through the manager's class list or its createRCCP) and keeps
// them; runs up to 256 callback threads, by default RMRunnable threads that lend
// themselves to the library's dispatcher; shares the manager's registry trees by use
// count; keeps the versioned-update objects; holds the node's cluster identity and
// makes resource handles. A manager derives its own class (overriding getTree,
// createRCCP, asyncError), builds it after its daemon object, calls start, runs the
// controller loop, calls cleanup and deletes it through its own type.
//
// Failures throw the exceptions of RMExceptions.h (RMOperError naming the failing call,
// RMTooManyThreads). Lock order: the control point lock, then the list lock (class,
// versioned-update and tree lists), then a class control point's own lock; both locks
// are recursive.
#ifndef KESTIV_RMF_RMRMCP_H
#define KESTIV_RMF_RMRMCP_H

#include <CRunnable.h>
#include <cu_error.h>
#include <rm_api.h>
#include <zt.h>

namespace kestiv_rmf {

class RMRccp;
class RMRmcp;
class RMTree;
class RMVerUpd;
class RMBindRCCPResponse;
class RMUnbindRCCPResponse;

// One resource class the manager can serve: pDataInit (may be null) is called once as
// (class name, control point) just before pRccpInit creates the class control point.
struct RMClassList {
    char *pClassName;
    void (*pDataInit)(char *className, RMRmcp *rmcp);
    RMRccp *(*pRccpInit)(char *className, RMRmcp *rmcp);
};

// A dispatch thread: run(control point) calls dispatchRequests(RM_DISPATCH_ASSIGN_THREAD)
// until the library is quiesced (0x1000005). Any other result is traced once per run of
// equal results and retried after a pause that doubles from 10 ms to 1 s; termRMapi
// ends the pause, and the loop, at once.
// Managers derive their own worker threads from it.
class ZT_EXPORT RMRunnable : public kestiv_base::CRunnable {
public:
    // Passed to the thread base unchanged.
    RMRunnable(unsigned int stackSize, char privateStack, unsigned int guardSize,
               int blockSignals);
    // Virtual: the control point deletes the threads it registered through this type.
    virtual ~RMRunnable();
    void *run(void *arg) override;
};

class ZT_EXPORT RMRmcp {
public:
    // flags bit 0 (1): open no cluster tree; bit 1 (2): do not initialise the RM API
    // (the framework without serving requests). Managers pass (name, 1, null, 0, 1).
    // Reads the cluster information and node id, makes "_RMF" when missing, and sets
    // pRMRmcp last; throws RMOperError ("RMRmcp::RMRmcp" or "RMRmcp::initRMapi" with the
    // failing call) and leaves pRMRmcp unchanged then.
    RMRmcp(const char *rmName, int apiArg, RMClassList *classList, unsigned int classCount,
           unsigned int flags);
    // Clears pRMRmcp, ends the library, then under the list lock cleanup(), deletes the versioned-update objects and every tree left,
    // stops and deletes the callback threads. Not virtual: delete through the derived type.
    ~RMRmcp();
    RMRmcp(const RMRmcp &) = delete;
    RMRmcp &operator=(const RMRmcp &) = delete;

    // Virtual operations, in slot order.
    // The connection to the DIZ daemon changed; the default does nothing.
    virtual void connectionChanged(rm_conn_changed_t state);
    // The tree the framework uses for this manager's classes (set by the constructor or
    // setTree).
    virtual RMTree *getTree();
    // Creates the class control point of className when there is no class list; the
    // default creates none: *err = common error 0x10009 (the caller's), null returned.
    virtual RMRccp *createRCCP(char *className, cu_error_t **err);
    // Binds each class (an existing class control point, else one from the class list or
    // createRCCP), answering each entry and completing the response; a class that
    // cannot be bound gets an error answer of its own.
    virtual void bindRCCP(RMBindRCCPResponse *response, rm_bind_RCCP_data_t *data,
                          unsigned int count);
    // Clears each class's library token (an unbound one is answered 0x10008 "Invalid
    // object handle."); the class control points stay.
    virtual void unbindRCCP(RMUnbindRCCPResponse *response, RMRccp **rccps,
                            unsigned int count);
    // An asynchronous error of the library; the default passes it to the library's own
    // default method, which records it in the trace.
    virtual void asyncError(rm_async_error_level_t level, int code, cu_error_t *error);

    // Initialise and end the library connection; both safe to repeat. termRMapi quiesces
    // (ending every dispatch thread's loop), then retries rm_term every 10 ms while the
    // quiesce is not complete; failures are only traced.
    void initRMapi();
    void termRMapi();
    // termRMapi, then deletes every resource and class control point.
    void cleanup();

    // The manager name, cluster id, cluster name ("IW" on a node in no cluster), node
    // number and 64-bit node id; the strings belong to the control point.
    char *getResourceManagerName();
    char *getClusterId();
    char *getClusterName();
    int getNodeNumber();
    zt_uint64_t getNodeId();
    // The control point lock, with the thread library's codes (trylock: EBUSY).
    int lock();
    int trylock();
    int unlock();

    void setTree(RMTree *tree);
    // The shared tree of "/var/zt/<clusterOrPath>/registry/local_tree", or of the path
    // itself when it begins with '/', opened on first use; each open is one use.
    RMTree *openClusterTree(const char *clusterOrPath);
    // Releases one use; the last deletes the tree. A tree not listed changes nothing.
    void closeClusterTree(RMTree *tree);

    // The class control point list (newest first), under the list lock: add (RMOperError
    // "RMRmcp::addRccp" "malloc"), remove (nothing when absent), find by 16-bit class id
    // or exact class name (null when none), and walk it: fn is called under the list
    // lock with isLast 1 for the final entry and stops the walk by returning 0.
    void addRccp(RMRccp *rccp);
    void removeRccp(RMRccp *rccp);
    RMRccp *findRccpById(unsigned short classId);
    RMRccp *findRccpByName(const char *className);
    void enumerateRccps(int (*fn)(void *userData, RMRccp *rccp, int isLast), void *userData);

    // The versioned-update objects (they register themselves): the first that holds the
    // class className of cluster clusterName, null when none; delAllVerObj deletes all.
    void addVerObj(RMVerUpd *verUpd);
    void removeVerObj(RMVerUpd *verUpd);
    RMVerUpd *findVerObjByClass(const char *className, const char *clusterName);
    void delAllVerObj();

    // The library services, with their results unchanged.
    int dispatchRequests(rm_dispatch_opts_t opts);
    int getDescriptor(int *fd);
    int freeDescriptor(int fd);
    int getResourceClassId(const char *name, unsigned short *id);
    int getResourceClassName(unsigned short id, char *buffer, unsigned int size);

    // startCallbackThread(threadId, null).
    void start(unsigned long *threadId);
    // Registers a callback thread in the first free slot of 256 (slots of ended threads
    // are joined and freed first; a runnable handed in counts as ended once it was seen
    // running, or had run when handed in, and no longer runs): without runnable a
    // new RMRunnable(0, 0, 1, 1) is made and started; a runnable is only recorded, its
    // owner starts it. *threadId (when given) gets the thread's id. RMTooManyThreads
    // when all slots hold live threads. The thread table has a lock of its own.
    void startCallbackThread(unsigned long *threadId, RMRunnable *runnable);
    // Stops (cancel and join), deletes and forgets every registered thread.
    void cleanupCallbackThreads();

    // Writes count new handles of class classId to out: fixed ones (fixed not 0) carry
    // location, others 0xffff; each holds a new id unique on the node. RMOperError
    // ("cu_create_uuids_init", "cu_create_uuids").
    static void makeResourceHandles(unsigned short classId, unsigned int location,
                                    unsigned int fixed, unsigned int count,
                                    zt_resource_handle_t *out);

private:
    friend class RMRunnable; // its dispatch loop pauses on the control point's quiesce
    struct RMRmcpData;
    RMRmcpData *pItsData;
};

// Holds a control point's lock for a scope.
class ZT_EXPORT lockRmcp {
public:
    explicit lockRmcp(RMRmcp *rmcp);
    ~lockRmcp();
    lockRmcp(const lockRmcp &) = delete;
    lockRmcp &operator=(const lockRmcp &) = delete;

private:
    RMRmcp *pItsRmcp;
};

// The process's control point: set as its constructor's last step, cleared as its
// destructor's first.
ZT_EXPORT extern RMRmcp *pRMRmcp;

} // namespace kestiv_rmf

#endif
