// The library's process state: built once, never torn down. One row per crypto module
// (generator, schedule builder, file, load state) and one per signing method; a module
// is loaded on first need under the state mutex and, once it has failed, is never tried
// again in the process. Also the messages, the trace component and the API trace.
#include <dlfcn.h>
#include <pthread.h>
#include <errno.h>
#include <stdio.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

#include <cu_error.h>

#include "mss_internal.h"

extern "C" {
// One level for each entry of categories, in the same order. The array is handed over at
// registration, and trace_string reads entry 2, the API level.
tr_detail_level_t mss__trace_detail_levels[5];
}

namespace zt::mss {

namespace {

// Bits of ModuleRow::state. Zero means the module has not been tried yet; a load attempt sets one
// of the two, and neither is ever cleared.
constexpr unsigned kLoaded = 1, kFailed = 2;

// encrypt and decrypt stay null until a load succeeds. The handle is then kept open, since both
// pointers lead into the module's code.
struct ModuleRow {
    ScheduleFn schedule;
    const char *file;
    unsigned state;
    void *handle;
    CryptoFn encrypt, decrypt;
};

struct SignRow {
    SignFn sign, verify;
};

// Entry 0 of both arrays is unused, so the numbers in a key type index them directly: modules 1 to
// 5, signing methods 1 to 6.
struct State {
    std::mutex mutex;
    ModuleRow modules[6];
    SignRow signing[7];
    bool prng_key = false;
};

State &state()
{
    static State s;
    return s;
}

// Two controls, because functions such as signer need the tables but not the trace registration,
// which only enter runs.
pthread_once_t init_once = PTHREAD_ONCE_INIT, trace_once = PTHREAD_ONCE_INIT;

// Runs under init_once. The schedule and signing entries do not change afterwards, so they are
// read without the mutex; the fields a module load changes are read under it.
void state_init()
{
    State &s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.modules[1] = {mss__compute_des_schedule, "/usr/lib/ztmss_des.cm", 0, nullptr, nullptr, nullptr};
    s.modules[2] = {mss__compute_des_schedule, "/usr/lib/ztmss_3des.cm", 0, nullptr, nullptr, nullptr};
    s.modules[3] = {mss__compute_aes256_schedule, "/usr/lib/ztmss_aes256.cm", 0, nullptr, nullptr,
                    nullptr};
    s.modules[4] = {mss__compute_rsa_schedule, "/usr/lib/ztmss_rsa512.cm", 0, nullptr, nullptr,
                    nullptr};
    s.modules[5] = {mss__compute_rsa_schedule, "/usr/lib/ztmss_rsa1024.cm", 0, nullptr, nullptr,
                    nullptr};
    // Methods 2 and 3 share routines: the key's own schedule holds one or three keys.
    s.signing[1] = {mss__sign_des_cbc_v, mss__verify_des_cbc_v};
    s.signing[2] = {mss__sign_des_md5_v, mss__verify_des_md5_v};
    s.signing[3] = {mss__sign_des_md5_v, mss__verify_des_md5_v};
    s.signing[4] = {mss__sign_aes256_md5_v, mss__verify_aes256_md5_v};
    s.signing[5] = {mss__sign_rsa_sha_v, mss__verify_rsa_sha_v};
    s.signing[6] = {mss__sign_rsa_sha_v, mss__verify_rsa_sha_v};
    // A failure raises nothing here; it is only remembered, for prng_key_ready to report.
    s.prng_key = zt::has::prng_create_key() == 0;
}

tr_category_description_t categories[] = {
    {0, const_cast<char *>("Errors"), 1, 0}, {1, const_cast<char *>("Info"), 1, 0},
    {2, const_cast<char *>("API"), 1, 0},    {3, const_cast<char *>("Perf"), 1, 0},
    {4, const_cast<char *>("Cipher"), 1, 0},
};

void trace_register()
{
    // Registering must not disturb the caller's view of the thread's error.
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    tr_register_component_1("_SEM", mss__trace_detail_levels, categories, 5);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

// Bits 16 to 23 of a key type name the module and the low byte names the signing method:
// 0x00050006 is module 5, method 6.
unsigned module_index(zt_uint32_t type)
{
    return (type >> 16) & 0xff;
}

} // namespace

// Returns code, so a caller can raise and return in one statement. The arguments go through a
// va_list, so their types must match the message's format; hence the casts at the call sites.
int raise(int code, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    zt::has::raise_from("ztmss.cat", cu_mesgtbl_ztmss_msg, kMsgCount, cu_badid_ztmss_msg, code,
                        msgnum, ap);
    va_end(ap);
    return code;
}

int bad_param(const char *routine, int position, uint64_t value)
{
    return raise(SEC_S_ARGS_ERR, M_PARAM, routine, position, static_cast<unsigned int>(value));
}

int no_memory(const char *routine, uint64_t size)
{
    return raise(SEC_S_MEMORY_ERR, M_NO_MEMORY, routine, static_cast<int>(size));
}

// Clears the thread's previous error and has the tables and the trace component ready. Public
// calls run it before they create their ApiTrace.
void enter()
{
    cu_set_no_error_1();
    pthread_once(&init_once, state_init);
    pthread_once(&trace_once, trace_register);
}

ScheduleFn schedule_builder(zt_uint32_t type)
{
    pthread_once(&init_once, state_init);
    const unsigned m = module_index(type);
    return m >= 1 && m <= 5 ? state().modules[m].schedule : nullptr;
}

SignFn signer(zt_uint32_t type)
{
    pthread_once(&init_once, state_init);
    const unsigned m = type & 0xff;
    return m >= 1 && m <= 6 ? state().signing[m].sign : nullptr;
}

SignFn verifier(zt_uint32_t type)
{
    pthread_once(&init_once, state_init);
    const unsigned m = type & 0xff;
    return m >= 1 && m <= 6 ? state().signing[m].verify : nullptr;
}

// Locked because a load in another thread may be writing this field. The type's module number must
// be one of the table's, and the result is null until that module is loaded.
CryptoFn module_encrypt(zt_uint32_t type)
{
    State &s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.modules[module_index(type)].encrypt;
}

CryptoFn module_decrypt(zt_uint32_t type)
{
    State &s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.modules[module_index(type)].decrypt;
}

bool prng_key_ready()
{
    pthread_once(&init_once, state_init);
    State &s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.prng_key;
}

// The record call takes a variable argument list, which cannot be built from a run-time count, so
// each count is spelled out. n must be 1 to 5: the default case reads five blocks.
void trace_blocks(zt_uint32_t id, const TraceBlock *b, int n)
{
    switch (n) {
    case 1:
        tr_record_data_1("_SEM", id, 1, b[0].address, b[0].length);
        break;
    case 2:
        tr_record_data_1("_SEM", id, 2, b[0].address, b[0].length, b[1].address, b[1].length);
        break;
    case 3:
        tr_record_data_1("_SEM", id, 3, b[0].address, b[0].length, b[1].address, b[1].length,
                         b[2].address, b[2].length);
        break;
    case 4:
        tr_record_data_1("_SEM", id, 4, b[0].address, b[0].length, b[1].address, b[1].length,
                         b[2].address, b[2].length, b[3].address, b[3].length);
        break;
    default:
        tr_record_data_1("_SEM", id, 5, b[0].address, b[0].length, b[1].address, b[1].length,
                         b[2].address, b[2].length, b[3].address, b[3].length, b[4].address,
                         b[4].length);
        break;
    }
}

void trace_string(zt_uint32_t id, const char *text)
{
    // Records at level 8 exactly, not from 8 upwards.
    if (mss__trace_detail_levels[2] == 8)
        tr_record_strings_1("_SEM", id, 1, (text && *text) ? text : "UNKNOWN");
}

} // namespace zt::mss

using namespace zt::mss;

extern "C" {

int mss__load_crypto_module(zt_uint32_t type)
{
    static const TraceIds ids = {45, 46, 47, 48};
    ApiTrace trace(ids, type);
    // Must come before the lock: state_init takes the same mutex, which is not recursive, so the
    // other order would deadlock on first use.
    pthread_once(&init_once, state_init);
    State &s = state();
    // Held through dlopen, so a second thread waits and then finds the module loaded or failed. A
    // module's initialisers must not call anything that takes this mutex.
    std::lock_guard<std::mutex> hold(s.mutex);
    const unsigned m = module_index(type);
    if (m < 1 || m > 5) {
        char condition[32];
        snprintf(condition, sizeof condition, "%#08x", type);
        return trace.end(raise(SEC_S_INTERNAL_ERR, M_INTERNAL, "mss_state.cpp", __LINE__, condition));
    }
    ModuleRow &row = s.modules[m];
    if (row.state & kLoaded)
        return trace.end(0);
    // Later calls get this general message; the actual cause is raised only by the call that first
    // failed.
    if (row.state & kFailed)
        return trace.end(raise(MSS_S_MODULE, M_MODULE_FAILED, row.file));
    int rc = 0;
    struct stat st;
    if (stat(row.file, &st) != 0 || st.st_size == 0 || !S_ISREG(st.st_mode)) {
        rc = raise(MSS_S_MODULE, M_MODULE_MISSING, row.file);
    } else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        // Code that anyone but root could have replaced is never run.
        rc = raise(MSS_S_MODULE, M_MODULE_LOAD, row.file, EPERM,
                   "the file is not owned by root or is writable by group or others");
    } else if (void *handle = dlopen(row.file, RTLD_NOW); handle == nullptr) {
        // errno is saved before dlerror or raise can change it. RTLD_NOW makes an unresolved
        // symbol fail here rather than at the first encryption.
        const int e = errno;
        const char *why = dlerror();
        rc = raise(MSS_S_MODULE, M_MODULE_LOAD, row.file, e, why ? why : "<no error message>");
    } else {
        auto encrypt = reinterpret_cast<CryptoFn>(dlsym(handle, "mss__encrypt_message"));
        auto decrypt = reinterpret_cast<CryptoFn>(dlsym(handle, "mss__decrypt_message"));
        // A module is of use only with both routines, so one that lacks either is closed and its
        // row keeps null pointers.
        if (encrypt == nullptr || decrypt == nullptr) {
            dlclose(handle);
            rc = raise(MSS_S_MODULE, M_MODULE_SYMBOLS, row.file);
        } else {
            row.handle = handle;
            row.encrypt = encrypt;
            row.decrypt = decrypt;
            row.state |= kLoaded;
        }
    }
    // Any failure is final for the process, even one with a passing cause.
    if (rc != 0)
        row.state |= kFailed;
    return trace.end(rc);
}

} // extern "C"
