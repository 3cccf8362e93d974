// The one adapter a module serves. In the IPv4 build: a UDP socket bound to the
// adapter's address and the daemon's port, a second one bound to its broadcast address,
// and, while the heartbeat engine probes a silent neighbour, a raw ICMP socket. In the
// serial build: a tty carrying framed packets, up at the first frame and down after 8 s
// of silence, with a ping every 5 s and its speed raised once heartbeats run. Sends are
// retried and their failures reported with growing gaps; receives never block the
// receive thread for long.
//
// One class, two sets of member definitions: each program links one build's
// (nim_local_adapter_ipv4.cpp or nim_local_adapter_rs232.cpp); the fields of both are
// here, so that the shared code sees one layout.
#ifndef NIM_LOCAL_ADAPTER_H
#define NIM_LOCAL_ADAPTER_H

#include <netinet/in.h>

#include <atomic>

#include <nim_records.h>
#include <tpsv_timer.h>

#include "nim_handlers.h"

class local_adapter {
public:
    // Closed, with the build's handler set.
    local_adapter();
    local_adapter(const local_adapter &) = delete;
    local_adapter &operator=(const local_adapter &) = delete;

    // Main thread. open fills the response's status, errno and call on failure.
    void open(nim_open_response_data_t &response);
    void open_bcast();
    void close_bcast();
    void open_raw();
    void close_raw();
    void close();

    // Send thread: num_send_retries + 1 attempts at most.
    void send(nim_adap_addr_union_t addr, int length, const void *packet);
    void send_raw(nim_adap_addr_union_t addr, int length, const void *packet);
    // Receive thread: one datagram into a new block (cpp_malloc) that the caller owns.
    bool receive_non_blocking(nim_adap_addr_union_t *source, int *length, void **packet);
    bool receive_raw_non_blocking(nim_adap_addr_union_t *source, int *length, void **packet);

    bool is_opened_fct() const { return is_opened.load() != 0; }
    void set_closing() { is_closing.store(1); }
    bool is_closing_fct() const { return is_closing.load() != 0; }
    const nim_adap_addr_union_t &get_addr() const { return addr; }
    nim_handlers_base *get_handlers() { return handlers; }
    // Main thread, for every packet received before it is looked at (the line's
    // liveness; nothing on IPv4).
    void packet_arrived();

    nim_adap_addr_union_t addr{};
    nim_adap_addr_union_t bcast_addr{};
    std::atomic<int> fd_adap{-1};
    std::atomic<int> fd_bcast{-1};
    std::atomic<int> fd_raw{-1};
    int is_bcast = 0;
    nim_open_data_t open_data{};
    unsigned char *temp_packet = nullptr;
    int temp_packet_size = 0;
    std::atomic<int> is_opened{0};
    std::atomic<int> is_closing{0};
    timer_id_t bcast_bind_timer_id = 0;
    nim_handlers_base *handlers = nullptr;
    int write_error_cnt = 0;
    int error_notif_cnt = 0;

    // The serial build's.
    int send_q_error_notif_cnt = 0;
    int fd_write = -1;
    int baudRate = 38400;                    // send thread
    int connected_baudRate = 38400;          // from the parameter: 9600, 19200 or 38400
    std::atomic<int> changed_baudRate{38400}; // wanted at the next write
    int no_data_counter = 0;
    timer_id_t nonip_send_ping_timer_id = 0;
    timer_id_t nonip_no_traffic_timer_id = 0;
    timer_id_t nonip_change_brate_timer_id = 0;
    int is_up = 0;
    int cksum_error_cnt = 0;

    // Serial: one frame of the payload (size or -1), the next frame's payload into
    // buffer (its length or -1), n bytes off the line (what came, or -1), the line's
    // speed, and the liveness and speed steps.
    int writePacket(const void *data, int size);
    int readPacket(unsigned char *buffer, int size);
    int lowLevelRead(unsigned char *buffer, int count);
    void set_new_tty_speed(int speed);
    void send_ping();
    void adapter_is_up();
    void adapter_is_down();
    void sched_adapter_down();
    void sched_brate_change();
    void reset_brate();

    // One datagram from fd into a new block; the length is what recvfrom returned. A
    // UDP datagram below min_packet_size is dropped and counted.
    bool receive_from(int fd, bool raw, nim_adap_addr_union_t *source, int *length, void **packet);

    // One failed send attempt: counted, and reported when the count reaches
    // 50 x (reports made + 1)^2.
    void count_send_failure(int err);

private:
    void send_with_retries(bool raw, const nim_adap_addr_union_t &to, int length, const void *packet);
    static void bcast_retry_fct(void *self);
    timeval last_send{}, last_raw_send{};
};

// 1 and the broadcast address (the local one OR the complement of the netmask) when the
// interface holding the local address can broadcast; else 0.
int get_bcast_address(int fd, const sockaddr_in &local, sockaddr_in *bcast);

#endif
