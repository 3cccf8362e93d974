// What the sources of the group services client library share. The same sources build
// libgr_sv_r (GR_SV_THREADED 1: the lock layer, per-group turns) and libgr_sv (no locks,
// no thread library: the lock types are empty and every hold is nothing).
#ifndef GR_SV_INT_H
#define GR_SV_INT_H

#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <list>
#include <string>
#include <vector>

#if GR_SV_THREADED
#include <pthread.h>
#endif

#include <gr_sv.h>
#include <gs_client_wire.h>

namespace grsv {

// ---- The lock layer ------------------------------------------------------------------

#if GR_SV_THREADED
// An exclusive lock with a waiter count (not recursive).
struct gr_sv_llock_t {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int free = 1;
    int waiting = 0;
    pthread_t holder{};
};
// A read-write lock that its writer may take again; readers are preferred.
struct gr_sv_rwlock_t {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t read = PTHREAD_COND_INITIALIZER;
    pthread_cond_t write = PTHREAD_COND_INITIALIZER;
    int lcount = 0;  // readers inside; -1 while a writer holds it
    int writers = 0; // holding or waiting
    pthread_t holder{};
    int recurse = 0;
};
struct gr_sv_condition_t {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int free = 1;
    int waiting = 0;
};
using gr_sv_mutex_t = pthread_mutex_t;
#define GR_SV_MUTEX_INIT PTHREAD_MUTEX_INITIALIZER
#else
struct gr_sv_llock_t {};
struct gr_sv_rwlock_t {};
struct gr_sv_condition_t {};
struct gr_sv_mutex_t {};
#define GR_SV_MUTEX_INIT {}
#endif

void gr_sv_llock_init(gr_sv_llock_t *);
void gr_sv_llock_lock(gr_sv_llock_t *);
void gr_sv_llock_unlock(gr_sv_llock_t *);
void gr_sv_rwlock_init(gr_sv_rwlock_t *);
void gr_sv_rd_lock(gr_sv_rwlock_t *);
void gr_sv_rd_unlock(gr_sv_rwlock_t *);
void gr_sv_wr_lock(gr_sv_rwlock_t *);
void gr_sv_wr_unlock(gr_sv_rwlock_t *);
void gr_sv_condition_init(gr_sv_condition_t *);
void mutex_lock(gr_sv_mutex_t *);
void mutex_unlock(gr_sv_mutex_t *);
void gr_sv_locks_init();

// The process's locks (all usable in their initial state).
struct Locks {
    gr_sv_mutex_t dbg_lock = GR_SV_MUTEX_INIT;
    gr_sv_mutex_t nl_lock = GR_SV_MUTEX_INIT;
    gr_sv_mutex_t init_lock = GR_SV_MUTEX_INIT;
    gr_sv_mutex_t supp_lock = GR_SV_MUTEX_INIT;
    gr_sv_mutex_t dead_lock = GR_SV_MUTEX_INIT;
    gr_sv_mutex_t setup_lock = GR_SV_MUTEX_INIT;
    gr_sv_rwlock_t table_lock;
    gr_sv_llock_t write_lock;
    gr_sv_llock_t dispatch_lock;
    gr_sv_llock_t read_lock;
    gr_sv_llock_t sequence_lock;
    gr_sv_llock_t seq_subscribe_lock;
    gr_sv_llock_t seq_recycle_lock;
    gr_sv_rwlock_t adapter_info_lock;
    gr_sv_rwlock_t node_number_lock;
    gr_sv_rwlock_t name_table_lock;
    gr_sv_rwlock_t network_name_type_lock;
};
extern Locks locks;

// Scoped holds; in the unthreaded build they do nothing.
class MutexHold {
public:
    explicit MutexHold(gr_sv_mutex_t &m) : m_(&m) { mutex_lock(m_); }
    ~MutexHold() { mutex_unlock(m_); }
    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;

private:
    gr_sv_mutex_t *m_;
};
class LHold {
public:
    explicit LHold(gr_sv_llock_t &l) : l_(&l) { gr_sv_llock_lock(l_); }
    ~LHold() { gr_sv_llock_unlock(l_); }
    LHold(const LHold &) = delete;
    LHold &operator=(const LHold &) = delete;

private:
    gr_sv_llock_t *l_;
};
class RdHold {
public:
    explicit RdHold(gr_sv_rwlock_t &l) : l_(&l) { gr_sv_rd_lock(l_); }
    ~RdHold() { gr_sv_rd_unlock(l_); }
    RdHold(const RdHold &) = delete;
    RdHold &operator=(const RdHold &) = delete;

private:
    gr_sv_rwlock_t *l_;
};
class WrHold {
public:
    explicit WrHold(gr_sv_rwlock_t &l) : l_(&l) { gr_sv_wr_lock(l_); }
    ~WrHold() { gr_sv_wr_unlock(l_); }
    WrHold(const WrHold &) = delete;
    WrHold &operator=(const WrHold &) = delete;

private:
    gr_sv_rwlock_t *l_;
};

// ---- Debugging and messages ------------------------------------------------------------

#define GRSV_TRACE(level, ...)                                                                                         \
    do {                                                                                                               \
        if (gr_sv_debugging(level))                                                                                    \
            gr_sv_debug(level, __VA_ARGS__);                                                                           \
    } while (0)

// Catalog message n (1 to 37) to standard error with `name` as its first insert (the
// program's name for printerr); the inserts after it as the message's text takes them.
void printerr_as(const char *name, int n);
void printerr_as(const char *name, int n, const char *s);
void printerr_as(const char *name, int n, int a);
void printerr_as(const char *name, int n, const char *s, int a);
void printerr_as(const char *name, int n, int a, int b);
const char *get_my_program_name();
template <class... A>
void printerr(int n, A... a)
{
    printerr_as(get_my_program_name(), n, a...);
}
const char *getmsg_gr_sv_grsvapi(int n);
const char *getmsg_gr_sv_grsvapi_def(int n);
const char *getmsg_gr_sv_grsvapi_catidx(int n, int catidx);
const char *setmsg_locale_gr_sv_grsvapi(const char *locale);
int find_catidx_gr_sv_grsvapi(const char *locale);

// ---- The client record and the connection ----------------------------------------------

struct supp_callbacks {
    gr_sv_responsiveness_cb_t *responsiveness = nullptr;
    gr_sv_delayed_error_cb_t *delayed_error = nullptr;
    gr_sv_query_cb_t *query = nullptr;
};
struct supp_info {
    gr_sv_descriptor_t sock_fd = -1;
    supp_callbacks callbacks;
    gr_sv_responsiveness_t responsiveness_control{};
    int supp_version = 0;
    int ffdc_id_available = 0;
    char ffdc_id[43] = {};
};
extern supp_info supplicant;
extern int grsvglsm_on_testmode;
extern void *saved_gs_counter_location;
extern volatile int gs_shutdowning;

constexpr int kLibraryVersion = 10;

int gr_sv_initialize();
int gr_sv_initialized();
void gr_sv_deinitialize();
int gr_sv_supplicant_version();
int sock_fd();
void set_ffdc_id(const char *id, int available);
// Writes header and body whole under the write lock: the body bytes written, 0 at end
// of file, -1 with *err on failure.
int _write_sock(const qgs_wire::msg_hdr &h, const uint8_t *body, int *err);
// Reads until size bytes are in buffer, *got of them there already and counted up as they
// come: size, 0 at end of file, -1 with *err (a non-blocking read that would block returns
// at once), *got then telling how far it came.
int _read_sock(uint8_t *buffer, size_t size, int block, int *err, size_t *got);
// Reads one notice, going on with the one an earlier call left in part (the caller holds
// the read lock): 1 with its type and body (the body read blocking once the header is in),
// 0 at end of file, -1 with *err (EINTR, or EAGAIN when not blocking: what came is kept
// for the next call).
int read_notice(int block, uint16_t *type, std::vector<uint8_t> *body, int *err);
int set_socket_blocking(int fd, int block);
// Encodes a request and writes it: GR_SV_OK when the whole body went, else GR_SV_NOT_OK.
template <class Record>
gr_sv_rc_t send_request(qgs_wire::qgs_msg_type type, const Record &r);

// ---- Group records and turns -------------------------------------------------------------

enum grp_status_flags_t : uint32_t {
    grp_InsertPending = 1,
    grp_Inserted = 2,
    grp_RequestSubmitted = 4,
    grp_InVotingProtocol = 8,
    grp_VoteRequired = 16,
    grp_DeletePending = 64,
    grp_NotInGroup = 128,
    grp_Subscribed = 256,
    grp_UnSubscribed = 512,
    grp_SignalDeath = 1024,
    grp_CanUseGoodbye = 2048,
    grp_SaidGoodbye = 4096,
    grp_SpecialData = 8192,
    grp_AdapterInfo = 16384,
};
enum grp_batch_control_flags_t { grp_batch_Store = 1, grp_batch_Pending = 2, grp_batch_Replace = 3 };

struct grp_callbacks {
    gr_sv_n_phase_cb_t *n_phase = nullptr;
    gr_sv_approved_cb_t *approved = nullptr;
    gr_sv_rejected_cb_t *rejected = nullptr;
    gr_sv_announcement_cb_t *announcement = nullptr;
    gr_sv_merge_cb_t *merge = nullptr;
    gr_sv_subscription_cb_t *subscription = nullptr;
};

// Cached copies that notifications point into; each keeps its interface record beside
// its storage, pointing at it.
struct membership_info {
    std::vector<gr_sv_provider_t> v;
    gr_sv_membership_t m{};
    void set(const std::vector<qgs_wire::provider> &in);
    void clear();
};
struct state_value {
    std::vector<char> v;
    gr_sv_state_value_t s{};
    void set(qgs_wire::Bytes in);
    void clear();
};
struct leave_cache {
    std::vector<gr_sv_leave_info_t> v;
    gr_sv_leave_array_t a{};
    void set(const std::vector<qgs_wire::leave_info> &in);
    void clear();
};
struct expel_cache {
    std::vector<char> flag; // zero-terminated copy
    gr_sv_expel_info_t e{};
    void set(const qgs_wire::expel_info &in);
    void clear();
};
struct message_cache {
    std::vector<char> v;
    gr_sv_provider_message_t m{};
    void set(qgs_wire::Bytes in);
    void clear();
};
struct attributes_cache {
    bool have = false;
    std::string name, source;
    gr_sv_group_attributes_t a{};
    void set(const qgs_wire::gattr &in);
    void clear();
};
struct special_block {
    gr_sv_special_block_t b{};
    std::vector<uint8_t> entries;
};
struct special_cache {
    bool have = false;
    gr_sv_special_data_t d{};
    std::list<special_block> blocks; // chained in the order decoded
    // The death reasons as the daemon sent them (any word); handed out as the
    // interface's gr_sv_adapter_death_t array, which has their size.
    std::vector<uint32_t> reasons;
    void clear();
    special_block &add(uint32_t flag, int32_t count, int32_t length, qgs_wire::Bytes entries);
};
struct ip_membership_info {
    std::vector<gr_sv_ip_addr> v;
    gr_sv_adapter_ip_membership_t m{};
    void set(qgs_wire::Bytes entries, int32_t count, int32_t length);
    void clear();
};

struct grp_info {
    gr_sv_token_t provider_token = -1;
    char group_name[32] = {};
    int reusable = 1;
    int i_am_subscriber = 0;
    int32_t last_check_point = INT32_MAX;
    gr_sv_provider_t provider{};
    uint32_t grp_flags = grp_NotInGroup;
    int grp_batch_control = 0;
    int grp_pending_batch_control = 0;
    qgs_wire::protocol_token current_protocol_token, transient_protocol_token;
    qgs_wire::lowest_group_level lowest_group_level;
    membership_info current_providers, changing_providers;
    state_value current_state, proposed_state, source_state;
    leave_cache leave_info;
    expel_cache expel_info;
    message_cache message_info;
    special_cache special_info;
    attributes_cache attributes_info;
    grp_callbacks callbacks;
    ip_membership_info current_ip, changing_ip;

    bool named(const char *name) const { return strncmp(group_name, name, 32) == 0; }
    void delete_cached();
};

struct gr_sv_protocol_info {
    qgs_wire::protocol_token current_token, transient_token;
    gr_sv_provider_t provider;
    uint32_t grp_state;
};

constexpr int32_t kProviderNone = -2;

gr_sv_token_t alloc_grp_info(const char *name, int for_subscriber);
void free_grp_info(gr_sv_token_t t);
void free_all_groups();
// The record of a token; none outside the table or for a free slot. The record stays in
// place while the caller holds its lock or is the only thread (tokens are not reused
// while their notifications are handled).
grp_info *get_grp_info(gr_sv_token_t t);
gr_sv_rwlock_t *grp_lock(gr_sv_token_t t);
int first_grp_info();
int next_grp_info(gr_sv_token_t t);
int number_of_groups();
int store_join_callbacks(gr_sv_token_t t, const grp_callbacks &cb);
int store_batch_attr(gr_sv_token_t t, int batch, int mode);
int store_subscribe_callback(gr_sv_token_t t, gr_sv_subscription_cb_t *cb);
int get_proto_info(gr_sv_token_t t, gr_sv_protocol_info *out);
void submit_proto_request(gr_sv_token_t t);
void cancel_proto_request(gr_sv_token_t t);
void submit_proto_vote(gr_sv_token_t t);
void cancel_proto_vote(gr_sv_token_t t);
void submit_goodbye_request(gr_sv_token_t t);
void unsubscribe_grp_info(gr_sv_token_t t);
void set_goodbye_status(grp_info *g);
void mark_past_deletable_grp_infos(gr_sv_token_t t);
void agent_free_grp_info(gr_sv_token_t t);
void set_flags(gr_sv_token_t t, uint32_t set, uint32_t clear);
void set_check_point(gr_sv_token_t t, int32_t point);
// A token's record held the way the table wants it: the table's read lock, then the
// record's lock; g is none for a token without a record. Never held over a callback.
class RecordLock {
public:
    explicit RecordLock(gr_sv_token_t t, bool write = true);
    ~RecordLock() { release(); }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;
    void release();
    grp_info *g = nullptr;

private:
    gr_sv_rwlock_t *lock_ = nullptr;
    bool table_ = false;
    bool write_;
};
int32_t next_subscription_sequence();
// Turns: a ticket, the wait for it, passing it on (nothing in the unthreaded build).
uint32_t get_next_group_sequence_number(gr_sv_token_t t);
int my_turn_sequence_number(gr_sv_token_t t, uint32_t ticket);
uint32_t set_next_group_sequence_number(gr_sv_token_t t);
void print_grp_info();

// ---- Node number, limits, adapters -----------------------------------------------------

extern int gs_local_node_number;
extern int got_nodenum_and_limits;
extern gr_sv_limits qgsd_limits;
extern gr_sv_rc_t got_adapter_info;
void process_nodenum_and_limits_notification(int node, const qgs_wire::limits &l);
gr_sv_rc_t process_adapter_info_notification(const qgs_wire::adapter_info_notification_hdr &p);
void reset_adapter_state();
void dump_adapter_table();

// ---- Dispatch ----------------------------------------------------------------------------

extern int daemon_dead_value_set;
void kill_grp_info();

} // namespace grsv

#endif
