// The event response daemon's daemon object, control point and start steps.
#include <new>
#include <string>

#include <rmf.h>

#include "AssociationRccp.h"
#include "ConditionRccp.h"
#include "EventResponseRccp.h"
#include "RIruRmcp.h"

using namespace kestiv_rmf;

namespace riru {

namespace {

enum : unsigned int { kTraceConn = 250, kTraceAsync = 251 };

// The init functions of the factory table: a new class control point of each class.
rmsk::Rccp *initEventResponse(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new EventResponseRccp(name, type, rmcp);
}
rmsk::Rccp *initAssociation(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new AssociationRccp(name, type, rmcp);
}
rmsk::Rccp *initCondition(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new ConditionRccp(name, type, rmcp);
}

const rmsk::DaemonValues kDaemon = {
    "QOR.EvRespRM", "_ERD", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_ERD:Info=1", "*:*=255", 2, true,
};

// Null when no class of that name is found or the object is of another type, so each caller tests
// the result before using it.
ConditionRccp *conditionOf(RMRmcp *rmcp)
{
    return dynamic_cast<ConditionRccp *>(rmcp->findRccpByName("QOR.Condition"));
}

} // namespace

// The order matters: RIruSteps::startClasses creates the classes in this order and casts the
// results by index, 0 to the event response class and 1 to the association class.
const rmsk::ClassEntry resourceClasses[] = {
    {"QOR.EventResponse", initEventResponse},
    {"QOR.Association", initAssociation},
    {"QOR.Condition", initCondition},
};
// Must equal the number of rows above; startClasses also keeps its results in an array of three,
// so a new class needs both changed.
const unsigned int numberOfClasses = 3;

const rmsk::DaemonValues &daemonValues()
{
    return kDaemon;
}

RIruDaemon::RIruDaemon()
    : RMDaemon(kDaemon.rmName, kDaemon.traceFileSize, kDaemon.workSpace, kDaemon.traceLevels, kDaemon.traceOnLevels,
               0)
{
}

RIruRmcp::RIruRmcp(const char *name, int value)
    : rmsk::Rmcp(name, value, resourceClasses, numberOfClasses, &catalog(), {0x10007, 8})
{
}

RIruRmcp::~RIruRmcp()
{
    cleanup();
}

// The condition class is looked up at each notice rather than cached, so a notice that finds none
// is only traced.
void RIruRmcp::connectionChanged(rm_conn_changed_t state)
{
    if (ConditionRccp *c = conditionOf(this)) {
        c->processConnectionChange(state);
        return;
    }
    rmsk::traceText(kTraceConn, "connectionChanged %d: no condition class", static_cast<int>(state));
}

void RIruRmcp::asyncError(rm_async_error_level_t level, int code, cu_error_t *error)
{
    rmsk::traceText(kTraceAsync, "asyncError level %d code 0x%x", static_cast<int>(level), code);
    rmsk::traceError(kTraceAsync, "asyncError", __LINE__, __FILE__, error);
    // A bit test, not a comparison: 0x1003 takes this branch as well as 0x1000. The branch returns
    // before the severity test, so such a code does not end the process here even at the severe
    // level.
    if (code & 0x1000) {
        if (ConditionRccp *c = conditionOf(this))
            c->processClusterCfg();
        else
            rmsk::traceText(kTraceAsync, "asyncError 0x%x: no condition class", code);
        return;
    }
    if (level == RM_ASYNC_ERROR_SEVERE)
        rmsk::endProcess();
}

RMDaemon *RIruSteps::makeDaemon(const rmsk::DaemonValues &)
{
    // Only std::bad_alloc is turned into RMOperError; whatever else the constructor throws passes
    // through unchanged.
    try {
        return new RIruDaemon;
    } catch (const std::bad_alloc &) {
        throw RMOperError(__func__, __LINE__, __FILE__, "new RIruDaemon", 0);
    }
}

void RIruSteps::deleteDaemon(RMDaemon *daemon)
{
    // The cast relies on the pointer having come from makeDaemon, which creates nothing but
    // RIruDaemon.
    delete static_cast<RIruDaemon *>(daemon);
}

rmsk::Rmcp *RIruSteps::makeRmcp()
{
    try {
        return new RIruRmcp(kDaemon.rmName, 1);
    } catch (const std::bad_alloc &) {
        throw RMOperError(__func__, __LINE__, __FILE__, "new RIruRmcp", 0);
    }
}

void RIruSteps::startClasses(rmsk::Rmcp *rmcp)
{
    RMRccp *made[3] = {};
    for (unsigned int i = 0; i < numberOfClasses; ++i) {
        cu_error_t *err = nullptr;
        made[i] = rmcp->createRCCP(const_cast<char *>(resourceClasses[i].className), &err);
        if (!made[i]) {
            rmsk::traceError(kTraceAsync, "createRCCP", __LINE__, __FILE__, err);
            // The error is released here once traced; the exception carries only the step's text,
            // for example "new QOR.Condition".
            if (err)
                cu_rel_error_1(err);
            const std::string step = std::string("new ") + resourceClasses[i].className;
            throw RMOperError(__func__, __LINE__, __FILE__, step.c_str(), 0);
        }
    }
    auto *responses = dynamic_cast<EventResponseRccp *>(made[0]);
    auto *associations = dynamic_cast<AssociationRccp *>(made[1]);
    itsAssociations = associations;
    // Taken before any condition is registered, which keeps the order of association lock first,
    // condition class mutex second.
    associations->lock(); // until afterDispatch: see the header
    responses->StartUp(associations);
}

void RIruSteps::afterDispatch(rmsk::Rmcp *rmcp)
{
    // The result is not looked at, so a failed registration does not stop the start.
    if (ConditionRccp *c = conditionOf(rmcp))
        c->regAssoActiveRes();
    if (itsAssociations)
        itsAssociations->unlock();
    // Cleared so that a second call does not unlock again.
    itsAssociations = nullptr;
}

} // namespace riru
