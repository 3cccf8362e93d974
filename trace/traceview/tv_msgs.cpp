// traceview's messages (catalog "zt_tr.cat", set 2). The built-in texts must stay the
// same as ../msg/zt_tr.msg. A catalog text is used only when it asks for the same
// arguments, in the same order, as the built-in text, so a catalog can never make a
// message read an argument it was not given.
#include <nl_types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "tv.h"

extern "C" {

const char *const cu_mesgtbl_traceview_set[69] = {
    "Reserved: DO NOT USE!",
    /*  1 */ "Usage: \n\n       traceview [-fhbr] [-o \"<dtic>\"] [-t <templatepath>] \n             [-s \"<start time>\"] filename ...\n\n",
    /*  2 */ "%s: 2625-101 Filename \"%s\" is not accessible,",
    /*  3 */ "%s: 2625-102 Error opening file \"%s\",",
    /*  4 */ "%s: 2625-103 Error allocating memory, ",
    /*  5 */ "%s: 2625-104 Error retrieving information about file \"%s\", ",
    /*  6 */ "%s: 2625-105 File \"%s\" is too small to be a trace file.\n",
    /*  7 */ "%s: 2625-106 Error mapping file \"%s\", ",
    /*  8 */ "%s: 2625-107 File \"%s\" is not a valid trace file.\n",
    /*  9 */ "Filename: %s\n\tProgram Name: %s\n\tProperties:",
    /* 10 */ " Big Endian",
    /* 11 */ " Little Endian",
    /* 12 */ ", 32-bit mode\n",
    /* 13 */ ", 64-bit mode\n",
    /* 14 */ "\tPlatform: ",
    /* 15 */ "\tFileVersion: %d\n",
    /* 16 */ "\tNode Number: %d\n",
    /* 17 */ "\tProcess Id: %d\n",
    /* 18 */ "\tMachine Id: 0x%08x\n",
    /* 19 */ "%s: 2625-118 Format error on line %d. Parameter number expected in format.\n",
    /* 20 */ "%s: 2625-119 Format error on line %d. Too many parameters.\n",
    /* 21 */ "%s: 2625-120 Format error on line %d. Invalid data type %c specified.\n",
    /* 22 */ "%s: 2625-121 Format error on line %d. Too many lines in format.\n",
    /* 23 */ "%s: 2625-122 Format error on line %d. Argument %d is not referenced in format string.\n",
    /* 24 */ "%s: 2625-123 Syntax error on line %d of \"%s\", two trace ids in a row.\n",
    /* 25 */ "%s: 2625-124 Unrecognized character %c found on line %d of file %s\n",
    /* 26 */ "%s: 2625-125 Format string is too long on line %d of %s.\n",
    /* 27 */ "%s: 2625-126 Invalid string \"%s\" found on line %d of file %s.\n",
    /* 28 */ "%s: 2625-127 Trace id or block id string on line %d of file %s is too long to be parsed.\n",
    /* 29 */ "%s: 2625-128 Internal error encountered on line %d of file %s.\n",
    /* 30 */ "%s: 2625-129 End of file \"%s\" encountered before end of string.\n",
    /* 31 */ "%s: 2625-130 Trace id was not completed prior to end of file \"%s\".\n",
    /* 32 */ "%s: 2625-131 Block id was not completed prior to end of file \"%s\".\n",
    /* 33 */ "0x%08x:",
    /* 34 */ " ",
    /* 35 */ "\n",
    /* 36 */ "%02.2x",
    /* 37 */ "%s: 2625-136 Too little data for format template specified.\n",
    /* 38 */ "[%2.2d]",
    /* 39 */ ".%06d",
    /* 40 */ " %4.4s",
    /* 41 */ " T(%3d)",
    /* 42 */ "id=0x%08x",
    /* 43 */ "id=0x%08x val=0x%08x\n",
    /* 44 */ "id=0x%08x val1=0x%08x val2=0x%08x\n",
    /* 45 */ "id=0x%08x val=0x%016llx\n",
    /* 46 */ "id=0x%08x val1=0x%016llx val2=0x%016llx\n",
    /* 47 */ "[%d]=0x%08x",
    /* 48 */ "%s: 2625-149 Internal Error, unknown trace record type found.\n",
    /* 49 */ "%s: 2625-150 Error from sigthreadmask(), ",
    /* 50 */ "%s: 2625-151 Error creating thread to format %s, ",
    /* 51 */ "%s: 2625-152 Unable to keep up with program being traced, trace records have been discarded at this point.\n",
    /* 52 */ "%s: 2625-153 Delta start time or record number is invalid.\n",
    /* 53 */ "%s: 2625-154 Start time is invalid.\n",
    /* 54 */ "[%d]=0x%08x%08x",
    /* 55 */ "----------------- Data Block %d ----------------",
    /* 56 */ "Error %d was returned from \"%s\" on line %d in file \"%s\".",
    /* 57 */ "   Message=%s",
    /* 58 */ "   FFDCID=\"%s\"",
    /* 59 */ "[%d]=",
    /* 60 */ "%s: 2625-161 Trace file \"%s\" is already in use.\n",
    /* 61 */ "%s: 2625-162 Error returned from fcntl() attempting to lock trace file, ",
    /* 62 */ " Not enough data blocks present for format specified.\n",
    /* 63 */ "Unknown",
    /* 64 */ "Other platform 1",
    /* 65 */ "Other platform 3",
    /* 66 */ "Linux/Intel",
    /* 67 */ "Other platform 4",
    /* 68 */ "Other platform 5",
};

const char cu_badid_traceview_set[] = "Bad message id for message set traceview_set";

} // extern "C"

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
    std::call_once(once, [] {
        do {
            catalog = catopen("zt_tr.cat", NL_CAT_LOCALE);
        } while (catalog == reinterpret_cast<nl_catd>(-1) && errno == EINTR);
    });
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
        std::fprintf(stderr, "No message text found for message %d\n", n);
        return "";
    }
    return t;
}

void msg_err(int n, ...)
{
    anchor().out.flush();
    va_list ap;
    va_start(ap, n);
    std::vfprintf(stderr, msg(n), ap);
    va_end(ap);
}

void msg_sys(int n, int err, ...)
{
    anchor().out.flush();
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
    std::fputs(line, stderr);
}

void msg_out(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    anchor().out.vprintf(msg(n), ap);
    va_end(ap);
}

} // namespace tv
