// Helpers the name server's tests and fuzz target share.
#ifndef NS_TEST_UTIL_H
#define NS_TEST_UTIL_H

#include <new>

#include <grsv_meta_group.h>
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

// gNS as at program start: its timers and groups gone, the object built anew.
inline void ns_restart()
{
    ns_delete_timers();
    if (gNS.nsGroup != nullptr)
        gNS.nsGroup->decrementRefCount();
    if (gNS.grovelGroup != nullptr)
        gNS.grovelGroup->decrementRefCount();
    gNS.~NS();
    new (&gNS) NS();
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
