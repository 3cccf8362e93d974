// QOR.SysResRMd, the host resource manager: started by the DIZ daemon through its
// definition's StartCommand (the controller's subsystem QOR.SysResRM).
#include "HostRMRmcp.h"

int main()
{
    hostrm::bindErrors();
    hostrm::HostRMSteps steps;
    return rmsk::runMain(hostrm::daemonValues(), steps);
}
