// traceview's messages (catalog "zt_tr.cat", set 2). A catalog text is used only when it
// asks for the same arguments, in the same order, as the built-in text, so a catalog can
// never make a message read an argument it was not given.
#include <nl_types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "tv.h"


namespace tv {

namespace {

// The conversions of a printf format, reduced to what decides the arguments read:
// length modifier and conversion character, '*' for each star.
std::string arguments_of(const char *fmt)
{
    std::string sig;
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && std::strchr("0123456789$#-+ '.", *p))
            ++p;
        for (; *p == '*' || (*p >= '0' && *p <= '9') || *p == '.' || *p == '$'; ++p)
            if (*p == '*')
                sig += '*';
        while (*p && std::strchr("hlLqjzt", *p))
            sig += *p++;
        if (!*p)
            break;
        sig += *p;
        sig += ',';
    }
    return sig;
}

const char *lookup(int n)
{
    static std::once_flag once;
    static nl_catd catalog = reinterpret_cast<nl_catd>(-1);
    std::call_once(once, [] { catalog = open_catalog("zt_tr.cat"); });
    const char *builtin = (n >= 1 && n < kMsgCount) ? cu_mesgtbl_traceview_set[n]
                                                     : cu_badid_traceview_set;
    if (catalog == reinterpret_cast<nl_catd>(-1) || n < 1 || n >= kMsgCount)
        return builtin;
    const char *text;
    do {
        errno = 0;
        text = catgets(catalog, 2, n, builtin);
    } while (text == builtin && errno == EINTR);
    if (!text || arguments_of(text) != arguments_of(builtin))
        return builtin;
    return text;
}

} // namespace

const char *msg(int n)
{
    const char *t = lookup(n);
    if (!t || !*t) {
        std::fprintf(anchor().err, "No message text found for message %d\n", n);
        return "";
    }
    return t;
}

// Standard output is flushed first, so the two streams keep their order; the output
// stays held until the message is out.
void msg_err(int n, ...)
{
    Anchor &a = anchor();
    auto held = a.out.hold();
    a.out.flush();
    va_list ap;
    va_start(ap, n);
    std::vfprintf(a.err, msg(n), ap);
    va_end(ap);
}

void msg_sys(int n, int err, ...)
{
    Anchor &a = anchor();
    auto held = a.out.hold();
    a.out.flush();
    char line[128];
    va_list ap;
    va_start(ap, err);
    int used = std::vsnprintf(line, sizeof line, msg(n), ap);
    va_end(ap);
    if (used < 0)
        used = 0;
    size_t len = std::min<size_t>(static_cast<size_t>(used), sizeof line - 1);
    std::snprintf(line + len, sizeof line - len, "%s", std::strerror(err));
    len = std::strlen(line);
    if (len > sizeof line - 2)
        len = sizeof line - 2;
    line[len] = '\n';
    line[len + 1] = '\0';
    std::fputs(line, a.err);
}

void msg_out(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    anchor().out.vprintf(msg(n), ap);
    va_end(ap);
}

} // namespace tv
