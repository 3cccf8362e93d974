// rmftool: the framework from the command line, for checks on real processes (test
// stage only, /usr/lib/zt-test).
//   rmftool throw CLASS [ARGS...]
//   rmftool table DIR VERB TABLE [ARGS...]   (rmftool_table.cpp)
//   rmftool vu CLUSTER NAME VERB [ARGS...]   (rmftool_vu.cpp)
// builds the exception CLASS from ARGS, throws it, catches it as std::exception, turns
// it into an error record (RMMapExceptionToError) and prints the record's text. The
// "_RMF" component is registered first, so the exception's error record goes to the
// trace file: ZT_TR_FILENAME, else /tmp/rmftool.trace, made afresh.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <rmf.h>
#include <tr_trace.h>

#include "rmftool_table.h"

using namespace kestiv_rmf;

namespace {

constexpr const char *kFunction = "rmftool";
constexpr const char *kFile = "rmftool.cpp";
constexpr const char *kDefaultTrace = "/tmp/rmftool.trace";

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr, "rmftool: %s\nusage: rmftool throw CLASS [ARGS...]\n       rmftool table DIR VERB TABLE [ARGS...]\n"
                    "       rmftool vu CLUSTER NAME VERB [ARGS...]\n", why);
    exit(2);
}

bool isNumber(const std::string &s, long long *value)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    *value = v;
    return true;
}

int number(const std::string &s)
{
    long long v;
    if (!isNumber(s, &v) || v < -2147483648LL || v > 4294967295LL)
        usage(("not a number: " + s).c_str());
    return static_cast<int>(v);
}

using Args = std::vector<std::string>;

// Throws the exception a class name and its arguments describe.
[[noreturn]] void throwNamed(const std::string &name, const Args &a)
{
    const unsigned int line = __LINE__;
#define SIMPLE(Name, Number, Message)                                                        \
    if (name == #Name)                                                                       \
        throw Name(kFunction, line, kFile);
    KESTIV_RMF_SIMPLE_ERRORS(SIMPLE)
#undef SIMPLE
#define TEXT(Name)                                                                           \
    if (name == #Name)                                                                       \
        throw Name();
    KESTIV_RMF_TEXT_ERRORS(TEXT)
#undef TEXT
    if (name == "RMClassNameMissing")
        throw a.empty() ? RMClassNameMissing() : RMClassNameMissing(kFunction, line, kFile);
    if (name == "RMInvalidPeriod" && a.size() == 1)
        throw RMInvalidPeriod(kFunction, number(a[0]), line, kFile);
    if (name == "RMInvClassName")
        throw a.empty() ? RMInvClassName(kFunction, line, kFile)
                        : RMInvClassName(kFunction, line, kFile, a[0].c_str());
    if (name == "RMInternalError" && a.size() == 1)
        throw RMInternalError(kFunction, line, kFile, static_cast<unsigned int>(number(a[0])));
    if (name == "RMDizRespError" && a.size() == 2)
        throw RMDizRespError(kFunction, line, kFile, static_cast<unsigned int>(number(a[0])),
                             a[1].c_str());
    if (name == "RMMutexInitError")
        throw RMMutexInitError(line, kFile);
    if (name == "RMAllocError")
        throw RMAllocError(line, kFile);
    if (name == "RMOperError") {
        long long code;
        // OP CODE, OP TEXT, FFDC OP CODE, FFDC OP TEXT CODE
        if (a.size() == 2 && isNumber(a[1], &code))
            throw RMOperError(kFunction, line, kFile, a[0].c_str(), number(a[1]));
        if (a.size() == 2)
            throw RMOperError(kFunction, line, kFile, a[0].c_str(), a[1].c_str());
        if (a.size() == 3)
            throw RMOperError(kFunction, line, kFile, a[0].c_str(), a[1].c_str(), number(a[2]));
        if (a.size() == 4)
            throw RMOperError(kFunction, line, kFile, a[0].c_str(), a[1].c_str(), a[2].c_str(),
                              number(a[3]));
    }
    if (name == "runtime_error" && a.size() == 1)
        throw std::runtime_error(a[0]);
    usage(("unknown class or wrong arguments: " + name).c_str());
}

int throwVerb(const std::string &name, const Args &args)
{
    cu_error_t *error = nullptr;
    try {
        throwNamed(name, args);
    } catch (const std::exception &e) {
        error = RMMapExceptionToError(e);
    }
    char *text = nullptr;
    cu_get_errmsg_1(error, &text);
    fputs(text, stdout);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n')
        fputc('\n', stdout);
    cu_rel_errmsg_1(text);
    cu_rel_error_1(error);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && strcmp(argv[1], "table") == 0) {
        int rc = tableVerb(argc - 2, argv + 2);
        if (rc < 0)
            usage("unknown table verb");
        return rc;
    }
    if (argc >= 5 && strcmp(argv[1], "vu") == 0) {
        int rc = vuVerb(argc - 2, argv + 2);
        if (rc < 0)
            usage("unknown vu verb or wrong arguments");
        return rc;
    }
    if (argc < 3 || strcmp(argv[1], "throw") != 0)
        usage("no verb");
    const char *file = getenv("ZT_TR_FILENAME");
    if (file == nullptr || *file == '\0') {
        unlink(kDefaultTrace); // a fresh file for this run's records (ours only: /tmp is sticky)
        tr_set_filename_1(kDefaultTrace);
    }
    try {
        RMTraceInit();
    } catch (const RMNoTrace &) {
        fprintf(stderr, "rmftool: the trace component \"_RMF\" cannot be registered\n");
        return 1;
    }
    int rc = throwVerb(argv[2], Args(argv + 3, argv + argc));
    RMTraceTerm();
    return rc;
}
