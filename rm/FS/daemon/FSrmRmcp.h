// The file system resource manager's daemon object, control point and start steps: the
// skeleton's with its own values and the class factory table of its one class.
#ifndef FSRM_FSRMRMCP_H
#define FSRM_FSRMRMCP_H

#include <rm_skeleton.h>

namespace fsrm {

// "QOR.FileSysRM", "_FSD", 262144, 5242880, "*:Errors=255,_RMF:Info=2,_FSD:Info=1", one
// dispatch thread from start.
const rmsk::DaemonValues &daemonValues();

class FSrmDaemon final : public kestiv_rmf::RMDaemon {
public:
    FSrmDaemon();
};

// The control point: the tree and the table of "QOR.FileSystem" (initFileSystem); an
// unknown class name is answered 0x10007 with message 9.
class FSrmRmcp final : public rmsk::Rmcp {
public:
    FSrmRmcp(const char *name, int value);
};

class FSrmSteps final : public rmsk::DaemonSteps {
public:
    kestiv_rmf::RMDaemon *makeDaemon(const rmsk::DaemonValues &values) override;
    void deleteDaemon(kestiv_rmf::RMDaemon *daemon) override;
    rmsk::Rmcp *makeRmcp() override;
};

} // namespace fsrm

#endif
