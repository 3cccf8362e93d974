// The catalog of tpsvoptions: one open catalog, and the 22 texts read once, at the first
// lookup. A translated text enters only when it reads the same arguments as the built-in
// one (tpsv_fmt::signature), so no catalog can make a conversion read what was not given.
#include "tpsv_tool_msgs.h"

#include <nl_types.h>
#include <stdio.h>

#include <string>

#include <tpsv_format.h>

namespace {

const char kDefaultCatalog[] = "tpsv.cat";
const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);

nl_catd catalog = kNoCatalog;
std::string catalog_name;
bool catalog_tried = false;

bool filled = false;
std::string texts[TPSV_TOOL_MSG_COUNT + 1];

void fill()
{
    if (!catalog_tried)
        getmsg_tpsv_tool_catfile("");
    for (int n = 1; n <= TPSV_TOOL_MSG_COUNT; ++n) {
        const char *dflt = tpsv_tool_msgs[n];
        texts[n] = dflt;
        const char *t = catalog != kNoCatalog ? catgets(catalog, TPSV_TOOL_SET, n, dflt) : dflt;
        std::string want, got;
        if (t != nullptr && t != dflt && tpsv_fmt::signature(dflt, want) && tpsv_fmt::signature(t, got) &&
            got == want)
            texts[n] = t;
    }
    filled = true;
}

} // namespace

const char *getmsg_tpsv_tool(int n)
{
    if (n < 1 || n > TPSV_TOOL_MSG_COUNT) {
        static char bad[256];
        snprintf(bad, sizeof bad, "getmsg_tpsv_tool: Bad msg index(%d) for msg cat tpsv set tool.", n);
        return bad;
    }
    if (!filled)
        fill();
    return texts[n].c_str();
}

const char *getmsg_tpsv_tool_def(int n)
{
    if (n < 1 || n > TPSV_TOOL_MSG_COUNT) {
        static char bad[256];
        snprintf(bad, sizeof bad, "getmsg_tpsv_tool_def: Bad msg index(%d) for default message.\n", n);
        return bad;
    }
    return tpsv_tool_msgs[n];
}

const char *getmsg_tpsv_tool_catfile(const char *name)
{
    if (name != nullptr) {
        catalog_tried = true;
        const char *want = name[0] != '\0' ? name : kDefaultCatalog;
        const nl_catd cd = catopen(want, NL_CAT_LOCALE);
        if (cd != kNoCatalog) {
            if (catalog != kNoCatalog)
                catclose(catalog);
            catalog = cd;
            catalog_name = want;
        }
    }
    return catalog != kNoCatalog ? catalog_name.c_str() : nullptr;
}
