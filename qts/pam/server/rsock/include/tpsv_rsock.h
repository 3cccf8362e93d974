// The daemon's own UDP socket ("Remote socket") and its heartbeating thread. The socket
// is not bound: it sends from a port the system chooses. Its users: the heartbeating
// thread, which repeats the latest heartbeat of every IP network to the neighbour's
// daemon port every 2 s beside the module's own heartbeats; the loopback delivery of
// relayed messages; the interface queries, on its descriptor. Packets from peers never
// arrive here (the modules receive them).
//
// The heartbeating thread also watches the daemon: when the main thread's periodic
// check has not run for 15 adapter death intervals (at most 360 s; 5 s with
// HB_DEBUG_BLOCKED_DAEMON=YES), or the process used more than 90 % of a processor over
// about 30 s, it records an error-log entry (TS_THREAD_STUCK_ER, TS_CPU_USE_ER), prints
// 2523-253 or 2523-252 and aborts the process one second later.
#ifndef TPSV_RSOCK_H
#define TPSV_RSOCK_H

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <tpsv_types.h>

struct packet_str;

class Hb_Rsock_Base {
public:
    Hb_Rsock_Base() : myError(0) {}
    virtual ~Hb_Rsock_Base() = default;
    // The last error code (an errno value), 0 when none.
    virtual long Error() = 0;
    // Sends length bytes of buffer to the IPv4 address word destination[0] at port
    // destination[1] (0: the daemon port).
    virtual Hb_Rc send(const unsigned long destination[2], char *buffer, int length, int flags) = 0;
    // Nothing is received on this socket: Hb_Failure without a packet.
    virtual Hb_Rc receive(unsigned long from[2], packet_str **packet, int &length) = 0;
    // Sends a daemon packet (76 + len bytes) to its to_id's address at the daemon port.
    virtual Hb_Rc send_buffer(void *packet) = 0;
    virtual int socket() const = 0;

    Hb_Rsock_Base(const Hb_Rsock_Base &) = delete;
    Hb_Rsock_Base &operator=(const Hb_Rsock_Base &) = delete;

protected:
    long myError;
};

class Hb_Rsock : public Hb_Rsock_Base {
public:
    // Port 0 means HB_SOCKET. Creates the socket (a failure records TS_RSOCK_ER, prints
    // 2523-039 or 2523-040 and ends the process with exit status 1) and starts the
    // heartbeating thread (exit status 8 when it cannot be started).
    explicit Hb_Rsock(unsigned long port);
    // Ends the heartbeating thread (at its next step: a stop flag rather than a cancel)
    // and joins it, removes it from the thread table and closes the socket.
    ~Hb_Rsock() override;

    long Error() override { return myError; }
    Hb_Rc send(const unsigned long destination[2], char *buffer, int length, int flags) override;
    Hb_Rc receive(unsigned long from[2], packet_str **packet, int &length) override;
    Hb_Rc send_buffer(void *packet) override;
    int socket() const override { return sock; }
    int elementsReceived() const { return 0; }

    // Half-second ticks without a main-thread check after which the process is aborted;
    // recomputed by the thread every cycle.
    int Hb_Rsock_hb_thread_num_loops_main_thread_is_dead = 0;

private:
    static void *heartbeating_thread(void *self);
    void run();
    // Sleeps us microseconds; true as soon as the destructor asks the thread to end.
    bool wait_for_stop(long us);

    int sock = -1;
    int port = 0;
    pthread_t heartbeat_thread_id{};
    bool thread_started = false;
    std::mutex stop_lock;
    std::condition_variable stop_cv;
    bool stopping = false;
};

// The daemon's socket (null until start-up makes it).
extern Hb_Rsock *Rsock;
// Start-up's and the exit path's hands on it.
void create_Rsock(int port);
void delete_Rsock(); // nothing when there is none
int Rsock_elementsReceived();
Hb_Rc Rsock_receive(packet_str **packet, int *length);
// The socket's descriptor for interface queries (-1 when there is none).
int tpsv_udp_socket();
// The socket a relayed message for this node leaves from to its loopback port: bound to
// 127.0.0.1 at a port below 1024, which only root may bind, so that the reliable
// messaging library tells the daemons' relay from any local user's datagram. Made at the
// first use (main thread); Rsock's when no such port could be bound, whose deliveries
// the library then drops.
int tpsv_relay_socket();

// Half-second ticks counted by the heartbeating thread; the main thread's periodic
// check sets it to 0.
extern std::atomic<int> main_thread_is_alive;

// ---- the thread's rules, apart for their tests ---------------------------------------

// The tuning of the heartbeating thread. Tests shorten its steps before the socket is
// made; the daemon keeps these values.
struct hb_thread_tuning {
    long sleep_us = 500000;        // one step
    int num_sleeps = 4;            // steps of a cycle
    int slept_too_long_sec = 1;    // a longer gap between steps ends the cycle at once
    int dead_sec_multiplier = 15;  // adapter death intervals without a main-thread check
    int dead_max = 720;            // ticks, at most
    int debug_dead = 10;           // ticks, with HB_DEBUG_BLOCKED_DAEMON=YES
    int cpu_cycles = 15;           // the processor use is measured every this many cycles
    int cpu_min_sec = 14;          // over more than this many seconds
    int cpu_percent = 90;          // and may not pass this share of one processor
};
extern hb_thread_tuning hb_tuning;

// Ticks without a main-thread check that end the daemon, for the slowest adapter death
// interval (seconds; 0 while not computed, taken as unsigned): 15 intervals in
// half-second ticks, at most 720; 720 for 0; 10 when debugging a blocked main thread.
int hb_main_thread_dead_limit(int slowest_adapter_death_interval_sec, bool debugging,
                              const hb_thread_tuning &t = hb_tuning);
// Whether the processor ticks used over the elapsed clock ticks pass the limit.
bool hb_cpu_use_exceeded(long elapsed_ticks, long cpu_ticks, long ticks_per_second,
                         const hb_thread_tuning &t = hb_tuning);

// Datagrams the modules handed the daemon, counted as they come in (any thread reads).
extern std::atomic<unsigned long> tpsv_packets_taken;
// The input rate (datagrams a second) above which a processor share past the limit is
// work the daemon was given, not a loop of its own: a flood is shed, never a reason to
// exit. The cluster's own traffic is tens a second.
constexpr long HB_FLOOD_PACKETS_PER_SECOND = 1000;
// Whether packets taken over the elapsed clock ticks explain the processor use.
bool hb_cpu_use_is_work(long elapsed_ticks, unsigned long packets, long ticks_per_second);

#endif
