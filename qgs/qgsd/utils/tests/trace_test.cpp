// The trace stream as the trace log and the harness's private /dev/log see it: which
// levels are written, with which time stamp and header, which make a failure record of
// which template and priority (read back through fddecode), the pending identifier, the
// cut of a long detail, the split of a long line, nested blocks, the controller's
// output, and the fatal assertion.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <regex>
#include <sstream>

#include <grsv_trace.h>

#include "grsv_test_util.h"

using grsvtest::kNoonStamp;
using grsvtest::traced;

// The controller's informational reply, caught instead of sent (the link is
// -Wl,--wrap=dae_inform_puts).
static std::string informed;
// The linker's wrap option sends calls of dae_inform_puts here by this plain symbol name, so the C
// linkage must stay. Text is appended over all calls, so a test that compares the whole must clear
// informed first. The returned length reports the text as taken in full.
extern "C" int __wrap_dae_inform_puts(const char *text)
{
    informed += text;
    return static_cast<int>(strlen(text));
}

namespace {

// A datagram that does not have the expected form keeps pri at -1 and text empty. No expected
// priority is negative, so the comparison in the test then fails.
struct Record {
    int pri = -1;
    std::string text;
};

// "<pri>Mon dd hh:mm:ss tag[pid]: text".
Record parse(const std::string &d)
{
    // [^]* takes newlines too, which a dot would not, so a record of several lines is kept whole.
    // The day may begin with a blank, as in "Jan  1". Static, so the expression is compiled once.
    static const std::regex form("<([0-9]+)>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [^ ]+: ([^]*)");
    std::smatch m;
    Record r;
    if (std::regex_match(d, m, form)) {
        // The number is facility and severity in one: LOG_DAEMON (24) with LOG_ERR (3) arrives as
        // <27>.
        r.pri = std::stoi(m[1]);
        r.text = m[2];
    }
    return r;
}

// The listener lives as long as the fixture and also receives what the forked child of a death
// test logs, so the parent can check records made by a process that has died.
class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0x61F);
        // Whatever was logged before the test is thrown away, so the exact record counts below
        // cover the test's own lines only.
        log_.drain();
    }
    // Reading empties the listener: a second call returns only what came since the first. Keep the
    // result in a variable if more than one check needs it.
    std::vector<Record> records()
    {
        std::vector<Record> v;
        for (const std::string &d : log_.drain())
            v.push_back(parse(d));
        return v;
    }
    ZtLogListener log_;
};

TEST_F(Trace, DebugSilentErrorStampedWithARecordFddecodeReads)
{
    // Neither the trace output nor the log may get anything from a level that is switched off.
    const std::string quiet = traced([] { _traceStream << TRACE_DEBUG << "not at 0x61F " << 1 << endl; });
    EXPECT_EQ("", quiet);
    EXPECT_TRUE(records().empty());

    // GRSV_HERE adds nothing to the printed line; the source file's name shows up only in the
    // record's detail, checked below.
    const std::string out = traced([] { _traceStream << TRACE_ERROR << GRSV_HERE << "disk gone " << 42 << endl; });
    EXPECT_EQ(kNoonStamp + " TRACE_ERROR : in main: disk gone 42\n", out);
    const std::vector<Record> got = records();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(LOG_DAEMON | LOG_ERR, got[0].pri); // event type 1
    EXPECT_NE(std::string::npos, got[0].text.find("GS_ERROR_ER")) << got[0].text;
    EXPECT_NE(std::string::npos, got[0].text.find("Internal logic error in Group Services daemon"));
    EXPECT_NE(std::string::npos, got[0].text.find("DIAGNOSTIC EXPLANATION"));
    EXPECT_NE(std::string::npos, got[0].text.find("disk gone 42"));
    EXPECT_NE(std::string::npos, got[0].text.find("KESTIV,trace_test.cpp,")) << got[0].text;

    FFDCID id;
    ASSERT_EQ(1, _traceStream.get_ffdc_id(&id)); // the record's identifier is pending
    EXPECT_EQ(42u, strlen(id.id));
    EXPECT_NE(std::string::npos, got[0].text.find(std::string("Error ID: ") + id.id));
    // The program gets the identifier alone, so the facility and priority it prints must agree
    // with those the record was logged with.
    const std::string decoded = fctest::run_program("/usr/sbin/kestiv/bin/fddecode", {id.id});
    EXPECT_NE(std::string::npos, decoded.find("syslog facility: daemon\n")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("syslog priority: err\n")) << decoded;
}

TEST_F(Trace, EachLevelItsStampAndRecord)
{
    // With all bits set the block and debug levels are written too, which the fixture's 0x61F
    // leaves out.
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFFFFFF));
    const struct {
        TraceLevel level;
        // With -2 the level decides: emergency and error take GS_ERROR_ER, warning takes
        // GS_MESSAGE_ST, FYI makes no record. From 0 up the number picks the template itself, as 7
        // picks GS_DOM_MERGE_ER, and 18 finds none, so even an error then leaves no record.
        long label;
        bool stamped;
        const char *record; // template label, or null for none
        // Severity without the facility. It does not follow from the template alone: GS_ERROR_ER
        // is logged as LOG_EMERG for an emergency and as LOG_ERR for an error.
        int pri;
        // Begins with the blank that separates it from the stamp; a line without a stamp therefore
        // starts with that blank.
        const char *names;
    } cases[] = {
        {TRACE_EMERG, -2, true, "GS_ERROR_ER", LOG_EMERG, " TRACE_EMERG :"},
        {TRACE_ERROR, 7, true, "GS_DOM_MERGE_ER", LOG_ERR, " TRACE_ERROR :"},
        {TRACE_WARNING, -2, true, "GS_MESSAGE_ST", LOG_INFO, " TRACE_WARNING :"},
        {TRACE_WEIRD, -2, true, nullptr, 0, " TRACE_WEIRD :"},
        {TRACE_WEIRD, 4, true, nullptr, 0, " TRACE_WEIRD :"}, // never a record, whatever its label
        {TRACE_FYI, -2, true, nullptr, 0, " TRACE_FYI :"},
        {TRACE_FYI, 1, true, "GS_STOP_ST", LOG_NOTICE, " TRACE_FYI :"},
        {TRACE_FSM, 0, true, "GS_START_ST", LOG_NOTICE, " TRACE_FSM :"},
        {TRACE_BLOCK, 4, false, nullptr, 0, " TRACE_BLOCK :"},
        {TRACE_DEBUG, 4, false, nullptr, 0, " TRACE_DEBUG :"},
        {TRACE_ERROR | TRACE_WEIRD, -2, true, "GS_ERROR_ER", LOG_ERR, " TRACE_ERROR TRACE_WEIRD :"},
        {TRACE_ERROR, 18, true, nullptr, 0, " TRACE_ERROR :"}, // no such template
    };
    for (const auto &c : cases) {
        const std::string out =
            traced([&] { _traceStream << c.level << TraceLabel(c.label, nullptr) << "case" << endl; });
        const std::string line = std::string(c.names) + " in main: case\n";
        EXPECT_EQ((c.stamped ? kNoonStamp : "") + line, out) << c.names << " label " << c.label;
        // Read in every round, also where no record is expected, so that a stray one fails its own
        // case and is not counted in the next.
        const std::vector<Record> got = records();
        if (c.record == nullptr) {
            EXPECT_TRUE(got.empty()) << c.names << " label " << c.label;
            continue;
        }
        ASSERT_EQ(1u, got.size()) << c.names;
        EXPECT_EQ(LOG_DAEMON | c.pri, got[0].pri) << c.names;
        EXPECT_NE(std::string::npos, got[0].text.find(c.record)) << got[0].text;
    }
    // The long-log bit is a line's, never the global level's.
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xE1F));
    // 0xE1F is 0x61F with 0x800 added; setting the global level drops that one bit and keeps the
    // rest.
    EXPECT_EQ(0x61Fu, _traceStream.GetGlobalTraceLevel().level);
}

TEST_F(Trace, PendingIdentifierFollowsTheLastRecordLine)
{
    // Asking for the identifier does not use it up: it stays until another line replaces or clears
    // it. Label -1 leaves it alone, while an FYI line without a label clears it although it makes
    // no record itself.
    FFDCID first, second, now;
    traced([] { _traceStream << TRACE_ERROR << "first" << endl; });
    ASSERT_EQ(1, _traceStream.get_ffdc_id(&first));
    traced([] { _traceStream << TRACE_FYI << TraceLabel(-1, nullptr) << "leaves it" << endl; });
    ASSERT_EQ(1, _traceStream.get_ffdc_id(&now));
    EXPECT_STREQ(first.id, now.id);
    traced([] { _traceStream << TRACE_FYI << "clears it" << endl; });
    // A null pointer asks only whether an identifier is pending, without copying it.
    EXPECT_EQ(0, _traceStream.get_ffdc_id(nullptr));
    traced([] { _traceStream << TRACE_WARNING << "second" << endl; });
    ASSERT_EQ(1, _traceStream.get_ffdc_id(&second));
    EXPECT_STRNE(first.id, second.id);

    // An associated identifier goes into the record.
    traced([&] { _traceStream << TRACE_ERROR << TraceLabel(-2, &first) << "follows" << endl; });
    const std::vector<Record> got = records();
    // In order: "first", "second" and "follows", so the one with the reference is at index 2.
    ASSERT_EQ(3u, got.size()); // the two FYI lines made none
    EXPECT_NE(std::string::npos, got[2].text.find(std::string("Reference ID: ") + first.id)) << got[2].text;
    grsv_clear_ffdc_if_exist();
    EXPECT_EQ(0, _traceStream.get_ffdc_id(nullptr));
}

TEST_F(Trace, LongDetailKeeps94CharactersAndFiveDots)
{
    // A running alphabet instead of one repeated letter, so that a cut at the wrong place changes
    // the text that is searched for.
    std::string text;
    for (int i = 0; text.size() < 150; ++i)
        text += static_cast<char>('a' + i % 26);
    traced([&] { _traceStream << TRACE_ERROR << text.c_str() << endl; });
    const std::string hundred(100, 'h'); // exactly the field: kept whole
    traced([&] { _traceStream << TRACE_ERROR << hundred.c_str() << endl; });
    const std::vector<Record> got = records();
    ASSERT_EQ(2u, got.size());
    // 94 characters and five dots make 99, within the field of 100. A text of exactly 100 still
    // fits uncut, so the cut begins at 101.
    const std::string cut = text.substr(0, 94) + ".....";
    const size_t at = got[0].text.find(cut);
    ASSERT_NE(std::string::npos, at) << got[0].text;
    // The 95th character must be missing; finding the first 94 would not show that on its own.
    EXPECT_EQ(std::string::npos, got[0].text.find(text.substr(0, 95)));
    EXPECT_NE(std::string::npos, got[1].text.find(hundred));
    EXPECT_EQ(std::string::npos, got[1].text.find(hundred.substr(0, 94) + "....."));
}

TEST_F(Trace, AValueThatReaches4000BytesStartsANewLine)
{
    // An int reserves 12 bytes: after 3988 characters it would reach 4000, after 3987 not.
    for (const size_t before : {size_t(3987), size_t(3988)}) {
        // 3987 + 12 is 3999 and stays on the line; 3988 + 12 is 4000 and splits. The reserve
        // counts, not the five digits written, and the stamp and header are not part of the sum.
        // The new line repeats both.
        const std::string text(before, 'x');
        const std::string out = traced([&] { _traceStream << TRACE_FYI << text.c_str() << 12345 << endl; });
        const std::string head = kNoonStamp + " TRACE_FYI : in main: ";
        if (before == 3987)
            EXPECT_EQ(head + text + "12345\n", out);
        else
            EXPECT_EQ(head + text + "\n" + head + "12345\n", out);
    }
    // The longest line above held 3987 characters and five digits, 3992 together.
    EXPECT_GE(_traceStream.MaxBufferSize(), 3992);
}

TEST_F(Trace, LinesCarryTheDispatchTimeNotTheClock)
{
    // The stamp is a stored time that only grsv_set_current_time moves. Advancing the clock by a
    // second leaves "two" at noon; setting noon + 61 s gives 12:01:01 for "three".
    const std::string out = traced([] {
        _traceStream << TRACE_FYI << "one" << endl;
        tpsv_test_clock::advance_us(1000000); // a second passes; the dispatcher has not looked
        _traceStream << TRACE_FYI << "two" << endl;
        grsv_set_current_time(TimeClass(grsvtest::kNoon + 61, 0));
        _traceStream << TRACE_FYI << "three" << endl;
    });
    EXPECT_EQ(kNoonStamp + " TRACE_FYI : in main: one\n" + kNoonStamp + " TRACE_FYI : in main: two\n" +
                  "Jan  1 12:01:01 TRACE_FYI : in main: three\n",
              out);
}

TEST_F(Trace, NestedBlocksIndentAndNameTheFunction)
{
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFFFFFF));
    // Static, so the lambda, which captures nothing, can still use it.
    static const char *const kOuter = "outer()";
    const std::string out = traced([] {
        // The constructor writes the entry line and the destructor the exit line, so the exits
        // come in reverse order. Each level of nesting indents these by one more blank; ordinary
        // lines are not indented.
        TraceBlock outer(TRACE_BLOCK, kOuter);
        _traceStream << TRACE_FYI << "one" << endl;
        {
            TraceBlock inner(TRACE_BLOCK, "inner()");
            _traceStream << TRACE_DEBUG << "two" << endl;
            // Recursion is recognised by the address of the name, not its letters. A named array
            // has an address of its own, whereas a second equal literal might be merged with the
            // first.
            static const char kSameText[] = "inner()";
            TraceBlock again(TRACE_BLOCK, kSameText); // the same words at another address: no recursion
            // Passes on the very pointer the enclosing block holds, so this one does count as
            // recursive and writes the extra line after its entry line.
            TraceBlock recursive(TRACE_BLOCK, TraceBlock::Current()->Message());
        }
        _traceStream << TRACE_BLOCK << "three" << endl;
    });
    EXPECT_EQ("Entering: outer()\n" +
                  kNoonStamp + " TRACE_FYI : in outer(): one\n"
                               " Entering: inner()\n"
                               " TRACE_DEBUG : in inner(): two\n"
                               "  Entering: inner()\n"
                               "   Entering: inner()\n" +
                  kNoonStamp + " TRACE_FYI : in inner(): .. Recursive call to inner()\n"
                               "   Exiting:  inner()\n"
                               "  Exiting:  inner()\n"
                               " Exiting:  inner()\n"
                               " TRACE_BLOCK : in outer(): three\n"
                               "Exiting:  outer()\n",
              out);
    // The last destructor must leave no current block, or later lines would be named after a
    // function already left.
    EXPECT_EQ(nullptr, TraceBlock::Current());

    // Without TRACE_BLOCK the entry and exit lines go, the function's name stays.
    _traceStream.SetGlobalTraceLevel(TraceLevel(0x61F));
    const std::string quiet = traced([] {
        TraceBlock b(TRACE_BLOCK, "quiet()");
        _traceStream << TRACE_FYI << "inside" << endl;
    });
    EXPECT_EQ(kNoonStamp + " TRACE_FYI : in quiet(): inside\n", quiet);
}

TEST_F(Trace, ControllerOutputTakesTheLinesWithoutBlocksOrStamps)
{
    // Block lines are switched on, so their absence from the reply comes from the controller's
    // output and not from the level.
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFFFFFF));
    informed.clear();
    const std::string out = traced([] {
        // Until StopSVCOutput lines go to dae_inform_puts as bare text, without level names or
        // function; afterwards they return to the trace with their full header.
        _traceStream.StartSVCOutput();
        {
            TraceBlock b(TRACE_BLOCK, "report()");
            _traceStream << TRACE_FYI << "status " << 3 << endl;
        }
        _traceStream.StopSVCOutput();
        _traceStream << TRACE_FYI << "after" << endl;
    });
    EXPECT_EQ("status 3\n", informed);
    EXPECT_EQ(kNoonStamp + " TRACE_FYI : in main: after\n", out);
    // The level set at the start is still in force, less the 0x800 bit that the global level never
    // keeps.
    EXPECT_EQ(0xFFFFF7FFu, _traceStream.GetGlobalTraceLevel().level);
}

TEST_F(Trace, TextForms)
{
    std::ostringstream os;
    // The long-log bit has no name in the output, though it is set here.
    os << (TRACE_ERROR | TRACE_LONGLOG | TRACE_DEBUG3);
    EXPECT_EQ(" TRACE_ERROR TRACE_DEBUG3 :", os.str());
    std::istringstream is("16");
    TraceLevel l;
    is >> l;
    EXPECT_EQ(16u, l.level);
    const std::string out = traced([] {
        // The two null pointers differ: as an address null is written 0, as text it is written
        // (null). The integers are at or near the ends of their types' ranges, where a wrong sign
        // or width would show.
        _traceStream << TRACE_FYI << static_cast<short>(-7) << ' ' << static_cast<unsigned short>(65535) << ' '
                     << -2147483647L - 1 << ' ' << 18446744073709551615UL << ' ' << static_cast<const void *>(nullptr)
                     << ' ' << reinterpret_cast<const void *>(0xbeef) << ' ' << static_cast<const char *>(nullptr)
                     << endl;
    });
    EXPECT_EQ(kNoonStamp + " TRACE_FYI : in main: -7 65535 -2147483648 18446744073709551615 0 0xbeef (null)\n", out);
}

// The exit routine is registered last, so it runs first and silences the stream before the other
// handler writes "at exit". The $ in the pattern allows nothing after the first line, and the
// single record confirms it for the log. Output is moved to descriptor 2 because the death test
// matches only that.
TEST_F(Trace, NothingIsTracedDuringExit)
{
    // The start-up registers the exit routine after everything that might trace from an
    // exit handler or a static destructor: handlers run in reverse order.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            atexit([] { _traceStream << TRACE_ERROR << "at exit" << endl; });
            atexit(traceStreamExitRoutine);
            _traceStream << TRACE_ERROR << "before exit" << endl;
            exit(3);
        },
        ::testing::ExitedWithCode(3), "TRACE_ERROR : in main: before exit\n$");
    EXPECT_EQ(1u, records().size());
}

// ---- the assertion ---------------------------------------------------------------------------

TEST_F(Trace, AssertionWithNothingPendingMakesTheAssertRecord)
{
    // The call takes the expression, file, line and build date. The printed message shows file and
    // line, the record's detail all three places in the order file, date, line.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            ha_assert("x == 1", "here.cpp", 12, "Dec 28 2026");
        },
        "Jan  1 12:00:00 TRACE_EMERG : in main: Failed assertion: x == 1\\.\n"
        ".*here.cpp:12: void ha_assert\\(char \\*, char \\*, int, char \\*, char \\* = 0\\): Assertion `x == 1' failed");
    // Made in the child, read in the parent: the child's pending identifier dies with it, but its
    // datagram has already reached the listener.
    const std::vector<Record> got = records();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(LOG_DAEMON | LOG_EMERG, got[0].pri);
    EXPECT_NE(std::string::npos, got[0].text.find("GS_ASSERT_EM")) << got[0].text;
    EXPECT_NE(std::string::npos, got[0].text.find("KESTIV,here.cpp,Dec 28 2026,12")) << got[0].text;
}

TEST_F(Trace, AssertionSendsAPendingIdentifierFirstAndOnlyOnce)
{
    // The 3 s for the clients pass on the settable clock (the stamps, the dispatcher's
    // time, stay). A second assertion from inside
    // the first (here from the abort it ends in) only aborts.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            _traceStream << TRACE_ERROR << "before" << endl;
            signal(SIGABRT, [](int) {
                // Only the first abort asserts again. The abort that ends the second assertion
                // finds n at 1 and returns from the handler, after which abort ends the process
                // anyway; without the counter the two would call each other without end.
                static int n = 0;
                if (n++ == 0)
                    ha_assert("second", "there.cpp", 9, "Dec 28 2026");
            });
            ha_assert("first", "here.cpp", 12, "Dec 28 2026");
        },
        "TRACE_ERROR : in main: before\n"
        "Jan  1 12:00:00 TRACE_FYI : in grsv_send_ffdc_and_wait\\(int\\):  FFDC \\[[^]]{42}\\] will be sent to clients\n"
        "Jan  1 12:00:00 TRACE_FYI : in grsv_send_ffdc_and_wait\\(int\\):  FFDC \\[[^]]{42}\\] was transmitted to the "
        "clients\\.\n"
        // The died mark (this test names no mark file).
        "Jan  1 12:00:00 TRACE_FYI : in main: I'm dieing and marking my last breath. \n"
        "Jan  1 12:00:00 TRACE_FYI : in main: QGSD_MARKFILE not specified: no died mark is made\\.\n"
        "Jan  1 12:00:00 TRACE_EMERG : in main: Failed assertion: first\\.\n"
        ".*Assertion `first' failed\\.\n[^\n]*Assertion `second' failed");
    const std::vector<Record> got = records();
    ASSERT_EQ(1u, got.size()) << "the assertion line names the pending record, it makes none";
    EXPECT_NE(std::string::npos, got[0].text.find("GS_ERROR_ER"));
}

TEST_F(Trace, OverflowedLineEndsTheDaemon)
{
    // The text alone, 5000 characters, exceeds the 4096 allowed, and the message quotes both
    // numbers. An identifier is sent to the clients before the assertion line is written.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            const std::string big(5000, 'y');
            _traceStream << TRACE_FYI << big.c_str() << endl;
        },
        "FFDC \\[[^]]{42}\\] was transmitted to the clients\\.\n"
        ".*TRACE_EMERG : in main: Failed assertion: Overflowed TraceStream buffer\\.  Allowed\\[4096\\], "
        "have\\[5000\\]\\.\\.\n");
    bool overflow_record = false;
    // Both strings must be in the same record, so the assertion's template and the overflow's text
    // are tied together. Other records are tolerated, since the loop looks for one match and does
    // not count.
    for (const Record &r : records())
        overflow_record |= r.text.find("GS_ASSERT_EM") != std::string::npos &&
                           r.text.find("Overflowed TraceStream buffer.") != std::string::npos;
    EXPECT_TRUE(overflow_record);
}

} // namespace
