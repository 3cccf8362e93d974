// The stream connection between the topology daemon and one network interface module
// (NIM_comm), the message object that packs and unpacks one message on it (NIM_message)
// and the handler set a decoded message is delivered to (NIM_message_handlers). The
// daemon and every module are built from this one definition of the protocol.
//
// A message object belongs to one thread at a time and is used for exactly one message.
// The first error it meets stays in its stat: every later pack, unpack and send does
// nothing, so a sender packs, tests the result once and then sends or drops.
#ifndef NIM_MESSAGE_H
#define NIM_MESSAGE_H

#include <netinet/in.h>
#include <sys/types.h>

#include <nim_records.h>

enum nim_comm_status_t {
    NIM_COMM_STAT_OK = 0,
    NIM_COMM_STAT_SOCKET_ERROR = 1,
    NIM_COMM_STAT_BIND_ERROR = 2,
    NIM_COMM_STAT_CONNECT_ERROR = 3,
    NIM_COMM_STAT_LISTEN_ERROR = 4,
    NIM_COMM_STAT_ACCEPT_ERROR = 5
};

enum nim_message_stat_t {
    NIM_MESSAGE_OK = 0,
    NIM_MESSAGE_MESSAGE_TOO_BIG = 1,
    NIM_MESSAGE_SEND_ERROR = 2,
    NIM_MESSAGE_RECEIVE_ERROR = 3,
    NIM_MESSAGE_RECEIVE_INV_DATA = 4,
    NIM_MESSAGE_UNPACK_NO_MORE_DATA = 5,
    NIM_MESSAGE_UNPACK_INV_ADDR = 6,
    NIM_MESSAGE_INV_MESSAGE = 7,
    NIM_MESSAGE_PACK_INV_DATA = 8,
    NIM_MESSAGE_EOF = 9
};

constexpr int NIM_SOCKET_BUFFER_SIZE = 600000;
constexpr int NIM_SOCKET_NAME_MAX = 103;
constexpr int NIM_CONNECT_TRIES = 10;

// "<dir>/<base of name>.<n>" ("/tmp" when dir is null or empty; base: name after its
// last slash). Lives in one static buffer of 256 bytes that the next call overwrites:
// one thread only.
char *get_NIM_comm_ud_sockname(const char *dir, const char *name, int n);

// One end of the connection. The daemon's end (is_nim 0) listens on a socket file it
// makes with mode 0660, accepts exactly one module and then stops listening; the
// module's end (is_nim nonzero) connects, trying NIM_CONNECT_TRIES times a second apart
// while the file is missing or refuses. The destructor closes the socket and, on the
// daemon's end, removes the socket file. One thread may write while another reads.
class NIM_comm {
public:
    // Makes and sets up the socket; the result and the system error number come back in
    // status and err (the object is usable only with NIM_COMM_STAT_OK).
    NIM_comm(int is_nim, const char *path, nim_comm_status_t &status, int &err);
    // Takes over a descriptor already connected (a socket pair); no socket file.
    NIM_comm(int is_nim, int connected_fd) : fd(connected_fd), is_nim(is_nim) {}
    ~NIM_comm();
    NIM_comm(const NIM_comm &) = delete;
    NIM_comm &operator=(const NIM_comm &) = delete;

    // Daemon's end, once the listening socket is readable: accepts one connection and
    // closes the listening socket. With only_pid nonzero a peer whose credentials name
    // another process is refused: its connection is closed, the listening socket stays,
    // status is NIM_COMM_STAT_ACCEPT_ERROR with err EPERM and *peer_pid (when given)
    // names the intruder. Any other failure: NIM_COMM_STAT_ACCEPT_ERROR with errno.
    void accept(nim_comm_status_t &status, int &err, pid_t only_pid = 0, pid_t *peer_pid = nullptr);

    // The listening socket before accept, the connection after; -1 when closed.
    int get_socket() const { return fd >= 0 ? fd : listen_fd; }

    // Move exactly len bytes: len on success, 0 when the peer closed (or the call
    // returned 0), a negative value on an error other than an interruption. Writing
    // never raises SIGPIPE.
    int read_data(void *buffer, int len);
    int write_data(const void *buffer, int len);

    // Half-closes for writing (the peer reads end of file); nothing when closed.
    void shutdown_writer();
    // Ends both directions without closing: a thread blocked reading or writing this
    // connection returns at once (0 or an error). Nothing when closed.
    void shutdown_both();
    void close_socket();

    const char *get_socket_name() const { return socket_name; }
    int is_module_side() const { return is_nim; }

private:
    int fd = -1;
    int listen_fd = -1;
    char socket_name[NIM_SOCKET_NAME_MAX + 1] = {};
    int is_nim;
};

class NIM_message_handlers;

// One message being built, or one message received.
class NIM_message {
public:
    // maximum is the largest message (header included) this object builds or reads
    // (both ends pass NIM_MSG_MAXIMUM); handlers may be null for a message only sent.
    // Neither comm nor handlers is owned.
    NIM_message(NIM_comm *comm, int maximum, NIM_message_handlers *handlers);
    ~NIM_message();
    NIM_message(const NIM_message &) = delete;
    NIM_message &operator=(const NIM_message &) = delete;

    // Writes the header (size 0) and moves the position past it.
    void prepare_message(nim_msg_type_t type, nim_msg_version_t version);
    // Appends bytes to the body; NIM_MESSAGE_MESSAGE_TOO_BIG once header and body would
    // reach the maximum.
    nim_message_stat_t pack(const void *data, int length);

    // Building blocks. An IPv4 address is a sockaddr_in taken as it is (family, port
    // and address as the caller set them); a device name is cut to 95 characters.
    nim_message_stat_t pack_IPv4_addr(const sockaddr_in &addr);
    nim_message_stat_t pack_nonIP_addr(const char *device_name);
    nim_message_stat_t pack_IPv4_addr_array(int count, const sockaddr_in *addrs);
    nim_message_stat_t pack_IPv4_daemon_msg(const sockaddr_in &addr, int length, const void *packet);
    nim_message_stat_t pack_nonIP_daemon_msg(const char *device_name, int length, const void *packet);

    // Each prepares its type's header and packs its body; returns stat.
    nim_message_stat_t pack_open_IPv4_cmd(nim_msg_version_t v, const sockaddr_in &own, int local_count,
                                          const sockaddr_in *local, int remote_count, const sockaddr_in *remote,
                                          const nim_open_data_t &data);
    nim_message_stat_t pack_open_nonIP_cmd(nim_msg_version_t v, const char *device, const nim_open_data_t &data);
    nim_message_stat_t pack_close_IPv4_cmd(nim_msg_version_t v, const sockaddr_in &addr);
    nim_message_stat_t pack_close_nonIP_cmd(nim_msg_version_t v, const char *device);
    nim_message_stat_t pack_start_hb_IPv4(nim_msg_version_t v, const sockaddr_in &addr, int length, const void *packet,
                                          const nim_hb_send_info_t &info);
    nim_message_stat_t pack_start_hb_nonIP(nim_msg_version_t v, int length, const void *packet,
                                           const nim_hb_send_info_t &info);
    nim_message_stat_t pack_msg_IPv4(nim_msg_version_t v, const sockaddr_in &addr, int length, const void *packet);
    nim_message_stat_t pack_msg_nonIP(nim_msg_version_t v, int length, const void *packet);
    nim_message_stat_t pack_start_monitor_IPv4(nim_msg_version_t v, const sockaddr_in &addr,
                                               const nim_hb_monitor_info_t &info);
    nim_message_stat_t pack_start_monitor_nonIP(nim_msg_version_t v, const nim_hb_monitor_info_t &info);
    nim_message_stat_t pack_stop_hb_IPv4(nim_msg_version_t v, const sockaddr_in &addr);
    nim_message_stat_t pack_stop_hb_nonIP(nim_msg_version_t v);
    nim_message_stat_t pack_stop_monitor_IPv4(nim_msg_version_t v, const sockaddr_in &addr);
    nim_message_stat_t pack_stop_monitor_nonIP(nim_msg_version_t v);
    nim_message_stat_t pack_are_you_alive(nim_msg_version_t v);
    nim_message_stat_t pack_exit(nim_msg_version_t v);
    nim_message_stat_t pack_dms_start(nim_msg_version_t v);
    nim_message_stat_t pack_dms_stop(nim_msg_version_t v);
    nim_message_stat_t pack_open_response_IPv4(nim_msg_version_t v, const nim_open_response_data_t &data,
                                               const sockaddr_in &addr);
    nim_message_stat_t pack_open_response_nonIP(nim_msg_version_t v, const nim_open_response_data_t &data);
    nim_message_stat_t pack_adapter_status(nim_msg_version_t v, const nim_adapter_status_t &status);
    // The remote address is copied as held (4 + addrlen bytes; addrlen at most 96).
    nim_message_stat_t pack_remote_adapter_status(nim_msg_version_t v, const nim_adap_addr_union_t &addr,
                                                  const nim_adapter_status_t &status);
    // addrtype 1: the address's sockaddr_in; 3: its device name; any other type gives
    // NIM_MESSAGE_PACK_INV_DATA and packs nothing.
    nim_message_stat_t pack_incoming_msg(nim_msg_version_t v, const nim_adap_addr_union_t &addr, int length,
                                         const void *packet);
    nim_message_stat_t pack_incoming_msg_IPv4(nim_msg_version_t v, const sockaddr_in &addr, int length,
                                              const void *packet);
    nim_message_stat_t pack_incoming_msg_nonIP(nim_msg_version_t v, const char *device, int length,
                                               const void *packet);
    nim_message_stat_t pack_i_am_alive(nim_msg_version_t v, const nim_statistics_t &stats,
                                       const nim_vendor_info_t &vendor);
    nim_message_stat_t pack_nim_error(nim_msg_version_t v, const nim_error_data_t &error);

    // Writes header and body in one call; NIM_MESSAGE_EOF when the peer is gone,
    // NIM_MESSAGE_SEND_ERROR on another failure. Returns stat.
    nim_message_stat_t send();

    // Reads one message from the connection: type and version come back. A negative
    // size (NIM_MESSAGE_RECEIVE_INV_DATA) or one beyond the maximum
    // (NIM_MESSAGE_MESSAGE_TOO_BIG) reads nothing more and leaves the stream out of
    // step: the caller ends the connection. Returns stat.
    nim_message_stat_t read(nim_msg_type_t &type, nim_msg_version_t &version);

    // Take building blocks of a read message. unpack_addr fills *addr (IPv4 needs
    // addrlen 16, non-IP at most 96; else NIM_MESSAGE_UNPACK_INV_ADDR).
    // unpack_addr_array: *array is null for a count of 0, else a cpp_malloc block of
    // count x 100 bytes that the caller owns (ccst_free). unpack_daemon_msg: *packet is
    // null for a length of 0, else a cpp_malloc block the caller owns. Counts and
    // lengths are checked against the bytes left before anything is allocated.
    nim_message_stat_t unpack(void *data, int length);
    nim_message_stat_t unpack_addr(nim_adap_addr_union_t *addr);
    nim_message_stat_t unpack_addr_array(int *count, nim_adap_addr_union_t **array);
    nim_message_stat_t unpack_daemon_msg(nim_adap_addr_union_t *addr, int *length, void **packet);

    // Decodes a read message and calls the handler operation of its type (when stat is
    // still 0 and a handler set is present). Returns stat, or NIM_MESSAGE_INV_MESSAGE
    // for an unknown type (stat unchanged, no handler call). Buffers the decoder made
    // are released when decoding fails; on success they belong to the handler.
    nim_message_stat_t handle_incoming_message();

    NIM_message_handlers *get_handlers() const { return msg_handlers_p; }
    nim_msg_type_t get_message_type() const { return message_type; }
    nim_msg_version_t get_version() const { return version_num; }
    // Copies stat out; true when it is not 0.
    bool is_error(nim_message_stat_t &s) const
    {
        s = stat;
        return stat != NIM_MESSAGE_OK;
    }
    nim_message_stat_t get_stat() const { return stat; }
    // The bytes of the message (header and body) and their count, for tests and dumps.
    const char *bytes() const { return message; }
    int used() const { return static_cast<int>(message_ptr - message); }
    int body_size() const { return incoming_packet_size; }

private:
    int bytes_left() const;
    nim_message_stat_t pack_addr_head(uint16_t type, uint16_t len);

    int msg_max_size;
    int allocated_size;
    NIM_comm *nim_com_ptr;
    nim_msg_type_t message_type = static_cast<nim_msg_type_t>(0);
    nim_msg_version_t version_num = {0, 0};
    char *message;
    char *message_ptr;
    nim_message_stat_t stat = NIM_MESSAGE_OK;
    int incoming_packet_size = 0;
    NIM_message_handlers *msg_handlers_p;
};

// The next address of an unpacked address array (entries lie at 4 + addrlen apart).
inline const nim_adap_addr_union_t *nim_addr_array_next(const nim_adap_addr_union_t *a)
{
    return reinterpret_cast<const nim_adap_addr_union_t *>(reinterpret_cast<const char *>(a) + 4 + a->addrlen);
}

// Where a decoded message goes: one set per received message, destroyed with it. Every
// operation takes the message's version first. The addresses and records handed in
// live only for the call; the arrays of open and the packet buffers of send_hb,
// send_msg and incoming_msg (cpp_malloc blocks, may be null) become the handler's. The
// defaults do nothing but release what they own. The daemon overrides the module's
// reports (open_response to nim_error); the modules override the commands.
class NIM_message_handlers {
public:
    virtual ~NIM_message_handlers() = default;

    virtual void open(nim_msg_version_t v, nim_adap_addr_union_t *own, int local_count,
                      nim_adap_addr_union_t *local, int remote_count, nim_adap_addr_union_t *remote,
                      nim_open_data_t *data);
    virtual void close(nim_msg_version_t v, nim_adap_addr_union_t *addr);
    virtual void send_hb(nim_msg_version_t v, nim_adap_addr_union_t *addr, int length, void *packet,
                         nim_hb_send_info_t *info);
    virtual void stop_hb(nim_msg_version_t v, nim_adap_addr_union_t *addr);
    virtual void send_msg(nim_msg_version_t v, nim_adap_addr_union_t *addr, int length, void *packet);
    virtual void start_monitor(nim_msg_version_t v, nim_adap_addr_union_t *addr, nim_hb_monitor_info_t *info);
    virtual void stop_monitor(nim_msg_version_t v, nim_adap_addr_union_t *addr);
    virtual void are_you_alive(nim_msg_version_t v);
    virtual void exit(nim_msg_version_t v);
    virtual void dms_start(nim_msg_version_t v);
    virtual void dms_stop(nim_msg_version_t v);
    virtual void open_response(nim_msg_version_t v, nim_open_response_data_t *data, nim_adap_addr_union_t *addr);
    virtual void adapter_status(nim_msg_version_t v, nim_adapter_status_t *status);
    virtual void remote_adapter_status(nim_msg_version_t v, nim_adap_addr_union_t *addr,
                                       nim_adapter_status_t *status);
    virtual void incoming_msg(nim_msg_version_t v, nim_adap_addr_union_t *addr, int length, void *packet);
    virtual void i_am_alive(nim_msg_version_t v, nim_statistics_t *stats, nim_vendor_info_t *vendor);
    virtual void nim_error(nim_msg_version_t v, nim_error_data_t *error);
    virtual void stop_heartbeating();
    virtual void stop_monitoring();
};

#endif
