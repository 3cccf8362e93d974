// The daemon's client of the topology daemon as the start-up and the controller link
// call it (a stand-in until that client lands): PMInitialize answers at once that this
// node's death is not simulated and that the daemon no longer waits.
#ifndef GRSV_TOPOLOGY_CLIENT_H
#define GRSV_TOPOLOGY_CLIENT_H

// True while the daemon still waits for the topology daemon at start-up (the signal
// handling and the long status read it).
extern int waitingForTpsv;
// This daemon has asked the topology daemon to simulate its death at start.
extern int simulatingDeath;

// Connects to the topology daemon; returns simulatingDeath. allowSimDeath: the domain's
// DoesDomainAllowSimDeath.
int PMInitialize(int allowSimDeath);

#endif
