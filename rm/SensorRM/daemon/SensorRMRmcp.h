// The sensor resource manager's daemon object, control point and start steps: the
// skeleton's with its own values and the class factory table of its one class.
#ifndef SENSORRM_SENSORRMRMCP_H
#define SENSORRM_SENSORRMRMCP_H

#include <rm_skeleton.h>

namespace sensorrm {

// "QOR.ProbeRM", "_SSD", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_SSD:Info=1", one
// dispatch thread from start.
const rmsk::DaemonValues &daemonValues();

class SensorRMDaemon final : public kestiv_rmf::RMDaemon {
public:
    SensorRMDaemon();
};

// The control point: the tree and the table of "QOR.Sensor" (initSensor); an unknown
// class name is answered 0x10007 with message 7.
class SensorRMRmcp final : public rmsk::Rmcp {
public:
    SensorRMRmcp(const char *name, int value);
};

// No class object is made at start: the class is made when the DIZ daemon binds it.
class SensorRMSteps final : public rmsk::DaemonSteps {
public:
    kestiv_rmf::RMDaemon *makeDaemon(const rmsk::DaemonValues &values) override;
    void deleteDaemon(kestiv_rmf::RMDaemon *daemon) override;
    rmsk::Rmcp *makeRmcp() override;
};

} // namespace sensorrm

#endif
