// The managed-node agent's daemon object, control point and start steps: the skeleton's
// with its own values and the class factory table of its one class.
#ifndef NYLAGENTRM_RMCP_H
#define NYLAGENTRM_RMCP_H

#include <audl.h>
#include <cu_error.h>
#include <rm_skeleton.h>

namespace nylagent {

// "QOR.MgmtClientRM", "_CSD", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_CSD:Info=1",
// one dispatch thread from start.
const rmsk::DaemonValues &daemonValues();

class NYLAgentRMDaemon final : public kestiv_rmf::RMDaemon {
public:
    NYLAgentRMDaemon();
};

// The control point: the tree and the table of "QOR.ManagementServer"
// (initManagementServer); an unknown class name is answered 0x10007 with message 4
// ("2652-003 Class name %1$s is not recognized by this resource manager.").
class NYLAgentRMRmcp final : public rmsk::Rmcp {
public:
    NYLAgentRMRmcp(const char *name, int value);
};

class NYLAgentRMSteps final : public rmsk::DaemonSteps {
public:
    kestiv_rmf::RMDaemon *makeDaemon(const rmsk::DaemonValues &values) override;
    void deleteDaemon(kestiv_rmf::RMDaemon *daemon) override;
    rmsk::Rmcp *makeRmcp() override;
    void startClasses(rmsk::Rmcp *rmcp) override;
};

} // namespace nylagent

// Records the error object's message text as one message of msgType through env, the
// text as the insert of "%s" (never read as a format), under the environment's own
// recursive lock; audl_rec's result. Any thread.
int audl_rec_cu_error(zt_audl_ptr env, cu_error_t *error, const char *fileName, int lineNum, const char *sccsID,
                      int msgType);

#endif
