// The sensor resource manager's daemon object, control point and start steps.
#include <new>

#include <rmf.h>

#include "SensorRMMessages.h"
#include "SensorRMRmcp.h"
#include "SensorRccp.h"

using namespace kestiv_rmf;

namespace sensorrm {

namespace {

rmsk::Rccp *initSensor(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new SensorRccp(name, type, rmcp);
}

// The constructor of SensorRMRmcp passes this table together with a literal count of 1, so a
// second entry needs that count raised too.
const rmsk::ClassEntry kClasses[] = {{"QOR.Sensor", initSensor}};

const rmsk::DaemonValues kDaemon = {
    "QOR.ProbeRM", "_SSD", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_SSD:Info=1", "*:*=255", 1, false,
};

} // namespace

const rmsk::DaemonValues &daemonValues()
{
    return kDaemon;
}

SensorRMDaemon::SensorRMDaemon()
    : RMDaemon(kDaemon.rmName, kDaemon.traceFileSize, kDaemon.workSpace, kDaemon.traceLevels, kDaemon.traceOnLevels,
               0)
{
}

// The address of catalog() may be handed on because it refers to a function-local static that
// lives until the process exits.
SensorRMRmcp::SensorRMRmcp(const char *name, int value)
    : rmsk::Rmcp(name, value, kClasses, 1, &catalog(), {0x10007, 7})
{
}

// The argument goes unread, since the SensorRMDaemon constructor takes its values from kDaemon.
// The nothrow form returns null when memory runs out, which becomes an RMOperError here instead of
// std::bad_alloc.
RMDaemon *SensorRMSteps::makeDaemon(const rmsk::DaemonValues &)
{
    SensorRMDaemon *d = new (std::nothrow) SensorRMDaemon;
    if (!d)
        throw RMOperError(__func__, __LINE__, __FILE__, "new SensorRMDaemon", 0);
    return d;
}

// The cast is valid only for an object that makeDaemon created.
void SensorRMSteps::deleteDaemon(RMDaemon *daemon)
{
    delete static_cast<SensorRMDaemon *>(daemon);
}

rmsk::Rmcp *SensorRMSteps::makeRmcp()
{
    SensorRMRmcp *r = new (std::nothrow) SensorRMRmcp(kDaemon.rmName, 1);
    if (!r)
        throw RMOperError(__func__, __LINE__, __FILE__, "new SensorRMRmcp", 0);
    return r;
}

} // namespace sensorrm
