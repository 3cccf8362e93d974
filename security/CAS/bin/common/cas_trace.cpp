// The trace component "_SEC" of the daemon and its client library, and the four settings
// the daemon takes from its configuration. The component is registered once per process;
// the caller's current error object survives the trace library's calls.
#include <mutex>

#include <tr_trace.h>
#include <ztcas_sock.h>

extern "C" {

ZT_EXPORT int trace = 0;
ZT_EXPORT int tracesize = 4096;
ZT_EXPORT char *tracefile = const_cast<char *>("/var/zt/sec/authd.tr");
ZT_EXPORT char *tracelevel = nullptr;
ZT_EXPORT unsigned char cas__trace_detail_levels[4] = {0, 0, 0, 0};

} // extern "C"

namespace {

std::once_flag registered;
int register_result = 0;

// Runs call with the caller's current error put back afterwards, and returns its result.
template <class Call>
int keeping_error(Call &&call)
{
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    const int rc = call();
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
    return rc;
}

} // namespace

extern "C" {

ZT_EXPORT int cas__trace_register_ztcas(void)
{
    std::call_once(registered, [] {
        static tr_category_description_t categories[] = {
            {CAS_TR_ERRORS, const_cast<char *>("Errors"), 0, 0},
            {CAS_TR_API, const_cast<char *>("API"), 0, 0},
            {CAS_TR_INFO, const_cast<char *>("Info"), 0, 0},
            {CAS_TR_PERF, const_cast<char *>("Perf"), 0, 0},
        };
        register_result = keeping_error([] {
            return tr_register_component_1("_SEC", cas__trace_detail_levels, categories, 4);
        });
    });
    return register_result;
}

ZT_EXPORT int cas__setup_trace(void)
{
    int rc = cas__trace_register_ztcas();
    if (trace == 0)
        return rc;
    if (tracesize > 0 && tracesize < 4096)
        tracesize = 4096;
    // Each failure is read and discarded: tracing is a help, never a reason to stop.
    rc = keeping_error([] { return tr_set_filename_1(tracefile); });
    if (rc != 0)
        return rc;
    if (tracesize > 0)
        rc = keeping_error([] { return tr_set_size_1(static_cast<unsigned int>(tracesize)); });
    if (tracelevel != nullptr)
        rc = keeping_error([] { return tr_set_trace_levels_1(tracelevel); });
    return rc;
}

} // extern "C"
