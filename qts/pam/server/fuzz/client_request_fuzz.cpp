// libFuzzer target over client requests: frames of any kind 131-152 (subscriptions of
// every type among them) from up to four clients, root or not, handed to handle_monitor
// as the receiving connection hands them over, then every kind of event, so that the
// subscriptions the input made are walked too. Each input starts from the fixture
// configuration with no client, on a stopped clock; the clients' connections are not
// connected and keep what they are sent until the next input deletes them.
//
// Input: byte 0: bits 0-1 the number of clients - 1, bit 2 + i set when client i is not
// root; then frames {u8 who, u16 length, length bytes}: who bits 0-1 the client, bit 7
// keeps the pid the record names (else the client's own is written in).
#include <tpsv_client.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>
#include <tpsv_sockets.h>
#include <cu_test_clock.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "client_fixture.h"

namespace {

constexpr int kMaxClients = 4;

void events()
{
    GSid_array ids;
    clear_GSid_array(ids);
    add_id_to_GSid_array(ids, tpsvfix::id_of(1, 0));
    add_id_to_GSid_array(ids, tpsvfix::id_of(3, 0));
    send_adapter_mon_messages(Hb_Death, &ids);
    send_adapter_mon_messages(Hb_Join, &ids, 1);
    GSid_array group = am_group[0].my_group;
    send_adapter_mon_messages(Hb_New_Group, &group);
    static Hb_Boolean nodes[TPSV_MAX_NODES];
    nodes[2] = nodes[3] = Hb_True;
    send_node_mon_messages(Hb_Death, nodes, nullptr);
    send_node_mon_messages(Hb_New_Group, nodes, nullptr);
    send_config_update_messages();
    char id[43] = "fuzz";
    send_FFDC_id_messages(&id);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tpsv_test_clock::set(1700000000);
    strcpy(progname, "tpsvd");
    for (int &level : msglvl)
        level = 99; // informational lines off: errors are still written
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    tpsvfix::reset();
    tpsv_test_clock::set(1700000000); // (the reset returned to the system's clocks)
    const int n = 1 + (data[0] & 3);
    mon_client_entry *clients[kMaxClients] = {};
    for (int i = 0; i < n; ++i) {
        clients[i] = create_client_entry();
        const ucred cred = {2000 + i, (data[0] & (4 << i)) ? 65534u : 0u, 0};
        clients[i]->Csock = new Hb_Csock(-10 - i, cred, Hb_Csock::Unconnected{});
    }
    static char record[TPSV_PACKET_SIZE];
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t who = data[at];
        const size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        const size_t take = length < size - at ? length : size - at;
        // The transport refuses frames outside 76 to 9564 bytes before anything else.
        if (take >= HB_MIN_REQUEST_FRAME && take <= HB_MAX_REQUEST_FRAME) {
            const int c = (who & 3) % n;
            memset(record, 0, sizeof record);
            memcpy(record, data + at, take);
            if (!(who & 0x80))
                set_request_word(record, HB_REQUEST_PID, 2000 + c);
            set_request_word(record, HB_REQUEST_SFD, -10 - c);
            set_request_word(record, HB_REQUEST_FRAME, static_cast<int>(take));
            handle_monitor(clients[c], reinterpret_cast<packet_str *>(record), static_cast<int>(take));
        }
        at += take;
    }
    events();
    // The clients go with the tables they hang from still whole: left for the next
    // input, the last input's interests were lost to the tables' destruction at exit.
    initialize_monitoring();
    return 0;
}
