// Map files from outside: every line (up to the reader's 1023 characters) through the
// entry parser for one mechanism, and each entry made through the rule checks with a
// translator of the unix form (user@host). Nothing may crash, leak or read past a line.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>

#include "idm_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (eol == nullptr)
            eol = end;
        const size_t n = size_t(eol - p);
        if (n <= IDM_LINE_MAX) {
            sec_idm_native_entry_t e;
            if (idm__parse_map_line(p, n, "unix", &e) == 1) {
                if (e.lhmap == nullptr || (e.rhmap == nullptr) != (e.flags != 0))
                    abort();
                // The entry as a rule of one token, matched against a fixed identity.
                char *at = strrchr(e.lhmap, '@');
                char type[] = "unix", host[] = "node1.example", user[] = "alice";
                char *user_token = user;
                sec_idm_native_id_t id = {type, host, 1, &user_token};
                sec_idm_native_rule_t rule = {};
                char *token = e.lhmap;
                if (at != nullptr) {
                    *at = '\0';
                    rule.rgy_type = type;
                    rule.rgy_name = at + 1;
                    rule.count = 1;
                    rule.tokens = &token;
                    if (e.rhmap != nullptr) {
                        rule.mapping.value = e.rhmap;
                        rule.mapping.length = zt_int32_t(strlen(e.rhmap) + 1);
                    }
                    char *mapped = nullptr;
                    idm__native_apply_rule(&rule, &id, &mapped);
                    free(mapped);
                }
                free(e.lhmap);
                free(e.rhmap);
            }
        }
        p = eol + 1;
    }
    // The thread's error object of a refusal would outlive the input.
    cu_set_no_error_1();
    return 0;
}
