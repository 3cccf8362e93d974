// The commands' locale from the environment, for their messages: only the catalog's
// category (LC_MESSAGES). Nothing they do depends on character classes or on the
// formats of numbers, money, dates or collation, so no other category is loaded. In the
// C locale (none named, "C", "POSIX" or a "C." variant such as "C.UTF-8") nothing is
// loaded at all: the C locale's catalog is found without, and a command's time is
// mostly its start.
#pragma once

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace svccmd {

inline void take_locale()
{
    const char *name = nullptr;
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = getenv(var);
        if (name != nullptr && *name != '\0')
            break;
        name = nullptr;
    }
    if (name == nullptr || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0 || strncmp(name, "C.", 2) == 0)
        return;
    setlocale(LC_MESSAGES, "");
}

} // namespace svccmd
