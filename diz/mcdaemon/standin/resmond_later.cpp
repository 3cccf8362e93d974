// Stand-ins of the areas above the base that are still to come. Each only traces that it
// was called (under its area's category) and answers as an empty area would: no
// connections, no running resource managers, nothing to route or observe. Each area
// deletes its stand-ins here when it lands and registers its own handlers instead.
#include "resmond_later.h"

#include <stdlib.h>
#include <string.h>

#include "resmond_client.h"
#include "resmond_handlers.h"
#include "resmond_trace.h"

namespace {

void note(int category, const char *what, int level = 1)
{
    if (rsm_trc(category, level))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "standin: %s\n", what);
}

// Queries answered by the daemon: no instance waits yet.
void query_wait_for_insts(rsm_ri_wait *, rsm_ctb *, uint32_t, uintptr_t) { note(TRC_QUERY, "query_wait_for_insts"); }

// The command intake: a group of an established session is checked for its layout and
// every command is answered at once that it cannot be carried out (0x4000A, 2610-415),
// in records of its response's fixed size.
constexpr uint16_t kFixedSizes[55] = {0,   64,  64,  56,  56,  56,  128, 128, 56,  104, 112, 112, 112, 112,
                                      112, 112, 128, 104, 152, 104, 96,  112, 104, 96,  64,  80,  104, 104,
                                      80,  88,  112, 112, 112, 96,  96,  88,  80,  80,  80,  80,  80,  80,
                                      112, 80,  64,  64,  64,  64,  128, 128, 64,  96,  96,  80,  80};
constexpr uint32_t kNotAvailable = 0x4000A;
constexpr int kNotAvailableMessage = 132; // 2610-415

int mcp_process_client_cmds(rsm_lccb *connection, char *message)
{
    const auto *m = reinterpret_cast<const unsigned char *>(message);
    uint32_t length, count;
    memcpy(&length, m, 4);
    memcpy(&count, m + 24, 4);
    bool sound = 28 + 4ull * count <= length;
    for (uint32_t i = 0; sound && i < count; ++i) {
        uint32_t off, n, code;
        memcpy(&off, m + 28 + 4 * i, 4);
        sound = off <= length && length - off >= 32;
        if (sound) {
            memcpy(&n, m + off, 4);
            memcpy(&code, m + off + 4, 4);
            sound = n >= 32 && n <= length - off && (code & 0x1FFFFFF) < 55 && kFixedSizes[code & 0x1FFFFFF] != 0;
        }
    }
    if (!sound) {
        free(message);
        return -1;
    }
    note(TRC_CMDPROC, "mcp_process_client_cmds");
    rsm_ced *ced = mcp_make_ced(connection->msg_locale, kNotAvailableMessage, "s", "(none)");
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off, code, id;
        memcpy(&off, m + 28 + 4 * i, 4);
        memcpy(&code, m + off + 4, 4);
        memcpy(&id, m + off + 8, 4);
        const uint32_t fixed = kFixedSizes[code & 0x1FFFFFF];
        auto *rec = static_cast<unsigned char *>(
            mcp_client_record(connection, code, id, count, fixed, kNotAvailable, nullptr, ced));
        const uint32_t last = RSM_RSP_LAST;
        memcpy(rec + 12, &last, 4);
        memset(rec + 56, 0, fixed - 56);
    }
    free(ced);
    mcp_complete_response(connection);
    free(message);
    return 0;
}

// Access control lists.
int acl_refresh(int)
{
    note(TRC_SEC, "acl_refresh");
    return 0;
}

// Routing.
void rtg_route_cmds(rsm_ctb *) { note(TRC_ROUTG, "rtg_route_cmds"); }
void cmdu_garbage_collect_rh(uint32_t) { note(TRC_ROUTG, "cmdu_garbage_collect_rh"); }

// Observation and event registrations.
void rvo_init_obsv_groups() { note(TRC_OBSV, "rvo_init_obsv_groups"); }
void rvo_immediate() { note(TRC_OBSV, "rvo_immediate"); }
int dump_obsv_groups() { return 0; }

// Domain tables and request 261.
void dcfg_init_sr_domain() { note(TRC_DCFG, "dcfg_init_sr_domain"); }
void dcfg_init_dd_domain() { note(TRC_DCFG, "dcfg_init_dd_domain"); }
void dcfg_init_mn_domain() { note(TRC_DCFG, "dcfg_init_mn_domain"); }
int dcfg_request(int, int, const char *)
{
    note(TRC_DCFG, "dcfg_request");
    return 0;
}
int node_count(int) { return 0; }

// Peer group and transport.
void gsi_init_qgs() { note(TRC_GSI, "gsi_init_qgs"); }
void pci_init_prm_DM() { note(TRC_PCI, "pci_init_prm_DM"); }
void pci_send_to_node() { note(TRC_PCI, "pci_send_to_node", 2); } // twice a turn: above the default
void pci_packet_rsp(rsm_rsp_link *) { note(TRC_PCI, "pci_packet_rsp"); }

} // namespace

void resmond_register_standins()
{
    rsm_register_query({query_wait_for_insts});
    rsm_register_intake({mcp_process_client_cmds});
    rsm_register_acl({acl_refresh});
    rsm_register_routing({rtg_route_cmds, cmdu_garbage_collect_rh});
    rsm_register_observation({rvo_init_obsv_groups, rvo_immediate, dump_obsv_groups, nullptr, nullptr, nullptr});
    rsm_register_domain({dcfg_init_sr_domain, dcfg_init_dd_domain, dcfg_init_mn_domain, dcfg_request, nullptr,
                         node_count, nullptr});
    rsm_register_peer({gsi_init_qgs, pci_init_prm_DM, pci_send_to_node, pci_packet_rsp, nullptr, nullptr});
}
