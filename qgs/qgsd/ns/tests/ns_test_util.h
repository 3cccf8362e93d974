// Helpers the name server's tests and fuzz target share.
#ifndef NS_TEST_UTIL_H
#define NS_TEST_UTIL_H

#include <grsv_ns.h>

// Every timer of gNS deleted (each clears its field on the way).
inline void ns_delete_timers()
{
    delete gNS.grovelCallBack;
    delete gNS.proclaimCallBack;
    delete gNS.insertingTimer;
    delete gNS.coronationTimer;
    delete gNS.dieTimer;
    delete gNS.uncertainTimer;
    delete gNS.pendingInsertTimer;
}

#endif
