// The event response daemon's daemon object and control point. The control point is the
// skeleton's (its class factory table "QOR.EventResponse", "QOR.Association",
// "QOR.Condition", its registry tree) with the daemon's catalog and code-set converters,
// and it hands DIZ connection changes and the cluster notices of the RM API to the
// condition class.
#ifndef RIRU_RIRURMCP_H
#define RIRU_RIRURMCP_H

#include <rm_skeleton.h>

#include "RIruMessages.h"

namespace riru {

// The daemon's values: "QOR.EvRespRM", "_ERD", 262144, 5242880, the default and full
// trace levels, two dispatch threads (startCallbackThread): a request that registers a
// condition on one of the daemon's own classes waits for the DIZ daemon, which waits for
// the class's answer on the other.
const rmsk::DaemonValues &daemonValues();

// The class factory table and its count (numberOfClasses = 3), in table order.
extern const rmsk::ClassEntry resourceClasses[];
extern const unsigned int numberOfClasses;

class RIruDaemon final : public kestiv_rmf::RMDaemon {
public:
    RIruDaemon();
};

class RIruRmcp final : public rmsk::Rmcp, public RIruMessages {
public:
    // (name, value) as the framework takes them ("QOR.EvRespRM", 1).
    RIruRmcp(const char *name, int value);
    // cleanup, then the converters and catalog go.
    ~RIruRmcp();

    // To the condition class (processConnectionChange); without one only traced.
    void connectionChanged(rm_conn_changed_t state) override;
    // Traced; a code with bit 0x1000 goes to the condition class (processClusterCfg) at any
    // level; otherwise RM_ASYNC_ERROR_SEVERE ends the process and the rest is traced only.
    void asyncError(rm_async_error_level_t level, int code, cu_error_t *error) override;
};

// main's steps: the daemon, the control point, the three classes in table order, then
// the event response class's StartUp with the association class (the queue, the local
// session); once the dispatch threads run, the conditions of the active associations are
// registered. The association class's lock is held from before the dispatch threads start
// until that is done: a registration of a condition on one of the daemon's own classes
// needs a dispatch thread to answer the DIZ daemon, and no association changes meanwhile.
class RIruSteps final : public rmsk::DaemonSteps {
public:
    kestiv_rmf::RMDaemon *makeDaemon(const rmsk::DaemonValues &values) override;
    void deleteDaemon(kestiv_rmf::RMDaemon *daemon) override;
    rmsk::Rmcp *makeRmcp() override;
    void startClasses(rmsk::Rmcp *rmcp) override;
    void afterDispatch(rmsk::Rmcp *rmcp) override;

private:
    kestiv_rmf::RMRccp *itsAssociations = nullptr;
};

} // namespace riru

#endif
