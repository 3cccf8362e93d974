// What the parts of libtopoapi share: the process-wide state (one connection, the
// configuration table, the attached segments), the connection and wait classes, the
// frame transport and the configuration record's reader. Nothing here is exported; the
// names live in namespace topoapi (tpsvd has classes of the same names of its own).
#ifndef TOPOAPI_INTERNAL_H
#define TOPOAPI_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/un.h>

#include <deque>
#include <utility>
#include <memory>
#include <vector>

#include <hb_client_records.h>
#include <hb_sock_base.h>
#include <topoapi.h>

namespace topoapi {

constexpr const char kDefaultSocket[] = "/var/ha/soc/tpsv/server_socket";
constexpr int kPathMax = 107; // characters of a UNIX socket path (108 with the NUL)

// A frame from the daemon is a client_packet: at least its 103-byte header, at most the
// header, the largest body (a full configuration) and the byte after it.
constexpr int kMinFrame = CLIENT_PACKET_BODY_OFFSET;
constexpr int kMaxFrame = CLIENT_PACKET_HEADER_SIZE + CLIENT_PACKET_MAX_BODY; // 525692
// Events kept while a request waits for its reply.
constexpr size_t kMaxPendingEvents = 256;
constexpr int kMaxAdapters = HB_MAX_ADAPTERS;        // 32784 slots
constexpr int kMaxNodes = TPSV_MAX_NODES;            // 2049
constexpr int kMaxNetworks = TPSV_MAX_OFFSETS;       // 16
constexpr uint32_t kUnconfigured = 0xFFFFFFFFu;      // the address of an empty slot
constexpr uint32_t kNotInGroup = 0xFFFFFFFFu;        // an adapter list entry
constexpr uint32_t kRemovedMark = 0x08000000u;       // of an incarnation word
constexpr Hb_Adapter_Number kNoAdapter = 0xFFFF;

// The configuration table, indexed by adapter and network number (525588 bytes).
struct Hb_Configuration {
    Hb_Node_Number local_node_number;
    int32_t Hb_max_nodes;
    int32_t Hb_adapters_per_node;
    int32_t Hb_num_adapters;
    int32_t Hb_num_networks;
    Hb_Adapter Hb_global_adapter_list[kMaxAdapters];
    Hb_Network Hb_global_network_list[kMaxNetworks];
};
static_assert(sizeof(Hb_Configuration) == 525588 && offsetof(Hb_Configuration, Hb_global_adapter_list) == 20 &&
              offsetof(Hb_Configuration, Hb_global_network_list) == 524564);

// One frame as received: the client_packet record, `length` bytes.
struct Frame {
    std::unique_ptr<char[]> data;
    int length = 0;

    int kind() const;
    // The body: the bytes after the 103-byte header, without the byte the daemon sends
    // after every body.
    const char *body() const { return data.get() + CLIENT_PACKET_BODY_OFFSET; }
    int body_length() const { return length > CLIENT_PACKET_HEADER_SIZE ? length - CLIENT_PACKET_HEADER_SIZE : 0; }
    const client_packet &header() const { return *reinterpret_cast<const client_packet *>(data.get()); }
};

// Connection error states (Error()).
enum Csock_State : long {
    CS_OK = 0,
    CS_FAULT = 1,
    CS_SOCKET = 2,
    CS_OPTION = 3,
    CS_CONNECT = 4,
    CS_SHORT_WRITE = 5,
    CS_SEND_AGAIN = 6,
    CS_SEND_INTR = 7,
    CS_SEND_IO = 8,
    CS_SEND_OTHER = 9,
    CS_RECV_AGAIN = 10,
    CS_RECV_OTHER = 13,
    CS_CLOSED = 14,
    CS_BAD_FRAME = 15, // a frame length outside kMinFrame..kMaxFrame: closed unread
    CS_NOT_ROOT = 16,  // the peer is not root: closed
    CS_PATH = 17       // the socket path is too long
};

// The connection to the daemon. Frames: a 4-byte length in host order, then the bytes.
class Hb_Csock : public Hb_Csock_Base {
public:
    // Connects to path (kept whole, at most kPathMax characters) and checks that the
    // peer is root; Error() tells how it went.
    explicit Hb_Csock(const char *path);
    // A connection over a connected descriptor, now owned (the fuzz target's socket pair).
    struct Adopt {};
    Hb_Csock(int fd, Adopt) : sock(fd) {}
    ~Hb_Csock() override;

    long Error() override { return myError; }
    // One gathered write of the length word and the bytes.
    Hb_Rc send(char *buffer, int length) override;
    // One frame into a new array (the caller's, delete[]).
    Hb_Rc receive(char **buffer, int &length) override;
    int socket() const override { return sock; }
    Hb_Boolean eof() const { return socket_eof; }
    // Shuts the connection down both ways (the descriptor stays open until destruction,
    // so a caller's wait on it sees the end rather than a reused number).
    void close_connection();

private:
    Hb_Rc recvn(char *buffer, size_t length);

    int sock = -1;
    Hb_Boolean socket_eof = Hb_False;
    sockaddr_un socket_un = {};
};

// A wait on descriptors of any value, with poll (the shared Hb_Poll_Select).
class Hb_Select : public Hb_Poll_Select {
public:
    Hb_Select() = default;
    ~Hb_Select() override;

    // Hb_Success when it waited (also when the time ran out); Hb_Failure with myError:
    // 1 a descriptor not open, 2 EAGAIN, 3 interrupted, 4 EINVAL, 5 EFAULT, 6 other.
    Hb_Rc wait() override;
    long Error() override { return myError; }
};

// The attached segments (null while not attached or not to be trusted).
struct Segments {
    key_t config_key = -1, routes_key = -1, keys_key = -1, semaphores_key = -1;
    const memory_configuration_data *config = nullptr;
    const route_sequence *routes = nullptr;
    uint32_t route_records = 0;
    bool semaphores_trusted = false;
    const security_information *keys = nullptr;
};

struct Library {
    int client_initialized = 0;
    int global_hb_errno = 0;
    int client_pid = 0;
    char HB_SERVER_SOCKET[108] = {};
    char SERVER_SOCK_FNAME[108] = {};
    std::unique_ptr<Hb_Csock> client_socket;
    std::unique_ptr<Hb_Select> client_select;
    Hb_Configuration global_config_tbl = {};
    int global_node_tbl[kMaxNodes] = {};
    int global_num_nodes = 0;
    // (address, adapter number) of every configured slot, in ascending order: the
    // events' address lookups, which the linear scan would make 32784 steps each.
    std::vector<std::pair<uint32_t, Hb_Adapter_Number>> address_index;
    std::deque<Frame> pending; // events that came while a request waited
    Segments shm;
    bool exit_hook = false;
};
extern Library lib;

// A copy of the last frame of an unexpected kind.
extern char bad_pack[kMaxFrame];

inline Hb_Rc fail(int error)
{
    lib.global_hb_errno = error;
    return Hb_Failure;
}

Hb_Rc hb_init();
// Sends one request: header (kind, len, pid) and len bytes (body, or zeros when null).
Hb_Rc hb_send(int msg_type, const void *msg_data, int msg_len, int frame_len = -1);
// Asks for the configuration and takes it into the table (a malformed one: 10).
Hb_Rc hb_recv_config_info();
// Waits for one frame of msg_type (limit null: without a time limit). Events on the
// way are kept for hb_get_event_message; a frame of another kind fails with 10.
Hb_Rc hb_get_reply_from_server(int msg_type, Frame &out, const timeval *timeout);
// The next frame: a kept event, else one read after waiting up to the limit (if any).
Hb_Rc next_event_frame(const timeval *timeout, Frame &out);

// The configuration record (a configuration packet's body) into the table, after
// checking all of it: exactly its adapters and at most 16 networks, every adapter
// number within the table; false (and the table as it was) otherwise.
bool hb_get_adapter_network(const char *body, int length);
void hb_init_global_node_tbl();

// The segments: keys and the route segments (at initialisation), the key segment (at
// the first key read), and their release.
Hb_Rc hb_init_shared_memory();
void hb_detach_shared_memory();

// The table's terms.
inline int adapter_slots()
{
    return lib.global_config_tbl.Hb_max_nodes * lib.global_config_tbl.Hb_adapters_per_node;
}
inline bool adapter_valid(int a)
{
    return a >= 0 && a < adapter_slots();
}
inline bool adapter_configured(int a)
{
    return lib.global_config_tbl.Hb_global_adapter_list[a].Hb_ip_address != kUnconfigured;
}
inline bool adapter_local(int a)
{
    const int per = lib.global_config_tbl.Hb_adapters_per_node;
    return a / per == lib.global_config_tbl.local_node_number;
}
inline bool node_valid(int n)
{
    return n >= 0 && n < lib.global_config_tbl.Hb_max_nodes;
}
inline bool network_valid(int n)
{
    return n >= 0 && n < lib.global_config_tbl.Hb_adapters_per_node;
}
inline bool network_configured(int n)
{
    return lib.global_config_tbl.Hb_global_network_list[n].Hb_network_name[0] != '\0';
}
Hb_Adapter_Number adapter_of_address(Hb_IP_address address);

// A number that must be valid (else 4) and configured (else 7 for an adapter, 9 for a
// node, 8 for a network).
inline Hb_Rc check_adapter(int a)
{
    if (!adapter_valid(a))
        return fail(HB_E_INVALID_ARGUMENT);
    return adapter_configured(a) ? Hb_Success : fail(HB_E_ADAPTER_NOT_CONFIGURED);
}
inline Hb_Rc check_node(int n)
{
    if (!node_valid(n))
        return fail(HB_E_INVALID_ARGUMENT);
    return lib.global_node_tbl[n] ? Hb_Success : fail(HB_E_NODE_NOT_CONFIGURED);
}
inline Hb_Rc check_network(int n)
{
    if (!network_valid(n))
        return fail(HB_E_INVALID_ARGUMENT);
    return network_configured(n) ? Hb_Success : fail(HB_E_NETWORK_NOT_CONFIGURED);
}

} // namespace topoapi

#endif
