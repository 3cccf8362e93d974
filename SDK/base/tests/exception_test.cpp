// The exception family: descriptions and codes of every constructor form, where each
// CErrorException's error object comes from and how copies share it, and the error
// records of the traced constructors at, above and below the component's level.
#include <CException.h>
#include <CRunnable.h>
#include <CTraceComponent.h>

#include "kit_test_util.h"

using namespace kestiv_base;
using kittest::TraceFile;

namespace {

// A framework-style exception: its class name through the protected constructors.
class CSampleError : public CErrorException {
public:
    // The format picks its arguments by position: text fills %1$s and errnum fills %2$d, which is
    // why errnum is passed twice, once as the error's number and once as message data. With 21 and
    // "copy" the message is "sample copy failed with 21".
    CSampleError(int errnum, const char *text)
        : CErrorException("CSampleError", errnum, nullptr, "nosuch.cat", 1, 7,
                          "sample %1$s failed with %2$d", text, errnum)
    {
    }
    // Trace id 9, category 2 and error number 12 are fixed here and the level is left to the
    // caller. The record test expects exactly these values in its row for the derived class.
    CSampleError(const char *what, CTraceComponent *c, unsigned int level)
        : CErrorException("CSampleError", what, __LINE__, __FILE__, c, 9, 2, level, 12,
                          nullptr, "nosuch.cat", 1, 8, "traced %s", "sample")
    {
    }
};

class CSampleCondition : public CException {
public:
    // The name handed to the base becomes the what() text, and code becomes the result of
    // getErrorCode().
    explicit CSampleCondition(int code) : CException("CSampleCondition", code) {}
};

// The new object carries one reference, which the caller must either release with cu_rel_error_1
// or hand over to an exception. Passing text through "%s" keeps a percent sign in it from being
// read as a format.
cu_error_t *make_error(int number, const char *text)
{
    cu_error_t *e = nullptr;
    cu_pkg_error_1(&e, number, nullptr, "nosuch.cat", 1, 1, "%s", text);
    return e;
}

// A current error for the calling thread.
void set_current(int number)
{
    cu_set_error_1(number, nullptr, "nosuch.cat", 1, 1, "current %d", number);
}

// The constructor used here takes a ready va_list, and a variadic function is the way to obtain
// one.
CErrorException from_va(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    CErrorException e("from_va", __LINE__, __FILE__, static_cast<CTraceComponent *>(nullptr),
                      0, 0, 0, 31, nullptr, "nosuch.cat", 1, 4, fmt, ap);
    // The list must be ended in the function that started it. The caller reads the message after
    // this point, so the constructor has to have finished with ap by now.
    va_end(ap);
    return e;
}

TEST(Exceptions, DescriptionsAndCodes)
{
    // The rows hold CException by value, so an object of a derived class is sliced as it enters
    // the table. Its text and code survive because they belong to the base part.
    const struct {
        const char *what;
        CException e;
        const char *desc;
        int code;
    } cases[] = {
        {"default", CException(), "CException", 0},
        {"text", CException(std::string("broken pipe")), "broken pipe", 0},
        {"empty text gives an empty description", CException(std::string()), "", 0},
        {"code", CException(-7), "CException", -7},
        {"traced without component", CException("open", 2, 1, "f.c", nullptr, 0, 2, 1),
         "CException", 2},
        {"derived through the protected form", CSampleCondition(5), "CSampleCondition", 5},
        {"member-less condition", CNoMemory(), "CNoMemory", 0},
        {"condition named apart from its class", CCommandNoUserName(), "CCommandNoUser", 0},
        {"error-number condition", CBadStat(13), "CBadStat", 13},
        {"trace library code", CTraceLibError(35), "CTraceLibError", 35},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.e.what(), c.desc) << c.what;
        EXPECT_EQ(c.e.getErrorCode(), c.code) << c.what;
        CException copy = c.e; // sliced copy keeps text and code
        EXPECT_STREQ(copy.what(), c.desc) << c.what;
        EXPECT_EQ(copy.getErrorCode(), c.code) << c.what;
    }
}

TEST(Exceptions, CaughtByTheirBase)
{
    try {
        // Thrown as a derived type and caught by reference as std::exception, so the handler still
        // sees the whole object and the dynamic_cast can find its CException part.
        throw CPathTooLong();
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "CPathTooLong");
        EXPECT_NE(dynamic_cast<const CException *>(&e), nullptr);
    }
}

TEST(ErrorExceptions, WhereTheErrorObjectComesFrom)
{
    // current: the thread's own object, one more reference.
    set_current(42);
    // cu_get_error_1 hands out a reference of its own. It keeps the object alive after the
    // thread's current error is cleared below and is given back at the end of this part.
    cu_error_t *current = nullptr;
    cu_get_error_1(&current);
    {
        CErrorException e;
        EXPECT_STREQ(e.what(), "CErrorException");
        EXPECT_EQ(e.getErrorCode(), 42);
        // getError gives the caller a separate reference, so each result has to be released once,
        // whatever the exception itself holds.
        cu_error_t *got = e.getError();
        EXPECT_EQ(got, current);
        cu_rel_error_1(got);
    }
    // Drops the thread's reference. With the exception gone too, the one in current is the last,
    // so the number can still be read next if the exception gave back no more than it took.
    cu_set_no_error_1();
    EXPECT_EQ(current->cu_error_id, 42) << "the exception released only its own reference";
    cu_rel_error_1(current);

    // taken over: the caller's reference now belongs to the exception.
    cu_error_t *mine = make_error(5, "taken");
    {
        // No release of mine follows this block, because the constructor took the caller's
        // reference; one more release would be one too many.
        CErrorException e(mine);
        EXPECT_EQ(e.getErrorCode(), 5);
        cu_error_t *got = e.getError();
        EXPECT_EQ(got, mine);
        cu_rel_error_1(got);
    } // the exception's destructor releases the last reference (the sanitizers watch)

    // shared: the caller keeps and later releases its own.
    mine = make_error(6, "shared");
    {
        CErrorException e("shared", mine, __LINE__, __FILE__, nullptr, 0, 2, 1);
        EXPECT_EQ(e.getErrorCode(), 6);
        // The original and the copy go out of scope together, and each must drop just its own
        // reference for mine to be readable after the block.
        CErrorException copy(e);
        cu_error_t *got = copy.getError();
        EXPECT_EQ(got, mine);
        cu_rel_error_1(got);
    }
    EXPECT_EQ(kittest::message_of(mine), "shared");
    cu_rel_error_1(mine);

    // built: a new object from the number and the default text.
    CErrorException built(17, nullptr, "nosuch.cat", 1, 3, "value %d of %s", 5, "name");
    // The first argument is the error's number, while 5 and "name" are data for the text, giving
    // "value 5 of name".
    EXPECT_EQ(built.getErrorCode(), 17);
    cu_error_t *got = built.getError();
    EXPECT_EQ(got->cu_error_id, 17);
    EXPECT_EQ(kittest::message_of(got), "value 5 of name");
    cu_rel_error_1(got);

    // built from the caller's own argument list, which stays usable.
    CErrorException listed = from_va("%s=%d", "depth", 3);
    // The number 31 is set inside from_va; "depth" and 3 travel through its argument list and come
    // out as "depth=3".
    EXPECT_EQ(listed.getErrorCode(), 31);
    got = listed.getError();
    EXPECT_EQ(kittest::message_of(got), "depth=3");
    cu_rel_error_1(got);
}

TEST(ErrorExceptions, NullErrorObject)
{
    // A null error object stands for "no error": the code is 0 and getError gives cu_no_error
    // rather than null, so callers can read and release the result in the usual way.
    CErrorException e(static_cast<cu_error_t *>(nullptr));
    EXPECT_EQ(e.getErrorCode(), 0);
    cu_error_t *got = e.getError();
    EXPECT_EQ(got, cu_no_error);
    EXPECT_EQ(got->cu_error_id, 0);
    cu_rel_error_1(got);
    CErrorException copy(e);
    EXPECT_EQ(copy.getErrorCode(), 0);
    got = copy.getError();
    EXPECT_EQ(got, cu_no_error);
    cu_rel_error_1(got);
    // The temporary is gone at the end of this statement, so the 3 read next shows that the
    // assigned exception holds the object on its own account.
    copy = CSampleError(3, "assigned"); // assignment over a null object
    EXPECT_EQ(copy.getErrorCode(), 3);
}

TEST(ErrorExceptions, ThrownCopiesShareTheObjectBuiltAtTheRaiseSite)
{
    // Declared outside the try block so that the handler can compare with it. The reference held
    // here also keeps the address from being reused by a newer object, which would make the
    // comparison meaningless.
    cu_error_t *raised = nullptr;
    try {
        CSampleError e(21, "copy");
        raised = e.getError(); // held until compared
        // The throw makes a new exception object from e, and e is destroyed during unwinding.
        // Equal pointers in the handler therefore mean that the object was shared and not built
        // again.
        throw e;
    } catch (const CErrorException &caught) {
        EXPECT_STREQ(caught.what(), "CSampleError");
        EXPECT_EQ(caught.getErrorCode(), 21);
        cu_error_t *got = caught.getError();
        EXPECT_EQ(got, raised);
        EXPECT_EQ(kittest::message_of(got), "sample copy failed with 21");
        cu_rel_error_1(got);
        cu_rel_error_1(got = caught.getError()); // releasing a result leaves the exception's
        EXPECT_EQ(caught.getErrorCode(), 21);
    }
    cu_rel_error_1(raised);
}

TEST(ErrorExceptions, CaughtInAToolkitThreadCarriesNumberAndMessage)
{
    struct Catching final : CRunnable {
        Catching() : CRunnable(0, 0, 1, 1) {}
        // Stopping the thread in this destructor's body comes before the destruction of code and
        // text, which run() writes.
        ~Catching() { syncStop(); }
        void *run(void *) override
        {
            // The exception is raised and handled inside run(), and its results leave the thread
            // through members.
            try {
                throw CSampleError(-9001, "elsewhere");
            } catch (const CErrorException &e) {
                code = e.getErrorCode();
                cu_error_t *err = e.getError();
                text = kittest::message_of(err);
                cu_rel_error_1(err);
            }
            return nullptr;
        }
        int code = 0;
        std::string text;
    } t;
    t.start(nullptr);
    // The join must come before the members are read, since until then the other thread may still
    // be writing them.
    t.join(nullptr);
    EXPECT_EQ(t.code, -9001);
    EXPECT_EQ(t.text, "sample elsewhere failed with -9001");
}

// ---- Traced constructors -------------------------------------------------------------

class Traced : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes the trace file on first use, before a component or a level is set up.
        TraceFile::get();
        comp_ = CTraceManager::newComponent("_EXT", nullptr, 0);
        // Exceptions (category 2) at 2: records at levels 1 and 2 are wanted, 3 is not.
        ASSERT_EQ(tr_set_trace_levels_1("_EXT:Exceptions=2"), 0);
        // Confirms that "Exceptions" is category 2 and that the level took effect. Otherwise the
        // rows that expect no record would pass for the wrong reason.
        ASSERT_EQ(comp_->getDetailLevel(2), 2);
    }
    void TearDown() override
    {
        // The level is lowered while the component still exists. Clearing the current error at the
        // end keeps numbers such as 66 or 77, set by the rows, out of later tests.
        tr_set_trace_levels_1("_EXT:Exceptions=0");
        CTraceManager::deleteComponent(comp_);
        cu_set_no_error_1();
    }
    CTraceComponent *comp_ = nullptr;
};

TEST_F(Traced, RecordsOnlyAtOrBelowTheComponentsLevel)
{
    TraceFile &tf = TraceFile::get();
    const struct {
        const char *what;
        unsigned int level;
        // The id and level come from the loop, so that the record found can be matched to the row
        // that raised it.
        std::function<void(unsigned int id, unsigned int level)> raise;
        int number; // the error number the record carries; 0: no record at all
        unsigned int fixedId = 0; // the trace id a class chooses itself
    } cases[] = {
        {"CException with a current error", 1,
         [&](unsigned id, unsigned lv) {
             // The record must carry the current error's 77 and not the exception's own code 2.
             set_current(77);
             CException("open", 2, __LINE__, __FILE__, comp_, id, 2, lv);
         },
         77},
        {"CException above the level", 3,
         [&](unsigned id, unsigned lv) {
             // An error is current here as well, so a missing record can be put down to level 3
             // being above 2.
             set_current(77);
             CException("open", 2, __LINE__, __FILE__, comp_, id, 2, lv);
         },
         0},
        {"CException without a current error", 1,
         [&](unsigned id, unsigned lv) {
             // Level 1 would be recorded, so what is missing here is an error to describe.
             cu_set_no_error_1();
             CException("open", 2, __LINE__, __FILE__, comp_, id, 2, lv);
         },
         0},
        {"built CErrorException at the level", 2,
         [&](unsigned id, unsigned lv) {
             CErrorException("build", __LINE__, __FILE__, comp_, id, 2, lv, 55, nullptr,
                             "nosuch.cat", 1, 2, "built %d", 1);
         },
         55},
        {"built CErrorException above the level", 3,
         [&](unsigned id, unsigned lv) {
             CErrorException("build", __LINE__, __FILE__, comp_, id, 2, lv, 55, nullptr,
                             "nosuch.cat", 1, 2, "built %d", 1);
         },
         0},
        {"current CErrorException", 1,
         [&](unsigned id, unsigned lv) {
             set_current(66);
             CErrorException("cur", __LINE__, __FILE__, comp_, id, 2, lv);
         },
         66},
        {"shared object, described instead of the current error", 1,
         [&](unsigned id, unsigned lv) {
             // The current 66 is a decoy: the record has to carry 44 from the object passed in.
             set_current(66);
             cu_error_t *e = make_error(44, "shared");
             CErrorException("shared", e, __LINE__, __FILE__, comp_, id, 2, lv);
             cu_rel_error_1(e);
         },
         44},
        {"shared null object", 1,
         [&](unsigned id, unsigned lv) {
             // A null object yields no record at all; the current 66 must not take its place.
             set_current(66);
             CErrorException("shared", static_cast<cu_error_t *>(nullptr), __LINE__, __FILE__,
                             comp_, id, 2, lv);
         },
         0},
        {"derived class through the protected traced form", 2,
         [&](unsigned, unsigned lv) { CSampleError("derived", comp_, lv); }, 12, 9},
        {"another category at level 0", 1,
         [&](unsigned id, unsigned lv) {
             CErrorException("cat", __LINE__, __FILE__, comp_, id, 0, lv, 55, nullptr,
                             "nosuch.cat", 1, 2, "x");
         },
         0},
    };
    // The ids run from 101 upwards, one per row, so a record left by another row would show the
    // wrong id, and the fixed id 9 cannot collide with them.
    unsigned int id = 100;
    for (const auto &c : cases) {
        ++id;
        std::vector<kittest::Rec> got = tf.added("_EXT", [&] { c.raise(id, c.level); });
        if (c.number == 0) {
            EXPECT_TRUE(got.empty()) << c.what;
            continue;
        }
        // Stops the test unless there is exactly one record, since got[0] is read next.
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].type, 14) << c.what; // an error record
        EXPECT_EQ(got[0].trace_id, c.fixedId ? c.fixedId : id) << c.what;
        // The error number is the 32-bit field at byte 32 of the record.
        EXPECT_EQ(static_cast<int>(kittest::field32(tf.bytes(), got[0], 32)), c.number) << c.what;
    }
}

} // namespace
