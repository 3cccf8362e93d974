// QOR.MgmtClientRMd, the managed-node agent resource manager: started by the DIZ daemon
// through its definition's StartCommand (the controller's subsystem QOR.MgmtClientRM).
#include "NYLAgentRMMessages.h"
#include "NYLAgentRMRmcp.h"

int main()
{
    nylagent::bindErrors();
    nylagent::NYLAgentRMSteps steps;
    return rmsk::runMain(nylagent::daemonValues(), steps);
}
