// The authentication daemon authd, inside: its settings from authd.cfg, the thread
// records, the request ring and worker pool, the service registry and the steps of main
// with the error numbers they return (each also leaves its error object, catalog
// "ztcas.cat", as the thread's current error).
//
// Locking: one mutex (the queue's) guards the ring, the in-progress list, the pool and the
// stop flag; the registry has a mutex of its own and is only read after start-up.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <initializer_list>

#include <ffdc.h>
#include <ztcas.h>

namespace zt::casd {

// ---- Error numbers of the daemon (those not shared with the wire code) --------------------
constexpr int E_ARGS = 4, E_MEMORY = 6, E_SOCKET = 10, E_DENIED = 12, E_CONFIG = 21,
              E_INTERNAL = 23, E_QUEUE_FULL = 102, E_THREAD = 103, E_DIRECTORY = 105,
              E_DAE = 106, E_NOT_ROOT = 107;

// ---- Settings (authd.cfg) --------------------------------------------------------------
constexpr int kPathBuf = 4095; // a path of at most 4094 characters
constexpr int kMaxServices = 32;
constexpr zt_uint32_t kKeygenRsa512 = 0x2001, kKeygenRsa1024 = 0x2002;

extern int cas__rqueue_size;
extern int cas__thpool_max;
extern int cas__thpool_min;
extern zt_uint32_t cas__hba_using_ssh_keys;
extern char cas__hba_private_key_fname[kPathBuf];
extern char cas__hba_public_key_fname[kPathBuf];
extern char cas__hba_trusted_host_list_fname[kPathBuf];
extern zt_uint32_t cas__hba_key_generation_method;
extern zt_uint32_t cas__services[kMaxServices];
extern int cas__no_of_services;
// Accepted credentials the replay cache remembers at most (HBA_REPLAY_CACHE); 0 or less,
// or no number, means the default: room for the credentials' 300 s at the daemon's
// measured peak rate (authd.cfg says how it was found and what it takes).
constexpr int kReplayCacheDefault = 4194304;
extern int cas__hba_replay_cache_size;

// Puts every setting (the trace ones of ztcas_sock.h too) back to its default.
void casd__default_settings();
// Reads ZT_CAS_CONFIG, else /var/zt/cfg/authd.cfg when it exists, else the default under
// /usr/sbin/kestiv/cfg: 0, 21 (2651-004) or 6.
int casd__read_cfg();
// Parses a whole configuration text of length bytes (a newline is taken to follow it).
int casd__read_cfg_file(const char *text, size_t length);
// The file names the host-based library reads are the configured ones.
void casd__apply_key_files();

// ---- Process state ---------------------------------------------------------------------
extern const char *progname;
extern int bootstrap;
extern fc_eid_t fid; // associated failure identifier of the process (empty)

// A thread record: pool links, state (0 outside any pool, 1 idle, 2 active or running,
// 4 ended) and the thread.
struct cas__thread_t {
    cas__dlink_elem_t link;
    std::atomic<int> state{0};
    pthread_t thread{};
    pid_t tid = 0;         // the kernel's id, as the trace and ps show it
    bool destroyed = false;         // told to end by the dispatcher
    std::atomic<bool> gone{false};  // its thread left without its clean-up
};
extern cas__thread_t main_thread, sig_thread, disp_thread, rseeder_thread;

// Returns only in the process that goes on to serve; exits with the codes of main.
int cas__daemon_init();
void cas__clean_client_udsockets();
int cas__setup_sys_signals();
int cas__setup_usr_signals();

// ---- Request ring, dispatcher and workers ------------------------------------------------
struct cas__rqueue_elem_t {
    cas__dlink_elem_t link; // on the in-progress list
    int state = 0;          // 0 free slot, 1 waiting in the ring, 2 in progress
    int refno = 0;
    time_t qtime = 0;
    int sockfd = -1;
    int socktype = 0;       // 1 UNIX-domain
    sec_buffer_desc frame = {0, nullptr}; // the whole request, read by the listener
};

struct cas__rqueue_t {
    pthread_mutex_t mutex;
    pthread_cond_t r_cond; // workers wait for work
    pthread_cond_t w_cond; // unused: the listen loop is woken through cas__wake_fd
    pthread_cond_t d_cond; // the dispatcher waits for events
    pthread_cond_t s_cond; // the dispatcher waits for the seeding
    int dispatcher;
    int seeder;
    int size, head, tail, refno, acount, pcount;
    cas__rqueue_elem_t *aqueue;
    cas__dlink_elem_t *pqueue;
    bool stopping; // the stop sequence has begun
    bool listener_waits; // a whole request waits for room: wake the listen loop
};

struct cas__thpool_t {
    pthread_cond_t cond; // a thread ended
    int max, min, count, ccount, icount;
    cas__dlink_elem_t *apool, *ipool;
};

extern cas__rqueue_t CAS_RQUEUE;
extern cas__thpool_t CAS_THPOOL;

// The dispatcher's rule at one wake-up, apart from the pool so that it can be tested:
// with requests waiting, one more worker (below the maximum) when 5 or more wait or the
// oldest has waited more than 2 seconds, else the idle workers beyond those requests go;
// with none waiting, the idle workers go. Shrinking stops at the pool's minimum.
enum class cas__pool_step { keep, grow, shrink };
cas__pool_step cas__pool_decide(int waiting, time_t oldest_waited, int workers, int max);

int cas__request_queue_init();
// Connections the listen loop holds for one peer user at most (root has no bound), and
// how long a whole request may wait for room in the ring before the busy reply.
constexpr int kMaxPendingPerUser = 32;
constexpr int64_t kRingWaitMs = 30000;
constexpr int kNoRoom = -1;
// A request frame as the listen loop puts it together from what a connection sends: the
// 4-byte length, then as many bytes (at most CAS_MAX_PAYLOAD, allocated once the length
// is known). Release with cas__frame_release, which wipes it.
struct cas__frame_t {
    unsigned char head[4] = {};
    size_t got = 0;                   // bytes so far, the length word included
    sec_buffer_desc body = {0, nullptr};
};
enum class cas__frame_state { more, whole, refused };
// Takes up to n bytes (what belongs to this frame; *used says how many): more while the
// frame is not whole, whole once it is (nothing after it is taken), refused for a length
// beyond the bound or no memory for the body.
cas__frame_state cas__frame_take(cas__frame_t *frame, const unsigned char *data, size_t n, size_t *used);
void cas__frame_release(cas__frame_t *frame);

// Puts a connection with its whole request frame into the ring, which then owns both: 0.
// kNoRoom when the ring is full (the listen loop is woken through cas__wake_fd once there
// is room); 103 once the stop sequence has begun.
int cas__queue_request(int sockfd, int socktype, sec_buffer_desc *frame);
// Trace record 43 (the ring is full, with its size), once for each request that waits.
void cas__trace_ring_full();
// The "server busy" reply, sent without waiting (the caller closes the connection).
void cas__busy_reply(int sockfd);
int cas__dequeue_request(cas__rqueue_elem_t **element);
void cas__cleanup_request(cas__rqueue_elem_t *element);
int cas__start_dispatcher_thread();
int cas__thread_pool_init();
int cas__start_worker_threads();
void cas__thread_cleanup(cas__thread_t *record);
[[noreturn]] void cas__server_cleanup();

// ---- Random seeder -------------------------------------------------------------------------
int cas__start_randseeder_thread();
void cas__random_generator(unsigned int length, unsigned char *buffer);

// ---- Host keys and trusted host list -------------------------------------------------------
int cas__setup_has();

// ---- Registry and servers ------------------------------------------------------------------
using cas__handler_t = int (*)(cas__rqueue_elem_t *element, sec_buffer_t request,
                               sec_buffer_t reply);
struct cas__svc_handler_t {
    zt_uint32_t request;
    cas__handler_t handler;
};
struct cas__regy_entry_t {
    zt_uint32_t id;
    int version;
    int count;
    cas__svc_handler_t *reqhandles;
};
struct cas__registry_t {
    pthread_mutex_t mutex;
    int size, count;
    cas__regy_entry_t *services;
};
extern cas__registry_t CAS_REGISTRY;

int cas__registry_init();
int cas__register_service(const cas__regy_entry_t *entry);
int cas__register_services();
int cas__register_hba();                 // the 'hbas' table (svcs/hba)
int cas__register_cas();                 // 'cais' registers nothing
int cas__select_service_handler(cas_xdata_t reply, cas__handler_t *handler);
int cas__make_unix_server();
int cas__make_tcp_server();
[[noreturn]] void cas__listen_for_requests();
// The listening socket and its path, for the stop sequence; -1 when none.
extern int cas__unix_server_fd;
extern int cas__tcp_server_fd;
// Written to wake the listen loop when the stop sequence begins.
extern int cas__wake_fd[2];

// ---- Trace -----------------------------------------------------------------------------------
// Whether the Info category's level is one of those given.
bool info_level_is(std::initializer_list<int> levels);
pid_t thread_id();

} // namespace zt::casd
