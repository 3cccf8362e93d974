// Catalog access: one open catalog descriptor, and a cache of the 896 texts filled once,
// at the first lookup, from whatever catalog is open then. A catalog text enters the
// cache only when its conversions read the same arguments as the built-in text.
#include <tpsv_catalog.h>
#include <tpsv_format.h>

#include <errno.h>
#include <locale.h>
#include <nl_types.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

namespace {

const char kDefaultCatalog[] = "tpsv.cat";

// Held wherever catfd, catfilename and catfilename_set change, so that descriptor and name always
// move together. It is not recursive, and fill_cache takes it, so a caller must run the call_once
// on cache_once before locking it.
std::mutex cat_lock;
nl_catd catfd = reinterpret_cast<nl_catd>(-1);
std::string catfilename;   // the name in use
bool catfilename_set = false;

std::once_flag cache_once;
// Each entry points either at a built-in text or into a string of owned, never into the open
// catalog, so closing a catalog leaves no dangling text here.
const char *cached_msgs_daemon[TPSV_MSG_COUNT + 1];
std::vector<std::string> *owned; // the catalog's accepted texts
std::vector<int> refused;

// Returns dflt itself, the same pointer, when the catalog has no text n; callers detect absence by
// comparing pointers, not contents.
const char *catalog_text(nl_catd cd, int n, const char *dflt)
{
    const char *t;
    do {
        // catgets hands back the default both for a missing message and for an interrupted read,
        // and only errno tells them apart. Without this reset a stale EINTR would keep the loop
        // running on a message that is simply missing.
        errno = 0;
        t = catgets(cd, 1, n, dflt);
    } while (t == dflt && errno == EINTR);
    return t;
}

// Runs once under cache_once. If no catalog can be opened, catfd stays at -1 and every entry keeps
// its built-in text.
void fill_cache()
{
    {
        std::lock_guard<std::mutex> g(cat_lock);
        // A catalog opened earlier through getmsg_tpsv_daemon_catfile is kept; the default name is
        // tried only when none was.
        if (!catfilename_set) {
            nl_catd cd = catopen(kDefaultCatalog, NL_CAT_LOCALE);
            if (cd != reinterpret_cast<nl_catd>(-1)) {
                catfd = cd;
                catfilename = kDefaultCatalog;
                catfilename_set = true;
            }
        }
    }
    // Sized in full before any c_str() is taken, since growing the vector later could move the
    // strings the cache points at. It is never freed, so handed-out texts stay valid for the life
    // of the process.
    owned = new std::vector<std::string>(TPSV_MSG_COUNT + 1);
    cached_msgs_daemon[0] = set_tpsv_daemon[0];
    for (int n = 1; n <= TPSV_MSG_COUNT; ++n) {
        const char *dflt = set_tpsv_daemon[n];
        cached_msgs_daemon[n] = dflt;
        if (catfd == reinterpret_cast<nl_catd>(-1))
            continue;
        const char *t = catalog_text(catfd, n, dflt);
        // A text the catalog lacks is not a refusal and is not listed in refused.
        if (t == nullptr || t == dflt)
            continue;
        std::string want, got;
        tpsv_fmt::signature(dflt, want);
        // Signatures go by argument position, so a translation may reorder its conversions: for a
        // default with "%1$s[%2$ld]" (signature "sl"), "%2$ld %1$s" also gives "sl" and is
        // accepted, while "%1$s %2$s" gives "ss" and is refused.
        if (!tpsv_fmt::signature(t, got) || got != want) {
            refused.push_back(n);
            continue;
        }
        (*owned)[static_cast<size_t>(n)] = t;
        cached_msgs_daemon[n] = (*owned)[static_cast<size_t>(n)].c_str();
    }
}

char *bad_index_buffer()
{
    // Shared by both lookup routines: a bad index given to one overwrites the text the other
    // returned earlier in the same thread.
    static thread_local char buf[256];
    return buf;
}

} // namespace

const char *getmsg_tpsv_daemon(int n)
{
    std::call_once(cache_once, fill_cache);
    if (n >= 1 && n <= TPSV_MSG_COUNT)
        return cached_msgs_daemon[n];
    char *b = bad_index_buffer();
    snprintf(b, 256, "getmsg_tpsv_daemon: Bad msg index(%d) for msg cat tpsv set daemon.", n);
    return b;
}

const char *getmsg_tpsv_daemon_def(int n)
{
    if (n >= 1 && n <= TPSV_MSG_COUNT)
        return set_tpsv_daemon[n];
    char *b = bad_index_buffer();
    snprintf(b, 256, "getmsg_tpsv_daemon_def: Bad msg index(%d) for default message.\n", n);
    return b;
}

const char *getmsg_tpsv_daemon_catfile(const char *name)
{
    std::lock_guard<std::mutex> g(cat_lock);
    if (name != nullptr) {
        const char *want = name[0] != '\0' ? name : kDefaultCatalog;
        // The new catalog is opened before the old one is closed, so a failed open leaves the
        // previous catalog and name in use.
        nl_catd cd = catopen(want, NL_CAT_LOCALE);
        if (cd != reinterpret_cast<nl_catd>(-1)) {
            // The cache keeps pointers only into its own copies, so the old catalog can go.
            if (catfd != reinterpret_cast<nl_catd>(-1))
                catclose(catfd);
            catfd = cd;
            catfilename = want;
            catfilename_set = true;
        }
    }
    // The pointer leads into catfilename itself, so a later successful open may invalidate it.
    return catfilename_set ? catfilename.c_str() : nullptr;
}

std::vector<int> tpsv_catalog_refused()
{
    // Forces the fill, so the list is complete even if no message was looked up before; nothing
    // adds to it afterwards.
    std::call_once(cache_once, fill_cache);
    return refused;
}

// Does not trigger the cache fill, so it answers false until a lookup or
// getmsg_tpsv_daemon_catfile has opened a catalog.
bool tpsv_catalog_is_open()
{
    std::lock_guard<std::mutex> g(cat_lock);
    return catfd != reinterpret_cast<nl_catd>(-1);
}

namespace {

bool has_code(const char *t)
{
    return strstr(t, "2523-") != nullptr;
}

} // namespace

// Reads the catalog open now, which may differ from the one the cache was filled from, and
// includes texts the cache refused.
void getmsg_tpsv_daemon_diag(int flags, FILE *stream)
{
    std::call_once(cache_once, fill_cache);
    // Kept to the end, because file holds pointers obtained from the open catalog and a concurrent
    // switch would close it.
    std::lock_guard<std::mutex> g(cat_lock);
    const bool open = catfd != reinterpret_cast<nl_catd>(-1);
    // The catalog's own texts, as the file holds them (null where it has none).
    std::vector<const char *> file(TPSV_MSG_COUNT + 1, nullptr);
    int in_file = 0;
    if (open)
        for (int n = 1; n <= TPSV_MSG_COUNT; ++n) {
            // With a null default, a missing message comes back as null instead of as the built-in
            // text.
            const char *t = catalog_text(catfd, n, nullptr);
            if (t != nullptr) {
                file[static_cast<size_t>(n)] = t;
                ++in_file;
            }
        }
    fprintf(stream, "Message Catalog Diagnostic starts here =====>\n");
    if (flags & 8) {
        const char *nls = getenv("NLSPATH");
        fprintf(stream, "Env Var NLSPATH = %s\n", nls != nullptr ? nls : "(Undefined)");
        fprintf(stream, "Locale = COLLA CTYPE MONET NUMER TIME  MESSA\n");
        const int cats[] = {LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME, LC_MESSAGES};
        fprintf(stream, "        ");
        for (int c : cats) {
            // A null locale argument only queries the category and changes nothing.
            const char *l = setlocale(c, nullptr);
            fprintf(stream, "%-5s ", l != nullptr ? l : "?");
        }
        fprintf(stream, "\n");
        fprintf(stream, "Current msg cat file = %s\n", catfilename_set ? catfilename.c_str() : "(none)");
        if (!open)
            fprintf(stream, "Message file open fail. Use default messages.\n");
        else if (in_file == 0)
            fprintf(stream, "There is no message defined in message file\n");
        else
            fprintf(stream, "Both code and message file are working\n");
        const char *code501 = set_tpsv_daemon[501], *code502 = set_tpsv_daemon[502];
        // A catalog without message 501 or 502 falls back to the built-in text and is therefore
        // reported as matching.
        const char *file501 = file[501] != nullptr ? file[501] : code501;
        const char *file502 = file[502] != nullptr ? file[502] : code502;
        if (strcmp(code501, file501) == 0)
            fprintf(stream, "Message catalog versions match\n    Both version=%s\n", code501);
        else
            fprintf(stream, "Message catalog versions not match\n    Code version=%s\n    File version=%s\n",
                    code501, file501);
        if (strcmp(code502, file502) == 0)
            fprintf(stream, "Developer message version IDs match\n    Both version=%s\n", code502);
        else
            fprintf(stream,
                    "Developer message version IDs not match\n    Code version=%s\n    File version=%s\n",
                    code502, file502);
    }
    int mismatched = 0;
    for (int n = 1; n <= TPSV_MSG_COUNT; ++n) {
        const char *d = set_tpsv_daemon[n];
        const char *t = file[static_cast<size_t>(n)];
        if (flags & 1)
            fprintf(stream, "[%d%c]=%s", n, has_code(d) ? 'E' : 'I', d);
        if ((flags & 2) && t != nullptr)
            fprintf(stream, "(%d%c)=%s", n, has_code(t) ? 'E' : 'I', t);
        if ((flags & 4) && t != nullptr) {
            const char *cd = strstr(d, "2523-"), *ct = strstr(t, "2523-");
            // Exactly one of the two texts carries a code. When both do, the next branch compares
            // nine characters, "2523-" and the four after it, so "2523-0123" against "2523-0124"
            // counts as a mismatch.
            if ((cd != nullptr) != (ct != nullptr)) {
                fprintf(stream, "Default message %s msg number while translated message %s.\n",
                        cd != nullptr ? "has" : "has no", ct != nullptr ? "has" : "has no");
                ++mismatched;
            } else if (cd != nullptr && strncmp(cd, ct, 9) != 0) {
                fprintf(stream, "Messages have mis-matched msg number E:%*s T:%*s\n", 9, cd, 9, ct);
                ++mismatched;
            }
        }
    }
    // The totals follow the flags: 1 alone prints just this one, 2 alone just the catalog's count,
    // and 4 prints all three.
    if (flags & (1 | 4 | 8))
        fprintf(stream, "Total %d messages defined in code\n", TPSV_MSG_COUNT);
    if (flags & (2 | 4 | 8))
        fprintf(stream, "At least %d messages defined in message file\n", in_file);
    if (flags & 4)
        fprintf(stream, "Total %d mis-match messages found\n", mismatched);
    fprintf(stream, "<===== Message Catalog Diagnostic End here\n\n");
    fflush(stream);
}
