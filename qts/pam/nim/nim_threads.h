// The threads around the main thread: the command receive thread, which tells the main
// thread that a daemon message waits (the main thread reads it), and the send and
// receive threads of the local adapter. Each hands its work over through a SafeQueue
// or a semaphore and wakes the main thread through attentionSemaphore.
#ifndef NIM_THREADS_H
#define NIM_THREADS_H

#include <pthread.h>
#include <sys/time.h>

#include <atomic>

#include <nim_message.h>
#include <tpsv_safequeue.h>
#include <tpsv_timer.h>

class command_receive_thread {
public:
    // Takes the connection; starts the thread.
    explicit command_receive_thread(NIM_comm *comm);
    command_receive_thread(const command_receive_thread &) = delete;
    command_receive_thread &operator=(const command_receive_thread &) = delete;

    // Command thread: a message is readable; waits until the main thread has read it.
    void incoming_command_arrived();
    // Main thread side.
    bool has_command_arrived() const { return incoming_command_sem.count() > 0; }
    void handle_incoming_command();
    void command_process_complete();
    NIM_comm *get_nim_comm_ptr() const { return nim_comm_ptr.load(); }
    // Ends the connection: the thread stops watching it, the socket is closed and its
    // file removed (when it is still the daemon's). The object itself stays, since the
    // thread is never joined.
    void close_connection();
    // The uid the daemon's end runs as (the owner its socket file must have).
    uid_t daemon_uid = 0;

private:
    static void *thread_main(void *self);

    CountingSemaphore incoming_command_sem;
    CountingSemaphore receive_thread_can_select;
    std::atomic<NIM_comm *> nim_comm_ptr;
    std::atomic<bool> closing{false};
    pthread_t command_receive_thread_id{};
};

// Requests of the send thread; each owns its packet until the thread has sent it.
enum send_thread_req_type { SEND_QUEUE_REQ_START_HB = 1, SEND_QUEUE_REQ_PACKET = 2, SEND_QUEUE_REQ_ECHO_PACKET = 3,
                            SEND_QUEUE_REQ_STOP_HB = 4 };

struct send_thread_queue_elem {
    send_thread_req_type req_type;
    nim_adap_addr_union_t addr;
    int pack_len;
    void *msg;
    timeval how_often;
};

// The send thread: every packet of the module leaves here. While heartbeating it waits
// for a request no later than the next heartbeat is due (and at most a second, so that
// its clock check runs), then runs its own timer queue, where the heartbeats are sent:
// a heartbeat leaves on time whatever the queue does, and intervals below a second work.
class send_thread {
public:
    send_thread();
    send_thread(const send_thread &) = delete;
    send_thread &operator=(const send_thread &) = delete;

    // Main thread. Each request owns its packet from now on.
    void queue_hb_packet(const nim_adap_addr_union_t &addr, void *packet, int length, timeval how_often);
    void queue_non_hb_packet(const nim_adap_addr_union_t &addr, void *packet, int length);
    void queue_echo_packet(const nim_adap_addr_union_t &addr, void *packet, int length);
    void stop_sending_hb(const nim_adap_addr_union_t &addr);
    bool is_thread_idle_fct() const { return is_thread_idle.load() != 0; }
    int get_Q_size() const { return packet_queue.numElements(); }
    // A packet not passed on: freed and counted in dropped.
    void drop(void *packet);
    bool any_packet_in_Q() const { return packet_queue.numElements() > 0; }

private:
    // One pass of the loop: the clock check and the due heartbeats while heartbeating,
    // then at most one request, waited for at most until the next heartbeat is due.
    void pass();
    static void *thread_main(void *self);
    static void hb_timer_fct(void *self);
    void queue(send_thread_req_type type, const nim_adap_addr_union_t &addr, void *packet, int length,
               timeval how_often = {0, 0});
    void serve(send_thread_queue_elem *e);
    void stop_heartbeating();

    SafeQueue packet_queue;
    CountingSemaphore requests; // one count per queued request: the deadline wait
    nim_adap_addr_union_t hb_packet_dest{};
    void *heartbeat_packet = nullptr;
    int hb_packet_len = 0;
    bool is_heartbeating = false;
    std::atomic<int> is_thread_idle{1};
    timeval how_often{1000, 0};
    Timer *send_thread_timer_p;
    timer_id_t send_hb_timer_id = 0;
    timeval last_pass{0, 0};
    pthread_t send_thread_id{};
};

enum rcv_thread_packet_type { RCV_QUEUE_PACKET = 1, RCV_QUEUE_RAW_PACKET = 2 };

struct receive_thread_queue_elem {
    rcv_thread_packet_type packet_type;
    nim_adap_addr_union_t addr;
    int pack_len;
    void *msg;
};

// Packets that may wait for the main thread; beyond, a packet is dropped and counted,
// so that a flood cannot grow the process.
constexpr int NIM_RECEIVE_QUEUE_MAX = 2500;

class receive_thread {
public:
    receive_thread();
    receive_thread(const receive_thread &) = delete;
    receive_thread &operator=(const receive_thread &) = delete;

    void enable() { is_enabled.store(1); }
    void disable()
    {
        is_disabled_ack.store(0);
        is_enabled.store(0);
    }
    // Receive thread: false (and the acknowledgement set) while disabled.
    bool is_enabled_fct();
    // Main thread: true once after the thread saw the disable.
    bool is_disabled_ack_fct() { return is_disabled_ack.exchange(0) != 0; }
    bool is_packet_available() const { return packet_queue.numElements() > 0; }
    // Takes the oldest packet (main thread).
    void get_packet(nim_adap_addr_union_t *addr, void **packet, int *length, rcv_thread_packet_type *type);
    // Queue a received packet (owned by the queue from now on): false when the queue
    // is full (the packet is freed and counted in dropped).
    bool queue_packet(const nim_adap_addr_union_t &addr, void *packet, int length);
    bool queue_raw_packet(const nim_adap_addr_union_t &addr, void *packet, int length);
    int get_Q_size() const { return packet_queue.numElements(); }
    // A packet not passed on: freed and counted in dropped.
    void drop(void *packet);

private:
    static void *thread_main(void *self);
    bool queue(rcv_thread_packet_type type, const nim_adap_addr_union_t &addr, void *packet, int length);

    SafeQueue packet_queue;
    pthread_t receive_thread_id{};
    std::atomic<int> is_enabled{0};
    std::atomic<int> is_disabled_ack{0};
};

// The main thread's handling of one received packet: a raw one goes to the probe of the
// remote adapter, the watched adapter's heartbeat counts as its life, anything else goes
// to the daemon while the adapter is open.
void handle_incoming_message();

// Sleeps delay_usec when less than that has passed since *last (or the clock went
// back); *last becomes the time read before the sleep.
void pacing_delay(timeval *last, int delay_usec);

#endif
