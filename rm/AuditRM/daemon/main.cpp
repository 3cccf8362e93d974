// QOR.HistLogRMd, the audit log resource manager: started by the DIZ daemon through its
// definition's StartCommand (the controller's subsystem QOR.HistLogRM).
#include "AuditRMRmcp.h"

int main()
{
    auditrm::AuditRMSteps steps;
    return rmsk::runMain(auditrm::daemonValues(), steps);
}
