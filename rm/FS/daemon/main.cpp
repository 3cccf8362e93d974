// QOR.FileSysRMd, the file system resource manager: started by the DIZ daemon through its
// definition's StartCommand (the controller's subsystem QOR.FileSysRM).
#include "FSrmMessages.h"
#include "FSrmRmcp.h"

int main()
{
    fsrm::bindErrors();
    fsrm::FSrmSteps steps;
    return rmsk::runMain(fsrm::daemonValues(), steps);
}
