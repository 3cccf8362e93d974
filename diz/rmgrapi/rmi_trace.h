// The library's trace component "_RMA": its nine categories, the record identifiers, and
// the gating every trace point applies. A trace point whose category is off costs one
// byte load: the levels are read without a lock while the trace library rewrites them.
// The component is registered by the one-time initialisation.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include <tr_trace.h>

#define RMI_TR_COMPONENT "_RMA"

enum rmi_tr_category : uint32_t {
    RMI_TR_ERRORS = 0,
    RMI_TR_INFO = 1,
    RMI_TR_API = 2,
    RMI_TR_THREAD = 3,
    RMI_TR_METHOD = 4,
    RMI_TR_OBJECT = 5,
    RMI_TR_PROTOCOL = 6,
    RMI_TR_WORK = 7,
    RMI_TR_COMMPATH = 8,
    RMI_TR_CATEGORY_COUNT = 9
};

// Record identifiers.
enum : uint32_t {
    RMI_TRC_ERROR = 1,     // an error condition (Errors)
    RMI_TRC_SUCCESS = 2,   // a call's success: file, version, line (Info)
    RMI_TRC_NO_MEMORY = 3, // file, version, line, size (Errors)
    RMI_TRC_INTERNAL = 4,  // file, version, line, value (Errors)
    RMI_TRC_DEBUG = 5,     // rmi_db_trace's text
    // API: entry n, entry with arguments n + 1, exit n + 2, exit with the result n + 3.
    RMI_TRC_INIT = 6,
    RMI_TRC_QUIESCE = 10,
    RMI_TRC_TERM = 14,
    RMI_TRC_DEFAULT_RMCP = 18,
    RMI_TRC_DEFAULT_RCCP = 22,
    RMI_TRC_DEFAULT_RCP = 26,
    RMI_TRC_COMMON_ERROR = 30,
    RMI_TRC_DISPATCH = 140,
    RMI_TRC_GET_DESCRIPTOR = 144,
    RMI_TRC_FREE_DESCRIPTOR = 148,
    RMI_TRC_GET_CLASS_ID = 152,
    RMI_TRC_GET_CLASS_NAME = 156,
    RMI_TRC_NOTIFY_MATCH_SETS = 160,
    RMI_TRC_NOTIFY_UNDEFINED = 164,
    RMI_TRC_NOTIFY_MOVED = 168,
    RMI_TRC_NOTIFY_PATTRS = 172,
    RMI_TRC_NOTIFY_DATTRS = 176,
    RMI_TRC_NOTIFY_COORDINATOR = 180,
    RMI_TRC_SEND_MESSAGE = 184,
    // Method: a call into the manager and its return (the table, 0 RMCP, 1 RCCP, 2 RCP,
    // shifted by 8, or'ed with the slot), and a default method's entry and exit.
    RMI_TRC_METHOD_CALL = 200,
    RMI_TRC_METHOD_RETURN = 201,
    RMI_TRC_DEFAULT_ENTRY = 202,
    RMI_TRC_DEFAULT_EXIT = 203,
    // Thread: start and end.
    RMI_TRC_SCHEDULER_START = 323,
    RMI_TRC_SCHEDULER_END = 324,
};

extern "C" {
// One level per category, kept current by the trace library once the component is
// registered; 0 until then.
extern tr_detail_level_t rmi_trace_detail_levels[RMI_TR_CATEGORY_COUNT];
}

// Registers "_RMA" (its result ignored: tracing never changes what the library does).
void rmi_trace_register(void);

inline tr_detail_level_t rmi_tr_level(rmi_tr_category category)
{
    return __atomic_load_n(&rmi_trace_detail_levels[category], __ATOMIC_RELAXED);
}
inline bool rmi_tr_on(rmi_tr_category category) { return rmi_tr_level(category) != 0; }

// The file name without its directories.
const char *rmi_base_name(const char *path);

// Records 3 and 4 (Errors): where an allocation or a consistency check failed.
void rmi_trace_no_memory(const char *file, const char *version, int line, uint64_t size);
void rmi_trace_internal(const char *file, const char *version, int line, uint64_t value);
// Record 2 (Info): a call that succeeded.
void rmi_trace_success(const char *file, const char *version, int line);

// "[file:line] " and the formatted text as one string record 5.
void rmi_db_trace(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The entry and exit records of a public entry point or service: ids n and n + 2 at
// level 1, n + 1 with the arguments and n + 3 with the result at 4 and above. Arguments
// are 64-bit values (pointers as their address).
class rmi_api_trace {
public:
    rmi_api_trace(uint32_t id, std::initializer_list<uint64_t> args);
    // Records the exit with the result; returns it.
    int exit(int result);

private:
    uint32_t id_;
};

// A Method record pair around a call (ids `before` and `before` + 1): the method table
// (0 RMCP, 1 RCCP, 2 RCP) shifted by 8, or'ed with the slot.
class rmi_method_trace {
public:
    rmi_method_trace(uint32_t before, uint32_t table, uint32_t slot) : id_(before), word_(table << 8 | slot)
    {
        record(id_);
    }
    ~rmi_method_trace() { record(id_ + 1); }

private:
    void record(uint32_t id) const
    {
        if (rmi_tr_on(RMI_TR_METHOD))
            tr_record_data_1(RMI_TR_COMPONENT, id, 1, &word_, static_cast<int>(sizeof word_));
    }
    uint32_t id_, word_;
};
