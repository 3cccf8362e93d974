// The domain server's daemon object, its control point with the class factory table, and
// the steps of its start. The control point is the skeleton's (its registry tree
// "/var/zt/IW/registry/local_tree", the severe asynchronous error that ends the process)
// with the domain server's catalogue and factory.
#ifndef DMSRM_DMSRMRMCP_H
#define DMSRM_DMSRMRMCP_H

#include <rm_skeleton.h>

namespace dmsrm {

// "QOR.DomainRM", "_DMD", 0x40000, 0x500000, the normal and detailed trace levels, one
// dispatch thread (start).
const rmsk::DaemonValues &daemonValues();

// The class factory table (numberOfClasses = 7) in table order.
extern const rmsk::ClassEntry resourceClasses[];
extern const unsigned int numberOfClasses;

// The order in which start-up makes the classes, and the operation of the RMOperError a
// class that cannot be made gives ("new DmsCtrl", ...).
struct StartStep {
    const char *className;
    const char *operation;
};
extern const StartStep startOrder[7];

class DMSRMDaemon final : public kestiv_rmf::RMDaemon {
public:
    DMSRMDaemon();
};

class DMSRMRmcp : public rmsk::Rmcp {
public:
    // ("QOR.DomainRM", 1) as the framework takes them; throws the framework's exceptions.
    DMSRMRmcp(const char *rmName, int value);
    ~DMSRMRmcp();

    // The skeleton's factory; a name the table lacks (exact compare) is error 0x10007
    // with message 3 and the name, made by pkg_error.
    kestiv_rmf::RMRccp *createRCCP(char *className, cu_error_t **err) override;
};

// main's steps: the daemon, the control point, audit logging opened, the seven classes in
// start-up order; at the end audit logging closed before the daemon goes.
class DMSRMSteps : public rmsk::DaemonSteps {
public:
    kestiv_rmf::RMDaemon *makeDaemon(const rmsk::DaemonValues &values) override;
    void deleteDaemon(kestiv_rmf::RMDaemon *daemon) override;
    rmsk::Rmcp *makeRmcp() override;
    void startClasses(rmsk::Rmcp *rmcp) override;
};

// The daemon's main (rmsk::runMain with these steps).
int runDaemon();

} // namespace dmsrm

#endif
