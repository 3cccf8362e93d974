// The adapter health worker. The main thread asks through one queue and reads the
// answers from another; the worker is the only user of the health library after
// initIPv4. The diagnostics file lives beside the log and is rotated like it, opened
// only when it is a regular file of our own.
#include "nim_netmon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <netmon.h>
#include <cu_clock.h>
#include <tpsv_mem.h>
#include <zt_safefile.h>

#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_process.h"
#include "nim_threads.h"

namespace {

// Runs the health library's checks on a worker thread and keeps the main thread's request state in
// step with the answers. activate or invoke_once queues a mission, find_adapter_status on the
// worker queues one answer and raises attentionSemaphore, and handle_response takes it, reports a
// change and, for periodic probing, sets the timer that calls activate again. initIPv4 has to come
// before the first check, as it sets up the library and the addresses. request_state and
// last_answer stay with the main thread, while pending and is_netmon_thread_working tell it when
// the worker has let go of the library.
constexpr int kAttempts = 4;
constexpr int kAttemptPauseUsec = 800000;
constexpr int kScheduleSeconds = 4;
constexpr long kDiagWrapSize = 102400;

void stamp(char *out, size_t size)
{
    const time_t t = time(nullptr);
    struct tm tmv;
    strftime(out, size, "%m/%d %H:%M:%S ", localtime_r(&t, &tmv));
}

void myErrFunc(int code)
{
    FILE *f = netmon_thread_ptr != nullptr ? netmon_thread_ptr->get_netmon_log_fp() : nullptr;
    if (f != nullptr) {
        fprintf(f, "ERRFUNC CALLED WITH %d.\n", code);
        fflush(f);
    }
}

int map_trampoline(struct sockaddr_in *address, char *ifname)
{
    // The callback has no object argument, so the global must point to the object before the
    // library first calls back.
    return netmon_thread_ptr->map_function(address, ifname);
}

} // namespace

netmon_thread::netmon_thread()
{
    create_standard_thread(&netmon_thread_id, thread_main, this, NIM_NETMON_STACK);
}

const char *netmon_thread::netmon_response_string(int response)
{
    static const char *const texts[] = {"Invalid State",
                                        "Unkown adapter state",
                                        "Adapter is up",
                                        "Adapter is down",
                                        "Adapter seems down",
                                        "Adapter is misconfigured",
                                        "Error while executing netmon"};
    // The texts stand in the order of netmon_response_t; a number outside 0 to 6, say 7, gives the
    // first one. A new response needs both a text and a wider bound here.
    return texts[response >= 0 && response <= 6 ? response : 0];
}

void netmon_thread::diag_fopen()
{
    const int fd = zt::open_owned_file(diagFile, O_WRONLY | O_CREAT | O_APPEND, 0644, nullptr);
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            ::close(fd);
        // Standard error leads to the module log once nim_log has opened its file, so the
        // diagnostics then end up there.
        diagfp = stderr;
        return;
    }
    char when[32];
    stamp(when, sizeof when);
    fprintf(f, "--------------------\n%s PID=%d start writing %s\n", when, static_cast<int>(getpid()), diagFile);
    fflush(f);
    fsync(fd);
    diagfp = f;
}

void netmon_thread::diag_fclose()
{
    if (diagfp != nullptr && diagfp != stderr)
        fclose(diagfp);
    diagfp = nullptr;
}

void netmon_thread::diag_wrap()
{
    struct stat st;
    if (diagFile[0] == '\0' || lstat(diagFile, &st) != 0 || st.st_size < kDiagWrapSize)
        return;
    nim_rotate_generations(diagFile, nim_log_p);
    // At the first initIPv4 nothing is open yet and nmInit is given the file. Later the library
    // still holds the stream that diag_fclose closes, so it must get the new one before it writes
    // again.
    const bool was_open = diagfp != nullptr;
    diag_fclose();
    diag_fopen();
    if (was_open)
        nmChangeDiagFp(diagfp);
}

int netmon_thread::map_function(const struct sockaddr_in *address, const char *ifname)
{
    // initIPv4 sets map_count to 0, so the first call after it rebuilds the table and reads the
    // environment again; later calls only search.
    if (map_count == 0) {
        strategy = NMS_DEFAULT;
        const char *env = getenv("HA_NIM_NETMON_PING_LOCAL_ADAPTERS");
        if (env != nullptr) {
            if (diagfp != nullptr)
                fprintf(diagfp, "netmon_map_function: HA_NIM_NETMON_PING_LOCAL_ADAPTERS: [%s]\n", env);
            if (strcmp(env, "ALL_OTHERS") == 0)
                strategy = NMS_ALL;
            else if (strcmp(env, "SAME_INTERFACE_TYPE") == 0)
                strategy = NMS_SAME_TYPE;
        }
        // Entries are compared with sin_addr as they stand, so the addresses given to initIPv4
        // must be in network byte order. The local adapter takes the first place, which leaves 63
        // for the others.
        map_Nmap[0] = {local_adapter, 1};
        int i = 1;
        for (int k = 0; k < num_other_adapters && i < NIM_NETMON_MAX_ADAPTERS; ++k)
            map_Nmap[i++] = {other_local_adapters[k], 1 | NM_NET_SHARED};
        for (; i < NIM_NETMON_MAX_ADAPTERS; ++i)
            map_Nmap[i] = {0, -1};
        map_count = NIM_NETMON_MAX_ADAPTERS;
    }
    const uint32_t a = address->sin_addr.s_addr;
    // The interface name's first two bytes as a little-endian number: its type.
    const unsigned char *n = reinterpret_cast<const unsigned char *>(ifname);
    const int type = n[0] == 0 ? 0 : n[0] | (n[1] << 8);
    for (int i = 0; i < map_count; ++i) {
        if (map_Nmap[i].net == -1 || map_Nmap[i].addr != a)
            continue;
        int id = map_Nmap[i].net;
        // The type replaces the number 1 and the shared bit is kept. For en0 the bytes 0x65 and
        // 0x6e give type 0x6e65, as they do for en1.
        if (strategy == NMS_SAME_TYPE)
            id = (id & NM_NET_SHARED) | type;
        if (diagfp != nullptr) {
            char t[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &address->sin_addr, t, sizeof t);
            fprintf(diagfp, "netmon_map_function: address 0x%x (%s) FOUND. ID 0x%x\n", ntohl(a), t, id);
        }
        return id;
    }
    // For an address outside the table, ALL_OTHERS answers as for a listed other adapter,
    // SAME_INTERFACE_TYPE goes by the interface name, and the default gives -1.
    switch (strategy) {
    case NMS_ALL:
        return 1 | NM_NET_SHARED;
    case NMS_SAME_TYPE:
        return type | NM_NET_SHARED;
    default:
        return -1;
    }
}

void netmon_thread::initIPv4(const char *diag_path, uint32_t local, int n_local, const uint32_t *locals,
                             int n_remote, const uint32_t *remotes, netmon_answer *answer)
{
    // The library is used by one thread at a time: the worker finishes first.
    if (!wait_until_thread_idle())
        nim_logf(1, "netmon thread seems to be stuck.\n");
    snprintf(diagFile, sizeof diagFile, "%s", diag_path);
    local_adapter = local;
    num_other_adapters = n_local < NIM_NETMON_MAX_ADAPTERS ? n_local : NIM_NETMON_MAX_ADAPTERS;
    if (num_other_adapters > 0)
        memcpy(other_local_adapters, locals, sizeof(uint32_t) * static_cast<size_t>(num_other_adapters));
    // The ping list is replaced only when its length changes: 3 addresses after 3 are copied over
    // the old ones, 0 after 3 frees the list and leaves a null pointer with count 0. A failed
    // calloc also sets the count to 0, so the copy below is skipped.
    if (n_remote != nm_num_ping_ip) {
        free(nm_ping_ip_list);
        nm_ping_ip_list = n_remote > 0 ? static_cast<uint32_t *>(calloc(static_cast<size_t>(n_remote), 4)) : nullptr;
        nm_num_ping_ip = nm_ping_ip_list != nullptr ? n_remote : 0;
    }
    if (nm_num_ping_ip > 0)
        memcpy(nm_ping_ip_list, remotes, sizeof(uint32_t) * static_cast<size_t>(nm_num_ping_ip));
    diag_wrap();
    map_count = 0;
    int rc;
    if (is_first_init) {
        diag_fopen();
        rc = nmInit(myErrFunc, map_trampoline, diagfp);
        is_first_init = 0;
    } else {
        rc = nmReconfigure();
    }
    // Success gives UNKNOWN, not UP: the library knows the adapter, but only a check finds its
    // health. The result goes to the caller alone; last_answer is left as it was.
    if (rc != 0) {
        *answer = {NIM_NETMON_INTERNAL_ERROR, rc, errno};
        nim_logf(1, "Error in initializing netmon library. Code: %d\n", rc);
    } else if (nmGetAdapterByPaddr(local) != nullptr) {
        *answer = {NIM_NETMON_ADAPTER_UNKNOWN, 0, 0};
    } else {
        *answer = {NIM_NETMON_ADAPTER_IS_MISCONFIGURED, 0, 0};
        nim_logf(1, "Adapter is not configured (error in nmGetAdapterByPaddr())\n");
    }
}

void netmon_thread::activate()
{
    // Only a warning here, while invoke_once gives up: this mission is queued as well. The first
    // answer then sets the timer, and the second, finding the state SCHED, does not set another.
    if (request_state.state == NIM_NETMON_REQ_STATE_DISPATCHED ||
        request_state.state == NIM_NETMON_REQ_STATE_DISPATCHED_ONCE)
        nim_logf(1, "Dispatching netmon request while another in progress.\n");
    request_state.state = NIM_NETMON_REQ_STATE_DISPATCHED;
    queue_mission(NIM_NETMON_FIND_ADAPTER_STATUS);
}

void netmon_thread::invoke_once()
{
    if (request_state.state == NIM_NETMON_REQ_STATE_DISPATCHED ||
        request_state.state == NIM_NETMON_REQ_STATE_DISPATCHED_ONCE) {
        nim_logf(1, "Dispatching netmon request while another in progress.\n");
        return;
    }
    // This also ends periodic probing: a timer still pending finds a state other than SCHED in
    // schedule_fct and lapses.
    request_state.state = NIM_NETMON_REQ_STATE_DISPATCHED_ONCE;
    queue_mission(NIM_NETMON_FIND_ADAPTER_STATUS);
}

void netmon_thread::deactivate()
{
    if (request_state.state == NIM_NETMON_REQ_STATE_SCHED && request_state.netmon_timer_id != 0 &&
        main_thread_timer_p != nullptr)
        main_thread_timer_p->unschedule(request_state.netmon_timer_id);
    request_state.netmon_timer_id = 0;
    // A mission already queued still runs; its answer updates last_answer, but in state IDLE
    // handle_response schedules nothing more.
    request_state.state = NIM_NETMON_REQ_STATE_IDLE;
}

void netmon_thread::schedule_fct(void *self)
{
    auto *t = static_cast<netmon_thread *>(self);
    t->request_state.netmon_timer_id = 0;
    if (t->request_state.state == NIM_NETMON_REQ_STATE_SCHED)
        t->activate();
}

void netmon_thread::schedule()
{
    request_state.state = NIM_NETMON_REQ_STATE_SCHED;
    timeval now;
    GET_TIME_OF_DAY(now);
    request_state.netmon_timer_id = main_thread_timer_p->delta_schedule(schedule_fct, this, now, {kScheduleSeconds, 0});
}

void netmon_thread::queue_mission(netmon_action_t action)
{
    netmon_mission *m;
    cpp_malloc(reinterpret_cast<void **>(&m), sizeof *m, "netmon_mission");
    m->action = action;
    // Raised before queueing: the worker could otherwise finish first and take the count below
    // zero, or wait_until_thread_idle could miss a waiting mission.
    pending.fetch_add(1);
    work_for_netmon.queueElement(m);
}

// Queued rather than called directly, so that nmClose runs on the worker after the missions ahead
// of it. No answer follows.
void netmon_thread::close() { queue_mission(NIM_NETMON_DISCONNECT); }

void netmon_thread::get_response(netmon_answer *answer)
{
    void *x = nullptr;
    result_from_netmon.dequeElement(&x);
    *answer = *static_cast<netmon_answer *>(x);
    ccst_free(x);
}

void netmon_thread::handle_response(bool act)
{
    netmon_answer a;
    get_response(&a);
    nim_logf(4, "netmon response: %d\n", a.response);
    // Only a change acts: from UNKNOWN, the answers UP, UP, DOWN call open_bcast once and
    // close_bcast once. A change taken with act false still becomes last_answer, so the same
    // answer with act true later is no change.
    if (a.response != last_answer.response) {
        nim_logf(2, "netmon response: %s\n", netmon_response_string(a.response));
        if (act) {
            if (a.response == NIM_NETMON_ADAPTER_IS_UP)
                local_adapter_p->open_bcast();
            else
                local_adapter_p->close_bcast();
            send_adapter_status_notification(a);
        }
    }
    last_answer = a;
    if (request_state.state == NIM_NETMON_REQ_STATE_DISPATCHED)
        schedule();
    else if (request_state.state == NIM_NETMON_REQ_STATE_DISPATCHED_ONCE)
        request_state.state = NIM_NETMON_REQ_STATE_IDLE;
}

void netmon_thread::send_adapter_status_notification(const netmon_answer &a)
{
    // The daemon's adapter state of each answer; up, down and no traffic carry the
    // library's code, an error also its errno.
    nim_adapter_status_t st{};
    // The names do not pair up: netmon's DOWN becomes IF_FLAG_DOWN, and NO_TRAFFIC becomes the
    // daemon's IS_DOWN. Fields not set here stay 0 from st{}.
    switch (a.response) {
    case NIM_NETMON_ADAPTER_IS_UP:
    case NIM_NETMON_ADAPTER_IS_DOWN:
    case NIM_NETMON_ADAPTER_NO_TRAFFIC:
        st.state = a.response == NIM_NETMON_ADAPTER_IS_UP     ? HA_NIM_ADAPTER_IS_UP
                   : a.response == NIM_NETMON_ADAPTER_IS_DOWN ? HA_NIM_ADAPTER_IF_FLAG_DOWN
                                                              : HA_NIM_ADAPTER_IS_DOWN;
        st.error_code = a.netmon_code;
        break;
    case NIM_NETMON_ADAPTER_IS_MISCONFIGURED:
        st.state = HA_NIM_ADAPTER_IS_MISCONFIGURED;
        break;
    default:
        st.state = HA_NIM_ADAPTER_NETMON_ERROR;
        st.error_code = a.netmon_code;
        st.errno_val = a.errno_val;
    }
    NIM_message m(command_receive_thread_ptr != nullptr ? command_receive_thread_ptr->get_nim_comm_ptr() : nullptr,
                  NIM_MSG_MAXIMUM, nullptr);
    m.pack_adapter_status(nim_version, st);
    nim_send_and_log(m, 2, "Adapter status successfully sent.\n", "Error when sending adapter status: stat %d\n");
}

bool netmon_thread::wait_until_thread_idle()
{
    // A request still queued counts as work: the library is the worker's until it ran.
    for (int i = 0; i < 8; ++i) {
        if (is_netmon_thread_working.load() == 0 && pending.load() == 0)
            return true;
        sleep(1);
    }
    return is_netmon_thread_working.load() == 0 && pending.load() == 0;
}

void netmon_thread::queue_response(const netmon_answer &a)
{
    netmon_answer *copy;
    cpp_malloc(reinterpret_cast<void **>(&copy), sizeof *copy, "netmon_answer");
    *copy = a;
    result_from_netmon.queueElement(copy);
    attentionSemaphore.incrementCount();
}

// Each path queues exactly one answer. Without it the state would stay DISPATCHED until
// deactivate: handle_response would not set the timer, and invoke_once would refuse new checks.
void netmon_thread::find_adapter_status()
{
    is_netmon_thread_working.store(1);
    diag_wrap();
    char when[32];
    int rc = 0;
    if (nmPoll() == 1)
        rc = nmReconfigure();
    if (rc != 0) {
        queue_response({NIM_NETMON_INTERNAL_ERROR, rc, errno});
        return;
    }
    int status = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        usleep(kAttemptPauseUsec);
        if (nmPoll() == 1 && (rc = nmReconfigure()) != 0) {
            queue_response({NIM_NETMON_INTERNAL_ERROR, rc, errno});
            return;
        }
        nmAdapter a = nmGetAdapterByPaddr(local_adapter);
        if (a == nullptr) {
            queue_response({NIM_NETMON_ADAPTER_IS_MISCONFIGURED, 0, 0});
            // Runs after the answer, so the main thread need not wait for it; the working flag is
            // still set, which makes initIPv4 wait.
            nmReconfigure();
            return;
        }
        status = nmAdapterGetStatus(a);
        stamp(when, sizeof when);
        if (diagfp != nullptr)
            fprintf(diagfp, "%s nmAdapterGetStatus() returned %d\n", when, status);
        const bool done = status == NMSTATUS_UP;
        if (diagfp != nullptr) {
            fprintf(diagfp, "%s Attempt %d: adapter %s\n", when, attempt, done ? "succeeded" : "failed");
            fflush(diagfp);
        }
        if (done) {
            queue_response({NIM_NETMON_ADAPTER_IS_UP, 0, 0});
            return;
        }
        // DOWN and UNKNOWN are worth another attempt; any other status ends the check, with the
        // status itself as the code.
        if (status != NMSTATUS_DOWN && status != NMSTATUS_UNKNOWN) {
            queue_response({NIM_NETMON_INTERNAL_ERROR, status, errno});
            return;
        }
    }
    // The last attempt alone decides: DOWN three times and then UNKNOWN is reported as no traffic.
    if (status == NMSTATUS_UNKNOWN)
        queue_response({NIM_NETMON_ADAPTER_NO_TRAFFIC, -1, 0});
    else
        queue_response({NIM_NETMON_ADAPTER_IS_DOWN, 0, 0});
}

void *netmon_thread::thread_main(void *self)
{
    auto *t = static_cast<netmon_thread *>(self);
    for (;;) {
        void *x = nullptr;
        t->work_for_netmon.dequeElement(&x);
        const netmon_action_t action = static_cast<netmon_mission *>(x)->action;
        ccst_free(x);
        nim_logf(4, "netmon_thread_main: got a netmon request.\n");
        switch (action) {
        case NIM_NETMON_FIND_ADAPTER_STATUS:
            t->find_adapter_status();
            break;
        case NIM_NETMON_DISCONNECT:
            nmClose();
            nim_logf(2, "Netmon thread: file descriptors closed.\n");
            break;
        case NIM_NETMON_EXIT:
            t->is_netmon_thread_working.store(0);
            t->pending.fetch_sub(1);
            return nullptr;
        default:
            nim_logf(1, "Invalid request from main thread to netmon thread: %d\n", action);
        }
        // fetch_sub returns the count before the change: with two missions, 2 leaves the flag
        // alone and 1 clears it. pending reaches 0 a moment before the flag does, and a DISCONNECT
        // alone never sets the flag, which is why wait_until_thread_idle tests both.
        if (t->pending.fetch_sub(1) == 1)
            t->is_netmon_thread_working.store(0);
    }
}
