// Doubles of the security component: no signing (the overhead is what the test set), the
// status read again on request; the main thread's liveness count as a plain variable.
#include <tpsv_forward.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>

#include "doubles.h"

void secInitSharedMem()
{
    tpsv_doubles::note("secInitSharedMem");
    tpsv_doubles::note("lsock %s", tpsv_doubles::lsock_state()); // made, not listening yet
}

int secSigOverhead()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.sec_sig_overhead;
}

int secMesgEncryption(packet_str *)
{
    tpsv_doubles::note("secMesgEncryption");
    return 1;
}

void secEnd()
{
    tpsv_doubles::note("secEnd");
}

void secStatusAgain()
{
    tpsv_doubles::note("secStatusAgain");
}

std::atomic<int> main_thread_is_alive{0};

int secSignatureInBody(const packet_str *)
{
    return 0;
}
