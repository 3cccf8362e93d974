// The command table: for each of the 55 command indexes its full code word and the
// converters of its command and response bodies. Offsets are from the start of the
// command (body from 32) or of the response (body from 56); each converter names its
// fields in wire order, and a count is always converted before the run it counts.
#include "pm_convert.h"

namespace zt::pmsg {
namespace {

constexpr uint32_t kByClass = 0x04000000;     // the command addresses a resource class
constexpr uint32_t kBySelection = 0x08000000; // it chooses resources by a selection string

constexpr uint32_t kAttrSize = 24;   // 4 fields and a value at +16
constexpr uint32_t kHandleSize = 20;

// The target of a command: a resource handle, or a class (and a selection string).
void target(Body &b)
{
    if ((b.code & (kByClass | kBySelection)) == 0) {
        b.r.handle(32);
        return;
    }
    b.r.u32(32);
    if (b.code & kBySelection)
        b.r.u32(36);
}

// A run of 32-bit fields at `at` whose number is the field at `count`.
void run(Body &b, uint64_t count, uint64_t at) { b.r.swap32s(at, b.r.u32(count), 4); }

// `n` records of `words` 32-bit fields from `at`, n being the field at `count`.
void records(Body &b, uint64_t count, uint64_t at, uint64_t words)
{
    uint64_t n = b.r.u32(count);
    b.r.swap32s(at, n * words, 4);
}

void handles(Body &b, uint64_t count, uint64_t at)
{
    uint64_t n = b.r.u32(count);
    b.r.need(at, n * kHandleSize);
    for (uint64_t i = 0; i < n; ++i)
        b.r.handle(at + i * kHandleSize);
}

// Attribute records: four 32-bit fields (the data type at +8), then the value at +16.
void attrs(Body &b, uint64_t count, uint64_t at)
{
    uint64_t n = b.r.u32(count);
    b.r.need(at, n * kAttrSize);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t a = at + i * kAttrSize;
        b.r.u32(a);
        b.r.u32(a + 4);
        uint32_t type = b.r.u32(a + 8);
        b.r.u32(a + 12);
        convert_value(b.r, b.data, a + 16, type, false);
    }
}

void value(Body &b, uint64_t at, uint32_t type) { convert_value(b.r, b.data, at, type, false); }
void sd(Body &b, uint64_t at) { value(b, at, ZT_SD_PTR); }

// Pairs of 32-bit fields at an offset from the start of the response.
void pairs(Body &b, uint64_t at, uint64_t n) { b.r.swap32s(at, n * 2, 4); }

// The locale-information block of a session start: its length and its offset fields (its
// version and spare bytes are bytes). 0xFFFFFFFF stands for no block.
void locale_block(Body &b, uint32_t at)
{
    if (at == ZT_PMSG_NULL_OFFSET)
        return;
    b.r.need(at, sizeof(zt_pmsg_locale_info_t));
    b.r.u32(at);
    b.r.words(uint64_t{at} + 8, uint64_t{at} + 32);
}

// ---- Commands -------------------------------------------------------------------------

void cnv_cmd_start_0(Body &b)
{
    uint32_t block = b.r.u32(32);
    b.r.words(36, 44);
    b.r.u64(48);
    b.r.u64(56);
    b.r.words(64, 92);
    locale_block(b, block);
}

void cnv_cmd_pair(Body &b) { b.r.words(32, 36); } // auth, enumerate, refresh and the like

void cnv_cmd_reg(Body &b)
{
    target(b);
    b.r.words(52, 60);
    run(b, 64, 68);
}

void cnv_cmd_nothing(Body &) {}

void cnv_cmd_query(Body &b)
{
    target(b);
    b.r.u32(52);
    run(b, 56, 60);
}

void cnv_cmd_qdef(Body &b) // the definition queries of attributes, sd, values, actions
{
    b.r.words(32, 44);
    run(b, 48, 52);
}

void cnv_cmd_validate_rsrc(Body &b) { handles(b, 32, 36); }

void cnv_cmd_define_rsrc(Body &b)
{
    sd(b, 32);
    b.r.u32(40);
    attrs(b, 44, 48);
}

void cnv_cmd_on_handle(Body &b) // undefine, online, offline, reset (first forms)
{
    b.r.handle(32);
    b.r.u32(52);
    sd(b, 56);
}

void cnv_cmd_set(Body &b)
{
    target(b);
    attrs(b, 52, 56);
}

void no_selection(Body &b)
{
    if (b.code & kBySelection)
        throw Malformed{ZT_PMSG_FAILED};
}

void cnv_cmd_action_0(Body &b)
{
    no_selection(b);
    target(b);
    b.r.u32(52);
    sd(b, 56);
}

void cnv_cmd_negotiate_pver(Body &b)
{
    uint32_t block = b.r.u32(32);
    b.r.u32(36);
    run(b, 40, 44);
    locale_block(b, block);
}

void cnv_cmd_session_info(Body &b)
{
    b.r.words(32, 44);
    b.r.u64(48);
    b.r.u64(56);
    b.r.words(64, 92);
}

void cnv_cmd_action(Body &b)
{
    no_selection(b);
    target(b);
    b.r.u32(52);
    run(b, 64, 68);
    sd(b, 56);
}

void cnv_cmd_online(Body &b)
{
    b.r.handle(32);
    b.r.u32(52);
    run(b, 64, 68);
    sd(b, 56);
}

// ---- Responses ------------------------------------------------------------------------

void cnv_rsp_pair(Body &b) { b.r.words(56, 60); } // session commands, query event

void cnv_rsp_nothing(Body &) {}

void cnv_rsp_event(Body &b)
{
    b.r.u32(56);
    b.r.u16(60);
    b.r.u16(62);
    b.r.words(64, 84);
    b.r.u64(88);
    b.r.u32(96);
    attrs(b, 100, 104);
}

void cnv_rsp_enumerate(Body &b)
{
    b.r.handle(56);
    b.r.u32(76);
    handles(b, 80, 84);
}

void cnv_rsp_query(Body &b)
{
    b.r.handle(56);
    b.r.words(76, 80);
    attrs(b, 84, 88);
}

void cnv_rsp_qdef_rsrc_class(Body &b)
{
    b.r.words(56, 60);
    b.r.u16(64);
    b.r.u16(66);
    b.r.words(68, 108);
    records(b, 112, 116, 3);
}

void cnv_rsp_qdef_p_attr(Body &b)
{
    b.r.words(56, 80);
    uint32_t type = b.r.u32(84);
    uint32_t at = b.r.u32(88);
    uint32_t n = b.r.u32(92);
    pairs(b, at, n);
    value(b, 96, type);
}

void cnv_rsp_qdef_d_attr(Body &b)
{
    b.r.words(56, 80);
    uint32_t type = b.r.u32(84);
    b.r.u32(88);
    uint32_t at = b.r.u32(92);
    uint32_t n = b.r.u32(96);
    b.r.u32(100);
    pairs(b, at, n);
    value(b, 104, type);
    value(b, 112, type);
    value(b, 120, type);
    b.r.words(128, 148);
}

void cnv_rsp_qdef_sd(Body &b)
{
    b.r.words(56, 68);
    records(b, 72, 76, 5);
}

void cnv_rsp_qdef_valid_values(Body &b)
{
    constexpr uint64_t kEntry = 32;
    b.r.words(56, 60);
    uint32_t type = b.r.u32(64);
    b.r.words(68, 72);
    uint64_t n = b.r.u32(76);
    b.r.need(80, n * kEntry);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t e = 80 + i * kEntry;
        b.r.words(e + 16, e + 20);
        uint32_t element = b.r.u32(e + 24); // the data type of a structured data element
        b.r.u32(e + 28);
        // The values are of the attribute's type, of its element type for an array, and
        // of the element's own type for structured data.
        uint32_t vt = type;
        if (type == ZT_SD_PTR || type == ZT_SD_PTR_ARRAY)
            vt = element;
        else if (valid_type(type) && is_array(type))
            vt = element_type(type);
        value(b, e, vt);
        if (valid_type(vt) && is_numeric(vt))
            value(b, e + 8, vt);
    }
}

void cnv_rsp_qdef_actions(Body &b)
{
    constexpr uint64_t kAction = 40;
    b.r.u16(56);
    b.r.u16(58);
    uint64_t n = b.r.u32(60);
    b.r.need(64, n * kAction);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t a = 64 + i * kAction;
        b.r.words(a, a + 20);
        uint32_t at = b.r.u32(a + 24);
        uint32_t count = b.r.u32(a + 28);
        b.r.words(a + 32, a + 36);
        pairs(b, at, count);
    }
}

void cnv_rsp_on_handle(Body &b) // validate, refresh, online, offline, reset
{
    b.r.handle(56);
    b.r.u32(76);
}

void cnv_rsp_define_rsrc(Body &b)
{
    b.r.handle(56);
    b.r.u32(76);
    b.r.handle(80);
    b.r.u32(100);
}

void cnv_rsp_set(Body &b)
{
    constexpr uint64_t kErrorAttr = 24; // error data, then the attribute name's offset
    b.r.handle(56);
    b.r.words(76, 80);
    uint64_t n = b.r.u32(84);
    b.r.need(88, n * kErrorAttr);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t a = 88 + i * kErrorAttr;
        convert_error_data(b.r, a);
        b.r.u32(a + 20);
    }
}

void cnv_rsp_action(Body &b)
{
    b.r.handle(56);
    b.r.words(76, 80);
    uint64_t n = b.r.u32(84);
    b.r.need(88, n * 8);
    for (uint64_t i = 0; i < n; ++i)
        sd(b, 88 + 8 * i);
}

constexpr Converter kNone = nullptr;

} // namespace

const CommandEntry zt_cmd_cnv_funcs[kCommandCount] = {
    /* 0 */ {0xFFFFFFFF, kNone, kNone},
    /* 1 start session */ {0x1, cnv_cmd_start_0, cnv_rsp_pair},
    /* 2 authenticate */ {0x2, cnv_cmd_pair, cnv_rsp_pair},
    /* 3 register event by selection string */ {0x48000003, cnv_cmd_reg, cnv_rsp_nothing},
    /* 4 register event by handle */ {0x40000004, cnv_cmd_reg, cnv_rsp_nothing},
    /* 5 register class event */ {0x44000005, cnv_cmd_reg, cnv_rsp_nothing},
    /* 6 event notification */ {0x20000006, kNone, cnv_rsp_event},
    /* 7 event notification, second kind */ {0x20000007, kNone, cnv_rsp_event},
    /* 8 unregister event */ {0x10000008, cnv_cmd_nothing, cnv_rsp_nothing},
    /* 9 enumerate resources */ {0x9, cnv_cmd_pair, cnv_rsp_enumerate},
    /* 10 query persistent attributes, selection */ {0x8800000A, cnv_cmd_query, cnv_rsp_query},
    /* 11 query dynamic attributes, selection */ {0x0800000B, cnv_cmd_query, cnv_rsp_query},
    /* 12 query persistent attributes, handle */ {0x8000000C, cnv_cmd_query, cnv_rsp_query},
    /* 13 query dynamic attributes, handle */ {0xD, cnv_cmd_query, cnv_rsp_query},
    /* 14 class query, persistent */ {0x0400000E, cnv_cmd_query, cnv_rsp_query},
    /* 15 class query, dynamic */ {0x0400000F, cnv_cmd_query, cnv_rsp_query},
    /* 16 definition of a resource class */ {0x10, cnv_cmd_pair, cnv_rsp_qdef_rsrc_class},
    /* 17 definition of persistent attributes */ {0x11, cnv_cmd_qdef, cnv_rsp_qdef_p_attr},
    /* 18 definition of dynamic attributes */ {0x12, cnv_cmd_qdef, cnv_rsp_qdef_d_attr},
    /* 19 */ {0x13, kNone, kNone},
    /* 20 definition of structured data */ {0x14, cnv_cmd_qdef, cnv_rsp_qdef_sd},
    /* 21 valid values */ {0x15, cnv_cmd_qdef, cnv_rsp_qdef_valid_values},
    /* 22 definition of actions */ {0x16, cnv_cmd_qdef, cnv_rsp_qdef_actions},
    /* 23 */ {0x17, kNone, kNone},
    /* 24 */ {0x18, kNone, kNone},
    /* 25 validate resource handles */ {0x19, cnv_cmd_validate_rsrc, cnv_rsp_on_handle},
    /* 26 define resource */ {0x1A, cnv_cmd_define_rsrc, cnv_rsp_define_rsrc},
    /* 27 undefine resource */ {0x1B, cnv_cmd_on_handle, cnv_rsp_define_rsrc},
    /* 28 refresh configuration */ {0x1C, cnv_cmd_pair, cnv_rsp_on_handle},
    /* 29 */ {0x1D, kNone, kNone},
    /* 30 set attributes, selection */ {0x8800001E, cnv_cmd_set, cnv_rsp_set},
    /* 31 set attributes, handle */ {0x8000001F, cnv_cmd_set, cnv_rsp_set},
    /* 32 set class attributes */ {0x04000020, cnv_cmd_set, cnv_rsp_set},
    /* 33 invoke action (first form) */ {0x80000021, cnv_cmd_action_0, cnv_rsp_action},
    /* 34 invoke class action (first form) */ {0x04000022, cnv_cmd_action_0, cnv_rsp_action},
    /* 35 */ {0x80000023, kNone, kNone},
    /* 36 */ {0x80000024, kNone, kNone},
    /* 37 */ {0x80000025, kNone, kNone},
    /* 38 online (first form) */ {0x80000026, cnv_cmd_on_handle, cnv_rsp_on_handle},
    /* 39 offline (first form) */ {0x80000027, cnv_cmd_on_handle, cnv_rsp_on_handle},
    /* 40 reset */ {0x80000028, cnv_cmd_on_handle, cnv_rsp_on_handle},
    /* 41 */ {0x80000029, kNone, kNone},
    /* 42 */ {0x8000002A, kNone, kNone},
    /* 43 */ {0x8000002B, kNone, kNone},
    /* 44 negotiate protocol version */ {0x2C, cnv_cmd_negotiate_pver, cnv_rsp_pair},
    /* 45 reconcile authentication methods */ {0x2D, cnv_cmd_pair, cnv_rsp_pair},
    /* 46 session information */ {0x2E, cnv_cmd_session_info, cnv_rsp_pair},
    /* 47 */ {0x2F, kNone, kNone},
    /* 48 event notification (later form) */ {0x20000030, kNone, cnv_rsp_event},
    /* 49 event notification, second kind (later) */ {0x20000031, kNone, cnv_rsp_event},
    /* 50 query event */ {0x02000032, cnv_cmd_nothing, cnv_rsp_pair},
    /* 51 invoke action (later form) */ {0x80000033, cnv_cmd_action, cnv_rsp_action},
    /* 52 invoke class action (later form) */ {0x04000034, cnv_cmd_action, cnv_rsp_action},
    /* 53 online (later form) */ {0x80000035, cnv_cmd_online, cnv_rsp_on_handle},
    /* 54 offline (later form) */ {0x80000036, cnv_cmd_on_handle, cnv_rsp_on_handle},
};

} // namespace zt::pmsg
