// The group connectivity message as bytes: the leader's work area for 520 entries packed
// into a packet body, the checks a received body passes before any entry is used, and
// the cache of messages already seen. A body is read only after gcm_check has walked it
// against its length, so a hostile length, count or entry size cannot send a reader past
// the bytes that arrived.
#include <tpsv_connectivity.h>

#include <string.h>

#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_print.h>

namespace {

bool packable(const group_connections &m, const uint16_t *nonzero, int i)
{
    return nonzero[i] >= 1 && nonzero[i] <= MAX_GCM_NODE_ENTRIES_PACKED &&
           m.groups[i].nodes[MAX_GCM_NODE_ENTRIES - 1] == 0;
}

int packed_size(int entries)
{
    return (GCM_PACKED_HEAD_SIZE + 2 * entries + 3) & ~3;
}

} // namespace

void gcm_start(gcm_work &w, uint32_t serial, const GSid_t &leader, const GSid_t &gid)
{
    w.msg.serial_number = serial;
    w.msg.group_count = 0;
    w.msg.group_leader = leader;
    w.msg.group_id = gid;
    w.msg.msg_len = GCM_HEADER_SIZE;
}

bool gcm_add_node(gcm_work &w, const GSid_t &amg, int adapter_index, int node)
{
    group_connections &m = w.msg;
    int i = 0;
    while (i < m.group_count && !(SAME(m.groups[i].group_id, amg) && m.groups[i].adapter_index == adapter_index))
        ++i;
    if (i == m.group_count) {
        if (m.group_count == MAX_GROUPS_ACCESSIBLE)
            return false;
        group_nodes &g = m.groups[m.group_count++];
        memset(&g, 0, sizeof g);
        g.group_id = amg;
        g.adapter_index = static_cast<uint8_t>(adapter_index);
        g.len = 16;
        w.nonzero[i] = 0;
    }
    group_nodes &g = m.groups[i];
    if (byte_isclear(g.nodes, node)) {
        ++w.nonzero[i];
        g.entries = static_cast<uint8_t>(w.nonzero[i]); // 257 wraps: the true count is kept aside
    }
    bit_set(g.nodes, node);
    m.msg_len = GCM_HEADER_SIZE + GCM_UNPACKED_ENTRY_SIZE * m.group_count;
    return true;
}

int gcm_entry_size(const gcm_work &w, int i)
{
    return packable(w.msg, w.nonzero, i) ? packed_size(w.nonzero[i]) : GCM_UNPACKED_ENTRY_SIZE;
}

int gcm_pack(const gcm_work &w, char *out, int room)
{
    const group_connections &m = w.msg;
    int total = GCM_HEADER_SIZE;
    for (int i = 0; i < m.group_count; ++i)
        total += gcm_entry_size(w, i);
    if (total > room)
        return total;
    memcpy(out, &m, GCM_HEADER_SIZE);
    memcpy(out + 4, &total, 4);
    int at = GCM_HEADER_SIZE;
    for (int i = 0; i < m.group_count; ++i) {
        const group_nodes &g = m.groups[i];
        if (!packable(m, w.nonzero, i)) {
            memcpy(out + at, &g, GCM_UNPACKED_ENTRY_SIZE);
            at += GCM_UNPACKED_ENTRY_SIZE;
            continue;
        }
        const int size = packed_size(w.nonzero[i]);
        char *e = out + at;
        memset(e, 0, static_cast<size_t>(size));
        memcpy(e, &g.group_id, 8);
        e[8] = static_cast<char>(g.adapter_index);
        e[9] = static_cast<char>(size);
        e[10] = 1;
        e[11] = static_cast<char>(w.nonzero[i]);
        int k = 0;
        for (int p = 0; p < MAX_GCM_NODE_ENTRIES - 1; ++p)
            if (g.nodes[p] != 0) {
                e[GCM_PACKED_HEAD_SIZE + k] = static_cast<char>(g.nodes[p]);
                e[GCM_PACKED_HEAD_SIZE + w.nonzero[i] + k] = static_cast<char>(p);
                ++k;
            }
        at += size;
    }
    return total;
}

bool gcm_check(const char *body, int len)
{
    if (body == nullptr || len < GCM_HEADER_SIZE)
        return false;
    int32_t msg_len, count;
    memcpy(&msg_len, body + 4, 4);
    memcpy(&count, body + 8, 4);
    if (msg_len < GCM_HEADER_SIZE || msg_len > len || count < 0 || count > MAX_GROUPS_ACCESSIBLE)
        return false;
    int at = GCM_HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        if (msg_len - at < GCM_PACKED_HEAD_SIZE)
            return false;
        const auto *e = reinterpret_cast<const unsigned char *>(body + at);
        if (e[8] >= TPSV_MAX_OFFSETS)
            return false;
        int size;
        if (e[10] == 0)
            size = GCM_UNPACKED_ENTRY_SIZE;
        else if (e[10] == 1 && e[9] == packed_size(e[11]))
            size = e[9];
        else
            return false;
        if (msg_len - at < size)
            return false;
        at += size;
    }
    return true;
}

int gcm_read_entry(const char *body, int offset, gcm_entry &out)
{
    const auto *e = reinterpret_cast<const unsigned char *>(body + offset);
    memcpy(&out.group_id, e, 8);
    out.adapter_index = e[8];
    out.packed = e[10] == 1;
    if (!out.packed) {
        memcpy(out.nodes, e + GCM_PACKED_HEAD_SIZE, MAX_GCM_NODE_ENTRIES);
        out.size = GCM_UNPACKED_ENTRY_SIZE;
        return out.size;
    }
    memset(out.nodes, 0, sizeof out.nodes);
    const int n = e[11];
    for (int k = 0; k < n; ++k)
        out.nodes[e[GCM_PACKED_HEAD_SIZE + n + k]] |= e[GCM_PACKED_HEAD_SIZE + k];
    out.size = e[9];
    return out.size;
}

// ---- the duplicate cache --------------------------------------------------------------

gcm_id_cache_entry gcm_id_array[MAX_GCM_ID_CACHE];
int gcm_id_next_entry = 0;

bool have_we_seen_this_GCM(const GSid_t &amg_id, uint32_t serial)
{
    const int next = gcm_id_next_entry;
    for (int k = 1; k < MAX_GCM_ID_CACHE; ++k) {
        const int s = (next - k + MAX_GCM_ID_CACHE) % MAX_GCM_ID_CACHE;
        gcm_id_cache_entry &e = gcm_id_array[s];
        // A cleared slot (address 0) holds nothing: no group id has address 0.
        if (e.message_id.amg_id.address == 0 || !SAME(e.message_id.amg_id, amg_id) ||
            e.message_id.serial_number != serial)
            continue;
        gcm_id_cache_entry &n = gcm_id_array[next];
        n = e;
        ++n.num_times_seen;
        print_imsg(702, progname, static_cast<long>(CurAdap), print_GSid(amg_id), static_cast<int>(serial),
                   n.num_times_seen);
        e.message_id.amg_id.address = 0;
        e.num_times_seen = 0;
        gcm_id_next_entry = (next + 1) % MAX_GCM_ID_CACHE;
        return true;
    }
    gcm_id_array[next] = {{amg_id, serial}, 1};
    gcm_id_next_entry = (next + 1) % MAX_GCM_ID_CACHE;
    return false;
}
