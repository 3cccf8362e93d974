// Doubles of the security component: no signing (the overhead is what the test set), the
// status read again on request; the authentication-failure series and the main thread.s
// liveness count as plain variables.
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

void secStatusAgain()
{
    tpsv_doubles::note("secStatusAgain");
}

timeval TauthFailure = {TPSV_TIMER_OFF, 0};
timeval TauthFailure_interval = {60, 0};
int numAuthFailure = 0;
char auth_fail_fid[43] = "";
std::atomic<int> main_thread_is_alive{0};
