// The locale-information block: a 36-byte header of offsets, then the locale names and
// the radix character as NUL-terminated strings. Two small tables map the platform's
// category and item constants to their offset fields; they are sorted once per process
// and searched with bsearch.
#include "pm_internal.h"

#include <langinfo.h>
#include <locale.h>
#include <pthread.h>

#include <cstddef>
#include <iterator>
#include <cstdlib>

namespace zt::pmsg {
namespace {

struct Field {
    int id;     // the category or item constant
    int offset; // of its offset field in the block
};

Field categories[] = {
    {LC_COLLATE, offsetof(zt_pmsg_locale_info_t, lc_collate)},
    {LC_CTYPE, offsetof(zt_pmsg_locale_info_t, lc_ctype)},
    {LC_MESSAGES, offsetof(zt_pmsg_locale_info_t, lc_messages)},
    {LC_MONETARY, offsetof(zt_pmsg_locale_info_t, lc_monetary)},
    {LC_NUMERIC, offsetof(zt_pmsg_locale_info_t, lc_numeric)},
    {LC_TIME, offsetof(zt_pmsg_locale_info_t, lc_time)},
};
Field items[] = {
    {RADIXCHAR, offsetof(zt_pmsg_locale_info_t, nl_radixchar)},
};

constexpr uint32_t kHeader = sizeof(zt_pmsg_locale_info_t);

// Compares without subtracting: a caller's identifier may be any int.
int compare(const void *a, const void *b)
{
    int x = static_cast<const Field *>(a)->id, y = static_cast<const Field *>(b)->id;
    return (x > y) - (x < y);
}

pthread_once_t sorted = PTHREAD_ONCE_INIT;

void sort_tables()
{
    qsort(categories, std::size(categories), sizeof(Field), compare);
    qsort(items, std::size(items), sizeof(Field), compare);
}

template <size_t N> const Field *find(Field (&table)[N], int id)
{
    if (pthread_once(&sorted, sort_tables) != 0)
        abort(); // cannot happen with a static once-control
    Field key{id, 0};
    return static_cast<const Field *>(bsearch(&key, table, N, sizeof(Field), compare));
}

bool empty(const char *s) { return s == nullptr || *s == '\0'; }

// Writes the strings of one kind (names or values) after `*end`; 0 or the codes for an
// unknown identifier, a missing string and no room, with *count the failing index.
template <size_t N>
int put_strings(Field (&table)[N], int *count, const int *ids, char *const *strings,
                unsigned char *block, uint32_t size, uint32_t *end, int unknown, int missing)
{
    int given = *count;
    *count = 0;
    for (int i = 0; i < given; ++i) {
        const Field *f = find(table, ids[i]);
        int rc = f == nullptr ? unknown : empty(strings[i]) ? missing : ZT_PMSG_OK;
        size_t n = rc == ZT_PMSG_OK ? strlen(strings[i]) + 1 : 0;
        if (rc == ZT_PMSG_OK && n > size - *end)
            rc = ZT_PMSG_BLOCK_TOO_SMALL;
        if (rc != ZT_PMSG_OK) {
            *count = i;
            return rc;
        }
        memcpy(block + *end, strings[i], n);
        st32(block + f->offset, *end);
        *end += static_cast<uint32_t>(n);
    }
    *count = given;
    return ZT_PMSG_OK;
}

// The string whose offset lies in field `f` of a received block: it must start after
// the header and end within the block's stated length.
int get_string(const void *block, const Field *f, int missing, const char **out)
{
    auto *b = static_cast<const unsigned char *>(block);
    uint32_t length = ld32(b);
    if (length < kHeader)
        return ZT_PMSG_BLOCK_TOO_SMALL;
    uint32_t off = ld32(b + f->offset);
    if (off < kHeader || off >= length || memchr(b + off, 0, length - off) == nullptr)
        return missing;
    *out = reinterpret_cast<const char *>(b + off);
    return ZT_PMSG_OK;
}

} // namespace
} // namespace zt::pmsg

using namespace zt::pmsg;

extern "C" {

ZT_EXPORT int zt_pmsg_size_protocol_locale_info_1(int *cat_count, const int *, char *const *cat_names,
                                                  int *item_count, const int *,
                                                  char *const *item_values, zt_uint32_t *size)
{
    uint64_t total = kHeader;
    for (int i = 0; i < *cat_count; ++i) {
        if (empty(cat_names[i])) {
            *cat_count = i;
            *item_count = 0;
            return ZT_PMSG_NO_LOCALE_NAME;
        }
        total += strlen(cat_names[i]) + 1;
    }
    for (int i = 0; i < *item_count; ++i) {
        if (empty(item_values[i])) {
            *item_count = i;
            return ZT_PMSG_NO_ITEM_VALUE;
        }
        total += strlen(item_values[i]) + 1;
    }
    total = round8(total);
    if (total > UINT32_MAX)
        return ZT_PMSG_BLOCK_TOO_SMALL;
    *size = static_cast<zt_uint32_t>(total);
    return ZT_PMSG_OK;
}

ZT_EXPORT int zt_pmsg_build_protocol_locale_info_1(int *cat_count, const int *cat_ids,
                                                   char *const *cat_names, int *item_count,
                                                   const int *item_ids, char *const *item_values,
                                                   void *block, zt_uint32_t size)
{
    auto *b = static_cast<unsigned char *>(block);
    int cats = *cat_count, its = *item_count;
    *cat_count = 0;
    *item_count = 0;
    if (size < kHeader)
        return ZT_PMSG_BLOCK_TOO_SMALL;
    uint32_t end = kHeader;
    *cat_count = cats;
    if (int rc = put_strings(categories, cat_count, cat_ids, cat_names, b, size, &end,
                             ZT_PMSG_BAD_CATEGORY, ZT_PMSG_NO_LOCALE_NAME))
        return rc;
    *item_count = its;
    if (int rc = put_strings(items, item_count, item_ids, item_values, b, size, &end,
                             ZT_PMSG_BAD_ITEM, ZT_PMSG_NO_ITEM_VALUE))
        return rc;
    memset(b + end, 0, size - end); // no stale bytes travel in the padding
    st32(b, size);
    memset(b + 4, 0, 4);
    return ZT_PMSG_OK;
}

ZT_EXPORT int zt_pmsg_get_locale_1(const void *block, int category, const char **out)
{
    const Field *f = find(categories, category);
    if (f == nullptr)
        return ZT_PMSG_BAD_CATEGORY;
    return get_string(block, f, ZT_PMSG_NO_LOCALE_NAME, out);
}

ZT_EXPORT int zt_pmsg_get_langinfo_1(const void *block, int item, const char **out)
{
    const Field *f = find(items, item);
    if (f == nullptr)
        return ZT_PMSG_BAD_ITEM;
    return get_string(block, f, ZT_PMSG_NO_ITEM_VALUE, out);
}

} // extern "C"
