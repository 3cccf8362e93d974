// Error data: a catalog message with its typed inserts, made in the client's locale before
// the record that carries it. Everything is sized first and laid out in one allocation,
// inserts, text, strings in that order, so that copying it into a record is one memcpy
// and a shift of the string offsets.
#include <nl_types.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resmond_client.h"
#include "resmond_log.h"
#include "resmond_mem.h"

// Builds one heap block, which the caller frees, from a message number with arguments or from a
// cu_error_t. Both ways fetch the text through catalog_text, collect the arguments as a vector of
// Insert and hand both to build. The text is stored unformatted beside its inserts, so nothing is
// substituted here. Too many inserts or an unknown type end in LOG_ASSERT.
RSM_SOURCE("diz/mcdaemon/client/resmond_mcp_ced");

namespace {

constexpr char kDaemonCatalog[] = "zt_diz.cat";
constexpr int kDaemonSet = 3;
// The value catopen returns on failure. catalog_text also starts from it, so a lookup that is
// skipped and one that fails both end at the default text.
const nl_catd kClosed = reinterpret_cast<nl_catd>(-1);

struct Insert {
    uint32_t type;
    uint64_t bits;        // the value of types 0 to 3
    std::string text;     // type 5
};

// Lays out header, inserts, text and strings.
rsm_ced *build(const char *text, const std::vector<Insert> &inserts)
{
    if (inserts.size() > RSM_CED_MAX_INSERTS)
        LOG_ASSERT(static_cast<uint32_t>(inserts.size()), RSM_CED_MAX_INSERTS, "error data inserts");
    const size_t text_len = strlen(text) + 1;
    // With slot size S, the text "Bad" and two inserts, one of them the string "ab", the text lies
    // at 2S, the string at 2S+4, and length is 2S+7. Both terminators are counted.
    size_t length = inserts.size() * RSM_CED_INSERT_SIZE + text_len;
    for (const Insert &i : inserts)
        if (i.type == CU_ERROR_ARG_CHAR_STR)
            length += i.text.size() + 1;
    auto *ced = static_cast<rsm_ced *>(resmond_malloc_clear(sizeof(rsm_ced) + length));
    ced->length = static_cast<uint32_t>(length);
    ced->count = static_cast<uint32_t>(inserts.size());
    ced->text_offset = static_cast<uint32_t>(inserts.size() * RSM_CED_INSERT_SIZE);
    memcpy(ced->body + ced->text_offset, text, text_len);
    size_t at = ced->text_offset + text_len;
    for (size_t n = 0; n < inserts.size(); ++n) {
        const Insert &i = inserts[n];
        // A slot holds the type in its first four bytes and the value from byte 8; the bytes
        // between stay zero from the cleared allocation.
        unsigned char *slot = ced->body + n * RSM_CED_INSERT_SIZE;
        memcpy(slot, &i.type, 4);
        if (i.type == CU_ERROR_ARG_CHAR_STR) {
            // Strings are stored by offset from the start of body, not by pointer, so the block
            // can be copied elsewhere.
            const uint32_t off = static_cast<uint32_t>(at);
            memcpy(slot + 8, &off, 4);
            memcpy(ced->body + at, i.text.c_str(), i.text.size() + 1);
            at += i.text.size() + 1;
        } else if (i.type == CU_ERROR_ARG_LONG_LONG || i.type == CU_ERROR_ARG_DOUBLE) {
            memcpy(slot + 8, &i.bits, 8);
        } else {
            // The remaining types use only the low 32 bits: an int of -1 is written as 0xFFFFFFFF.
            const uint32_t v = static_cast<uint32_t>(i.bits);
            memcpy(slot + 8, &v, 4);
        }
    }
    return ced;
}

// The text of set/number in catalog for the locale, else the default.
std::string catalog_text(const char *locale, const char *catalog, int set, int number, const char *fallback)
{
    nl_catd d = kClosed;
    if (locale != nullptr && catalog != nullptr && catalog[0] != '\0')
        d = cat_open_loc_cat(locale, catalog);
    std::string text = fallback;
    if (d != kClosed) {
        // Assigned to a std::string before catclose, because the pointer from catgets may lead
        // into the catalog being closed.
        text = catgets(d, set, number, fallback);
        catclose(d);
    }
    return text;
}

} // namespace

// kinds must match the arguments one for one: i takes an int, L a long long, s a string. A null
// kinds means no inserts, and a null string becomes an empty one.
rsm_ced *mcp_make_ced(const char *locale, int message, const char *kinds, ...)
{
    // Numbers below 1 or from RSM_MESSAGE_COUNT up take the bad-id text and skip the catalog.
    const char *fallback =
        message >= 1 && message < RSM_MESSAGE_COUNT ? cu_mesgtbl_resmond_set[message] : cu_badid_resmond_set;
    const std::string text =
        message >= 1 && message < RSM_MESSAGE_COUNT
            ? catalog_text(locale != nullptr ? locale : "C", kDaemonCatalog, kDaemonSet, message, fallback)
            : std::string(fallback);
    std::vector<Insert> inserts;
    va_list ap;
    va_start(ap, kinds);
    for (const char *k = kinds != nullptr ? kinds : ""; *k != '\0'; ++k) {
        Insert i{};
        switch (*k) {
        case 'i':
            i.type = CU_ERROR_ARG_INT;
            i.bits = static_cast<uint32_t>(va_arg(ap, int));
            break;
        case 'L':
            i.type = CU_ERROR_ARG_LONG_LONG;
            i.bits = static_cast<uint64_t>(va_arg(ap, long long));
            break;
        case 's': {
            i.type = CU_ERROR_ARG_CHAR_STR;
            const char *s = va_arg(ap, const char *);
            i.text = s != nullptr ? s : "";
            break;
        }
        default:
            va_end(ap);
            LOG_ASSERT(static_cast<uint32_t>(*k), static_cast<uint32_t>(message), "error data insert kind");
        }
        inserts.push_back(i);
        // Tested on each round, so an overlong kinds stops at the first insert beyond the limit
        // instead of reading on through the arguments.
        if (inserts.size() > RSM_CED_MAX_INSERTS) {
            va_end(ap);
            LOG_ASSERT(static_cast<uint32_t>(inserts.size()), static_cast<uint32_t>(message), "error data inserts");
        }
    }
    va_end(ap);
    return build(text.c_str(), inserts);
}

// Keeps the argument types of the error object as they are and copies text and strings, so the
// result does not depend on error afterwards.
rsm_ced *mcp_make_ced_from_cu_error(const char *locale, const cu_error_t *error)
{
    if (error->cu_arg_cnt > RSM_CED_MAX_INSERTS)
        LOG_ASSERT(error->cu_arg_cnt, RSM_CED_MAX_INSERTS, "error object arguments");
    // Used when the object names no catalog or the catalog lacks the message; without a default
    // the text is empty.
    const char *fallback = error->cu_msg_default != nullptr ? error->cu_msg_default : "";
    const std::string text = catalog_text(locale != nullptr ? locale : "C", error->cu_msg_cat, error->cu_msg_set,
                                          error->cu_msg_num, fallback);
    std::vector<Insert> inserts;
    for (uint32_t n = 0; n < error->cu_arg_cnt; ++n) {
        const cu_error_arg_t &a = error->cu_args[n];
        Insert i{};
        i.type = static_cast<uint32_t>(a.cu_arg_type);
        switch (a.cu_arg_type) {
        case CU_ERROR_ARG_INT:
            i.bits = static_cast<uint32_t>(a.cu_arg_value.cu_arg_int);
            break;
        case CU_ERROR_ARG_LONG:
            // A long travels in 32 bits, as the protocol's readers take it.
            i.bits = static_cast<uint32_t>(a.cu_arg_value.cu_arg_long);
            break;
        case CU_ERROR_ARG_LONG_LONG:
            i.bits = static_cast<uint64_t>(a.cu_arg_value.cu_arg_long_long);
            break;
        case CU_ERROR_ARG_DOUBLE:
            // Copies the bit pattern; a cast would turn 1.5 into 1.
            memcpy(&i.bits, &a.cu_arg_value.cu_arg_double, 8);
            break;
        case CU_ERROR_ARG_CHAR_STR:
            i.text = a.cu_arg_value.cu_arg_char_str != nullptr ? a.cu_arg_value.cu_arg_char_str : "";
            break;
        default:
            LOG_ASSERT(static_cast<uint32_t>(a.cu_arg_type), n, "error object argument type");
        }
        inserts.push_back(i);
    }
    return build(text.c_str(), inserts);
}
