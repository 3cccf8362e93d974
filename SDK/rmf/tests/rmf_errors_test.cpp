// The framework's exceptions and the boundary functions: one table over every class
// (number, message, description, printed text written out by hand), the mappings in
// both directions, the FFDC identifiers taken from the thread's current error, and
// RMPkgCommonError against the RM API library's common table.
#include <pthread.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <rm_api.h>
#include <rmf.h>

#include "rmf_test_util.h"

using namespace kestiv_rmf;
using rmftest::line_of;

namespace {

// One row of the class table. The exception is thrown inside `raise` rather than stored, so the
// test meets it through a catch clause as callers do, and `number` decides which of the two
// handlers has to receive it.
struct ClassCase {
    const char *name;
    std::function<void()> raise;
    // The expected what() string, kept apart from `name` because the two can differ:
    // RMNoGlobalScope describes itself as "RMGlobalScope", and two rows for one class need
    // distinct trace names.
    const char *description;
    int number;  // 0: a text-only class, which carries no record
    int message;
    // Null for the text-only rows, whose mapped text the test builds from `description` instead.
    const char *text; // the printed text without its final newline
};

// Function, line and file as the constructors take them. The 12 and a.cpp come back in the text
// expected for 2645-044. RMInvalidPeriod spells its arguments out because the period stands
// between function and line.
#define AT "f", 12, "a.cpp"

// The number printed after "2645-" is one less than the message number, so message 8 prints as
// 2645-007 and message 46 as 2645-045. A new row has to keep both in step. Message 50 is the
// exception: it prints the fallback text "Bad message id for message set zt_rmf_set", which has no
// number at all.
const ClassCase classes[] = {
    {"RMTooManyThreads", [] { throw RMTooManyThreads(AT); }, "RMTooManyThreads", 0x1800B, 8,
     "2645-007 A new thread cannot be started because the maximum number are already running."},
    {"RMNoFunction", [] { throw RMNoFunction(AT); }, "RMNoFunction", 0x18007, 2,
     "2645-001 No function pointer was specified for the operation."},
    {"RMNoOperationName", [] { throw RMNoOperationName(AT); }, "RMNoOperationName", 0x18009, 3,
     "2645-002 No operation name was specified."},
    {"RMInvalidPeriod", [] { throw RMInvalidPeriod("f", -5, 12, "a.cpp"); }, "RMInvalidPeriod",
     0x18008, 4, "2645-003 The specified period -5 between operations is not valid."},
    {"RMClassNameMissing", [] { throw RMClassNameMissing(AT); }, "RMClassNameMissing", 0x1800A,
     6, "2645-005 A class name must be specified to create an Rccp."},
    {"RMClassNameMissing()", [] { throw RMClassNameMissing(); }, "RMClassNameMissing", 0x1800A,
     6, "2645-005 A class name must be specified to create an Rccp."},
    {"RMClassDefMissing", [] { throw RMClassDefMissing(AT); }, "RMClassDefMissing", 0x18023, 37,
     "2645-036 Class definition is missing from RMRccp constructor."},
    // The declared form has no name to give: the placeholder prints as written, read
    // from no argument.
    {"RMInvClassName", [] { throw RMInvClassName(AT); }, "RMInvClassName", 0x10009, 38,
     "2645-037 Resource class name \"%1$s\" is invalid."},
    {"RMInvClassName(name)", [] { throw RMInvClassName(AT, "QOR.Foo"); }, "RMInvClassName",
     0x10009, 38, "2645-037 Resource class name \"QOR.Foo\" is invalid."},
    // Same number and message as RMClassNameMissing.
    {"RMIllegalNesting", [] { throw RMIllegalNesting(AT); }, "RMIllegalNesting", 0x1800A, 6,
     "2645-005 A class name must be specified to create an Rccp."},
    {"RMTooManyParms", [] { throw RMTooManyParms(AT); }, "RMTooManyParms", 0x1800C, 12,
     "2645-011 Too many substitution parameters were specified for selecting or deleting rows."},
    {"RMTableExists", [] { throw RMTableExists(AT); }, "RMTableExists", 0x1800D, 13,
     "2645-012 Registry table cannot be created because it already exists."},
    {"RMInvalidTableName", [] { throw RMInvalidTableName(AT); }, "RMInvalidTableName", 0x1800E,
     14, "2645-013 A table name was specified that is not valid."},
    // 0x1800F twice, with two messages.
    {"RMInvalidTablePointer", [] { throw RMInvalidTablePointer(AT); }, "RMInvalidTablePointer",
     0x1800F, 15, "2645-014 The specified pointer does not identify an existing table."},
    {"RMNoTables", [] { throw RMNoTables(AT); }, "RMNoTables", 0x1800F, 16,
     "2645-015 At least one table must be specified."},
    {"RMNoGlobalScope", [] { throw RMNoGlobalScope(AT); }, "RMGlobalScope", 0x18010, 17,
     "2645-016 Global lock scope is not currently supported."},
    {"RMTableInBothLists", [] { throw RMTableInBothLists(AT); }, "RMTableInBothLists", 0x18011,
     18, "2645-017 A table is present in both the shared and exclusive lists for the lock request."},
    {"RMLockSetActive", [] { throw RMLockSetActive(AT); }, "RMLockSetActive", 0x18012, 19,
     "2645-018 A lock set is already active for the calling thread."},
    {"RMInvalidLockSet", [] { throw RMInvalidLockSet(AT); }, "RMInvalidLockSet", 0x18013, 20,
     "2645-019 The specified lock set identifier does not identify an existing lock set."},
    {"RMLockSetWrongThread", [] { throw RMLockSetWrongThread(AT); }, "RMLockSetWrongThread",
     0x18014, 21, "2645-020 The lock set can only be referenced by the owning thread."},
    {"RMTransactionActive", [] { throw RMTransactionActive(AT); }, "RMTransactionActive",
     0x18015, 22, "2645-021 A transaction is currently in progress."},
    {"RMNoExclusiveTables", [] { throw RMNoExclusiveTables(AT); }, "RMNoExclusiveTables",
     0x18016, 23,
     "2645-022 A transaction cannot be started because there are no tables locked for exclusive access."},
    {"RMLocalTableInvalid", [] { throw RMLocalTableInvalid(AT); }, "RMLocalTableInvalid",
     0x18017, 24, "2645-023 Local tables cannot be included in a transaction."},
    {"RMTransactionNotSupported", [] { throw RMTransactionNotSupported(AT); },
     "RMTransactionNotSupported", 0x18018, 25, "2645-024 Transactions are not currently supported."},
    {"RMNoTable", [] { throw RMNoTable(AT); }, "RMNoTable", 0x1801A, 27,
     "2645-026 Table cannot be opened because it does not exist."},
    {"RMTablesLockedShared", [] { throw RMTablesLockedShared(AT); }, "RMTablesLockedShared",
     0x1801B, 28, "2645-027 Exclusive lock cannot be obtained while shared lock is held."},
    {"RMNoTransaction", [] { throw RMNoTransaction(AT); }, "RMNoTransaction", 0x1801D, 30,
     "2645-029 No transaction is active."},
    {"RMRmcpMissing", [] { throw RMRmcpMissing(AT); }, "RMRmcpMissing", 0x1801E, 32,
     "2645-031 Non-null pointer for RMRmcp parameter must be provided."},
    {"RMTreeMissing", [] { throw RMTreeMissing(AT); }, "RMTreeMissing", 0x1801F, 33,
     "2645-032 Non-null pointer for RMTree parameter must be provided."},
    {"RMClusterNameMissing", [] { throw RMClusterNameMissing(AT); }, "RMClusterNameMissing",
     0x18020, 34, "2645-033 Cluster name must be specified."},
    {"RMObjectListMissing", [] { throw RMObjectListMissing(AT); }, "RMObjectListMissing",
     0x18021, 35, "2645-034 Object list must be specified with at least one entry."},
    {"RMInvalidObject", [] { throw RMInvalidObject(AT); }, "RMInvalidObject", 0x18022, 36,
     "2645-035 Object passed to RMVerUpd::RMVerUpd is not valid."},
    {"RMInternalError 45", [] { throw RMInternalError(AT, 45); }, "RMInternalError", 0x1000007,
     45,
     "2645-044 Internal error was encounted at line 12 of file a.cpp, the resource manager will be be restarted."},
    {"RMInternalError 26", [] { throw RMInternalError(AT, 26); }, "RMInternalError", 0x1000007,
     26, "2645-025 Internal error. Metadata cannot be retrieved because table is not open."},
    {"RMInternalError 29", [] { throw RMInternalError(AT, 29); }, "RMInternalError", 0x1000007,
     29, "2645-028 Internal error. Requested lock mode is not valid."},
    {"RMInternalError 31", [] { throw RMInternalError(AT, 31); }, "RMInternalError", 0x1000007,
     31, "2645-030 Internal error. Attempt to unlock a table by a thread that does not hold a lock."},
    {"RMInternalError 50", [] { throw RMInternalError(AT, 50); }, "RMInternalError", 0x1000007,
     50, "Bad message id for message set zt_rmf_set"},
    {"RMOperError 1", [] { throw RMOperError(AT, "sr_open_table", 30); }, "RMOperError", 0x18001,
     1, "2645-000 Operation failed due to error 30 returned from sr_open_table."},
    {"RMOperError 2", [] { throw RMOperError(AT, "ffdc", "sr_open_table", 30); }, "RMOperError",
     0x18001, 1, "2645-000 Operation failed due to error 30 returned from sr_open_table."},
    {"RMOperError 3", [] { throw RMOperError(AT, "op", "what"); }, "RMOperError", 0x18001, 5,
     "2645-004 Operation failed due to exception what from op."},
    {"RMOperError 4", [] { throw RMOperError(AT, "ffdc", "op", "what", -7); }, "RMOperError",
     0x18001, 7, "2645-006 Operation failed due to exception what from op with error code -7."},
    // The one text without a final newline.
    {"RMDizRespError", [] { throw RMDizRespError(AT, 0x1a2b, "no such class"); },
     "RMDizRespError", 0x18028, 46,
     "2645-045 A response from DIZ indicates error code 0x00001a2b with message: no such class"},
    {"RMMutexInitError", [] { throw RMMutexInitError(12, "a.cpp"); }, "RMMutexInitError",
     0x18001, 1, "2645-000 Operation failed due to error -1 returned from pthread_mutex_init."},
    {"RMAllocError", [] { throw RMAllocError(12, "a.cpp"); }, "RMAllocError", 0x18001, 1,
     "2645-000 Operation failed due to error -1 returned from malloc."},
    {"RMNoTrace", [] { throw RMNoTrace(); }, "RMNoTrace", 0, 10, nullptr},
    {"RMPathTooLong", [] { throw RMPathTooLong(); }, "RMPathTooLong", 0, 10, nullptr},
    {"RMMutexAttrInitError", [] { throw RMMutexAttrInitError(); }, "RMMutexAttrInitError", 0, 10,
     nullptr},
    {"RMAllocFailed", [] { throw RMAllocFailed(); }, "RMAllocFailed", 0, 10, nullptr},
    {"RMRcpNotFound", [] { throw RMRcpNotFound(); }, "RMRcpNotFound", 0, 10, nullptr},
};

// Throws every row and checks it in one of two handlers. Handlers are tried in order, so the one
// for exceptions with a record has to stand before the one for CException; the other way round, a
// record-carrying exception would be taken by the general handler and its record would go
// unchecked.
TEST(RmfExceptions, EveryClassCarriesItsNumberMessageAndText)
{
    for (const ClassCase &c : classes) {
        SCOPED_TRACE(c.name);
        // Set in both handlers and tested after them, so a row whose lambda returns without
        // throwing fails instead of passing with nothing checked.
        bool caught = false;
        try {
            c.raise();
        } catch (const kestiv_base::CErrorException &e) {
            caught = true;
            // An ASSERT leaves the whole test function, so a class caught by the wrong handler
            // ends the run at this row; the trace set above names it.
            ASSERT_NE(c.number, 0) << "a text-only class carries a record";
            EXPECT_STREQ(e.what(), c.description);
            EXPECT_EQ(e.getErrorCode(), c.number);
            // getError hands out a reference that the caller has to release, which is why each
            // call in these tests is paired with a cu_rel_error_1.
            cu_error_t *r = e.getError();
            EXPECT_EQ(r->cu_error_id, c.number);
            EXPECT_STREQ(r->cu_msg_cat, "zt_rmf.cat");
            EXPECT_EQ(r->cu_msg_set, 1);
            EXPECT_EQ(r->cu_msg_num, c.message);
            // Compares the complete formatted line, so a wrong argument order or a changed
            // spelling shows up here even when number and message agree. Misspellings such as
            // "encounted" are part of the expected text.
            EXPECT_EQ(line_of(r), c.text);
            // The mapping hands out the exception's own record.
            cu_error_t *mapped = RMMapExceptionToError(e);
            // Pointer equality, not equal contents: for an exception that carries a record the
            // mapping must not build a second one.
            EXPECT_EQ(mapped, r);
            // There is one record but two references to it, one from the mapping and one from
            // getError, so it is released twice.
            cu_rel_error_1(mapped);
            cu_rel_error_1(r);
        } catch (const kestiv_base::CException &e) {
            caught = true;
            // The reverse of the check in the first handler: a row that expects a number must not
            // arrive here.
            ASSERT_EQ(c.number, 0) << "an error-carrying class lost its record";
            EXPECT_STREQ(e.what(), c.description);
            // Zero is also the code that the mapped text prints at its end, as in "An unexpected
            // exception RMNoTrace was caught with error code 0."
            EXPECT_EQ(e.getErrorCode(), 0);
            cu_error_t *mapped = RMMapExceptionToError(e);
            // With no record to hand out, the mapping makes a new one under the general operation
            // error number. Message 10 is the form that prints the description and the code.
            EXPECT_EQ(mapped->cu_error_id, 0x18001);
            EXPECT_EQ(mapped->cu_msg_num, 10);
            EXPECT_EQ(line_of(mapped), std::string("2645-009 An unexpected exception ") +
                                           c.description + " was caught with error code 0.");
            cu_rel_error_1(mapped);
        }
        EXPECT_TRUE(caught);
    }
}

// What the records keep beyond their text: FFDC identifiers where given, and the
// arguments a message does not print.
TEST(RmfExceptions, RecordsKeepTheirIdentifiersAndUnprintedArguments)
{
    // `args` is the number of arguments packaged in the record. The identifier is not one of them:
    // form 2 is given one more string than form 1 and still counts 2, while form 4 counts 3 for
    // operation, exception text and code.
    const struct {
        const char *name;
        std::function<void()> raise;
        const char *ffdc;
        unsigned int args;
    } rows[] = {
        {"form 1", [] { throw RMOperError(AT, "op", 1); }, nullptr, 2},
        {"form 2", [] { throw RMOperError(AT, "id-2", "op", 1); }, "id-2", 2},
        {"form 3", [] { throw RMOperError(AT, "op", "what"); }, nullptr, 2},
        {"form 4", [] { throw RMOperError(AT, "id-4", "op", "what", 1); }, "id-4", 3},
        // Line and file are packaged for every message, printed only by 2645-044.
        {"internal 26", [] { throw RMInternalError(AT, 26); }, nullptr, 2},
        {"internal 45", [] { throw RMInternalError(AT, 45); }, nullptr, 2},
        {"no name", [] { throw RMInvClassName(AT); }, nullptr, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            r.raise();
        } catch (const kestiv_base::CErrorException &e) {
            cu_error_t *rec = e.getError();
            // A null in the row means that the record must have no identifier at all; an empty
            // string would not do.
            if (r.ffdc == nullptr)
                EXPECT_EQ(rec->cu_ffdc_id, nullptr);
            else
                EXPECT_STREQ(rec->cu_ffdc_id, r.ffdc);
            EXPECT_EQ(rec->cu_arg_cnt, r.args);
            cu_rel_error_1(rec);
        }
    }
    // Message 26 does not print its line and file, so their values can be checked only in the
    // record itself. 77 and t.cpp differ from the values in AT, which shows that they come from
    // this throw.
    try {
        throw RMInternalError("f", 77, "t.cpp", 26);
    } catch (const kestiv_base::CErrorException &e) {
        cu_error_t *rec = e.getError();
        // Has to be an ASSERT, because the two checks that follow index the argument array and
        // would read past its end if the count were smaller.
        ASSERT_EQ(rec->cu_arg_cnt, 2u);
        EXPECT_EQ(rec->cu_args[0].cu_arg_value.cu_arg_int, 77);
        EXPECT_STREQ(rec->cu_args[1].cu_arg_value.cu_arg_char_str, "t.cpp");
        cu_rel_error_1(rec);
    }
}

TEST(RmfExceptions, CopiesShareTheRecordAndOutliveTheOriginal)
{
    // Allocated on the heap so that the original can be destroyed while the copy is still in use.
    RMOperError *original = new RMOperError(AT, "op", 5);
    // Holding this reference across the delete keeps the record's address from being used again,
    // so the equality below proves that the record is shared and is not a chance match with a
    // newly allocated one.
    cu_error_t *first = original->getError();
    RMOperError copy(*original);
    delete original;
    cu_error_t *second = copy.getError();
    EXPECT_EQ(first, second);
    // Reads the text through the copy after the original is gone; a copy that borrowed the record
    // without counting it would fail here or at the releases.
    EXPECT_EQ(line_of(second), "2645-000 Operation failed due to error 5 returned from op.");
    cu_rel_error_1(first);
    cu_rel_error_1(second);
}

TEST(RmfMapping, ExceptionsBecomeRecords)
{
    // The rows cover the paths of the mapping. An exception with a record gives back its own
    // (message 1), another toolkit exception gets message 10 with its description and code, and a
    // standard library exception gets message 11 with what() alone, since it has no code.
    // RMNoTrace and CBadCd share message 10 and differ in the code printed, 0 and 13.
    const struct {
        const char *name;
        std::function<void()> raise;
        int message;
        const char *text;
    } rows[] = {
        {"RMOperError form 1", [] { throw RMOperError("f", 1, "x", "sr_open_table", 30); }, 1,
         "2645-000 Operation failed due to error 30 returned from sr_open_table."},
        {"standard library", [] { throw std::runtime_error("x"); }, 11,
         "2645-010 An unexpected exception x was caught."},
        {"RMNoTrace", [] { throw RMNoTrace(); }, 10,
         "2645-009 An unexpected exception RMNoTrace was caught with error code 0."},
        {"toolkit exception", [] { throw kestiv_base::CBadCd(13); }, 10,
         "2645-009 An unexpected exception CBadCd was caught with error code 13."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            r.raise();
        } catch (const std::exception &e) {
            // The exception is passed as std::exception, so the mapping has to find out the real
            // type itself; the static type here is the same for all four rows.
            cu_error_t *rec = RMMapExceptionToError(e);
            EXPECT_EQ(rec->cu_error_id, 0x18001);
            EXPECT_EQ(rec->cu_ffdc_id, nullptr);
            EXPECT_STREQ(rec->cu_msg_cat, "zt_rmf.cat");
            EXPECT_EQ(rec->cu_msg_num, r.message);
            EXPECT_EQ(line_of(rec), r.text);
            cu_rel_error_1(rec);
        }
    }
    // The mapping never makes its record the thread's current error.
    cu_set_no_error_1();
    // A standard exception is used because it makes the mapping create a record. The current error
    // was set to "no error" just before, so a nonzero number read back afterwards could come only
    // from the mapping.
    try {
        throw std::logic_error("y");
    } catch (const std::exception &e) {
        // The record's contents were checked in the loop above. Here it is released at once, and
        // just the effect on the thread's current error matters.
        cu_rel_error_1(RMMapExceptionToError(e));
    }
    cu_error_t *current = nullptr;
    cu_get_error_1(&current);
    EXPECT_EQ(current->cu_error_id, 0);
    cu_rel_error_1(current);
}

TEST(RmfMapping, CaughtExceptionsAreThrownAgainAsOperErrors)
{
    // Unlike RMMapExceptionToError, this mapping wraps even an exception that has a record.
    // Toolkit exceptions give message 7, with the old number printed in decimal: 0x18010 is 98320
    // and 0x18001 is 98305. RMRcpNotFound has no record and still gets message 7, with code 0, so
    // having a record does not decide the form. Standard exceptions have no code and give message
    // 5.
    const struct {
        const char *name;
        std::function<void()> raise;
        int message;
        const char *ffdc;
        const char *text;
    } rows[] = {
        {"RMNoGlobalScope", [] { throw RMNoGlobalScope(AT); }, 7, nullptr,
         "2645-006 Operation failed due to exception RMGlobalScope from op with error code 98320."},
        {"an FFDC identifier travels", [] { throw RMOperError(AT, "id-9", "inner", 4); }, 7, "id-9",
         "2645-006 Operation failed due to exception RMOperError from op with error code 98305."},
        {"text-only", [] { throw RMRcpNotFound(); }, 7, nullptr,
         "2645-006 Operation failed due to exception RMRcpNotFound from op with error code 0."},
        {"standard library", [] { throw std::out_of_range("range"); }, 5, nullptr,
         "2645-004 Operation failed due to exception range from op."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            // Two nested tries are needed because RMMapException throws from inside the inner
            // handler. An exception thrown there is not caught by the same try, so it reaches the
            // outer handler.
            try {
                r.raise();
            } catch (const std::exception &e) {
                // "op" is the operation named in the new text. The identifier of the caught
                // exception moves into the new record, as the "id-9" row shows, while the others
                // leave it null.
                RMMapException("outer", 40, "b.cpp", "op", e);
            }
            // Reached only if no exception left the inner block, for example because
            // RMMapException came back to its caller. Without this line such a row would pass
            // unchecked.
            ADD_FAILURE() << "RMMapException returned";
        } catch (const RMOperError &e) {
            cu_error_t *rec = e.getError();
            EXPECT_EQ(rec->cu_error_id, 0x18001);
            EXPECT_EQ(rec->cu_msg_num, r.message);
            if (r.ffdc == nullptr)
                EXPECT_EQ(rec->cu_ffdc_id, nullptr);
            else
                EXPECT_STREQ(rec->cu_ffdc_id, r.ffdc);
            EXPECT_EQ(line_of(rec), r.text);
            cu_rel_error_1(rec);
        }
    }
}

// A failed library call leaves its error current; the mapping takes the FFDC identifier
// only from an error of the same number, and keeps it past the next failing call.
TEST(RmfMapping, FailedCallsBecomeOperErrorsWithTheCurrentIdentifier)
{
    // Both passes use the same identifier and map error 30. What changes is the number of the
    // thread's current error, 31 in the first pass and 30 in the second, so any difference in the
    // result comes from comparing the numbers.
    for (int same : {0, 1}) {
        SCOPED_TRACE(same ? "same number" : "another number");
        cu_set_error_1(same ? 30 : 31, "fid-30", "zt_x.cat", 1, 1, "failed %1$s\n", "here");
        try {
            // Stands for the code after a failed library call: the current error is already set,
            // and this turns the returned number into an RMOperError.
            RMMapErrorToException("f", 1, "x", "sr_open_table", 30);
        } catch (const RMOperError &e) {
            // The next failing call frees the record the identifier came from.
            cu_set_error_1(99, "other", "zt_x.cat", 1, 1, "other\n");
            // Fetched after the current error was replaced, so the identifier compared below has
            // to be a copy held by the exception's record.
            cu_error_t *rec = e.getError();
            EXPECT_EQ(rec->cu_error_id, 0x18001);
            EXPECT_EQ(rec->cu_msg_num, 1);
            // Current error 31 against mapped error 30 must give no identifier, since that error
            // describes a different failure. The text below is the same in both passes because it
            // is built from the arguments alone.
            if (same)
                EXPECT_STREQ(rec->cu_ffdc_id, "fid-30");
            else
                EXPECT_EQ(rec->cu_ffdc_id, nullptr);
            EXPECT_EQ(line_of(rec), "2645-000 Operation failed due to error 30 returned from sr_open_table.");
            cu_rel_error_1(rec);
        }
    }
}

TEST(RmfMapping, ProcessErrorFillsThePointerOnlyForTheSameNumber)
{
    // A recognisable starting value instead of null, so that "left alone" and "cleared" can be
    // told apart. The cast is there for the parameter type; the literal's characters must not be
    // written to.
    char *ffdc = const_cast<char *>("untouched");
    cu_set_error_1(12, "fid-12", nullptr, 0, 0, "twelve\n");
    // The current error is 12 and the call reports 13, so the pointer has to keep its starting
    // value.
    RMProcessError(13, &ffdc, 5, "sr_x", 1, "x");
    EXPECT_STREQ(ffdc, "untouched");
    RMProcessError(12, &ffdc, 5, "sr_x", 1, "x");
    // Guards the string comparison and the throw that follow, both of which use the identifier.
    ASSERT_NE(ffdc, nullptr);
    cu_set_error_1(14, "fid-14", nullptr, 0, 0, "fourteen\n");
    EXPECT_STREQ(ffdc, "fid-12") << "the copy outlives the record it came from";
    // The intended sequence: RMProcessError fetches the identifier, then the caller passes it to
    // the RMOperError form that takes one before the operation name.
    try {
        throw RMOperError("f", 1, "x", ffdc, "sr_x", 12);
    } catch (const RMOperError &e) {
        cu_error_t *rec = e.getError();
        EXPECT_STREQ(rec->cu_ffdc_id, "fid-12");
        cu_rel_error_1(rec);
    }
    // Without an identifier the pointer is cleared.
    cu_set_error_1(15, nullptr, nullptr, 0, 0, "fifteen\n");
    // The numbers match this time but the error has no identifier. The pointer still holds
    // "fid-12" from before, and leaving it would attach an old identifier to a new failure.
    RMProcessError(15, &ffdc, 5, "sr_x", 1, "x");
    EXPECT_EQ(ffdc, nullptr);
    // The copy is the thread's own.
    cu_set_error_1(16, "fid-main", nullptr, 0, 0, "sixteen\n");
    char *mine = nullptr;
    // Fills this thread's copy before the second thread starts. If the two threads shared one
    // buffer, the second call would overwrite what `mine` points to.
    RMProcessError(16, &mine, 5, "sr_x", 1, "x");
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void *) -> void * {
            // Sets a current error in the new thread and makes the same call there with a
            // different identifier. The lambda captures nothing, which is what lets it convert to
            // the function pointer that pthread_create takes.
            cu_set_error_1(17, "fid-thread", nullptr, 0, 0, "seventeen\n");
            char *theirs = nullptr;
            RMProcessError(17, &theirs, 5, "sr_x", 1, "x");
            return nullptr;
        },
        nullptr);
    // The join comes before the check so that the other thread's call has finished; checked
    // earlier, `mine` could look right merely because the other thread had not run yet.
    pthread_join(t, nullptr);
    EXPECT_STREQ(mine, "fid-main");
}

TEST(RmfPkgCommonError, NumbersTakeTheirCatalogsAndMessages)
{
    // Numbers 0x10000 to 0x18000 take catalog, set and text from the RM library, and 0x18001 to
    // 0x1802B use the framework's own catalog. In the first three library rows the message is the
    // offset plus one, so 0x10014 gives 20 + 1 = 21. 0x18002 and 0x18003 are accepted although
    // they have no message: they give message 0 and the fallback text. 0x1800F, which two
    // exception classes share, resolves to message 15.
    const struct {
        int number;
        const char *catalog;
        int message;
        const char *text; // null: rm_get_common_error's default text
    } rows[] = {
        {0x10009, "zt_rm.cat", 10, "2610-809 The resource class name specified is not a valid class name."},
        {0x10000, "zt_rm.cat", 1, nullptr},
        {0x10014, "zt_rm.cat", 21, nullptr},
        // Beyond the library's table: the entry the library gives for it.
        {0x18000, "zt_rm.cat", 32, nullptr},
        {0x18001, "zt_rmf.cat", 1, "2645-000 Operation failed due to error 7 returned from op."},
        {0x18002, "zt_rmf.cat", 0, "Bad message id for message set zt_rmf_set"},
        {0x18003, "zt_rmf.cat", 0, "Bad message id for message set zt_rmf_set"},
        {0x18004, "zt_rmf.cat", 39, "2645-038 Attribute \"7\" appears in request more than once."},
        {0x1800F, "zt_rmf.cat", 15, "2645-014 The specified pointer does not identify an existing table."},
        {0x18027, "zt_rmf.cat", 45, "2645-044 Internal error was encounted at line 7 of file op, the resource manager will be be restarted."},
        {0x1802B, "zt_rmf.cat", 49, "2645-048 A consitutuent resource was specified as the target of an operation which does not support consituent resources."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.number);
        cu_error_t *e = nullptr;
        // Arguments for the texts that take (an int and) a string; 2645-038's %1$s reads
        // a string, so it gets one.
        int rc = r.number == 0x18004 ? RMPkgCommonError(r.number, "fid", &e, "7")
                                     : RMPkgCommonError(r.number, "fid", &e, 7, "op");
        // The record exists only on success, so a failure has to stop the test before `e` is read.
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(e->cu_error_id, r.number);
        EXPECT_STREQ(e->cu_ffdc_id, "fid");
        EXPECT_STREQ(e->cu_msg_cat, r.catalog);
        EXPECT_EQ(e->cu_msg_num, r.message);
        std::string want = r.text != nullptr ? r.text : "";
        // For rows without a text the expectation comes from the library's own table. pop_back
        // drops the final newline, to match what line_of returns. This works for texts without
        // placeholders, because the raw default is compared with the formatted line.
        if (r.text == nullptr) {
            want = rm_get_common_error(r.number)->rm_msg_default;
            want.pop_back();
        }
        EXPECT_EQ(line_of(e), want);
        // The upper bound includes 0x18000, so the entry that the library returns for a number
        // beyond its table is compared as well.
        if (r.number >= 0x10000 && r.number <= 0x18000) {
            const rm_common_error_t *common = rm_get_common_error(r.number);
            EXPECT_STREQ(e->cu_msg_default, common->rm_msg_default);
            EXPECT_EQ(e->cu_msg_set, common->rm_msg_set);
        }
        cu_rel_error_1(e);
    }
    // 0xFFFF lies just below the first accepted number and 0x1802C just above the last, 0x1802B;
    // the others lie far outside, with zero and a negative number among them.
    for (int outside : {0x20000, 0xFFFF, 0x1802C, 0, -1}) {
        SCOPED_TRACE(outside);
        // An arbitrary non-null value that is compared but not dereferenced. Starting from null
        // would hide a function that clears its output on failure. Nothing is released in this
        // loop because no record is made.
        cu_error_t *e = reinterpret_cast<cu_error_t *>(0x1234);
        EXPECT_EQ(RMPkgCommonError(outside, nullptr, &e), -1);
        EXPECT_EQ(e, reinterpret_cast<cu_error_t *>(0x1234)) << "the output is left alone";
    }
}

// The utility library's checked formatter reads no argument a record does not have:
// the framework's texts with too few arguments print their placeholders as written.
TEST(RmfTexts, MissingArgumentsAreNeverRead)
{
    // One integer argument shared by two rows. The type tag and the union member have to agree,
    // since the formatter learns from the tag which member to read.
    cu_error_arg_t one[1] = {};
    one[0].cu_arg_type = CU_ERROR_ARG_INT;
    one[0].cu_arg_value.cu_arg_int = 30;
    // `count` is the number of arguments really present. With one argument, %1$d becomes 30 and
    // %2$s stays in the text; with a count of 0 the array may be null, and even %1$s stays.
    const struct {
        const char *text;
        cu_error_arg_t *args;
        unsigned int count;
        const char *want;
    } rows[] = {
        {"2645-000 Operation failed due to error %1$d returned from %2$s.\n", one, 1,
         "2645-000 Operation failed due to error 30 returned from %2$s."},
        {"2645-037 Resource class name \"%1$s\" is invalid.\n", nullptr, 0,
         "2645-037 Resource class name \"%1$s\" is invalid."},
        {"2645-044 Internal error was encounted at line %1$d of file %2$s, the resource manager will be be restarted.\n",
         one, 1, "2645-044 Internal error was encounted at line 30 of file %2$s, the resource manager will be be restarted."},
    };
    for (const auto &r : rows) {
        cu_error_t *e = nullptr;
        // Packages the record directly from a text and an argument array, which makes it possible
        // to give fewer arguments than the text has placeholders; the exception constructors fix
        // their own count.
        cu_apkg_error_1(&e, 0x18001, nullptr, nullptr, 1, 1, r.text, r.args, r.count);
        EXPECT_EQ(line_of(e), r.want);
        cu_rel_error_1(e);
    }
}

TEST(RmfMutex, InitMutexMakesARecursiveMutex)
{
    pthread_mutex_t m;
    RMInitMutex(&m);
    // The first lock has to succeed, otherwise the second one says nothing about recursion, so a
    // failure ends the test here.
    ASSERT_EQ(pthread_mutex_lock(&m), 0);
    // trylock instead of lock: on a mutex that is not recursive it returns an error at once,
    // whereas a second lock could block the test for ever.
    EXPECT_EQ(pthread_mutex_trylock(&m), 0) << "the holder locks it again";
    EXPECT_EQ(pthread_mutex_unlock(&m), 0);
    // A recursive mutex counts its locks, so two locks need two unlocks. Both have to come before
    // the destroy, because destroying a locked mutex is undefined.
    EXPECT_EQ(pthread_mutex_unlock(&m), 0);
    EXPECT_EQ(pthread_mutex_destroy(&m), 0);
}

} // namespace
