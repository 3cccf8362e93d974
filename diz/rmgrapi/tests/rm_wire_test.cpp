// The wire layouts of rm_wire.h and rm_wire_error.h, each record built in C++ from its
// structs and length functions and compared byte for byte with what rmwire (written from
// the protocol's layouts alone) builds from the same fields. Then the error record's
// reader over rmwire's records and over damaged ones.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rm_test_util.h"
#include "rm_wire.h"
#include "rm_wire_error.h"

namespace {

// Bytes appended field by field.
struct Buf {
    // Held as a string because rmwire's results are strings too: EXPECT_EQ then compares length
    // and content, embedded NUL bytes included.
    std::string b;
    // Copies the object's memory as it lies, so T must be a plain structure or number, and its
    // type decides the width: put(uint16_t{0}) adds 2 bytes, put(uint32_t{0}) adds 4. Returning
    // the buffer lets calls be chained in wire order.
    template <class T> Buf &put(const T &v)
    {
        b.append(reinterpret_cast<const char *>(&v), sizeof v);
        return *this;
    }
    // Adds as many bytes as the string holds. A literal with NULs inside must come as a
    // std::string with an explicit length, or it would end at its first NUL.
    Buf &raw(const std::string &s)
    {
        b += s;
        return *this;
    }
    // The argument is the record's full size, not the number of bytes to add. A record of 17 bytes
    // with pad_to(24) gains 7 zeros; one already longer would be cut.
    Buf &pad_to(size_t n)
    {
        b.resize(n, '\0');
        return *this;
    }
};

// The identifier words other than id1 stay zero, so the two arguments describe the handle
// completely and rmwire can be given the same two.
zt_resource_handle_t handle(uint32_t header, uint32_t id1)
{
    zt_resource_handle_t h{};
    h.header = header;
    h.id.id1 = id1;
    return h;
}

// The length is that of the whole record, this head included: 20 for a head alone, 24 with one
// word after it. Without a target its fields are all zero.
rm_notify_head nhead(uint16_t code, uint32_t length, rm_target t = {})
{
    return {{rm_length_kind(RM_KIND_NOTIFICATION, length), code, 0}, t};
}

// Offsets count from the start of the stream. With one packet of 28 bytes the header and its
// offset take 24, so the offset entry says 24 and the total is 52. Offsets and bodies are gathered
// apart because the header, which comes first, needs the total that is known after the loop.
std::string stream_of(const std::vector<std::string> &packets)
{
    const uint32_t n = static_cast<uint32_t>(packets.size());
    uint32_t at = rm_stream_header_len(n);
    Buf offsets;
    std::string body;
    for (const std::string &p : packets) {
        offsets.put(rm_stream_offset{at, 0});
        // The next packet starts right where this one ends, with no padding between them, so a
        // packet must already have its final length when it is handed in.
        at += static_cast<uint32_t>(p.size());
        body += p;
    }
    Buf b;
    // By now at has moved past the last packet, which makes it the length of the whole stream.
    b.put(rm_stream_header{at, RM_STREAM_VERSION, RM_STREAM_ARCH, RM_STREAM_PROTOCOL, 0, n, 0});
    return b.b + offsets.b + body;
}

// The caller gives the length of the whole record, these 8 bytes, the entries and any padding
// included; a command without data has length 8.
std::string cmd_head(uint16_t code, uint32_t length) { return Buf().put(rm_command_head{length, code, 0}).b; }

struct Row {
    const char *what;
    std::string ours;
    // An expression for rmwire to evaluate, not the bytes it gives. What it leaves out takes
    // rmwire's defaults, so the C++ side has to write those values out, for example RM_NONE for an
    // absent offset.
    std::string rmwire;
};

// The rows are collected first and compared at the end, so that one call of rmwire serves them
// all. A new layout needs just another row, with the same field values on both sides.
TEST(RmWire, EveryLayoutAgainstRmwire)
{
    const zt_resource_handle_t h1 = handle(0x00012001, 7), h2 = handle(0x00012001, 8);
    std::vector<Row> rows;

    rm_identify id{nhead(RM_NTF_IDENTIFY, sizeof(rm_identify)), 1, 0, 1, 0};
    rows.push_back({"identification", stream_of({Buf().put(id).b}), "identification(rm_id=1, class_key=1)"});
    // Two packets of different lengths, 20 and 24, show that the second offset is moved on by the
    // first packet's size, which a stream of one cannot show.
    rows.push_back({"a stream of two", stream_of({Buf().put(nhead(RM_NTF_SHM_FULL, 20)).b,
                                                  Buf().put(rm_notify_word{nhead(RM_NTF_SHM_ID, 24), RM_NONE}).b}),
                    "stream([notification(0x2009), notification(0x2002, value=0xFFFFFFFF)])"});

    // Control notifications of the daemon.
    rows.push_back({"0x1001", Buf().put(rm_notify_word{nhead(RM_CTL_CLIENT_ID, 24), 1}).b,
                    "notification(0x1001, value=1)"});
    rows.push_back({"0x1006", Buf().put(nhead(RM_CTL_RECOVERY_DONE, 20, {RM_TARGET_RCCP, 0, 3, 0, 0})).b,
                    "notification(0x1006, target=target(2, class_id=3))"});
    // The length is not rounded up: 20 bytes of head, 16 of the four words and 3 of text make 39.
    rows.push_back({"0x1004", Buf().put(rm_ctl_message{nhead(RM_CTL_MESSAGE, 39), 0, 5, 6, 3}).raw("abc").b,
                    "notification(0x1004, value1=5, value2=6, length=3, tail=b'abc')"});
    {
        // The daemon's asynchronous error: its record without strings, 76 bytes.
        Buf b;
        // The error record begins 32 bytes into the notification, after the head of 20 and three
        // words of 4, and that is the offset stored in the second of these words.
        b.put(rm_ctl_async_error{nhead(RM_CTL_ASYNC_ERROR, 76, {RM_TARGET_RMCP, 0, 0, 0, 0}), 2, 32, 0});
        // RM_NONE marks the strings that are absent. Room for one argument stays even when there
        // is none, which pad_to fills: 32 bytes before the record, 32 of its fixed part and 12 for
        // the argument make 76.
        b.put(rm_error_record{0x1001, RM_NONE, RM_NONE, 0, 0, RM_NONE, 0, 0, 0}).pad_to(76);
        rows.push_back({"0x1003", b.b,
                        "notification(0x1003, target=target(1), level=2, error_offset=32, "
                        "tail=error_record(0x1001, base=32, set=0, strings=False))"});
    }
    // The manager's notifications.
    {
        Buf b;
        // The count goes in twice, into the length function and into the count field, and must
        // agree with the number of handles put after it.
        b.put(rm_ntf_undefined{nhead(RM_NTF_UNDEFINED, rm_ntf_undefined_len(2), {RM_TARGET_RCCP, 0, 1, 0, 0}), 2});
        b.put(h1).put(h2);
        rows.push_back({"0x2003", b.b,
                        "notification(0x2003, target=target(2, class_id=1), "
                        "entries=[handle(0x12001, 7), handle(0x12001, 8)])"});
    }
    {
        Buf b;
        // The value area starts at 48: the head's 20 bytes, three words of 4 and one attribute
        // value of 16. Offset 48 counts from the start of the record, and 8 is the area's length.
        b.put(rm_ntf_attrs{nhead(RM_NTF_DATTRS, rm_ntf_attrs_len(1, 8), {RM_TARGET_RCP, 0, 1, 0, 4}), 48, 8, 1});
        // The pair 0, 3 is an offset and a length within the value area: "ab" and its NUL, the
        // rest of the 8 bytes being padding. The string is built with an explicit length to keep
        // those zeros.
        b.put(rm_attr_value{2, 8, {{0, 3}}}).raw(std::string("ab\0\0\0\0\0\0", 8));
        rows.push_back({"0x2005", b.b,
                        "notification(0x2005, target=target(3, class_id=1, rcp_token=4), "
                        "entries=[(2, 8, struct.pack('<II', 0, 3))], tail=b'ab' + bytes(6))"});
    }
    {
        Buf b;
        b.put(rm_ntf_send_message{nhead(RM_NTF_SEND_MESSAGE, rm_ntf_send_message_len(1, 0)), 9, 1, 0, RM_NONE, 0});
        // The two halves differ, 1 in the high word and 2 in the low one, so a swap of the words
        // would show.
        b.put(rm_make_u64(0x100000002ull));
        rows.push_back({"0x2007", b.b, "notification(0x2007, value=9, data=0xFFFFFFFF, entries=[0x100000002])"});
    }
    {
        Buf b;
        b.put(rm_ntf_match_sets{nhead(RM_NTF_MATCH_SETS, rm_ntf_match_sets_len(2)), h1, 2, 0});
        // 1 << 33 has a low word of zero and a high word of 2, so an identifier cut to 32 bits
        // would be seen here.
        b.put(rm_match_set_entry{rm_make_u64(3), 1}).put(rm_match_set_entry{rm_make_u64(1ull << 33), 0});
        rows.push_back({"0x2008", b.b,
                        "notification(0x2008, handle=handle(0x12001, 7), entries=[(3, 1), (1 << 33, 0)])"});
    }
    // The head of 20, a handle of 20 and two words of 4 make the 48.
    rows.push_back({"0x200A", Buf().put(rm_ntf_moved{nhead(RM_NTF_MOVED, 48), h1, 5, 6}).b,
                    "notification(0x200A, handle=handle(0x12001, 7), value1=5, value2=6)"});

    // Command records.
    rows.push_back({"0x4006", cmd_head(RM_CMD_ENUMERATE, 8), "command(0x4006)"});
    // An empty selection still has its NUL: 8 bytes of head and 1 of text are rounded up to 16.
    rows.push_back({"0x4007 empty selection", Buf().raw(cmd_head(RM_CMD_ENUMERATE_SELECT, rm_cmd_enumerate_select_len(0))).pad_to(16).b,
                    "command(0x4007, tail='')"});
    // Nine characters and the NUL after the 8-byte head make 18, which the padding brings to 24.
    rows.push_back({"0x4007", Buf().raw(cmd_head(RM_CMD_ENUMERATE_SELECT, rm_cmd_enumerate_select_len(9))).raw("Name=='x'").pad_to(24).b,
                    "command(0x4007, tail=\"Name=='x'\")"});
    {
        Buf b;
        // The 16-bit zero before the first class belongs to the fixed layout. It is no entry, and
        // the count stays 3.
        b.put(rm_cmd_classes{{rm_cmd_classes_len(3), RM_CMD_BIND_RCCP, 0}, 3}).put(uint16_t{0});
        b.put(uint16_t{3}).put(uint16_t{999}).put(uint16_t{4}).pad_to(rm_cmd_classes_len(3));
        rows.push_back({"0x4002 of three classes", b.b, "command(0x4002, entries=[3, 999, 4])"});
    }
    {
        Buf b;
        // Twelve bytes of head and count and two handles of 20 make 52. The rest is padding up to
        // the length function's result, so a different rounding on either side makes the row fail.
        b.put(rm_cmd_counted{{rm_cmd_validate_len(2), RM_CMD_VALIDATE, 0}, 2}).put(h1).put(h2);
        rows.push_back({"0x4001", b.pad_to(rm_cmd_validate_len(2)).b,
                        "command(0x4001, entries=[handle(0x12001, 7), handle(0x12001, 8)])"});
    }
    {
        Buf b;
        b.put(rm_cmd_counted{{rm_cmd_bind_rcp_len(2), RM_CMD_BIND_RCP, 0}, 2});
        b.put(rm_bind_rcp_entry{h1, 10}).put(rm_bind_rcp_entry{h2, 11}).pad_to(rm_cmd_bind_rcp_len(2));
        rows.push_back({"0x400B", b.b, "command(0x400B, entries=[(handle(0x12001, 7), 10), (handle(0x12001, 8), 11)])"});
    }
    {
        Buf b;
        b.put(rm_cmd_counted{{rm_cmd_words_len(3), RM_CMD_GET_ATTRS, 0}, 3});
        b.put(uint32_t{0}).put(uint32_t{2}).put(uint32_t{3}).pad_to(rm_cmd_words_len(3));
        rows.push_back({"0x4013", b.b, "command(0x4013, entries=[0, 2, 3])"});
    }
    {
        Buf b;
        // The value area's offset is 56: 16 bytes of head with the area's place, 8 for the
        // options' type, 8 for the options' value, 8 for the count and 16 for one attribute. The
        // options' pair 0, 8 points to the start of that area.
        b.put(rm_cmd_define{{{rm_cmd_define_len(1, 8), RM_CMD_DEFINE, 0}, 56, 8}, 11, 0, {{0, 8}}, 1, 0});
        // A 64-bit integer is held as two words with the low one first, so 5 is written as 5, 0.
        // It lies in the entry itself and takes nothing from the value area.
        b.put(rm_attr_value{0, 2, {{5, 0}}}).raw(std::string(8, 'z'));
        rows.push_back({"0x400D", b.b,
                        "command(0x400D, options_type=11, options=struct.pack('<II', 0, 8), "
                        "entries=[(0, 2, struct.pack('<q', 5))], tail=b'z' * 8)"});
    }
    {
        Buf b;
        // Without a value area its offset is RM_NONE and its length 0. The options are absent too
        // and say so in the same way, with RM_NONE, 0 as their value.
        b.put(rm_cmd_undefine{{{rm_cmd_undefine_len(1, 0), RM_CMD_UNDEFINE, 0}, RM_NONE, 0}, 11, 0, {{RM_NONE, 0}}, 1});
        b.put(h1);
        rows.push_back({"0x400E", b.b,
                        "command(0x400E, options_type=11, options=struct.pack('<II', 0xFFFFFFFF, 0), "
                        "entries=[handle(0x12001, 7)])"});
    }
    rows.push_back({"0x4010", Buf().put(rm_cmd_integrity{{16, RM_CMD_INTEGRITY, 0}, 1, 2}).b,
                    "command(0x4010, value1=1, value2=2)"});
    // Action, offline and error injection share this structure, and the word after the area's
    // place is the action, the option or the error. The length is 40: 16 bytes of head, 8 of word,
    // 8 of type and 8 of value.
    rows.push_back({"0x4011", Buf().put(rm_cmd_word_value{{{40, RM_CMD_ACTION, 0}, RM_NONE, 0}, 3, 0, 11, 0, {{RM_NONE, 0}}}).b,
                    "command(0x4011, action=3, input_type=11, input=struct.pack('<II', 0xFFFFFFFF, 0))"});
    rows.push_back({"0x4016", Buf().put(rm_cmd_word_value{{{40, RM_CMD_OFFLINE, 0}, RM_NONE, 0}, 1, 0, 11, 0, {{RM_NONE, 0}}}).b,
                    "command(0x4016, option=1, options_type=11, options=struct.pack('<II', 0xFFFFFFFF, 0))"});
    // Here the value is left at zeros, which is what rmwire writes when no options are given, in
    // contrast to the RM_NONE pair of the rows above.
    rows.push_back({"0x401D", Buf().put(rm_cmd_word_value{{{40, RM_CMD_INJECT_ERROR, 0}, RM_NONE, 0}, 4, 0, 11, 0, {}}).b,
                    "command(0x401D, error=4, options_type=11)"});
    rows.push_back({"0x4017", Buf().put(rm_cmd_value{{{32, RM_CMD_RESET, 0}, RM_NONE, 0}, 11, 0, {}}).b,
                    "command(0x4017, options_type=11)"});
    // The fixed part is 32 bytes, so the value area with the ACL starts at 32, and the pair 0, 8
    // covers all of it.
    rows.push_back({"0x401A", Buf().put(rm_cmd_value{{{rm_cmd_value_len(8), RM_CMD_SET_ACL, 0}, 32, 8}, 9, 0, {{0, 8}}}).raw(std::string(8, 'a')).b,
                    "command(0x401A, acl_type=9, acl=struct.pack('<II', 0, 8), tail=b'a' * 8)"});
    {
        Buf b;
        b.put(rm_cmd_set_attrs{{{rm_cmd_set_attrs_len(1, 0), RM_CMD_SET_ATTRS, 0}, RM_NONE, 0}, 1, 0});
        b.put(rm_attr_value{2, 2, {{20, 0}}});
        rows.push_back({"0x4014", b.b, "command(0x4014, entries=[(2, 2, struct.pack('<q', 20))])"});
    }
    // The fields end at 40, but the record has 48 bytes: the room of one node identifier stays
    // when no node is named.
    rows.push_back({"0x4015 without nodes", Buf().put(rm_cmd_online{{{rm_cmd_online_len(0, 0), RM_CMD_ONLINE, 0}, RM_NONE, 0}, 11, 0, {}, 0, 0}).pad_to(48).b,
                    "command(0x4015, options_type=11)"});
    {
        Buf b;
        b.put(rm_cmd_online{{{rm_cmd_online_len(2, 0), RM_CMD_ONLINE, 0}, RM_NONE, 0}, 11, 0, {}, 2, 0});
        b.put(rm_make_u64(1)).put(rm_make_u64(2));
        rows.push_back({"0x4015", b.b, "command(0x4015, options_type=11, entries=[1, 2])"});
    }
    rows.push_back({"0x4018", Buf().put(rm_cmd_counted{{12, RM_CMD_CONTROL_LOG, 0}, 5}).b, "command(0x4018, count=5)"});
    {
        Buf b;
        b.put(rm_cmd_monitor{{rm_cmd_start_monitor_len(1), RM_CMD_START_MONITOR, 0}, 1, 1}).put(rm_monitor_entry{5, 2});
        rows.push_back({"0x4020", b.b, "command(0x4020, mode=1, entries=[(5, 2)])"});
        Buf s;
        s.put(rm_cmd_monitor{{rm_cmd_stop_monitor_len(2), RM_CMD_STOP_MONITOR, 0}, 1, 2}).put(uint32_t{2}).put(uint32_t{3});
        rows.push_back({"0x4021", s.pad_to(rm_cmd_stop_monitor_len(2)).b, "command(0x4021, mode=1, entries=[2, 3])"});
    }
    rows.push_back({"0x4023", Buf().put(rm_cmd_match_set{{rm_cmd_start_match_set_len(4), RM_CMD_START_MATCH_SET, 0}, rm_make_u64(1ull << 35), 3}).raw("A<=1").pad_to(rm_cmd_start_match_set_len(4)).b,
                    "command(0x4023, id=1 << 35, options=3, tail='A<=1')"});
    rows.push_back({"0x4024", Buf().put(rm_command_head{RM_CMD_STOP_MATCH_SET_LEN, RM_CMD_STOP_MATCH_SET, 0}).put(rm_make_u64(9)).b,
                    "command(0x4024, id=9)"});
    {
        // A group the daemon makes itself: locale at 64, the target list after it, the
        // one record 16 bytes later.
        const std::string locale(24, 'L'), rec = cmd_head(RM_CMD_ENUMERATE, 8);
        // The parts follow one another: the locale from 64 to 88, the target list from 88 to 104
        // and the command from 104 to 112, the total. The target itself takes 12 bytes and pad_to
        // adds the 4 that remain before the command.
        const uint32_t total = 64 + 24 + 16 + 8;
        Buf b;
        b.put(rm_command_group{rm_length_kind(RM_KIND_COMMAND_GROUP, total), 77, 0, 0, {}, 1, 1, 0, 24, RM_NONE, 0, 64, 0, 88, 0});
        b.put(rm_command_offset{104, 0}).raw(locale).put(rm_target{RM_TARGET_RCCP, 0, 1, 0, 0}).pad_to(104).raw(rec);
        rows.push_back({"a daemon's command group", b.b,
                        "command_group([command(0x4006)], [{'type': 2, 'class_id': 1}], locale=b'L' * 24, "
                        "order=('locale', 'targets', 'commands'), command_id=77)"});
    }

    // Responses.
    auto rhead = [](uint16_t code, uint16_t flags, uint32_t length, uint32_t w40, uint32_t w44 = 0) {
        // The last two words are named by their byte offsets, 40 and 44, since their use changes
        // with the response: an error offset in one, a count of entries in another, the place and
        // length of a value area in a third.
        return rm_response_head{{rm_length_kind(RM_KIND_RESPONSE, length), code, flags}, 5, 0, 1,
                                {RM_TARGET_RCCP, 1, 1, 0, 0}, {}, w40, w44};
    };
    // These must say the same as the fixed values in rhead, so a change there has to be made here
    // as well.
    const std::string common = "command_id=5, command=1, target=target(2, command=1, class_id=1)";
    rows.push_back({"0x4006 empty", Buf().put(rm_rsp_enumerate{rhead(RM_CMD_ENUMERATE, RM_RSP_LAST, 52, RM_NONE), 0}).b,
                    "response(0x4006, flags=1, error=None, " + common + ")"});
    {
        Buf b;
        b.put(rm_rsp_enumerate{rhead(RM_CMD_ENUMERATE, 0, rm_rsp_enumerate_len(2), RM_NONE), 2}).put(h1).put(h2);
        rows.push_back({"0x4006", b.b,
                        "response(0x4006, error=None, entries=[handle(0x12001, 7), handle(0x12001, 8)], " + common + ")"});
    }
    {
        Buf b;
        // Written out in full because rhead fixes the target and leaves the node zero. The node's
        // bytes are all different, so a wrong byte or word order cannot go unnoticed.
        b.put(rm_response_head{{rm_length_kind(RM_KIND_RESPONSE, 48), RM_CMD_ONLINE, RM_RSP_LAST | RM_RSP_REDIRECT}, 5, 0, 1,
                               {RM_TARGET_RCP, 1, 1, 0, 6}, rm_make_u64(0x0102030405060708ull), RM_NONE, 0});
        rows.push_back({"0x4015 redirected", b.b,
                        "response(0x4015, flags=3, error=None, node=0x0102030405060708, command_id=5, command=1, "
                        "target=target(3, command=1, class_id=1, rcp_token=6))"});
    }
    {
        Buf b;
        // For this response word 40 is the number of entries, and each entry carries its own error
        // offset, RM_NONE when its class was bound.
        b.put(rhead(RM_CMD_BIND_RCCP, RM_RSP_LAST, rm_response_fixed_len(RM_CMD_BIND_RCCP, 2), 2));
        b.put(rm_rsp_class_entry{3, 0, 0, RM_NONE, 0}).put(rm_rsp_class_entry{4, 0, 0, RM_NONE, 0});
        rows.push_back({"0x4002", b.b,
                        "response(0x4002, flags=1, entries=[{'class_id': 3, 'error': None}, {'class_id': 4, 'error': None}], " +
                            common + ")"});
    }
    {
        Buf b;
        b.put(rhead(RM_CMD_BIND_RCP, 0, rm_response_fixed_len(RM_CMD_BIND_RCP, 1), 1));
        b.put(rm_rsp_bind_rcp_entry{h1, 1, 0, 0, 10, RM_NONE, 0});
        rows.push_back({"0x400B", b.b,
                        "response(0x400B, entries=[{'handle': handle(0x12001, 7), 'class_id': 1, 'rcp_token': 0, "
                        "'daemon_token': 10, 'error': None}], " + common + ")"});
    }
    {
        Buf b;
        b.put(rhead(RM_CMD_DEFINE, 0, rm_response_fixed_len(RM_CMD_DEFINE, 1), 1)).put(rm_rsp_handle_entry{h1, 0, RM_NONE, 0});
        rows.push_back({"0x400D", b.b, "response(0x400D, entries=[{'handle': handle(0x12001, 7), 'error': None}], " + common + ")"});
        Buf u;
        u.put(rhead(RM_CMD_SET_ATTRS, 0, rm_response_fixed_len(RM_CMD_SET_ATTRS, 1), 1)).put(rm_rsp_word_entry{2, 0, RM_NONE, 0});
        rows.push_back({"0x4014", u.b, "response(0x4014, entries=[{'word': 2, 'error': None}], " + common + ")"});
    }
    {
        Buf b;
        b.put(rm_rsp_values{rhead(RM_CMD_GET_ATTRS, 0, rm_response_fixed_len(RM_CMD_GET_ATTRS, 1), RM_NONE, 0), 1, 0});
        b.put(rm_rsp_attr_entry{2, 2, {{20, 0}}, RM_NONE, 0});
        rows.push_back({"0x4013 scalars", b.b,
                        "response(0x4013, entries=[{'id': 2, 'type': 2, 'value': struct.pack('<q', 20), 'error': None}], " +
                            common + ")"});
        Buf m;
        m.put(rm_rsp_values{rhead(RM_CMD_START_MONITOR, 0, rm_response_fixed_len(RM_CMD_START_MONITOR, 1), RM_NONE, 0), 1, 0});
        m.put(rm_rsp_monitor_entry{16, 0, 1, 5, {{0, 0}}, RM_NONE, 0});
        rows.push_back({"0x4020", m.b,
                        "response(0x4020, entries=[{'cell': 16, 'id': 1, 'type': 5, 'error': None}], " + common + ")"});
        Buf a;
        // The entries end at 88, after the head of 48, the count's 8 bytes and one entry of 32.
        // The value area follows there, and its 8 bytes have to be added to the fixed length.
        a.put(rm_rsp_values{rhead(RM_CMD_ACTION, 0, rm_response_fixed_len(RM_CMD_ACTION, 1) + 8, 88, 8), 1, 0});
        a.put(rm_rsp_action_entry{1, 0, 11, 0, {{0, 8}}, RM_NONE, 0}).raw(std::string(8, 's'));
        rows.push_back({"0x4011 with a value area", a.b,
                        "response(0x4011, entries=[{'value': 1, 'type': 11, 'output': struct.pack('<II', 0, 8), "
                        "'error': None}], area=b's' * 8, " + common + ")"});
    }
    {
        Buf b;
        // This head ends at 44, not 48: the count stands in word 40 and the entries follow at
        // once. One entry of 16 bytes gives 60.
        b.put(rm_rsp_control_log{{rm_length_kind(RM_KIND_RESPONSE, 60), RM_CMD_CONTROL_LOG, 0}, 5, 0, 1,
                                 {RM_TARGET_RCP, 1, 1, 0, 0}, {}, 1});
        b.put(rm_rsp_log_entry{3, RM_NONE, 0, 1700000000});
        rows.push_back({"0x4018", b.b,
                        "response(0x4018, entries=[(3, 0xFFFFFFFF, 0, 1700000000)], command_id=5, command=1, "
                        "target=target(3, command=1, class_id=1))"});
        Buf acl;
        acl.put(rm_rsp_acl{rhead(RM_CMD_GET_ACL, 1, 72, RM_NONE, 0), RM_NONE, 0, 9, 0, {}});
        rows.push_back({"0x4019", acl.b, "response(0x4019, flags=1, error=None, acl_type=9, " + common + ")"});
    }

    std::vector<std::string> expressions;
    for (const Row &r : rows)
        expressions.push_back(r.rmwire);
    // The results come back in the order of the expressions, which is what pairs want[i] with
    // rows[i] below.
    const std::vector<std::string> want = rmtest::rmwire(expressions);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        // The size is checked by itself because a wrong length is easier to read than two
        // differing binary strings.
        EXPECT_EQ(rows[i].ours.size(), want[i].size());
        EXPECT_EQ(rows[i].ours, want[i]);
    }
    // The figures, on our side.
    EXPECT_EQ(rows[0].ours.size(), 52u);
    // Plain numbers that do not come from rmwire, so a change made alike on both sides would still
    // fail here.
    EXPECT_EQ(rm_stream_header_len(1), 24u);
    EXPECT_EQ(rm_cmd_enumerate_select_len(0), 16u);
    EXPECT_EQ(rm_cmd_classes_len(3), 24u);
}

// Checks sizes alone, with entries of any content. It finds wrong rounding and wrong minimum room,
// which a single count per record could miss.
TEST(RmWire, LengthFunctionsAcrossCounts)
{
    std::vector<std::string> expressions;
    std::vector<uint32_t> ours;
    // 0 and 1 try the room kept for a first entry, 7 an odd count that needs padding, and 40 a
    // longer list.
    for (uint32_t n : {0u, 1u, 2u, 7u, 40u}) {
        // Writes the same element n times as a list: "1" with n = 2 gives "[1, 1]", and n = 0
        // gives "[]".
        auto list = [n](const char *e) {
            std::string s = "[";
            for (uint32_t i = 0; i < n; ++i)
                s += std::string(i ? ", " : "") + e;
            return s + "]";
        };
        // Each pair holds our length and the expression whose result must have it. For the records
        // with a tail, n counts characters instead of entries.
        const std::pair<uint32_t, std::string> rows[] = {
            {rm_cmd_validate_len(n), "command(0x4001, entries=" + list("handle()") + ")"},
            {rm_cmd_classes_len(n), "command(0x4002, entries=" + list("1") + ")"},
            {rm_cmd_bind_rcp_len(n), "command(0x400B, entries=" + list("(handle(), 1)") + ")"},
            {rm_cmd_words_len(n), "command(0x400C, entries=" + list("1") + ")"},
            {rm_cmd_start_monitor_len(n), "command(0x4020, entries=" + list("(1, 2)") + ")"},
            {rm_cmd_stop_monitor_len(n), "command(0x4021, entries=" + list("1") + ")"},
            {rm_cmd_online_len(n, 0), "command(0x4015, entries=" + list("1") + ")"},
            {rm_cmd_enumerate_select_len(n), "command(0x4007, tail='x' * " + std::to_string(n) + ")"},
            {rm_cmd_start_match_set_len(n), "command(0x4023, tail='x' * " + std::to_string(n) + ")"},
            {rm_response_fixed_len(RM_CMD_ENUMERATE, n), "response(0x4006, entries=" + list("handle()") + ")"},
            {rm_response_fixed_len(RM_CMD_BIND_RCP, n), "response(0x400B, entries=" + list("{}") + ")"},
            {rm_response_fixed_len(RM_CMD_ACTION, n), "response(0x4011, entries=" + list("{}") + ")"},
            {rm_response_fixed_len(RM_CMD_CONTROL_LOG, n), "response(0x4018, entries=" + list("{}") + ")"},
            {rm_notification_fixed_len(RM_NTF_MATCH_SETS, n), "notification(0x2008, entries=" + list("(1, 0)") + ")"},
            {rm_notification_fixed_len(RM_NTF_UNDEFINED, n), "notification(0x2003, entries=" + list("handle()") + ")"},
        };
        for (const auto &r : rows) {
            ours.push_back(r.first);
            expressions.push_back(r.second);
        }
    }
    const std::vector<std::string> want = rmtest::rmwire(expressions);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(ours[i], want[i].size()) << expressions[i];
}

// Records written by rm_put_error_record against rmwire's, every argument kind; then
// read back.
TEST(RmWire, ErrorRecordsBothWays)
{
    // Arrays instead of literals, as the argument and error structures take pointers to non-const
    // characters.
    char s1[] = "ab", s2[] = "zt_rm.cat", s3[] = "T%1$s", ffdc[] = "";
    cu_error_arg_t args[6]{};
    args[0].cu_arg_type = CU_ERROR_ARG_INT, args[0].cu_arg_value.cu_arg_int = -2;
    args[1].cu_arg_type = CU_ERROR_ARG_CHAR_STR, args[1].cu_arg_value.cu_arg_char_str = s1;
    // Two longs, one that fits in 32 bits and one that does not, because the writer chooses the
    // wire type by the value.
    args[2].cu_arg_type = CU_ERROR_ARG_LONG, args[2].cu_arg_value.cu_arg_long = -7;
    args[3].cu_arg_type = CU_ERROR_ARG_LONG, args[3].cu_arg_value.cu_arg_long = 1L << 40;
    args[4].cu_arg_type = CU_ERROR_ARG_DOUBLE, args[4].cu_arg_value.cu_arg_double = 0.25;
    // An address has no meaning outside this process, so a non-null pointer goes out as 0 and is
    // read back as null.
    args[5].cu_arg_type = CU_ERROR_ARG_VOID_PTR, args[5].cu_arg_value.cu_arg_void_ptr = args;
    const cu_error_t with{0x1000012, ffdc, s2, 1, 39, s3, 6, args};
    const cu_error_t bare{0x10007, nullptr, s2, 1, 8, nullptr, 0, nullptr};

    // A simple response whose error record follows the 48-byte head.
    auto simple = [](const cu_error_t &e) {
        // The head and the record's computed size give the packet's length, and the zero fill
        // settles the bytes that are not written.
        std::string p(48 + rm_error_record_size(&e), '\0');
        rm_response_head h{{rm_length_kind(RM_KIND_RESPONSE, static_cast<uint32_t>(p.size())), RM_CMD_REFRESH, 1},
                           0, 0, 0, {}, {}, 48, 0};
        memcpy(p.data(), &h, sizeof h);
        // The second 48 is the record's place in the packet, which the writer needs because string
        // offsets count from the packet's start. It must fill exactly the size announced by
        // rm_error_record_size.
        EXPECT_EQ(rm_put_error_record(reinterpret_cast<uint8_t *>(p.data()) + 48, p.size() - 48, 48, &e), p.size() - 48);
        return p;
    };
    const std::vector<std::string> want = rmtest::rmwire({
        "response(0x400F, flags=1, error={'id': 0x1000012, 'msgnum': 39, 'catalog': 'zt_rm.cat', 'text': 'T%1$s', "
        "'args': [(0, -2), (5, 'ab'), (1, -7), (2, 1 << 40), (3, 0.25), (6, 0)]})",
        "response(0x400F, flags=1, error={'id': 0x10007, 'msgnum': 8, 'catalog': 'zt_rm.cat'})",
    });
    const std::string p1 = simple(with), p2 = simple(bare);
    EXPECT_EQ(p1, want[0]) << "a long beyond 32 bits goes as type 2, a pointer as 6 with 0";
    EXPECT_EQ(p2, want[1]);
    // The catalogue's 9 characters and NUL take 10 bytes; the two null strings are written as
    // empty ones, a NUL each.
    EXPECT_EQ(p2.size(), 48u + 44 + 10 + 1 + 1) << "no arguments: still 44 bytes, then the three strings";
    rm_error_record r;
    memcpy(&r, p2.data() + 48, sizeof r);
    // The head of 48 and the record of 44 put the catalogue at 92. Its 10 bytes put the next
    // string at 102, whose single NUL puts the last at 103.
    EXPECT_EQ(r.catalog, 92u) << "offsets from the packet start";
    EXPECT_EQ(r.ffdc, 102u);
    EXPECT_EQ(r.text, 103u);

    rm_error_view v;
    cu_error_arg_t got[6];
    ASSERT_TRUE(rm_read_error_record(reinterpret_cast<const uint8_t *>(p1.data()), p1.size(), 48, &v, got));
    EXPECT_EQ(v.id, 0x1000012);
    EXPECT_STREQ(v.catalog, "zt_rm.cat");
    EXPECT_STREQ(v.text, "T%1$s");
    ASSERT_EQ(v.count, 6u);
    EXPECT_EQ(got[0].cu_arg_value.cu_arg_int, -2);
    EXPECT_STREQ(got[1].cu_arg_value.cu_arg_char_str, "ab");
    EXPECT_EQ(got[2].cu_arg_type, CU_ERROR_ARG_LONG);
    EXPECT_EQ(got[2].cu_arg_value.cu_arg_long, -7) << "sign-extended from its 4 bytes";
    // The wider long comes back as a long long, so a reader of the arguments must go by the type
    // it is given and not by the one that was written.
    EXPECT_EQ(got[3].cu_arg_type, CU_ERROR_ARG_LONG_LONG);
    EXPECT_EQ(got[3].cu_arg_value.cu_arg_long_long, 1LL << 40);
    EXPECT_EQ(got[4].cu_arg_value.cu_arg_double, 0.25);
    EXPECT_EQ(got[5].cu_arg_value.cu_arg_void_ptr, nullptr);

    // In place: the record's own argument bytes take the converted elements, and the
    // utility library formats the message from them.
    std::string inplace = p1;
    auto *base = reinterpret_cast<uint8_t *>(inplace.data());
    // The arguments begin 32 bytes into the record, at 80 in this packet. Passing that address
    // makes source and destination the same memory, so the reader must have read an argument
    // before it writes over it.
    ASSERT_TRUE(rm_read_error_record(base, inplace.size(), 48, &v, reinterpret_cast<cu_error_arg_t *>(base + 48 + 32)));
    cu_error_t *e = nullptr;
    // The format picks arguments by position: the second is "ab", the first -2 and the fourth 1 <<
    // 40. The last needs %lld, since its type is now long long.
    ASSERT_EQ(cu_apkg_error_1(&e, v.id, v.ffdc, v.catalog, v.set, v.msgnum, "%2$s %1$d %4$lld", v.args, v.count), v.id);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    EXPECT_STREQ(msg, "ab -2 1099511627776");
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
}

// Starts from one sound record for each case, overwrites one field or cuts the end, and expects a
// refusal. The first case changes nothing and proves that the record is accepted before the
// damage.
TEST(RmWire, DamagedErrorRecordsAreRefused)
{
    // With base 0 the string offsets count from the record itself, so it can be read without a
    // packet around it.
    const std::string good = rmtest::rmwire({"error_record(5, base=0, args=[(5, 'ab')])"})[0];
    struct Case {
        const char *why;
        // Byte offsets into the record: 0 is the error id, 8 the catalogue's offset, 24 the
        // argument count, 32 the first argument's type and 36 its value.
        size_t at;
        uint32_t value;
        // Bytes taken from the end. The cases that are only cut write 5 over the id 5, which
        // leaves the fields as they were.
        size_t cut;
    } cases[] = {
        {"sound", 0, 5, 0},
        {"error id 0", 0, 0, 0},
        {"a catalog offset past the packet", 8, 1000, 0},
        {"a count beyond the packet", 24, 40, 0},
        {"an argument of the reserved type", 32, 4, 0},
        {"a string argument past the packet", 36, 9999, 0},
        {"cut inside the strings: no NUL", 0, 5, 2},
        {"cut inside the fixed part", 0, 5, static_cast<size_t>(good.size() - 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::string b = good;
        // The count is a 16-bit field, so just 2 bytes are written there; 4 would change its
        // neighbour as well and the case would test two things.
        memcpy(b.data() + c.at, &c.value, c.at == 24 ? 2 : 4);
        b.resize(b.size() - c.cut);
        rm_error_view v;
        // More room than the 40 arguments the damaged count claims, so a reader that wrongly went
        // on would show as a failed expectation and not as an overrun of this array.
        cu_error_arg_t args[64];
        EXPECT_EQ(rm_read_error_record(reinterpret_cast<const uint8_t *>(b.data()), b.size(), 0, &v, args),
                  c.at == 0 && c.value == 5 && c.cut == 0);
    }
}

} // namespace
