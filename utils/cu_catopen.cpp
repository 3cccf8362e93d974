// Opens a message catalog for an explicitly given locale along the catalog search path:
// the NLSPATH templates (or the built-in default path), then the C-locale templates,
// turned once per process into printf formats with positional string conversions.
#include <nl_types.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cu_locale.h>

#include "cu_internal.h"

namespace {

constexpr const char *DEFAULT_NLSPATH =
    "/usr/share/locale/%L/LC_MESSAGES/%N:/usr/share/locale/%L/LC_MESSAGES/%N.cat";
constexpr const char *C_LOCALE_NLSPATH =
    "/usr/share/locale/C/LC_MESSAGES/%N:/usr/share/locale/C/LC_MESSAGES/%N.cat";
constexpr size_t C_LOCALE_TEMPLATES = 2;
constexpr size_t PATH_AREA = 4096;

enum Kind : zt_uint32_t { LOCALE_AND_NAME = 2, NAME_ONLY = 3 };

struct NlsPath {
    Kind kind;
    std::string format;
};

std::vector<NlsPath> *paths;
pthread_once_t paths_once = PTHREAD_ONCE_INIT;

// Translates one template; false when it is invalid and must be dropped.
bool translate(const std::string &tmpl, NlsPath &out)
{
    bool seen_l = false, seen_n = false;
    std::string f;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if (c != '%') {
            f += c;
            continue;
        }
        char d = i + 1 < tmpl.size() ? tmpl[i + 1] : '\0';
        ++i;
        if (d == 'L' && !seen_l && !seen_n) {
            seen_l = true;
            f += "%1$s";
        } else if (d == 'N' && !seen_n) {
            seen_n = true;
            f += seen_l ? "%2$s" : "%1$s";
        } else {
            return false;
        }
    }
    if (!seen_n)
        return false;
    out.kind = seen_l ? LOCALE_AND_NAME : NAME_ONLY;
    out.format = std::move(f);
    return true;
}

void get_nls_paths()
{
    auto table = new std::vector<NlsPath>; // lives for the process
    const char *env = getenv("NLSPATH");
    std::string all = (env != nullptr && *env != '\0') ? env : DEFAULT_NLSPATH;
    all += ':';
    all += C_LOCALE_NLSPATH;
    size_t start = 0, npc = 0;
    while (true) {
        size_t colon = all.find(':', start);
        std::string tmpl = all.substr(start, colon == std::string::npos ? colon : colon - start);
        NlsPath p;
        if (translate(tmpl, p)) {
            table->push_back(std::move(p));
            ++npc;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    size_t chk_cnt = table->size();
    if (chk_cnt != npc)
        cu_assert_failed("chk_cnt == npc", __FILE__, __LINE__, "get_nls_paths");
    paths = table;
}

} // namespace

extern "C" {

ZT_EXPORT nl_catd cu_catopen_1(const char *locale, const char *name, int flags)
{
    const nl_catd none = reinterpret_cast<nl_catd>(-1);
    int rc = pthread_once(&paths_once, get_nls_paths);
    CU_CHECK_RC(rc, "cu_catopen_1");
    if (name == nullptr || paths == nullptr)
        return none;
    size_t tries = paths->size();
    if (!(flags & CU_CATOPEN_TRY_C_LOCALE))
        tries = tries >= C_LOCALE_TEMPLATES ? tries - C_LOCALE_TEMPLATES : 0;
    char path[PATH_AREA];
    for (size_t i = 0; i < tries; ++i) {
        const NlsPath &p = (*paths)[i];
        int n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (p.kind == LOCALE_AND_NAME)
            n = snprintf(path, sizeof path, p.format.c_str(), locale != nullptr ? locale : "",
                         name);
        else
            n = snprintf(path, sizeof path, p.format.c_str(), name);
#pragma GCC diagnostic pop
        // A path that does not fit the path area is skipped, like a missing file.
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            continue;
        if (access(path, R_OK) != 0)
            continue;
        nl_catd cat = catopen(path, 0);
        if (cat != none)
            return cat;
    }
    return none;
}

} // extern "C"
