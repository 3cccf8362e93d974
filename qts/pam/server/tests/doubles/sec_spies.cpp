// Spies on the signing, daemon socket and thread set-up calls that the tests of start-up,
// the machines list, the periodic check and messaging look for: each call is noted, then
// the real one runs. The packet-check and status calls answer what a test chose, when it
// chose (the module events and the status report are tested apart from real keys).
// Linked with -Wl,--wrap of the mangled names (tpsv_doubles' link options); the asm
// labels give the wrap names.
#include <tpsv_packet.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_tunable.h>

#include "doubles.h"

#include <optional>

#define SPY(ret, name, mangled, params)                                                                              \
    ret real_##name params __asm__("__real_" mangled);                                                             \
    ret spy_##name params __asm__("__wrap_" mangled);

SPY(void, create_Rsock, "_Z12create_Rsocki", (int))
SPY(void, delete_Rsock, "_Z12delete_Rsockv", ())
SPY(void, secInitSharedMem, "_Z16secInitSharedMemv", ())
SPY(int, secMesgEncryption, "_Z17secMesgEncryptionP10packet_str", (packet_str *))
SPY(void, secEnd, "_Z6secEndv", ())
SPY(void, secStatusAgain, "_Z14secStatusAgainv", ())
SPY(void, secStatus, "_Z9secStatusii", (int, int))
SPY(int, tpsv_sched_setprio, "_Z18tpsv_sched_setprioi", (int))
SPY(void, tpsv_pinning, "_Z12tpsv_pinningi", (int))
SPY(int, secSigOverhead, "_Z14secSigOverheadv", ())
SPY(int, secIsEncrypting, "_Z15secIsEncryptingv", ())
SPY(int, secMesgAuthent, "_Z14secMesgAuthentP10packet_strRi", (packet_str *, int &))
SPY(int, secSVCStatus, "_Z12secSVCStatusv", ())
SPY(void, tpsv_pin_mem_status, "_Z19tpsv_pin_mem_statusPiPlS0_S0_", (int *, long *, long *, long *))

using tpsv_doubles::calls;
using tpsv_doubles::note;

namespace {
// The answer a test chose, if it chose one.
std::optional<int> chosen(std::optional<int> tpsv_doubles::Calls::*answer)
{
    auto &c = calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.*answer;
}
} // namespace

void spy_create_Rsock(int port)
{
    note("create_Rsock %d", port);
    real_create_Rsock(port);
}

void spy_delete_Rsock()
{
    note("delete_Rsock");
    real_delete_Rsock();
}

void spy_secInitSharedMem()
{
    note("secInitSharedMem");
    note("lsock %s", tpsv_doubles::lsock_state()); // made, not listening yet
    real_secInitSharedMem();
}

int spy_secMesgEncryption(packet_str *packet)
{
    note("secMesgEncryption");
    return real_secMesgEncryption(packet);
}

void spy_secEnd()
{
    note("secEnd");
    real_secEnd();
}

void spy_secStatusAgain()
{
    note("secStatusAgain");
    real_secStatusAgain();
}

void spy_secStatus(int refresh, int security_on)
{
    note("secStatus %d %d", refresh, security_on);
    real_secStatus(refresh, security_on);
}

int spy_tpsv_sched_setprio(int priority)
{
    note("tpsv_sched_setprio %d", priority);
    return real_tpsv_sched_setprio(priority);
}

void spy_tpsv_pinning(int flags)
{
    note("tpsv_pinning %d", flags);
    real_tpsv_pinning(flags);
}

int spy_secSigOverhead()
{
    const auto a = chosen(&tpsv_doubles::Calls::sec_sig_overhead);
    return a ? *a : real_secSigOverhead();
}

int spy_secIsEncrypting()
{
    const auto a = chosen(&tpsv_doubles::Calls::encrypting_answer);
    return a ? *a : real_secIsEncrypting();
}

int spy_secMesgAuthent(packet_str *packet, int &delay)
{
    if (const auto a = chosen(&tpsv_doubles::Calls::authent_answer)) {
        delay = 0;
        return *a;
    }
    return real_secMesgAuthent(packet, delay);
}

int spy_secSVCStatus()
{
    const auto a = chosen(&tpsv_doubles::Calls::key_version);
    return a ? *a : real_secSVCStatus();
}

void spy_tpsv_pin_mem_status(int *flags, long *text_size, long *static_size, long *dynamic_size)
{
    auto &c = calls();
    std::unique_lock<std::mutex> g(c.lock);
    if (!c.pin_flags) {
        g.unlock();
        real_tpsv_pin_mem_status(flags, text_size, static_size, dynamic_size);
        return;
    }
    *flags = *c.pin_flags;
    *text_size = c.pin_sizes[0];
    *static_size = c.pin_sizes[1];
    *dynamic_size = c.pin_sizes[2];
}
