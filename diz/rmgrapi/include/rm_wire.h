// The daemon-RM protocol as it lies on the socket between resmond and a resource manager:
// one definition for both sides (the library and the daemon's resource manager code).
// Every field is in the host's byte order, which both ends share; nobody converts. A
// connection carries message streams: a stream header with one offset per packet, then
// the packets, each starting with its head {u32 length | kind << 24, u16 code, u16}.
// Every record is a struct of fixed-width fields followed by asserts of its size and of
// the offsets that matter; every struct has an alignment of at most 4, so that it may be
// laid over any 4-aligned place of a buffer. 64-bit fields are {low word, high word};
// value slots are protocol values (zt_pmsg_value_t) kept as two words. Records with
// trailing arrays are their fixed part; the elements follow at the offset named with
// each, and the length functions give whole record sizes. Offsets inside a packet
// count from its start; RM_NONE is "none".
#ifndef RM_WIRE_H
#define RM_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <zt.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stream header says little-endian (2)");

constexpr uint32_t RM_NONE = 0xFFFFFFFF;

// ---- Message stream -------------------------------------------------------------------

// 0 total length, header included   4 version 1   5 architecture 2 (little-endian)
// 6 protocol 2 (daemon-RM)   7 0   8 packet count (at least 1)   12 reserved 0
// 16 one rm_stream_offset per packet: packets follow in offset order without gaps.
struct rm_stream_header {
    uint32_t length;
    uint8_t version;
    uint8_t arch;
    uint8_t protocol;
    uint8_t pad;
    uint32_t count;
    uint32_t reserved;
};
struct rm_stream_offset {
    uint32_t offset; // from the start of the stream
    uint32_t reserved;
};
static_assert(sizeof(rm_stream_header) == 16 && offsetof(rm_stream_header, count) == 8);
static_assert(sizeof(rm_stream_offset) == 8);
constexpr uint8_t RM_STREAM_VERSION = 1, RM_STREAM_ARCH = 2, RM_STREAM_PROTOCOL = 2;
constexpr uint32_t rm_stream_header_len(uint32_t packets) { return 16 + 8 * packets; }

// ---- Packets --------------------------------------------------------------------------

// 0 low 24 bits the packet's length, high 8 its kind   4 code   6 0 when sent (a received
// command's processing type; a response's flags)
struct rm_packet_head {
    uint32_t length_kind;
    uint16_t code;
    uint16_t flags;
};
static_assert(sizeof(rm_packet_head) == 8);
constexpr uint32_t RM_KIND_NOTIFICATION = 1, RM_KIND_COMMAND_GROUP = 2, RM_KIND_RESPONSE = 3;
constexpr uint32_t RM_PACKET_LENGTH_MAX = 0xFFFFFF;
constexpr uint32_t rm_length_kind(uint32_t kind, uint32_t length) { return kind << 24 | (length & 0xFFFFFF); }
constexpr uint32_t rm_packet_length(uint32_t length_kind) { return length_kind & 0xFFFFFF; }
constexpr uint32_t rm_packet_kind(uint32_t length_kind) { return length_kind >> 24; }

// Code families, told by bit; the index is the low 12 bits.
constexpr uint16_t RM_CODE_CONTROL = 0x1000, RM_CODE_NOTIFY = 0x2000, RM_CODE_COMMAND = 0x4000;
constexpr uint16_t rm_code_index(uint16_t code) { return code & 0xFFF; }

// Daemon control notifications (daemon to manager).
constexpr uint16_t RM_CTL_CLIENT_ID = 0x1001, RM_CTL_SHM_ID = 0x1002, RM_CTL_ASYNC_ERROR = 0x1003,
                   RM_CTL_MESSAGE = 0x1004, RM_CTL_MESSAGE_ERROR = 0x1005, RM_CTL_RECOVERY_DONE = 0x1006;
// Manager notifications (manager to daemon).
constexpr uint16_t RM_NTF_IDENTIFY = 0x2001, RM_NTF_SHM_ID = 0x2002, RM_NTF_UNDEFINED = 0x2003,
                   RM_NTF_PATTRS = 0x2004, RM_NTF_DATTRS = 0x2005, RM_NTF_COORDINATOR = 0x2006,
                   RM_NTF_SEND_MESSAGE = 0x2007, RM_NTF_MATCH_SETS = 0x2008, RM_NTF_SHM_FULL = 0x2009,
                   RM_NTF_MOVED = 0x200A;
// Commands (daemon to manager); a response carries its command's code.
constexpr uint16_t RM_CMD_VALIDATE = 0x4001, RM_CMD_BIND_RCCP = 0x4002, RM_CMD_UNBIND_RCCP = 0x4003,
                   RM_CMD_ENUMERATE = 0x4006, RM_CMD_ENUMERATE_SELECT = 0x4007, RM_CMD_BIND_RCP = 0x400B,
                   RM_CMD_UNBIND_RCP = 0x400C, RM_CMD_DEFINE = 0x400D, RM_CMD_UNDEFINE = 0x400E,
                   RM_CMD_REFRESH = 0x400F, RM_CMD_INTEGRITY = 0x4010, RM_CMD_ACTION = 0x4011,
                   RM_CMD_GET_ATTRS = 0x4013, RM_CMD_SET_ATTRS = 0x4014, RM_CMD_ONLINE = 0x4015,
                   RM_CMD_OFFLINE = 0x4016, RM_CMD_RESET = 0x4017, RM_CMD_CONTROL_LOG = 0x4018,
                   RM_CMD_GET_ACL = 0x4019, RM_CMD_SET_ACL = 0x401A, RM_CMD_GET_NEW_ACL = 0x401B,
                   RM_CMD_SET_NEW_ACL = 0x401C, RM_CMD_INJECT_ERROR = 0x401D, RM_CMD_ENABLE_PATTRS = 0x401E,
                   RM_CMD_DISABLE_PATTRS = 0x401F, RM_CMD_START_MONITOR = 0x4020, RM_CMD_STOP_MONITOR = 0x4021,
                   RM_CMD_START_MATCH_SET = 0x4023, RM_CMD_STOP_MATCH_SET = 0x4024;
// 0x4004, 0x4005, 0x4008-0x400A, 0x4012 and 0x4022 are no command.
constexpr bool rm_command_defined(uint16_t code)
{
    return code >= RM_CMD_VALIDATE && code <= RM_CMD_STOP_MATCH_SET && code != 0x4004 && code != 0x4005 &&
           (code < 0x4008 || code > 0x400A) && code != 0x4012 && code != 0x4022;
}

// Two words, low first.
struct rm_u64 {
    uint32_t low;
    uint32_t high;
};
static_assert(sizeof(rm_u64) == 8 && alignof(rm_u64) == 4);
constexpr uint64_t rm_get_u64(rm_u64 v) { return uint64_t{v.high} << 32 | v.low; }
constexpr rm_u64 rm_make_u64(uint64_t v) { return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }

// A protocol value: a scalar itself, or the anchor {u32 offset, u32 length} of its data in
// the record's value area.
struct rm_slot {
    uint32_t word[2];
};
static_assert(sizeof(rm_slot) == 8 && alignof(rm_slot) == 4);

// A resource handle as it travels: the header word and the four identifier words.
static_assert(sizeof(zt_resource_handle_t) == 20 && alignof(zt_resource_handle_t) == 4);

// ---- Target and error records ---------------------------------------------------------

// 0 type   2 command index the target's work starts with (0 in notifications)
// 4 class id (types 2, 3)   6 the daemon's handle list index (type 3; echoed, never read)
// 8 RCP token: the RCP's index in its RCCP's table (type 3)
struct rm_target {
    uint16_t type;
    uint16_t command;
    uint16_t class_id;
    uint16_t handle_index;
    uint32_t rcp_token;
};
static_assert(sizeof(rm_target) == 12 && offsetof(rm_target, rcp_token) == 8);
constexpr uint16_t RM_TARGET_NONE = 0, RM_TARGET_RMCP = 1, RM_TARGET_RCCP = 2, RM_TARGET_RCP = 3;

// An error record: 0 error id (never 0)   4 failure identifier   8 catalog name
// 12 message set   16 message number   20 default text (string offsets from the packet
// start, RM_NONE for none)   24 u16 argument count   26 0   28 0   32 the arguments,
// room for at least one. The writer puts the strings after it: catalog, failure
// identifier, default text, then the string arguments, NUL-terminated, unpadded.
struct rm_error_record {
    int32_t id;
    uint32_t ffdc;
    uint32_t catalog;
    int32_t set;
    int32_t msgnum;
    uint32_t text;
    uint16_t count;
    uint16_t pad26;
    uint32_t pad28;
};
// 0 type (cu_error_arg_type_t)   4 the value: int, long and pointer in the first 4 bytes
// (a pointer always 0), long long and double in all 8, a string as the u32 offset of its
// text.
struct rm_error_arg {
    uint32_t type;
    uint32_t value[2];
};
static_assert(sizeof(rm_error_record) == 32 && offsetof(rm_error_record, count) == 24);
static_assert(sizeof(rm_error_arg) == 12 && offsetof(rm_error_arg, value) == 4);
constexpr uint32_t rm_error_record_len(uint32_t args) { return 32 + 12 * (args > 0 ? args : 1); }

// ---- Notifications --------------------------------------------------------------------

// Every notification: the packet head and the target at 8.
struct rm_notify_head {
    rm_packet_head head;
    rm_target target;
};
static_assert(sizeof(rm_notify_head) == 20 && offsetof(rm_notify_head, target) == 8);

// 0x2001, the identification, sent alone in a 52-byte stream to the daemon's invitation
// sockets: target type 0; 20 manager id; 22 lock instance (0); 24 the low half of the
// class key; 26 0.
struct rm_identify {
    rm_notify_head h;
    uint16_t rm_id;
    uint16_t instance;
    uint16_t class_key;
    uint16_t pad;
};
static_assert(sizeof(rm_identify) == 28 && offsetof(rm_identify, rm_id) == 20 && offsetof(rm_identify, class_key) == 24);
constexpr uint32_t RM_IDENTIFY_STREAM_LEN = 16 + 8 + 28;

// 0x1001 client id, 0x1002 segment id (daemon), 0x2002 segment id (manager: RM_NONE asks
// for one): one word at 20.
struct rm_notify_word {
    rm_notify_head h;
    uint32_t value;
};
static_assert(sizeof(rm_notify_word) == 24 && offsetof(rm_notify_word, value) == 20);

// 0x1003 asynchronous error (target RMCP): 20 level (rm_async_error_level_t), 24 offset of
// the error record (32), 28 0, then the record.
struct rm_ctl_async_error {
    rm_notify_head h;
    uint32_t level;
    uint32_t error;
    uint32_t reserved;
};
static_assert(sizeof(rm_ctl_async_error) == 32 && offsetof(rm_ctl_async_error, error) == 24);

// 0x1004 message received (target RCCP): 24 and 28 the two values, 32 length of the data
// that starts at 36.
struct rm_ctl_message {
    rm_notify_head h;
    uint32_t pad20;
    uint32_t value1;
    uint32_t value2;
    uint32_t length;
};
static_assert(sizeof(rm_ctl_message) == 36 && offsetof(rm_ctl_message, length) == 32);

// 0x1005 send-message error (target RCCP): 20 the value, 24 error record offset (RM_NONE
// none), 32 length of the returned data that starts at 40.
struct rm_ctl_message_error {
    rm_notify_head h;
    uint32_t value;
    uint32_t error;
    uint32_t pad28;
    uint32_t length;
    uint32_t pad36;
};
static_assert(sizeof(rm_ctl_message_error) == 40 && offsetof(rm_ctl_message_error, length) == 32);

// 0x1006 recovery complete (target RCCP), 0x2006 new coordinator (RCCP) and 0x2009 segment
// exhausted (none): the head alone, 20 bytes.

// 0x2003 resources undefined (RCCP): 20 count, 24 the handles.
struct rm_ntf_undefined {
    rm_notify_head h;
    uint32_t count;
};
static_assert(sizeof(rm_ntf_undefined) == 24);
constexpr uint32_t rm_ntf_undefined_len(uint32_t n) { return 24 + 20 * n; }

// 0x2004 persistent and 0x2005 dynamic attributes modified (RCCP or RCP): 20 value area
// offset (RM_NONE none), 24 its length, 28 count, 32 the values, then the value area.
struct rm_ntf_attrs {
    rm_notify_head h;
    uint32_t area;
    uint32_t area_length;
    uint32_t count;
};
// An attribute value: its identifier, data type and protocol value.
struct rm_attr_value {
    uint32_t id;
    uint32_t type;
    rm_slot value;
};
static_assert(sizeof(rm_ntf_attrs) == 32 && sizeof(rm_attr_value) == 16);
constexpr uint32_t rm_ntf_attrs_len(uint32_t n, uint32_t area) { return 32 + 16 * n + area; }

// 0x2007 send message (RCCP): 20 the value, 24 node count, 28 0, 32 data offset (RM_NONE
// none), 36 0, 40 the node numbers, then the data.
struct rm_ntf_send_message {
    rm_notify_head h;
    uint32_t value;
    uint32_t count;
    uint32_t pad28;
    uint32_t data;
    uint32_t pad36;
};
static_assert(sizeof(rm_ntf_send_message) == 40);
constexpr uint32_t rm_ntf_send_message_len(uint32_t n, uint32_t data) { return 40 + 8 * n + data; }

// 0x2008 match sets changed (RCCP): 20 the handle, 40 count, 44 0, 48 the changes.
struct rm_ntf_match_sets {
    rm_notify_head h;
    zt_resource_handle_t handle;
    uint32_t count;
    uint32_t pad44;
};
// {u64 match set identifier, u32 change type (rm_match_set_change_type_t)}
struct rm_match_set_entry {
    rm_u64 id;
    uint32_t change;
};
static_assert(sizeof(rm_ntf_match_sets) == 48 && offsetof(rm_ntf_match_sets, count) == 40);
static_assert(sizeof(rm_match_set_entry) == 12);
constexpr uint32_t rm_ntf_match_sets_len(uint32_t n) { return 48 + 12 * n; }

// 0x200A resource moved (RCCP): 20 the handle, 40 and 44 the two values.
struct rm_ntf_moved {
    rm_notify_head h;
    zt_resource_handle_t handle;
    uint32_t value1;
    uint32_t value2;
};
static_assert(sizeof(rm_ntf_moved) == 48 && offsetof(rm_ntf_moved, value1) == 40);

// ---- Command groups -------------------------------------------------------------------

// 0 length, kind 2   4 command id (echoed)   8 second id word (echoed; 0)   12 flags
// (bit 0 keep a target's commands together, bit 1 stop at the first error)   16 target
// count   20 command count n   24 client security information length   28 locale
// information length   32 security offset (RM_NONE none)   40 locale offset   48 target
// list offset   56 n rm_command_offset. The parts are found only through their offsets.
struct rm_command_group {
    uint32_t length_kind;
    uint32_t command_id;
    uint32_t command_id2;
    uint8_t flags;
    uint8_t pad13[3];
    uint32_t targets;
    uint32_t commands;
    uint32_t security_length;
    uint32_t locale_length;
    uint32_t security;
    uint32_t pad36;
    uint32_t locale;
    uint32_t pad44;
    uint32_t target_list;
    uint32_t pad52;
};
struct rm_command_offset {
    uint32_t offset;
    uint32_t reserved;
};
static_assert(sizeof(rm_command_group) == 56 && offsetof(rm_command_group, targets) == 16);
static_assert(offsetof(rm_command_group, security) == 32 && offsetof(rm_command_group, locale) == 40);
static_assert(offsetof(rm_command_group, target_list) == 48 && sizeof(rm_command_offset) == 8);
constexpr uint8_t RM_GROUP_TOGETHER = 0x1, RM_GROUP_STOP_ON_ERROR = 0x2;
constexpr uint32_t rm_command_group_header_len(uint32_t commands) { return 56 + 8 * commands; }

// Every command record: 0 its length, 4 its code, 6 0 (the receiver's processing type).
struct rm_command_head {
    uint32_t length;
    uint16_t code;
    uint16_t proc_type;
};
static_assert(sizeof(rm_command_head) == 8);

// Records with variable data carry at 8 the offset of their value area from the record's
// start (RM_NONE none) and at 12 its length; their protocol values anchor in that area.
struct rm_command_area {
    rm_command_head head;
    uint32_t area;
    uint32_t area_length;
};
static_assert(sizeof(rm_command_area) == 16);

// 0x4006 enumerate, 0x400F refresh, 0x4019 and 0x401B get ACL: the head alone (8 bytes).

// 0x4001 validate handles: 8 count, 12 the handles.
struct rm_cmd_counted {
    rm_command_head head;
    uint32_t count;
};
static_assert(sizeof(rm_cmd_counted) == 12);
constexpr uint32_t RM_CMD_VALIDATE_HANDLES_AT = 12;
constexpr uint32_t rm_cmd_validate_len(uint32_t n) { return (20 * n + 19) & ~7u; }

// 0x4002 bind and 0x4003 unbind classes: 8 count, 12 a u16 0, 14 the u16 class ids (the
// struct is the part before the 0: it alone would pad to 16).
struct rm_cmd_classes {
    rm_command_head head;
    uint32_t count;
};
static_assert(sizeof(rm_cmd_classes) == 12);
constexpr uint32_t RM_CMD_CLASSES_AT = 14;
constexpr uint32_t rm_cmd_classes_len(uint32_t n) { return (2 * n + 21) & ~7u; }

// 0x4007 enumerate by selection: 8 the NUL-terminated selection.
constexpr uint32_t RM_CMD_SELECTION_AT = 8;
constexpr uint32_t rm_cmd_enumerate_select_len(uint32_t selection_length) { return (selection_length + 12 + 7) & ~7u; }

// 0x400B bind resources: 8 count, 12 the entries, then 4 spare bytes.
struct rm_bind_rcp_entry {
    zt_resource_handle_t handle;
    uint32_t daemon_token;
};
static_assert(sizeof(rm_bind_rcp_entry) == 24);
constexpr uint32_t RM_CMD_BIND_RCP_AT = 12;
constexpr uint32_t rm_cmd_bind_rcp_len(uint32_t n) { return 24 * n + 16; }

// 0x400C unbind resources: 8 count, 12 the u32 RCP tokens. 0x4013 get, 0x401E enable and
// 0x401F disable attributes: 8 count, 12 the u32 attribute ids (ascending for 0x4013).
constexpr uint32_t RM_CMD_WORDS_AT = 12;
constexpr uint32_t rm_cmd_words_len(uint32_t n) { return (4 * n + 19) & ~7u; }

// 0x400D define: 8/12 value area, 16 options type (11), 24 options (structured data),
// 32 count, 40 the attribute values, then the value area.
struct rm_cmd_define {
    rm_command_area a;
    uint32_t options_type;
    uint32_t pad20;
    rm_slot options;
    uint32_t count;
    uint32_t pad36;
};
static_assert(sizeof(rm_cmd_define) == 40 && offsetof(rm_cmd_define, options) == 24 && offsetof(rm_cmd_define, count) == 32);
constexpr uint32_t rm_cmd_define_len(uint32_t n, uint32_t area) { return 40 + 16 * n + area; }

// 0x400E undefine: 8/12 value area, 16 options type (11), 24 options, 32 count, 36 the
// handles, then the value area.
struct rm_cmd_undefine {
    rm_command_area a;
    uint32_t options_type;
    uint32_t pad20;
    rm_slot options;
    uint32_t count;
};
static_assert(sizeof(rm_cmd_undefine) == 36 && offsetof(rm_cmd_undefine, count) == 32);
constexpr uint32_t rm_cmd_undefine_len(uint32_t n, uint32_t area) { return 36 + 20 * n + area; }

// 0x4010 integrity checks: 8 and 12 the method's two values.
struct rm_cmd_integrity {
    rm_command_head head;
    uint32_t value1;
    uint32_t value2;
};
static_assert(sizeof(rm_cmd_integrity) == 16);

// 0x4011 invoke action: 8/12 value area, 16 action id, 24 input type (11), 32 input,
// 40 the value area. 0x401D inject error: the same with the error to inject at 16.
// 0x4016 offline: the same with the offline option at 16.
struct rm_cmd_word_value {
    rm_command_area a;
    uint32_t word;
    uint32_t pad20;
    uint32_t value_type;
    uint32_t pad28;
    rm_slot value;
};
static_assert(sizeof(rm_cmd_word_value) == 40 && offsetof(rm_cmd_word_value, value_type) == 24 &&
              offsetof(rm_cmd_word_value, value) == 32);
constexpr uint32_t rm_cmd_word_value_len(uint32_t area) { return 40 + area; }

// 0x4017 reset: 8/12 value area, 16 options type (11), 24 options, 32 the value area.
// 0x401A and 0x401C set ACL: the same with type 9 and the access list (a binary).
struct rm_cmd_value {
    rm_command_area a;
    uint32_t value_type;
    uint32_t pad20;
    rm_slot value;
};
static_assert(sizeof(rm_cmd_value) == 32 && offsetof(rm_cmd_value, value) == 24);
constexpr uint32_t rm_cmd_value_len(uint32_t area) { return 32 + area; }

// 0x4014 set attributes: 8/12 value area, 16 count (at least 1), 24 the values, then the
// value area.
struct rm_cmd_set_attrs {
    rm_command_area a;
    uint32_t count;
    uint32_t pad20;
};
static_assert(sizeof(rm_cmd_set_attrs) == 24);
constexpr uint32_t rm_cmd_set_attrs_len(uint32_t n, uint32_t area) { return 24 + 16 * n + area; }

// 0x4015 online: 8/12 value area, 16 options type (11), 24 options, 32 count n, 40 n node
// numbers (room for one when n is 0), then the value area.
struct rm_cmd_online {
    rm_command_area a;
    uint32_t options_type;
    uint32_t pad20;
    rm_slot options;
    uint32_t count;
    uint32_t pad36;
};
static_assert(sizeof(rm_cmd_online) == 40 && offsetof(rm_cmd_online, count) == 32);
constexpr uint32_t rm_cmd_online_len(uint32_t n, uint32_t area) { return 40 + 8 * (n > 0 ? n : 1) + area; }

// 0x4018 get control log: 8 the number of entries asked for.
static_assert(sizeof(rm_cmd_counted) == 12);

// 0x4020 start monitoring: 8 mode (1), 12 count, 16 entries {interval, attribute id}.
// 0x4021 stop monitoring: 8 mode (1), 12 count, 16 the u32 attribute ids.
struct rm_cmd_monitor {
    rm_command_head head;
    uint32_t mode;
    uint32_t count;
};
struct rm_monitor_entry {
    uint32_t interval;
    uint32_t id;
};
static_assert(sizeof(rm_cmd_monitor) == 16 && sizeof(rm_monitor_entry) == 8);
constexpr uint32_t rm_cmd_start_monitor_len(uint32_t n) { return 16 + 8 * n; }
constexpr uint32_t rm_cmd_stop_monitor_len(uint32_t n) { return (4 * n + 23) & ~7u; }

// 0x4023 start monitoring a match set: 8 its id, 16 options (rm_match_set_monitor_opts_t),
// 20 the NUL-terminated selection. 0x4024 stop: 8 its id (16 bytes).
struct rm_cmd_match_set {
    rm_command_head head;
    rm_u64 id;
    uint32_t options;
};
static_assert(sizeof(rm_cmd_match_set) == 20 && offsetof(rm_cmd_match_set, options) == 16);
constexpr uint32_t RM_CMD_STOP_MATCH_SET_LEN = 16;
constexpr uint32_t rm_cmd_start_match_set_len(uint32_t selection_length) { return (selection_length + 31) & ~7u; }

// ---- Responses ------------------------------------------------------------------------

// 0 length, kind 3   4 the command's code   6 flags (bit 0 last packet, bit 1 redirect)
// 8 and 12 the group's two id words   16 the command's index   20 the work's target
// 32 a redirect's node id   40 and 44 per code (count, error offset, value area)
struct rm_response_head {
    rm_packet_head head;
    uint32_t command_id;
    uint32_t command_id2;
    uint32_t command;
    rm_target target;
    rm_u64 node;
    uint32_t word40;
    uint32_t word44;
};
static_assert(sizeof(rm_response_head) == 48 && offsetof(rm_response_head, target) == 20);
static_assert(offsetof(rm_response_head, node) == 32 && offsetof(rm_response_head, word40) == 40);
constexpr uint16_t RM_RSP_LAST = 0x1, RM_RSP_REDIRECT = 0x2;

// 0x400F, 0x4015-0x4017, 0x4024, 0x401A, 0x401C, 0x401D: the head alone, 40 the error
// offset, 44 0.
// 0x4006, 0x4007, 0x4023 enumerations: 40 error offset (an error ends it with n 0), 48 n,
// 52 the handles.
struct rm_rsp_enumerate {
    rm_response_head h;
    uint32_t count;
};
static_assert(sizeof(rm_rsp_enumerate) == 52);
constexpr uint32_t rm_rsp_enumerate_len(uint32_t n) { return 52 + 20 * n; }

// 0x4001, 0x400D, 0x400E: 40 n, 48 entries {handle (zeros for none), 0, error offset, 0}.
struct rm_rsp_handle_entry {
    zt_resource_handle_t handle;
    uint32_t pad20;
    uint32_t error;
    uint32_t pad28;
};
static_assert(sizeof(rm_rsp_handle_entry) == 32 && offsetof(rm_rsp_handle_entry, error) == 24);

// 0x4002, 0x4003: 40 n, 48 entries {u16 class id, 0, 0, error offset, 0}.
struct rm_rsp_class_entry {
    uint16_t class_id;
    uint16_t pad2;
    uint32_t pad4;
    uint32_t error;
    uint32_t pad12;
};
static_assert(sizeof(rm_rsp_class_entry) == 16 && offsetof(rm_rsp_class_entry, error) == 8);

// 0x400B: 40 n, 48 entries {handle, u16 class id, 0, RCP token, daemon token, error, 0}.
struct rm_rsp_bind_rcp_entry {
    zt_resource_handle_t handle;
    uint16_t class_id;
    uint16_t pad22;
    uint32_t rcp_token;
    uint32_t daemon_token;
    uint32_t error;
    uint32_t pad36;
};
static_assert(sizeof(rm_rsp_bind_rcp_entry) == 40 && offsetof(rm_rsp_bind_rcp_entry, error) == 32);

// 0x400C: 40 n, 48 entries {RCP token, 0, error, 0}. 0x4014, 0x401F, 0x4021: 40 n, 48
// entries {attribute id, 0, error, 0}. 0x4010: 40 n, 48 entries {value1, value2, error, 0}.
struct rm_rsp_word_entry {
    uint32_t word;
    uint32_t word2;
    uint32_t error;
    uint32_t pad12;
};
static_assert(sizeof(rm_rsp_word_entry) == 16 && offsetof(rm_rsp_word_entry, error) == 8);

// The responses with values: 40 value area offset (RM_NONE none), 44 its length, 48 n,
// 52 0, 56 the entries, then the data area and the value area.
struct rm_rsp_values {
    rm_response_head h;
    uint32_t count;
    uint32_t pad52;
};
static_assert(sizeof(rm_rsp_values) == 56);
// 0x4013, 0x401E: {attribute id, data type, value, error offset, 0}; with an error the
// type and value are 0.
struct rm_rsp_attr_entry {
    uint32_t id;
    uint32_t type;
    rm_slot value;
    uint32_t error;
    uint32_t pad20;
};
static_assert(sizeof(rm_rsp_attr_entry) == 24 && offsetof(rm_rsp_attr_entry, error) == 16);
// 0x4020: {cell (RM_NONE on error), 0, attribute id, data type, value, error, 0}.
struct rm_rsp_monitor_entry {
    uint32_t cell;
    uint32_t pad4;
    uint32_t id;
    uint32_t type;
    rm_slot value;
    uint32_t error;
    uint32_t pad28;
};
static_assert(sizeof(rm_rsp_monitor_entry) == 32 && offsetof(rm_rsp_monitor_entry, error) == 24);
// 0x4011: {the integer, 0, 11 (0 on error), 0, the output (zero on error), error, 0}.
struct rm_rsp_action_entry {
    uint32_t value;
    uint32_t pad4;
    uint32_t type;
    uint32_t pad12;
    rm_slot output;
    uint32_t error;
    uint32_t pad28;
};
static_assert(sizeof(rm_rsp_action_entry) == 32 && offsetof(rm_rsp_action_entry, output) == 16);

// 0x4018: 40 n, 44 entries {log entry type, error offset, 0, time stamp} (44 + 16n).
struct rm_rsp_control_log {
    rm_packet_head head;
    uint32_t command_id;
    uint32_t command_id2;
    uint32_t command;
    rm_target target;
    rm_u64 node;
    uint32_t count;
};
struct rm_rsp_log_entry {
    uint32_t type;
    uint32_t error;
    uint32_t pad8;
    uint32_t timestamp;
};
static_assert(sizeof(rm_rsp_control_log) == 44 && offsetof(rm_rsp_control_log, count) == 40);
static_assert(sizeof(rm_rsp_log_entry) == 16);

// 0x4019, 0x401B get ACL (72 bytes): 40 value area offset, 44 its length, 48 the error
// offset (the library's choice: the words 48-55 are otherwise unused), 56 type 9, 64 the
// access list (a binary).
struct rm_rsp_acl {
    rm_response_head h;
    uint32_t error;
    uint32_t pad52;
    uint32_t type;
    uint32_t pad60;
    rm_slot acl;
};
static_assert(sizeof(rm_rsp_acl) == 72 && offsetof(rm_rsp_acl, type) == 56 && offsetof(rm_rsp_acl, acl) == 64);

// The fixed sizes of the responses by code (n entries), for both builders and readers;
// 0 for a code without a response.
constexpr uint32_t rm_response_fixed_len(uint16_t code, uint32_t n)
{
    switch (code) {
    case RM_CMD_ENUMERATE: case RM_CMD_ENUMERATE_SELECT: case RM_CMD_START_MATCH_SET: return 52 + 20 * n;
    case RM_CMD_VALIDATE: case RM_CMD_DEFINE: case RM_CMD_UNDEFINE: return 48 + 32 * n;
    case RM_CMD_BIND_RCCP: case RM_CMD_UNBIND_RCCP: case RM_CMD_UNBIND_RCP: case RM_CMD_SET_ATTRS:
    case RM_CMD_DISABLE_PATTRS: case RM_CMD_STOP_MONITOR: case RM_CMD_INTEGRITY: return 48 + 16 * n;
    case RM_CMD_BIND_RCP: return 48 + 40 * n;
    case RM_CMD_REFRESH: case RM_CMD_ONLINE: case RM_CMD_OFFLINE: case RM_CMD_RESET: case RM_CMD_STOP_MATCH_SET:
    case RM_CMD_SET_ACL: case RM_CMD_SET_NEW_ACL: case RM_CMD_INJECT_ERROR: return 48;
    case RM_CMD_GET_ATTRS: case RM_CMD_ENABLE_PATTRS: return 56 + 24 * n;
    case RM_CMD_ACTION: case RM_CMD_START_MONITOR: return 56 + 32 * n;
    case RM_CMD_CONTROL_LOG: return 44 + 16 * n;
    case RM_CMD_GET_ACL: case RM_CMD_GET_NEW_ACL: return 72;
    default: return 0;
    }
}

// The fixed sizes of the manager's notifications by code (n entries); 0 for another code.
constexpr uint32_t rm_notification_fixed_len(uint16_t code, uint32_t n)
{
    switch (code) {
    case RM_NTF_IDENTIFY: return 28;
    case RM_NTF_SHM_ID: return 24;
    case RM_NTF_UNDEFINED: return 24 + 20 * n;
    case RM_NTF_PATTRS: case RM_NTF_DATTRS: return 32 + 16 * n;
    case RM_NTF_COORDINATOR: case RM_NTF_SHM_FULL: return 20;
    case RM_NTF_SEND_MESSAGE: return 40 + 8 * n;
    case RM_NTF_MATCH_SETS: return 48 + 12 * n;
    case RM_NTF_MOVED: return 48;
    default: return 0;
    }
}

#endif
