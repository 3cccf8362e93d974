// The audit log daemon's values, control point and start steps.
#include <rmf.h>

#include "AuditLogRccp.h"
#include "AuditLogTemplateRccp.h"
#include "AuditRMMessages.h"
#include "AuditRMRmcp.h"
#include "RecordActions.h"

namespace auditrm {

namespace {

rmsk::Rccp *initAuditLog(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new AuditLogRccp(className, type, rmcp);
}

rmsk::Rccp *initAuditLogTemplate(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new AuditLogTemplateRccp(className, type, rmcp);
}

AuditRecordActions g_actions;

} // namespace

const rmsk::ClassEntry resourceClasses[] = {
    {"QOR.AuditLog", initAuditLog},
    {"QOR.AuditLogTemplate", initAuditLogTemplate},
};
const unsigned int numberOfClasses = sizeof resourceClasses / sizeof resourceClasses[0];

const rmsk::DaemonValues &daemonValues()
{
    static const rmsk::DaemonValues v = {
        "QOR.HistLogRM", "_ARD", 262144, 10485760, "*:Errors=255,_RMF:Info=2,_ARD:Info=1,_SDK:Info=2", "*:*=255",
        4, false,
    };
    return v;
}

AuditRMDaemon::AuditRMDaemon()
    : kestiv_rmf::RMDaemon(daemonValues().rmName, daemonValues().traceFileSize, daemonValues().workSpace,
                           daemonValues().traceLevels, daemonValues().traceOnLevels, 0)
{
}

AuditRMRmcp::AuditRMRmcp(const char *name, int value)
    : rmsk::Rmcp(name, value, resourceClasses, numberOfClasses, &catalog(), {kErrNoClass, 8})
{
}

int AuditRMRmcp::validateName(const char *name)
{
    if (!name || !((*name >= 'a' && *name <= 'z') || (*name >= 'A' && *name <= 'Z')))
        return 0;
    for (const char *p = name; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_'))
            return 0;
    return 1;
}

kestiv_rmf::RMDaemon *AuditRMSteps::makeDaemon(const rmsk::DaemonValues &)
{
    auto *d = new AuditRMDaemon;
    if (!d)
        throw kestiv_rmf::RMOperError("main", __LINE__, __FILE__, "new AuditRMDaemon", 0);
    return d;
}

void AuditRMSteps::deleteDaemon(kestiv_rmf::RMDaemon *daemon)
{
    delete static_cast<AuditRMDaemon *>(daemon);
}

rmsk::Rmcp *AuditRMSteps::makeRmcp()
{
    return new AuditRMRmcp("QOR.HistLogRM", 1);
}

void AuditRMSteps::startClasses(rmsk::Rmcp *rmcp)
{
    auto *log = new AuditLogRccp("QOR.AuditLog", kestiv_rmf::RM_OBJECT_BASIC, rmcp);
    if (!log)
        throw kestiv_rmf::RMOperError("main", __LINE__, __FILE__, "new AuditLogRccp", 0);
    auto *templates = new AuditLogTemplateRccp("QOR.AuditLogTemplate", kestiv_rmf::RM_OBJECT_BASIC, rmcp);
    if (!templates)
        throw kestiv_rmf::RMOperError("main", __LINE__, __FILE__, "new AuditLogTemplateRccp", 0);
    AuditLogRccp::setRecordActions(&g_actions);
    log->prepareFile();
}

} // namespace auditrm
