// The adapter health worker: runs the health library's slow checks in a thread of its
// own so that the main thread never waits for them. Periodic probing (while the adapter
// is open and no neighbour is watched) asks again 4 s after every answer; each change of
// the answer is reported to the daemon. Single checks are the heartbeat engine's.
#ifndef NIM_NETMON_H
#define NIM_NETMON_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include <tpsv_safequeue.h>
#include <tpsv_timer.h>

enum netmon_action_t { NIM_NETMON_FIND_ADAPTER_STATUS = 1, NIM_NETMON_DISCONNECT = 2, NIM_NETMON_EXIT = 3 };

enum netmon_response_t {
    NIM_NETMON_ADAPTER_INVALID = 0,
    NIM_NETMON_ADAPTER_UNKNOWN = 1,
    NIM_NETMON_ADAPTER_IS_UP = 2,
    NIM_NETMON_ADAPTER_IS_DOWN = 3,
    NIM_NETMON_ADAPTER_NO_TRAFFIC = 4,
    NIM_NETMON_ADAPTER_IS_MISCONFIGURED = 5,
    NIM_NETMON_INTERNAL_ERROR = 6
};

enum netmon_request_state_type_t {
    NIM_NETMON_REQ_STATE_DISPATCHED = 0,
    NIM_NETMON_REQ_STATE_DISPATCHED_ONCE = 1,
    NIM_NETMON_REQ_STATE_SCHED = 2,
    NIM_NETMON_REQ_STATE_IDLE = 3
};

enum netmon_mapping_strategy { NMS_ALL = 0, NMS_SAME_TYPE = 1, NMS_DEFAULT = 2 };

struct netmon_mission {
    netmon_action_t action;
};

struct netmon_answer {
    netmon_response_t response;
    int netmon_code;
    int errno_val;
};

constexpr int NIM_NETMON_MAX_ADAPTERS = 64;

class netmon_thread {
public:
    netmon_thread();
    virtual ~netmon_thread() = default;
    netmon_thread(const netmon_thread &) = delete;
    netmon_thread &operator=(const netmon_thread &) = delete;

    // Main thread, at OPEN: (re)initialises the library.
    void initIPv4(const char *diag_path, uint32_t local, int n_local, const uint32_t *locals, int n_remote,
                  const uint32_t *remotes, netmon_answer *answer);
    // Periodic probing on, and one check for the heartbeat engine (virtual: the tests
    // answer in the worker's place).
    virtual void activate();
    virtual void invoke_once();
    void deactivate();
    void schedule();
    void close();
    bool is_response_available() const { return result_from_netmon.numElements() > 0; }
    void handle_response(bool act);
    void get_response(netmon_answer *answer);
    void get_last_answer(netmon_answer *answer) const { *answer = last_answer; }
    void reset_last_answer() { last_answer.response = NIM_NETMON_ADAPTER_UNKNOWN; }
    static const char *netmon_response_string(int response);
    void send_adapter_status_notification(const netmon_answer &answer);
    bool wait_until_thread_idle();
    uint32_t get_local_adapter_address() const { return local_adapter; }
    FILE *get_netmon_log_fp() const { return diagfp; }
    netmon_request_state_type_t get_state() const { return request_state.state; }

    // The library's map from an interface address to its network number.
    int map_function(const struct sockaddr_in *address, const char *ifname);

protected:
    netmon_answer last_answer{NIM_NETMON_ADAPTER_UNKNOWN, 0, 0};

private:
    static void *thread_main(void *self);
    static void schedule_fct(void *self);
    void find_adapter_status();
    void queue_response(const netmon_answer &a);
    void queue_mission(netmon_action_t action);
    void diag_fopen();
    void diag_fclose();
    void diag_wrap();

    SafeQueue work_for_netmon;
    SafeQueue result_from_netmon;
    pthread_t netmon_thread_id{};
    int is_first_init = 1;
    char diagFile[256] = {};
    FILE *diagfp = nullptr;
    uint32_t local_adapter = 0;
    uint32_t other_local_adapters[NIM_NETMON_MAX_ADAPTERS] = {};
    int num_other_adapters = 0;
    int map_count = 0;
    struct {
        uint32_t addr;
        int net;
    } map_Nmap[NIM_NETMON_MAX_ADAPTERS] = {};
    netmon_mapping_strategy strategy = NMS_DEFAULT;
    struct {
        netmon_request_state_type_t state;
        timer_id_t netmon_timer_id;
    } request_state{NIM_NETMON_REQ_STATE_IDLE, 0};
    std::atomic<int> is_netmon_thread_working{0};
    std::atomic<int> pending{0};
};

#endif
