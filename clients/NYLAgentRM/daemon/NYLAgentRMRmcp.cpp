// The managed-node agent's daemon object, control point and start steps, and the audit
// record of an error object.
#include <new>
#include <string>

#include <rmf.h>

#include "NYLAgentRMMessages.h"
#include "NYLAgentRMRmcp.h"
#include "ManagementServerRccp.h"

using namespace kestiv_rmf;

namespace nylagent {

namespace {

rmsk::Rccp *initManagementServer(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new ManagementServerRccp(name, type, rmcp);
}

const rmsk::ClassEntry kClasses[] = {{"QOR.ManagementServer", initManagementServer}};

const rmsk::DaemonValues kDaemon = {
    "QOR.MgmtClientRM", "_CSD", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_CSD:Info=1", "*:*=255", 1, false,
};

} // namespace

const rmsk::DaemonValues &daemonValues()
{
    return kDaemon;
}

NYLAgentRMDaemon::NYLAgentRMDaemon()
    : RMDaemon(kDaemon.rmName, kDaemon.traceFileSize, kDaemon.workSpace, kDaemon.traceLevels, kDaemon.traceOnLevels,
               0)
{
}

NYLAgentRMRmcp::NYLAgentRMRmcp(const char *name, int value)
    : rmsk::Rmcp(name, value, kClasses, 1, &catalog(), {0x10007, 4})
{
}

RMDaemon *NYLAgentRMSteps::makeDaemon(const rmsk::DaemonValues &)
{
    NYLAgentRMDaemon *d = new (std::nothrow) NYLAgentRMDaemon;
    if (!d)
        throw RMOperError(__func__, __LINE__, __FILE__, "new NYLAgentRMDaemon", 0);
    return d;
}

void NYLAgentRMSteps::deleteDaemon(RMDaemon *daemon)
{
    delete static_cast<NYLAgentRMDaemon *>(daemon);
}

rmsk::Rmcp *NYLAgentRMSteps::makeRmcp()
{
    NYLAgentRMRmcp *r = new (std::nothrow) NYLAgentRMRmcp(kDaemon.rmName, 1);
    if (!r)
        throw RMOperError(__func__, __LINE__, __FILE__, "new NYLAgentRMRmcp", 0);
    return r;
}

void NYLAgentRMSteps::startClasses(rmsk::Rmcp *rmcp)
{
    cu_error_t *err = nullptr;
    if (rmcp->createRCCP(const_cast<char *>("QOR.ManagementServer"), &err) == nullptr) {
        rmsk::traceError(0, "createRCCP", __LINE__, __FILE__, err);
        if (err)
            cu_rel_error_1(err);
        throw RMOperError(__func__, __LINE__, __FILE__, "new ManagementServer", 0);
    }
}

} // namespace nylagent

int audl_rec_cu_error(zt_audl_ptr env, cu_error_t *error, const char *fileName, int lineNum, const char *sccsID,
                      int msgType)
{
    rmsk::traceText(1, "%s called", "audl_rec_cu_error");
    if (env == nullptr)
        return AUDL_INVALID_ENV;
    char *text = nullptr;
    if (error != nullptr)
        cu_get_errmsg_1(error, &text);
    pthread_mutex_lock(&env->_lock);
    // The text is an insert, never the format: an error's text may hold '%'.
    const int r = audl_rec(env, fileName, lineNum, sccsID, msgType, -1, "%s", text ? text : "");
    pthread_mutex_unlock(&env->_lock);
    if (text)
        cu_rel_errmsg_1(text);
    return r;
}
