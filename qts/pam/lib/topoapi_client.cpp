// libtopoapi's core: the one connection of the process, its first-use initialisation,
// requests and the wait for their replies, and the configuration table every query
// reads. A reply is awaited on the same stream that carries events, so an event that
// comes first is kept (up to 256) for hb_get_event_message instead of being dropped;
// and every record is measured against the bytes that came before it is read.
#include "topoapi_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace topoapi {

// One instance holds all state the files share: connection, parked events, configuration table,
// node table and address index. There is no locking in these functions.
Library lib;
// decode copies a frame of unknown kind here whole, so its raw bytes can still be looked at after
// the call has failed.
char bad_pack[kMaxFrame];

namespace {

// Decides which frames await may park while it looks for a reply. A new event kind has to be added
// both here and in decode, otherwise its arrival during a request ends that request with
// HB_E_BAD_MESSAGE.
bool is_event_kind(int kind)
{
    switch (kind) {
    case HB_ADAPTER_DEATH:
    case HB_ADAPTER_JOIN:
    case HB_ADAPTER_NEW_GROUP:
    case HB_NODE_DEATH:
    case HB_NODE_JOIN:
    case HB_NODE_NEW_GROUP:
    case HB_CONFIGURATION_UPDATE:
    case HB_FFDC_ID:
        return true;
    default:
        return false;
    }
}

// The error of a failed receive, for a reply or event, or for the configuration.
enum class Receiving { reply, config };
// A closed stream and a bad frame are sorted out first because they read the same for both
// purposes. Only the rest depends on what was awaited: CS_RECV_AGAIN becomes HB_E_COMMUNICATION
// for a reply but HB_E_CONFIG_WOULD_BLOCK for the configuration.
int receive_error(long state, Receiving what)
{
    if (state == CS_CLOSED)
        return HB_E_CONNECTION_CLOSED;
    if (state == CS_BAD_FRAME)
        return HB_E_BAD_MESSAGE;
    if (what == Receiving::reply)
        return HB_E_COMMUNICATION;
    switch (state) {
    case CS_FAULT:
        return HB_E_CONFIG_FAULT;
    case CS_RECV_AGAIN:
        return HB_E_CONFIG_WOULD_BLOCK;
    default:
        return HB_E_CONFIG_RECEIVE_FAILED;
    }
}

// Reads one frame without looking at its kind; await and decode judge that. On failure f keeps
// what it held.
Hb_Rc receive(Frame &f, Receiving what)
{
    Hb_Csock *c = lib.client_socket.get();
    if (c == nullptr)
        return fail(HB_E_CONNECTION_CLOSED);
    char *data = nullptr;
    int length = 0;
    if (c->receive(&data, length) != Hb_Success)
        return fail(receive_error(c->Error(), what));
    // From here the frame owns the buffer, so no path in the callers has to free it.
    f.data.reset(data);
    f.length = length;
    return Hb_Success;
}

// The monotonic clock is used because a change of the system's date must not stretch or cut a
// running timeout.
timespec monotonic_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// What is left of a limit taken at start, at least zero.
timeval remaining(const timeval &limit, const timespec &start)
{
    const timespec now = monotonic_now();
    // With a limit of 2.5 s, a start at 10.9 s and now at 12.1 s, the elapsed part is 2000000 -
    // 800000 = 1200000 us. That leaves 1300000 us, returned as {1, 300000}. The nanosecond
    // difference may be negative, which the sum absorbs.
    long long left_us = static_cast<long long>(limit.tv_sec) * 1000000 + limit.tv_usec -
                        ((static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000 +
                         (now.tv_nsec - start.tv_nsec) / 1000);
    if (left_us < 0)
        left_us = 0;
    return {static_cast<time_t>(left_us / 1000000), static_cast<suseconds_t>(left_us % 1000000)};
}

// Waits until the connection is readable: 2 when the time ran out, 12 when the wait failed.
Hb_Rc wait_readable(const timeval &limit)
{
    // The select object is reused from call to call, so all three sets are emptied before the
    // descriptor is entered.
    Hb_Select &s = *lib.client_select;
    const int fd = lib.client_socket->socket();
    s.rd_zero();
    s.wr_zero();
    s.ex_zero();
    s.rd_set(fd);
    s.timeout(limit);
    // Error 3 leads to another wait; any other error ends the call.
    while (s.wait() != Hb_Success)
        if (s.Error() != 3)
            return fail(HB_E_COMMUNICATION);
    // A successful wait does not by itself mean data: the descriptor's bit tells a readable
    // connection from an expired limit.
    return s.rd_isset(fd) ? Hb_Success : fail(HB_E_TIMEOUT);
}

// Reads frames until one has the awaited kind, and writes out only then. Events met on the way are
// parked in lib.pending for next_event_frame. Without a timeout it goes straight to the receive
// and has no limit of its own.
Hb_Rc await(int msg_type, Frame &out, const timeval *timeout, Receiving what)
{
    if (!lib.client_socket)
        return fail(HB_E_CONNECTION_CLOSED);
    // The start is taken once, so the limit covers the whole call. With 5 s allowed and an event
    // arriving after 3 s, the next wait gets about 2 s, not 5 again.
    const timespec start = monotonic_now();
    for (;;) {
        if (timeout != nullptr && wait_readable(remaining(*timeout, start)) != Hb_Success)
            return Hb_Failure;
        Frame f;
        if (receive(f, what) != Hb_Success)
            return Hb_Failure;
        const int kind = f.kind();
        if (kind == msg_type) {
            out = std::move(f);
            return Hb_Success;
        }
        // Neither the reply nor an event: the frame is discarded and the request fails.
        if (!is_event_kind(kind))
            return fail(HB_E_BAD_MESSAGE);
        // Tested before the push, so the queue never exceeds kMaxPendingEvents. Events already
        // parked can still be fetched after the close, since next_event_frame empties the queue
        // before it looks at the socket.
        if (lib.pending.size() >= kMaxPendingEvents) {
            // Dropping it would lose an event unseen: end the connection instead.
            lib.client_socket->close_connection();
            return fail(HB_E_CONNECTION_CLOSED);
        }
        lib.pending.push_back(std::move(f));
    }
}

// Serves both a failed hb_init and hb_terminate, so it must cope with a half-built state.
// exit_hook stays set on purpose: the atexit registration outlives the connection and must not be
// repeated.
void close_everything()
{
    lib.client_initialized = 0;
    lib.client_socket.reset();
    lib.client_select.reset();
    lib.pending.clear();
    hb_detach_shared_memory();
}

// The effective socket path: false when it does not fit a socket address.
bool socket_path()
{
    // The environment outranks the path stored in lib, which outranks the default; an empty
    // variable counts as unset. The chosen path is stored, so it stays in use for a later
    // initialisation even if the variable has gone by then.
    const char *base = getenv("HB_SERVER_SOCKET");
    if (base == nullptr || *base == '\0')
        base = lib.HB_SERVER_SOCKET[0] != '\0' ? lib.HB_SERVER_SOCKET : kDefaultSocket;
    // The length is checked before the strcpy below, which has no bound of its own.
    if (strlen(base) > static_cast<size_t>(kPathMax))
        return false;
    // A retry after a failed connect finds the path already there.
    if (base != lib.HB_SERVER_SOCKET)
        strcpy(lib.HB_SERVER_SOCKET, base);
    const char *domain = getenv("HA_DOMAIN_NAME");
    if (domain == nullptr || *domain == '\0')
        domain = getenv("HA_SYSPAR_NAME");
    // A domain is appended after a dot: base /tmp/hb with domain alpha gives /tmp/hb.alpha.
    // Without a domain the base is used as it is.
    const int n = domain != nullptr && *domain != '\0'
                      ? snprintf(lib.SERVER_SOCK_FNAME, sizeof lib.SERVER_SOCK_FNAME, "%s.%s", base, domain)
                      : snprintf(lib.SERVER_SOCK_FNAME, sizeof lib.SERVER_SOCK_FNAME, "%s", base);
    // snprintf returns the length the full text needs, so a path that was cut short shows up here
    // as n above kPathMax.
    return n >= 0 && n <= kPathMax;
}

} // namespace

// Asks for the configuration and waits without a limit. It fills only the raw table; the caller
// must run hb_init_global_node_tbl afterwards to bring the node table and the address index into
// line.
Hb_Rc hb_recv_config_info()
{
    if (hb_send(HB_GET_CONFIG_INFO, nullptr, 0) != Hb_Success)
        return Hb_Failure;
    Frame f;
    if (await(HB_CONFIGURATION_INFO, f, nullptr, Receiving::config) != Hb_Success)
        return Hb_Failure;
    return hb_get_adapter_network(f.body(), f.body_length()) ? Hb_Success : fail(HB_E_BAD_MESSAGE);
}

// The queries call this first, so it returns at once when already initialised. After a failure
// client_initialized is still not 1, and the next call tries everything again.
Hb_Rc hb_init()
{
    if (lib.client_initialized == 1)
        return Hb_Success;
    // Needed before the first request, because hb_send puts it in every header.
    lib.client_pid = getpid();
    if (!socket_path())
        return fail(HB_E_SOCKET_FAILED);
    std::unique_ptr<Hb_Csock> sock(new (std::nothrow) Hb_Csock(lib.SERVER_SOCK_FNAME));
    if (!sock)
        return fail(HB_E_NO_MEMORY);
    // The constructor has no return value, so its outcome is read from Error() before the object
    // is put to use.
    switch (sock->Error()) {
    case CS_OK:
        break;
    case CS_SOCKET:
    case CS_PATH:
        return fail(HB_E_SOCKET_FAILED);
    case CS_OPTION:
        return fail(HB_E_SOCKET_OPTION_FAILED);
    case CS_CONNECT:
    case CS_NOT_ROOT:
        return fail(HB_E_CONNECT_FAILED);
    default:
        return fail(HB_E_COMMUNICATION);
    }
    std::unique_ptr<Hb_Select> select(new (std::nothrow) Hb_Select);
    if (!select)
        return fail(HB_E_NO_MEMORY);
    // Both objects exist before either is moved into lib, so a failed allocation leaves no
    // half-made connection there. The move must come before the configuration request, which
    // reaches the socket through lib.
    lib.client_socket = std::move(sock);
    lib.client_select = std::move(select);
    lib.pending.clear();
    if (!lib.exit_hook) {
        atexit(hb_exit);
        lib.exit_hook = true;
    }
    // A failure from here on closes the connection: the next call starts from the socket.
    if (hb_init_shared_memory() != Hb_Success || hb_recv_config_info() != Hb_Success) {
        close_everything();
        return Hb_Failure;
    }
    // Builds on the table just received, and must be done before client_initialized tells the
    // queries that the data is ready.
    hb_init_global_node_tbl();
    lib.client_initialized = 1;
    return Hb_Success;
}

// Sends a header of kind, length and process id, followed by the body. frame_len, when not
// negative, sets the body's size on the wire while the header still carries msg_len; it must then
// be at least msg_len, since that many bytes are copied.
Hb_Rc hb_send(int msg_type, const void *msg_data, int msg_len, int frame_len)
{
    Hb_Csock *c = lib.client_socket.get();
    if (c == nullptr)
        return fail(HB_E_CONNECTION_CLOSED);
    const int body = frame_len >= 0 ? frame_len : msg_len;
    // Zero-filled, so padding and a body without msg_data go out as zeros. With msg_len 5 and
    // frame_len 8, the last 3 body bytes are 0 and the header says 5.
    std::vector<char> packet(static_cast<size_t>(HB_REQUEST_BODY + body), '\0');
    set_request_word(packet.data(), HB_REQUEST_KIND, msg_type);
    set_request_word(packet.data(), HB_REQUEST_LEN, msg_len);
    set_request_word(packet.data(), HB_REQUEST_PID, lib.client_pid);
    if (msg_data != nullptr)
        memcpy(packet.data() + HB_REQUEST_BODY, msg_data, static_cast<size_t>(msg_len));
    if (c->send(packet.data(), static_cast<int>(packet.size())) == Hb_Success)
        return Hb_Success;
    switch (c->Error()) {
    case CS_FAULT:
        return fail(HB_E_SEND_FAULT);
    case CS_SEND_AGAIN:
        return fail(HB_E_SEND_WOULD_BLOCK);
    case CS_SEND_INTR:
        return fail(HB_E_SEND_INTERRUPTED);
    case CS_SEND_IO:
        return fail(HB_E_SEND_IO_ERROR);
    case CS_CLOSED:
        return fail(HB_E_CONNECTION_CLOSED);
    default:
        return fail(HB_E_SEND_FAILED);
    }
}

Hb_Rc hb_get_reply_from_server(int msg_type, Frame &out, const timeval *timeout)
{
    return await(msg_type, out, timeout, Receiving::reply);
}

// Parked frames arrived before anything still in the stream, so they go out first, oldest first
// and without a wait. This keeps events in their order of arrival.
Hb_Rc next_event_frame(const timeval *timeout, Frame &out)
{
    if (!lib.pending.empty()) {
        out = std::move(lib.pending.front());
        lib.pending.pop_front();
        return Hb_Success;
    }
    if (!lib.client_socket)
        return fail(HB_E_CONNECTION_CLOSED);
    if (timeout != nullptr && wait_readable(*timeout) != Hb_Success)
        return Hb_Failure;
    return receive(out, Receiving::reply);
}

// ---- the configuration table ---------------------------------------------------------------

bool hb_get_adapter_network(const char *body, int length)
{
    // Everything is checked before the table is touched, so a refused body leaves the previous
    // configuration in force. The errno is left to the callers.
    Hb_Configuration_header h;
    if (length < static_cast<int>(sizeof h))
        return false;
    memcpy(&h, body, sizeof h);
    // Widened to 64 bits for the length sum. The body must match exactly: 2 adapters and 1 network
    // need the header plus 32 + 64 = 96 bytes, no more and no fewer.
    const long long n = h.Hb_num_adapters, m = h.Hb_num_networks;
    if (n < 0 || n > kMaxAdapters || m < 0 || m > kMaxNetworks ||
        length != static_cast<long long>(sizeof h) + 16 * n + 64 * m)
        return false;
    // The table's own bounds: node numbers and network offsets index fixed arrays.
    if (h.Hb_max_nodes < 0 || h.Hb_max_nodes > kMaxNodes || h.Hb_adapters_per_node < 1 ||
        h.Hb_adapters_per_node > kMaxNetworks)
        return false;
    // An adapter number is node * adapters per node + offset: 4 nodes with 3 each give slots 0 to
    // 11. The lower bound of 1 per node matters too, as hb_get_node_number_by_adapter_number
    // divides by it.
    const int slots = h.Hb_max_nodes * h.Hb_adapters_per_node;
    const char *records = body + sizeof h;
    for (long long i = 0; i < n; ++i) {
        // Copied out with memcpy because a record in the body need not be aligned. The type is
        // unsigned, so the upper bound is the only test needed.
        uint16_t number;
        memcpy(&number, records + 16 * i + offsetof(Hb_Adapter, Hb_adapter_num), 2);
        if (number >= slots)
            return false;
    }

    Hb_Configuration &t = lib.global_config_tbl;
    t.local_node_number = h.Hb_local_node_number;
    t.Hb_max_nodes = h.Hb_max_nodes;
    t.Hb_adapters_per_node = h.Hb_adapters_per_node;
    t.Hb_num_adapters = h.Hb_num_adapters;
    t.Hb_num_networks = h.Hb_num_networks;
    // The body lists adapters by number and may leave gaps, so each slot is first marked
    // unconfigured; otherwise adapters of the previous table would linger.
    for (Hb_Adapter &a : t.Hb_global_adapter_list)
        a.Hb_ip_address = kUnconfigured;
    for (long long i = 0; i < n; ++i) {
        Hb_Adapter a;
        memcpy(&a, records + 16 * i, sizeof a);
        t.Hb_global_adapter_list[a.Hb_adapter_num] = a;
    }
    memcpy(t.Hb_global_network_list, records + 16 * n, static_cast<size_t>(64 * m));
    return true;
}

// Derives the node table, the node count and the address index from the configuration table. It
// has to run after each successful hb_get_adapter_network, as hb_init and decode do.
void hb_init_global_node_tbl()
{
    const Hb_Configuration &t = lib.global_config_tbl;
    lib.global_num_nodes = 0;
    for (int node = 0; node < kMaxNodes; ++node) {
        int configured = 0;
        // Nodes past Hb_max_nodes are written as 0, which clears entries of an earlier, larger
        // table. With 3 adapters per node, node 2 counts as configured if slot 6, 7 or 8 is.
        if (node < t.Hb_max_nodes)
            for (int k = 0; k < t.Hb_adapters_per_node && !configured; ++k)
                configured = t.Hb_global_adapter_list[node * t.Hb_adapters_per_node + k].Hb_ip_address != kUnconfigured;
        lib.global_node_tbl[node] = configured;
        lib.global_num_nodes += configured;
    }
    lib.address_index.clear();
    const int slots = adapter_slots();
    for (int a = 0; a < slots; ++a)
        if (t.Hb_global_adapter_list[a].Hb_ip_address != kUnconfigured)
            lib.address_index.emplace_back(t.Hb_global_adapter_list[a].Hb_ip_address, static_cast<Hb_Adapter_Number>(a));
    // Pairs sort by address and then by number, the order adapter_of_address relies on for its
    // binary search.
    std::sort(lib.address_index.begin(), lib.address_index.end());
}

// The lowest configured adapter number with the address.
Hb_Adapter_Number adapter_of_address(Hb_IP_address address)
{
    const auto &index = lib.address_index;
    // Number 0 sorts before any other for the same address, so the search lands on the lowest one:
    // with (A, 3) and (A, 7) stored, looking for (A, 0) finds 3.
    auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(address, Hb_Adapter_Number{0}));
    return it != index.end() && it->first == address ? it->second : kNoAdapter;
}

} // namespace topoapi

using namespace topoapi;

// ---- the exported life cycle -----------------------------------------------------------------

extern "C" {

ZT_EXPORT Hb_Rc hb_terminate(void)
{
    // Either sign is enough: after hb_remove_socket the library is still initialised but has no
    // socket. With neither, nothing is done, so repeated calls do no harm.
    if (lib.client_initialized == 1 || lib.client_socket)
        close_everything();
    return Hb_Success;
}

// Has the signature atexit requires; hb_init registers it. An earlier hb_terminate by the program
// leaves it nothing to do.
ZT_EXPORT void hb_exit(void)
{
    hb_terminate();
}

// Drops only the socket. The table stays, so the configuration queries go on answering, while a
// new request fails with HB_E_CONNECTION_CLOSED.
ZT_EXPORT Hb_Rc hb_remove_socket(void)
{
    lib.client_socket.reset();
    return Hb_Success;
}

// Read it only after a failure: a successful hb_init, for one, does not reset it.
ZT_EXPORT int hb_get_errno(void)
{
    return lib.global_hb_errno;
}

ZT_EXPORT void set_hb_errno(int error)
{
    lib.global_hb_errno = error;
}

ZT_EXPORT Hb_Rc hb_get_socket_descriptor(int *descriptor)
{
    // Being initialised does not guarantee a socket, because hb_remove_socket may have run; hence
    // the second check. The descriptor still belongs to the library, and events parked in
    // lib.pending do not make it readable.
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (!lib.client_socket)
        return fail(HB_E_CONNECTION_CLOSED);
    if (descriptor == nullptr)
        return fail(HB_E_INVALID_ARGUMENT);
    *descriptor = lib.client_socket->socket();
    return Hb_Success;
}

} // extern "C"
