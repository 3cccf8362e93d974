// The master's readers and writers of outside text and bytes, on hand-made inputs: the
// active entry and watch list formats (expected text written out by hand from the field
// list), the word splitting of arguments, request decoding bounds, and /proc lines.
#include <gtest/gtest.h>

#include <cstring>

#include "lists.h"
#include "procs.h"
#include "request.h"
#include "words.h"

namespace {

using namespace svcm;

svc_subsys_def sample_def()
{
    svc_subsys_def d = {};
    strcpy(d.subsysname, "demo");
    strcpy(d.cmdargs, "-x 'a b'");
    strcpy(d.path, "/bin/demo");
    d.uid = 65534;
    d.auditid = 0;
    strcpy(d.standin, "/dev/null");
    strcpy(d.standout, "/tmp/o");
    d.action = 1;
    d.contact = 3;
    d.priority = 20;
    d.display = 1;
    d.waittime = 20;
    return d;
}

TEST(ActiveEntry, WrittenAsTheFormatSays)
{
    ActiveRecord r;
    r.has_start = true;
    r.starttime = 4242;
    r.pid = 77;
    r.recount = 1;
    r.state = 1;
    r.stoptime = 1700000000;
    r.env = "A=1 B=2";
    r.args = "";
    r.action = 1;
    r.family = 1;
    r.sun = "/dev/.SVC-unix/SVCabcdef";
    r.def = sample_def();
    EXPECT_EQ("V01 4242\n"
              "77 1 1 1700000000 0 7 0 1 0 1 /dev/.SVC-unix/SVCabcdef\n"
              "A=1 B=2\n"
              "_\n"
              "demo _\n"
              "-x 'a b'\n"
              "/bin/demo 65534 0 /dev/null /tmp/o /dev/null 1 0 3 0 0 20 0 0 1 20 _\n",
              format_active(r));
}

TEST(ActiveEntry, ReadBackAndOlderEntries)
{
    ActiveRecord r;
    r.has_start = true;
    r.starttime = 99;
    r.pid = 5;
    r.state = 3;
    r.env = "X=1\nY=two words";
    r.args = "-v";
    r.action = 2;
    r.def = sample_def();
    // An entry of an older list: no version line, so no start time.
    std::string old = "6 0 1 0 0 0 0 2 0 0 _\n_\n_\nother syn\n_\n/bin/o 0 0 /dev/null /dev/null /dev/null 2 1 2 0 0 "
                      "20 15 9 0 5 grp\n";
    std::string text = format_active(r) + old + "garbage line\n";
    ActiveReader reader(text);
    ActiveRecord a, b, c;
    ASSERT_EQ(1, reader.next(a));
    EXPECT_TRUE(a.has_start);
    EXPECT_EQ(99u, a.starttime);
    EXPECT_EQ(5, a.pid);
    EXPECT_EQ(3, a.state);
    EXPECT_EQ("X=1\nY=two words", a.env);
    EXPECT_EQ("-v", a.args);
    EXPECT_STREQ("-x 'a b'", a.def.cmdargs);
    EXPECT_STREQ("/tmp/o", a.def.standout);
    EXPECT_STREQ("/dev/null", a.def.standerr);
    EXPECT_EQ(65534, a.def.uid);
    ASSERT_EQ(1, reader.next(b));
    EXPECT_FALSE(b.has_start);
    EXPECT_EQ(6, b.pid);
    EXPECT_STREQ("syn", b.def.synonym);
    EXPECT_STREQ("", b.def.cmdargs);
    EXPECT_STREQ("grp", b.def.grpname);
    EXPECT_EQ(15, b.def.signorm);
    EXPECT_EQ(5, b.def.waittime);
    EXPECT_EQ(-1, reader.next(c)) << "an entry that cannot be read";
    EXPECT_EQ(0, reader.next(c)) << "and nothing after it";
    ActiveReader empty("");
    EXPECT_EQ(0, empty.next(c));
}

TEST(ActiveEntry, RefusesWhatDoesNotFit)
{
    const char *bad[] = {
        "V01 x\n",                                                         // start time not a number
        "5 0 1 0 0 9999 0 2 0 0 _\n",                                      // environment longer than allowed
        "5 0 1 0 0 10 0 2 0 0 _\nshort\n",                                 // fewer bytes than its length
        "5 0 1 0 0 0 0 2 0 0 _\n_\n_\nn _\n",                              // no line 6
        "5 0 99999 0 0 0 0 2 0 0 _\n",                                     // a short out of range
        "-3 0 1 0 0 0 0 2 0 0 _\n",                                        // no pid
    };
    for (const char *t : bad) {
        ActiveReader reader(t);
        ActiveRecord r;
        EXPECT_EQ(-1, reader.next(r)) << t;
    }
}

// A list written by a master whose definitions held blanks (accepted before the
// definition check refused them), or damaged otherwise: the bad entry alone is lost.
TEST(ActiveEntry, OneBadEntryCostsOnlyItself)
{
    const std::string line2 = " 0 1 0 0 0 0 2 0 0 _\n_\n_\n";
    const std::string tail = " 0 0 /dev/null /dev/null /dev/null 2 0 2 0 0 20 15 9 1 20 grp\n";
    auto entry = [&](int pid, const std::string &names, const std::string &args, const std::string &path,
                     const std::string &rest) {
        return "V01 100\n" + std::to_string(pid) + line2 + names + "\n" + args + "\n" + path + rest;
    };
    const std::string good = entry(42, "after _", "_", "/bin/sleep", tail);
    const struct {
        std::string bad;
        const char *why;
    } cases[] = {
        {entry(7, "first two words", "_", "/bin/sleep", tail), "a blank in the synonym"},
        {entry(7, "fir st _", "_", "/bin/sleep", tail), "a blank in the name"},
        {entry(7, "first _", "_", "/opt/my prog", tail), "a blank in the path"},
        {entry(7, "first _", "_", "/bin/sleep", " 0 0 /dev/null /tmp/a b /dev/null 2 0 2 0 0 20 15 9 1 20 _\n"),
         "a blank in a standard file"},
        {entry(7, "first _", "_", "/bin/sleep", " 0 0 /dev/null /dev/null /dev/null 2 0 2 0 0 20 15 9 1 20 my grp\n"),
         "a blank in the group"},
        {entry(7, "first _", "-a\n-b", "/bin/sleep", tail), "a newline in the arguments"},
        {"V01 100\n7 0 1 0 0 40 0 2 0 0 _\nX=1\n", "environment text cut short"},
        {"V01 100\n7 0 x 0 0 0 0 2 0 0 _\n_\n_\nfirst _\n_\n/bin/sleep" + tail, "a word for a number"},
        {"junk\n", "no entry at all"},
    };
    for (const auto &c : cases) {
        const std::string text = c.bad + good;
        ActiveReader reader(text);
        ActiveRecord r;
        ASSERT_EQ(-1, reader.next(r)) << c.why;
        ASSERT_EQ(1, reader.next(r)) << c.why;
        EXPECT_EQ(42, r.pid) << c.why;
        EXPECT_STREQ("after", r.def.subsysname) << c.why;
        EXPECT_STREQ("grp", r.def.grpname) << c.why;
        EXPECT_EQ(0, reader.next(r)) << c.why;
    }
    // Several bad entries in a row, and a bad one last.
    const std::string text = cases[0].bad + cases[2].bad + good + cases[4].bad;
    ActiveReader reader(text);
    ActiveRecord r;
    EXPECT_EQ(-1, reader.next(r));
    EXPECT_EQ(7, r.pid) << "what was read of it, for the log";
    EXPECT_EQ(-1, reader.next(r));
    EXPECT_EQ(1, reader.next(r));
    EXPECT_EQ(42, r.pid);
    EXPECT_EQ(-1, reader.next(r));
    EXPECT_EQ(0, reader.next(r));
}

TEST(WatchList, BothWays)
{
    WatchList w;
    w.family = 1;
    w.path = "/dev/SVC";
    w.procs = {{12, "alpha"}, {13, "beta"}};
    EXPECT_EQ("0 1 /dev/SVC\n12 alpha\n13 beta\n", format_watch_list(w));
    WatchList r;
    ASSERT_TRUE(parse_watch_list("0 1 /dev/SVC\n12 alpha\nnot a line\n14 gamma\n", r));
    EXPECT_EQ(1, r.family);
    EXPECT_EQ("/dev/SVC", r.path);
    ASSERT_EQ(1u, r.procs.size());
    EXPECT_EQ(12, r.procs[0].first);
    EXPECT_FALSE(parse_watch_list("", r));
}

TEST(Words, SplittingAsTheStartRequestWants)
{
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"  a  b\tc ", {"a", "b", "c"}},
        {"'one word' \"two words\"", {"one word", "two words"}},
        {"back\\ slash", {"back\\ slash"}},                      // the backslash stays, and keeps the blank
        {"'it\\'s' x", {"it\\'s", "x"}},                          // a quoted backslash keeps the quote inside
        {"a='b c'd e", {"a='b c'", "e"}},                         // a quote inside ends the word after it
        {"'unterminated", {"unterminated"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> out;
        parse_argenv(c.text, out, 100);
        EXPECT_EQ(c.words, out) << c.text;
    }
    std::vector<std::string> out = {"first"};
    parse_argenv("a b c d", out, 3);
    EXPECT_EQ((std::vector<std::string>{"first", "a", "b"}), out) << "at most max words in all";
}

TEST(Requests, LengthsInsideThePacketAreBounded)
{
    char pkt[sizeof(startx)] = {};
    start s = {};
    s.demnreq.action = START;
    s.demnreq.dversion = 1;
    strcpy(s.demnreq.subsysname, "demo");
    s.parmlen = 3;
    s.envlen = 2;
    memcpy(s.parm, "abcXY", 5);
    memcpy(pkt, &s, sizeof s);
    Request r;
    ASSERT_EQ(0, decode_request(pkt, 46 + 5, r));
    EXPECT_EQ("abc", r.args);
    EXPECT_EQ("XY", r.env);
    EXPECT_EQ("demo", r.name);
    EXPECT_EQ(-9002, decode_request(pkt, 46 + 4, r)) << "the texts run past the bytes received";
    s.parmlen = -1;
    memcpy(pkt, &s, sizeof s);
    EXPECT_EQ(-9002, decode_request(pkt, sizeof s, r));

    sndreq q = {};
    q.demnreq.action = REQUEST | SVC_EXTENDED;
    q.reqlen = sizeof(subxreq);
    subxreq x = {};
    strcpy(x.extreq.xuname, "alice");
    strcpy(x.extreq.xupass, "secret");
    memcpy(q.req, &x, sizeof x);
    char big[sizeof(sndreq)];
    memcpy(big, &q, sizeof q);
    ASSERT_EQ(0, decode_request(big, 44 + sizeof x, r));
    EXPECT_TRUE(r.has_ext);
    EXPECT_EQ("alice", r.xuname);
    EXPECT_EQ("secret", r.xupass);
    q.reqlen = 2001;
    memcpy(big, &q, sizeof q);
    EXPECT_EQ(-9002, decode_request(big, sizeof big, r));
    // A name that fills its field without a NUL stays within it.
    demnreq d = {};
    memset(d.subsysname, 'n', sizeof d.subsysname);
    memset(d.pad, 'p', sizeof d.pad);
    decode_header(reinterpret_cast<char *>(&d), sizeof d, r);
    EXPECT_EQ(std::string(30, 'n'), r.name);
}

TEST(Procs, StatLinesWithOddNames)
{
    ProcRecord r;
    ASSERT_TRUE(parse_stat("123 (a b) c) S 1 123 123 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765 1000 10\n", r));
    EXPECT_EQ(123, r.pid);
    EXPECT_EQ("a b) c", r.comm);
    EXPECT_EQ(3, r.state);
    EXPECT_EQ(1, r.ppid);
    EXPECT_EQ(98765u, r.starttime);
    EXPECT_FALSE(parse_stat("123 no parentheses", r));
    ASSERT_EQ(1, svc_getprocs(r, getpid()));
    EXPECT_EQ(getuid(), r.uid);
    EXPECT_EQ(getppid(), r.ppid);
    EXPECT_FALSE(process_gone(getpid(), r.starttime));
    EXPECT_TRUE(process_gone(getpid(), r.starttime + 1));
}

} // namespace
