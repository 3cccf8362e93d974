// The message catalog: a cache of catalogs opened per locale name, filled on demand and
// bounded at 20; catgets falls back to the built-in text for anything a catalog lacks.
// Opening a locale's catalog sets LC_MESSAGES to it for the moment of catopen (that is
// how NL_CAT_LOCALE finds the translation) and puts the old setting back.
#include <grsv_catalog.h>

#include <locale.h>
#include <nl_types.h>
#include <stdio.h>
#include <string.h>

#include <string>

const char *daemon_msg_locale = "";

namespace {

constexpr int kCacheSlots = 20;
constexpr size_t kNameRoom = 10; // 9 characters and the NUL
const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
const char kCatalog[] = "gr_sv.cat";
constexpr int kSet = 2;

std::string daemonMsgLocale;

nl_catd defcatfd = kNoCatalog;
bool defcatTried = false;
nl_catd catfds[kCacheSlots];
char catlocales[kCacheSlots][kNameRoom];
unsigned long catborn[kCacheSlots]; // opening order: the smallest is the oldest
unsigned long opened = 0;
int ncatfds = 0;
int current_catidx = 0;
char errbuf[200];

// The names handed back by setmsg_locale_gr_sv_grsvd: a ring, so that a caller's saved
// name outlives the nested switches of one request.
char savedNames[8][kNameRoom];
unsigned savedNext = 0;

nl_catd open_for(const char *locale)
{
    const char *now = setlocale(LC_MESSAGES, nullptr);
    const std::string previous = now != nullptr ? now : "C";
    // A locale that does not exist would leave LC_MESSAGES alone and find another
    // locale's catalog under this name.
    if (setlocale(LC_MESSAGES, locale) == nullptr)
        return kNoCatalog;
    const nl_catd fd = catopen(kCatalog, NL_CAT_LOCALE);
    setlocale(LC_MESSAGES, previous.c_str());
    return fd;
}

// The conversions of a text in order ("1$s2$X"): a translation is used only when it asks
// for the very arguments its built-in text is given.
std::string conversions(const char *text)
{
    std::string sig;
    for (const char *p = strchr(text, '%'); p != nullptr; p = strchr(p, '%')) {
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        const char *start = p;
        while (*p != '\0' && strchr("0123456789$#-+ '.*hlLqjzt", *p) != nullptr)
            ++p;
        if (*p == '\0')
            return sig + "?";
        sig.append(start, static_cast<size_t>(p - start) + 1);
        sig += ';';
        ++p;
    }
    return sig;
}

// The slot a new catalog takes: the next free one, else the oldest not in use.
int slot_for_new()
{
    if (ncatfds < kCacheSlots)
        return ncatfds++;
    int oldest = -1;
    for (int i = 0; i < kCacheSlots; ++i)
        if (i + 1 != current_catidx && (oldest < 0 || catborn[i] < catborn[oldest]))
            oldest = i;
    catclose(catfds[oldest]);
    return oldest;
}

} // namespace

void grsv_set_daemon_msg_locale()
{
    const char *l = setlocale(LC_MESSAGES, nullptr);
    daemonMsgLocale = l != nullptr ? l : "";
    daemon_msg_locale = daemonMsgLocale.c_str();
}

bool grsv_locale_name_ok(const char *name)
{
    if (name == nullptr)
        return false;
    size_t n = 0;
    for (; name[n] != '\0'; ++n) {
        const char c = name[n];
        const bool good = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '@' || c == '-';
        if (!good || n >= kNameRoom - 1)
            return false;
    }
    return n > 0;
}

int find_catidx_gr_sv_grsvd(const char *locale)
{
    if (locale == nullptr || locale[0] == '\0')
        return 0;
    if (strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0)
        return -1;
    if (!grsv_locale_name_ok(locale))
        return 0;
    for (int i = 0; i < ncatfds; ++i)
        if (strcmp(catlocales[i], locale) == 0)
            return i + 1;
    const nl_catd fd = open_for(locale);
    if (fd == kNoCatalog)
        return 0;
    const int slot = slot_for_new();
    snprintf(catlocales[slot], kNameRoom, "%s", locale);
    catfds[slot] = fd;
    catborn[slot] = ++opened;
    return slot + 1;
}

const char *getcurrentlocale_gr_sv_grsvd()
{
    if (current_catidx < 0)
        return "C";
    if (current_catidx == 0)
        return "";
    return catlocales[current_catidx - 1];
}

const char *setmsg_locale_gr_sv_grsvd(const char *locale)
{
    char wanted[kNameRoom + 6] = ""; // the name may be one handed back before
    const bool fits = locale != nullptr && strlen(locale) < sizeof wanted;
    if (fits)
        strcpy(wanted, locale);
    char *previous = savedNames[savedNext++ % 8];
    snprintf(previous, kNameRoom, "%s", getcurrentlocale_gr_sv_grsvd());
    // A name too long to copy is no acceptable one: the process locale's catalog.
    current_catidx = fits ? find_catidx_gr_sv_grsvd(wanted) : 0;
    return previous;
}

const char *getmsg_gr_sv_grsvd_catidx(int n, int catidx)
{
    if (n < 1 || n > kGrsvMessageCount) {
        snprintf(errbuf, sizeof errbuf, "getmsg_gr_sv_grsvd: Bad msg index(%d) for msg cat gr_sv set grsvd.", n);
        return errbuf;
    }
    const char *builtin = set_gr_sv_grsvd[n];
    if (catidx < 0)
        return builtin;
    nl_catd fd = kNoCatalog;
    if (catidx == 0) {
        if (!defcatTried) {
            defcatTried = true;
            defcatfd = catopen(kCatalog, NL_CAT_LOCALE);
        }
        fd = defcatfd;
    } else if (catidx <= ncatfds) {
        fd = catfds[catidx - 1];
    }
    if (fd == kNoCatalog)
        return builtin;
    const char *text = catgets(fd, kSet, n, builtin);
    if (text == builtin || text == nullptr || conversions(text) == conversions(builtin))
        return text != nullptr ? text : builtin;
    return builtin;
}

const char *getmsg_gr_sv_grsvd(int n)
{
    return getmsg_gr_sv_grsvd_catidx(n, current_catidx);
}

const char *getmsg_gr_sv_grsvd_nls(int n, const char *locale)
{
    return getmsg_gr_sv_grsvd_catidx(n, find_catidx_gr_sv_grsvd(locale));
}

const char *getmsg_gr_sv_grsvd_def(int n)
{
    return getmsg_gr_sv_grsvd_catidx(n, -1);
}
