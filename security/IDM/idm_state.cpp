// The public face of identity mapping: the sec_idm_ routines check their arguments and
// dispatch through the table of the current mapping type (only the native type exists).
// Also the one-time set-up, the messages and the trace component.
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>

#include <cu_error.h>

#include "idm_internal.h"

// Checks the arguments of the exported sec_idm_ calls and passes good ones on to the native
// mapping routines. Each exported call keeps one order: set-up through idm__init_once, a reset of
// the thread's error, the argument checks, which report the first bad argument, then the work, and
// last idm__trace_end, which hands the result code through. Failures found here go through
// idm__raise, which sets the error object and returns the code, so one expression does both. The
// routine table is filled once by init_state and only read afterwards.
tr_detail_level_t idm__trace_levels[4];

namespace {

// One mapping type's routines.
struct MappingType {
    int (*register_translator)(const char *, sec_idm_native_translator, sec_idm_native_cleanup);
    int (*map_identity)(const char *, const char *, sec_buffer_t);
    int (*get_groups)(sec_buffer_t, char ***, zt_uint32_t *);
};

struct MappingState {
    pthread_mutex_t mutex;
    zt_uint32_t current;
    // Indexed by the type number itself: SEC_IDM_NATIVE is 1, so there are two slots and slot 0
    // stays null.
    MappingType types[SEC_IDM_NATIVE + 1];
};

MappingState mapping_state;
pthread_once_t init_once = PTHREAD_ONCE_INIT;

// The number of rows goes with the size of idm__trace_levels and with the 4 given to
// tr_register_component_1; a new category changes all three.
tr_category_description_t categories[] = {
    {IDM_TR_ERROR, const_cast<char *>("Error"), 1, 0},
    {IDM_TR_MILESTONE, const_cast<char *>("Milestone"), 1, 0},
    {IDM_TR_MAPPING, const_cast<char *>("Mapping"), 1, 0},
    {IDM_TR_DIAG, const_cast<char *>("Diag"), 1, 0},
};

void init_state()
{
    pthread_mutex_init(&mapping_state.mutex, nullptr);
    mapping_state.current = SEC_IDM_NATIVE;
    mapping_state.types[SEC_IDM_NATIVE] = {idm__native_register_translator,
                                           idm__native_map_identity, idm__native_get_groups};
    sec__idm_clmap_init();
    // The current error is fetched before the trace registration and put back after it, so the
    // registration leaves none of its own behind. The object fetched here is then released.
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    tr_register_component_1("_SEI", idm__trace_levels, categories, 4);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

int param(const char *routine, int position, const void *value)
{
    // The value is cut to the width of unsigned for the message; a null pointer shows as 0, and a
    // rejected type 2, which arrives cast to a pointer, shows as 2.
    return idm__raise(SEC_S_ARGS_ERR, IM_PARAM, routine, position,
                      unsigned(reinterpret_cast<uintptr_t>(value)));
}

const MappingType &current()
{
    return mapping_state.types[mapping_state.current];
}

} // namespace

void idm__init_once()
{
    // Threads that arrive during the set-up wait until it has ended, so none sees a half-filled
    // table.
    pthread_once(&init_once, init_state);
}

// The arguments after msgnum must fit the conversions of the message text in number and type;
// nothing here checks them.
int idm__raise(int code, int msgnum, ...)
{
    // Numbers 1 to 58 take their text from the table. Others get the bad-number text, but the
    // number itself is still passed on.
    const char *text = (msgnum >= 1 && msgnum < SEC_IDM_MSG_COUNT) ? cu_mesgtbl_ztidm_msg[msgnum]
                                                                  : cu_badid_ztidm_msg;
    va_list ap;
    va_start(ap, msgnum);
    cu_vset_error_1(code, nullptr, "ztidm.cat", 1, msgnum, text, ap);
    va_end(ap);
    return code;
}

int idm__no_memory(const char *routine, size_t size)
{
    return idm__raise(SEC_S_MEMORY_ERR, IM_MEMORY, routine, int(size));
}

int idm__trace_end(const char *routine, int rc)
{
    // Level 8 and above record the routine with its result, 1 to 7 the name alone, 0 nothing.
    if (idm__trace_levels[IDM_TR_MILESTONE] >= 8)
        tr_record_fmt_string_1("_SEI", 2, "%s: %d", routine, rc);
    else if (idm__trace_levels[IDM_TR_MILESTONE] >= 1)
        tr_record_strings_1("_SEI", 1, 1, routine);
    return rc;
}

extern "C" {

ZT_EXPORT int sec_idm_register_translator(zt_uint32_t type, const char *mnemonic,
                                          sec_idm_native_translator translator,
                                          sec_idm_native_cleanup cleanup)
{
    static const char *const R = "sec_idm_register_translator";
    idm__init_once();
    cu_set_no_error_1();
    int rc;
    // Must come first, because type is the index into the table below: only 1 gets that far.
    if (type != SEC_IDM_NATIVE)
        rc = param(R, 1, reinterpret_cast<void *>(uintptr_t(type)));
    else if (mnemonic == nullptr || *mnemonic == '\0')
        rc = param(R, 2, mnemonic);
    else if (translator == nullptr)
        rc = param(R, 3, nullptr);
    else if (cleanup == nullptr)
        rc = param(R, 4, nullptr);
    else
        rc = mapping_state.types[type].register_translator(mnemonic, translator, cleanup);
    return idm__trace_end(R, rc);
}

ZT_EXPORT int sec_idm_map_identity(const char *mnemonic, const char *netid, sec_buffer_t mapping)
{
    static const char *const R = "sec_idm_map_identity";
    idm__init_once();
    cu_set_no_error_1();
    int rc;
    if (mnemonic == nullptr || *mnemonic == '\0')
        rc = param(R, 1, mnemonic);
    else if (netid == nullptr || *netid == '\0')
        rc = param(R, 2, netid);
    else if (mapping == nullptr)
        rc = param(R, 3, mapping);
    else {
        // Emptied before the dispatch, so the caller's old contents cannot pass for a result. An
        // argument error leaves the buffer untouched.
        mapping->length = 0;
        mapping->value = nullptr;
        rc = current().map_identity(mnemonic, netid, mapping);
    }
    return idm__trace_end(R, rc);
}

ZT_EXPORT int sec_idm_get_groups(sec_buffer_t identity, char ***groups, zt_uint32_t *count)
{
    static const char *const R = "sec_idm_get_groups";
    idm__init_once();
    cu_set_no_error_1();
    int rc;
    // The address reported is that of the descriptor, even when it is the value or the length
    // inside it that is wrong.
    if (identity == nullptr || identity->value == nullptr || identity->length <= 0)
        rc = param(R, 1, identity);
    else if (groups == nullptr)
        rc = param(R, 2, groups);
    else if (count == nullptr)
        rc = param(R, 3, count);
    else
        rc = current().get_groups(identity, groups, count);
    return idm__trace_end(R, rc);
}

ZT_EXPORT int _sec_idm_get_translator(const char *mnemonic,
                                      sec_idm_native_translator *translator,
                                      sec_idm_native_cleanup *cleanup)
{
    static const char *const R = "_sec_idm_get_translator";
    idm__init_once();
    cu_set_no_error_1();
    if (translator == nullptr || cleanup == nullptr)
        return idm__trace_end(R, param(R, translator == nullptr ? 2 : 3, nullptr));
    // A null mnemonic is no error: the result is 0 and the outputs stay as they were. A caller
    // sets them to null beforehand to see whether something was registered.
    if (mnemonic != nullptr)
        idm__native_find_translator(mnemonic, translator, cleanup);
    return idm__trace_end(R, 0);
}

} // extern "C"
