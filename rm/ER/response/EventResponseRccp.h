// The resource class "QOR.EventResponse": responses, each a name and a list of actions (a
// command with its time windows, the kinds of event it answers, its exit status check, its
// standard output flag, its own environment variables and whether it answers events about
// undefined resources). Define, undefine and set check every value; an event handed to
// QueueEvent becomes one command run per matching action of its response, queued for the
// class's four workers.
#ifndef RIRU_EVENTRESPONSERCCP_H
#define RIRU_EVENTRESPONSERCCP_H

#include <sys/time.h>

#include <atomic>
#include <functional>

#include <mc_api.h>
#include <rm_skeleton.h>

#include "ERCommandQ.h"

namespace riru {

class Event;
class ERAuditSink;

// What the event response class needs of the association class: its start (which starts
// the condition class and registers the active associations) and the removal of the
// associations that name an undefined response (which 2: the EventResponseHandle column).
class ERAssociationLink {
public:
    virtual ~ERAssociationLink();
    virtual int StartUp() = 0;
    virtual int deleteRHfromTable(int which, zt_resource_handle_t *handle) = 0;
};

// Attribute ids of the class.
enum : int {
    ER_ATTR_RESOURCE_HANDLE = 0,
    ER_ATTR_NAME = 1,
    ER_ATTR_VARIETY = 2,
    ER_ATTR_ACTIONS = 3,
    ER_ATTR_NODEIDS = 4,
};
// The fields of one action, in order.
enum : zt_uint32_t {
    ER_ACT_NAME = 0,
    ER_ACT_WEEKDAY = 1,
    ER_ACT_STARTTIME = 2,
    ER_ACT_ENDTIME = 3,
    ER_ACT_COMMAND = 4,
    ER_ACT_EVENTTYPE = 5,
    ER_ACT_CHECKRC = 6,
    ER_ACT_RETURNCODE = 7,
    ER_ACT_STDOUT = 8,
    ER_ACT_ENVLIST = 9,
    ER_ACT_UNDEFRES = 10,
    ER_ACT_FIELDS = 11,
};

// The class's values for the skeleton (attribute definitions, errors).
const rmsk::ClassValues &eventResponseValues();

// Whether an action (structured data of the 11 fields) answers an event of these flags at
// this time (its local time by localtime_r): the undefined-resource rule, the event type,
// then the time windows (no window: always). A malformed action matches nothing.
bool actionMatches(const zt_structured_data_t *action, const struct timeval *eventTime,
                   mc_event_flags_t flags);

// The checks of an Actions value (a ZT_SD_PTR_ARRAY), in order: *error (code 0x18000,
// the caller's to release) for the first fault found, null when it has none. Reentrant.
void validateActionsValue(const rm_attribute_value_t *value, cu_error_t **error);

// An Actions value that holds nothing: no element, or one structured data without fields
// (stored as given; such a response runs nothing).
bool actionsEmpty(const zt_array_t *actions);

// A response name's own faults: null (2636-068), a double quote (2636-069), only blanks or
// empty (2636-068); the error (code 0x18000, the caller's), or null for a name that may be
// used. Reentrant.
cu_error_t *nameFault(const char *name);

// The checks of a define's values in order, the first fault the result (the caller's), or
// null: an id outside 0..4, an id given twice, another data type, "ResourceHandle" or
// "Variety", Actions (validateActionsValue, unless empty), "NodeIDs" not {nodeId, ...},
// "Name" (nameCheck: nameFault and whether a response has it), then "Name" missing.
// given[5] tells which ids were given. Reentrant when nameCheck is.
cu_error_t *defineFault(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId, bool *given,
                        const std::function<cu_error_t *(const char *name)> &nameCheck);

class EventResponseRcp;

class EventResponseRccp : public rmsk::Rccp, public ERQueueOwner {
public:
    // The class with one resource object per stored response (the tables are made when
    // missing). Throws what rmsk::Rccp throws.
    EventResponseRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    // Marks the class destroyed and stops its four workers before its objects go.
    ~EventResponseRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // Under the table write lock: the checks in order (the first fault is the answer, with
    // no handle and nothing stored), "NodeIDs" added when missing, a new handle, the
    // resource object, the row; then "ResourceDefined" reported.
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    // Under the table write lock: each known handle's row deleted, its associations
    // removed, its object marked deleted; unknown handles answered 2636-003; the undefined
    // ones announced to the DIZ daemon in batches.
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;

    // The command queue and its four workers, the condition class kept as the sink of the
    // runs' records ("QOR.Condition" found by name; none: no records), then the
    // association's start, whose result is returned (0 without an association). Once.
    virtual int StartUp(ERAssociationLink *association);
    // Queues the runs of one event for its response; takes the event over (deleted at once
    // when nothing was queued). Any thread.
    virtual int QueueEvent(Event *event);
    // Checks an Actions value (ZT_SD_PTR_ARRAY); *error is set (code 0x18000) for the first
    // fault found, else left null. Always returns 0; caller is only traced.
    virtual int ValidateActions(rm_attribute_value_t *value, const char *caller, cu_error_t **error);
    // 1 when the class has no resource object of that handle, 0 when it has one.
    virtual int ValidateERRH(zt_resource_handle_t *handle);
    // 0 when name may be given to a response, 1 when a response has it (*error: 2636-017),
    // 0x18000 when it is not valid (*error: 2636-068 or 2636-069).
    virtual int validateResourceName(const char *name, cu_error_t **error);

    ERAuditSink *getConditionRccp() { return itsConditionSink; }
    ERCommandQ *getERCommandQ() override { return itsQueue; }
    int isDestroyed() const { return itsDestroyed.load(); }
    void incNumThreadDone() { itsThreadsDone.fetch_add(1); }

private:
    ERAuditSink *itsConditionSink;
    ERCommandQ *itsQueue;
    ERThread *itsWorkers[4];
    pthread_t itsWorkerIds[4];
    std::atomic<int> itsDestroyed;
    std::atomic<int> itsThreadsDone;
};

class EventResponseRcp : public rmsk::Rcp {
public:
    EventResponseRcp(const zt_resource_handle_t *handle, EventResponseRccp *rccp);
    // "Name" through validateResourceName, "Actions" through ValidateActions.
    cu_error_t *checkSetValue(rm_attribute_value_t *value) override;
    // Queues one run for each action that matches the event; adds their number to *queued.
    virtual void RunCommands(Event *event, int *queued);

    EventResponseRccp *getRccp() { return itsRccp; }

private:
    EventResponseRccp *itsRccp;
};

} // namespace riru

#endif
