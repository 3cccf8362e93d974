// The routines the interface offers and no daemon supports, through the shared library's
// exported names: each returns 33 with "2610-633 <name>() is not a supported routine."
// naming itself without its version suffix, whatever handle it is given (none of them
// looks), and writes no response and calls no callback.
#include <functional>

#include <mc_api.h>

#include "mc_test_util.h"

// Runs a table of calls, each stored as a lambda that takes a Call, and checks the result, the
// caller's response variable, the callback counter and the thread's error after each one. The
// pointer rows report an overwritten response through the Call they are given, while the callback
// rows report through a counter shared by the file. Error, Call and counter are set afresh before
// each call, so a row is not judged on what an earlier one left. A second test makes one such call
// from C.
extern "C" int mc_stubs_call_from_c(void);

namespace {

// Every instantiation of counting adds to this one counter, so a single check serves all response
// types.
int callbacks = 0;
template <class R> void counting(mc_sess_hndl_t, R *, void *) { ++callbacks; }

// One call: the handle, whether every pointer argument is null, and what came back.
struct Call {
    // Call c{handle, nulls} fills the members in order, so these two must stay first; the others
    // take their defaults.
    zt_uint32_t handle;
    bool nulls;
    bool kept = true; // the caller's response variable still holds what it held
    zt_resource_handle_t rsrc{0x00010203, {4, 5, 6, 7}};
    diz_constraint_t constraint{};
    // Three elements, to match the count of 3 in the advisory rows; that count stays 3 even when
    // the pointer is null.
    zt_uint8_t values[3] = {1, 2, 3};
    zt_char_t name[6] = "Error";
    zt_structured_data_t sd{0, 0, {}};
};

// The caller's response variable, preset so that a write would show.
template <class R> struct Out {
    // An arbitrary non-null address that is only compared, never dereferenced; starting from null
    // would hide a routine that stores null.
    R *value = reinterpret_cast<R *>(uintptr_t(0x5A5A5A50));
    // With nulls set the routine gets no address to write to, so kept() holds trivially and that
    // pass shows only that a null is tolerated.
    R **of(const Call &c) { return c.nulls ? nullptr : &value; }
    bool kept() const { return value == reinterpret_cast<R *>(uintptr_t(0x5A5A5A50)); }
};

// R has to be named by the caller, because nothing in the arguments tells the response type.
template <class R> auto cb(const Call &c) { return c.nulls ? nullptr : &counting<R>; }
template <class T> T *ptr(const Call &c, T *p) { return c.nulls ? nullptr : p; }
void *arg(Call &c) { return c.nulls ? nullptr : &c; }

// The extra arguments are expanded inside the lambda and refer to its parameter by name, so it
// must stay c. __VA_OPT__ adds the comma only when there are extras: the control log rows end at
// c.rsrc, the undefine rows at c.rsrc, 7.
#define POINTER_ROW(name, R, fn, ...)                                                      \
    {                                                                                      \
        name, [](Call &c) {                                                                \
            Out<R> out;                                                                    \
            const int rc = fn(c.handle, out.of(c), c.rsrc __VA_OPT__(, ) __VA_ARGS__);     \
            c.kept = out.kept();                                                           \
            return rc;                                                                     \
        }                                                                                  \
    }
// There is no response variable here, so c.kept stays true and the counter does the checking.
#define CALLBACK_ROW(name, R, fn, ...)                                                     \
    {                                                                                      \
        name, [](Call &c) { return fn(c.handle, cb<R>(c), arg(c), c.rsrc __VA_OPT__(, ) __VA_ARGS__); } \
    }

struct Row {
    const char *routine; // the message's insert
    std::function<int(Call &)> call;
};

const Row rows[] = {
    POINTER_ROW("mc_enum_constraints_bp", mc_constraint_rsp_t, mc_enum_constraints_bp_1),
    POINTER_ROW("mc_enum_constraints_ap", mc_constraint_rsp_t, mc_enum_constraints_ap_1),
    CALLBACK_ROW("mc_enum_constraints_bc", mc_constraint_rsp_t, mc_enum_constraints_bc_1),
    CALLBACK_ROW("mc_enum_constraints_ac", mc_constraint_rsp_t, mc_enum_constraints_ac_1),
    POINTER_ROW("mc_define_constraint_bp", mc_rsrc_hndl_rsp_t, mc_define_constraint_bp_1, ptr(c, &c.constraint)),
    POINTER_ROW("mc_define_constraint_ap", mc_rsrc_hndl_rsp_t, mc_define_constraint_ap_1, ptr(c, &c.constraint)),
    CALLBACK_ROW("mc_define_constraint_bc", mc_rsrc_hndl_rsp_t, mc_define_constraint_bc_1, ptr(c, &c.constraint)),
    CALLBACK_ROW("mc_define_constraint_ac", mc_rsrc_hndl_rsp_t, mc_define_constraint_ac_1, ptr(c, &c.constraint)),
    POINTER_ROW("mc_undefine_constraint_bp", mc_rsrc_hndl_rsp_t, mc_undefine_constraint_bp_1, 7),
    POINTER_ROW("mc_undefine_constraint_ap", mc_rsrc_hndl_rsp_t, mc_undefine_constraint_ap_1, 7),
    CALLBACK_ROW("mc_undefine_constraint_bc", mc_rsrc_hndl_rsp_t, mc_undefine_constraint_bc_1, 7),
    CALLBACK_ROW("mc_undefine_constraint_ac", mc_rsrc_hndl_rsp_t, mc_undefine_constraint_ac_1, 7),
    POINTER_ROW("mc_get_control_log_bp", mc_control_log_rsp_t, mc_get_control_log_bp_1),
    POINTER_ROW("mc_get_control_log_ap", mc_control_log_rsp_t, mc_get_control_log_ap_1),
    CALLBACK_ROW("mc_get_control_log_bc", mc_control_log_rsp_t, mc_get_control_log_bc_1),
    CALLBACK_ROW("mc_get_control_log_ac", mc_control_log_rsp_t, mc_get_control_log_ac_1),
    POINTER_ROW("mc_constraint_advisory_bp", mc_rsrc_hndl_rsp_t, mc_constraint_advisory_bp_1, ptr(c, c.values), 3),
    POINTER_ROW("mc_constraint_advisory_ap", mc_rsrc_hndl_rsp_t, mc_constraint_advisory_ap_1, ptr(c, c.values), 3),
    CALLBACK_ROW("mc_constraint_advisory_bc", mc_rsrc_hndl_rsp_t, mc_constraint_advisory_bc_1, ptr(c, c.values), 3),
    CALLBACK_ROW("mc_constraint_advisory_ac", mc_rsrc_hndl_rsp_t, mc_constraint_advisory_ac_1, ptr(c, c.values), 3),
    POINTER_ROW("mc_inject_error_bp", mc_rsrc_hndl_rsp_t, mc_inject_error_bp_1, ptr(c, c.name), ptr(c, &c.sd)),
    POINTER_ROW("mc_inject_error_ap", mc_rsrc_hndl_rsp_t, mc_inject_error_ap_1, ptr(c, c.name), ptr(c, &c.sd)),
    CALLBACK_ROW("mc_inject_error_bc", mc_rsrc_hndl_rsp_t, mc_inject_error_bc_1, ptr(c, c.name), ptr(c, &c.sd)),
    CALLBACK_ROW("mc_inject_error_ac", mc_rsrc_hndl_rsp_t, mc_inject_error_ac_1, ptr(c, c.name), ptr(c, &c.sd)),
};

TEST(Unsupported, EveryRoutineReports33NamingItselfAndTouchesNothing)
{
    // Six operations in four variants each (bp, ap, bc, ac) make 24; a lost row would otherwise go
    // unnoticed, since the loop runs over whatever is there.
    ASSERT_EQ(std::size(rows), 24u);
    // No handle, the invalid handle, and one that could name an object.
    for (const zt_uint32_t handle : {0u, 0xFFFFFF00u, 0x12345601u}) {
        for (const bool nulls : {true, false}) {
            for (const Row &row : rows) {
                // The checks below carry on after a failure, so this names the row at fault; the
                // handle appears in decimal, 0xFFFFFF00 as 4294967040.
                SCOPED_TRACE(std::string(row.routine) + " handle " + std::to_string(handle) +
                             (nulls ? " null pointers" : ""));
                cu_set_no_error_1();
                Call c{handle, nulls};
                callbacks = 0;
                EXPECT_EQ(row.call(c), 33);
                EXPECT_TRUE(c.kept);
                EXPECT_EQ(callbacks, 0);
                const mctest::Error e = mctest::current_error();
                EXPECT_EQ(e.number, 33);
                EXPECT_EQ(e.catalog, "zt_mc.cat");
                EXPECT_EQ(e.set, 1);
                EXPECT_EQ(e.msgnum, 33);
                // Comparing whole vectors also fails on a second string insert.
                EXPECT_EQ(e.string_args, std::vector<std::string>{row.routine});
                EXPECT_EQ(e.text, "2610-633 " + std::string(row.routine) + "() is not a supported routine.\n");
            }
        }
    }
}

TEST(Unsupported, TheHeaderServesCallersInC)
{
    cu_set_no_error_1();
    // The 1 is the truth value of the C function's own check (result 33 and response still null),
    // not a library return code.
    EXPECT_EQ(mc_stubs_call_from_c(), 1);
    EXPECT_EQ(mctest::current_error().text, "2610-633 mc_inject_error_bp() is not a supported routine.\n");
}

} // namespace
