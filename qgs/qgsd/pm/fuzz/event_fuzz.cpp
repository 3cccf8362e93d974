// pm_event_fuzz: one record from the topology daemon's socket into grsvd's event
// handling (PMRun), behind the topology library's checks. The first byte selects what
// the record is taken as:
//
//   0  a node event: kind 5, 6 or 7 by byte 2, the node subscription's name
//   1  an adapter event: kind 2, 3 or 4 by byte 2, the name of one of the adapter
//      groups' subscriptions (bits 4-6 of byte 1; 4 and up: a name nobody has)
//   2  a configuration update (kind 9, "Hb_Config_Group")
//
// Byte 1's bit 0 says whether the first node group was seen, bit 1 whether a death is
// simulated. The rest is the record as the daemon sends it (its 103-byte header, zero
// padded when shorter, and the body); kind and name are then set as selected. Every
// input starts from the same configuration (node 1 of nodes 1-3, networks ring_0 and
// ring_1 of type ether, eth0 and eth1 at 10.0.N.K) with the real groups enMembership and
// allAdapterMembership made and inserted, and a client that wants the adapter table;
// the joins and failures the record makes are run before the groups go.
#include "topoapi_internal.h"
#include "fixture_configuration.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <grsv_group_adapt_mbr.h>
#include <grsv_dispatch.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_ns.h>
#include <grsv_recorder.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_topology_client.h>
#include <grsv_trace.h>

using namespace topoapi;

namespace {

const char *const kAdapterNames[] = {"enMembership_ether_0_0", "enMembership_ether_0_1",
                                     "allAdapterMembership_ether_11_0", "allAdapterMembership_ether_11_1"};

const std::string kTable = fixture_configuration("ether");

void once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Lines are built and written (to nowhere), but none of a level that makes a
    // failure record: those would go to this machine's system log.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    daemon_name = "pm_event_fuzz";
    _traceStream.SetGlobalTraceLevel(TRACE_WEIRD | TRACE_FYI | TRACE_BLOCK | TRACE_DEBUG);
    DispatchControl::InitDispatchControl();
    SSuppControl::InitSSuppControl();
    // The layers that hear the client, as the daemon registers them, its node events
    // recorded on their way.
    NS::ListenToTopology();
    SSuppControl::ListenToTopology();
    grsv_record_topology_news();
    waitingForTpsv = 0;
    // A simulated death's end opens the clients' socket: in a directory of this run's
    // own, gone at exit.
    static char dir[] = "/tmp/pm_event_fuzz.XXXXXX";
    static std::string sock;
    if (mkdtemp(dir) == nullptr) {
        perror("pm_event_fuzz: mkdtemp");
        abort();
    }
    sock = std::string(dir) + "/grsvdsocket";
    setenv("QGSD_SUPP_SOCK", sock.c_str(), 1);
    atexit([] {
        unlink(sock.c_str());
        rmdir(dir);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    once();
    int sv[2], client[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client) != 0) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    const int room = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    lib.client_socket = std::make_unique<Hb_Csock>(sv[0], Hb_Csock::Adopt{});
    lib.client_select = std::make_unique<Hb_Select>();
    lib.pending.clear();
    hb_get_adapter_network(kTable.data(), static_cast<int>(kTable.size()));
    hb_init_global_node_tbl();
    lib.client_initialized = 1;

    const int selector = data[0] % 3, flags = data[1], variant = data[2] % 3;
    obtainedNewPMGroup = flags & 1;
    simulatingDeath = (flags >> 1) & 1;
    // The groups as a subscription makes them (each binds itself to the topology), their
    // insertion answered.
    SGroupAdaptMbr *groups[2];
    const char *const groupNames[] = {"enMembership", "allAdapterMembership"};
    for (int i = 0; i < 2; ++i) {
        const SGroupName name(groupNames[i]);
        SGroupAttributes *attributes = SGroupAdaptMbr::ConstructAttributes(&name);
        groups[i] = new SGroupAdaptMbr(nullptr, nullptr, &name, attributes);
        delete attributes;
    }
    DelayedJob::dispatchAll();
    // It registers itself; its init's notices are read off again.
    auto *connection = new SSupplicant(client[0], getuid(), getgid(), 1);
    connection->HandleInitMessage(getpid(), nullptr, getuid(), getgid(), 10, nullptr, GR_SV_ENABLE_ADAPTER_INFO);
    for (char buf[4096]; recv(client[1], buf, sizeof buf, MSG_DONTWAIT) > 0;) {
    }

    // The record: the input's, its header completed; kind and name as selected.
    std::string record(reinterpret_cast<const char *>(data + 3), size - 3);
    if (record.size() < CLIENT_PACKET_BODY_OFFSET)
        record.resize(CLIENT_PACKET_BODY_OFFSET, '\0');
    if (record.size() > static_cast<size_t>(kMaxFrame))
        record.resize(static_cast<size_t>(kMaxFrame));
    int32_t kind;
    const char *name;
    switch (selector) {
    case 0:
        kind = HB_NODE_DEATH + variant;
        name = "grsvd_pm_client";
        break;
    case 1: {
        kind = HB_ADAPTER_DEATH + variant;
        const int which = (flags >> 4) & 7;
        name = which < 4 ? kAdapterNames[which] : "nobody_subscribed_to_this";
        break;
    }
    default:
        kind = HB_CONFIGURATION_UPDATE;
        name = "Hb_Config_Group";
        break;
    }
    memcpy(&record[0], &kind, 4);
    char field[32] = {};
    strncpy(field, name, sizeof field - 1);
    memcpy(&record[offsetof(client_packet, subscription_name)], field, sizeof field);
    const uint32_t length = static_cast<uint32_t>(record.size());
    std::string frame(reinterpret_cast<const char *>(&length), 4);
    frame += record;
    for (size_t done = 0; done < frame.size();) {
        const ssize_t w = write(sv[1], frame.data() + done, frame.size() - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }

    PMRun();
    // The joins and failures the record made, run.
    DelayedJob::dispatchAll();

    for (SGroupAdaptMbr *g : groups) {
        g->SelfDeletedCallback();
        delete g;
    }
    // Each client leaves the registry's table as it goes.
    for (int i = 0; i < SSuppControl::gSSuppControl->getSuppArraySlots(); ++i)
        delete SSuppControl::gSSuppControl->getSuppArray()[i];
    grsv_recorded_calls().clear();
    hb_terminate();
    close(sv[1]);
    close(client[1]);
    return 0;
}
