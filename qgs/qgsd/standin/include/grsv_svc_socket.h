// The controller link of grsvd as the dispatcher sees it (a stand-in until the link
// lands with the daemon's start-up): the stop recorded, which ends the dispatcher's loop
// after its cycle.
#ifndef GRSV_SVC_SOCKET_H
#define GRSV_SVC_SOCKET_H

#include <grsv_values.h>

class SVCSocket {
public:
    static constexpr int noStopRequested = 0, voluntaryStopRequested = 1, forceStopRequested = 2,
                         cancelStopRequested = 3;

    static int StopLevel() { return stopRequested; }
    static Boolean StopConditionSet() { return stopRequested != noStopRequested; }
    static Boolean VoluntaryStopConditionSet() { return stopRequested == voluntaryStopRequested; }
    static Boolean ForceStopConditionSet() { return stopRequested == forceStopRequested; }
    static Boolean CancelStopConditionSet() { return stopRequested == cancelStopRequested; }

    // A normal stop: the "Exiting for STOP NORMAL request from SVC." line, and the loop
    // ends after its cycle.
    static void StopNormal();
    // Stand-in only: records a stop level as a request would.
    static void RecordStop(int level) { stopRequested = level; }

private:
    static int stopRequested;
};

#endif
