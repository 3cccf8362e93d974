// Access control lists as plain big-endian bytes: a header, then one sub-list per entry
// type and mechanism, each holding its entries sorted by identity. A change reads the
// whole list (every offset, count and length checked against the bytes), rebuilds the one
// sub-list it touches and writes a new buffer; the caller's bytes are replaced only when
// everything succeeded. The permission checks validate their arguments and grant nothing.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "sec_internal.h"

namespace {

// Layout of a list (numbers big-endian):
//   header   0 magic B0BC0DE1 | 4 first sub-list (16 or 0) | 8 version 1 | 12 entries
//   sub-list 0 magic B0BC0DE2 | 4 type (16 bits) | 6 zero | 8 mechanism | 12 offset to
//            the next one (0: last) | 16 entries | 20 the entries
//   entry    0 length | 4 mechanism | 8 permissions | 12 type (16 bits) | 14 identity,
//            NUL and two zero bytes (types 3, 4), else two zero bytes
constexpr size_t kHeader = 16;
// Size of the fixed part of a sub-list. It is also the smallest legal distance from one sub-list
// to the next, since a sub-list without entries is nothing but this header.
constexpr size_t kSubHeader = 20;
// Where the identity starts inside an entry. It is 2 less than kEntryMin because the shortest
// entry still ends in two zero bytes.
constexpr size_t kEntryBase = 14;
constexpr size_t kEntryMin = 16;
// The buffer descriptors hold their length as a signed 32-bit number, so a longer list could not
// be described. Every size is tested against this before the cast to zt_int32_t.
constexpr size_t kMaxList = 0x7fffffff;

// A view of one entry. It owns nothing: the bytes belong to the list buffer or to the caller's
// entry, so a view is dead once that buffer is freed or moved by realloc.
struct Entry {
    const unsigned char *bytes;
    size_t length;
};

// One sub-list as read_list found it. Offsets count from the start of the list and stay valid when
// the buffer moves; the entries are pointers and do not.
struct SubList {
    size_t offset;
    size_t end; // one past its last byte
    zt_uint16_t type;
    zt_uint32_t mech;
    // Kept apart from end, because the last sub-list runs to the end of the list and its next
    // field must stay 0 when it is rebuilt.
    bool has_next;
    std::vector<Entry> entries;
};

// Decides both the layout of an entry and the ordering of its sub-list. Every other type is stored
// without an identity, so its entries cannot be told apart.
bool has_identity(zt_uint16_t type)
{
    return type == SEC_ACLE_ID_TYPE_3 || type == SEC_ACLE_ID_TYPE_4;
}

// Reports a bad argument by its position, counted from 1, together with the pointer's value cut
// down to an unsigned. Returns the code from sec__raise so that callers can return it directly.
int param_error(const char *routine, int position, const void *value)
{
    return sec__raise(SEC_S_ARGS_ERR, SM_ACL_PARAM, routine, position,
                      unsigned(reinterpret_cast<uintptr_t>(value)));
}

int acl_memory(const char *routine, size_t size)
{
    return sec__raise(SEC_S_MEMORY_ERR, SM_ACL_MEMORY, routine, int(size));
}

// One message for every malformed list; the caller picks the code. Reading or releasing a list
// uses SEC_S_MEMORY_ERR, the permission checks use SEC_S_INTERNAL_ERR.
int damaged(int code)
{
    return sec__raise(code, SM_ACL_BAD);
}

// The length of an entry at p with n bytes available, 0 when it is not a whole entry
// (too short, longer than the bytes, or an identity without its NUL inside it). An entry
// of a sub-list is ordered by that sub-list's type, so the sub-list's type asks for the
// NUL as well as the entry's own.
size_t entry_length(const unsigned char *p, size_t n, zt_uint16_t list_type = 0)
{
    // Checked first, because the length and type fields read below lie within these 16 bytes.
    if (n < kEntryMin)
        return 0;
    const size_t length = sec__load_be32(p);
    if (length < kEntryMin || length > n)
        return 0;
    if ((has_identity(sec__load_be16(p + 12)) || has_identity(list_type)) &&
        memchr(p + kEntryBase, '\0', length - kEntryBase) == nullptr)
        return 0;
    return length;
}

const char *identity_of(const Entry &e)
{
    return reinterpret_cast<const char *>(e.bytes + kEntryBase);
}

// The order of a sub-list: identities compared as strings; entries of types without an
// identity all compare equal.
int compare(zt_uint16_t type, const Entry &a, const Entry &b)
{
    return has_identity(type) ? strcmp(identity_of(a), identity_of(b)) : 0;
}

// Reads the list's sub-lists; 6 with 2650-038 for any byte that does not fit.
int read_list(const unsigned char *p, size_t n, std::vector<SubList> *subs)
{
    if (n < kHeader || sec__load_be32(p) != SEC_ACL_MAGIC)
        return damaged(SEC_S_MEMORY_ERR);
    // Zero means a list with no sub-lists and ends the loop before it starts; 1 to 15 would point
    // into the header itself.
    size_t offset = sec__load_be32(p + 4);
    if (offset != 0 && offset < kHeader)
        return damaged(SEC_S_MEMORY_ERR);
    while (offset != 0) {
        // The order matters: offset > n is ruled out before n - offset is computed, as the
        // unsigned subtraction would wrap, and the magic is read only once 20 bytes are known to
        // be there.
        if (offset > n || n - offset < kSubHeader ||
            sec__load_be32(p + offset) != SEC_ACL_SUBLIST_MAGIC)
            return damaged(SEC_S_MEMORY_ERR);
        SubList s;
        s.offset = offset;
        s.type = sec__load_be16(p + offset + 4);
        s.mech = sec__load_be32(p + offset + 8);
        const size_t next = sec__load_be32(p + offset + 12);
        s.has_next = next != 0;
        // The next field counts from this sub-list's own start. Requiring at least 20 makes each
        // step move forward, so a chain can neither loop nor overlap a sub-list header, and the
        // bound by n - offset keeps the sum inside the list.
        if (s.has_next && (next < kSubHeader || next > n - offset))
            return damaged(SEC_S_MEMORY_ERR);
        s.end = s.has_next ? offset + next : n;
        const zt_uint32_t count = sec__load_be32(p + offset + 16);
        size_t at = offset + kSubHeader;
        // Bounds the count before memory is reserved for it: with 100 bytes left after the
        // sub-header at most 6 entries of 16 bytes fit, so a count of 7 is refused. The division
        // also avoids an overflow that count * 16 could have.
        if (count > (s.end - at) / kEntryMin)
            return damaged(SEC_S_MEMORY_ERR);
        s.entries.reserve(count);
        for (zt_uint32_t i = 0; i < count; ++i) {
            // The limit is the end of this sub-list, not of the list, so an entry cannot reach
            // into the sub-list that follows.
            const size_t length = entry_length(p + at, s.end - at, s.type);
            if (length == 0)
                return damaged(SEC_S_MEMORY_ERR);
            s.entries.push_back(Entry{p + at, length});
            at += length;
        }
        offset = s.has_next ? s.end : 0;
        subs->push_back(std::move(s));
    }
    return 0;
}

// The header of a list without sub-lists, in new memory.
unsigned char *empty_list()
{
    unsigned char *p = static_cast<unsigned char *>(calloc(1, kHeader));
    if (p != nullptr) {
        sec__store_be32(p, SEC_ACL_MAGIC);
        sec__store_be32(p + 8, 1);
    }
    return p;
}

// Appends an empty sub-list for the entry's type and mechanism.
int append_sublist(sec_acl_buffer_t list, const std::vector<SubList> &subs, zt_uint16_t type,
                   zt_uint32_t mech, const char *routine)
{
    const size_t n = size_t(list->length);
    if (n > kMaxList - kSubHeader)
        return acl_memory(routine, n + kSubHeader);
    // May move the buffer, which leaves every Entry in subs pointing at old memory; modify
    // therefore reads the list again afterwards. When realloc fails the old block is untouched and
    // list still describes it.
    unsigned char *p = static_cast<unsigned char *>(realloc(list->value, n + kSubHeader));
    if (p == nullptr)
        return acl_memory(routine, n + kSubHeader);
    unsigned char *s = p + n;
    memset(s, 0, kSubHeader);
    sec__store_be32(s, SEC_ACL_SUBLIST_MAGIC);
    sec__store_be16(s + 4, type);
    sec__store_be32(s + 8, mech);
    // Links the new sub-list in. The header holds an absolute offset, a sub-list a relative one:
    // in a 16-byte list the header gets 16; if the last sub-list starts at 16 and the list is 56
    // bytes long, that sub-list gets 56 - 16 = 40.
    if (subs.empty())
        sec__store_be32(p + 4, zt_uint32_t(n));
    else
        sec__store_be32(p + subs.back().offset + 12, zt_uint32_t(n - subs.back().offset));
    list->value = p;
    list->length = zt_int32_t(n + kSubHeader);
    return 0;
}

// Adds, replaces or deletes one entry. It finds or appends the sub-list for the entry's type and
// mechanism, edits a sorted vector of views, then copies the unchanged head, the entries and the
// unchanged tail into a new buffer. The views point into the old buffer and into acle, so both
// must live until the copying is done.
int modify(sec_acle_t acle, sec_acl_buffer_t list, bool add, const char *routine)
{
    const unsigned char *e = reinterpret_cast<const unsigned char *>(acle);
    // An entry comes without a buffer size, so the limit is the largest 31-bit length and the
    // entry's own length field bounds the search for its NUL.
    const size_t elen = entry_length(e, 0x7fffffff);
    if (elen == 0)
        return param_error(routine, 1, acle);
    const zt_uint16_t type = sec__load_be16(e + 12);
    const zt_uint32_t mech = sec__load_be32(e + 4);
    const Entry entry{e, elen};
    const char *shown = has_identity(type) ? identity_of(entry) : "";
    // A list without bytes counts as one not started yet: an add gives it a bare header to work
    // on, while a delete has nothing to find.
    if (list->value == nullptr || list->length <= 0) {
        if (!add)
            return sec__raise(SEC_S_NO_ACLE, SM_ACL_NONE, mech, shown);
        unsigned char *p = empty_list();
        if (p == nullptr)
            return acl_memory(routine, kHeader);
        list->value = p;
        list->length = kHeader;
    }
    std::vector<SubList> subs;
    int rc = read_list(static_cast<unsigned char *>(list->value), size_t(list->length), &subs);
    if (rc != 0)
        return rc;
    auto sub = std::find_if(subs.begin(), subs.end(),
                            [&](const SubList &s) { return s.type == type && s.mech == mech; });
    if (sub == subs.end()) {
        if (!add)
            return sec__raise(SEC_S_NO_ACLE, SM_ACL_NONE, mech, shown);
        rc = append_sublist(list, subs, type, mech, routine);
        if (rc == 0) {
            // The views from the first read may point into the block realloc gave up, so they are
            // dropped and rebuilt from the current buffer.
            subs.clear();
            rc = read_list(static_cast<unsigned char *>(list->value), size_t(list->length),
                           &subs);
        }
        if (rc != 0)
            return rc;
        // The appended sub-list is the last in the chain, hence the last one read.
        sub = subs.end() - 1;
    }
    std::vector<Entry> entries = sub->entries;
    auto less = [&](const Entry &a, const Entry &b) { return compare(type, a, b) < 0; };
    // The binary search below needs sorted input, and the bytes may have come from outside through
    // sec_create_acl_from_data, in any order.
    std::stable_sort(entries.begin(), entries.end(), less);
    // After sorting, equal identities are neighbours, so one pass finds them. For a type without
    // an identity all entries compare equal, which limits such a sub-list to a single entry. A
    // duplicate stops a delete as well as an add.
    for (size_t i = 1; i < entries.size(); ++i)
        if (compare(type, entries[i - 1], entries[i]) == 0)
            return sec__raise(SEC_S_INTERNAL_ERR, SM_ACL_DUPLICATE);
    // Finds the first entry not less than the new one. With identities "a" and "c", "b" lands on
    // "c", is not equal and goes in before it (delta 1); "c" lands on itself and is replaced
    // (delta 0).
    auto at = std::lower_bound(entries.begin(), entries.end(), entry, less);
    const bool found = at != entries.end() && compare(type, *at, entry) == 0;
    long delta = 0;
    if (add && found) {
        *at = entry;
    } else if (add) {
        entries.insert(at, entry);
        delta = 1;
    } else if (found) {
        entries.erase(at);
        delta = -1;
    } else {
        return sec__raise(SEC_S_NO_ACLE, SM_ACL_NONE, mech, shown);
    }

    const unsigned char *old = static_cast<unsigned char *>(list->value);
    const size_t n = size_t(list->length);
    size_t body = 0;
    for (const Entry &x : entries)
        body += x.length;
    // The new list is head, body, tail: everything up to the end of this sub-list's header, the
    // entries, then all later sub-lists. Head and tail together never exceed the old length, so
    // the subtraction in the size check cannot wrap.
    const size_t head = sub->offset + kSubHeader;
    const size_t tail = n - sub->end;
    if (body > kMaxList - head - tail)
        return acl_memory(routine, head + body + tail);
    unsigned char *p = static_cast<unsigned char *>(malloc(head + body + tail));
    if (p == nullptr)
        return acl_memory(routine, head + body + tail);
    memcpy(p, old, head);
    size_t w = head;
    for (const Entry &x : entries) {
        memcpy(p + w, x.bytes, x.length);
        w += x.length;
    }
    memcpy(p + w, old + sub->end, tail);
    // Deleting the last entry leaves the sub-list in place with a count of 0, ready for a later
    // add.
    sec__store_be32(p + sub->offset + 16, zt_uint32_t(entries.size()));
    // Only this one link changes. Earlier links point to places in the head, and later sub-lists
    // count from their own start, so they survive the move. Entries of 18 and 20 bytes give 20 +
    // 38 = 58.
    if (sub->has_next)
        sec__store_be32(p + sub->offset + 12, zt_uint32_t(kSubHeader + body));
    // The header's total follows the change by 1, -1 or, for a replacement, 0.
    sec__store_be32(p + 12, zt_uint32_t(long(sec__load_be32(p + 12)) + delta));
    // Freed only now, since the views copied above pointed into it.
    free(list->value);
    list->value = p;
    list->length = zt_int32_t(head + body + tail);
    return 0;
}

// Common body of add and delete: checks the pointers, runs modify and settles who owns the entry.
int change(sec_acle_t entry, int release, sec_acl_buffer_t list, bool add, const char *routine)
{
    sec__enter();
    int rc;
    if (entry == nullptr)
        rc = param_error(routine, 1, entry);
    else if (list == nullptr)
        rc = param_error(routine, 3, list);
    else {
        // The vectors can throw, and the callers are extern "C" functions whose users may not
        // expect exceptions. Each malloc result is handed to list before any vector grows again,
        // so nothing is lost when one throws. The size that failed is unknown, so 0 is reported.
        try {
            rc = modify(entry, list, add, routine);
        } catch (const std::bad_alloc &) {
            rc = acl_memory(routine, 0);
        }
    }
    // The entry is taken over only on success and only when release is exactly 1; after a failure
    // it still belongs to the caller. Its bytes have been copied into the list by then.
    if (rc == 0 && release == 1)
        free(entry);
    return sec__trace_end(routine, rc, nullptr);
}

// The checks of the two permission routines; arguments by position.
int verify(sec_status_t st, sec_token_t ctx, sec_acl_buffer_t list, zt_uint32_t *r1,
           zt_uint32_t *r2, int list_pos, const char *routine)
{
    // Positions are those of the public routines: the context is second in both, while the list
    // and the two results after it shift by one, hence list_pos.
    if (ctx == nullptr)
        return param_error(routine, 2, ctx);
    if (list == nullptr)
        return param_error(routine, list_pos, list);
    if (r1 == nullptr)
        return param_error(routine, list_pos + 1, r1);
    if (r2 == nullptr)
        return param_error(routine, list_pos + 2, r2);
    *r1 = 0;
    *r2 = 0;
    // Both results are already 0 here, so a caller that ignores the return code still reads no
    // permission from a bad token or a damaged list.
    sec_context_token *c = sec__established(ctx);
    if (c == nullptr)
        return sec__fail(st, SEC_S_TOKEN_ERR, SM_TOKEN);
    // An absent or empty list is accepted. Fewer than 4 bytes cannot hold the magic, so the length
    // is tested before it is loaded; nothing beyond the magic is examined.
    if (list->value != nullptr && list->length > 0 &&
        (list->length < 4 ||
         sec__load_be32(static_cast<unsigned char *>(list->value)) != SEC_ACL_MAGIC))
        return damaged(SEC_S_INTERNAL_ERR);
    // No entry is evaluated: this library grants no permission.
    return 0;
}

} // namespace

extern "C" {

// Builds one entry in a single heap block, which the caller later gives to sec_release_acle or
// hands over with release 1. For types without an identity id is ignored and may be null.
ZT_EXPORT int sec_create_acle(zt_uint32_t mech, zt_uint32_t perm, zt_uint16_t type,
                              const char *id, sec_acle_t *entry)
{
    static const char *const R = "sec_create_acle";
    sec__enter();
    const bool with_id = has_identity(type);
    if (with_id && (id == nullptr || *id == '\0'))
        return sec__trace_end(R, param_error(R, 4, id), nullptr);
    if (entry == nullptr)
        return sec__trace_end(R, param_error(R, 5, entry), nullptr);
    const size_t idlen = with_id ? strlen(id) : 0;
    if (idlen > kMaxList - 17)
        return sec__trace_end(R, param_error(R, 4, id), nullptr);
    // 14 bytes before the identity, its NUL and two zero bytes make 17: "abc" gives an entry of 20
    // bytes. The NUL and the zero bytes are never written, they come from calloc.
    const size_t length = with_id ? 17 + idlen : kEntryMin;
    unsigned char *p = static_cast<unsigned char *>(calloc(1, length));
    if (p == nullptr)
        return sec__trace_end(R, acl_memory(R, length), nullptr);
    sec__store_be32(p, zt_uint32_t(length));
    sec__store_be32(p + 4, mech);
    sec__store_be32(p + 8, perm);
    sec__store_be16(p + 12, type);
    if (with_id)
        memcpy(p + kEntryBase, id, idlen);
    *entry = reinterpret_cast<sec_acle_t>(p);
    return sec__trace_end(R, 0, nullptr);
}

// Returns a separate copy of the identity, which the caller owns; the length counts the NUL, so
// "abc" gives 4.
ZT_EXPORT int sec_display_acle_id(sec_acle_t entry, sec_buffer_t out)
{
    static const char *const R = "sec_display_acle_id";
    sec__enter();
    const unsigned char *e = reinterpret_cast<const unsigned char *>(entry);
    const size_t length = e != nullptr ? entry_length(e, 0x7fffffff) : 0;
    // The length test must come first: it is 0 for a null entry, which keeps the type and identity
    // from being read through that pointer.
    if (length == 0 || !has_identity(sec__load_be16(e + 12)) || e[kEntryBase] == '\0')
        return sec__trace_end(R, param_error(R, 1, entry), nullptr);
    if (out == nullptr)
        return sec__trace_end(R, param_error(R, 2, out), nullptr);
    char *copy = strdup(reinterpret_cast<const char *>(e + kEntryBase));
    if (copy == nullptr)
        return sec__trace_end(R, acl_memory(R, length), nullptr);
    out->length = zt_int32_t(strlen(copy) + 1);
    out->value = copy;
    return sec__trace_end(R, 0, nullptr);
}

// Clears the caller's handle after the free, so a second call reports an argument error instead of
// freeing twice.
ZT_EXPORT int sec_release_acle(sec_acle_t *entry)
{
    static const char *const R = "sec_release_acle";
    sec__enter();
    if (entry == nullptr || *entry == nullptr)
        return sec__trace_end(R, param_error(R, 1, entry), nullptr);
    free(*entry);
    *entry = nullptr;
    return sec__trace_end(R, 0, nullptr);
}

// Copies the bytes without looking at them; their structure is checked when the list is changed. A
// length of 0 gives an empty list, though bytes must still not be null.
ZT_EXPORT int sec_create_acl_from_data(zt_int32_t length, const void *bytes,
                                       sec_acl_buffer_t list)
{
    static const char *const R = "sec_create_acl_from_data";
    sec__enter();
    if (length < 0)
        return sec__trace_end(R, param_error(R, 1, nullptr), nullptr);
    if (bytes == nullptr || list == nullptr)
        return sec__trace_end(R, param_error(R, 2, bytes), nullptr);
    // Emptied before the allocation, so a failure leaves a list that can be released or added to.
    // Whatever list described before is not freed.
    list->length = 0;
    list->value = nullptr;
    if (length > 0) {
        void *copy = malloc(size_t(length));
        if (copy == nullptr)
            return sec__trace_end(R, acl_memory(R, size_t(length)), nullptr);
        memcpy(copy, bytes, size_t(length));
        list->length = length;
        list->value = copy;
    }
    return sec__trace_end(R, 0, nullptr);
}

ZT_EXPORT int sec_add_acle_to_acl(sec_acle_t entry, int release, sec_acl_buffer_t list)
{
    return change(entry, release, list, true, "sec_add_acle_to_acl");
}

ZT_EXPORT int sec_del_acle_from_acl(sec_acle_t entry, int release, sec_acl_buffer_t list)
{
    return change(entry, release, list, false, "sec_del_acle_from_acl");
}

// Releasing a null or empty list succeeds and does nothing, so repeated calls are harmless.
ZT_EXPORT int sec_release_acl(sec_acl_buffer_t list)
{
    static const char *const R = "sec_release_acl";
    sec__enter();
    if (list == nullptr || list->value == nullptr || list->length <= 0)
        return sec__trace_end(R, 0, nullptr);
    // A buffer that does not start with the list magic is not freed: it stays with the caller and
    // an error is returned.
    if (list->length < 4 ||
        sec__load_be32(static_cast<unsigned char *>(list->value)) != SEC_ACL_MAGIC)
        return sec__trace_end(R, damaged(SEC_S_MEMORY_ERR), nullptr);
    free(list->value);
    list->length = 0;
    list->value = nullptr;
    return sec__trace_end(R, 0, nullptr);
}

// Frees from the inside out: each entry, the array, then the list itself, because each level is
// reached through the next. Null entries are fine for free.
ZT_EXPORT int sec_release_acle_list(sec_acle_list_t *list)
{
    if (list != nullptr && *list != nullptr) {
        sec_acle_list_t l = *list;
        if (l->elements != nullptr) {
            for (zt_uint32_t i = 0; i < l->count; ++i)
                free(l->elements[i]);
            free(l->elements);
        }
        free(l);
        *list = nullptr;
    }
    return 0;
}

ZT_EXPORT int sec_sec_verify_perm_from_ctx(sec_status_t st, sec_token_t ctx, void *,
                                           sec_acl_buffer_t list, zt_uint32_t *result1,
                                           zt_uint32_t *result2)
{
    static const char *const R = "sec_sec_verify_perm_from_ctx";
    sec__enter();
    if (st == nullptr)
        return sec__trace_end(R, param_error(R, 1, st), nullptr);
    // Clears the status before the checks; their result is stored in maj_stat afterwards, because
    // param_error and damaged are not given the status.
    sec__clear_status(st);
    const int rc = verify(st, ctx, list, result1, result2, 4, R);
    st->maj_stat = zt_uint32_t(rc);
    return sec__trace_end(R, rc, st);
}

ZT_EXPORT int sec_sec_verify_perm_from_cab(sec_status_t st, sec_token_t ctx,
                                           sec_buffer_t cab, void *, sec_acl_buffer_t list,
                                           zt_uint32_t *result1, zt_uint32_t *result2)
{
    static const char *const R = "sec_sec_verify_perm_from_cab";
    sec__enter();
    if (st == nullptr)
        return sec__trace_end(R, param_error(R, 1, st), nullptr);
    sec__clear_status(st);
    // The certificate buffer is only tested for null; its contents play no part in the result.
    int rc = cab == nullptr ? param_error(R, 3, cab) : 0;
    if (rc == 0)
        rc = verify(st, ctx, list, result1, result2, 5, R);
    st->maj_stat = zt_uint32_t(rc);
    return sec__trace_end(R, rc, st);
}

} // extern "C"
