// The resource class "QOR.Condition": conditions, each an event expression over one
// dynamic attribute of another class's resources (chosen by a selection string and node
// names), watched through one DIZ event registration on the session of its management
// scope while it is in use: while an active association names it, or a client monitors its
// "EventOccurred". Each event becomes, through the association class, one event record per
// active association, queued on the event response class.
//
// Locks: the class mutex (recursive) is held by define, undefine, get and set, by every
// registration and unregistration and by the handling of a lost session or a cluster
// change; each condition's resource mutex (recursive, taken inside the class mutex where
// both are held) guards its Status, node error list and last event. The association
// class's lock comes before the class mutex, everywhere: the condition's undefine takes it
// first. The event callbacks run on the sessions' dispatch threads without the class
// mutex.
#ifndef RIRU_CONDITIONRCCP_H
#define RIRU_CONDITIONRCCP_H

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <mc_api.h>
#include <rm_skeleton.h>

#include "CondDIZ.h"
#include "CondSessions.h"
#include "RunCommand.h"

namespace riru {

class ConditionRcp;
class ERAuditLog;
class RIruTexts;

// Attribute ids of the class.
enum : int {
    COND_ATTR_RESOURCE_HANDLE = 0,
    COND_ATTR_NAME = 1,
    COND_ATTR_VARIETY = 2,
    COND_ATTR_RESOURCE_CLASS = 3,
    COND_ATTR_DYNAMIC_ATTRIBUTE = 4,
    COND_ATTR_EVENT_EXPRESSION = 5,
    COND_ATTR_EVENT_DESCRIPTION = 6,
    COND_ATTR_REARM_EXPRESSION = 7,
    COND_ATTR_REARM_DESCRIPTION = 8,
    COND_ATTR_SELECTION_STRING = 9,
    COND_ATTR_IMMEDIATE_EVALUATE = 10,
    COND_ATTR_SEVERITY = 11,
    COND_ATTR_NODE_NAMES = 12,
    COND_ATTR_MANAGEMENT_SCOPE = 13,
    COND_ATTR_NODEIDS = 14,
    COND_ATTR_COUNT = 15,
};
// Dynamic resource attributes.
enum : int { COND_DYN_CONFIG_CHANGED = 0, COND_DYN_MONITOR_STATUS = 1, COND_DYN_EVENT_OCCURRED = 2 };

// Registration options (bits).
typedef int CondRegOpt_t;
enum : int {
    COND_REG_OPTS_FORCE = 1,     // whatever the use counts; they stay as they are
    COND_REG_OPTS_LOG = 2,       // write the audit record of the outcome
    COND_REG_OPTS_ASSOC = 4,     // one use by an active association
    COND_REG_OPTS_EVENT_MON = 8, // one use by a client monitoring "EventOccurred"
};

// Results of the registration calls and of the query action that are not error numbers.
enum : int {
    COND_RC_ROW_UNREADABLE = 290,
    COND_RC_CHECK_REFUSED = 306,
    COND_RC_DIZ_ERROR = 307,
    COND_RC_UNREG_FAILED = 308,
    COND_RC_NOT_COUNTED = 309,
    COND_RC_NOT_REGISTERED = 312,
    COND_RC_QUERY_FAILED = 313,
};

// Status bits (MonitorStatus's Status).
enum : int {
    COND_STATUS_ASSOC = 0x01,
    COND_STATUS_EVENT_MON = 0x02,
    COND_STATUS_NODE_ERRORS = 0x04,
    COND_STATUS_ASSOC_DOWN = 0x08,
    COND_STATUS_EVENT_MON_DOWN = 0x10,
};
// updateMonitorStatus: report MonitorStatus even when Status did not change.
constexpr int COND_STATUS_REPORT = 0x20;

// One event of a condition as the association class gets it (propagateEvent): what each
// event record of the condition's active associations is made of. Every pointer is the
// caller's for the call's length; those marked may be null.
struct CondEventInfo {
    const zt_resource_handle_t *conditionHandle;
    const char *conditionName;
    const char *nodeName;          // may be null
    const zt_array_t *nodeNames;   // the event's node-name list; may be null
    zt_uint32_t severity;
    const zt_resource_handle_t *resourceHandle;
    const char *resourceName;
    const char *classDisplayName;  // may be null
    const char *className;
    const char *attrDisplayName;   // may be null
    struct timeval eventTime;
    mc_event_flags_t eventFlags;
    const char *expression;        // the re-arm expression for a re-arm event
    const mc_attribute_t *attrs;   // the event's attributes; the first is the watched one
    zt_uint32_t attrCount;
};

// What the condition class needs of the association class.
class CondAssociations {
public:
    virtual ~CondAssociations();
    // Registers the condition of every active association (at start); 0, or 512 without
    // a condition class.
    virtual int registerActiveRes() = 0;
    // Removes every association of a condition (kind 1) or of an event response (kind 2).
    virtual int deleteRHfromTable(int kind, zt_resource_handle_t *handle) = 0;
    // One queued event record per active association of the event's condition. Runs on a
    // dispatch thread; takes no lock of the condition class.
    virtual void propagateEvent(const CondEventInfo *info) = 0;
};

// The class's values for the skeleton (attribute definitions, errors).
const rmsk::ClassValues &conditionValues();

// The condition's registration selection: selection with the node clause of nodeNames
// ("NodeNameList |< {"a","b"}") before it, "&&(selection)" after the clause when the
// selection is not empty. No node clause for no array, no present name, or a name "*".
// Each name's double quotes and backslashes get a backslash before them. selection is a
// malloc'd string or null: replaced (the old one freed) when a clause is added. Returns 0;
// throws kestiv_base::CNoMemory.
int buildRegSelStr(char *&selection, const zt_array_t *nodeNames);

// The checks of a condition's values that need nothing but the values (the fuzz target
// and the class share them); each result is the caller's to release, null for no fault.
// A name's own faults (2636-067, 2636-069).
cu_error_t *conditionNameFault(const char *name);
// One value's class rules (the name through nameCheck; ImmediateEvaluate, Severity,
// ManagementScope ranges).
cu_error_t *conditionValueFault(const rm_attribute_value_t &v,
                                const std::function<cu_error_t *(const char *name)> &nameCheck);
// What a define's values gave, by id (pointers into the values), and its scope.
struct CondDefineSeen {
    bool given[COND_ATTR_COUNT] = {};
    const rm_attribute_value_t *byId[COND_ATTR_COUNT] = {};
    int scope = 1;
};
// A define's checks in order, short of DIZ's: the first fault, or null.
cu_error_t *conditionDefineFault(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId,
                                 const std::function<cu_error_t *(const char *name)> &nameCheck, CondDefineSeen &seen);

// The dynamic attribute an event expression watches: the name of its first variable up to
// the first "@" (the whole name when there is none), or empty when it names none.
std::string dynamicAttributeOf(const char *expression);

class ConditionRccp;

// A registration's callback argument: the condition by its handle, so that an event of a
// condition undefined meanwhile finds none. One per condition, kept until the class goes.
struct CondTicket {
    ConditionRccp *rccp;
    zt_resource_handle_t handle;
};

// The event callback of every registration: arg is the condition's CondTicket. Frees the
// event.
void cond_event_cb(mc_sess_hndl_t session, mc_event_2_t *event, void *arg);

class ConditionRccp : public rmsk::Rccp, public ERAuditSink {
public:
    // The class with one resource object per stored condition (each with the stored
    // ManagementScope), no session open. diz: the client calls (the library when null);
    // scheduler: where session retries run (the daemon's scheduler, made on first use,
    // when null; a given one stays the caller's). Throws what rmsk::Rccp throws, and
    // the registry's exception when a stored scope cannot be read.
    ConditionRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp,
                  CondDIZ *diz = nullptr, CondScheduler *scheduler = nullptr);
    // Marks the class destroyed, stops the scheduler, ends every session and waits until
    // every dispatch thread has returned.
    ~ConditionRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void enumerateResources(kestiv_rmf::RMEnumResourcesResponse *response) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;
    void connectionChanged(rm_conn_changed_t state) override;

    // The local session, the audit subsystem and templates and the local dispatch thread.
    // Returns 0. The conditions of the active associations are registered afterwards, once
    // the daemon serves requests (regAssoActiveRes).
    virtual int StartUp();
    // The control point's notices: a connection change is traced; a cluster change
    // re-registers (processClusterCfg).
    virtual void processConnectionChange(rm_conn_changed_t state);
    virtual void processClusterCfg();

    // 0, 275 (*error: 2636-067 or 2636-069) or 272 (2636-050); the caller releases *error.
    int validateResourceName(const char *name, cu_error_t **error);
    // 0 when a condition of that handle exists, else 0x10008.
    int validateCondRH(zt_resource_handle_t *handle);
    // Asks the DIZ daemon, without registering, whether the registration would be taken:
    // 0; 306 with *error (307, 2636-063 with DIZ's text) when it was refused; 306 without
    // an error when the local session is not open (no check was made).
    int validateDIZregSyntax(const char *className, const char *selection, const char *eventExpr,
                             const char *rearmExpr, const zt_array_t *nodeNames, cu_error_t **error);
    // To the audit record writer. Any thread.
    int makeAuditRecord(zt_structured_data_t *record) override;

    // The association class's entry points: one counted use of the condition of handle by
    // an active association (COND_REG_OPTS_LOG | COND_REG_OPTS_ASSOC). 0x10008 (*error:
    // 2636-051) for an unknown handle, else regDIZ's or unregDIZ's result.
    int regCondRcp(zt_resource_handle_t *handle, cu_error_t **error);
    int unregCondRcp(zt_resource_handle_t *handle, cu_error_t **error);
    // Audit records (templates of the record writer). packLog's name is read from the
    // condition's row when null. Both return 0.
    int packLog(ConditionRcp *condition, unsigned int templateId, const char *conditionName,
                const char *resourceName, const char *errorMessage, const char *nodeName);
    int packEventLog(struct timeval eventTime, mc_event_flags_t flags, const char *conditionName,
                     const char *resourceName, const char *nodeName);

    // Sessions (under the class mutex): start one, its slot and status.
    mc_sess_hndl_t *startSession(int scope);
    mc_sess_hndl_t *getSessHndl(int scope);
    int getSessStatus(int scope);
    // Starts the dispatch thread of the scope's session; returns 0. Throws
    // kestiv_base::CNoMemory, and RMTooManyThreads beyond 256 live callback threads.
    int assignEventCBthread(int scope);
    // A dispatch thread's body: the session's callbacks until it stops, then, unless it
    // was ended by this process or is no longer the scope's, doRptSessLost; the run is
    // counted ended last (assignEventCBthread counted it begun).
    void DIZdispatch(int scope, mc_sess_hndl_t session);
    // A lost session: reset; its conditions in use marked unregistered; the local session
    // started again (retried on the scheduler after 5 s, doubling to 60 s, while it fails);
    // every condition in use re-registered.
    void doRptSessLost(int scope);
    // Registers the conditions of all active associations: the association class's
    // result, or 274 without one.
    int regAssoActiveRes();

    void CondLock() { pthread_mutex_lock(&itsMutex); }
    void CondUnlock() { pthread_mutex_unlock(&itsMutex); }

    CondDIZ *getDIZ() { return itsDIZ; }
    CondSessions &getSessions() { return itsSessions; }
    ERAuditLog *getAuditLog() { return itsAudit; }
    RIruTexts *getTexts() { return itsTexts; }
    int isDestroyed() const { return itsDestroyed.load(); }
    // Dispatch runs begun and ended.
    int runsStarted() const { return itsStarted.load(); }
    int runsEnded() const { return itsEnded.load(); }
    // The next wait of the local session's retries (5 s, doubled after each failure up to
    // 60 s, 5 s again once it opened), and whether one is due.
    unsigned int retryDelay() const { return itsRetryDelay; }
    bool retryPending() const { return itsRetryPending; }
    // The registration ticket of a condition: the event callbacks' argument. Throws
    // kestiv_base::CNoMemory.
    CondTicket *ticketOf(const zt_resource_handle_t *handle);

    // The association class (null without one).
    CondAssociations *associations();
    // The client library's text of the last failed start of the local session ("" when
    // none failed). Under the class mutex.
    const std::string &localStartError() const { return itsLocalStartError; }

private:
    int useCondition(zt_resource_handle_t *handle, cu_error_t **error, bool take);
    // fn for each live condition, reserved, outside the framework's list lock.
    void forEachCondition(const std::function<void(ConditionRcp *)> &fn);
    bool localSessionUp();            // start it unless open; audit and dispatch when it opens
    void scheduleLocalRetry();
    static void retryLocalSession(void *self);
    void regAdjustAll();
    void releaseScheduler();

    pthread_mutex_t itsMutex;
    std::atomic<int> itsDestroyed;
    std::atomic<int> itsStarted;
    std::atomic<int> itsEnded;
    CondDIZ *itsDIZ;
    CondSessions itsSessions;
    ERAuditLog *itsAudit;
    RIruTexts *itsTexts;
    CondScheduler *itsScheduler;
    bool itsOwnScheduler;
    unsigned int itsRetryDelay;
    bool itsRetryPending;
    std::string itsLocalStartError; // the client library's text of the last failed local start
    std::mutex itsTicketLock;
    std::map<std::string, CondTicket *> itsTickets;
};

// The last event of a condition (EventOccurred's value).
struct EventOccur {
    zt_int32_t occurred;
    zt_int32_t recordFlags; // 1 error event, 2 no longer matches
    zt_int32_t errNum;
    char *errMsg;
    zt_int32_t eventFlags;
    zt_int64_t timeSec;
    zt_int64_t timeUsec;
    zt_resource_handle_t *rsrcHandle;
    char *rsrcName;
    char *nodeName;
    zt_int32_t dataType;
    zt_structured_data_t *value;
};

// The input of updateEventOccur.
struct EventOccurIn {
    zt_int32_t recordFlags;
    zt_int32_t errNum;
    const char *errMsg;
    mc_event_flags_t eventFlags;
    zt_int64_t timeSec;
    zt_int64_t timeUsec;
    const zt_resource_handle_t *rsrcHandle;
    const char *rsrcName;
    const char *nodeName;
    const mc_attribute_t *attrs;
    zt_uint32_t attrCount;
};

class ConditionRcp : public rmsk::Rcp {
public:
    ConditionRcp(const zt_resource_handle_t *handle, ConditionRccp *rccp);
    ~ConditionRcp();

    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids, unsigned int count) override;
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    void invokeAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;
    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;

    // The resource action: 312 when not registered, 313 when the query call fails, else
    // the response's error number; answered as one structured data {ZT_INT32 result}.
    void queryEventStatus(kestiv_rmf::RMActionResponse *response, int actionId, zt_structured_data_t *input);

    // The named attributes of the row (values allocated; free with freeAttrs), the handle
    // (id 0) not read; 0 or non-zero with *error the table's.
    int getPersResourceAttrsFromTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error);
    int setPersResourceAttrsToTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error);
    static void freeAttrs(rm_attribute_value_t *attrs, unsigned int count);
    // Unregisters it when in use (FORCE | LOG), then deletes its row; non-zero with *error.
    int undefineThisFromTable(cu_error_t **error);

    // Registration (under the class mutex): 0 (also when nothing was to be done or the
    // scope's session could not be had), 309 for an unregistration of a use that was
    // never counted. *error is cleared and released by the audit record when logging.
    int regDIZ(cu_error_t **error, CondRegOpt_t options);
    int unregDIZ(cu_error_t **error, CondRegOpt_t options);
    // The DIZ calls themselves: 0, 290, 307 and 0, 308.
    int regDIZ_I(mc_sess_hndl_t *slot, cu_error_t **error);
    int unregDIZ_I(mc_sess_hndl_t *slot, cu_error_t **error);
    // After a lost session or a cluster change: registers the condition again when it is
    // in use and not registered. Returns 0.
    int regAdjust();
    // The session of scope was lost: marked unregistered (template 36 while the local
    // session is open). Returns 0.
    int rptSessLost(int scope);
    // Recomputes Status; reports MonitorStatus when it changed (or flags has 0x20) and is
    // monitored. Under the resource mutex.
    void updateMonitorStatus(int flags);
    void updateEventOccur(const EventOccurIn &record);
    void initEventOccur();
    void freeEventOccur();

    ConditionRccp *getRccp() { return itsRccp; }
    NodeList *getItsMonitorErrNodes() { return itsNodeList; }
    void CondLock() { pthread_mutex_lock(&itsMutex); }
    void CondUnlock() { pthread_mutex_unlock(&itsMutex); }
    void setItsManagementScope(int scope) { itsScope = scope; }
    int getItsManagementScope() const { return itsScope; }
    int getRegCnt() const { return itsAssocCount.load() + itsMonitorCount.load(); }
    int getAssocCount() const { return itsAssocCount.load(); }
    int getMonitorCount() const { return itsMonitorCount.load(); }
    mc_registration_id_t getRegistrationId() const { return itsRegId; }
    int isRegistered() const { return itsRegistered.load(); }
    int getStatus() const { return itsStatus.load(); }
    void setErrEvent() { itsErrEvent.store(1); }
    void unsetErrEvent() { itsErrEvent.store(0); }
    // A copy of the last event (the caller's; free its strings, handle and value with
    // freeEventOccurCopy). Under the resource mutex.
    EventOccur lastEvent();
    static void freeEventOccurCopy(EventOccur &e);

private:
    int computeStatus();

    ConditionRccp *itsRccp;
    pthread_mutex_t itsMutex;
    std::atomic<int> itsStatus;
    NodeList *itsNodeList;
    EventOccur itsEvent;
    std::atomic<int> itsAssocCount;
    std::atomic<int> itsMonitorCount;
    int itsScope;
    mc_registration_id_t itsRegId;
    std::atomic<int> itsRegistered;
    std::atomic<int> itsErrEvent;
};

} // namespace riru

#endif
