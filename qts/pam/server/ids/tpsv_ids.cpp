// Ids, versions and the fixed-size containers. The containers never grow past their
// arrays: where a caller would push them past their bound the daemon stops at an
// assertion instead of writing over the state that follows.
#include <tpsv_assert.h>
#include <tpsv_ids.h>

#include <arpa/inet.h>
#include <string.h>

// Packs and compares adapter instance numbers, derives subnet masks from ids, and manages three
// fixed-size containers. The id and configuration arrays store the index of their last used slot,
// so -1 means empty, and removal closes the gap and keeps the order. The node set keeps its lowest
// and highest member and a count beside the bits, which lets walks stop early. Nothing here takes
// a lock, so threads sharing a container must serialise their calls.
uint32_t SUBNET_OF_ID(const GSid_t &id)
{
    return id.address & htonl(0xFFFFFFFFu << MASKBITS_OF_ID(id));
}

uint32_t BCAST_MASK_OF_ID(const GSid_t &id)
{
    // The complement is taken after htonl, so the host bits are already in network order like the
    // address: 8 mask bits give the word for 0.0.0.255.
    return ~htonl(0xFFFFFFFFu << MASKBITS_OF_ID(id));
}

uint32_t build_adapter_instance_number(uint32_t seconds, unsigned maskbits)
{
    // The low 27 bits hold the seconds and the top 5 the mask bits: 5 seconds with 8 mask bits
    // give 0x40000005. Mask bits above 31 would be shifted out.
    return (seconds & 0x7FFFFFFu) | (static_cast<uint32_t>(maskbits) << 27);
}

// Compares only the 27-bit times, as points on a circle, so a counter that has wrapped still ranks
// as newer. A positive result means a is newer, and its size is the shorter distance.
int id_instance_number_compare(uint32_t a, uint32_t b)
{
    constexpr int64_t range = int64_t(1) << 27;
    const int64_t A = a & 0x7FFFFFFu, B = b & 0x7FFFFFFu;
    if (A > B) {
        const int64_t d1 = A - B, d2 = B + range - A;
        // With A = 5 and B = 0x7FFFFFE, the other branch finds d1 = 134217721 and d2 = 7 and
        // returns 7: a came just after the wrap. At exactly half the circle the smaller number
        // counts as newer.
        return static_cast<int>(d1 < d2 ? d1 : -d2);
    }
    if (B > A) {
        const int64_t d1 = B - A, d2 = A + range - B;
        return static_cast<int>(d1 < d2 ? -d1 : d2);
    }
    return 0;
}

void clear_GSid(GSid_t &id)
{
    id.address = 0;
}

void clear_GSgid(GSid_t &id)
{
    id.address = 0;
}

void clear_GSid_array(GSid_array &a)
{
    for (GSid_t &id : a.id)
        clear_GSid(id);
    a.last_id = -1;
}

bool GSid_array_is_empty(const GSid_array &a)
{
    return a.last_id < 0;
}

void add_id_to_GSid_array(GSid_array &a, const GSid_t &id)
{
    // Checked before the increment, so the highest slot ever written is 1024. Duplicates are not
    // looked for.
    TPSV_ASSERT(a.last_id >= -1 && a.last_id < TPSV_MAX_GROUP - 1);
    a.id[++a.last_id] = id;
}

namespace {

// The used part; a corrupt index is read as an empty array.
int used(const GSid_array &a)
{
    return a.last_id >= 0 && a.last_id < TPSV_MAX_GROUP ? a.last_id + 1 : 0;
}

// Matches on the address alone, whatever the instance, and yields the first hit or -1.
int find_address(const GSid_array &a, uint32_t address)
{
    for (int i = 0, n = used(a); i < n; ++i)
        if (a.id[i].address == address)
            return i;
    return -1;
}

} // namespace

bool id_is_in_GSid_array(const GSid_array &a, const GSid_t &id)
{
    for (int i = 0, n = used(a); i < n; ++i)
        if (SAME(a.id[i], id))
            return true;
    return false;
}

bool adapter_is_in_GSid_array(const GSid_array &a, const GSid_t &id)
{
    return find_address(a, id.address) >= 0;
}

bool locate_adapter_in_GSid_array(const GSid_array &a, GSid_t &id)
{
    const int i = find_address(a, id.address);
    if (i < 0)
        return false;
    // Overwrites the caller's id with the stored one, which supplies the instance the caller may
    // not know.
    id = a.id[i];
    return true;
}

bool replace_adapter_in_GSid_array(GSid_array &a, const GSid_t &old_id, GSid_t &new_id)
{
    const int i = find_address(a, old_id.address);
    if (i < 0)
        return false;
    a.id[i].address = new_id.address;
    // The slot takes the new address but keeps its instance, which is handed back through new_id
    // so that both agree.
    new_id.instance = a.id[i].instance;
    return true;
}

bool replace_id_in_GSid_array(GSid_array &a, const GSid_t &old_id, const GSid_t &new_id)
{
    for (int i = 0, n = used(a); i < n; ++i)
        if (SAME(a.id[i], old_id)) {
            a.id[i] = new_id;
            return true;
        }
    return false;
}

bool remove_node_from_GSid_array(GSid_array &a, const GSid_t &id)
{
    const int i = find_address(a, id.address);
    if (i < 0)
        return false;
    // For the last element this moves zero bytes. A successful search implies a valid last_id, so
    // the count cannot go negative.
    memmove(&a.id[i], &a.id[i + 1], sizeof(GSid_t) * static_cast<size_t>(a.last_id - i));
    clear_GSid(a.id[a.last_id]);
    --a.last_id;
    return true;
}

namespace {

// Copies the index word and the used elements of one fixed array into another.
template <class T, size_t N> void copy_used(int32_t last, const T (&from)[N], int32_t &to_last, T (&to)[N])
{
    TPSV_ASSERT(last >= -1 && last < static_cast<int32_t>(N));
    to_last = last;
    // Slots past the index keep their old contents, so readers must stop at it. An index of -1
    // copies nothing.
    memmove(to, from, sizeof(T) * static_cast<size_t>(last + 1));
}

} // namespace

void copy_GSid_array(const GSid_array &source, GSid_array &destination)
{
    copy_used(source.last_id, source.id, destination.last_id, destination.id);
}

void copy_GSid_array(const GSid_array *source, GSid_array *destination)
{
    copy_GSid_array(*source, *destination);
}

namespace {

bool in_range(int n)
{
    return n >= 0 && n < TPSV_MAX_NODES;
}

bool bit(const node_bitmap &s, int n)
{
    // The highest bit of a byte is its lowest node: node 10 is mask 0x20 in byte 1.
    return (s.bitmap[n / 8] & (0x80 >> (n % 8))) != 0;
}

} // namespace

void clear_bitmap(node_bitmap &set)
{
    memset(set.bitmap, 0, sizeof set.bitmap);
    // The empty bounds lie outside the node range on opposite sides, so the first node added
    // replaces both.
    set.first_set = TPSV_MAX_NODES;
    set.last_set = -1;
    set.num_set = 0;
}

bool node_is_in_bitmap(int n, const node_bitmap &set)
{
    return in_range(n) && bit(set, n);
}

bool bitmap_is_empty(const node_bitmap &set)
{
    return set.num_set == 0;
}

int first_node_in_bitmap(const node_bitmap &set)
{
    return set.first_set;
}

int last_node_in_bitmap(const node_bitmap &set)
{
    return set.last_set;
}

int next_node_in_bitmap(const node_bitmap &set, int n)
{
    if (set.num_set == 0 || n >= set.last_set)
        return TPSV_MAX_NODES;
    // Passing -1 or less starts the walk at node 0; the result TPSV_MAX_NODES ends it.
    for (int m = n < -1 ? 0 : n + 1; m <= set.last_set && m < TPSV_MAX_NODES; ++m)
        if (bit(set, m))
            return m;
    return TPSV_MAX_NODES;
}

int prev_node_in_bitmap(const node_bitmap &set, int n)
{
    if (set.num_set == 0 || n <= set.first_set)
        return -1;
    // A large n is clamped so that the first bit read lies inside the map.
    for (int m = n > TPSV_MAX_NODES ? TPSV_MAX_NODES - 1 : n - 1; m >= set.first_set && m >= 0; --m)
        if (bit(set, m))
            return m;
    return -1;
}

void add_node_to_bitmap(int n, node_bitmap &set)
{
    // Adding a member again must return here, or num_set would count it twice.
    if (!in_range(n) || bit(set, n))
        return;
    set.bitmap[n / 8] = static_cast<unsigned char>(set.bitmap[n / 8] | (0x80 >> (n % 8)));
    if (n < set.first_set)
        set.first_set = n;
    if (n > set.last_set)
        set.last_set = n;
    ++set.num_set;
}

void remove_node_from_bitmap(int n, node_bitmap &set)
{
    if (!in_range(n) || !bit(set, n))
        return;
    set.bitmap[n / 8] = static_cast<unsigned char>(set.bitmap[n / 8] & ~(0x80 >> (n % 8)));
    --set.num_set;
    // The new bounds are looked for with the node already gone.
    if (n == set.first_set) {
        // Removing the only member runs this scan to TPSV_MAX_NODES and the next one to -1, the
        // same bounds clear_bitmap sets.
        int m = n + 1;
        while (m < TPSV_MAX_NODES && !bit(set, m))
            ++m;
        set.first_set = m;
    }
    if (n == set.last_set) {
        int m = n - 1;
        while (m >= 0 && !bit(set, m))
            --m;
        set.last_set = m;
    }
}

void array_to_bitmap(int count, const Hb_Boolean *flags, node_bitmap &set)
{
    if (count > TPSV_MAX_NODES)
        count = TPSV_MAX_NODES;
    if (count < 0)
        count = 0;
    set.num_set = 0;
    set.first_set = count;
    set.last_set = -1;
    for (int byte = 0; byte * 8 < count; ++byte) {
        unsigned char b = 0;
        // The second bound cuts the last byte short: a count of 10 reads only flags 8 and 9 for
        // byte 1.
        for (int i = byte * 8; i < byte * 8 + 8 && i < count; ++i)
            if (flags[i] != Hb_False) {
                b = static_cast<unsigned char>(b | (0x80 >> (i % 8)));
                ++set.num_set;
                if (set.first_set == count)
                    set.first_set = i;
                set.last_set = i;
            }
        set.bitmap[byte] = b;
    }
}

void copy_config_array(const config_array &source, config_array &destination)
{
    copy_used(source.last_node, source.node, destination.last_node, destination.node);
}

void copy_config_array(const config_array *source, config_array *destination)
{
    copy_config_array(*source, *destination);
}

// The result points into the array itself, so a later removal can leave it on a different entry.
config_entry *config_array_search(config_array &a, uint32_t address)
{
    const int n = a.last_node >= 0 && a.last_node < TPSV_MAX_CONFIG ? a.last_node + 1 : 0;
    for (int i = 0; i < n; ++i)
        if (a.node[i].defined == address)
            return &a.node[i];
    return nullptr;
}

void config_array_search_and_remove(config_array &a, uint32_t address)
{
    config_entry *e = config_array_search(a, address);
    if (e == nullptr)
        return;
    const size_t i = static_cast<size_t>(e - a.node);
    // With last_node 4 and i = 1, the three entries behind the removed one move down.
    memmove(e, e + 1, sizeof(config_entry) * (static_cast<size_t>(a.last_node) - i));
    --a.last_node;
}
