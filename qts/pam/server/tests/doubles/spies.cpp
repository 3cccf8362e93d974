// Spies on the answers to clients' grace requests, the release of a network's grace
// requests, the start of a simulated death and the forced-down handling, which
// tests observe: each call is
// recorded as the doubles record theirs, then the real one runs. Linked with -Wl,--wrap
// of the mangled names (tpsv_doubles' link options), so calls from other objects of the
// library come here; the asm labels give the wrap names.
#include <tpsv_client.h>
#include <tpsv_client_grace.h>
#include <tpsv_forced_down.h>
#include <tpsv_simdeath.h>

#include "doubles.h"

void real_grace_notification(mon_client_entry *, int) __asm__("__real__Z18grace_notificationP16mon_client_entryi");
void spy_grace_notification(mon_client_entry *, int) __asm__("__wrap__Z18grace_notificationP16mon_client_entryi");
void real_cleanup_graceList(int) __asm__("__real__Z17cleanup_graceListi");
void spy_cleanup_graceList(int) __asm__("__wrap__Z17cleanup_graceListi");
void real_execute_simulate_death() __asm__("__real__Z22execute_simulate_deathv");
void spy_execute_simulate_death() __asm__("__wrap__Z22execute_simulate_deathv");
void real_fd_swap_on_enable(int) __asm__("__real__Z17fd_swap_on_enablei");
void real_force_down() __asm__("__real__Z25force_down_implementationv");
void spy_force_down() __asm__("__wrap__Z25force_down_implementationv");
void spy_fd_swap_on_enable(int) __asm__("__wrap__Z17fd_swap_on_enablei");

void spy_grace_notification(mon_client_entry *client, int status)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.grace_notification.emplace_back(client->client_pid, status);
    }
    tpsv_doubles::note("grace_notification %d %d", static_cast<int>(client->client_pid), status);
    real_grace_notification(client, status);
}

void spy_cleanup_graceList(int offset)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.cleanup_graceList.push_back(offset);
    }
    tpsv_doubles::note("cleanup_graceList %d", offset);
    real_cleanup_graceList(offset);
}

void spy_execute_simulate_death()
{
    tpsv_doubles::record({"execute_simulate_death"}); // recorded and noted
    real_execute_simulate_death();
}

void spy_fd_swap_on_enable(int offset)
{
    tpsv_doubles::note("fd_swap_on_enable %d", offset);
    real_fd_swap_on_enable(offset);
}

void spy_force_down()
{
    tpsv_doubles::note("force_down_implementation");
    real_force_down();
}
