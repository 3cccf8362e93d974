// The exit codes of grsvd: every path that ends the daemon through exit names one.
#ifndef GRSV_EXIT_H
#define GRSV_EXIT_H

enum EExitRC {
    kExitOK = 0,
    kExitOnBadArgs = 1,
    kExitOnCannotCreateInstanceFile = 2,
    kExitOnCannotOpenLogFile = 3,
    kExitOnTopologyServicesDied = 4,
    kExitOnSVCStopNormal = 5,
    kExitOnSVCStopForced = 6,
    kExitOnSVCStopCancel = 7,
    kExitOnSVCStopUnknownType = 8,
    kExitOnGotFatalSignal = 9,
    kExitOnMergeOldNSDissolvedOK = 10,
    kExitOnMergeOldNSDissolveNotACKed = 11,
    kExitOnMergePeon = 12,
    kExitOnNSDeletedMe = 13,
    kExitOnNSDeletedMeWithTOP2 = 14,
    kExitOnGotNonStaleProclaimFromNS = 15,
    kExitOnTopologyServicesNotUp = 16,
    kExitOnBacklevel = 17, // the domain refused this daemon's code level
    kExitOnPrmPortHeld = 18, // the reliable messaging port stayed held by another socket
};

#endif
