// Error records for answers: common errors packaged by number, composites of many
// entries, and the list that collects them. A composite's text is built here once and
// shown as its own default text (catalog "dummy"), so an entry's catalog text and the
// renumbered placeholders survive any locale the composite is later shown in.
#include <errno.h>
#include <nl_types.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <RMErrorList.h>
#include <RMExceptions.h>
#include <cu_locale.h>
#include <rm_api.h>

#include "rmf_internal.h"

using namespace rmfi;

namespace kestiv_rmf {

namespace {

// The framework's numbers 0x18001 to 0x1802B and their messages (0: none).
constexpr int FRAMEWORK_MESSAGES[] = {
    1,  0,  0,  39, 40, 41, 2,  4,  3,  6,  8,  12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 32, 33, 34, 35, 36, 37, 42, 43, 44, 45, 46, 47, 48, 49,
};
// Keeps the table at 43 entries, one per number from 0x18001 to 0x1802B, so RMPkgCommonError can
// index it with the number minus 0x18001 and needs only its range test.
static_assert(sizeof FRAMEWORK_MESSAGES / sizeof FRAMEWORK_MESSAGES[0] == 0x1802B - 0x18001 + 1);

// The error code is errno at the time of the call, so callers that clean up first save errno and
// put it back. The recorded line is the one in this helper; the function and operation arguments
// are what tell the call sites apart.
[[noreturn]] void outOfMemory(const char *function, const char *operation)
{
    throw RMOperError(function, __LINE__, RMF_FILE, operation, errno);
}

// Appends an entry's text with its placeholders moved past `offset` arguments; the
// entry itself has `count`. A conversion the entry could not fill from its own
// arguments, or one whose width or precision would take an argument ("*"), is doubled
// into literal text, so the composite never reads another entry's arguments. An entry
// that numbers none of its conversions has them numbered in order.
void appendRenumbered(std::string &out, const char *text, unsigned int offset,
                      unsigned int count)
{
    // Advances only for conversions without "N$". With offset 3 and count 2, "%s: %5d" becomes
    // "%4$s: %5$5d".
    unsigned int sequential = 0;
    for (const char *p = text; *p != '\0';) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += "%%";
            p += 2;
            continue;
        }
        // "%N$" or a plain conversion: find the argument it names and the end of it.
        const char *q = p + 1;
        // Zero means no argument has been named yet. Digits after the percent sign may be a
        // position or a width, and only a following '$' tells which.
        unsigned long number = 0;
        bool positional = false;
        if (*q >= '1' && *q <= '9') {
            const char *d = q;
            // Stops adding digits once the number exceeds count, so a very long number cannot
            // overflow. The loop after it still skips the remaining digits to reach a possible
            // '$'.
            while (*d >= '0' && *d <= '9' && number <= count)
                number = number * 10 + static_cast<unsigned long>(*d++ - '0');
            while (*d >= '0' && *d <= '9')
                ++d;
            if (*d == '$') {
                positional = true;
                q = d + 1;
            } else {
                // The digits were a width, as in "%5d". q still points at them, so they are copied
                // with the rest of the conversion.
                number = 0;
            }
        }
        if (!positional)
            number = ++sequential;
        // The rest of the conversion: flags, width, precision, length, its letter.
        const char *r = q;
        bool takesArgument = false;
        // The test for the terminator must come first, because strchr also finds the '\0' that
        // ends its own string and the scan would then run past the text.
        while (*r != '\0' && strchr("-+ #0'", *r) != nullptr)
            ++r;
        // Accepting '$' here lets a width such as "*2$" be scanned whole, so the '*' in it marks
        // the conversion as taking an argument.
        while ((*r >= '0' && *r <= '9') || *r == '*' || *r == '.' || *r == '$')
            takesArgument |= *r++ == '*';
        while (*r != '\0' && strchr("hlLqjzt", *r) != nullptr)
            ++r;
        bool known = *r != '\0' && strchr("diouxXeEfFgGaAcspC", *r) != nullptr;
        // With count 1, "%2$s" is refused because its number is too high, and "%*d" because of its
        // star. "%n" is refused too, as its letter is not in the list, and so is a lone '%' at the
        // end of the text.
        if (!known || takesArgument || number == 0 || number > count) {
            out += "%%"; // the conversion prints as written
            // Steps over the percent sign only; the characters after it are then copied as
            // ordinary text, so "%*d" comes out as "%%*d".
            p += 1;
            continue;
        }
        out += '%';
        out += std::to_string(number + offset);
        out += '$';
        // Copies from after any "N$" through the conversion letter, which keeps flags, width,
        // precision and length. With offset 3, "%2$-5s" becomes "%5$-5s".
        out.append(q, static_cast<size_t>(r + 1 - q));
        p = r + 1;
    }
}

// Opens each catalog once per composite, in the entries' locale.
class Catalogs {
public:
    // Keeps the caller's pointer without copying it, so the locale string has to outlive this
    // object.
    explicit Catalogs(const char *locale) : locale_(locale) {}
    ~Catalogs()
    {
        for (auto &c : open_)
            catclose(c.second);
        if (utf8_ != nullptr)
            cu_rel_utf8_locale_1(utf8_);
    }
    // A copy would close the same catalogs and release the same locale string a second time.
    Catalogs(const Catalogs &) = delete;
    Catalogs &operator=(const Catalogs &) = delete;

    // The record's text: its catalog message in the locale, else its default text.
    const char *textOf(const cu_error_t *e)
    {
        if (locale_ == nullptr || e->cu_msg_cat == nullptr)
            return e->cu_msg_default;
        // The locale is converted at most once, and only when an entry names a catalog. A failure
        // is remembered as a null utf8_, after which entries fall back to their default texts.
        if (!triedLocale_) {
            triedLocale_ = true;
            if (cu_get_utf8_locale_1(locale_, &utf8_) != 0)
                utf8_ = nullptr;
        }
        if (utf8_ == nullptr)
            return e->cu_msg_default;
        auto found = open_.find(e->cu_msg_cat);
        nl_catd cat;
        if (found != open_.end()) {
            cat = found->second;
        } else {
            // One that cannot be opened is tried again for the next entry naming it.
            cat = cu_catopen_1(utf8_, e->cu_msg_cat, CU_CATOPEN_TRY_C_LOCALE);
            if (cat == reinterpret_cast<nl_catd>(-1))
                return e->cu_msg_default;
            open_.emplace(e->cu_msg_cat, cat);
        }
        // catgets hands back the default text passed to it when the catalog lacks the message.
        const char *text = catgets(cat, e->cu_msg_set, e->cu_msg_num, e->cu_msg_default);
        return text != nullptr ? text : e->cu_msg_default;
    }

private:
    const char *locale_;
    bool triedLocale_ = false;
    char *utf8_ = nullptr;
    std::map<std::string, nl_catd> open_;
};

// The vector owns its string arguments but has no destructor that frees them, so each failure path
// in RMConcatErrors has to call this. Clearing the vector afterwards keeps a second call from
// freeing the same strings.
void releaseArgs(std::vector<cu_error_arg_t> &args)
{
    for (auto &a : args)
        if (a.cu_arg_type == CU_ERROR_ARG_CHAR_STR)
            free(a.cu_arg_value.cu_arg_char_str);
    args.clear();
}

} // namespace

// Chooses catalog, set, message and text by the number's range, then packages the caller's
// variable arguments with them, which must therefore fit that message's placeholders. For example,
// 0x18008 reads table index 7 and gets message 4. A number outside both ranges returns -1 and
// leaves *error untouched.
int RMPkgCommonError(int errnum, const char *ffdcId, cu_error_t **error, ...)
{
    const char *catalog;
    int set, msgnum;
    const char *text;
    if (errnum >= 0x10000 && errnum <= 0x18000) {
        const rm_common_error_t *common = rm_get_common_error(errnum);
        catalog = common->rm_msg_cat;
        set = common->rm_msg_set;
        msgnum = common->rm_msg_num;
        text = common->rm_msg_default;
    } else if (errnum >= 0x18001 && errnum <= 0x1802B) {
        catalog = RMF_MSG_CATALOG;
        set = RMF_MSG_SET;
        msgnum = FRAMEWORK_MESSAGES[errnum - 0x18001];
        text = rmfText(msgnum);
    } else {
        return -1;
    }
    va_list ap;
    va_start(ap, error);
    cu_vpkg_error_1(error, errnum, ffdcId, catalog, set, msgnum, text, ap);
    va_end(ap);
    return 0;
}

// Builds one format string and one argument array from all entries, then hands both to the new
// record. The entries and their records are only read and stay the caller's. *error is not written
// before the final packaging call, so a throw leaves it as it was.
void RMConcatErrors(cu_error_t **error, unsigned int errnum, const char *ffdcId,
                    const char *locale, unsigned int count, RMErrorListEntry *entries)
{
    std::string text;
    std::vector<cu_error_arg_t> args;
    try {
        Catalogs catalogs(locale);
        for (unsigned int i = 0; i < count; ++i) {
            const RMErrorListEntry &entry = entries[i];
            // Node number 0xFFFFFFFF, which is what addError stores for -1, gets no prefix. Node 7
            // is shown as "Node    7: ", padded to four places.
            if (entry.identityType == RM_ERROR_NODE_NUMBER &&
                entry.nodeIdentity.number != 0xFFFFFFFFu) {
                char prefix[32];
                snprintf(prefix, sizeof prefix, "Node %4d: ",
                         static_cast<int>(entry.nodeIdentity.number));
                text += prefix;
            } else if (entry.identityType == RM_ERROR_NODE_NAME &&
                       entry.nodeIdentity.pName != nullptr) {
                // The name becomes part of a format string, so its percent signs are doubled to
                // keep them from being read as conversions.
                for (const char *c = entry.nodeIdentity.pName; *c != '\0'; ++c)
                    text += *c == '%' ? std::string("%%") : std::string(1, *c);
                text += ": ";
            }
            const cu_error_t *e = entry.pError;
            if (e == nullptr)
                continue;
            const char *own = catalogs.textOf(e);
            if (own != nullptr) {
                // The offset is the number of arguments gathered from earlier entries, so this has
                // to run before the loop below adds this entry's own. If two are already there,
                // this entry's "%1$s" becomes "%3$s".
                appendRenumbered(text, own, static_cast<unsigned int>(args.size()),
                                 e->cu_arg_cnt);
                if (text.empty() || text.back() != '\n')
                    text += '\n';
            }
            // Takes every argument, including those the text does not use, because the renumbering
            // counts on each one keeping its place within the entry.
            for (unsigned int a = 0; a < e->cu_arg_cnt; ++a) {
                cu_error_arg_t arg = e->cu_args[a];
                if (arg.cu_arg_type == CU_ERROR_ARG_CHAR_STR &&
                    arg.cu_arg_value.cu_arg_char_str != nullptr) {
                    // Replaces the pointer in the local copy, so the entry's record keeps its
                    // string and the composite gets one of its own.
                    arg.cu_arg_value.cu_arg_char_str = strdup(arg.cu_arg_value.cu_arg_char_str);
                    if (arg.cu_arg_value.cu_arg_char_str == nullptr)
                        outOfMemory("RMConcatErrors", "strdup");
                }
                args.push_back(arg);
            }
        }
    } catch (const std::bad_alloc &) {
        releaseArgs(args);
        // Set after the release, since freeing may change errno and outOfMemory reports it. The
        // exception thrown from this handler is not caught by the catch-all below, so the
        // arguments are released once.
        errno = ENOMEM;
        outOfMemory("RMConcatErrors", "malloc");
    } catch (...) {
        releaseArgs(args);
        throw;
    }
    // The composite owns copies of everything it shows.
    char *ownText = strdup(text.c_str());
    char *ownCatalog = strdup("dummy");
    char *ownFfdc = ffdcId != nullptr ? strdup(ffdcId) : nullptr;
    cu_error_arg_t *ownArgs = nullptr;
    if (!args.empty()) {
        ownArgs = static_cast<cu_error_arg_t *>(malloc(args.size() * sizeof(cu_error_arg_t)));
        // Copies the string pointers, not the strings. From here on they sit in both args and
        // ownArgs, and must be released through only one of them.
        if (ownArgs != nullptr)
            memcpy(ownArgs, args.data(), args.size() * sizeof(cu_error_arg_t));
    }
    if (ownText == nullptr || ownCatalog == nullptr || (ffdcId != nullptr && ownFfdc == nullptr) ||
        (!args.empty() && ownArgs == nullptr)) {
        // Any of the allocations may have failed, and free accepts the null ones. The strings are
        // released through args, while ownArgs is freed as a bare array.
        int saved = errno;
        free(ownText);
        free(ownCatalog);
        free(ownFfdc);
        free(ownArgs);
        releaseArgs(args);
        errno = saved;
        outOfMemory("RMConcatErrors", "malloc");
    }
    // The text, catalog name, FFDC copy and argument array are handed over here, so nothing after
    // this call frees them.
    cu_apkg_owned_error_1(error, static_cast<int>(errnum), ownFfdc, ownCatalog, 1, 1, ownText,
                          ownArgs, static_cast<unsigned int>(args.size()));
}

namespace {

// Releases the records a taking-over form was given, however the composite went.
struct TakenRecords {
    std::vector<cu_error_t *> records;
    ~TakenRecords()
    {
        for (cu_error_t *e : records)
            cu_rel_error_1(e);
    }
};

} // namespace

// The low two bits of kind decide what is read for every entry: an int and a record, a name and a
// record, or a record alone. The caller must pass exactly that sequence count times, as va_arg
// cannot detect a mismatch.
void RMConcatErrors(cu_error_t **error, unsigned int errnum, const char *ffdcId,
                    const char *locale, unsigned int count, unsigned int kind, ...)
{
    *error = nullptr;
    TakenRecords taken;
    std::vector<RMErrorListEntry> entries(count);
    va_list ap;
    va_start(ap, kind);
    for (unsigned int i = 0; i < count; ++i) {
        RMErrorListEntry &entry = entries[i];
        entry.identityType = kind & 3;
        if (entry.identityType == RM_ERROR_NODE_NUMBER)
            entry.nodeIdentity.number = static_cast<zt_uint32_t>(va_arg(ap, int));
        else if (entry.identityType == RM_ERROR_NODE_NAME)
            entry.nodeIdentity.pName = va_arg(ap, char *);
        entry.pError = va_arg(ap, cu_error_t *);
        taken.records.push_back(entry.pError);
    }
    va_end(ap);
    RMConcatErrors(error, errnum, ffdcId, locale, count, entries.data());
}

// Takes over the records but not the array that holds them. Identity type 0 gives the entries no
// node prefix.
void RMConcatErrors(cu_error_t **error, unsigned int errnum, const char *ffdcId,
                    const char *locale, unsigned int count, cu_error_t **errors)
{
    *error = nullptr;
    TakenRecords taken;
    taken.records.assign(errors, errors + count);
    std::vector<RMErrorListEntry> entries(count);
    for (unsigned int i = 0; i < count; ++i) {
        entries[i].identityType = 0;
        entries[i].nodeIdentity.number = 0;
        entries[i].pError = errors[i];
    }
    RMConcatErrors(error, errnum, ffdcId, locale, count, entries.data());
}

// ---- RMErrorList ---------------------------------------------------------------------

struct RMErrorList::Data {
    RMErrorListEntry *entries;
    zt_uint32_t capacity;
    zt_uint32_t count;
};

// A capacity of 0 allocates no array; the first addError does. If the array cannot be allocated,
// itsData is freed by hand, because a destructor does not run for an object whose constructor
// throws.
RMErrorList::RMErrorList(unsigned int initialCapacity)
{
    itsData = static_cast<Data *>(calloc(1, sizeof(Data)));
    if (itsData == nullptr)
        outOfMemory("RMErrorList::RMErrorList", "malloc");
    if (initialCapacity > 0) {
        itsData->entries =
            static_cast<RMErrorListEntry *>(calloc(initialCapacity, sizeof(RMErrorListEntry)));
        if (itsData->entries == nullptr) {
            int saved = errno;
            free(itsData);
            errno = saved;
            outOfMemory("RMErrorList::RMErrorList", "malloc");
        }
        itsData->capacity = initialCapacity;
    }
}

RMErrorList::~RMErrorList()
{
    emptyList();
    free(itsData->entries);
    free(itsData);
}

namespace {

// The next free entry of the list, growing a full array to twice its size (8 at first).
RMErrorListEntry *nextEntry(RMErrorListEntry *&entries, zt_uint32_t &capacity, zt_uint32_t count)
{
    if (count == capacity) {
        zt_uint32_t grown = capacity == 0 ? 8 : capacity * 2;
        // Doubling wraps at the top of the 32-bit range: 0x80000000 * 2 gives 0, which is not
        // larger and is reported as out of memory.
        if (grown <= capacity) {
            errno = ENOMEM;
            outOfMemory("RMErrorList::addError", "realloc");
        }
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // allocated, and the list must still own it.
        auto more = static_cast<RMErrorListEntry *>(
            realloc(entries, static_cast<size_t>(grown) * sizeof(RMErrorListEntry)));
        if (more == nullptr)
            outOfMemory("RMErrorList::addError", "realloc");
        memset(more + capacity, 0, (grown - capacity) * sizeof(RMErrorListEntry));
        entries = more;
        capacity = grown;
    }
    return &entries[count];
}

} // namespace

void RMErrorList::addError(cu_error_t *error)
{
    RMErrorListEntry *entry = nextEntry(itsData->entries, itsData->capacity, itsData->count);
    entry->identityType = 0;
    entry->nodeIdentity.number = 0;
    cu_dup_error_1(error, &entry->pError);
    ++itsData->count;
}

void RMErrorList::addError(int nodeNumber, cu_error_t *error)
{
    RMErrorListEntry *entry = nextEntry(itsData->entries, itsData->capacity, itsData->count);
    entry->identityType = RM_ERROR_NODE_NUMBER;
    entry->nodeIdentity.number = static_cast<zt_uint32_t>(nodeNumber);
    cu_dup_error_1(error, &entry->pError);
    ++itsData->count;
}

// Copies the name first, so running out of memory there leaves the list unchanged, and frees the
// copy if growing fails. A null name is stored as null and gets no prefix in a composite.
void RMErrorList::addError(char *nodeName, cu_error_t *error)
{
    char *copy = nullptr;
    if (nodeName != nullptr && (copy = strdup(nodeName)) == nullptr)
        outOfMemory("RMErrorList::addError", "strdup");
    RMErrorListEntry *entry;
    try {
        entry = nextEntry(itsData->entries, itsData->capacity, itsData->count);
    } catch (...) {
        free(copy);
        throw;
    }
    entry->identityType = RM_ERROR_NODE_NAME;
    entry->nodeIdentity.pName = copy;
    cu_dup_error_1(error, &entry->pError);
    ++itsData->count;
}

// Goes through the target's addError, so the target makes its own copies of the names and this
// list keeps what it has.
void RMErrorList::copyErrors(RMErrorList *target)
{
    for (zt_uint32_t i = 0; i < itsData->count; ++i) {
        const RMErrorListEntry &e = itsData->entries[i];
        if (e.identityType == RM_ERROR_NODE_NUMBER)
            target->addError(static_cast<int>(e.nodeIdentity.number), e.pError);
        else if (e.identityType == RM_ERROR_NODE_NAME)
            target->addError(e.nodeIdentity.pName, e.pError);
        else
            target->addError(e.pError);
    }
}

unsigned int RMErrorList::moveErrors(RMErrorList *target)
{
    unsigned int moved = itsData->count;
    if (target == this)
        return moved;
    // The list is emptied only after all entries were added, so a throw while copying loses none
    // of them here; the target keeps those already added.
    copyErrors(target);
    emptyList();
    return moved;
}

// Returns null for an empty list even when a leading error is given. Otherwise the leading error
// comes first, without a node prefix. The temporary entries share their pointers with the list,
// which works because the array form of RMConcatErrors releases nothing; the list keeps its errors
// and the caller keeps leadingError.
cu_error_t *RMErrorList::getCompositeError(cu_error_t *leadingError, unsigned int errnum,
                                           const char *ffdcId, char *locale)
{
    if (itsData->count == 0)
        return nullptr;
    std::vector<RMErrorListEntry> entries;
    entries.reserve(itsData->count + 1);
    if (leadingError != nullptr) {
        RMErrorListEntry lead{};
        lead.pError = leadingError;
        entries.push_back(lead);
    }
    entries.insert(entries.end(), itsData->entries, itsData->entries + itsData->count);
    cu_error_t *composite = nullptr;
    RMConcatErrors(&composite, errnum, ffdcId, locale, static_cast<unsigned int>(entries.size()),
                   entries.data());
    return composite;
}

unsigned int RMErrorList::getNumErrors()
{
    return itsData->count;
}

// Frees a name only where the identity type says one was stored. The array and its capacity stay
// for later additions.
void RMErrorList::emptyList()
{
    for (zt_uint32_t i = 0; i < itsData->count; ++i) {
        RMErrorListEntry &e = itsData->entries[i];
        cu_rel_error_1(e.pError);
        if (e.identityType == RM_ERROR_NODE_NAME)
            free(e.nodeIdentity.pName);
        e = RMErrorListEntry{};
    }
    itsData->count = 0;
}

// Removes the oldest entry and passes its record to the caller, who must release it. The node
// identity is dropped.
cu_error_t *RMErrorList::getError()
{
    if (itsData->count == 0)
        return nullptr;
    RMErrorListEntry first = itsData->entries[0];
    if (first.identityType == RM_ERROR_NODE_NAME)
        free(first.nodeIdentity.pName);
    // The ranges overlap, hence memmove. With three entries, two move down, and the old third slot
    // is zeroed so that it no longer repeats the pointers now held in the second.
    memmove(itsData->entries, itsData->entries + 1, (itsData->count - 1) * sizeof(RMErrorListEntry));
    --itsData->count;
    itsData->entries[itsData->count] = RMErrorListEntry{};
    return first.pError;
}

} // namespace kestiv_rmf
