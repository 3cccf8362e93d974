// QOR.EvRespRMd, the event response resource manager: started by the DIZ daemon through
// its definition's StartCommand (the controller's subsystem QOR.EvRespRM).
#include "RIruRmcp.h"

int main()
{
    riru::RIruSteps steps;
    return rmsk::runMain(riru::daemonValues(), steps);
}
