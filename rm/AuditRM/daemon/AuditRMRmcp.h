// The audit log daemon's daemon object and control point: the skeleton's, with the class
// factory table "QOR.AuditLog", "QOR.AuditLogTemplate" and the daemon's catalog. main makes
// both classes itself (so both answer from the start, before any bind), registers the
// record actions, prepares the log, then starts four dispatch threads.
#ifndef AUDITRM_AUDITRMRMCP_H
#define AUDITRM_AUDITRMRMCP_H

#include <rm_skeleton.h>

namespace auditrm {

// "QOR.HistLogRM", "_ARD", 262144, 10485760, the default and full trace levels, four
// dispatch threads (start).
const rmsk::DaemonValues &daemonValues();

// The class factory table and its count (numberOfClasses = 2), in table order.
extern const rmsk::ClassEntry resourceClasses[];
extern const unsigned int numberOfClasses;

class AuditRMDaemon final : public kestiv_rmf::RMDaemon {
public:
    AuditRMDaemon();
};

class AuditRMRmcp final : public rmsk::Rmcp {
public:
    // ("QOR.HistLogRM", 1) as the framework takes them.
    AuditRMRmcp(const char *name, int value);
    // 1 when name is not empty, begins with an ASCII letter and holds only ASCII letters,
    // digits and underscores, else 0.
    static int validateName(const char *name);
};

// main's steps: the daemon, the control point, the audit log class, then the template
// class (which needs it), the record actions, the log's prepareFile.
class AuditRMSteps final : public rmsk::DaemonSteps {
public:
    kestiv_rmf::RMDaemon *makeDaemon(const rmsk::DaemonValues &values) override;
    void deleteDaemon(kestiv_rmf::RMDaemon *daemon) override;
    rmsk::Rmcp *makeRmcp() override;
    void startClasses(rmsk::Rmcp *rmcp) override;
};

} // namespace auditrm

#endif
