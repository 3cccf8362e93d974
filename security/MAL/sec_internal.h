// Inside libtrust: the process state (configuration records and the 8 mechanism slots),
// the service and context tokens, the module wrappers, the wire buffer codecs, the
// per-thread failure capture, the messages and the API trace. Shared by the library's
// files, its white-box tests and fuzz targets, and by programs that compile the library's
// objects in (the identity check command); nothing here is exported.
#pragma once

#include <pthread.h>
#include <stdlib.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>

#include <cu_error.h>
#include <tr_trace.h>
#include <ztsec.h>
#include <ztsec_mpm.h>

#include "sec_rwlock.h"

// ---- Codes without a name in the interface ----------------------------------------------
constexpr int SEC_S_CONTINUE = 1;
constexpr int SEC_S_MPM_ERR = 3;
constexpr int SEC_S_MECH_ERR = 8;
constexpr int SEC_S_VERSION_ERR = 9;
constexpr int SEC_S_IOCTL_ERR = 11;
constexpr int SEC_S_NO_ACLE = 18;
constexpr int SEC_S_CONFIG_ERR = 21;
constexpr int SEC_S_MPM_FILE_ERR = 22;
constexpr int SEC_S_NO_CAPTURE = 25;
constexpr int SEC_S_KEY_ERR = 27;
constexpr int SEC_S_CHECK_ERR = 28;
constexpr int SEC_S_CRYPTO_ERR = 29;

// ---- Configuration ------------------------------------------------------------------------

// One record of ztsec.cfg; the records form a list in priority order.
struct sec_config_record {
    zt_uint32_t mech_code;
    zt_uint32_t priority;
    zt_uint32_t flags; // bit 0 "i", bit 1 "u"
    char *mnemonic;
    char *path;
    sec_config_record *prev;
    sec_config_record *next;
};

constexpr zt_uint32_t SEC_CFG_FLAG_I = 0x1;
constexpr zt_uint32_t SEC_CFG_FLAG_U = 0x2;
constexpr size_t SEC_CFG_MAX_SIZE = 1u << 20; // a larger file is refused as bad

// What a file was when it was read last: a change of any of these makes it read again.
struct sec_file_stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};
bool sec__same_stamp(const sec_file_stamp &a, const sec_file_stamp &b);

// ---- Mechanism slots ----------------------------------------------------------------------

// The module entry points by their order in the interface (1 mpm_init ... 22).
enum sec_mpm_entry {
    MPM_INIT = 1,
    MPM_START,
    MPM_END,
    MPM_SET_CTX_ATTRIBUTE,
    MPM_SERVICE_CLEANUP,
    MPM_START_SEC_CONTEXT,
    MPM_GET_TARGET_NAME,
    MPM_COMPLETE_SEC_CONTEXT,
    MPM_GET_CTX_LIFETIME,
    MPM_GET_CTX_FLAGS,
    MPM_PREPARE_DATA,
    MPM_PROCESS_DATA,
    MPM_END_CONTEXT,
    MPM_GET_ERROR_MSG,
    MPM_LOGIN_AS_SERVICE,
    MPM_LOGIN_AS_USER,
    MPM_RENEW_IDENTITY,
    MPM_RECEIVE_SEC_CONTEXT,
    MPM_GET_CLIENT_NAME,
    MPM_GET_MAPPED_NAME,
    MPM_GET_CLIENT_ID,
    MPM_RELEASE_BUFFER,
    MPM_ENTRY_COUNT = MPM_RELEASE_BUFFER
};
extern const char *const sec__mpm_entry_names[MPM_ENTRY_COUNT + 1];

constexpr zt_uint32_t SEC_SLOT_RESERVED = 0x1;
constexpr zt_uint32_t SEC_SLOT_LOADED = 0x2;
constexpr zt_uint32_t SEC_SLOT_STALE = 0x80000000u;
constexpr int SEC_MAX_SLOTS = 8;

struct sec_mpm_slot {
    std::atomic<zt_uint32_t> state; // reserved and stale: state mutex; loaded: slot lock
    sec_rwlock_t lock;      // guards the handle, the entry points and the load
    zt_uint32_t mech_code;
    std::atomic<time_t> last_use;
    char *mnemonic;
    char *path;
    void *handle;
    void *entries[MPM_ENTRY_COUNT + 1]; // resolved at load; null where not exported
};

// The process-wide state, made once.
struct sec_state_t {
    pthread_mutex_t mutex;
    char config_path[4096];
    time_t last_read;        // 0: never read
    sec_file_stamp stamp;    // the file as it was read last
    zt_uint32_t record_count;
    sec_config_record *records;
    zt_uint32_t slots_in_use;
    sec_mpm_slot slots[SEC_MAX_SLOTS];
};
extern sec_state_t SEC_STATE;

// Once per process: the state, the slot locks, the configuration path, the failure
// capture key and the trace component. Every public routine calls it first.
void sec__init_once();

// ---- Tokens ---------------------------------------------------------------------------------

constexpr zt_uint32_t SEC_SVC_MAGIC = 0x73657276; // "serv"
constexpr zt_uint32_t SEC_CTX_MAGIC = 0x636f6e74; // "cont"

constexpr zt_uint32_t SEC_SVC_VALID = 0x1;
constexpr zt_uint32_t SEC_SVC_LOGGED_IN = 0x4;
constexpr zt_uint32_t SEC_SVC_REFUSE_UNAUTH = 0x8;

constexpr zt_uint32_t SEC_MECH_STARTED = 0x1;
constexpr zt_uint32_t SEC_MECH_LOGGED_IN = 0x4;

// A service token's record of one mechanism.
struct sec_mech_record {
    zt_uint32_t flags;
    void *module_token;
    sec_mpm_slot *slot;
    sec_mech_record *next;
};

struct sec_service_token {
    zt_uint32_t magic;
    pthread_mutex_t mutex;
    zt_uint32_t flags;
    char *service_name;
    zt_uint32_t start_flags;
    sec_mech_record *mechs;
};

constexpr zt_uint32_t SEC_CTX_SOCKET = 0x80000000u;
constexpr zt_uint32_t SEC_CTX_CLIENT = 0x20000000u;
constexpr zt_uint32_t SEC_CTX_SERVER = 0x10000000u;
constexpr zt_uint32_t SEC_CTX_MODULE = 0x200;
constexpr zt_uint32_t SEC_CTX_P2P = 0x40;
constexpr zt_uint32_t SEC_CTX_ESTABLISHED = 0x2;
constexpr zt_uint32_t SEC_CTX_MORE = 0x1;

constexpr zt_uint32_t SEC_SOCK_UNLINK = 0x80000000u; // the library bound a name
constexpr size_t SEC_SOCK_PATH_MAX = 68;

struct sec_context_token {
    zt_uint32_t magic;
    zt_uint32_t state;
    sec_service_token *svc;
    sec_socket_info_t sock;
    zt_uint8_t seq;
    zt_uint16_t version;
    void *module_ctx;
    sec_mpm_slot *slot;
    sec_mech_record *mech; // server side
};

sec_service_token *sec__svc(sec_token_t token);  // null unless a valid service token
sec_context_token *sec__ctx(sec_token_t token);  // null unless a context token
sec_context_token *sec__established(sec_token_t token); // null unless also established
// A new context token of the service token (state 0): null when memory runs out (6).
sec_context_token *sec__new_context(sec_service_token *svc);
// Removes the bound name, wipes and frees the token.
void sec__free_context(sec_context_token *ctx);
// The end of a failed exchange step: the module's context ended, the token freed and
// *ctx null, out released; returns rc.
int sec__drop_context(sec_token_t *ctx, sec_context_token *c, sec_buffer_t out, int rc);
// Moves an exchange on after a module step of this major status: 1 (the context waits for
// more) or 0 (established).
int sec__advance(sec_status_t st, sec_context_token *c, zt_uint32_t major);
// Sends the module's context data as a block (the version, mechanism code and sequence
// number given, the "more" flag from major), gives the module's buffer back and advances;
// 6 when memory runs out.
int sec__send_step(sec_status_t st, sec_context_token *c, zt_uint16_t version,
                   zt_uint32_t code, zt_uint32_t major, sec_buffer_t data, sec_buffer_t out);

// ---- Configuration, slots and modules (the caller holds the state mutex unless said) ----

// Parses a configuration file's bytes into a new list (*list null on entry): 0, or 21
// with 2650-019 (nothing allocated is left), 6 when memory runs out.
int sec__parse_config(const char *text, size_t length, sec_config_record **list,
                      zt_uint32_t *count);
void sec__free_config(sec_config_record *list);
int sec__check_cfg_file(sec_file_stamp *stamp);
int sec__read_config_file(sec_config_record **list, zt_uint32_t *count,
                          sec_file_stamp *stamp);
int sec__read_config();
int sec__reserve_mpm(const sec_config_record *record, sec_mpm_slot **slot);
int sec__select_mpms(sec_mpm_slot ***slots);
int sec__read_reserve_select(sec_mpm_slot ***slots);
// Takes the state mutex itself.
sec_mpm_slot *sec__get_mpm_entry(zt_uint32_t mech_code);
// The caller holds the token's mutex; null when memory runs out (6 raised).
sec_mech_record *sec__check_mech_data(sec_service_token *svc, sec_mpm_slot *slot);
// The caller holds the slot's write lock.
int sec__load_mpm(sec_mpm_slot *slot);
// True when the configuration last read has a record of the code.
bool sec__configured(zt_uint32_t mech_code);

// A module call: the module loaded first (under the slot's lock, held for reading for the
// life of the object while the slot is not loaded yet).
class sec_mpm_call {
public:
    explicit sec_mpm_call(sec_mpm_slot *slot) : slot_(slot) {}
    ~sec_mpm_call();
    sec_mpm_call(const sec_mpm_call &) = delete;
    sec_mpm_call &operator=(const sec_mpm_call &) = delete;
    // The entry point, or null with 22 raised (*rc).
    void *entry(sec_mpm_entry which, int *rc);

private:
    sec_mpm_slot *slot_;
    bool held_ = false;
    bool called_ = false;
};

// ---- Module wrappers: the entry point under the slot's read lock; the result in
// st->maj_stat; 3 (status block naming the entry point) when it failed (for the three
// exchange points: above 1), 22 when it cannot be called, else 0. ----------------------
int sec__mpm_start(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t flags, void **token);
int sec__mpm_end(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t flags, void *token);
int sec__mpm_set_ctx_attribute(sec_status_t st, sec_mpm_slot *slot, void *token,
                               sec_socket_info_t *info, void **ctoken);
int sec__mpm_service_cleanup(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t flags,
                             void *token);
int sec__mpm_start_sec_context(sec_status_t st, sec_mpm_slot *slot, void *token,
                               const char *service, const char *host, zt_uint32_t flags,
                               void **ctoken, sec_buffer_t out);
int sec__mpm_get_target_name(sec_status_t st, sec_mpm_slot *slot, void *token,
                             const char *service, const char *host, zt_uint32_t *len,
                             char *target);
int sec__mpm_complete_sec_context(sec_status_t st, sec_mpm_slot *slot, sec_buffer_t in,
                                  void *ctoken, sec_buffer_t out);
int sec__mpm_get_ctx_lifetime(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                              zt_uint32_t *lifetime);
int sec__mpm_get_ctx_flags(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                           zt_uint32_t *flags);
int sec__mpm_prepare_data(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                          zt_uint32_t type, sec_buffer_t in, sec_buffer_t out);
int sec__mpm_process_data(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                          sec_buffer_t in, sec_buffer_t out);
int sec__mpm_end_context(sec_status_t st, sec_mpm_slot *slot, void *ctoken);
int sec__mpm_get_error_msg(sec_status_t st, sec_mpm_slot *slot, zt_uint32_t major,
                           zt_uint32_t minor, zt_uint32_t *len, char *msg);
int sec__mpm_login_as_service(sec_status_t st, sec_mpm_slot *slot, const char *service,
                              void *token);
int sec__mpm_login_as_user(sec_status_t st, sec_mpm_slot *slot, sec_buffer_t id,
                           void *authenticator, zt_uint32_t flags, void *token);
int sec__mpm_renew_identity(sec_status_t st, sec_mpm_slot *slot, void *token,
                            zt_uint32_t *lifetime);
int sec__mpm_receive_sec_context(sec_status_t st, sec_mpm_slot *slot, void *token,
                                 sec_buffer_t in, void **ctoken, sec_buffer_t out,
                                 void **delegate);
int sec__mpm_get_client_name(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                             zt_uint32_t *len, char *name);
int sec__mpm_get_mapped_name(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                             zt_uint32_t *len, char *name);
int sec__mpm_get_client_id(sec_status_t st, sec_mpm_slot *slot, void *ctoken,
                           zt_uint32_t *len, char *id);
// Gives the module's buffer back (its result ignored) and leaves the buffer empty.
int sec__mpm_release_buffer(sec_mpm_slot *slot, sec_buffer_t buffer);

// Ends a module context that a failure leaves behind, keeping the thread's error object;
// clears *ctoken.
void sec__end_module_context(sec_mpm_slot *slot, void **ctoken);
// Starts the slot's module service for the token when it is not started and, with
// login, logs it in as the service when the token is logged in and the mechanism is not
// (taking the token's mutex): 0 or the failure; *record (may be null) the token's record.
int sec__ready_mechanism(sec_status_t st, sec_service_token *svc, sec_mpm_slot *slot,
                         sec_mech_record **record, bool login = true);
// The entry of every public routine: the one-time set-up, no current error.
void sec__enter();
// A routine called without a status block: 4 naming it, no trace.
int sec__no_status(const char *routine);
// The start of a routine with a status block: the entry above and the block cleared;
// false (4 raised, no trace) without a block.
bool sec__begin(sec_status_t st, const char *routine);

// ---- Wire buffers ---------------------------------------------------------------------------

// A context data block as read: data points into the buffer.
struct sec_ccdb {
    zt_uint8_t version;
    zt_uint32_t mech_code;
    zt_uint8_t seq;   // version 2 only
    zt_uint8_t flags; // version 2 only
    const unsigned char *data;
    size_t length;
};
constexpr zt_uint8_t SEC_CCDB_MORE = 0x1;

// Readers of buffers from the peer: 0, 7 (not this kind of buffer, short, a length
// that does not fit) or 9 (a version above the one read), with the message raised.
int sec__unpack_methods(sec_buffer_t buf, zt_uint8_t *version, const unsigned char **codes,
                        zt_uint32_t *count);
int sec__unpack_ccdb(sec_buffer_t buf, sec_ccdb *block);
int sec__unpack_identity(sec_buffer_t buf, zt_uint32_t *mech_code, const unsigned char **id,
                         size_t *length);
int sec__unpack_sealed(sec_buffer_t buf, zt_uint32_t *mech_code, const unsigned char **data,
                       size_t *length);
// Writers into a new buffer (out->value malloc'd): 0 or 6.
int sec__pack_methods(const zt_uint32_t *codes, zt_uint32_t count, sec_buffer_t out);
int sec__pack_ccdb(zt_uint16_t version, zt_uint32_t mech_code, zt_uint8_t seq,
                   zt_uint8_t flags, const void *data, size_t length, sec_buffer_t out);
int sec__pack_identity(zt_uint32_t mech_code, const void *id, size_t length, sec_buffer_t out);
int sec__pack_sealed(zt_uint16_t version, zt_uint32_t mech_code, const void *data,
                     size_t length, sec_buffer_t out);

// ---- Failure capture (per thread: the first failure wins) --------------------------------
void sec__capture(int rc, const sec_status_desc *st);
// Restores the captured failure (result, block, error object) into st and returns its
// result; 0 when nothing is captured (the block cleared); 25 without a capture key.
int sec__retrieve(sec_status_t st);
// Drops the capture and, when there was one, clears st (may be null).
void sec__discard(sec_status_t st);

// ---- Messages (catalog "ztsec.cat") -------------------------------------------------------
enum sec_msg : int {
    SM_CONTINUE = 1,
    SM_ARGS = 3,          // 2650-002
    SM_TOKEN = 4,         // 2650-003
    SM_MEMORY = 5,        // 2650-004
    SM_BUFFER = 6,        // 2650-005
    SM_MECH = 7,          // 2650-006
    SM_VERSION = 8,       // 2650-007
    SM_SOCKET = 9,        // 2650-008
    SM_IOCTL = 10,        // 2650-009
    SM_AUTHENT = 11,      // 2650-010
    SM_HOST = 15,         // 2650-014
    SM_UNAUTH_CLIENT = 20,
    SM_UNAUTH_FORCED = 21,
    SM_MPM_LAYER = 22,    // 2650-001
    SM_CONFIG = 23,       // 2650-019
    SM_MPM_FILE = 24,     // 2650-020
    SM_P2P_TOKEN = 25,    // 2650-021
    SM_AUTH_ONLY = 26,    // 2650-022
    SM_INTERNAL = 27,     // 2650-023
    SM_NO_OUTPUT = 28,    // 2650-024
    SM_NO_OUTPUT_PEER = 29, // 2650-025
    SM_SEQ_MAX = 30,      // 2650-026
    SM_DATA_INPUT = 31,   // 2650-027
    SM_MECH_MISMATCH = 32, // 2650-028
    SM_SERVER_UNAUTH = 33, // 2650-029
    SM_NO_UNAUTH = 34,    // 2650-030
    SM_ACL_PARAM = 35,    // 2650-031
    SM_ACL_MEMORY = 36,   // 2650-032
    SM_ACL_DUPLICATE = 37, // 2650-033
    SM_ACL_INTERNAL = 38, // 2650-034
    SM_ACL_NONE = 39,     // 2650-035
    SM_ACL_BAD = 42,      // 2650-038
    SM_NOT_DES_KEY = 49,  // 2650-045
    SM_CRYPTO = 50,       // 2650-046
    SM_SIGNATURE = 51,    // 2650-047
    SM_WRONG_KEY = 52,    // 2650-048
    SM_WRONG_DIGEST = 53, // 2650-049
    SM_MPM_STAT = 54,     // 2650-050
    SM_MPM_DLOPEN = 55,   // 2650-051
    SM_MPM_INIT = 56,     // 2650-052
};

// Makes the message the thread's current error and returns code.
int sec__raise(int code, int msgnum, ...);
// The same, also setting st->maj_stat (st may be null).
int sec__fail(sec_status_t st, int code, int msgnum, ...);
// 2650-004: allocation failures outside the lists.
int sec__no_memory(sec_status_t st);

// ---- API trace -------------------------------------------------------------------------------
extern tr_detail_level_t sec__trace_levels[6];
constexpr int SEC_TR_API = 2;
// Records the routine's end at the API level (st may be null) and returns rc.
int sec__trace_end(const char *routine, int rc, const sec_status_desc *st);
// Traces a buffer's length and kind and a token's kind and state, never their bytes.
void sec__trace_buffer(const char *what, sec_buffer_t buf);
void sec__trace_token(const char *what, sec_token_t token);

// ---- Small helpers ------------------------------------------------------------------------
inline zt_uint32_t sec__load_be32(const unsigned char *p)
{
    return zt_uint32_t(p[0]) << 24 | zt_uint32_t(p[1]) << 16 | zt_uint32_t(p[2]) << 8 | p[3];
}
inline void sec__store_be32(unsigned char *p, zt_uint32_t v)
{
    p[0] = zt_uint8_t(v >> 24);
    p[1] = zt_uint8_t(v >> 16);
    p[2] = zt_uint8_t(v >> 8);
    p[3] = zt_uint8_t(v);
}
inline zt_uint16_t sec__load_be16(const unsigned char *p)
{
    return zt_uint16_t(p[0] << 8 | p[1]);
}
inline void sec__store_be16(unsigned char *p, zt_uint16_t v)
{
    p[0] = zt_uint8_t(v >> 8);
    p[1] = zt_uint8_t(v);
}
// Wipes and frees n bytes (null accepted).
void sec__wipe_free(void *p, size_t n);
// Sets a status block to all zeros (null accepted).
void sec__clear_status(sec_status_t st);

// Asks the module for a text or identifier: ask(&len, area) with an area of `first`
// bytes, once more with the size the module names when it answers 6 (bounded by
// SEC_TEXT_MAX). On 0 *text is a new area of *length bytes and a NUL (free with free).
constexpr zt_uint32_t SEC_TEXT_MAX = 1u << 20;
template <class Ask>
int sec__ask_text(sec_status_t st, zt_uint32_t first, Ask ask, char **text, zt_uint32_t *length)
{
    zt_uint32_t size = first;
    for (int attempt = 0;; ++attempt) {
        char *area = static_cast<char *>(calloc(1, size_t(size) + 1));
        if (area == nullptr)
            return sec__no_memory(st);
        zt_uint32_t len = size;
        const int rc = ask(&len, area);
        if (rc == 0) {
            if (len > size)
                len = size;
            area[len] = '\0';
            *text = area;
            *length = len;
            return 0;
        }
        sec__wipe_free(area, size_t(size) + 1);
        if (rc != SEC_S_MPM_ERR || st->maj_stat != SEC_S_MEMORY_ERR || attempt == 1 ||
            len <= size || len > SEC_TEXT_MAX)
            return rc;
        size = len + 1;
        sec__clear_status(st);
        cu_set_no_error_1();
    }
}
