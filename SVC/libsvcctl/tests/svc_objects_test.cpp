// The subsystem objects on a harnessed host's store (/etc/svcdb): the checks, adding,
// changing and deleting with their subservers and notify methods, views, the option
// parsers, and the colon form of the listings.
#include <gtest/gtest.h>

#include <svcobj.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <string>
#include <vector>

#include "svc_test_host.h"

namespace {

using svctest::captured;

// Makes a definition that passes checkssys, for a test to store or to spoil in one field. defssys
// has to run first, since it fills the record that the names are then written into. The path is
// set because checkssys refuses a record without one. Nothing is stored here.
SVCsubsys subsys(const char *name, const char *group = "", const char *synonym = "")
{
    SVCsubsys r;
    defssys(&r);
    snprintf(r.subsysname, sizeof r.subsysname, "%s", name);
    snprintf(r.grpname, sizeof r.grpname, "%s", group);
    snprintf(r.synonym, sizeof r.synonym, "%s", synonym);
    strcpy(r.path, "/bin/sleep");
    return r;
}

// Puts a record into a class directly, without the checks that addssys makes. The store is opened
// and released within the call, so the library functions called next can take it themselves. A
// failed ASSERT leaves only this helper, and the calling test goes on.
void add_class_obj(VMQ_Class *cls, void *rec)
{
    ASSERT_EQ(0, svc_vmq_init());
    ASSERT_EQ(0, vmq_open_class(cls));
    EXPECT_GT(vmq_add_obj(cls, rec), 0);
    vmq_close_class(cls);
    svc_vmq_terminate(1);
}

// The owner is not looked up, so a test can add a subserver in any order with its subsystem.
// strcpy does not look at the field sizes, so the names passed must fit.
void add_subsvr(const char *type, const char *owner, short code)
{
    SVCsubsvr s = {};
    strcpy(s.sub_type, type);
    strcpy(s.subsysname, owner);
    s.sub_code = code;
    add_class_obj(&SVCsubsvr_CLASS, &s);
}

void add_notify(const char *name, const char *method)
{
    SVCnotify n = {};
    strcpy(n.notifyname, name);
    strcpy(n.notifymethod, method);
    add_class_obj(&SVCnotify_CLASS, &n);
}

// Copies the records of a class into a vector, in the order the store returns them, which the
// tests rely on when they index the result. T must be the structure that belongs to cls, because
// the store writes straight into rec.
template <typename T> std::vector<T> all(VMQ_Class *cls)
{
    std::vector<T> out;
    EXPECT_EQ(0, svc_vmq_init());
    EXPECT_EQ(0, vmq_open_class(cls));
    T rec;
    // The walk has two ends: a null pointer when there are no more records and VMQ_FAIL on an
    // error. The second is not null, so it needs its own test.
    for (void *p = vmq_get_first(cls, "", &rec); p && p != VMQ_FAIL; p = vmq_get_next(cls, &rec))
        out.push_back(rec);
    vmq_close_class(cls);
    svc_vmq_terminate(1);
    return out;
}


// The host is prepared once for the suite and the store is cleared before each test. That is why
// the tests can expect exact numbers of records and reuse names such as alpha.
class Objects : public ::testing::Test {
protected:
    static void SetUpTestSuite() { svctest::prepare_host(); }
    void SetUp() override { svctest::clear_store(); }
};

TEST_F(Objects, Checks)
{
    // Each edit spoils a record that is otherwise valid, so the code returned belongs to that
    // edit. memset writes no terminator: the cases that just fit depend on the bytes behind them
    // being zero already.
    struct Case {
        const char *why;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*edit)(SVCsubsys &);
        int want;
    } cases[] = {
        {"29 characters", [](SVCsubsys &r) { memset(r.subsysname, 'n', 29); }, 0},
        {"30 characters", [](SVCsubsys &r) { memset(r.subsysname, 'n', 30); }, -9102},
        {"no name", [](SVCsubsys &r) { r.subsysname[0] = 0; }, -9119},
        {"no path", [](SVCsubsys &r) { r.path[0] = 0; }, -9120},
        {"unknown contact", [](SVCsubsys &r) { r.contact = 4; }, -9121},
        {"signal 99 to stop", [](SVCsubsys &r) { r.contact = 2, r.signorm = 99, r.sigforce = 9; }, -9089},
        {"signal 99 to force", [](SVCsubsys &r) { r.contact = 2, r.signorm = 15, r.sigforce = 99; }, -9088},
        {"signal 0", [](SVCsubsys &r) { r.contact = 2, r.signorm = 0, r.sigforce = 9; }, -9089},
        {"long synonym", [](SVCsubsys &r) { memset(r.synonym, 's', 30); }, -9103},
        {"long group", [](SVCsubsys &r) { memset(r.grpname, 'g', 30); }, -9111},
        {"long arguments", [](SVCsubsys &r) { memset(r.cmdargs, 'a', 200); }, -9104},
        {"199 of arguments", [](SVCsubsys &r) { memset(r.cmdargs, 'a', 199); }, 0},
        {"long stdin", [](SVCsubsys &r) { memset(r.standin, 'i', 200); }, -9108},
        {"long stdout", [](SVCsubsys &r) { memset(r.standout, 'o', 200); }, -9109},
        {"long stderr", [](SVCsubsys &r) { memset(r.standerr, 'e', 200); }, -9110},
        {"long path", [](SVCsubsys &r) { memset(r.path, 'p', 200); }, -9105},
        // What the master's active list writes as one word, or the arguments' line.
        {"blank in the path", [](SVCsubsys &r) { strcpy(r.path, "/opt/a b"); }, -9007},
        {"tab in the name", [](SVCsubsys &r) { strcpy(r.subsysname, "a\tb"); }, -9007},
        {"blank in the synonym", [](SVCsubsys &r) { strcpy(r.synonym, "a b"); }, -9007},
        {"escape in stdout", [](SVCsubsys &r) { strcpy(r.standout, "/tmp/\x1b[2J"); }, -9007},
        {"DEL in stdin", [](SVCsubsys &r) { strcpy(r.standin, "/tmp/a\x7f"); }, -9007},
        {"newline in stderr", [](SVCsubsys &r) { strcpy(r.standerr, "/tmp/e\nx"); }, -9007},
        {"blank in the group", [](SVCsubsys &r) { strcpy(r.grpname, "my group"); }, -9007},
        {"newline in the arguments", [](SVCsubsys &r) { strcpy(r.cmdargs, "-a\n-b"); }, -9007},
        {"blanks and tabs between arguments", [](SVCsubsys &r) { strcpy(r.cmdargs, "-a 'x y'\t-b"); }, 0},
        {"bytes of UTF-8 in a path", [](SVCsubsys &r) { strcpy(r.standout, "/tmp/caf\xc3\xa9"); }, 0},
        {"a length is told first", [](SVCsubsys &r) { memset(r.path, ' ', 200); }, -9105},
    };
    for (const Case &c : cases) {
        // A new record for each case keeps one edit from showing up in the next.
        SVCsubsys r = subsys("x");
        c.edit(r);
        EXPECT_EQ(c.want, checkssys(&r)) << c.why;
    }
    // ckcontact does more than check: it also clears the fields that the chosen contact does not
    // use. With contact 1 the two signals go to zero and the key stays.
    SVCsubsys r = subsys("x");
    r.contact = 1, r.signorm = 3, r.sigforce = 4, r.svrkey = 77, r.svrmtype = 2;
    EXPECT_EQ(0, ckcontact(&r));
    EXPECT_EQ(0, r.signorm + r.sigforce);
    EXPECT_EQ(77, r.svrkey) << "a queue keeps its key";
    // The key is still 77 from the step before, so the zeros expected below show that contact 3
    // clears it.
    r.contact = 3, r.signorm = 3;
    EXPECT_EQ(0, ckcontact(&r));
    EXPECT_EQ(0, r.svrkey + r.svrmtype + r.signorm);
}

TEST_F(Objects, AddFindAndRefuse)
{
    SVCsubsys a = subsys("alpha", "grp", "syn");
    ASSERT_EQ(0, addssys(&a));
    // addssys writes the caller's user id into the record passed in, so the test's own copy
    // changes too.
    EXPECT_EQ(static_cast<int32_t>(getuid()), a.auditid);
    SVCsubsys got;
    ASSERT_EQ(0, getssys("alpha", &got));
    EXPECT_STREQ("syn", got.synonym);
    EXPECT_EQ(-9084, getssys("beta", &got));
    // A name already in use and a synonym already in use have separate codes, -9075 and -9076.
    SVCsubsys dup = subsys("alpha");
    EXPECT_EQ(-9075, addssys(&dup));
    SVCsubsys syn = subsys("beta", "", "syn");
    EXPECT_EQ(-9076, addssys(&syn));
    SVCsubsys b = subsys("beta"), c = subsys("gamma");
    EXPECT_EQ(0, addssys(&b));
    EXPECT_EQ(0, addssys(&c)) << "empty synonyms never collide";
    SVCsubsys bad = subsys("delta");
    bad.contact = 9;
    EXPECT_EQ(-9121, addssys(&bad));
    // alpha, beta and gamma are there; the three refused records must have left nothing behind.
    EXPECT_EQ(3u, all<SVCsubsys>(&SVCsubsys_CLASS).size());
}

TEST_F(Objects, QuotesInNamesAreLiterals)
{
    // No blanks: a name never holds one (the master's list could not keep it).
    const char *hostile = "a'or'1'='1";
    // If the quotes ended the string in the criterion, this name would read as subsysname='a' or
    // '1'='1' and match other records too. The plain names "a" and "1" are stored beside it to
    // show such a match.
    SVCsubsys h = subsys(hostile), a = subsys("a"), one = subsys("1");
    ASSERT_EQ(0, addssys(&a));
    ASSERT_EQ(0, addssys(&h));
    ASSERT_EQ(0, addssys(&one));
    SVCsubsys got;
    ASSERT_EQ(0, getssys(hostile, &got));
    EXPECT_STREQ(hostile, got.subsysname);
    // Read as a condition, each of these would find the subsystem "a". As plain names they match
    // nothing, so the answer is -9084.
    EXPECT_EQ(-9084, getssys("a' or 'x'='y", &got));
    EXPECT_EQ(-9084, getssys("a'or'x'='y", &got));
    // delssys returns the number of definitions removed. One is gone, and the two others are still
    // there in their old order.
    EXPECT_EQ(1, delssys(hostile));
    std::vector<SVCsubsys> left = all<SVCsubsys>(&SVCsubsys_CLASS);
    ASSERT_EQ(2u, left.size());
    EXPECT_STREQ("a", left[0].subsysname);
    EXPECT_STREQ("1", left[1].subsysname);
}

TEST_F(Objects, ChangeRenamesSubserversAndNotify)
{
    SVCsubsys a = subsys("old", "grp");
    ASSERT_EQ(0, addssys(&a));
    SVCsubsys other = subsys("other", "", "taken");
    ASSERT_EQ(0, addssys(&other));
    // Each subsystem gets a subserver and a notify method, so the test sees both that the records
    // of "old" follow the change and that those of "other" stay as they are.
    add_subsvr("tcpip", "old", 5);
    add_subsvr("elsewhere", "other", 6);
    add_notify("old", "/bin/true");
    add_notify("other", "/bin/false");

    SVCsubsys rec;
    ASSERT_EQ(0, getssys("old", &rec));
    // The first argument of svcchange names the stored definition and the record holds the new
    // contents, so a different name in the record is a rename. It is refused while another
    // subsystem has that name.
    strcpy(rec.subsysname, "other");
    EXPECT_EQ(-9075, svcchange("old", &rec));
    strcpy(rec.subsysname, "new");
    strcpy(rec.synonym, "taken");
    EXPECT_EQ(-9076, svcchange("old", &rec));
    // Without this the next two calls would still carry the synonym that belongs to "other".
    rec.synonym[0] = '\0';
    // A definition to change that does not exist gives -9062, not the -9084 of a lookup.
    EXPECT_EQ(-9062, svcchange("ghost", &rec));
    ASSERT_EQ(0, svcchange("old", &rec));
    // The old name must be gone, and the lookup of the new one reads rec back from the store, so
    // the auditid checked next is the stored one.
    EXPECT_EQ(-9084, getssys("old", &rec));
    ASSERT_EQ(0, getssys("new", &rec));
    EXPECT_EQ(static_cast<int32_t>(getuid()), rec.auditid);
    auto subs = all<SVCsubsvr>(&SVCsubsvr_CLASS);
    ASSERT_EQ(2u, subs.size());
    EXPECT_STREQ("new", subs[0].subsysname);
    EXPECT_STREQ("other", subs[1].subsysname);
    auto notes = all<SVCnotify>(&SVCnotify_CLASS);
    ASSERT_EQ(2u, notes.size());
    EXPECT_STREQ("new", notes[0].notifyname);
    EXPECT_STREQ("other", notes[1].notifyname);

    // Signals only: a subsystem without a socket has no subservers.
    rec.contact = 2, rec.signorm = 15, rec.sigforce = 9;
    // The name stays the same here, and a definition does not count as a duplicate of itself.
    // Moving to contact 2 removes its subserver tcpip.
    ASSERT_EQ(0, svcchange("new", &rec));
    subs = all<SVCsubsvr>(&SVCsubsvr_CLASS);
    ASSERT_EQ(1u, subs.size());
    EXPECT_STREQ("elsewhere", subs[0].sub_type);

    // Deleting takes the notify method along, and a second call finds nothing and returns 0, which
    // is not an error.
    EXPECT_EQ(1, delssys("new"));
    EXPECT_EQ(0, delssys("new"));
    notes = all<SVCnotify>(&SVCnotify_CLASS);
    ASSERT_EQ(1u, notes.size());
    EXPECT_STREQ("other", notes[0].notifyname);
}

TEST_F(Objects, ViewsAndUpdates)
{
    SVCsubsys a = subsys("alpha", "g1"), b = subsys("beta", "g1");
    ASSERT_EQ(0, addssys(&a));
    ASSERT_EQ(0, addssys(&b));
    // prog is the structure that the table's addresses point into. Values to store are taken from
    // it, and readrec puts what it reads back into it.
    SVCsubsys prog = {}, db = {};
    // A field enters the view only if both flags after its letter are set. The row for w lacks the
    // first and the row for x the second, so grpname and priority remain. The row of size 0 ends
    // the table.
    argview table[] = {
        {sizeof prog.grpname, prog.grpname, SVC_ARG_STRING, 'G', 1, 1, 0, 29, -9111, nullptr},
        {2, &prog.priority, SVC_ARG_SHORT, 'E', 1, 1, 0, 39, -9117, nullptr},
        {2, &prog.waittime, SVC_ARG_SHORT, 'w', 0, 1, 0, 0, 0, nullptr},
        {2, &prog.display, SVC_ARG_SHORT, 'x', 1, 0, 0, 0, 0, nullptr},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    strcpy(prog.grpname, "g2");
    prog.priority = 7;
    // bldview allocates the view and the caller releases it with free.
    fieldview *view = nullptr;
    ASSERT_EQ(3, bldview(table, &view, &prog, &db)) << "two fields and the end";
    // update_obj and readrec are given a class that is already open, so the test opens and closes
    // it around them.
    ASSERT_EQ(0, svc_vmq_init());
    ASSERT_EQ(0, vmq_open_class(&SVCsubsys_CLASS));
    char crit[64];
    svc_crit(crit, sizeof crit, "grpname", "none");
    EXPECT_EQ(0, update_obj(&SVCsubsys_CLASS, view, crit)) << "no match, no change";
    svc_crit(crit, sizeof crit, "grpname", "g1");
    // Two records match, yet the result is 1: it says that something was changed, not how many.
    // The reads of beta here and of alpha further down show that both have the new values.
    EXPECT_EQ(1, update_obj(&SVCsubsys_CLASS, view, crit));
    // Clears the values just stored, so that g2 and 7 can only come back through readrec.
    strcpy(prog.grpname, "");
    prog.priority = 0;
    svc_crit(crit, sizeof crit, "subsysname", "beta");
    // A last argument of 1 starts the search and 0 goes on from the previous match. Just one
    // record is named beta, so going on returns 0.
    EXPECT_EQ(1, readrec(&SVCsubsys_CLASS, view, crit, 1));
    EXPECT_STREQ("g2", prog.grpname);
    EXPECT_EQ(7, prog.priority);
    EXPECT_EQ(0, readrec(&SVCsubsys_CLASS, view, crit, 0));
    vmq_close_class(&SVCsubsys_CLASS);
    svc_vmq_terminate(1);
    free(view);
    // newval counts how often an option was given, and bldview refuses a count of 2.
    table[0].newval = 2;
    EXPECT_EQ(-1, bldview(table, &view, &prog, &db)) << "an option given twice";
    svc_subsys_def def;
    // opensubsys comes before the readclass calls and closeclass after them. Mode 1 starts a
    // search and mode 2 continues it; with a name only that subsystem is found, with a null
    // pointer each one in turn.
    ASSERT_EQ(1, opensubsys());
    EXPECT_EQ(1, readclass(1, "alpha", &def));
    EXPECT_STREQ("alpha", def.subsysname);
    EXPECT_STREQ("g2", def.grpname);
    EXPECT_EQ(0, readclass(2, nullptr, &def));
    EXPECT_EQ(1, readclass(1, nullptr, &def));
    EXPECT_EQ(1, readclass(2, nullptr, &def));
    EXPECT_STREQ("beta", def.subsysname);
    closeclass();
}

TEST_F(Objects, ParseOptions)
{
    char first[31] = "", second[31] = "";
    int16_t n = 0;
    // Two rows share the letter s, so the first -s fills the first row and the second -s the next.
    // In the row for n the allowed values run from 1 to 39.
    argview two[] = {
        {31, first, SVC_ARG_STRING, 's', 0, 0, 0, 29, -9102, nullptr},
        {31, second, SVC_ARG_STRING, 's', 0, 0, 0, 29, -9102, nullptr},
        {2, &n, SVC_ARG_SHORT, 'n', 0, 0, 1, 39, -9117, nullptr},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    // The strings own the text and av only points into them, so args must stay unchanged while av
    // is in use.
    std::vector<std::string> args = {"cmd", "-s", "a", "-s", "b", "-n", "12"};
    std::vector<char *> av;
    for (std::string &s : args)
        av.push_back(s.data());
    // The result is the number of options taken, here two of -s and one of -n.
    EXPECT_EQ(3, parseopt(static_cast<int>(av.size()), av.data(), two, "s:n:"));
    EXPECT_STREQ("a", first);
    EXPECT_STREQ("b", second);
    EXPECT_EQ(12, n);

    // Each row has one reason for refusal. The value out is compared only with the beginning of
    // what is shown, so a message may go on after it.
    struct Case {
        std::vector<std::string> args;
        const char *out; // what is shown
    } refused[] = {
        {{"cmd", "-s", "a", "-s", "b", "-s", "c"}, ""},                  // no third -s
        {{"cmd", "-s", "a", "operand"}, ""},                             // an operand follows
        {{"cmd", "-x"}, ""},                                             // unknown letter
        {{"cmd", "-n", "40"}, "0513-117 Invalid Subsystem priority"},   // above max
        {{"cmd", "-n", "0"}, "0513-117 Invalid Subsystem priority"},    // below min
        {{"cmd", "-n", "1x"}, ""},                                       // not a number
        {{"cmd", "-n", "99999999999"}, "0513-117"},                     // beyond a short
        {{"cmd", "-s", std::string(30, 'x')}, "0513-102 The subsystem_name is too long."},
    };
    for (Case &c : refused) {
        // The counts from the previous call are still in the table. Left there, both rows for s
        // would seem taken and the next -s would be refused for the wrong reason.
        for (argview *e = two; e->size; ++e)
            e->newval = 0;
        std::vector<char *> v;
        for (std::string &s : c.args)
            v.push_back(s.data());
        // Starts at 1 so that the 0 expected below must come from parseopt.
        int r = 1;
        std::string out = captured([&] { r = parseopt(static_cast<int>(v.size()), v.data(), two, "s:n:"); });
        EXPECT_EQ(0, r) << c.args[1];
        EXPECT_EQ(0u, out.find(c.out)) << out;
    }
}

// What one call of cmdargs returned, wrote and showed. The texts are copied into strings because
// the buffers they come from end with parse.
struct Parsed {
    int r;
    std::string host, name, obj, out;
    pid_t pid;
    short objtype;
};

// Runs cmdargs as a command would. args is taken by value, since the command name is put in front
// of it.
Parsed parse(std::vector<std::string> args, const char *letters, bool with_args = false)
{
    args.insert(args.begin(), "cmd");
    // The pointers are collected after the insert, which may move the strings.
    std::vector<char *> v;
    for (std::string &s : args)
        v.push_back(s.data());
    // The buffers start without contents and are copied whatever the result, so cmdargs has to
    // leave a terminated text in host, name and obj even when it refuses.
    char host[257], name[32], obj[32], arg[2401];
    Parsed p;
    p.out = captured([&] {
        // The buffer for a text argument is passed only on request. With a null pointer there, -a
        // is the plain option that means all subsystems.
        p.r = cmdargs(static_cast<int>(v.size()), v.data(), host, name, &p.pid, &p.objtype, obj, nullptr,
                      with_args ? arg : nullptr, letters);
    });
    p.host = host;
    p.name = name;
    p.obj = obj;
    return p;
}

TEST_F(Objects, CommonParser)
{
    SVCsubsys a = subsys("alpha", "grp", "al");
    ASSERT_EQ(0, addssys(&a));
    add_subsvr("tcpip", "alpha", 12);
    // A letter followed by a colon takes a value, as in getopt; the others stand alone.
    const char *letters = "h:s:g:p:at:o:P:lfcSTNdn:Ru:";
    // r tells the outcomes apart. -9007 is a wrong combination of options and -1 a name that is
    // not on file. 0 is an ordinary request, and the options d, S, T and N lead to 1 to 4. In
    // name, a first byte of 1 marks a group and a byte of 2 means all.
    struct Case {
        std::vector<std::string> args;
        int r;
        std::string name;
    } cases[] = {
        {{"-s", "alpha"}, 0, "alpha"},
        {{"-s", "al"}, 0, "alpha"},               // a synonym gives the stored name
        {{"-s", "ghost", "-h", "far"}, 0, "ghost"}, // remote names are not checked here
        {{"-g", "grp"}, 0, "\001grp"},
        {{"-a"}, 0, "\002"},
        {{"-p", "123"}, 0, ""},
        {{"-s", "alpha", "-g", "grp"}, -9007, ""},
        {{"-a", "-s", "alpha"}, -9007, ""},
        {{"-f", "-c", "-s", "alpha"}, -9007, ""},
        {{"-R", "-s", "alpha"}, -9007, ""},
        {{"-u", "bob", "-s", "alpha"}, -9007, ""},
        {{"-l"}, -9007, ""},
        {{"-o", "obj"}, -9007, ""},
        {{"-S"}, 2, ""},
        {{"-S", "-s", "alpha"}, 2, "alpha"},
        {{"-S", "-d"}, 1, ""},
        {{"-d"}, -9007, ""},
        {{"-T", "-t", "x"}, 3, "x"},
        {{"-N"}, 4, ""},
        {{"-S", "-T"}, -9007, ""},
        {{"-S", "-h", "far"}, -9007, ""},
        {{"-s", "ghost"}, -1, ""},
        {{"-g", "nogroup"}, -1, ""},
        {{"-t", "nosuch"}, -1, ""},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args, letters);
        EXPECT_EQ(c.r, p.r) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        // After a refusal only the code counts, so the name is not compared.
        if (c.r >= 0) {
            EXPECT_EQ(c.name, p.name) << c.args[0];
        }
    }
    // A result of -1 means cmdargs has already shown the message, so its caller need not show it
    // again.
    Parsed p = parse({"-s", "ghost"}, letters);
    EXPECT_EQ("0513-085 The ghost Subsystem is not on file.\n", p.out);
    p = parse({"-g", "nogroup"}, letters);
    EXPECT_EQ("0513-086 The nogroup Group is not on file.\n", p.out);
    p = parse({"-t", "nosuch"}, letters);
    EXPECT_EQ("0513-008 The subserver type, nosuch, is not on file.\n", p.out);
    // The subserver type leads to its owner: tcpip gives the name alpha and the code 12. It is
    // looked up in the local store even with -h. -R and -u are accepted here because a host is
    // given; the table above has them refused without one.
    p = parse({"-t", "tcpip", "-P", "77", "-h", "far", "-R", "-u", "bob"}, letters);
    EXPECT_EQ(0, p.r);
    EXPECT_EQ("alpha", p.name);
    EXPECT_EQ(12, p.objtype);
    EXPECT_EQ("77", p.obj);
    EXPECT_EQ("far", p.host);
    EXPECT_EQ(1, svcflag_R);
    EXPECT_STREQ("bob", svcargusername);
    // -t and -s each name what to act on, so only one of them may be given.
    EXPECT_EQ(-9007, parse({"-t", "tcpip", "-s", "alpha"}, letters).r) << "two objects";
    EXPECT_EQ(-9007, parse({"-t", "tcpip", "-c"}, letters).r);
    p = parse({"-p", "55"}, letters);
    EXPECT_EQ(55, p.pid);
    // These two results are globals, so a value left over from the earlier call with -R and -u
    // would otherwise apply to this one.
    EXPECT_EQ(0, svcflag_R) << "cleared by each call";
    EXPECT_STREQ("", svcargusername);
    // -a as an argument, -l refused with a group when the command says so.
    p = parse({"-s", "alpha", "-a", "some text"}, "s:g:a:l", true);
    EXPECT_EQ(0, p.r);
    // A global that a command sets before parsing. parse does not reset it, so the test puts it
    // back to 0 before going on.
    svc_forbid_long_group = 1;
    EXPECT_EQ(-9007, parse({"-g", "grp", "-l"}, "s:g:l").r);
    svc_forbid_long_group = 0;
    EXPECT_EQ(0, parse({"-g", "grp", "-l"}, "s:g:l").r);
    // The name is far longer than the 32 bytes that parse provides, so it must be refused before
    // it is copied.
    EXPECT_EQ(-9007, parse({"-s", std::string(2401, 'x')}, "s:").r);
}

TEST_F(Objects, ColonForm)
{
    SVCsubsys a = subsys("demo", "grp");
    strcpy(a.cmdargs, "-x 300");
    a.action = 1, a.multi = 1, a.contact = 2, a.signorm = 15, a.sigforce = 9, a.display = 0;
    ASSERT_EQ(0, addssys(&a));
    // The heading lists the fields in the order of the values below. The store's own fields, such
    // as _id, are not shown.
    const std::string names =
        "#subsysname:synonym:cmdargs:path:uid:auditid:standin:standout:standerr:action:multi:contact:svrkey:"
        "svrmtype:priority:signorm:sigforce:display:waittime:grpname:\n";
    const std::string uid = std::to_string(getuid());
    // Coded values are printed as the options that set them: action 1 is -R, multi 1 is -q,
    // contact 2 is -S and display 0 is -D. The numbers 15 and 9 are the signals, and an empty
    // field leaves nothing between its colons.
    std::string out = captured([] { svc_print_one_subsystem("demo"); });
    EXPECT_EQ(names + "demo::-x 300:/bin/sleep:0:" + uid +
                  ":/dev/console:/dev/console:/dev/console:-R:-q:-S:0:0:20:15:9:-D:20:grp:\n",
              out);
    // The defaults were not stored by addssys, so auditid is 0 here and not the caller's id.
    out = captured([] { svc_print_default_subsystem(); });
    EXPECT_EQ(names + "::::0:0:/dev/console:/dev/console:/dev/console:-O:-Q:-K:0:0:20:0:0:-d:20::\n", out);
    // An action without an option, here 7, is printed as its number. Contact 1 leaves its column
    // empty, and the key and message type follow it.
    SVCsubsys q = subsys("queue");
    q.contact = 1, q.svrkey = 4711, q.svrmtype = 3, q.action = 7;
    ASSERT_EQ(0, addssys(&q));
    out = captured([] { svc_print_all_subsystem(); });
    // The newline in front makes sure that the match begins a line.
    EXPECT_NE(std::string::npos, out.find("\nqueue:::/bin/sleep:0:" + uid +
                                          ":/dev/console:/dev/console:/dev/console:7:-Q::4711:3:20:0:0:-d:20::\n"))
        << out;
    add_notify("demo", "/usr/bin/logger demo");
    EXPECT_EQ("#notifyname:notifymethod:\ndemo:/usr/bin/logger demo:\n",
              captured([] { svc_print_one_notify("demo"); }));
    EXPECT_EQ("", captured([] { svc_print_one_notify("none"); })) << "nothing when there is none";
    add_subsvr("tcpip", "demo", 5);
    EXPECT_EQ("#sub_type:subsysname:sub_code:\ntcpip:demo:5:\n", captured([] { svc_print_all_subsvr(); }));
}

// Lookups take no store lock: they finish while another process holds it for a change,
// and beside a writer that keeps replacing a definition, every lookup finds one whole
// definition (before or after a change), never a mixture, nor none for one that stays.
TEST_F(Objects, LookupsBesideAWriter)
{
    // The two versions differ in group, synonym, path and arguments, so a record made of parts of
    // both would match neither.
    SVCsubsys before = subsys("flip", "ga", "fa"), after = subsys("flip", "gb", "fb");
    strcpy(before.cmdargs, "-a before");
    strcpy(after.path, "/bin/true");
    strcpy(after.cmdargs, "-a after");
    ASSERT_EQ(0, addssys(&before));
    // The change must replace the record already stored, so it needs that record's _id. auditid is
    // copied because addssys set it in before alone, and the whole records are compared later.
    after._id = before._id;
    after.auditid = before.auditid;
    add_subsvr("fliptype", "flip", 3);

    // Through held the child says that it has the lock, and through go the parent tells it to
    // stop. Without the first, the checks could run before the lock is taken.
    int go[2], held[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(held));
    pid_t holder = fork();
    if (holder == 0) {
        // Holds the lock as a change would, until told to let go.
        char c;
        // svc_vmq_init takes the lock, which then lasts until the process ends. _exit keeps the
        // child from running the exit handlers it inherited from the test program.
        _exit(svc_vmq_init() == 0 && write(held[1], "h", 1) == 1 && read(go[0], &c, 1) >= 0 ? 0 : 1);
    }
    char c;
    ASSERT_EQ(1, read(held[0], &c, 1));
    int lock = open(SVC_DB_LOCK, O_RDONLY);
    ASSERT_GE(lock, 0);
    // With LOCK_NB the call fails at once if the lock is taken, where it would otherwise wait for
    // a holder that is itself waiting for the parent.
    EXPECT_NE(0, flock(lock, LOCK_EX | LOCK_NB)) << "a writer still has the store to itself";
    // The holder still has the lock during these lookups. One that asked for it would wait here
    // for good, since the parent releases the holder only afterwards.
    SVCsubsys got;
    EXPECT_EQ(0, getssys("flip", &got));
    EXPECT_STREQ("-a before", got.cmdargs);
    SVCsubsvr sub;
    EXPECT_EQ(0, getsubsvr("fliptype", &sub));
    EXPECT_NE(std::string::npos, captured([] { svc_print_one_subsystem("flip"); }).find("\nflip:fa:-a before:"));
    ASSERT_EQ(1, write(go[1], "g", 1));
    int st = 0;
    ASSERT_EQ(holder, waitpid(holder, &st, 0));
    EXPECT_EQ(0, st);
    EXPECT_EQ(0, flock(lock, LOCK_EX | LOCK_NB)) << "the holder's lock went with it";
    // The parent has just taken the lock itself, and closing the file gives it back. It must do so
    // before the fork, or the writer would be kept out of the store.
    close(lock);

    pid_t writer = fork();
    if (writer == 0) {
        // Even rounds store after and odd ones before. The store holds before at the start, so
        // each round really changes the record, and round 399 ends with before again.
        for (int i = 0; i < 400; ++i) {
            SVCsubsys &next = i % 2 ? before : after;
            if (svc_vmq_init() != 0 || vmq_open_class(&SVCsubsys_CLASS) != 0 ||
                vmq_change_obj(&SVCsubsys_CLASS, &next) != 0)
                _exit(1);
            // Closing and releasing in each round makes it 400 separate changes, with lookups
            // possible during and between them.
            vmq_close_class(&SVCsubsys_CLASS);
            svc_vmq_terminate(1);
        }
        _exit(0);
    }
    int seen[2] = {0, 0}, bad = 0;
    // WNOHANG returns 0 as long as the writer runs, so the lookups go on for just that time and st
    // is filled at the end.
    while (waitpid(writer, &st, WNOHANG) == 0) {
        if (getssys("flip", &got) != 0) {
            ++bad;
            continue;
        }
        // The group decides which version the record claims to be, and the comparison then
        // requires the rest to agree with it.
        const bool b = strcmp(got.grpname, "ga") == 0;
        const SVCsubsys &want = b ? before : after;
        // Compares from subsysname to the end and leaves out the store's own fields in front. The
        // bytes behind the terminators count too, so a record has to come back byte for byte.
        if (memcmp(&got.subsysname, &want.subsysname, sizeof got - offsetof(SVCsubsys, subsysname)) != 0)
            ++bad;
        ++seen[b ? 0 : 1];
    }
    EXPECT_EQ(0, st) << "the writer's changes all went in";
    EXPECT_EQ(0, bad) << "a lookup found no definition or a mixture of two";
    // Guards against a run in which no lookup succeeded while the writer was at work. It does not
    // ask for both versions to be seen, since that depends on timing.
    EXPECT_GT(seen[0] + seen[1], 0);
}

} // namespace
