// The file system resource manager's daemon object, control point and start steps.
#include <new>

#include <rmf.h>

#include "FSrmMessages.h"
#include "FSrmRmcp.h"
#include "FileSystemRccp.h"

using namespace kestiv_rmf;

namespace fsrm {

namespace {

// The class table below names this factory. FileSystemRccp's constructor loads the stored rows and
// runs a harvest, so creating the class already reads the partitions.
rmsk::Rccp *initFileSystem(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new FileSystemRccp(name, type, rmcp);
}

// FSrmRmcp hands this table to its base with a literal length of 1, so a further class needs that
// count raised too.
const rmsk::ClassEntry kClasses[] = {{"QOR.FileSystem", initFileSystem}};

const rmsk::DaemonValues kDaemon = {
    "QOR.FileSysRM", "_FSD", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_FSD:Info=1", "*:*=255", 1, false,
};

} // namespace

const rmsk::DaemonValues &daemonValues()
{
    return kDaemon;
}

FSrmDaemon::FSrmDaemon()
    : RMDaemon(kDaemon.rmName, kDaemon.traceFileSize, kDaemon.workSpace, kDaemon.traceLevels, kDaemon.traceOnLevels,
               0)
{
}

FSrmRmcp::FSrmRmcp(const char *name, int value) : rmsk::Rmcp(name, value, kClasses, 1, &catalog(), {0x10007, 9}) {}

RMDaemon *FSrmSteps::makeDaemon(const rmsk::DaemonValues &)
{
    // The nothrow form gives null when memory runs out, and the null is turned into an RMOperError
    // carrying file and line instead of std::bad_alloc.
    FSrmDaemon *d = new (std::nothrow) FSrmDaemon;
    if (!d)
        throw RMOperError(__func__, __LINE__, __FILE__, "new FSrmDaemon", 0);
    return d;
}

void FSrmSteps::deleteDaemon(RMDaemon *daemon)
{
    delete static_cast<FSrmDaemon *>(daemon);
}

rmsk::Rmcp *FSrmSteps::makeRmcp()
{
    FSrmRmcp *r = new (std::nothrow) FSrmRmcp(kDaemon.rmName, 1);
    if (!r)
        throw RMOperError(__func__, __LINE__, __FILE__, "new FSrmRmcp", 0);
    return r;
}

} // namespace fsrm
