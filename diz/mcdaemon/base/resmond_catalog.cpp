// The daemon's catalog zt_diz.cat: set 3's texts by number, with the built-in default
// when the catalog is closed or lacks the number; any number outside 1 to 181 gives the
// "bad message id" text, so a wrong number never reaches printf as a format of its own.
#include <nl_types.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <cu_locale.h>

#include "resmond_log.h"

nl_catd daemon_catd = reinterpret_cast<nl_catd>(-1);

namespace {

constexpr char kCatalog[] = "zt_diz.cat";
constexpr int kSet = 3;
const nl_catd kClosed = reinterpret_cast<nl_catd>(-1);

// A locale or catalog name that comes from a client or a resource manager reaches the
// catalog search path: only plain names of [A-Za-z0-9_.@-] without "..", of a sane length.
bool plain_name(const char *name)
{
    if (name == nullptr || name[0] == '\0' || strstr(name, "..") != nullptr)
        return false;
    size_t n = 0;
    for (const char *c = name; *c != '\0'; ++c, ++n) {
        const bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                        *c == '_' || *c == '.' || *c == '@' || *c == '-';
        if (!ok || n >= 255)
            return false;
    }
    return true;
}

} // namespace

void cat_open_cat()
{
    if (daemon_catd == kClosed)
        daemon_catd = catopen(kCatalog, NL_CAT_LOCALE);
}

void cat_close_cat()
{
    if (daemon_catd != kClosed)
        catclose(daemon_catd);
    daemon_catd = kClosed;
}

const char *cat_get_format(int message)
{
    if (message < 1 || message >= RSM_MESSAGE_COUNT)
        return cu_badid_resmond_set;
    const char *text = cu_mesgtbl_resmond_set[message];
    return daemon_catd != kClosed ? catgets(daemon_catd, kSet, message, text) : text;
}

void cat_vget_infomsg(char *buffer, size_t size, int message, va_list args)
{
    const bool valid = message >= 1 && message < RSM_MESSAGE_COUNT;
    if (!valid) {
        snprintf(buffer, size, "%s", cu_badid_resmond_set);
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(buffer, size, cat_get_format(message), args);
#pragma GCC diagnostic pop
}

void cat_get_infomsg(char *buffer, size_t size, int message, ...)
{
    va_list ap;
    va_start(ap, message);
    cat_vget_infomsg(buffer, size, message, ap);
    va_end(ap);
}

nl_catd cat_open_loc_cat(const char *locale, const char *catalog)
{
    if (!plain_name(locale) || !plain_name(catalog))
        return kClosed;
    // A locale whose code set is UTF-8 already is its own UTF-8 form (the utility library
    // gives "C" for every locale on this platform, which would hide every translation).
    const char *dot = strrchr(locale, '.');
    if (dot != nullptr && (strcmp(dot, ".UTF-8") == 0 || strcmp(dot, ".utf8") == 0))
        return cu_catopen_1(locale, catalog, 1);
    char *utf8 = nullptr;
    if (cu_get_utf8_locale_1(locale, &utf8) != 0)
        return kClosed;
    nl_catd d = cu_catopen_1(utf8, catalog, 1);
    cu_rel_utf8_locale_1(utf8);
    return d;
}
