// Stand-in of the topology client: no wait, no simulated death.
#include <grsv_topology_client.h>

#include <grsv_standin_calls.h>

int waitingForTpsv = 1;
int simulatingDeath = 0;

int PMInitialize(int)
{
    grsv_standin_calls().push_back("PMInitialize");
    waitingForTpsv = 0;
    simulatingDeath = 0;
    return simulatingDeath;
}
