// The monitored adapter table. Entries are appended into a fixed array and never moved,
// so the indexes hold pointers to them; an address that moves is taken out of hAddresses
// before it is entered again, and when two entries shared it the one left behind is
// entered again, so no lookup ever answers an entry that no longer holds the address.
#include <tpsv_assert.h>
#include <tpsv_mem.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_state.h>

#include <string.h>


// Keeps the monitored adapters in one array, with two hash indexes that lead from an address or an
// adapter number to an entry, whose dense_index gives its place. Storage must be made by
// init_mon_adapters before entries are appended, and last_entry marks the end of the filled part.
// Changes of address go through forget_address first, so that index and array stay in step. The
// free functions at the end work on the shared table and on the separate mon_entire_net array.
mon_adapters_class mon_adapters;
mon_adapter_entry mon_entire_net[TPSV_MAX_OFFSETS];
mon_node_entry mon_nodes[TPSV_MAX_NODES];

namespace {

// Marks a slot as unused with the reserved "no" values. It touches neither hash index, so it suits
// only slots that have not been entered.
void free_slot(mon_adapter_entry_t &e)
{
    e.address = DISABLED_IP_ADDR;
    memset(e.type, 0, sizeof e.type);
    e.first_interest = nullptr;
    e.adapter_number = HB_NO_ADAPTER_NUMBER;
    e.dense_index = HB_NO_ADAPTER_INDEX;
}

[[noreturn]] void fail(const char *what)
{
    tpsv_assert_fail(what, __FILE_NAME__, __LINE__);
}

} // namespace

mon_adapters_class::~mon_adapters_class()
{
    empty_mon_adapters();
}

void mon_adapters_class::init_mon_adapters(int size)
{
    // The bounds are checked before the multiplication and the casts below, so a negative size
    // never reaches the allocation.
    if (!(size <= TPSV_MAX_NODES * 16) || size < 0)
        fail("size <= 2049 * 16");
    // A size of 0 still allocates one element, but adapters stays 0, so nothing can be appended to
    // it.
    entries = static_cast<mon_adapter_entry_t *>(
        tpsv_alloc(sizeof(mon_adapter_entry_t) * static_cast<size_t>(size > 0 ? size : 1), "init_mon_adapters"));
    for (int i = 0; i < size; ++i)
        free_slot(entries[i]);
    // Both indexes are sized from twice the capacity: 100 adapters ask for prime(200).
    hAddresses = Hash_init("hAddresses", prime(2 * size));
    hNumbers = Hash_init("hNumbers", prime(2 * size));
    last_entry = 0;
    adapters = static_cast<uint16_t>(size);
}

void mon_adapters_class::empty_mon_adapters()
{
    ccst_free(entries);
    entries = nullptr;
    if (hAddresses != nullptr)
        Hash_free(hAddresses);
    if (hNumbers != nullptr)
        Hash_free(hNumbers);
    // Null indexes make both lookups answer HB_NO_ADAPTER_INDEX until the table is initialised
    // again.
    hAddresses = hNumbers = nullptr;
    adapters = 0;
    last_entry = 0;
}

void mon_adapters_class::enter(mon_adapter_entry_t &e)
{
    // The indexes store the address of e itself, so e must be a slot of entries, with its address
    // and number already set because they are the keys.
    Hash_insert(e.address, hAddresses, &e);
    Hash_insert(e.adapter_number, hNumbers, &e);
}

void mon_adapters_class::forget_address(uint32_t address, const mon_adapter_entry_t *e)
{
    // If the index answers another entry for this address, that answer is still right and must
    // stay.
    if (Hash_search(address, hAddresses) != e)
        return;
    Hash_delete(address, hAddresses);
    // Another entry holding the same address is found again (the latest one).
    for (uint32_t i = last_entry; i-- > 0;)
        if (&entries[i] != e && entries[i].address == address) {
            // With last_entry 4 the scan visits 3, 2, 1, 0. If entries 0 and 3 share an address
            // and 3 is moving, 3 is skipped and 0 is entered.
            Hash_insert(address, hAddresses, &entries[i]);
            return;
        }
}

void mon_adapters_class::fill_mon_adapter_entry_t(int adapter_number, unsigned long address, const char *,
                                                  const char *interface_name)
{
    // With adapters at 4, last_entry 3 passes and fills the last slot, while last_entry 4 stops
    // here before writing past the array.
    if (!(last_entry + 1 <= adapters))
        fail("last_entry <= adapters");
    mon_adapter_entry_t &e = entries[last_entry];
    e.address = static_cast<uint32_t>(address);
    copy_to_field(e.type, sizeof e.type, interface_name);
    e.first_interest = nullptr;
    e.adapter_number = static_cast<uint16_t>(adapter_number);
    // The position is stored in the entry because a hash lookup yields only a pointer, and the
    // index functions read the answer from here.
    e.dense_index = static_cast<uint16_t>(last_entry);
    enter(e);
    ++last_entry;
}

void mon_adapters_class::insert_entry_with_adap_no(const mon_adapter_entry_t &entry, unsigned short adapter_number)
{
    if (!(last_entry + 1 <= adapters))
        fail("last_entry <= adapters");
    mon_adapter_entry_t &e = entries[last_entry];
    e = entry;
    copy_to_field(e.type, sizeof e.type, entry.type);
    // HB_NO_ADAPTER_NUMBER means keep the number that came with the copied entry; another value
    // overrides it before the entry is indexed.
    if (adapter_number != HB_NO_ADAPTER_NUMBER)
        e.adapter_number = adapter_number;
    // The copied dense_index belongs to the source's position, so it is replaced by the position
    // in this table.
    e.dense_index = static_cast<uint16_t>(last_entry);
    enter(e);
    ++last_entry;
}

void mon_adapters_class::retrieve_entry_by_index(mon_adapter_entry_t &out, unsigned short index) const
{
    if (!(index < last_entry))
        fail("index < last_entry");
    out = entries[index];
}

void mon_adapters_class::retrieve_entry(mon_adapter_entry_t &out, unsigned short adapter_number) const
{
    // An unknown number gives HB_NO_ADAPTER_INDEX, which then goes through the bounds check of
    // retrieve_entry_by_index.
    retrieve_entry_by_index(out, index_by_adap_no(adapter_number));
}

void mon_adapters_class::replace_entry(const mon_adapter_entry_t &entry, unsigned short index, int copy_name)
{
    if (!(index < last_entry))
        fail("index < last_entry");
    mon_adapter_entry_t &e = entries[index];
    // This has to come before the assignment, since the old address is the key to remove.
    forget_address(e.address, &e);
    e.address = entry.address;
    e.first_interest = entry.first_interest;
    // The adapter number is not taken from the given entry, so hNumbers needs no update. The type
    // is kept unless copy_name is nonzero.
    if (copy_name) {
        copy_to_field(e.type, sizeof e.type, entry.type);
    }
    e.dense_index = index;
    Hash_insert(e.address, hAddresses, &e);
}

void mon_adapters_class::modify_address(unsigned short index, unsigned long address)
{
    if (!(index < last_entry))
        fail("index < last_entry");
    mon_adapter_entry_t &e = entries[index];
    forget_address(e.address, &e);
    // Addresses are narrowed to 32 bits here and in index_by_address, so stored and searched keys
    // agree.
    e.address = static_cast<uint32_t>(address);
    Hash_insert(e.address, hAddresses, &e);
}

void mon_adapters_class::swap_address(unsigned short a, unsigned short b)
{
    if (!(a < last_entry && b < last_entry))
        fail("index < last_entry");
    // Swapping an entry with itself changes nothing, and returning here avoids entering it twice.
    if (a == b)
        return;
    mon_adapter_entry_t &ea = entries[a], &eb = entries[b];
    const uint32_t old_a = ea.address, old_b = eb.address;
    // Both old addresses leave the index while the entries still hold them. If the two are equal,
    // one call may enter the other entry again, and the inserts below then settle both.
    forget_address(old_a, &ea);
    forget_address(old_b, &eb);
    ea.address = old_b;
    eb.address = old_a;
    Hash_insert(ea.address, hAddresses, &ea);
    Hash_insert(eb.address, hAddresses, &eb);
}

mon_adapters_class &mon_adapters_class::operator=(const mon_adapters_class &other)
{
    // Without this test, self-assignment would free the entries before they could be copied.
    if (this == &other)
        return *this;
    empty_mon_adapters();
    // Capacity becomes the number of filled entries, not the source's capacity. A copy of 5
    // entries from a table of 20 is therefore full, and a further append fails.
    init_mon_adapters(static_cast<int>(other.last_entry));
    for (uint32_t i = 0; i < other.last_entry; ++i) {
        mon_adapter_entry_t e;
        other.retrieve_entry_by_index(e, static_cast<unsigned short>(i));
        // Appending in index order keeps the same positions and builds this table's own indexes,
        // which must point into its own array. The first_interest pointers are copied as they are.
        insert_entry_with_adap_no(e, HB_NO_ADAPTER_NUMBER);
    }
    return *this;
}

Hb_Adapter_Index mon_adapters_class::index_by_address(unsigned long address) const
{
    if (hAddresses == nullptr)
        return HB_NO_ADAPTER_INDEX;
    const auto *e = static_cast<const mon_adapter_entry_t *>(Hash_search(static_cast<uint32_t>(address), hAddresses));
    return e != nullptr ? e->dense_index : HB_NO_ADAPTER_INDEX;
}

Hb_Adapter_Index mon_adapters_class::index_by_adap_no(unsigned short adapter_number) const
{
    if (hNumbers == nullptr)
        return HB_NO_ADAPTER_INDEX;
    const auto *e = static_cast<const mon_adapter_entry_t *>(Hash_search(adapter_number, hNumbers));
    return e != nullptr ? e->dense_index : HB_NO_ADAPTER_INDEX;
}

uint16_t mon_adapters_index_by_address(uint32_t address)
{
    return mon_adapters.index_by_address(address);
}

bool mon_adapters_retrieve(uint16_t index, uint32_t *address, char *type, uint16_t *adapter_number)
{
    // On false the outputs are left untouched.
    if (index >= mon_adapters.size_of_mon_adapters())
        return false;
    const mon_adapter_entry &e = mon_adapters[index];
    *address = e.address;
    // The whole field is copied, whatever the length of the name, so the caller's buffer must hold
    // sizeof e.type bytes.
    memcpy(type, e.type, sizeof e.type);
    *adapter_number = e.adapter_number;
    return true;
}

uint16_t mon_adapters_index_by_adap_no(uint16_t adapter_number)
{
    return mon_adapters.index_by_adap_no(adapter_number);
}

mon_adapter_entry &mon_adapters_entry(uint16_t index)
{
    return mon_adapters[index];
}

void mon_adapters_modify_address(uint16_t index, uint32_t address)
{
    mon_adapters.modify_address(index, address);
}

void mon_adapters_swap_address(uint16_t a, uint16_t b)
{
    mon_adapters.swap_address(a, b);
}

void clear_mon_entire_net_entry(short offset)
{
    // Offsets outside the array are ignored without an error, and only the interest pointer is
    // reset.
    if (offset >= 0 && offset < TPSV_MAX_OFFSETS)
        mon_entire_net[offset].first_interest = nullptr;
}

void copy_mon_entire_net_entry(mon_adapter_entry *from, short from_offset, mon_adapter_entry *to, short to_offset)
{
    // Both arrays are assumed to hold TPSV_MAX_OFFSETS entries, as the same limit checks both
    // offsets.
    if (from_offset < 0 || from_offset >= TPSV_MAX_OFFSETS || to_offset < 0 || to_offset >= TPSV_MAX_OFFSETS)
        return;
    // Only the pointer is copied, so both entries then refer to the same interest and the target
    // keeps its address, type and numbers.
    to[to_offset].first_interest = from[from_offset].first_interest;
}
