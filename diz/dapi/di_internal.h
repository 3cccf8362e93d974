// What the library's files share: the error codes turned into error objects, the error
// log "di_log" and the request to the DIZ daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "di_api.h"

extern "C" {
extern const char *const di_mesgtbl_di_set[32];
extern const char di_badid_di_set[];
}

namespace dil {

// Makes the code's error object (catalog zt_diz.cat, set 5) current; returns the code.
// `insert` is the text of code 12's message.
int set_error(int code, const char *insert = nullptr);

// Appends "source/line/revision  " and message `index` of set 5 with its inserts to
// ./di_log. An index outside the set writes "Bad message id for message set di_set".
void log_message(const char *source, int line, int index, ...);
#define DIL_LOG(index, ...) dil::log_message(__FILE_NAME__, __LINE__, (index) __VA_OPT__(, ) __VA_ARGS__)

// One request to the DIZ daemon through the controller: object 17, action 261, parm1 =
// code, objname "ztdiz", then `text` (cut to 100 characters) with its NUL when given.
// 0 when the daemon took it; -1 when the daemon does not run (no error set); else a DI
// code with its error set.
int send_request_to_daemon(int code, const char *text);

// The current-table reader over an image of a table file of `kind` (1-4): its checks,
// its trees, then every entry printed to `out` as a dump prints it. 0 or the code of the
// entry call that would have read it. For the fuzz target; not exported.
int read_table_image(uint32_t kind, const uint8_t *data, size_t size, FILE *out);

// Off: nothing is appended to di_log (the fuzz target).
extern bool log_enabled;

} // namespace dil
