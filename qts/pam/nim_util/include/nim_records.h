// The records of the messages between the topology daemon and its network interface
// modules: the 24-byte header, the message types, the address forms and the fixed body
// records. Both ends run on one host, so every integer is in host byte order; only the
// port and address inside a sockaddr_in are in network order. Every record is laid out
// field by field with fixed widths and no padding; the asserts below hold the layout on
// 32- and 64-bit builds alike.
#ifndef NIM_RECORDS_H
#define NIM_RECORDS_H

#include <stddef.h>
#include <stdint.h>

// The message a network interface module and the daemon exchange.
enum nim_msg_type_t : uint32_t {
    HA_NIM_OPEN = 1,
    HA_NIM_CLOSE = 2,
    HA_NIM_START_HB = 3,
    HA_NIM_MONITOR_HB = 4,
    HA_NIM_SEND_MSG = 5,
    HA_NIM_STOP_HB = 6,
    HA_NIM_STOP_MONITOR = 7,
    HA_NIM_ARE_YOU_ALIVE = 8,
    HA_NIM_EXIT = 9,
    HA_NIM_DMS_START = 10,
    HA_NIM_DMS_STOP = 11,
    HA_NIM_OPEN_RESPONSE = 30,
    HA_NIM_ADAPTER_STATUS = 31,
    HA_NIM_INCOMING_MSG = 32,
    HA_NIM_REMOTE_ADAPTER_STAT = 33,
    HA_NIM_ERROR = 34,
    HA_NIM_I_AM_ALIVE = 35,
    HA_NIM_INFO = 36 // never sent: receivers treat it as unknown
};

struct nim_msg_version_t {
    uint16_t major;
    uint16_t minor;
};
static_assert(sizeof(nim_msg_version_t) == 4);

// Both ends speak 1.1.
constexpr nim_msg_version_t NIM_PROTOCOL_VERSION = {1, 1};

// Header: size of the body (header not counted), type, version, three zero words.
//   0 size u32 | 4 type u32 | 8 major u16 | 10 minor u16 | 12 padding 3 x u32
struct nim_msg_header_t {
    uint32_t size;
    uint32_t type;
    nim_msg_version_t version;
    uint32_t padding[3];
};
static_assert(sizeof(nim_msg_header_t) == 24);
static_assert(offsetof(nim_msg_header_t, type) == 4 && offsetof(nim_msg_header_t, version) == 8 &&
              offsetof(nim_msg_header_t, padding) == 12);

constexpr int NIM_MSG_HEADER_SIZE = 24;
// Both ends make their messages with this maximum; a message keeps it minus the header.
constexpr int NIM_MSG_MAXIMUM = 20000;
constexpr int NIM_MSG_INITIAL_BUFFER = 512;

// Address kinds: 1 IPv4 (a 16-byte sockaddr_in), 3 a non-IP device (its name).
constexpr uint16_t NIM_ADDRTYPE_IPV4 = 1;
constexpr uint16_t NIM_ADDRTYPE_NONIP = 3;
constexpr int NIM_ADDR_BYTES = 96;       // room of an unpacked address
constexpr int NIM_DEVICE_NAME_MAX = 95;  // longest device name sent
constexpr int NIM_SOCKADDR_IN_SIZE = 16;

// The head of an address on the wire; addrlen address bytes follow.
struct nim_adap_addr_t {
    uint16_t addrtype;
    uint16_t addrlen;
};
static_assert(sizeof(nim_adap_addr_t) == 4);

// An address as a receiver unpacks it. In an unpacked address array the entries lie
// one after the other, each taking 4 + addrlen bytes (nim_addr_array_next walks them).
struct nim_adap_addr_union_t {
    uint16_t addrtype;
    uint16_t addrlen;
    unsigned char addr[NIM_ADDR_BYTES];
};
static_assert(sizeof(nim_adap_addr_union_t) == 100);

// The daemon's open data: 0 min_packet_size | 4 max_packet_size | 8 num_send_retries |
// 12 special_data (reserved, zero).
struct nim_open_data_t {
    uint32_t min_packet_size;
    uint32_t max_packet_size;
    uint32_t num_send_retries;
    int32_t special_data[10];
};
static_assert(sizeof(nim_open_data_t) == 52);
static_assert(offsetof(nim_open_data_t, num_send_retries) == 8 && offsetof(nim_open_data_t, special_data) == 12);

enum nim_open_response_status_t : uint32_t {
    HA_NIM_OPEN_OK = 0,
    HA_NIM_ADDRESS_MISSING = 1,
    HA_NIM_CANNOT_BIND_UDS = 2,
    HA_NIM_CANNOT_BIND_SOC = 3,
    HA_NIM_CANNOT_OPEN_DEV = 4,
    HA_NIM_SYSCALL_ERROR = 5,
    HA_NIM_NETMON_ERROR = 6
};

// 0 status | 4 errno_val | 8 error_code | 12 fct_name[64] | 76 bcast_flag | 80 ifname[16]
struct nim_open_response_data_t {
    uint32_t status; // nim_open_response_status_t
    int32_t errno_val;
    int32_t error_code;
    char fct_name[64];
    int32_t bcast_flag;
    char ifname[16];
};
static_assert(sizeof(nim_open_response_data_t) == 96);
static_assert(offsetof(nim_open_response_data_t, fct_name) == 12 &&
              offsetof(nim_open_response_data_t, bcast_flag) == 76 &&
              offsetof(nim_open_response_data_t, ifname) == 80);

enum nim_adapter_state_t : uint32_t {
    HA_NIM_ADAPTER_IS_UP = 1,
    HA_NIM_ADAPTER_IF_FLAG_DOWN = 2,
    HA_NIM_ADAPTER_IS_DOWN = 3,
    HA_NIM_ADAPTER_IS_MISCONFIGURED = 4,
    HA_NIM_ADAPTER_NETMON_ERROR = 5
};

// 0 state | 4 errno_val | 8 fct_name[64] | 72 error_code
struct nim_adapter_status_t {
    uint32_t state; // nim_adapter_state_t
    int32_t errno_val;
    char fct_name[64];
    int32_t error_code;
};
static_assert(sizeof(nim_adapter_status_t) == 76);
static_assert(offsetof(nim_adapter_status_t, fct_name) == 8 && offsetof(nim_adapter_status_t, error_code) == 72);

// 0 how_often_msec
struct nim_hb_send_info_t {
    uint32_t how_often_msec;
};
static_assert(sizeof(nim_hb_send_info_t) == 4);

// 0 group (address word, instance word) | 8 how_often_msec | 12 sensitivity
struct nim_hb_monitor_info_t {
    uint32_t group[2];
    uint32_t how_often_msec;
    uint32_t sensitivity;
};
static_assert(sizeof(nim_hb_monitor_info_t) == 16);
static_assert(offsetof(nim_hb_monitor_info_t, how_often_msec) == 8 &&
              offsetof(nim_hb_monitor_info_t, sensitivity) == 12);

// All 64-bit counters: 0 packets_sent | 8 icmp_packets_sent | 16 packets_rcvd |
// 24 icmp_packets_rcvd | 32 send_errors | 40 no_mbuf_send_errors | 48 dropped |
// 56 missed_hbs_current | 64 missed_hbs_total | 72 data[8]
struct nim_statistics_t {
    uint64_t packets_sent;
    uint64_t icmp_packets_sent;
    uint64_t packets_rcvd;
    uint64_t icmp_packets_rcvd;
    uint64_t send_errors;
    uint64_t no_mbuf_send_errors;
    uint64_t dropped;
    uint64_t missed_hbs_current;
    uint64_t missed_hbs_total;
    uint64_t data[8];
};
static_assert(sizeof(nim_statistics_t) == 136);
static_assert(offsetof(nim_statistics_t, dropped) == 48 && offsetof(nim_statistics_t, data) == 72);

// 0 vendor[64] | 64 version[64] | 128 date[64]
struct nim_vendor_info_t {
    char vendor[64];
    char version[64];
    char date[64];
};
static_assert(sizeof(nim_vendor_info_t) == 192);

enum nim_error_level_t : uint32_t {
    HA_NIM_ERROR_LEVEL_FATAL = 1,
    HA_NIM_ERROR_LEVEL_ERROR = 2,
    HA_NIM_ERROR_LEVEL_INFO = 3
};

enum nim_error_code_t : uint32_t {
    HA_NIM_ERROR_CODE_INTERNAL = 0,
    HA_NIM_ERROR_CODE_STUCK = 1,
    HA_NIM_ERROR_CODE_READ = 2,
    HA_NIM_ERROR_CODE_WRITE = 3,
    HA_NIM_ERROR_CODE_INVAL_REQ = 4,
    HA_NIM_ERROR_CODE_VERSION = 5,
    HA_NIM_ERROR_CODE_INPUT_TRAFFIC = 6,
    HA_NIM_ERROR_CODE_OUTPUT_TRAFFIC = 7,
    HA_NIM_ERROR_CODE_OTHER = 50
};

// 0 error_level | 4 error_code | 8 value1 | 12 value2 | 16 error_string[256]
struct nim_error_data_t {
    uint32_t error_level; // nim_error_level_t
    uint32_t error_code;  // nim_error_code_t
    int32_t value1;
    int32_t value2;
    char error_string[256];
};
static_assert(sizeof(nim_error_data_t) == 272);
static_assert(offsetof(nim_error_data_t, error_string) == 16);

// The head of a daemon packet as the modules read it (the daemon's packet header):
// 0 Treceive | 8 kind | 12 len | 16 fill1 | 28 from_group | 36 fill2 | 44 to_group | 52 fill3
enum nim_daemon_packet_kind_t : uint32_t { HA_NIM_HEART_BEAT = 10, HA_NIM_PING = 21 };

struct nim_daemon_packet_t {
    uint32_t Treceive[2];
    uint32_t kind; // nim_daemon_packet_kind_t
    int32_t len;
    int32_t fill1[3];
    uint32_t from_group[2];
    unsigned char fill2[8];
    uint32_t to_group[2];
    int32_t fill3[6];
};
static_assert(sizeof(nim_daemon_packet_t) == 76);
static_assert(offsetof(nim_daemon_packet_t, kind) == 8 && offsetof(nim_daemon_packet_t, len) == 12 &&
              offsetof(nim_daemon_packet_t, from_group) == 28 && offsetof(nim_daemon_packet_t, to_group) == 44 &&
              offsetof(nim_daemon_packet_t, fill3) == 52);

#endif
