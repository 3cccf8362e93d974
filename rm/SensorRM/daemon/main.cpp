// QOR.ProbeRMd, the sensor resource manager: started by the DIZ daemon through its
// definition's StartCommand (the controller's subsystem QOR.ProbeRM).
#include "SensorRMMessages.h"
#include "SensorRMRmcp.h"

int main()
{
    sensorrm::bindErrors();
    sensorrm::SensorRMSteps steps;
    return rmsk::runMain(sensorrm::daemonValues(), steps);
}
