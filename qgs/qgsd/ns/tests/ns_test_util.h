// Helpers the name server's tests and fuzz target share.
#ifndef NS_TEST_UTIL_H
#define NS_TEST_UTIL_H

#include <grsv_ns.h>
#include <grsv_ns_groups.h>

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

// Every group record destroyed and the table emptied, its slots' incarnations with it.
inline void ns_clear_groups()
{
    for (unsigned i = 0; i < gNsAnchor.max; ++i)
        delete gNsAnchor.nsa[i].nsGroup;
    delete[] gNsAnchor.nsa;
    gNsAnchor.nsa = nullptr;
    gNsAnchor.max = 0;
}

#endif
