// Doubles of the security component: no signing (the overhead is what the test set).
#include <tpsv_forward.h>

#include "doubles.h"

void secInitSharedMem()
{
    tpsv_doubles::note("secInitSharedMem");
}

int secSigOverhead()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.sec_sig_overhead;
}

void secMesgEncryption(packet_str *)
{
    tpsv_doubles::note("secMesgEncryption");
}

void secEnd()
{
    tpsv_doubles::note("secEnd");
}
