// Node sets in 32-bit words, one AMG's record, and the hash table of the known AMGs.
// The walk over a set finds members a word at a time (count of leading zeros), so an
// empty stretch of 32 nodes costs one test.
#include <tpsv_nct.h>

#include <string.h>

#include <algorithm>

#include <tpsv_assert.h>

// ---- Hb_node_list --------------------------------------------------------------------

Hb_node_list::Hb_node_list(unsigned int size)
    : myError(Hb_node_list_NO_ERROR), bitmap(new uint32_t[(size + 31) / 32 ? (size + 31) / 32 : 1]()),
      current_node(0), number_of_nodes(size), bitmap_size((size + 31) / 32), lo_word(bitmap_size), hi_word(0)
{
}

// The walk position is not copied: the new set starts at current_node 0. A set of zero words still
// gets one allocated word, so bitmap is never an empty array.
Hb_node_list::Hb_node_list(const Hb_node_list &other)
    : myError(Hb_node_list_NO_ERROR), bitmap(new uint32_t[other.bitmap_size ? other.bitmap_size : 1]()),
      current_node(0), number_of_nodes(other.number_of_nodes), bitmap_size(other.bitmap_size),
      lo_word(other.lo_word), hi_word(other.hi_word)
{
    memcpy(bitmap.get(), other.bitmap.get(), bitmap_size * sizeof(uint32_t));
}

Hb_node_list &Hb_node_list::operator=(const Hb_node_list &other)
{
    // The buffer is not reallocated, so both sets must have the same node count. The walk position
    // of the target stays as it was.
    TPSV_ASSERT(other.number_of_nodes == number_of_nodes);
    if (this != &other) {
        memcpy(bitmap.get(), other.bitmap.get(), bitmap_size * sizeof(uint32_t));
        lo_word = other.lo_word;
        hi_word = other.hi_word;
    }
    myError = Hb_node_list_NO_ERROR;
    return *this;
}

Hb_node_list::~Hb_node_list() = default;

void Hb_node_list::set_node(unsigned int n)
{
    TPSV_ASSERT(n < number_of_nodes);
    // Node 0 is the top bit of word 0, which lets count-leading-zeros give the lowest node first.
    // Node 37 is word 1, bit 0x80000000 >> 5 = 0x04000000.
    bitmap[n / 32] |= 0x80000000u >> (n % 32);
    // Words outside lo_word up to, but not including, hi_word are zero, and the scans below rely
    // on that. Node 37 alone gives the range 1 to 2.
    lo_word = std::min(lo_word, n / 32);
    hi_word = std::max(hi_word, n / 32 + 1);
    myError = Hb_node_list_NO_ERROR;
}

void Hb_node_list::reset_node(unsigned int n)
{
    TPSV_ASSERT(n < number_of_nodes);
    // The word range is not narrowed; it may then include zero words, which costs a scan a few
    // tests but no wrong answer.
    bitmap[n / 32] &= ~(0x80000000u >> (n % 32));
    myError = Hb_node_list_NO_ERROR;
}

void Hb_node_list::set_all_nodes()
{
    // This also sets the unused bits of the last word. With 40 nodes, bits 40 to 63 become 1, and
    // search_from rejects them by comparing with number_of_nodes.
    memset(bitmap.get(), 0xFF, bitmap_size * sizeof(uint32_t));
    lo_word = 0;
    hi_word = bitmap_size;
    myError = Hb_node_list_NO_ERROR;
}

void Hb_node_list::reset_all_nodes()
{
    memset(bitmap.get(), 0, bitmap_size * sizeof(uint32_t));
    // The inverted range makes every scan loop end at once, and lets the min and max in set_node
    // start from the first node set.
    lo_word = bitmap_size;
    hi_word = 0;
    myError = Hb_node_list_NO_ERROR;
}

bool Hb_node_list::search_from(unsigned int start, unsigned int &n)
{
    for (unsigned int w = std::max(start / 32, lo_word); start < number_of_nodes && w < hi_word; ++w) {
        uint32_t bits = bitmap[w];
        // Only the first word can hold nodes before start. For start 37 the mask is 0xFFFFFFFF >>
        // 5, which keeps nodes 37 to 63.
        if (w == start / 32)
            bits &= 0xFFFFFFFFu >> (start % 32);
        // __builtin_clz is undefined for 0, so this test must come before it.
        if (bits == 0)
            continue;
        const unsigned int found = w * 32 + static_cast<unsigned>(__builtin_clz(bits));
        if (found >= number_of_nodes)
            break;
        // On failure neither n nor current_node changes.
        n = current_node = found;
        myError = Hb_node_list_NO_ERROR;
        return true;
    }
    myError = Hb_node_list_no_more_nodes;
    return false;
}

bool Hb_node_list::get_first_node(unsigned int &n)
{
    return search_from(0, n);
}

bool Hb_node_list::get_next_node(unsigned int &n)
{
    // The search starts after the last node found, so that node may be reset during the walk. Call
    // get_first_node first: from the initial position 0 this would skip node 0.
    return search_from(current_node + 1, n);
}

void Hb_node_list::node_status(unsigned int n, bool &set) const
{
    TPSV_ASSERT(n < number_of_nodes);
    set = is_set(n);
}

bool Hb_node_list::exists_common_nodes(const uint32_t *other) const
{
    // The other array must have at least hi_word words; its length cannot be tested here.
    for (unsigned int w = lo_word; w < hi_word; ++w)
        if ((bitmap[w] & other[w]) != 0)
            return true;
    return false;
}

bool Hb_node_list::exists_common_nodes(const Hb_node_list &other) const
{
    TPSV_ASSERT(other.bitmap_size >= bitmap_size);
    return exists_common_nodes(other.words());
}

bool Hb_node_list::is_empty() const
{
    for (unsigned int w = lo_word; w < hi_word; ++w)
        if (bitmap[w] != 0)
            return false;
    return true;
}

// ---- Hb_amg_to_nodes -----------------------------------------------------------------

Hb_amg_to_nodes::Hb_amg_to_nodes() : myError(Hb_amg_to_nodes_NO_ERROR), adapter_offset(0), sequence_number(0) {}

Hb_amg_to_nodes::Hb_amg_to_nodes(const Hb_aid &amg)
    : myError(Hb_amg_to_nodes_NO_ERROR), amg_id(amg), adapter_offset(0), sequence_number(0)
{
}

Hb_amg_to_nodes::Hb_amg_to_nodes(const Hb_aid &amg, const Hb_node_list &nodes)
    : myError(Hb_amg_to_nodes_NO_ERROR), amg_id(amg), node_list(nodes), adapter_offset(0), sequence_number(0)
{
}

Hb_amg_to_nodes::Hb_amg_to_nodes(const Hb_aid &amg, Hb_Adapter_Offset offset, const Hb_node_list &nodes)
    : myError(Hb_amg_to_nodes_NO_ERROR), amg_id(amg), node_list(nodes), adapter_offset(offset), sequence_number(0)
{
}

Hb_amg_to_nodes::Hb_amg_to_nodes(const Hb_aid &amg, Hb_Adapter_Offset offset)
    : myError(Hb_amg_to_nodes_NO_ERROR), amg_id(amg), adapter_offset(offset), sequence_number(0)
{
}

void Hb_amg_to_nodes::set_node(unsigned int n)
{
    node_list.set_node(n);
}

void Hb_amg_to_nodes::reset_node(unsigned int n)
{
    node_list.reset_node(n);
}

bool Hb_amg_to_nodes::get_node_status(unsigned int n, bool &set)
{
    // An id out of range is reported through myError and leaves set untouched, where node_status
    // would assert.
    if (n >= node_list.size()) {
        myError = Hb_amg_to_nodes_invalid_node_id;
        return false;
    }
    node_list.node_status(n, set);
    myError = Hb_amg_to_nodes_NO_ERROR;
    return true;
}

// ---- AMG_nodes -----------------------------------------------------------------------

AMG_nodes::AMG_nodes() : table(Hash_init("AMG_nodes", prime(50))) {}

AMG_nodes::~AMG_nodes()
{
    for_each([](Hb_amg_to_nodes *a) { delete a; });
    Hash_free(table);
}

void AMG_nodes::addElement(Hb_amg_to_nodes *object)
{
    // The key comes from the record itself, so its AMG id must not change while it is in the
    // table.
    const GSid_t &id = object->get_amg().amg_id;
    void *old = Hash_insert2(id.address, id.instance, table, object);
    TPSV_ASSERT(old == nullptr);
}

Hb_amg_to_nodes *AMG_nodes::locateElement(const Hb_aid &amg) const
{
    return static_cast<Hb_amg_to_nodes *>(Hash_search2(amg.amg_id.address, amg.amg_id.instance, table));
}

bool AMG_nodes::removeElement(const Hb_aid &amg)
{
    // The table owns its records, so pointers obtained from locateElement for this AMG are dead
    // after this. An unknown AMG yields null, which delete accepts, and the result is false.
    auto *a = static_cast<Hb_amg_to_nodes *>(Hash_delete2(amg.amg_id.address, amg.amg_id.instance, table));
    delete a;
    return a != nullptr;
}

int AMG_nodes::entries() const
{
    return Hash_entries(table);
}
