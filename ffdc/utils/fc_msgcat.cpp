// The catalog path of failure data capture: a fixed tree below /usr/lib/nls/msg with
// one folder per locale, chosen by LC_MESSAGES or LANG.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fc_utils.h>

extern "C" ZT_EXPORT char *fc_get_msgcat_name(char *dstring, const char *catstring)
{
    if (dstring == nullptr)
        return nullptr;
    const char *locale = getenv("LC_MESSAGES");
    if (locale == nullptr)
        locale = getenv("LANG");
    if (locale == nullptr)
        locale = "C";
    // The locale names a folder of the tree; it may not lead out of it.
    if (strchr(locale, '/') != nullptr || strcmp(locale, "..") == 0)
        locale = "C";
    snprintf(dstring, FC_PATH_BUF + 1, "/usr/lib/nls/msg/%s/%s", locale,
             catstring != nullptr ? catstring : "");
    return dstring;
}
