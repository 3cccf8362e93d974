// QOR.DomainRMd, the management domain server resource manager: started by the DIZ
// daemon through its definition's StartCommand (the controller's subsystem QOR.DomainRM);
// it reads no arguments.
#include "DMSRMRmcp.h"

int main()
{
    return dmsrm::runDaemon();
}
