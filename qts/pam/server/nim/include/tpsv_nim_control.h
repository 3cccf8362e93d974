// The daemon's side of its network interface modules. NIM_control drives one module
// process: it chooses and starts the program, owns the stream connection to it with a
// sending and a receiving thread, turns the daemon's requests into commands, watches the
// module's liveness, restarts it a bounded number of times and at last disables the
// local adapter. nim_handlers_daemon receives the module's reports (what concerns the
// layers above goes through tpsv_nim_listener); the timed actions run on the daemon's
// timer queue. Everything but the two thread functions runs on the main thread; the
// threads touch only the controller's two queues and its socket.
#ifndef TPSV_NIM_CONTROL_H
#define TPSV_NIM_CONTROL_H

#include <pthread.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>

#include <nim_message.h>
#include <tpsv_safequeue.h>
#include <tpsv_ids.h>
#include <tpsv_timer.h>
#include <tpsv_types.h>

enum nim_control_state_t {
    NIM_STATE_NO_NIM = 1,
    NIM_STATE_NOT_CONNECTED = 2,
    NIM_STATE_WAIT_OPEN = 3,
    NIM_STATE_OPEN = 4,
    NIM_STATE_HEARTBEATING = 5,
    NIM_STATE_WAIT_DEATH = 6,
    NIM_STATE_DEL_OBJECT = 7
};

constexpr int NIM_CONTROL_MAGIC = 0x08021997;
constexpr int NIM_CONTROL_MAX = 32;
// Messages from one module that wait for the main thread; a further one is dropped.
constexpr int NIM_MAX_QUEUED_FROM_NIM = 2500;
constexpr const char *NIM_DEFAULT_IP_PROGRAM = "/usr/sbin/kestiv/bin/ifmod_ip";
constexpr const char *NIM_NO_PROGRAM = "no NIM defined";

class NIM_control {
public:
    // Enters the controller in the table's lowest free slot (state NO_NIM). The table
    // holds 32: a 33rd is refused like a failed fork (its run never starts a module
    // and the restart policy gives it up); is_in_table tells.
    NIM_control();
    // State DEL_OBJECT or NO_NIM only. Releases the queues, unschedules every timer the
    // controller holds (no callback reaches freed memory) and empties its slot.
    ~NIM_control();
    NIM_control(const NIM_control &) = delete;
    NIM_control &operator=(const NIM_control &) = delete;

    // Chooses the program, parameters and log name for the network offset.
    void init(int offset);
    // Starts the module process, makes the connection, arms the dead-module check and
    // starts the two threads.
    void run();
    // The commands; each does nothing but log message 871 in a state it does not fit.
    void open(int offset);
    void start_hb(int length, const void *packet);
    void stop_hb();
    void start_monitor();
    void stop_monitor();
    // A daemon packet to the destination (network order); PING_ACK goes to port 7, a
    // relayed message to the port it carries, everything else to HB_SOCKET.
    void send_msg(int length, const void *packet, uint32_t destination);
    // The payload of a relayed-message packet straight to 127.0.0.1 at its port, from
    // the daemon's UDP socket. Returns the send result.
    int send_msg_to_loopback(int length, const void *packet);
    void close();
    void send_are_you_alive();
    void dms_start();
    void dms_stop();
    void tell_nim_to_exit();

    // Handles at most one queued message of the module. GSread's step.
    void check_incoming_packets();
    void got_eof();
    // Stops the threads and the connection, then restarts the module or gives it up.
    void shutdown(int forced);
    // Reaps the module process once it has ended.
    void check_dead_nim();
    void cancel_disable_timer();

    // The table, in slot order (the placeholder first); null at the end.
    static NIM_control *get_first();
    static NIM_control *get_next(NIM_control *current);
    // The placeholder of slot 0, made on first use; never a module's.
    static NIM_control *placeholder();

    NIM_comm *get_nim_comm_ptr() const { return nim_comm_ptr; }
    void set_restarting() { is_restarting = 1; }
    const nim_statistics_t &get_statistics() const { return statistics; }
    pid_t get_nim_pid() const { return pid; }
    bool is_in_table() const { return NIM_control_my_index >= 0; }

    // direction 1 puts into packets_to_nim and takes from packets_from_nim, 0 the other
    // way round. Taking blocks until an element is there.
    void queue_packet(NIM_message *message, int direction);
    void get_packet(NIM_message **message, int direction);

    // --- state, read by the handlers, the timers and the status report ---
    std::atomic<int> threads_should_exit{0};
    std::atomic<int> is_socket_ready{0};
    int magic;
    NIM_comm *nim_comm_ptr = nullptr;
    nim_msg_version_t version = NIM_PROTOCOL_VERSION;
    char logfile_name[256] = {};
    char interface_name[96] = {};
    char device_name[96] = {};
    nim_control_state_t state = NIM_STATE_NO_NIM, old_state = NIM_STATE_NO_NIM;
    uint32_t current_address;
    uint16_t addrtype = NIM_ADDRTYPE_IPV4;
    char pathname[128] = {};
    char parameters[64] = {};
    pid_t pid = 0;
    int network_offset = 0;
    int is_heartbeating = 0, is_monitoring = 0;
    int is_forced_shutdown = 0;
    int is_told_to_terminate = 0;
    int is_restarting = 0;
    int is_retrying_open = 0;
    uint32_t current_downstream_neighbor, current_upstream_neighbor;
    int dead_counter = 0;
    int dead_counter_threshold;
    int not_alive_counter = 0;
    int alive_counter = 0;
    int waiting_alive_response = 0;
    timeval are_you_alive_period;
    nim_statistics_t statistics = {};
    SafeQueue *packets_to_nim;
    SafeQueue *packets_from_nim;
    timer_id_t are_you_alive_timer_id = 0, are_you_alive_resp_timer_id = 0, open_response_timer_id = 0,
               open_retry_timer_id = 0, waiting_for_death_timer_id = 0, waiting_for_death_eof_timer_id = 0,
               pending_disable_timer_id = 0;
    pthread_t send_thread_id{}, rcv_thread_id{};
    int is_send_thread_created = 0, is_rcv_thread_created = 0;
    int logfile_seqno = 0;
    int misconfig_error_log = 0, bind_error_log = 0, netmon_error_log = 0, open_error_log = 0;
    int nim_msg_error_cnt = 0;
    nim_comm_status_t nim_comm_stat = NIM_COMM_STAT_OK;
    int nim_comm_error_code = 0;
    int NIM_control_my_index = -1;
    // Messages of the module dropped because packets_from_nim was full (receive thread).
    std::atomic<unsigned> dropped_from_nim{0};
    // The receive thread could not accept the module's connection (an end of episode).
    std::atomic<int> accept_failed{0};

    // The thread bodies (argument: the controller).
    static void *nim_send_thread_main(void *arg);
    static void *nim_receive_thread_main(void *arg);

private:
    // Queues a packed command, or reports the pack error (2523-272) and drops it.
    void queue_command(NIM_message *m, nim_message_stat_t packed);
    sockaddr_in to_sockaddr(uint32_t address) const;
    int create_nim_thread(pthread_t *id, void *(*fn)(void *), void *arg);
    void prepare_socket_dir(char *dir, size_t size);
    void unschedule_all();

    static NIM_control *NIM_control_array[NIM_CONTROL_MAX];
    static int NIM_control_last_elem;
};

// The daemon's handler set for one received message of one controller.
class nim_handlers_daemon : public NIM_message_handlers {
public:
    explicit nim_handlers_daemon(NIM_control *c) : nim_control_ptr(c) {}
    void open_response(nim_msg_version_t v, nim_open_response_data_t *data, nim_adap_addr_union_t *addr) override;
    void adapter_status(nim_msg_version_t v, nim_adapter_status_t *status) override;
    void remote_adapter_status(nim_msg_version_t v, nim_adap_addr_union_t *addr,
                               nim_adapter_status_t *status) override;
    void incoming_msg(nim_msg_version_t v, nim_adap_addr_union_t *addr, int length, void *packet) override;
    void i_am_alive(nim_msg_version_t v, nim_statistics_t *stats, nim_vendor_info_t *vendor) override;
    void nim_error(nim_msg_version_t v, nim_error_data_t *error) override;

    NIM_control *nim_control_ptr;
};

// Timer callbacks (argument: the controller; they first check its magic).
void check_dead_nim_timer_fct(void *arg);
void wait_for_dead_nim_timer_fct(void *arg);
void check_alive_timer_fct(void *arg);
void no_response_alive_timer_fct(void *arg);
void no_response_open_timer_fct(void *arg);
void nim_open_retry_timer_fct(void *arg);
void disable_adapter_timer_fct(void *arg);
// Argument: the network offset (as an integer in the pointer).
void retry_death_in_family_fct(void *arg);
// Argument unused; reschedules itself every 60 s.
void nim_security_refresh_hb_timer_fct(void *arg);

// The controllers in state NOT_CONNECTED, OPEN or HEARTBEATING (resp. OPEN or
// HEARTBEATING) whose current address is address; NOT_CONNECTED with the interface name.
NIM_control *find_nim_control_by_address(uint32_t address);
NIM_control *find_open_nim_control_by_address(uint32_t address);
NIM_control *find_disc_nim_control_by_interface(const char *name);
void shutdown_NIMs();
void restart_NIMs();
void nim_stop_monitoring();
void nim_resume_monitoring();
void nim_stop_heartbeating();
void nim_resume_heartbeating();
void nim_close_and_reopen_others_same_net(int net);
void dms_start_nims();
void dms_stop_nims();
// "NIM_STATE_NO_NIM" ... in a static buffer; "NIM_STATE_UNKNOWN(n)" for another value.
char *get_nim_state_str(int state);

// ---- what the packet layer asks of the modules ------------------------------------------

struct packet_str;

// Hands length bytes of packet to the module of the local adapter whose current address
// is from_address (a controller OPEN or HEARTBEATING), which sends them to to_address;
// Hb_Failure when no such module is open. The module copies what it needs.
Hb_Rc nim_send_msg(uint32_t from_address, int length, const packet_str *packet, uint32_t to_address);
// A DAEMON_ROUTING_PRM_MESSAGE's body to the local port it names, over the loopback.
void nim_send_msg_to_loopback(int length, const packet_str *packet);
// The module of the adapter with this address starts repeating the heartbeat packet /
// stops heartbeating (nothing when no module is open for it).
void nim_start_hb(uint32_t address, int length, const char *packet);
void nim_stop_hb(uint32_t address);
// Lets every module controller handle one waiting message from its module.
void nim_check_incoming_packets();
// Creates the module controller of an offset and starts it (init, run, open).
void nim_control_start(int offset);
// The open module of the local adapter with that address stops / starts watching the
// upstream neighbour's heartbeats; nothing when none is open.
void nim_stop_monitor(uint32_t local_address);
void nim_start_monitor(uint32_t local_address);

// What the adapter operations ask of the modules: opens the module controller of
// interface name that is not connected (when there is one) for the offset, false when
// none was found; closes the module controller that has the address open, if any; opens
// the module controller of the address (if there is one) for the offset.
bool nim_open_disconnected(const char *interface_name, int offset);
void nim_close_open(uint32_t address);
void nim_open_by_address(uint32_t address, int offset);

// For the status report (tpsv_nim_statistics.cpp, a member of its own, so that the
// tests' doubles can stand in its place): the counters of the open module of a local
// adapter address (packets sent, ICMP sent, received, ICMP received, send errors,
// no-buffer errors, dropped, missed heartbeats in the current group, in all) and its
// process id; false when none is open for it.
bool nim_statistics_by_address(uint32_t address, long long counters[9], long *pid);

// ---- what the modules tell the layers above ---------------------------------------------

// Each slot filled at start-up by the layer that hears it (tpsv_register_layers,
// tpsv_startup.h): a daemon packet a module received goes to the daemon's input (the
// dispatch's, which frees it); a local adapter a module reports up or down to the adapter
// operations; a heartbeat restarted on a network to the heartbeats (the network's record
// dropped and its module stopped, a heartbeat sent at once); a remote adapter reported
// down to the death reports (the upstream neighbour's death told to the leader, the group
// dissolved by a broadcast when the retries are spent). The socket that relayed messages
// leave from is the daemon socket's. An empty slot hears nothing (a packet is freed; no
// relay socket: -1). Main thread.
struct nim_listener {
    void (*packetArrived)(nim_adap_addr_union_t *addr, int length, void *packet) = nullptr;
    void (*enableAdapter)(short offset) = nullptr;
    void (*disableAdapter)(short offset) = nullptr;
    void (*disableHeartbeatInfo)(int offset) = nullptr;
    void (*sendHeartbeat)() = nullptr;
    void (*notifyLeaderOfDeath)(const GSid_t &dead, int retry) = nullptr;
    void (*broadcast)(const GSid_t &from_id, const GSgid_t &group, const GSid_array &list, int kind,
                      const char *body, int len, Hb_Group_Status status) = nullptr;
    int (*relaySocket)() = nullptr;
};
nim_listener &tpsv_nim_listener();

// The smallest and largest INCOMING_MSG packet the daemon takes (a header; a whole
// packet); the message area of a packet.
constexpr int NIM_MIN_INCOMING = 76;
constexpr int NIM_MAX_INCOMING = 9564;

#endif
