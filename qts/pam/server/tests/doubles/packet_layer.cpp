// Doubles of the packet layer and the membership state that the client service uses:
// GSsendpack hands the record to the client's connection as the real one does, or with
// calls().capture_records keeps its bytes; the globals have their start-up values.
#include <tpsv_client.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>

#include "doubles.h"

int client_packet_header_size = CLIENT_PACKET_HEADER_SIZE;
Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES];
Hb_Group_Status nodeMembershipStatus = Hb_Group_Unstable;
int hbSimDeath = 0;
int delaySimDeath = 0;
timeval Tnode_unstable = {TPSV_TIMER_OFF, 0};
timeval Tnodereachability = {TPSV_TIMER_OFF, 0};
Timer *daemon_timer_p = nullptr;
int GSMonch = 0;
GSid_array GSMondetail;

Hb_Rc GSsendpack(client_packet *record, mon_client_entry *client, int length)
{
    auto &c = tpsv_doubles::calls();
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.capture_records) {
            c.records.emplace_back(client, std::string(reinterpret_cast<const char *>(record),
                                                       static_cast<size_t>(client_packet_header_size + length)));
            ccst_free(record);
            return Hb_Success;
        }
    }
    if (mon_client_send(client, record, client_packet_header_size + length) != Hb_Success)
        return mon_client_error(client);
    return Hb_Success;
}

void tpsv_initialize_state_reenabled()
{
    tpsv_doubles::note("initialize_state ReEnabled %d", CurAdap);
}

void disable_heartbeat_info(int offset)
{
    tpsv_doubles::note("disable_heartbeat_info %d", offset);
}
