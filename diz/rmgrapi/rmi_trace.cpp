// The trace component "_RMA": registration, and the few record shapes every file writes.
// None tests more than its category's level and none fails: a record the trace library
// refuses is simply not written.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "rmi_trace.h"

extern "C" {
// Turns calls from the library into trace records, mostly after testing a category's detail level
// so that a disabled category costs little. The levels here and the category table are registered
// together and share their order and count. Error, internal and success records go through one
// helper that adds the place in the source, while API calls are traced in pairs by an object that
// writes at entry and again at exit.
tr_detail_level_t rmi_trace_detail_levels[RMI_TR_CATEGORY_COUNT];
}

namespace {

// Every category starts off, with no minimum: only a trace specification turns one on.
tr_category_description_t categories[RMI_TR_CATEGORY_COUNT] = {
    {RMI_TR_ERRORS, const_cast<char *>("Errors"), 0, 0},     {RMI_TR_INFO, const_cast<char *>("Info"), 0, 0},
    {RMI_TR_API, const_cast<char *>("API"), 0, 0},           {RMI_TR_THREAD, const_cast<char *>("Thread"), 0, 0},
    {RMI_TR_METHOD, const_cast<char *>("Method"), 0, 0},     {RMI_TR_OBJECT, const_cast<char *>("Object"), 0, 0},
    {RMI_TR_PROTOCOL, const_cast<char *>("Protocol"), 0, 0}, {RMI_TR_WORK, const_cast<char *>("Work"), 0, 0},
    {RMI_TR_COMMPATH, const_cast<char *>("CommPath"), 0, 0},
};

// The record has the file's base name, the version and the line, plus the value when there is one.
// String lengths include the terminator: "rmi_shm.cpp" is passed as 12 bytes.
void record_where(uint32_t id, const char *file, const char *version, int line, const uint64_t *value)
{
    const char *base = rmi_base_name(file);
    if (value != nullptr)
        tr_record_data_1(RMI_TR_COMPONENT, id, 4, base, static_cast<int>(strlen(base) + 1), version,
                         static_cast<int>(strlen(version) + 1), &line, static_cast<int>(sizeof line), value,
                         static_cast<int>(sizeof *value));
    else
        tr_record_data_1(RMI_TR_COMPONENT, id, 3, base, static_cast<int>(strlen(base) + 1), version,
                         static_cast<int>(strlen(version) + 1), &line, static_cast<int>(sizeof line));
}

} // namespace

// Both arrays have static storage, so they outlive this call.
void rmi_trace_register(void)
{
    tr_register_component_1(RMI_TR_COMPONENT, rmi_trace_detail_levels, categories, RMI_TR_CATEGORY_COUNT);
}

// Returns a pointer into the argument and allocates nothing: "diz/rmgrapi/rmi_shm.cpp" gives
// "rmi_shm.cpp", and a path without a slash comes back whole.
const char *rmi_base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void rmi_trace_no_memory(const char *file, const char *version, int line, uint64_t size)
{
    if (rmi_tr_on(RMI_TR_ERRORS))
        record_where(RMI_TRC_NO_MEMORY, file, version, line, &size);
}

void rmi_trace_internal(const char *file, const char *version, int line, uint64_t value)
{
    if (rmi_tr_on(RMI_TR_ERRORS))
        record_where(RMI_TRC_INTERNAL, file, version, line, &value);
}

void rmi_trace_success(const char *file, const char *version, int line)
{
    if (rmi_tr_on(RMI_TR_INFO))
        record_where(RMI_TRC_SUCCESS, file, version, line, nullptr);
}

void rmi_db_trace(const char *file, int line, const char *format, ...)
{
    char text[1024];
    const int n = snprintf(text, sizeof text, "[%s:%d] ", rmi_base_name(file), line);
    va_list a;
    va_start(a, format);
    // The message follows the prefix in the same buffer; what does not fit is cut off.
    vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, a);
    va_end(a);
    tr_record_strings_1(RMI_TR_COMPONENT, RMI_TRC_DEBUG, 1, text);
}

// Four consecutive ids serve one API call. For an id of 100, levels 1 to 3 write 100 at entry and
// 102 at exit; from level 4 on it is 101 with the arguments and 103 with the result.
rmi_api_trace::rmi_api_trace(uint32_t id, std::initializer_list<uint64_t> args) : id_(id)
{
    const tr_detail_level_t level = rmi_tr_level(RMI_TR_API);
    if (level >= 4) {
        std::vector<uint64_t> v(args);
        // An empty argument list has no data to point at, so the id is written alone.
        if (v.empty())
            tr_record_id_1(RMI_TR_COMPONENT, id_ + 1);
        else
            tr_record_data_1(RMI_TR_COMPONENT, id_ + 1, 1, v.data(), static_cast<int>(v.size() * sizeof v[0]));
    } else if (level >= 1) {
        tr_record_id_1(RMI_TR_COMPONENT, id_);
    }
}

// Gives the result back unchanged, so a caller can trace and return in one expression. The level
// is read again here and may differ from the one at entry.
int rmi_api_trace::exit(int result)
{
    const tr_detail_level_t level = rmi_tr_level(RMI_TR_API);
    if (level >= 4)
        tr_record_int32_1(RMI_TR_COMPONENT, id_ + 3, result);
    else if (level >= 1)
        tr_record_id_1(RMI_TR_COMPONENT, id_ + 2);
    return result;
}
