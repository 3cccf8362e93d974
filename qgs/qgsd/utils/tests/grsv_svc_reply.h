// The controller's reply, caught: a test links with -Wl,--wrap=dae_inform_puts
// -Wl,--wrap=dae_inform_printf and includes this in one source; what the daemon sends
// to the reply of a status request (trace lines included) collects in informed.
#ifndef GRSV_SVC_REPLY_H
#define GRSV_SVC_REPLY_H

#include <stdarg.h>
#include <stdio.h>

#include <string>

static std::string informed;

extern "C" {
int __wrap_dae_inform_puts(const char *text)
{
    informed += text;
    return 0;
}
int __wrap_dae_inform_printf(const char *format, ...)
{
    char b[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(b, sizeof b, format, ap);
    va_end(ap);
    informed += b;
    return 0;
}
}

#endif
