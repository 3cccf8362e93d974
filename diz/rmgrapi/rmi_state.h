// The one library state record rmi_API and the one-time initialisation. The API mutex
// guards the state, the lock, the server and scheduler fields, the dispatcher count and
// the descriptor word; it is taken before, never after, any other library mutex.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <cu_cluster.h>

struct rmi_cdb;
struct rmi_rmcp;

enum rmi_api_state : int32_t {
    RMI_STATE_NONE = 0,      // not initialised
    RMI_STATE_ACTIVE = 1,    // serving the daemon
    RMI_STATE_QUIESCING = 2, // ending its connections
    RMI_STATE_QUIESCED = 3,  // the last dispatcher has left; rm_term may release
};

struct rmi_rm_lock {
    int32_t held;     // 1 while the lock is held
    int32_t fd;       // -1 when none
    int16_t instance; // the locked 4-byte range, -1 when none
};

struct rmi_api_t {
    int32_t conversion;      // zt_pmsg_client_values_built_conv_without_alloc_1(0); must be non-zero
    pthread_mutex_t mutex;   // the API mutex
    int32_t state;           // rmi_api_state
    cu_cluster_info_t cluster;
    rmi_rm_lock lock;
    rmi_cdb *cdb;
    rmi_rmcp *rmcp;          // the library token
    int32_t listen_fd;
    pthread_t server;
    int32_t server_state;    // 0 not running, 1 running, 2 cancel requested
    pthread_t scheduler;
    int32_t scheduler_running;
    int32_t dispatchers;     // manager threads inside DispatchRequests
    int32_t descriptor;      // -1 from rm_init on: the library offers no descriptor
    pthread_mutex_t sched_mutex;
    pthread_cond_t sched_cond;
    pthread_mutex_t dispatch_mutex; // blocked dispatchers wait on conditions of their own
    int32_t dispatch_ended;  // the scheduler has ended: dispatchers return
};

extern rmi_api_t rmi_API;
// 0 when the one-time initialisation succeeded, else the error every rm_init returns.
extern int rmi_one_time_init_status;

// Runs the one-time initialisation (pthread_once); every entry point calls it first.
void rmi_init_once(void);
