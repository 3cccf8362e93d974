// The adapter table for a client: the table, its network names and types and the counts
// are the topology client's (pm_adapter_table.h); this cuts it into packages, lays each
// out at its offsets in the notice's own buffer and sends them, to one client or, when
// the table changed, to every client that asked for it.
#include <grsv_supp_notice.h>

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_ns.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_topology_client.h>
#include <grsv_trace.h>
#include <pm_adapter_table.h>

namespace {

using Hdr = qgs_wire::adapter_info_notification_hdr;
static_assert(Hdr::kNameSlot == kHbNetworkNameWidth && Hdr::kTypeSlot == kHbNetworkTypeWidth &&
              qgs_wire::adapter_info::kSize == sizeof(AdapterInfo));

void put32(uint8_t *at, int32_t v)
{
    memcpy(at, &v, 4);
}

// Each text in its slot, its zero inside it.
uint8_t *slots(uint8_t *at, const std::vector<std::string> &texts, size_t slot)
{
    for (const std::string &t : texts) {
        memcpy(at, t.data(), std::min(t.size(), slot - 1));
        at += slot;
    }
    return at;
}

} // namespace

int SSuppNotice::CreateAdapterInfoNotification(int packages, int package, int start, int entries, int configId)
{
    const std::vector<AdapterInfo> &table = PMAdapterTable();
    const int size = static_cast<int>(table.size());
    std::vector<std::string> names, types;
    size_t body = Hdr::kSize;
    if (package == 1) {
        names = PMNetworkNames();
        types = PMNetworkTypes();
        body += Hdr::kNameSlot * names.size() + Hdr::kTypeSlot * types.size();
    } else if (package > 1) {
        // Never past the table, whatever was asked.
        start = std::clamp(start, 0, size);
        entries = std::clamp(entries, 0, size - start);
        body += qgs_wire::adapter_info::kSize * static_cast<size_t>(entries);
    }
    if (body > qgs_wire::kMaxBody) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Adapter package [" << package << "] of [" << entries
                     << "] entries does not fit a client message: not sent." << endl;
        bytes.clear();
        return 0;
    }
    bytes.assign(4 + body, 0);
    const uint16_t wire = SetTypeInHdr(type);
    memcpy(bytes.data(), &wire, 2);
    const uint16_t length = static_cast<uint16_t>(body);
    memcpy(bytes.data() + 2, &length, 2);
    uint8_t *const b = bytes.data() + 4;
    put32(b + Hdr::kTypeOffset, wire);
    put32(b + Hdr::kAdaptersOffset, size);
    put32(b + Hdr::kNodesOffset, gNS.GetNumberOfConfiguredNodes());
    put32(b + Hdr::kNewAdaptersOffset, PMConfiguredAdapters());
    put32(b + Hdr::kPackagesOffset, packages);
    put32(b + Hdr::kPackageOffset, package);
    put32(b + Hdr::kEntriesOffset, entries);
    put32(b + Hdr::kConfigIdOffset, configId);
    if (package <= 1) {
        if (package == 1) {
            // Sixteen of each at most: far below a body's bound.
            put32(b + Hdr::kNamesOffset, static_cast<int32_t>(names.size()));
            put32(b + Hdr::kTypesOffset, static_cast<int32_t>(types.size()));
        }
        put32(b + Hdr::kNameLengthOffset, Hdr::kNameSlot);
        put32(b + Hdr::kTypeLengthOffset, Hdr::kTypeSlot);
        slots(slots(b + Hdr::kSize, names, Hdr::kNameSlot), types, Hdr::kTypeSlot);
    } else {
        // At most 500 entries a package: 18048 bytes.
        for (int i = 0; i < entries; ++i)
            PMPutAdapterInfo(b + Hdr::kSize + qgs_wire::adapter_info::kSize * static_cast<size_t>(i),
                             table[static_cast<size_t>(start + i)]);
    }
    return static_cast<int>(body);
}

int sendMultiAdapterInfoPackets(SSupplicant *client)
{
    const int size = static_cast<int>(PMAdapterTable().size());
    const int packets = (size - 1) / kAdapterInfoPerPacket + 2;
    int start = 0;
    for (int s = 1; s <= packets; ++s) {
        SSuppNotice *notice = new (std::nothrow) SSuppNotice(kSNoTypeAdapterInfo, kSReqTypeAdapterInfo);
        if (notice == nullptr) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "cannot create ipNodeNumberNotice object. No memory left."
                         << endl;
            ha_assert("!\"No memory left for ipNodeNumberNotice\"", __FILE__, __LINE__, __DATE__);
        }
        if (s <= 2)
            start = 0;
        const int count = s == 1 ? PMNetworkNamesAndTypes() : std::min(kAdapterInfoPerPacket, size - start);
        notice->CreateAdapterInfoNotification(packets, s, start, count, PMAdapterConfigId());
        _traceStream << TRACE_DEBUG << GRSV_HERE << "send ip_node_table package:" << s << endl;
        client->SendMessage(notice);
        delete notice;
        start += count;
    }
    return 0;
}

void sendAdapterInfoToClients()
{
    SSuppControl *registry = SSuppControl::gSSuppControl;
    if (registry == nullptr)
        return;
    SSupplicant **clients = registry->getSuppArray();
    for (int i = 0; i < registry->getSuppArraySlots(); ++i)
        if (clients[i] != nullptr && (clients[i]->GetSockCtrl() & GR_SV_ENABLE_ADAPTER_INFO) != 0)
            sendMultiAdapterInfoPackets(clients[i]);
}
