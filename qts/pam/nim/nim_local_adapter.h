// The one adapter a module serves. In the IPv4 build: a UDP socket bound to the
// adapter's address and the daemon's port, a second one bound to its broadcast address,
// and, while the heartbeat engine probes a silent neighbour, a raw ICMP socket. Sends
// are retried and their failures reported with growing gaps; receives never block the
// receive thread for long.
#ifndef NIM_LOCAL_ADAPTER_H
#define NIM_LOCAL_ADAPTER_H

#include <netinet/in.h>

#include <atomic>

#include <nim_records.h>
#include <tpsv_timer.h>

#include "nim_handlers_ipv4.h"

class local_adapter {
public:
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
    NIM_message_handlers *get_handlers() { return &handlers; }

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
    nim_handlers_ipv4 handlers;
    int write_error_cnt = 0;
    int error_notif_cnt = 0;

    // One datagram from fd into a new block; the length is what recvfrom returned. A
    // UDP datagram below min_packet_size is dropped and counted.
    bool receive_from(int fd, bool raw, nim_adap_addr_union_t *source, int *length, void **packet);

private:
    // One failed send attempt: counted, and reported when the count reaches
    // 50 x (reports made + 1)^2.
    void count_send_failure(int err);
    void send_with_retries(bool raw, const nim_adap_addr_union_t &to, int length, const void *packet);
    static void bcast_retry_fct(void *self);
    timeval last_send{}, last_raw_send{};
};

// 1 and the broadcast address (the local one OR the complement of the netmask) when the
// interface holding the local address can broadcast; else 0.
int get_bcast_address(int fd, const sockaddr_in &local, sockaddr_in *bcast);

#endif
