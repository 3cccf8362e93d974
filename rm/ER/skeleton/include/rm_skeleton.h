// The common shape of the node's resource manager daemons (static library rm_skeleton):
// a main that builds the daemon in a fixed order and ends it cleanly, a control point with
// a class factory table and its registry tree, and class and resource control points that
// answer every standard request of the DIZ daemon (enumerate, validate, get and set
// attributes, notification of persistent and monitoring of dynamic attributes) from the
// class's two registry tables. A daemon gives its values (names, sizes, trace levels,
// classes, attribute definitions, catalog) and writes only what is its own: define,
// undefine, class rules on set, actions and its own start steps.
//
// Errors are answered, never thrown, from the request operations: an error that belongs
// to one attribute or handle is answered for it and the request completes; an exception of
// the registry tables completes the request with the mapped error (RMMapExceptionToError).
// Every error object is made with cu_pkg_error_1 from the daemon's catalog (Catalog) and
// released after it was answered.
//
// Threads: requests arrive on the framework's dispatch threads, several at once, beside the
// daemon's own threads. The notification and monitoring sets of an object change under
// their own mutex and are read without it. A class with a table lock (ClassValues::tableLock)
// holds it for reading over enumerate and validate and for writing over define, undefine
// and the set of a resource; nothing else of this library takes it.
#ifndef RM_SKELETON_H
#define RM_SKELETON_H

#include <pthread.h>

#include <atomic>
#include <vector>

#include <CTraceComponent.h>
#include <cu_error.h>
#include <rmf.h>
#include <zt.h>

namespace rmsk {

class Rmcp;
class Rccp;
class Rcp;

// ---- trace ----

// The daemon's trace component ("_ERD", "_FSD", ...): categories 0 "Errors" and 1 "Info".
// Set by runMain (or a test) before any class object exists; null traces nothing. Read
// from any thread.
void setTrace(kestiv_base::CTraceComponent *component);
kestiv_base::CTraceComponent *trace();
// Makes (or takes one more reference of) the component name with the two categories, each
// at default level 1 and minimum 0, and sets it as the daemon's; throws
// kestiv_rmf::RMNoTrace when none can be had.
kestiv_base::CTraceComponent *startTrace(const char *name);
// Info records (category 1 at level 1 or more) with a text, and error records of an error
// object (category 0), through the daemon's component; nothing while it is null.
void traceText(unsigned int id, const char *format, ...) __attribute__((format(printf, 2, 3)));
void traceError(unsigned int id, const char *what, unsigned int line, const char *file,
                cu_error_t *error);

// ---- the daemon's catalog and its errors ----

// A daemon's catalog: file name, set and the built-in default texts of that set (index =
// message number; a number outside 1 .. count-1 takes badId). Static data of the daemon.
struct Catalog {
    const char *name;      // "QOR.EvRespRM.cat"
    int set;               // 1
    const char *const *texts;
    unsigned int count;    // 112
    const char *badId;     // "Bad message id for message set RIru_set"
};

// The default text of a message number (never null).
const char *defaultText(const Catalog &catalog, int number);

// The errors of the common checks, per class: an error number and a message number of the
// daemon's catalog. A message that names the attribute takes its name as %1$s.
struct ErrorCode {
    int code;
    int message;
};
struct ErrorTable {
    ErrorCode invalidId;  // id outside the definitions (0x18000, message 1)
    ErrorCode readOnly;   // property 0x20 in a set (0x10005, 5)
    ErrorCode repeated;   // an id twice in one get or set of the class (0x18004, 6)
    ErrorCode wrongType;  // another data type than the definition's (0x18005, 7)
    ErrorCode noResource; // a handle with no resource object (0x10008, 4)
};

// A new error object (the caller releases it with cu_rel_error_1) of the catalog's message
// with its default text and the inserts that text's conversions read; never null.
cu_error_t *makeError(const Catalog &catalog, int code, int message, ...);

// ---- main ----

// What main needs of a daemon, its steps in order. Everything is called on main's thread.
struct DaemonValues {
    const char *rmName;          // "QOR.EvRespRM"
    const char *traceComponent;  // "_ERD"
    unsigned int traceFileSize;  // 262144
    unsigned int workSpace;      // 5242880
    const char *traceLevels;     // "*:Errors=255,_RMF:Info=2,_ERD:Info=1"
    const char *traceOnLevels;   // "*:*=255"
    unsigned int dispatchThreads;
    bool callbackThreads;        // startCallbackThread(null) (true) or start (false)
};

class DaemonSteps {
public:
    virtual ~DaemonSteps();
    // The daemon object (a kestiv_rmf::RMDaemon built with the values, the cluster flag 0);
    // the default makes a plain one. A null result or an exception ends the start.
    virtual kestiv_rmf::RMDaemon *makeDaemon(const DaemonValues &values);
    // Deletes what makeDaemon made, through its own type (the daemon base's destructor is
    // not virtual); the default deletes a plain one.
    virtual void deleteDaemon(kestiv_rmf::RMDaemon *daemon);
    // The control point; null or an exception ends the start.
    virtual Rmcp *makeRmcp() = 0;
    // The class objects the daemon makes itself and its own start steps (an exception ends
    // the start: RMOperError naming the failing step, code 0). The default makes none.
    virtual void startClasses(Rmcp *rmcp);
    // The daemon's start steps that need requests served: called on main's thread once
    // the dispatch threads run, before the controller loop (an exception ends the start).
    // The default does nothing.
    virtual void afterDispatch(Rmcp *rmcp);
};

// A daemon's main: the trace component (no component: RMNoTrace), the daemon object, the
// control point, startClasses, the dispatch threads, afterDispatch, the controller loop (handleSVC) until
// a stop request, then the control point and the daemon deleted and the exit status traced
// and returned. An exception that reaches it is written to standard error as "Cannot start
// resource manager NAME due to exception WHAT, see trace file" (no line end), then "error
// code = N\n" for a toolkit exception and "  Message=TEXT\n" for one carrying an error
// object, and the process ends at once with status 1 (no core file).
int runMain(const DaemonValues &values, DaemonSteps &steps);

// Ends the process at once with status 1 (no core file): after main's start-failure text and
// on a severe asynchronous error of the resource manager API.
[[noreturn]] void endProcess();

// ---- control point ----

// One entry of a daemon's class factory table: the class name and the function that makes
// its class control point (class name, object type 0, the control point).
typedef Rccp *(*ClassInit)(const char *className, kestiv_rmf::rm_object_type type, Rmcp *rmcp);
struct ClassEntry {
    const char *className;
    ClassInit init;
};

// The daemon's control point: the framework's (no class list, cluster registry tree left
// unopened), its registry tree "/var/zt/IW/registry/local_tree" (opened by the constructor,
// deleted by cleanup), the class factory table and the daemon's catalog.
class Rmcp : public kestiv_rmf::RMRmcp {
public:
    // rmName and apiArg go to the framework (its RM API initialisation). classes (count
    // entries) and catalog are static data of the daemon; notRecognized is the error of
    // createRCCP for a name the table lacks (event response: 0x10007, message 8).
    // Throws the framework's exceptions (RMOperError) when the framework or the tree
    // cannot be had.
    Rmcp(const char *rmName, int apiArg, const ClassEntry *classes, unsigned int count,
         const Catalog *catalog, ErrorCode notRecognized);
    // cleanup, then the framework's destructor. Delete through the derived type.
    virtual ~Rmcp();

    // The registry tree.
    kestiv_rmf::RMTree *getTree() override;
    // Finds className in the table (exact comparison, table order) and returns what its
    // init function returns for (name, 0, this); an exception of the init is turned into
    // *err. An unknown name: null and *err the not-recognized error with the name (the
    // caller releases it).
    kestiv_rmf::RMRccp *createRCCP(char *className, cu_error_t **err) override;
    // Traces the code; at RM_ASYNC_ERROR_SEVERE the process ends at once (endProcess).
    void asyncError(rm_async_error_level_t level, int code, cu_error_t *error) override;
    // The framework's cleanup (the RM API stopped, every resource and class object deleted),
    // then the tree deleted. Safe to repeat.
    void cleanup();

    const Catalog &getCatalog() const { return *itsCatalog; }

private:
    kestiv_rmf::RMTree *itsTree;
    const ClassEntry *itsClasses;
    unsigned int itsClassCount;
    const Catalog *itsCatalog;
    ErrorCode itsNotRecognized;
};

// ---- attribute sets ----

// A set of attribute ids (notification or monitoring bits) with its mutex: changed under
// the mutex, tested without it. Ids outside 0 .. size-1 test clear.
class IdSet {
public:
    explicit IdSet(unsigned int size);
    IdSet(const IdSet &) = delete;
    IdSet &operator=(const IdSet &) = delete;
    // Sets the bit; whether it was set already.
    bool set(int id);
    void clear(int id);
    void clearAll();
    bool test(int id) const;

private:
    std::vector<std::atomic<bool>> itsBits;
    pthread_mutex_t itsMutex;
};

// ---- class control point ----

// A class's definitions and choices, static data of the daemon. Ids are indexes into the
// arrays; property 0x20 marks a read-only attribute.
struct ClassValues {
    const char *className;                 // "QOR.EventResponse"
    kestiv_rmf::RMPersAttrDef *persClassAttrs;
    unsigned int persClassCount;
    kestiv_rmf::RMPersAttrDef *persResAttrs;
    unsigned int persResCount;
    kestiv_rmf::RMDynAttrDef *dynClassAttrs;
    unsigned int dynClassCount;
    kestiv_rmf::RMDynAttrDef *dynResAttrs;
    unsigned int dynResCount;
    int classConfigChanged;                // dynamic class id of "ConfigChanged" (-1: none)
    int resConfigChanged;                  // dynamic resource id of "ConfigChanged" (-1: none)
    bool nodeSelect;                       // resource table rows of this node only (not in "IW")
    bool tableLock;                        // the class keeps a reader-writer lock over its table
    ErrorTable errors;
};

// The common checks of one value of a set, in order: an id outside the definitions, an id
// given before in the request (seen, one flag a definition, is updated), a read-only
// attribute (property 0x20), another data type than the definition's. The fault's error
// code and message (*name: the attribute's name, or null), or null for a value that
// passes. Reentrant.
const ErrorCode *setFault(const kestiv_rmf::RMPersAttrDef *defs, unsigned int count, const ErrorTable &errors,
                          const rm_attribute_value_t &value, std::vector<bool> &seen, const char **name);

// The common checks of one value of a define, in order: an id outside the definitions
// (invalidId), an id given before (repeated; given, one flag a definition, is read, not
// updated), another data type (wrongType), "ResourceHandle" or "Variety", which a define
// may not give (invalidId with message 3 and the name). The error (the caller's), or null.
cu_error_t *defineValueFault(const ClassValues &values, const Catalog &catalog, const rm_attribute_value_t &value,
                             const bool *given);

// The registry path of a class's table: "/QOR/EventResponse/Class" and ".../Resources"
// for "QOR.EventResponse" (the prefix and the rest of the class name, each after a slash).
std::string tablePath(const char *className, const char *table);

// The class control point of a skeleton class (framework base built by name, object type
// 0). Its constructor mounts the tree, opens or creates the class table (key "Variety")
// and the resource table (key "ResourceHandle", with the node's row select when the values
// ask for it; a class of no persistent resource attributes has no resource table and no
// resources), records the resource table with the framework and empties its sets; the
// derived class's constructor then calls loadResources, which makes one resource object
// per stored row through makeRcp. Failures throw (RMOperError naming
// "pthread_rwlock_init" for the table lock, the registry's exceptions for the tables).
class Rccp : public kestiv_rmf::RMRccp {
public:
    Rccp(const ClassValues *values, Rmcp *rmcp);
    // Closes both tables through the tree (the framework deletes the resource objects).
    ~Rccp();

    // The standard class operations (see the file's head for errors and threads).
    void enumerateResources(kestiv_rmf::RMEnumResourcesResponse *response) override;
    void enumerateSelectResources(kestiv_rmf::RMEnumResourcesResponse *response,
                                  char *select) override;
    void validateResourceHandles(kestiv_rmf::RMValidateResourceHandlesResponse *response,
                                 zt_resource_handle_t *handles, unsigned int count) override;
    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;
    void getClassAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                 unsigned int count) override;
    void setClassAttributeValues(kestiv_rmf::RMAttributeIdResponse *response,
                                 rm_attribute_value_t *values, unsigned int count) override;
    void enablePersClassAttrsNotification(kestiv_rmf::RMAttributeValueResponse *response,
                                          int *ids, unsigned int count) override;
    void disablePersClassAttrsNotification(kestiv_rmf::RMAttributeIdResponse *response,
                                           int *ids, unsigned int count) override;
    void reportPersAttributeValues(int *ids, unsigned int count,
                                   kestiv_rmf::RMAttributeValueResponse *response) override;
    void startMonitoringClassAttrs(kestiv_rmf::RMAttributeValueResponse *response,
                                   rm_monitoring_data_t *items, unsigned int count) override;
    void stopMonitoringClassAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                  unsigned int count) override;
    // Each valid, monitored id once, with the definition's type and the value 1.
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;
    // Added after the framework's slots: answers success.
    virtual void coordinatorElected(kestiv_rmf::RMSimpleResponse *response);

    // The resource object of a stored row's handle, made by loadResources (a new object of
    // the class's resource type; it registers itself with the class).
    virtual Rcp *makeRcp(zt_resource_handle_t *handle) = 0;

    const ClassValues &values() const { return *itsValues; }
    Rmcp *getSkRmcp() { return itsRmcp; }
    const Catalog &catalog() const { return itsRmcp->getCatalog(); }
    kestiv_rmf::RMBaseTable *getClassTable() override { return itsClassTable; }
    kestiv_rmf::RMBaseTable *getTable() { return itsResourceTable; }
    IdSet &notification() { return itsNotification; }
    IdSet &monitoring() { return itsMonitoring; }

    // The table lock (a no-op without ClassValues::tableLock).
    void rdLockTable();
    void wrLockTable();
    void unlockTable();

    // The common errors of this class (the caller releases them); name is the attribute's
    // name where the message has one. Every error of the standard requests is made here:
    // a class whose errors come from elsewhere (the resource manager API's common table)
    // makes them in its own.
    virtual cu_error_t *errorOf(const ErrorCode &which, const char *name = nullptr);

    // Free the pointer-valued value of type (the types cu_dtc_table_1 marks as pointers).
    static void freeValue(zt_data_type_t type, zt_value_t &value);
    // Frees the values Rcp::readAttrs read (id 0, the object's own handle, is not freed).
    static void freeAttrs(rm_attribute_value_t *attrs, unsigned int count);

    // The number of rows of a selection result of the resource table (select's table),
    // which is closed; and of the rows whose "Name" is name. Throw the registry's
    // exceptions.
    int rowsOf(kestiv_rmf::RMTable *result);
    int countNamed(const char *name);

    // A define's answers: refused with fault (traced, then released; no handle), or the
    // new handle followed by the report of "ResourceDefined" (dynamic class id 0).
    void refuseDefine(kestiv_rmf::RMDefineResourceResponse *response, cu_error_t *fault);
    void answerDefined(kestiv_rmf::RMDefineResourceResponse *response, zt_resource_handle_t *handle);

    // A define's new resource: a new handle into *handle, the row of "ResourceHandle",
    // then values, then added (each value of the definition's type), written in one
    // call, and the resource object made by makeRcp, which is returned. Throws the
    // registry's and the framework's exceptions, having deleted the object it made.
    Rcp *addResource(const rm_attribute_value_t *values, unsigned int count, const rm_attribute_value_t *added,
                     unsigned int addedCount, zt_resource_handle_t *handle);

protected:
    // One resource object per row of the resource table (makeRcp with each row's handle).
    void loadResources();

private:
    const ClassValues *itsValues;
    Rmcp *itsRmcp;
    kestiv_rmf::RMBaseTable *itsClassTable;
    kestiv_rmf::RMBaseTable *itsResourceTable;
    pthread_rwlock_t itsTableLock;
    IdSet itsNotification; // persistent class attribute ids
    IdSet itsMonitoring;   // dynamic class attribute ids
};

// Holds a class's table lock for reading or writing for a scope.
class TableReadLock {
public:
    explicit TableReadLock(Rccp *rccp) : itsRccp(rccp) { itsRccp->rdLockTable(); }
    ~TableReadLock() { itsRccp->unlockTable(); }
    TableReadLock(const TableReadLock &) = delete;
    TableReadLock &operator=(const TableReadLock &) = delete;

private:
    Rccp *itsRccp;
};
class TableWriteLock {
public:
    explicit TableWriteLock(Rccp *rccp) : itsRccp(rccp) { itsRccp->wrLockTable(); }
    ~TableWriteLock() { itsRccp->unlockTable(); }
    TableWriteLock(const TableWriteLock &) = delete;
    TableWriteLock &operator=(const TableWriteLock &) = delete;

private:
    Rccp *itsRccp;
};

// The handles an undefine passes to notifyResourcesUndefined, in batches of 16 (the last
// on flush); handles are copied.
class UndefinedHandles {
public:
    explicit UndefinedHandles(kestiv_rmf::RMRccp *rccp) : itsRccp(rccp) {}
    void add(const zt_resource_handle_t *handle);
    void flush();

private:
    kestiv_rmf::RMRccp *itsRccp;
    std::vector<zt_resource_handle_t> itsHandles;
};

// ---- resource control point ----

// The resource control point of a skeleton class (variety 1). Its persistent values live
// only in its row of the class's resource table (the row whose "ResourceHandle" is the
// object's handle); it holds its notification and monitoring sets and the pending
// ConfigChanged value (0 at creation).
class Rcp : public kestiv_rmf::RMRcp {
public:
    Rcp(const zt_resource_handle_t *handle, Rccp *rccp);
    ~Rcp();

    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                            unsigned int count) override;
    // Under the class's table lock for writing: every value checked (invalid, repeated,
    // read-only, wrong type, then checkSetValue), the accepted ones written in one call,
    // answered, notified; with ConfigChanged monitored, the pending value goes to 1 and is
    // reported.
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response,
                            rm_attribute_value_t *values, unsigned int count) override;
    void enablePersResourceAttrsNotification(kestiv_rmf::RMAttributeValueResponse *response,
                                             int *ids, unsigned int count) override;
    void disablePersResourceAttrsNotification(kestiv_rmf::RMAttributeIdResponse *response,
                                              int *ids, unsigned int count) override;
    void reportPersAttributeValues(int *ids, unsigned int count,
                                   kestiv_rmf::RMAttributeValueResponse *response) override;
    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response,
                                      rm_monitoring_data_t *items, unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    // Each valid, monitored id once with dynamicValue's value; the pending ConfigChanged
    // value is 0 afterwards whether or not it was reported.
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;

    // A class rule for one value of a set, after the common checks (called under the table
    // lock): null to accept, else the error to answer for it. The default accepts.
    virtual cu_error_t *checkSetValue(rm_attribute_value_t *value);
    // The value of a dynamic resource attribute for a report: false to leave it out. The
    // default gives ConfigChanged (the pending value) and nothing else.
    virtual bool dynamicValue(int id, zt_value_t *value);
    // A set's accepted values (count of them, in request order) after they were written,
    // before the set is answered complete, under the table lock: for a class whose own
    // state follows its row; it must not throw. The default does nothing.
    virtual void setWritten(const rm_attribute_value_t *values, unsigned int count);

    // A get or set of a resource marked deleted: every id answered with the class's
    // noResource error and the response completed; false (nothing done) when it is not.
    bool refuseIfDeleted(kestiv_rmf::RMAttributeValueResponse *response, const int *ids, unsigned int count);
    bool refuseIfDeleted(kestiv_rmf::RMAttributeIdResponse *response, const rm_attribute_value_t *values,
                         unsigned int count);

    // The persistent attributes named by id in attrs from this resource's row, in one
    // read: each gets its definition's type and a value the caller frees with
    // Rccp::freeAttrs; id 0 ("ResourceHandle") is the object's own handle, not read.
    // 0, or 1 with *error the table's (the caller's) and every value zeroed.
    int readAttrs(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error);
    // Writes the given attributes (id 0 skipped) into the row in one write: 0, or 1 with
    // *error the table's.
    int writeAttrs(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error);

    Rccp *getSkRccp() { return itsRccp; }
    IdSet &notification() { return itsNotification; }
    IdSet &monitoring() { return itsMonitoring; }
    zt_uint32_t pendingConfigChanged() const { return itsConfigChanged; }
    // For a class's own set and reports: the pending value goes to 1; it is read and reset.
    void markConfigChanged() { itsConfigChanged.store(1); }
    zt_uint32_t takeConfigChanged() { return itsConfigChanged.exchange(0); }

protected:
    // For a class that reports ConfigChanged itself: a change it found makes the pending
    // value 1; its report takes it (reads it and sets it back to 0).
    void setPendingConfigChanged(zt_uint32_t value) { itsConfigChanged.store(value); }
    zt_uint32_t takePendingConfigChanged() { return itsConfigChanged.exchange(0); }

private:
    Rccp *itsRccp;
    IdSet itsNotification; // persistent resource attribute ids
    IdSet itsMonitoring;   // dynamic resource attribute ids
    std::atomic<zt_uint32_t> itsConfigChanged;
};

} // namespace rmsk

#endif
