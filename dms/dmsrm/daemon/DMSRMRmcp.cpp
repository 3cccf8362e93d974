// The domain server's daemon object, control point, class factory and start steps.
#include <string.h>

#include <new>

#include <rmf.h>

#include "DMSRMRmcp.h"
#include "DmsCtrlRccp.h"
#include "HwCtrlPointRccp.h"
#include "ManagedNodeRccp.h"
#include "NodeAuthenticateRccp.h"
#include "NodeGroupRccp.h"
#include "NodeHwCtrlRccp.h"
#include "PreManagedNodeRccp.h"
#include "dmsrm_class.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

enum : unsigned int { kTraceStart = 330 };

const rmsk::DaemonValues kDaemon = {
    kRmName, kTraceName, 0x40000, 0x500000, "*:Errors=255,_RMF:Info=2,_DMD:Info=1", "*:*=255", 1, false,
};

// The init functions of the factory table: a new class control point of each class.
rmsk::Rccp *initDmsCtrl(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new DmsCtrlRccp(name, type, rmcp);
}
rmsk::Rccp *initHwCtrlPoint(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new HwCtrlPointRccp(name, type, rmcp);
}
rmsk::Rccp *initNodeHwCtrl(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new NodeHwCtrlRccp(name, type, rmcp);
}
rmsk::Rccp *initManagedNode(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new ManagedNodeRccp(name, type, rmcp);
}
rmsk::Rccp *initNodeGroup(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new NodeGroupRccp(name, type, rmcp);
}
rmsk::Rccp *initPreManagedNode(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new PreManagedNodeRccp(name, type, rmcp);
}
rmsk::Rccp *initNodeAuthenticate(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new NodeAuthenticateRccp(name, type, rmcp);
}

} // namespace

const rmsk::ClassEntry resourceClasses[] = {
    {"QOR.DmsCtrl", initDmsCtrl},
    {"QOR.HwCtrlPoint", initHwCtrlPoint},
    {"QOR.NodeHwCtrl", initNodeHwCtrl},
    {"QOR.PreManagedNode", initPreManagedNode},
    {"QOR.ManagedNode", initManagedNode},
    {"QOR.NodeAuthenticate", initNodeAuthenticate},
    {"QOR.NodeGroup", initNodeGroup},
};
const unsigned int numberOfClasses = 7;

const StartStep startOrder[7] = {
    {"QOR.DmsCtrl", "new DmsCtrl"},
    {"QOR.HwCtrlPoint", "new HwCtrlPoint"},
    {"QOR.NodeHwCtrl", "new NodeHwCtrl"},
    {"QOR.NodeAuthenticate", "new NodeAuthenticate"},
    {"QOR.PreManagedNode", "new PreManagedNode"},
    {"QOR.ManagedNode", "new ManagedNode"},
    {"QOR.NodeGroup", "new NodeGroup"},
};

const rmsk::DaemonValues &daemonValues()
{
    return kDaemon;
}

DMSRMDaemon::DMSRMDaemon()
    : RMDaemon(kDaemon.rmName, kDaemon.traceFileSize, kDaemon.workSpace, kDaemon.traceLevels, kDaemon.traceOnLevels,
               0)
{
}

DMSRMRmcp::DMSRMRmcp(const char *rmName, int value)
    : rmsk::Rmcp(rmName, value, resourceClasses, numberOfClasses, &catalog(), {0x10007, 3})
{
}

DMSRMRmcp::~DMSRMRmcp()
{
    cleanup();
}

RMRccp *DMSRMRmcp::createRCCP(char *className, cu_error_t **err)
{
    for (unsigned int i = 0; className && i < numberOfClasses; ++i)
        if (strcmp(resourceClasses[i].className, className) == 0)
            return rmsk::Rmcp::createRCCP(className, err);
    cu_error_t *e = pkg_error(0x10007, 3, "createRCCP", nullptr, className ? className : "");
    if (err)
        *err = e;
    else
        cu_rel_error_1(e);
    return nullptr;
}

RMDaemon *DMSRMSteps::makeDaemon(const rmsk::DaemonValues &)
{
    try {
        return new DMSRMDaemon;
    } catch (const std::bad_alloc &) {
        throw RMOperError("main", __LINE__, __FILE__, "new DMSRMDaemon", 0);
    }
}

void DMSRMSteps::deleteDaemon(RMDaemon *daemon)
{
    // The control point is gone by now (no request runs): audit logging closes first.
    closeAudit();
    delete static_cast<DMSRMDaemon *>(daemon);
}

rmsk::Rmcp *DMSRMSteps::makeRmcp()
{
    try {
        return new DMSRMRmcp(kRmName, 1);
    } catch (const std::bad_alloc &) {
        throw RMOperError("main", __LINE__, __FILE__, "new DMSRMDaemon", 0);
    }
}

void DMSRMSteps::startClasses(rmsk::Rmcp *rmcp)
{
    openAudit();
    for (const StartStep &step : startOrder) {
        cu_error_t *err = nullptr;
        if (rmcp->createRCCP(const_cast<char *>(step.className), &err)) {
            dmsrminfo_trace("main: %s made", step.className);
            continue;
        }
        rmsk::traceError(kTraceStart, "main", __LINE__, __FILE__, err);
        if (err)
            cu_rel_error_1(err);
        throw RMOperError("main", __LINE__, __FILE__, step.operation, 0);
    }
}

int runDaemon()
{
    DMSRMSteps steps;
    return rmsk::runMain(kDaemon, steps);
}

} // namespace dmsrm
