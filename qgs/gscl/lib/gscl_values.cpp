// The value classes: owned copies of the records the procedural interface hands around
// by pointer. Storage only grows (but where a class says otherwise), so copying a value
// back and forth does not churn the allocator; self-copies are safe (memmove).
#include <stdlib.h>
#include <string.h>

#include <gs_client_wire.h>

#include "gscl.h"

namespace kestiv_gscl {

// Providers match on the whole gs_provider_id word. The result is the index of the first match, or
// -1 when there is none or m is null, so it can go straight to a routine that turns down negative
// indexes, as GSMembershipList::minus does.
int gscl_find_membership(const gr_sv_membership_t *m, gr_sv_provider_t p)
{
    if (!m)
        return -1;
    for (uint32_t i = 0; i < m->gs_count; ++i)
        if (m->gs_providers[i].gs_provider_id == p.gs_provider_id)
            return static_cast<int>(i);
    return -1;
}

// Deep copy that the caller owns and releases with gscl_delete_membership. A null or empty m still
// gives a record, with a count of 0 and no array; null comes back only when the record itself
// cannot be allocated.
gr_sv_membership_t *gscl_clone_membership(const gr_sv_membership_t *m)
{
    auto *copy = static_cast<gr_sv_membership_t *>(calloc(1, sizeof(gr_sv_membership_t)));
    if (!copy || !m || m->gs_count == 0 || !m->gs_providers)
        return copy;
    copy->gs_providers = static_cast<gr_sv_provider_t *>(malloc(m->gs_count * sizeof(gr_sv_provider_t)));
    if (copy->gs_providers) {
        memcpy(copy->gs_providers, m->gs_providers, m->gs_count * sizeof(gr_sv_provider_t));
        // The count is set only once the array exists, so a failed allocation leaves an empty
        // record rather than a count over a null array.
        copy->gs_count = m->gs_count;
    }
    return copy;
}

// Null is accepted, which the GSMembershipList destructor relies on for a list that was never
// given a record. The array goes first, since its pointer lives in the record.
void gscl_delete_membership(gr_sv_membership_t *m)
{
    if (!m)
        return;
    free(m->gs_providers);
    free(m);
}

} // namespace kestiv_gscl

namespace kestiv_gscl_V1 {

// These three forward to the first namespace, so a record cloned through one namespace may be
// deleted through the other.
int gscl_find_membership(const gr_sv_membership_t *m, gr_sv_provider_t p)
{
    return kestiv_gscl::gscl_find_membership(m, p);
}
gr_sv_membership_t *gscl_clone_membership(const gr_sv_membership_t *m)
{
    return kestiv_gscl::gscl_clone_membership(m);
}
void gscl_delete_membership(gr_sv_membership_t *m) { kestiv_gscl::gscl_delete_membership(m); }

// ---- GSString ------------------------------------------------------------------------

GSString::GSString() : _area(nullptr), _size(0) {}

// The bytes are zeroed, so the string has an area and reads as empty text. With n of 0 or less, or
// when the allocation fails, it has no area and size 0.
GSString::GSString(int n) : _area(nullptr), _size(0)
{
    if (n > 0) {
        _area = static_cast<char *>(calloc(n, 1));
        _size = _area ? n : 0;
    }
}

GSString::GSString(const char *text) : _area(nullptr), _size(0) { set_string(text, 0); }

GSString::GSString(const GSString &other) : _area(nullptr), _size(0) { set_string(other._area, 0); }

GSString &GSString::operator=(const GSString &other)
{
    set_string(other._area, 0);
    return *this;
}

GSString &GSString::operator=(const char *text)
{
    set_string(text, 0);
    return *this;
}

GSString::~GSString() { deallocate(); }

void GSString::deallocate()
{
    free(_area);
    _area = nullptr;
    _size = 0;
}

// Drops the old text. Unlike GSString(int), malloc leaves the new bytes unset, so they must be
// filled before length or anything else looks for a terminator.
void GSString::allocate(int n)
{
    deallocate();
    if (n > 0) {
        _area = static_cast<char *>(malloc(n));
        _size = _area ? n : 0;
    }
}

// Copies at most n characters, or the whole text when n is 0 or less; null releases the area. If
// the area must grow and malloc fails, the old text stays. Forty characters with n of 32 make a
// 41-byte area with the terminator at index 32.
void GSString::set_string(const char *text, int n)
{
    if (!text) {
        deallocate();
        return;
    }
    const size_t len = strlen(text);
    if (static_cast<size_t>(_size) < len + 1) {
        // text may be this string's own area: copy before the old one goes
        char *grown = static_cast<char *>(malloc(len + 1));
        if (!grown)
            return;
        memcpy(grown, text, len + 1);
        free(_area);
        _area = grown;
        _size = static_cast<int>(len + 1);
        // From here the source is the new area, so the memmove below moves the text onto itself
        // and the terminator alone makes the cut.
        text = _area;
    }
    const size_t keep = n > 0 && static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
    memmove(_area, text, keep);
    _area[keep] = '\0';
}

int GSString::length() const { return _area ? static_cast<int>(strlen(_area)) : 0; }

// Appending to a string without an area is a plain assignment, so null then leaves it without one.
// If the area cannot grow, the string keeps its old text and nothing is appended.
GSString &GSString::operator+=(const char *text)
{
    if (!_area) {
        set_string(text, 0);
        return *this;
    }
    if (!text)
        return *this;
    const size_t have = strlen(_area), add = strlen(text);
    if (static_cast<size_t>(_size) < have + add + 1) {
        char *grown = static_cast<char *>(malloc(have + add + 1));
        if (!grown)
            return *this;
        memcpy(grown, _area, have);
        memcpy(grown + have, text, add + 1); // text may be the old area: still valid here
        free(_area);
        _area = grown;
        _size = static_cast<int>(have + add + 1);
    } else {
        memmove(_area + have, text, add);
        _area[have + add] = '\0';
    }
    return *this;
}

GSString operator+(const GSString &s, const char *text)
{
    GSString sum;
    const char *left = s;
    if (left)
        sum = left;
    if (text)
        sum += text;
    return sum;
}

// The null cases are settled before strcmp, which must not be given null: a string without an area
// equals a null text and no other.
bool operator==(const GSString &s, const char *text)
{
    const char *mine = s;
    if (!mine)
        return text == nullptr;
    return text && strcmp(mine, text) == 0;
}

// The copy comes from strdup, so the caller releases it with free, not delete.
char *newCopyString(const char *text) { return text ? strdup(text) : nullptr; }

// ---- GSMembershipList ---------------------------------------------------------------

GSMembershipList::GSMembershipList() : n_alloc(0), mbrship(nullptr) {}

GSMembershipList::GSMembershipList(const gr_sv_membership_t *m) : n_alloc(0), mbrship(nullptr) { copy(m); }

GSMembershipList::GSMembershipList(const GSMembershipList &other) : n_alloc(0), mbrship(nullptr)
{
    copy(other);
}

GSMembershipList::~GSMembershipList() { kestiv_gscl::gscl_delete_membership(mbrship); }

GSMembershipList &GSMembershipList::operator=(const gr_sv_membership_t *m)
{
    copy(m);
    return *this;
}

GSMembershipList &GSMembershipList::operator=(const GSMembershipList &other)
{
    copy(other);
    return *this;
}

// Makes sure that there is a record and that its capacity exceeds n. Capacities are multiples of 8
// and the test is strict: 7 fits in 8, while 8 gives 8 / 8 * 8 + 8 = 16. With keep of 0 a growth
// drops the old providers but leaves the count, which the caller must then set.
void GSMembershipList::_prepare(int n, int keep)
{
    if (!mbrship) {
        mbrship = static_cast<gr_sv_membership_t *>(calloc(1, sizeof(gr_sv_membership_t)));
        if (!mbrship)
            abort(); // as new would: no way to report it
        n_alloc = 0;
    }
    if (n < n_alloc)
        return;
    const int grown = n / 8 * 8 + 8;
    auto *providers = static_cast<gr_sv_provider_t *>(calloc(grown, sizeof(gr_sv_provider_t)));
    if (!providers)
        abort();
    if (keep && mbrship->gs_providers)
        memcpy(providers, mbrship->gs_providers, mbrship->gs_count * sizeof(gr_sv_provider_t));
    free(mbrship->gs_providers);
    mbrship->gs_providers = providers;
    n_alloc = grown;
}

// Null or the list's own record leaves the providers alone, yet still makes sure a record exists.
// Any other source replaces the contents; the count is written last, once room and providers are
// in place.
void GSMembershipList::copy(const gr_sv_membership_t *m)
{
    if (!m || m == mbrship) {
        _prepare(0, 1);
        return;
    }
    const int n = static_cast<int>(m->gs_count);
    _prepare(n, 0);
    if (n > 0)
        memcpy(mbrship->gs_providers, m->gs_providers, n * sizeof(gr_sv_provider_t));
    mbrship->gs_count = n;
}

void GSMembershipList::copy(const GSMembershipList &other) { copy(other.mbrship); }

int GSMembershipList::count() const { return mbrship ? static_cast<int>(mbrship->gs_count) : 0; }

int GSMembershipList::find(gr_sv_provider_t p) const { return kestiv_gscl::gscl_find_membership(mbrship, p); }

// Keeps the array and its capacity for later appends.
void GSMembershipList::eraseall()
{
    if (mbrship)
        mbrship->gs_count = 0;
}

// Does not look for duplicates; plus does that. The 1 it returns is what plus reports as the
// number added.
int GSMembershipList::append(gr_sv_provider_t p)
{
    _prepare(count() + 1, 1);
    mbrship->gs_providers[mbrship->gs_count++] = p;
    return 1;
}

int GSMembershipList::remove(int index)
{
    const int n = count();
    if (index < 0 || index >= n)
        return 0;
    // Closes the gap and keeps the order of the rest. For the last provider the length is 0 and
    // nothing moves.
    memmove(&mbrship->gs_providers[index], &mbrship->gs_providers[index + 1],
            (n - index - 1) * sizeof(gr_sv_provider_t));
    mbrship->gs_count = n - 1;
    return 1;
}

int GSMembershipList::plus(gr_sv_provider_t p) { return exists(p) ? 0 : append(p); }

// For an absent provider find gives -1, which remove turns down with 0.
int GSMembershipList::minus(gr_sv_provider_t p) { return remove(find(p)); }

// Returns how many providers were new. It walks a copy because an append may free the array that m
// points to. A provider listed twice in m is added once and traced the second time.
int GSMembershipList::plus(const gr_sv_membership_t *m)
{
    if (!m)
        return 0;
    GSMembershipList source(m); // m may be this list's own record
    int added = 0;
    for (int i = 0; i < source.count(); ++i) {
        if (plus(source.at(i)))
            ++added;
        else
            kestiv_gscl::GSdebugf(kestiv_gscl::GSCL_TRC_WAITING, "GSMbrship::plus() is already included\n");
    }
    return added;
}

int GSMembershipList::plus(const GSMembershipList &other) { return plus(other.mbrship); }

// The copy matters here as well: each removal shifts the later providers down, so walking the
// list's own record while removing from it would skip some.
int GSMembershipList::minus(const gr_sv_membership_t *m)
{
    if (!m)
        return 0;
    GSMembershipList source(m);
    int removed = 0;
    for (int i = 0; i < source.count(); ++i)
        removed += minus(source.at(i));
    return removed;
}

int GSMembershipList::minus(const GSMembershipList &other) { return minus(other.mbrship); }

// ---- GSStateValue -------------------------------------------------------------------

GSStateValue::GSStateValue() : state_value{0, nullptr}, state_size(0), state_area(nullptr) {}

GSStateValue::GSStateValue(const gr_sv_state_value_t *v) : GSStateValue() { copy(v); }

GSStateValue::GSStateValue(const GSStateValue &other) : GSStateValue() { copy(other.getValue()); }

GSStateValue::~GSStateValue() { free(state_area); }

GSStateValue &GSStateValue::operator=(const gr_sv_state_value_t *v)
{
    copy(v);
    return *this;
}

GSStateValue &GSStateValue::operator=(const GSStateValue &other)
{
    copy(other.getValue());
    return *this;
}

void GSStateValue::copy(const gr_sv_state_value_t *v)
{
    // A negative length from a caller's record counts as none.
    const int n = v && v->gs_length > 0 && v->gs_state ? v->gs_length : 0;
    // The new area is filled before the old one is freed, as v may point into it. A length of 5
    // followed by one of 2 keeps the five-byte area: state_size stays 5 and gs_length becomes 2.
    if (state_size < n) {
        char *area = static_cast<char *>(malloc(n));
        if (!area)
            abort();
        memcpy(area, v->gs_state, n);
        free(state_area);
        state_area = area;
        state_size = n;
    } else if (n > 0) {
        memmove(state_area, v->gs_state, n);
    }
    // With n of 0 the area is kept and gs_state still points at it, so the length is what says
    // that there is no value.
    state_value.gs_length = n;
    state_value.gs_state = state_area;
}

// ---- GSGroupAttributes --------------------------------------------------------------

GSGroupAttributes::GSGroupAttributes() : _gattr{}
{
    // The record was zeroed by the initialiser, so names are null and whatever is not set here
    // starts at 0.
    _gattr.gs_sizeof_group_attributes = qgs_wire::kAttributesRecordMark;
    _gattr.gs_num_phases = GR_SV_1_PHASE;
    _gattr.gs_source_reflection_num_phases = GR_SV_1_PHASE;
    _gattr.gs_group_default_vote = GR_SV_VOTE_APPROVE;
}

GSGroupAttributes::GSGroupAttributes(const gr_sv_group_attributes_t *a) : _gattr{} { copy(a); }

GSGroupAttributes::GSGroupAttributes(const GSGroupAttributes &other) : _gattr{} { copy(&other._gattr); }

GSGroupAttributes &GSGroupAttributes::operator=(const GSGroupAttributes &other)
{
    copy(&other._gattr);
    return *this;
}

// Copies field by field, because the name pointers must lead to this object's own strings.
// gs_version is not taken over, and the size mark is set here whatever a holds. Null changes
// nothing.
void GSGroupAttributes::copy(const gr_sv_group_attributes_t *a)
{
    if (!a)
        return;
    setGroupName(a->gs_group_name);
    setSourceGroupName(a->gs_source_group_name);
    _gattr.gs_sizeof_group_attributes = qgs_wire::kAttributesRecordMark;
    _gattr.gs_client_version = a->gs_client_version;
    _gattr.gs_batch_control = a->gs_batch_control;
    _gattr.gs_num_phases = a->gs_num_phases;
    _gattr.gs_source_reflection_num_phases = a->gs_source_reflection_num_phases;
    _gattr.gs_group_default_vote = a->gs_group_default_vote;
    _gattr.gs_merge_control = a->gs_merge_control;
    _gattr.gs_time_limit = a->gs_time_limit;
    _gattr.gs_source_reflection_time_limit = a->gs_source_reflection_time_limit;
}

void GSGroupAttributes::setGroupName(const char *name)
{
    _group_name.set_string(name, 0);
    // Fetched again after every change: set_string may move the area, or release it for a null
    // name, and the old pointer would dangle.
    _gattr.gs_group_name = _group_name;
}

void GSGroupAttributes::setSourceGroupName(const char *name)
{
    _source_group_name.set_string(name, 0);
    _gattr.gs_source_group_name = _source_group_name;
}

// ---- GSBitSet -------------------------------------------------------------------------

GSBitSet::GSBitSet(int nbits, int fill) : _nalloc(0), _data(nullptr)
{
    // Rounds up to whole words: 33 bits give (33 + 31) / 32 = 2. With nbits of 0 or less nothing
    // is allocated and fill has no effect.
    if (nbits > 0) {
        prepare((nbits + 31) / 32);
        fillall(fill);
    }
}

GSBitSet::GSBitSet(const GSBitSet &other) : _nalloc(0), _data(nullptr) { CopyFrom(other); }

GSBitSet &GSBitSet::operator=(const GSBitSet &other)
{
    CopyFrom(other);
    return *this;
}

GSBitSet::~GSBitSet() { eraseall(); }

void GSBitSet::eraseall()
{
    free(_data);
    _data = nullptr;
    _nalloc = 0;
}

// Grows to exactly the words asked for and never shrinks. Old words are kept and calloc clears the
// new ones, so growing does not change what get returns.
void GSBitSet::prepare(int words)
{
    if (words <= _nalloc)
        return;
    auto *grown = static_cast<unsigned int *>(calloc(words, sizeof(unsigned int)));
    if (!grown)
        abort();
    if (_data)
        memcpy(grown, _data, _nalloc * sizeof(unsigned int));
    free(_data);
    _data = grown;
    _nalloc = words;
}

void GSBitSet::fillall(int value)
{
    for (int i = 0; i < _nalloc; ++i)
        _data[i] = value ? ~0u : 0u;
}

int GSBitSet::get(int i) const
{
    // The negative test is needed on its own: -1 / 32 is 0 in C++, which would pass the word bound
    // and then shift by a negative count.
    if (i < 0 || i / 32 >= _nalloc)
        return 0;
    return (_data[i / 32] >> (i % 32)) & 1u;
}

// Grows the set even when the bit is being cleared. Bit 100 needs 100 / 32 + 1 = 4 words and is
// bit 4 of the last; a negative index is ignored.
void GSBitSet::set(int i, int value)
{
    if (i < 0)
        return;
    prepare(i / 32 + 1);
    if (value)
        _data[i / 32] |= 1u << (i % 32);
    else
        _data[i / 32] &= ~(1u << (i % 32));
}

bool GSBitSet::AreAllZero() const
{
    for (int i = 0; i < _nalloc; ++i)
        if (_data[i])
            return false;
    return true;
}

// Length does not count: after the words both sets have, the rest of the longer one must be zero,
// just as get reads bits past the end as 0.
bool GSBitSet::AreTheySame(const GSBitSet &other) const
{
    const GSBitSet &longer = _nalloc >= other._nalloc ? *this : other;
    const int common = _nalloc < other._nalloc ? _nalloc : other._nalloc;
    for (int i = 0; i < common; ++i)
        if (_data[i] != other._data[i])
            return false;
    for (int i = common; i < longer._nalloc; ++i)
        if (longer._data[i])
            return false;
    return true;
}

void GSBitSet::CopyFrom(const GSBitSet &other)
{
    // Without this, eraseall would free the very words to be copied.
    if (&other == this)
        return;
    // Erasing first gives the copy the other set's exact size, even a smaller one; prepare alone
    // would keep the larger array.
    eraseall();
    if (other._nalloc) {
        prepare(other._nalloc);
        memcpy(_data, other._data, _nalloc * sizeof(unsigned int));
    }
}

} // namespace kestiv_gscl_V1
