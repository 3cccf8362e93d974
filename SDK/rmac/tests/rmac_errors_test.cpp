// The exception classes and both conversions: one table over every class (description,
// number, text, failure identifier), then the client-code mapping with and without the
// thread's matching error, the per-thread copy of a failure identifier, and the
// exception-to-record mapping of library, toolkit and standard exceptions.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <CException.h>
#include <rmac.h>

#include "rmf_test_util.h"

using rmftest::line_of;

namespace {

// One case of the table test: raise throws the exception, and the other fields are what the caught
// exception and its record must show. A new exception class needs at least one row here.
struct Row {
    const char *name;
    std::function<void()> raise;
    const char *what;
    // Identifies the class, not the message: all four RMACOperErrorV1 forms expect 0x20001, and
    // both internal errors 0x20002 although their texts differ.
    int number;
    // An empty text means the message is not compared for this row.
    std::string text;
    const char *ffdc; // null: none
};

// Builds the tail that the 2645-209 and 2645-210 texts share; the rows put "The session " or "The
// group " in front. The order is the one provided, the one expected, then the request.
std::string pointers(void *a, void *b, void *c)
{
    char s[256];
    snprintf(s, sizeof s, "[%p] provided does not match the one [%p] associated with request %p.",
             a, b, c);
    return s;
}

TEST(RmacErrors, EveryClassCarriesItsRecord)
{
    // Made-up addresses that the test only prints. They differ from one another so that two
    // swapped inserts would change the text and fail the row.
    void *p1 = reinterpret_cast<void *>(0x1000), *p2 = reinterpret_cast<void *>(0x2000),
         *p3 = reinterpret_cast<void *>(0x3000);
    // The argument list picks the RMACOperErrorV1 form. Two strings and a number are identifier,
    // call and code, as in "fid-1", "mc_end_session", -3. Two strings alone are call and exception
    // name, so "parse", "bad_alloc" expects no identifier.
    const Row rows[] = {
        {"oper code", [] { throw RMACOperErrorV1(1, "f", 1, "x.cpp", "mc_start_cmd_grp", 7); },
         "RMOperError", 0x20001,
         "2645-200 Operation failed due to error 7 returned from mc_start_cmd_grp.", nullptr},
        {"oper ffdc", [] { throw RMACOperErrorV1(0, "f", 1, "x.cpp", "fid-1", "mc_end_session", -3); },
         "RMOperError", 0x20001,
         "2645-200 Operation failed due to error -3 returned from mc_end_session.", "fid-1"},
        {"oper exception", [] { throw RMACOperErrorV1(2, "f", 1, "x.cpp", "parse", "bad_alloc"); },
         "RMOperError", 0x20001, "2645-203 Operation failed due to exception bad_alloc from parse.",
         nullptr},
        // The text reads the code as its second insert and prints "$s" as written.
        {"oper exception code",
         [] { throw RMACOperErrorV1(2, "f", 1, "x.cpp", "fid-2", "parse", "bad_alloc", 5); },
         "RMOperError", 0x20001, "", "fid-2"},
        {"internal 7", [] { throw RMACInternalErrorV1(0, "f", 1, "x.cpp", 7); },
         "RMACInternalError", 0x20002,
         "2645-206 Internal Error - Location in group table does not match the index that the "
         "group has.",
         nullptr},
        {"internal 8", [] { throw RMACInternalErrorV1(0, "f", 1, "x.cpp", 8); },
         "RMACInternalError", 0x20002, "2645-207 Internal Error - commandGroupCount is negative.",
         nullptr},
        {"no group", [] { throw RMACNoGroupV1("f", 1, "x.cpp"); }, "RMACNoGroup", 0x20003,
         "2645-205 Operation failed due to exception %1$s from $s with error code %2$d.", nullptr},
        {"no session", [] { throw RMACNoSessionV1("f", 1, "x.cpp"); }, "RMACNoSession", 0x20004,
         "2645-208 DIZ session is not active.", nullptr},
        {"wrong session", [&] { throw RMACWrongSessionV1("f", 1, "x.cpp", p1, p2, p3); },
         "RMACWrongSession", 0x20005, "2645-209 The session " + pointers(p1, p2, p3), nullptr},
        {"wrong group", [&] { throw RMACWrongGroupV1("f", 1, "x.cpp", p1, p2, p3); },
         "RMACWrongGroup", 0x20006, "2645-210 The group " + pointers(p1, p2, p3), nullptr},
        {"no class name", [] { throw RMACNoClassNameV1("f", 1, "x.cpp"); }, "RMACNoClassName",
         0x20007, "2645-211 A resource class name must be specified.", nullptr},
        {"group not started", [] { throw RMACGroupNotStartedV1("f", 1, "x.cpp"); },
         "RMACGroupNotStarted", 0x20008,
         "2645-212 The request cannot be submitted to the group because the group has not been "
         "started successfully.",
         nullptr},
        {"no action name", [] { throw RMACNoActionNameV1("f", 1, "x.cpp"); }, "RMACNoActionName",
         0x20009, "2645-213 An action name must be specified.", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (kestiv_base::CErrorException &e) {
            // The catch is by reference to the base, so what() still answers for the thrown class.
            // It gives a short description, not the message text, and for RMACOperErrorV1 that is
            // "RMOperError".
            EXPECT_STREQ(e.what(), row.what);
            // For an exception that carries a record the mapping builds no new one: r and own must
            // be the same pointer. Each was handed out separately, so each gets its own
            // cu_rel_error_1 below.
            cu_error_t *r = RMACMapExceptionToErrorV1(e);
            cu_error_t *own = e.getError();
            EXPECT_EQ(r, own) << "the exception's own record";
            EXPECT_EQ(r->cu_error_id, row.number);
            EXPECT_EQ(e.getErrorCode(), row.number);
            if (!row.text.empty()) {
                EXPECT_EQ(line_of(r), row.text);
            }
            // Without an identifier the field must be a null pointer; an empty string would fail
            // too.
            if (row.ffdc != nullptr)
                EXPECT_STREQ(r->cu_ffdc_id, row.ffdc);
            else
                EXPECT_EQ(r->cu_ffdc_id, nullptr);
            // A copy shares the record.
            kestiv_base::CErrorException copy(e);
            // The third reference to the one record, taken through the copy. The three releases
            // match r, own and shared, and come while both exceptions still exist.
            cu_error_t *shared = copy.getError();
            EXPECT_EQ(shared, own);
            cu_rel_error_1(shared);
            cu_rel_error_1(own);
            cu_rel_error_1(r);
        }
    }
}

// Covers the row whose text the table leaves out. The constructor takes the call before the
// exception name, but the record stores the name first: "bad_alloc", "parse", 5.
TEST(RmacErrors, TheFourthFormKeepsItsThreeInserts)
{
    try {
        throw RMACOperErrorV1(2, "f", 1, "x.cpp", "fid-2", "parse", "bad_alloc", 5);
    } catch (kestiv_base::CErrorException &e) {
        cu_error_t *r = e.getError();
        ASSERT_EQ(r->cu_arg_cnt, 3u);
        EXPECT_STREQ(r->cu_args[0].cu_arg_value.cu_arg_char_str, "bad_alloc");
        EXPECT_STREQ(r->cu_args[1].cu_arg_value.cu_arg_char_str, "parse");
        EXPECT_EQ(r->cu_args[2].cu_arg_value.cu_arg_int, 5);
        // rfind with position 0 compares the beginning only, so the rest of the line, where the
        // code is printed, is left open.
        EXPECT_EQ(line_of(r).rfind("2645-204 Operation failed due to exception bad_alloc from $s", 0), 0u)
            << line_of(r);
        cu_rel_error_1(r);
    }
}

// The failure identifier of the failed call's own error only, copied for the thread.
TEST(RmacErrors, ClientCodesBecomeOperErrors)
{
    // current is the number of the error set for the thread, code the one the failed call
    // returned. With 31 and 31 the identifier is taken over; with 31 and 30 the exception still
    // reports 30 but carries none.
    struct Case {
        int current, code;
        const char *ffdc;
    } cases[] = {{31, 31, "fid-31"}, {31, 30, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Set anew for each case, so the second does not depend on what the first mapping left
        // behind.
        cu_set_error_1(c.current, "fid-31", nullptr, 0, 0, "thirty-one\n");
        try {
            RMACMapErrorToExceptionV1(0, "f", 9, "x.cpp", "mc_dispatch", c.code);
        } catch (RMACOperErrorV1 &e) {
            cu_error_t *r = e.getError();
            EXPECT_EQ(r->cu_error_id, 0x20001);
            EXPECT_EQ(line_of(r), "2645-200 Operation failed due to error " +
                                      std::to_string(c.code) + " returned from mc_dispatch.");
            if (c.ffdc != nullptr)
                EXPECT_STREQ(r->cu_ffdc_id, c.ffdc);
            else
                EXPECT_EQ(r->cu_ffdc_id, nullptr);
            cu_rel_error_1(r);
        }
    }
}

TEST(RmacErrors, ProcessErrorHandsOutAPerThreadCopy)
{
    cu_set_error_1(12, "fid-12", nullptr, 0, 0, "twelve\n");
    char *ffdc = nullptr;
    // The code 12 equals the current error's number, which is the condition for ffdc to be filled
    // in.
    RMACProcessError(0, 12, &ffdc, 5, "f", 1, "x.cpp");
    ASSERT_NE(ffdc, nullptr);
    // Another current error frees the record the identifier came from; the copy stays.
    cu_set_error_1(13, "other", nullptr, 0, 0, "thirteen\n");
    cu_set_no_error_1();
    EXPECT_STREQ(ffdc, "fid-12");

    // A marker that is neither null nor a real string: it shows a write of null as well as a write
    // of an identifier. It is only compared, never read through.
    char *untouched = reinterpret_cast<char *>(0x1);
    cu_set_error_1(12, "fid-12", nullptr, 0, 0, "twelve\n");
    // 11 is passed while 12 is current, so the output argument must keep its value.
    RMACProcessError(0, 11, &untouched, 5, "f", 1, "x.cpp");
    EXPECT_EQ(untouched, reinterpret_cast<char *>(0x1)) << "another number leaves it";
}

// Exceptions that carry no record of their own get a new one. Both kinds share the number 0x20001,
// so only the text tells them apart.
TEST(RmacErrors, CaughtExceptionsBecomeRecords)
{
    std::runtime_error plain("x");
    cu_error_t *r = RMACMapExceptionToErrorV1(plain);
    EXPECT_EQ(r->cu_error_id, 0x20001);
    EXPECT_EQ(line_of(r), "2645-202 An unexpected exception x was caught.");
    cu_rel_error_1(r);

    // A toolkit exception is reported by class name and code, here CBadStat and 2, where the
    // standard one above is reported by its what() string.
    kestiv_base::CBadStat toolkit(2);
    r = RMACMapExceptionToErrorV1(toolkit);
    EXPECT_EQ(r->cu_error_id, 0x20001);
    EXPECT_EQ(line_of(r), "2645-201 An unexpected exception CBadStat was caught with error code 2.");
    cu_rel_error_1(r);
}

} // namespace
