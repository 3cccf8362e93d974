// The failure detail that every routine of the library fills: the record the caller
// handed to the current call (or none), written by the step that detects a failure.
// Texts are cut to their fields and always NUL-terminated.
#include "dae_int.h"

#include <stdio.h>
#include <string.h>

namespace {

dae_error_detail_t *saved_error_detail;

template <size_t N> void put(char (&field)[N], const char *text)
{
    snprintf(field, N, "%s", text != nullptr ? text : "");
}

} // namespace

void dae_detail_init__INTERNAL__(dae_error_detail_t *detail, const char *routine)
{
    saved_error_detail = detail;
    if (detail == nullptr)
        return;
    memset(detail, 0, sizeof *detail);
    put(detail->dae_routine, routine);
}

void dae_detail_error__INTERNAL__(const char *text, const char *file, const char *version, int line)
{
    dae_error_detail_t *d = saved_error_detail;
    if (d == nullptr)
        return;
    const char *base = file != nullptr ? strrchr(file, '/') : nullptr;
    put(d->dae_error_string, text);
    put(d->dae_filename, base != nullptr ? base + 1 : file);
    put(d->dae_fileversion, version);
    d->dae_fileline = line;
}

void dae_detail_errno__INTERNAL__(const char *call, int err, const char *file, const char *version, int line)
{
    if (saved_error_detail == nullptr)
        return;
    char text[sizeof saved_error_detail->dae_error_string];
    snprintf(text, sizeof text, "%s failed: %s", call, strerror(err));
    dae_detail_error__INTERNAL__(text, file, version, line);
}

int dae_detail_is_set__INTERNAL__()
{
    return saved_error_detail != nullptr && saved_error_detail->dae_fileline != 0;
}
