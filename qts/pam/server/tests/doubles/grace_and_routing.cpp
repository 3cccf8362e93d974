// Doubles of the grace requests, the simulated death and the forced-down handling: each
// notes its call and its arguments.
#include <tpsv_client.h>
#include <tpsv_forward.h>

#include "doubles.h"

void fd_swap_on_enable(int offset)
{
    tpsv_doubles::note("fd_swap_on_enable %d", offset);
}

void handle_adapter_grace(mon_client_entry *client, short offset, int seconds)
{
    tpsv_doubles::note("handle_adapter_grace %d %d %d", client->client_pid, offset, seconds);
}

void handle_simulate_death(mon_client_entry *client, int seconds)
{
    client->important_client = Hb_True;
    tpsv_doubles::note("handle_simulate_death %d %d", client->client_pid, seconds);
}

void execute_simulate_death()
{
    tpsv_doubles::record({"execute_simulate_death"}); // recorded and noted
}
