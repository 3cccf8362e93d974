// The trace component "_MCA": what each level of "API" writes for the traced control-log
// functions (and that the untraced routines and an unregistered process write nothing),
// the error and completion records of the error routines, and the formatters' records,
// all read back from the trace file by the trace facility's independent reader. Every
// case runs in a child: the trace library reads its settings from the environment once
// per process, and registration happens once per process.
#include <pthread.h>

#include <functional>

#include "mc_sess_error.h"
#include "mc_test_util.h"
#include "mc_trace.h"

using mctest::bytes_of;
using mctest::cstr;
using mctest::in_child;
using mctest::read_trace;
using mctest::Record;

namespace {

// Expected blocks are compared with the recorded ones as raw bytes, so the width of the argument
// matters: a handle, a count or an enumeration goes through u32 as four bytes, and an int result
// is cast to zt_uint32_t first, which keeps its bit pattern.
std::string u32(zt_uint32_t v) { return bytes_of(v); }
std::string ptr(const void *p) { return bytes_of(p); }

// A marker component of the test's own: its records prove the trace file was written and
// separate the cases.
tr_detail_level_t marks[1];
// The single category is paired with marks[0], the level that start_tracing sets to 1 through
// "_TST:Marks=1". Without that setting the markers would depend on the trace library's default
// level.
tr_category_description_t mark_category[1] = {{0, const_cast<char *>("Marks"), 0, 0}};
void mark(zt_uint32_t id) { tr_record_id_1("_TST", id); }

// In a child: the trace file and the levels, the marker component, and "_MCA"
// registered (as the session start does) unless `register_mca` is false.
int start_tracing(const std::string &file, const std::string &levels, bool register_mca = true)
{
    // Both variables must be set before the first trace call of the child. The final argument 1
    // replaces a value inherited from the caller's environment, so the file and the levels are
    // those of the test.
    setenv("ZT_TR_FILENAME", file.c_str(), 1);
    // The marker component's level is appended to the caller's list: "_MCA:API=4" becomes
    // "_MCA:API=4,_TST:Marks=1". The caller's text must therefore not be empty or end in a comma.
    setenv("ZT_TR_TRACE_LEVELS", (levels + ",_TST:Marks=1").c_str(), 1);
    // The setup and flush failures return 90, 91 and 92, apart from the small codes 1 to 3 that
    // the cases return, so the value in a failed assertion tells which step went wrong.
    if (tr_register_component_1("_TST", marks, mark_category, 1) != 0)
        return 90;
    // Registration goes through the component's own once-control, so any later pthread_once on
    // that control in the same child does not register it again.
    if (register_mca && pthread_once(&imc_trace_register_once_ctrl, imc_trace_register_component) != 0)
        return 91;
    return 0;
}

// Every traced child ends here. The marker 9999 becomes the last record, and a flush that fails
// turns into 92. mca_records checks for this marker, so a child that stopped early or lost the end
// of its trace is noticed even where no "_MCA" record is expected.
int finish_tracing()
{
    mark(9999);
    return tr_flush_1() == 0 ? 0 : 92;
}

// The "_MCA" records of a file whose last record is the final marker.
std::vector<Record> mca_records(const std::string &file)
{
    std::vector<Record> all = read_trace(file), out;
    // EXPECT is used because an ASSERT cannot return from a function that has a result. The test
    // for an empty list below then keeps back() from being called on it.
    EXPECT_FALSE(all.empty()) << "no trace file " << file;
    if (!all.empty()) {
        // Component and identifier are joined into one string so that a single comparison covers
        // both and a failure prints the record that really came last.
        EXPECT_EQ(all.back().component + " " + std::to_string(all.back().id), "_TST 9999");
    }
    for (const Record &r : all)
        if (r.component == "_MCA")
            out.push_back(r);
    return out;
}

// What a record must hold: its identifier, its type and its data blocks in order. A record of type
// 1 has an empty block list. Error records have type 14 and other fields, so
// ErrorAndCompletionRecords checks them itself.
struct Want {
    zt_uint32_t id;
    int type; // 1 identifier only, 3 data
    std::vector<std::string> blocks;
};

void expect_records(const std::vector<Record> &got, const std::vector<Want> &want)
{
    // The sizes must match before the loop, which indexes `got` by the positions of `want`. The
    // ASSERT leaves this function but not its caller, so later rows or cases are still compared.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i) + ", id " + std::to_string(want[i].id));
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].blocks, want[i].blocks);
    }
}

// What each level of "API" writes for the calls made in a child at that level.
struct LevelRow {
    int level;
    std::vector<Want> want;
};
// Runs `calls` once per row, with a child and a trace file for each level, since a process can
// take its levels from the environment just once. The expected records are built in the parent, so
// the addresses in them must be those that the child sees.
void expect_at_api_levels(const std::vector<LevelRow> &rows, const std::function<int()> &calls)
{
    mctest::TempDir dir;
    for (const LevelRow &row : rows) {
        SCOPED_TRACE("API=" + std::to_string(row.level));
        const std::string file = dir / ("trace." + std::to_string(row.level));
        ASSERT_EQ(in_child([&] {
            if (int rc = start_tracing(file, "_MCA:API=" + std::to_string(row.level)))
                return rc;
            // Checks that the setting reached the component. Otherwise a row that expects no
            // records, such as 2 or 255, would also pass when the level had been ignored.
            if (imc_trace_detail_levels[IMC_TR_API] != row.level)
                return 1;
            if (int rc = calls())
                return rc;
            return finish_tracing();
        }),
                  0);
        expect_records(mca_records(file), row.want);
    }
}

const zt_resource_handle_t kRsrc{0x0001E00F, {0x11, 0x22, 0x33, 0x44}};
const mc_sess_hndl_t kSess = 0x12345601;
// An address that is no object. It is placed in the response variable before a call, so that the
// exit record can show that variable's content and the test can see that a refused call left it
// unchanged. It must not be dereferenced.
mc_control_log_rsp_t *const kHeld = reinterpret_cast<mc_control_log_rsp_t *>(uintptr_t(0x7E57));

TEST(Trace, ApiLevelsOfTheControlLog)
{
    mc_control_log_rsp_t *rsp = kHeld; // same address in every child
    // At level 4 the entry record 574 holds the session, the address of the response variable and
    // the whole resource handle. The exit record 576 holds the result 33 and what the response
    // variable contains afterwards, here still kHeld.
    const std::vector<Want> entry_and_exit_data = {
        {574, 3, {u32(kSess), ptr(&rsp), bytes_of(kRsrc)}},
        {576, 3, {u32(33), ptr(kHeld)}},
    };
    expect_at_api_levels(
        {
            {1, {{573, 1, {}}, {575, 1, {}}}},
            {2, {}},
            {4, entry_and_exit_data},
            {8, entry_and_exit_data}, // nothing of the control log is formatted
            {255, {}},
        },
        [&] {
            // The call has to fail with 33 and leave `rsp` alone, because the expected exit record
            // contains kHeld. Any other outcome ends the child with 2 before its records are
            // compared.
            if (mc_get_control_log_bp_1(kSess, &rsp, kRsrc) != 33 || rsp != kHeld)
                return 2;
            // The name is an array because the parameter is not const. The call that follows has
            // no rows in the table above, so a record written by it would make the record counts
            // differ.
            zt_char_t name[] = "E";
            if (mc_inject_error_bp_1(kSess, nullptr, kRsrc, name, nullptr) != 33)
                return 3; // traces nothing
            return 0;
        });
}

// mc_free_response_1 traces like every API function, with the pointer it was given and
// its result; a pointer that is no response is refused (12) without being read.
TEST(Trace, FreeResponseEntryAndExit)
{
    // Two calls give four records at a level that traces: 41 and 43 twice at level 1, and 42 and
    // 44 twice at level 4. The row for level 3 expects none, so levels 1 and 2 do not simply add
    // up.
    void *const nothing = nullptr;
    void *const not_a_response = kHeld;
    expect_at_api_levels(
        {
            {1, {{41, 1, {}}, {43, 1, {}}, {41, 1, {}}, {43, 1, {}}}},
            {4, {{42, 3, {ptr(nothing)}}, {44, 3, {u32(12)}}, {42, 3, {ptr(not_a_response)}}, {44, 3, {u32(12)}}}},
            {3, {}},
        },
        [&] { return mc_free_response_1(nothing) != 12 || mc_free_response_1(not_a_response) != 12 ? 2 : 0; });
}

// Only the address of this function matters: it is a block of the entry records of the _bc and _ac
// variants.
void control_log_cb(mc_sess_hndl_t, mc_control_log_rsp_t *, void *) {}

// The level 4 identifiers go up by four per variant: bp has 574 and 576, ap 578 and 580, bc 582
// and 584, ac 586 and 588. Just the bp exit can carry a response pointer, and it drops that block
// too when the caller passed no response variable, as the last call shows.
TEST(Trace, EachControlLogVariantOwnsItsIdentifiers)
{
    mctest::TempDir dir;
    const std::string file = dir / "trace";
    mc_control_log_rsp_t *rsp = kHeld;
    int arg = 0;
    const mc_cmdgrp_hndl_t grp = 0x00000702;
    const void *cb = reinterpret_cast<const void *>(&control_log_cb);
    ASSERT_EQ(in_child([&] {
        if (int rc = start_tracing(file, "_MCA:API=4"))
            return rc;
        mc_get_control_log_ap_1(grp, &rsp, kRsrc);
        mc_get_control_log_bc_1(kSess, control_log_cb, &arg, kRsrc);
        mc_get_control_log_ac_1(grp, control_log_cb, &arg, kRsrc);
        mc_get_control_log_bp_1(kSess, nullptr, kRsrc); // no response variable to show
        return finish_tracing();
    }),
              0);
    expect_records(mca_records(file), {
                                          {578, 3, {u32(grp), ptr(&rsp), bytes_of(kRsrc)}},
                                          {580, 3, {u32(33)}},
                                          {582, 3, {u32(kSess), ptr(cb), ptr(&arg), bytes_of(kRsrc)}},
                                          {584, 3, {u32(33)}},
                                          {586, 3, {u32(grp), ptr(cb), ptr(&arg), bytes_of(kRsrc)}},
                                          {588, 3, {u32(33)}},
                                          {574, 3, {u32(kSess), ptr(nullptr), bytes_of(kRsrc)}},
                                          {576, 3, {u32(33)}},
                                      });
}

TEST(Trace, NothingBeforeTheComponentIsRegistered)
{
    mctest::TempDir dir;
    const std::string file = dir / "trace";
    ASSERT_EQ(in_child([&] {
        // Asks for level 255 in every category of "_MCA" but leaves the component unregistered.
        // The levels must then still be 0, and neither the API call nor the error and completion
        // macros may write a record.
        if (int rc = start_tracing(file, "_MCA:.*=255", false))
            return rc;
        for (tr_detail_level_t l : imc_trace_detail_levels)
            if (l != 0)
                return 1;
        mc_control_log_rsp_t *rsp = nullptr;
        mc_get_control_log_bp_1(kSess, &rsp, kRsrc);
        IMC_SET_ERROR(5);
        IMC_SET_NO_ERROR();
        return finish_tracing();
    }),
              0);
    EXPECT_TRUE(mca_records(file).empty());
}

// Each kind of error and completion, and the lines they were made on.
struct Lines {
    int set, pkg, sess, ok;
};
// Runs once in the parent for its line numbers and once in the traced child for its records. Both
// runs pass through the same source lines, so the returned Lines describe the child's records too.
Lines raise_each_kind()
{
    Lines l{};
    // Each assignment of __LINE__ + 1 names the line directly below it. The macro call must stay
    // on that next line: anything put between the two, even a comment or a blank line, makes the
    // expected line number wrong.
    l.set = __LINE__ + 1;
    IMC_SET_ERROR(16);
    cu_error_t *slot = nullptr;
    l.pkg = __LINE__ + 1;
    IMC_PKG_ERROR(&slot, 25);
    imc_sess_error_t ses{nullptr};
    l.sess = __LINE__ + 1;
    IMC_SESS_SET_ERROR(&ses, 0x00000401, 1, "f.cpp", "1.1", 3);
    l.ok = __LINE__ + 1;
    IMC_SET_NO_ERROR();
    mc_constraint_advisory_ac_1(0, nullptr, nullptr, kRsrc, nullptr, 0);
    // The package error and the session's stored error were made by the macros above and are
    // released here, after the last traced call, so that the releases cannot come between the
    // expected records.
    cu_rel_error_1(slot);
    imc_sess_rel_error(&ses);
    return l;
}

// Where errors are made: the error record with the version text and the line, the
// session's handle before its stored error, a success's place, and the unsupported
// routines' error (their only record).
TEST(Trace, ErrorAndCompletionRecords)
{
    const Lines lines = raise_each_kind(); // here untraced: "_MCA" is not registered
    mctest::TempDir dir;
    const std::string file = dir / "trace";
    ASSERT_EQ(in_child([&] {
        if (int rc = start_tracing(file, "_MCA:Errors=1,_MCA:Info=1"))
            return rc;
        raise_each_kind();
        return finish_tracing();
    }),
              0);
    const std::vector<Record> got = mca_records(file);
    // The six records, by position: 0 the plain error, 1 the package error, 2 the session handle,
    // 3 the session's error, 4 the completion and 5 the error of the unsupported routine. The
    // ASSERT guards the fixed indexes used below.
    ASSERT_EQ(got.size(), 6u);
    struct Error {
        size_t at;
        zt_uint32_t id;
        long errnum;
        int line; // 0: not checked
        const char *source;
    } errors[] = {{0, 2, 16, lines.set, "mc_trace_test.cpp"},
                  {1, 3, 25, lines.pkg, "mc_trace_test.cpp"},
                  {3, 1, 1, lines.sess, "mc_trace_test.cpp"},
                  {5, 2, 33, 0, "mc_control_log.cpp"}};
    for (const Error &e : errors) {
        const Record &r = got[e.at];
        SCOPED_TRACE(e.at);
        EXPECT_EQ(r.type, 14);
        EXPECT_EQ(r.id, e.id);
        EXPECT_EQ(r.errnum, e.errnum);
        if (e.line != 0) {
            EXPECT_EQ(r.line, e.line);
        }
        // The function field of an error record carries the version text, not the name of the
        // function that failed.
        EXPECT_EQ(r.function, IMC_SRC_VERSION);
        EXPECT_EQ(r.source, e.source);
    }
    EXPECT_EQ(got[2].id, 0u);
    EXPECT_EQ(got[2].blocks, std::vector<std::string>{u32(0x00000401)});
    EXPECT_EQ(got[4].id, 4u);
    EXPECT_EQ(got[4].blocks,
              (std::vector<std::string>{cstr("mc_trace_test.cpp"), cstr(IMC_SRC_VERSION), bytes_of(lines.ok)}));
}

// ---- Formatters ------------------------------------------------------------------------

struct FormatCase {
    // `call` runs in the child and writes the records, while `want` is computed in the parent. The
    // two agree only for values whose addresses and bytes are the same in both processes.
    const char *name;
    std::function<void()> call;
    std::vector<Want> want;
};

std::string label(const char *l) { return cstr(l); }
// The record of a labelled string: the label's text, the address of the string and the string
// itself, under identifier 743. A structure's non-null strings follow its own record in this form.
Want misc(const char *l, const char *s) { return {743, 3, {label(l), ptr(s), cstr(s)}}; }
// A structure is recorded as its address and its raw bytes. Those bytes include the pointers
// stored in it, so the structure and all it points to must be filled in before the child is made.
template <class T> Want whole(zt_uint32_t id, const T &r) { return {id, 3, {ptr(&r), bytes_of(r)}}; }

TEST(Trace, Formatters)
{
    // Every value traced lives here, before the child is made, so its addresses are the
    // parent's.
    static zt_char_t host[] = "node7.example", fid[] = "FID.0001", msg[] = "it failed\n", cls[] = "Host",
                     start[] = "start", n1[] = "n1";
    static zt_contact_t contacts[5] = {};
    contacts[0].type = ZT_CONTACT_IP;
    contacts[0].point.IP_point = {5432, host};
    contacts[1].type = ZT_CONTACT_IP; // without a name
    contacts[2].type = ZT_CONTACT_ENV_VAR;
    contacts[3].type = ZT_CONTACT_LOCAL;
    contacts[4].type = 7;
    // Room for a structure whose element array has a variable length: 8 bytes up to the elements
    // and two elements of 16 bytes, 40 in all. The alignment of 8 is needed for the 64-bit value
    // stored in the second element.
    alignas(8) static unsigned char sd_bytes[8 + 2 * 16];
    auto *sd = reinterpret_cast<zt_structured_data_t *>(sd_bytes);
    sd->element_count = 2;
    sd->elements[0].data_type = ZT_INT32;
    sd->elements[0].value.val_int32 = -5;
    sd->elements[1].data_type = ZT_UINT64;
    // This value does not fit in 32 bits, so the expected bytes match only if the element's whole
    // value is recorded.
    sd->elements[1].value.val_uint64 = 1ull << 40;
    static mc_rsrc_hndl_rsp_t ok_rsp{}, failed_rsp{};
    ok_rsp.mc_rsrc_hndl = kRsrc;
    failed_rsp.mc_error = {5, fid, msg, nullptr, 0};
    static mc_variety_t variety{1, 4};
    static mc_action_t action{};
    action.mc_action_name = start;
    action.mc_variety_list = &variety;
    action.mc_variety_count = 1;
    static zt_resource_handle_t handles[2] = {kRsrc, {0x0002E00F, {1, 2, 3, 4}}};
    static mc_enumerate_rsp_t enumerated{};
    enumerated.mc_class_name = cls;
    enumerated.mc_rsrc_handles = handles;
    enumerated.mc_rsrc_handle_count = 2;
    static mc_qdef_rsrc_deps_rsp_t no_deps{};
    static diz_resource_class_id_t ids[2] = {0x0102, 0x0304};
    static zt_char_t *nodes[2] = {n1, nullptr};
    static mc_integrity_chk_rsp_t checked{}, check_failed{};
    checked.mc_class_name = cls;
    check_failed.mc_error.mc_errnum = 3;
    check_failed.mc_error.mc_error_msg = msg;
    check_failed.mc_class_name = cls;
    check_failed.mc_check_flags = 1;
    check_failed.mc_check_severity = 2;

    // The block written in place of a missing string. It is built from a count and a character
    // because a string made from the literal "\0" would be empty. In the option record for 5 it
    // also stands between the names of the set bits 1 and 4, where the bit 2 is not set.
    const std::string nul(1, '\0');
    // Most lambdas use the static values without capturing them. `sd` is an ordinary local pointer
    // and is captured by value. Records are expected in the order of the calls, with a nested
    // string or array after the structure it belongs to.
    const std::vector<FormatCase> cases = {
        {"an option word names its bits in its own order",
         [] { imc_trace_cmd_grp_options(5); },
         {{723, 3, {u32(5), cstr("MC_CMD_GRP_OPTS_STOP_ON_ERROR "), nul, cstr("MC_CMD_GRP_OPTS_ORDERED ")}}}},
        {"an option word of 0 writes nothing", [] { imc_trace_cmd_grp_options(0); }, {}},
        {"an enumeration names its value", [] { imc_trace_dispatch_option(1); },
         {{722, 3, {u32(1), cstr("MC_DISPATCH_OPTS_ASSIGN")}}}},
        {"an unknown value gets the name of other values", [] { imc_trace_dispatch_option(7); },
         {{722, 3, {u32(7), cstr("unrecognized")}}}},
        {"an unknown usage", [] { imc_trace_sd_usage(99); },
         {{730, 3, {u32(99), cstr("<unknown SD usage value>")}}}},
        {"a labelled string needs both", [] {
             imc_trace_misc_string(nullptr, host);
             imc_trace_misc_string("zt_char_t *x", nullptr);
         },
         {}},
        {"a null class name is one NUL byte", [] { imc_trace_class(nullptr); }, {{735, 3, {ptr(nullptr), nul}}}},
        {"a selection", [] { imc_trace_selection(cls, nullptr); },
         {{736, 3, {ptr(cls), cstr(cls), ptr(nullptr), nul}}}},
        {"contact points by their type", [] { imc_trace_contact_array(contacts, 5); },
         {{717, 3, {u32(0), cstr(host), bytes_of(zt_int32_t(5432))}},
          {720, 3, {u32(1), bytes_of(contacts[1])}},
          {718, 3, {u32(2)}},
          {719, 3, {u32(3)}},
          {720, 3, {u32(4), bytes_of(contacts[4])}}}},
        {"structured data and its elements", [sd] { imc_trace_zt_structured_data_t(sd); },
         {{780, 3, {ptr(sd), u32(2)}},
          {781, 3, {u32(0), bytes_of(sd->elements[0])}},
          {781, 3, {u32(1), bytes_of(sd->elements[1])}}}},
        {"a response without an error has no error strings", [] { imc_trace_mc_rsrc_hndl_rsp_t(&ok_rsp); },
         {whole(760, ok_rsp)}},
        {"a response with an error", [] { imc_trace_mc_rsrc_hndl_rsp_t(&failed_rsp); },
         {whole(760, failed_rsp), misc("zt_char_t *mc_ffdc_id", fid), misc("zt_char_t *mc_error_msg", msg)}},
        {"an action element with its strings and varieties", [] { imc_trace_mc_action_t_array(&action, 1); },
         {whole(775, action), misc("zt_char_t *mc_action_name", start), whole(778, variety)}},
        {"an enumeration response with its handles", [] { imc_trace_mc_enumerate_rsp_t(&enumerated); },
         {whole(748, enumerated),
          misc("zt_char_t *mc_class_name", cls),
          {741, 3, {u32(0), ptr(&handles[0]), bytes_of(handles[0])}},
          {741, 3, {u32(1), ptr(&handles[1]), bytes_of(handles[1])}}}},
        {"an empty nested array is not written", [] { imc_trace_mc_qdef_rsrc_deps_rsp_t(&no_deps); },
         {whole(759, no_deps)}},
        {"class identifiers", [] { imc_trace_diz_resource_class_id_t_array(ids, 2); },
         {{777, 3, {ptr(ids), u32(2), u32(2), bytes_of(ids)}}}},
        {"node names, one null", [] { imc_trace_node_names(nodes, 2); },
         {{856, 3, {u32(0), ptr(n1), cstr(n1)}}, {856, 3, {u32(1), ptr(nullptr), nul}}}},
        {"a check's flags and severity only beside an error", [] {
             // The first response has error number 0 and gives no record for its flags and
             // severity. The second has error 3, so records 728 and 729 follow its message and
             // come before its class name.
             imc_trace_mc_integrity_chk_rsp_t(&checked);
             imc_trace_mc_integrity_chk_rsp_t(&check_failed);
         },
         {whole(764, checked), misc("zt_char_t *mc_class_name", cls), whole(764, check_failed),
          misc("zt_char_t *mc_error_msg", msg), {728, 3, {u32(1), cstr("MC_CHECK_FIXED ")}},
          {729, 3, {u32(2), cstr("DIZ_SEVERITY_ERROR")}}, misc("zt_char_t *mc_class_name", cls)}},
    };

    mctest::TempDir dir;
    const std::string file = dir / "trace";
    ASSERT_EQ(in_child([&] {
        // No API level is asked for: the formatters are called directly here, and their records
        // are expected all the same.
        if (int rc = start_tracing(file, "_MCA:Errors=0"))
            return rc;
        for (size_t i = 0; i < cases.size(); ++i) {
            // The marker carries the index of the case and must come before its call, because the
            // reading loop below charges each record to the last marker seen.
            mark(zt_uint32_t(i));
            cases[i].call();
        }
        return finish_tracing();
    }),
              0);

    // The records between one case's marker and the next are that case's.
    std::vector<std::vector<Record>> by_case(cases.size());
    // cases.size() means that no case is current. Records ahead of the first marker are left out,
    // and the final marker 9999 is beyond the last index and sets this state again.
    size_t current = cases.size();
    for (const Record &r : read_trace(file)) {
        if (r.component == "_TST")
            current = r.id < cases.size() ? r.id : cases.size();
        else if (r.component == "_MCA" && current < cases.size())
            by_case[current].push_back(r);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expect_records(by_case[i], cases[i].want);
    }
}

} // namespace

namespace {
// These callbacks differ in the event or response type that each registration family requires.
// They do nothing, since the test needs just their addresses for the entry records.
void reg_cb(mc_sess_hndl_t, mc_reg_rsp_t *, void *) {}
void ev_cb_2(mc_sess_hndl_t, mc_event_2_t *, void *) {}
void ev_cb_1(mc_sess_hndl_t, mc_event_1_t *, void *) {}
void class_ev_cb(mc_sess_hndl_t, mc_class_event_t *, void *) {}
void unreg_cb(mc_sess_hndl_t, mc_unreg_rsp_t *, void *) {}
void query_cb(mc_sess_hndl_t, mc_query_event_rsp_t *, void *) {}
} // namespace

// The entry and exit data of the registration, unregister and query-event functions: each
// variant's own identifiers, one item per argument in argument order (the handle whole),
// the result. No session is behind the handles, so each call ends at its first check.
// Disabled until it has run on a staged build.
TEST(Trace, RegistrationEntryAndExit)
{
    static mc_reg_rsp_t *reg_rsp;
    static mc_unreg_rsp_t *unreg_rsp;
    static mc_query_event_rsp_t *query_rsp;
    static int arg;
    static zt_char_t cls[] = "C", sel[] = "S", expr[] = "E", rearm[] = "R", name[] = "N";
    static zt_char_t *names[] = {name};
    const mc_cmdgrp_hndl_t grp = 0x00000702;
    const mc_registration_id_t id = 0x00010002;
    // Turns a callback into the pointer block expected for it. A function passed by name decays to
    // a pointer at the `auto` parameter, so the cast works for each of the callback types.
    auto fp = [](auto f) { return ptr(reinterpret_cast<const void *>(f)); };
    // One call with the identifier and blocks of its entry record at level 4. The exit identifier
    // is the entry's plus 2, so the row 94 expects 94 and then 96. `response` stays null for the
    // variants whose exit holds the result alone.
    struct Row {
        zt_uint32_t entry;
        std::function<int()> call;
        std::vector<std::string> data;
        // A _bp variant's exit also records the response pointer its caller now holds.
        void *const *response = nullptr;
    } rows[] = {
        {94, [&] { return mc_unreg_event_bp_1(kSess, &unreg_rsp, id); }, {u32(kSess), ptr(&unreg_rsp), u32(id)},
         reinterpret_cast<void *const *>(&unreg_rsp)},
        {98, [&] { return mc_unreg_event_ap_1(grp, &unreg_rsp, id); }, {u32(grp), ptr(&unreg_rsp), u32(id)}},
        {102, [&] { return mc_unreg_event_bc_1(kSess, unreg_cb, &arg, id); },
         {u32(kSess), fp(unreg_cb), ptr(&arg), u32(id)}},
        {106, [&] { return mc_unreg_event_ac_1(grp, unreg_cb, &arg, id); }, {u32(grp), fp(unreg_cb), ptr(&arg), u32(id)}},
        {875, [&] { return mc_query_event_bp_2(kSess, &query_rsp, id); }, {u32(kSess), ptr(&query_rsp), u32(id)},
         reinterpret_cast<void *const *>(&query_rsp)},
        {879, [&] { return mc_query_event_ap_2(grp, &query_rsp, id); }, {u32(grp), ptr(&query_rsp), u32(id)}},
        {883, [&] { return mc_query_event_bc_2(kSess, query_cb, &arg, id); },
         {u32(kSess), fp(query_cb), ptr(&arg), u32(id)}},
        {887, [&] { return mc_query_event_ac_2(grp, query_cb, &arg, id); }, {u32(grp), fp(query_cb), ptr(&arg), u32(id)}},
        {46, [&] { return mc_reg_event_select_bp_1(kSess, &reg_rsp, 4, cls, sel, names, 1, expr, rearm, ev_cb_1, &arg); },
         {u32(kSess), ptr(&reg_rsp), u32(4), ptr(cls), ptr(sel), ptr(names), u32(1), ptr(expr), ptr(rearm),
          fp(ev_cb_1), ptr(&arg)},
         reinterpret_cast<void *const *>(&reg_rsp)},
        {817,
         [&] { return mc_reg_event_select_ac_2(grp, reg_cb, &arg, 0, cls, sel, nullptr, 0, expr, nullptr, ev_cb_2, &arg); },
         {u32(grp), fp(reg_cb), ptr(&arg), u32(0), ptr(cls), ptr(sel), ptr(nullptr), u32(0), ptr(expr), ptr(nullptr),
          fp(ev_cb_2), ptr(&arg)}},
        {821, [&] { return mc_reg_event_handle_bp_2(kSess, &reg_rsp, 2, kRsrc, names, 1, expr, rearm, ev_cb_2, &arg); },
         {u32(kSess), ptr(&reg_rsp), u32(2), bytes_of(kRsrc), ptr(names), u32(1), ptr(expr), ptr(rearm), fp(ev_cb_2),
          ptr(&arg)},
         reinterpret_cast<void *const *>(&reg_rsp)},
        {74, [&] { return mc_reg_event_handle_ac_1(grp, reg_cb, &arg, 0, kRsrc, nullptr, 0, expr, nullptr, ev_cb_1, &arg); },
         {u32(grp), fp(reg_cb), ptr(&arg), u32(0), bytes_of(kRsrc), ptr(nullptr), u32(0), ptr(expr), ptr(nullptr),
          fp(ev_cb_1), ptr(&arg)}},
        {86, [&] { return mc_reg_class_event_bc_1(kSess, reg_cb, &arg, 8, cls, names, 1, expr, rearm, class_ev_cb, &arg); },
         {u32(kSess), fp(reg_cb), ptr(&arg), u32(8), ptr(cls), ptr(names), u32(1), ptr(expr), ptr(rearm),
          fp(class_ev_cb), ptr(&arg)}},
    };
    // The results, from calls in this process, where nothing is traced.
    std::vector<Want> want;
    // Calling each function here first gives the results to expect without writing them into the
    // table. The response pointer is read directly after its own row's call, because later rows
    // use the same variable again.
    for (Row &r : rows) {
        const int rc = r.call();
        // A call that succeeded would mean that a session was found behind the made-up handle, and
        // the row would no longer test the path that ends at the first check.
        EXPECT_NE(rc, 0) << "entry " << r.entry;
        want.push_back({r.entry, 3, r.data});
        std::vector<std::string> exit{u32(zt_uint32_t(rc))};
        if (r.response != nullptr)
            exit.push_back(ptr(*r.response));
        want.push_back({r.entry + 2, 3, exit});
    }
    mctest::TempDir dir;
    const std::string file = dir / "trace";
    ASSERT_EQ(in_child([&] {
        if (int rc = start_tracing(file, "_MCA:API=4"))
            return rc;
        // The order must be that of the loop above, since the records are compared by position.
        for (Row &r : rows)
            r.call();
        return finish_tracing();
    }),
              0);
    expect_records(mca_records(file), want);
}
