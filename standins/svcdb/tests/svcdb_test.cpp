// The object store stand-in through its C interface, on a private store directory:
// records and criteria, literal matching of hostile values, class files killed in the
// middle of a write, damaged files, the lock between processes and the method runner.
#include <gtest/gtest.h>

#include <vmq.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The three leading ints are the store's own 12 bytes. After them name fills 12 to 42, code sits
// at 42, value at 44 and method at 48, which makes 112 bytes, the record size the Descriptors test
// writes out as a number.
struct Rec {
    int _id, _reserved, _scratch;
    char name[30];
    short code;
    int value;
    char method[64];
};

// The store's own three ints are not listed, because a field list may only describe bytes from
// offset 12 on. Offsets come from offsetof, so a reordered Rec still agrees with its descriptor.
const VMQ_Field kFields[] = {
    {"name", VMQ_CHAR, offsetof(Rec, name), 30},
    {"code", VMQ_SHORT, offsetof(Rec, code), 2},
    {"value", VMQ_LONG, offsetof(Rec, value), 4},
    {"method", VMQ_METHOD, offsetof(Rec, method), 64},
};

// The 4 must equal the number of entries in kFields. The descriptor holds only pointers to the
// name and the field list, so both must outlive it; the callers pass string literals.
VMQ_Class make_class(const char *name)
{
    return VMQ_Class{VMQ_BEGIN_MAGIC, name, sizeof(Rec), 4, kFields, nullptr, VMQ_END_MAGIC};
}

// Starting from all zeroes gives _id 0, an empty method and zero bytes behind the name. snprintf
// cuts a name after 29 characters, so the field is always terminated.
Rec rec(const char *name, short code = 0, int value = 0)
{
    Rec r = {};
    snprintf(r.name, sizeof r.name, "%s", name);
    r.code = code;
    r.value = value;
    return r;
}

std::string crit_name(const std::string &name)
{
    char q[128];
    // Quoting doubles inner quotes and adds one at each end, so a name of n characters needs at
    // most 2n + 3 bytes; the longest used here has 40, which needs no more than 83.
    EXPECT_GT(vmq_quote(name.c_str(), q, sizeof q), 0);
    return std::string("name = ") + q;
}

// Names of every object matching crit, in store order; "FAIL" on failure.
std::vector<std::string> names(VMQ_Class *c, const std::string &crit)
{
    std::vector<std::string> out;
    Rec r;
    void *p = vmq_get_first(c, crit.c_str(), &r);
    // A search has two ways to stop: null when no object is left, VMQ_FAIL on an error. The name
    // is copied out at once because the next step fills the same record.
    while (p != nullptr && p != VMQ_FAIL) {
        out.emplace_back(r.name);
        p = vmq_get_next(c, &r);
    }
    // The marker goes last, so an error in the middle of a search cannot pass for a shorter but
    // valid list.
    if (p == VMQ_FAIL)
        out.push_back("FAIL");
    return out;
}

// Every test runs in its own new directory, so ids start afresh and no test sees another's class
// files. The path has to be set before the store is initialized and the class opened.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/svcdb_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        // The call hands back the previous path, which the caller has to free.
        char *prev = vmq_set_path(dir_.c_str());
        ASSERT_NE(VMQ_FAIL, static_cast<void *>(prev));
        free(prev);
        ASSERT_EQ(0, vmq_initialize());
        ASSERT_EQ(0, vmq_open_class(&cls_));
    }
    void TearDown() override
    {
        vmq_close_class(&cls_);
        vmq_terminate();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    // Skips "." and ".." along with any other name that starts with a dot. The order is whatever
    // readdir gives, so callers only look for names in the list.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        DIR *d = opendir(dir_.c_str());
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.emplace_back(e->d_name);
        closedir(d);
        return out;
    }
    std::string dir_;
    // The class name is also the name of its file: tests reach the data as dir_ + "/TestClass".
    VMQ_Class cls_ = make_class("TestClass");
};

TEST_F(Store, AddFindChangeRemove)
{
    EXPECT_TRUE(names(&cls_, "").empty()) << "a missing class file is an empty class";
    // 70000 does not fit in 16 bits and -1 has every bit set, so both values would show a long
    // field handled with the wrong width or sign.
    Rec a = rec("alpha", 3, 70000), b = rec("beta", 4, -1);
    snprintf(a.method, sizeof a.method, "/bin/true");
    int ida = vmq_add_obj(&cls_, &a), idb = vmq_add_obj(&cls_, &b);
    EXPECT_GT(ida, 0);
    EXPECT_GT(idb, ida);
    // Adding also writes the new id into the caller's record. The later change of b depends on
    // that, since it finds the object by _id.
    EXPECT_EQ(ida, a._id);

    EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), names(&cls_, ""));
    EXPECT_EQ((std::vector<std::string>{"beta"}), names(&cls_, "code = 4"));
    // A numeric field takes its value quoted or bare; the quoted text is converted to a number
    // before it is compared.
    EXPECT_EQ((std::vector<std::string>{"beta"}), names(&cls_, "value = '-1'"));
    EXPECT_EQ((std::vector<std::string>{"alpha"}), names(&cls_, "value=70000 AND name='alpha'"));
    EXPECT_TRUE(names(&cls_, "value = 70000 and name = 'beta'").empty());
    EXPECT_EQ((std::vector<std::string>{"alpha"}), names(&cls_, "method = '/bin/true'"));

    // A new record from the store when none is given; the caller frees it.
    Rec *fresh = static_cast<Rec *>(vmq_get_first(&cls_, "name = 'beta'", nullptr));
    ASSERT_NE(nullptr, fresh);
    ASSERT_NE(VMQ_FAIL, static_cast<void *>(fresh));
    EXPECT_EQ(idb, fresh->_id);
    EXPECT_EQ(-1, fresh->value);
    free(fresh);

    // Name and code both change while _id stays, so the same object is rewritten and keeps its
    // second place in store order.
    b.code = 9;
    snprintf(b.name, sizeof b.name, "gamma");
    EXPECT_EQ(0, vmq_change_obj(&cls_, &b));
    EXPECT_EQ((std::vector<std::string>{"alpha", "gamma"}), names(&cls_, ""));
    Rec ghost = rec("ghost");
    ghost._id = 999;
    EXPECT_EQ(-1, vmq_change_obj(&cls_, &ghost));
    EXPECT_EQ(VMQ_ENOOBJ, vmqerrno);

    // The result is the number of objects removed, so no match gives 0 and is not an error. The
    // empty criterion two lines on matches everything, which by then is alpha alone.
    EXPECT_EQ(0, vmq_rm_obj(&cls_, "name = 'nobody'"));
    EXPECT_EQ(1, vmq_rm_obj(&cls_, "code = 9"));
    EXPECT_EQ(1, vmq_rm_obj(&cls_, ""));
    EXPECT_TRUE(names(&cls_, "").empty());
    // Ids are never given twice, also after deletions.
    Rec c = rec("delta");
    // The class holds no records at this point, so an id above idb cannot come from the highest
    // one present; the next id has to survive in the store by itself.
    EXPECT_GT(vmq_add_obj(&cls_, &c), idb);
}

TEST_F(Store, ValuesAreLiterals)
{
    // Each value would change the search if it were pasted in raw. Quoted, the first one becomes
    // 'a'' or ''1''=''1', a single literal.
    const std::vector<std::string> hostile = {
        "a' or '1'='1", "a", "'", "''", "x' and name = 'a", "and", "a and", " a", "%s%n",
    };
    for (const std::string &n : hostile) {
        Rec r = rec(n.c_str());
        ASSERT_GT(vmq_add_obj(&cls_, &r), 0) << n;
    }
    // Exactly one hit is wanted for each value. "a", " a" and "a and" lie side by side, so
    // trimming blanks or comparing prefixes would return the wrong list.
    for (const std::string &n : hostile)
        EXPECT_EQ(std::vector<std::string>{n}, names(&cls_, crit_name(n))) << n;
    EXPECT_EQ(1, vmq_rm_obj(&cls_, crit_name("a' or '1'='1").c_str()));
    EXPECT_EQ(hostile.size() - 1, names(&cls_, "").size());
    EXPECT_EQ(std::vector<std::string>{"a"}, names(&cls_, crit_name("a")));
    // A value longer than the field matches nothing rather than a prefix.
    EXPECT_TRUE(names(&cls_, crit_name(std::string(40, 'a'))).empty());
    char small[4];
    EXPECT_EQ(-1, vmq_quote("abc", small, sizeof small)) << "'abc' needs 6 bytes";
}

TEST_F(Store, BadCriteria)
{
    Rec r = rec("one", 1, 1);
    ASSERT_GT(vmq_add_obj(&cls_, &r), 0);
    // Each string breaks one rule. A bare value must be a number, so name = one fails; after a
    // complete term only "and" may follow, which stops "or" and the second 1; a trailing "and"
    // lacks its term; the long row of nines is beyond 64 bits.
    for (const char *c : {"name = 'one", "name 'one'", "nosuch = 'x'", "name = one",
                          "name = 'one' or name = 'two'", "name = 'one' and", "code = 'x'",
                          "code = 1 1", "value = 99999999999999999999", "= 'x'", "name == 'one'"}) {
        EXPECT_EQ(VMQ_FAIL, vmq_get_first(&cls_, c, &r)) << c;
        EXPECT_EQ(VMQ_ECRIT, vmqerrno) << c;
        EXPECT_EQ(-1, vmq_rm_obj(&cls_, c)) << c;
    }
    // The record is still there, so none of the refused removals was taken for an empty criterion,
    // which would have deleted everything.
    EXPECT_EQ(1u, names(&cls_, "").size());
    // _id can be searched although no descriptor lists it. The first object of a new class gets id
    // 1.
    EXPECT_EQ(std::vector<std::string>{"one"}, names(&cls_, "_id = 1"));
    // The names() call just above ran its search to the end, so there is nothing left to continue.
    EXPECT_EQ(VMQ_FAIL, vmq_get_next(&cls_, &r)) << "no search in progress";
    EXPECT_EQ(VMQ_ENOSEARCH, vmqerrno);
}

TEST_F(Store, Descriptors)
{
    // Each row has one defect against a 112-byte record. A text of 30 bytes at offset 100 would
    // end at 130, and a long at offset 8 would lie on the store's own first 12 bytes.
    struct Case {
        const char *why;
        VMQ_Field f;
        const char *cls;
        unsigned magic;
    } cases[] = {
        {"short of size 4", {"x", VMQ_SHORT, 12, 4}, "C", VMQ_BEGIN_MAGIC},
        {"over the store fields", {"x", VMQ_LONG, 8, 4}, "C", VMQ_BEGIN_MAGIC},
        {"past the record", {"x", VMQ_CHAR, 100, 30}, "C", VMQ_BEGIN_MAGIC},
        {"unknown kind", {"x", 7, 12, 4}, "C", VMQ_BEGIN_MAGIC},
        {"class name with a slash", {"x", VMQ_LONG, 12, 4}, "../etc", VMQ_BEGIN_MAGIC},
        {"bad magic", {"x", VMQ_LONG, 12, 4}, "C", 1},
    };
    for (const Case &c : cases) {
        VMQ_Class k{c.magic, c.cls, 112, 1, &c.f, nullptr, VMQ_END_MAGIC};
        EXPECT_EQ(-1, vmq_open_class(&k)) << c.why;
    }
    // Field a covers bytes 12 to 21 and b begins at 20, so each is valid alone and only the pair
    // is wrong.
    const VMQ_Field overlap[] = {{"a", VMQ_CHAR, 12, 10}, {"b", VMQ_LONG, 20, 4}};
    VMQ_Class k{VMQ_BEGIN_MAGIC, "C", 112, 2, overlap, nullptr, VMQ_END_MAGIC};
    EXPECT_EQ(-1, vmq_open_class(&k));
    EXPECT_EQ(VMQ_EBADCLASS, vmqerrno);
    // A text without its NUL is refused, not stored.
    Rec r = rec("x");
    // Fills all 30 bytes including the last, a state rec() cannot produce because snprintf always
    // leaves a NUL.
    memset(r.name, 'x', sizeof r.name);
    EXPECT_LT(vmq_add_obj(&cls_, &r), 0);
    EXPECT_EQ(VMQ_EINVAL, vmqerrno);
}

TEST_F(Store, DamagedOrForeignFiles)
{
    Rec r = rec("one", 1, 1);
    ASSERT_GT(vmq_add_obj(&cls_, &r), 0);
    const std::string file = dir_ + "/TestClass";
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    // One record makes 32 + 4 * 44 + 112 = 320 bytes. With 319 the record part is 111 bytes, no
    // multiple of 112, and the decoder refuses the file.
    ASSERT_EQ(0, truncate(file.c_str(), st.st_size - 1));
    EXPECT_EQ(VMQ_FAIL, vmq_get_first(&cls_, "", &r));
    EXPECT_EQ(VMQ_ECORRUPT, vmqerrno);
    EXPECT_LT(vmq_add_obj(&cls_, &r), 0) << "a damaged class is never overwritten";
    struct stat after;
    ASSERT_EQ(0, stat(file.c_str(), &after));
    EXPECT_EQ(st.st_size - 1, after.st_size);

    // The same class name with another field list is another layout.
    unlink(file.c_str());
    // With the file gone the class counts as empty again, so this add writes a new, complete file
    // for the layout check.
    ASSERT_GT(vmq_add_obj(&cls_, &r), 0);
    // Record size and the name field agree with Rec; only the number of fields differs, 1 against
    // the 4 in the file.
    const VMQ_Field other[] = {{"name", VMQ_CHAR, 12, 30}};
    VMQ_Class k{VMQ_BEGIN_MAGIC, "TestClass", sizeof(Rec), 1, other, nullptr, VMQ_END_MAGIC};
    // Opening succeeds because the descriptor is valid by itself. The conflict shows only when the
    // file is read.
    ASSERT_EQ(0, vmq_open_class(&k));
    EXPECT_EQ(VMQ_FAIL, vmq_get_first(&k, "", nullptr));
    EXPECT_EQ(VMQ_ECORRUPT, vmqerrno);
    vmq_close_class(&k);

    char *text = nullptr;
    EXPECT_EQ(0, vmq_err_msg(VMQ_ECORRUPT, &text));
    EXPECT_NE(nullptr, strstr(text, "damaged"));
    EXPECT_EQ(-1, vmq_err_msg(4242, &text));
}

// A writer killed at random moments: every class stays readable and holds one of the
// states a complete write left, and leftovers of the killed writer disappear.
TEST_F(Store, KillDuringWrites)
{
    VMQ_Class second = make_class("Second");
    ASSERT_EQ(0, vmq_open_class(&second));
    // The fixed seed repeats the delays from run to run; where in a write the kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        pid_t pid = fork();
        // The child loops until it is killed. Its only other way out is _exit(1) after a failed
        // call, which the WIFSIGNALED check below tells apart from the kill.
        if (pid == 0) {
            for (int i = 0;; ++i) {
                Rec r = rec(("r" + std::to_string(i)).c_str(), static_cast<short>(i), i);
                // The order of the two adds matters: each one stores its id in r, and the change
                // below needs the id that belongs to second.
                if (vmq_add_obj(&cls_, &r) < 0 || vmq_add_obj(&second, &r) < 0)
                    _exit(1);
                // code equals i, so only the object of iteration 0 matches. Later calls remove
                // nothing and return 0, which is not a failure.
                if (i % 3 == 0 && vmq_rm_obj(&cls_, "code = 0") < 0)
                    _exit(1);
                r.value = -i;
                if (vmq_change_obj(&second, &r) < 0)
                    _exit(1);
            }
        }
        // Waits between 1000 and 20999 microseconds, so the kill can fall before the first write
        // as well as after many.
        usleep(1000 + rng() % 20000);
        kill(pid, SIGKILL);
        int status;
        // The writer must be gone before the classes are read, or the checks would race with its
        // last write.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
        for (VMQ_Class *c : {&cls_, &second}) {
            std::vector<std::string> got = names(c, "");
            // An empty list is fine, since the kill may come before the first add. names() puts
            // its failure marker last, so looking at the last entry is enough.
            EXPECT_TRUE(got.empty() || got.back() != "FAIL") << c->classname << " round " << round;
        }
        std::set<int> ids;
        Rec r;
        // insert reports false for an id already seen, so an object stored twice after a kill
        // would show here.
        for (void *p = vmq_get_first(&second, "", &r); p && p != VMQ_FAIL; p = vmq_get_next(&second, &r))
            EXPECT_TRUE(ids.insert(r._id).second);
    }
    // Leftovers are cleared by the next writer of a class, so each class gets one more add before
    // the directory is searched.
    Rec r = rec("last");
    ASSERT_GT(vmq_add_obj(&cls_, &r), 0);
    ASSERT_GT(vmq_add_obj(&second, &r), 0);
    for (const std::string &f : files())
        EXPECT_EQ(std::string::npos, f.find(".tmp.")) << "leftover " << f;
    vmq_close_class(&second);
}

// A writer that dies inside the write itself (the file size limit stops it halfway
// through the temporary file): the class keeps its last complete state and the next
// writer clears the remains.
TEST_F(Store, DeathInsideTheWrite)
{
    for (int i = 0; i < 20; ++i) {
        Rec r = rec(("r" + std::to_string(i)).c_str());
        ASSERT_GT(vmq_add_obj(&cls_, &r), 0);
    }
    // Twenty records make 32 + 176 + 20 * 112 = 2448 bytes, so the limit below is 1224 and the
    // image with a 21st record cannot fit.
    struct stat st;
    ASSERT_EQ(0, stat((dir_ + "/TestClass").c_str(), &st));
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit lim = {static_cast<rlim_t>(st.st_size / 2), static_cast<rlim_t>(st.st_size / 2)};
        // Writing on past the limit raises SIGXFSZ, whose default action ends the process. The
        // limit is set in the child alone, so the parent can still write.
        setrlimit(RLIMIT_FSIZE, &lim);
        Rec r = rec("never");
        vmq_add_obj(&cls_, &r);
        // Reached only if the add returns; the parent then sees a normal exit and the test fails.
        // _exit keeps the child from running the test program's exit handlers.
        _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGXFSZ, WTERMSIG(status));
    bool leftover = false;
    for (const std::string &f : files())
        leftover |= f.find(".tmp.") != std::string::npos;
    EXPECT_TRUE(leftover) << "the writer died before its rename";
    // Still r0 to r19 and no "never": the unfinished temporary file is not read as part of the
    // class.
    std::vector<std::string> got = names(&cls_, "");
    ASSERT_EQ(20u, got.size());
    EXPECT_EQ("r19", got.back());
    Rec r = rec("next");
    ASSERT_GT(vmq_add_obj(&cls_, &r), 0);
    EXPECT_EQ(21u, names(&cls_, "").size());
    for (const std::string &f : files())
        EXPECT_EQ(std::string::npos, f.find(".tmp.")) << "leftover " << f;
}

// Writers in several processes: none loses another's object.
TEST_F(Store, ConcurrentWriters)
{
    const int kProcs = 4, kEach = 40;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                // Process and index make every name different, from p0.0 to p3.39, so a lost or
                // doubled object can be told by name.
                Rec r = rec(("p" + std::to_string(p) + "." + std::to_string(i)).c_str());
                if (vmq_add_obj(&cls_, &r) < 0)
                    _exit(1);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> got = names(&cls_, "");
    // The count of 160 shows that nothing was lost, and the set of the same size that nothing was
    // stored twice.
    EXPECT_EQ(static_cast<size_t>(kProcs * kEach), got.size());
    EXPECT_EQ(got.size(), std::set<std::string>(got.begin(), got.end()).size());
}

TEST_F(Store, LockBetweenProcesses)
{
    const std::string file = dir_ + "/lockfile";
    int id = vmq_lock(file.c_str(), -1);
    ASSERT_GE(id, 0);
    // The attempt runs in a process of its own because the lock is meant to hold between
    // processes. It returns 0 when the child got the lock and 1 when it did not.
    auto child_try = [&](int timeout) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(vmq_lock(file.c_str(), timeout) >= 0 ? 0 : 1);
        int status;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(1, child_try(0));
    EXPECT_EQ(1, child_try(1));
    EXPECT_EQ(0, vmq_unlock(id));
    EXPECT_EQ(0, child_try(0));
    EXPECT_EQ(-1, vmq_unlock(id)) << "an id is released once";
    // The link leads to the same file that could be locked just before, so the refusal is due to
    // the link alone.
    symlink(file.c_str(), (dir_ + "/link").c_str());
    EXPECT_EQ(-1, vmq_lock((dir_ + "/link").c_str(), 0)) << "no lock through a link";
}

TEST_F(Store, RunMethod)
{
    char *out = nullptr, *err = nullptr;
    // The words become "$@", so printf repeats its format for "demo" and "grp;touch", and the
    // semicolon stays a plain character.
    EXPECT_EQ(0, vmq_run_method("printf '%s|'", "demo grp;touch", &out, &err));
    EXPECT_STREQ("demo|grp;touch|", out);
    EXPECT_STREQ("", err);
    free(out);
    free(err);
    EXPECT_EQ(3, vmq_run_method("echo oops >&2; exit 3", "a b", &out, &err));
    EXPECT_STREQ("", out);
    EXPECT_STREQ("oops\n", err);
    free(out);
    free(err);
    const std::string marker = dir_ + "/marker";
    // The argument is split at the blank into two words that "true" ignores. The marker would
    // appear only if the text were run as a command. Null for both outputs means the caller does
    // not want them.
    EXPECT_EQ(0, vmq_run_method("true", ("$(touch " + marker + ")").c_str(), nullptr, nullptr));
    EXPECT_NE(0, access(marker.c_str(), F_OK)) << "an argument reached the shell";
    EXPECT_EQ(-1, vmq_run_method("", "", nullptr, nullptr));
}

TEST_F(Store, TraceFile)
{
    const std::string file = dir_ + "/trace";
    // Tracing starts after SetUp has opened the class, so the open adds no line to the count
    // below.
    ASSERT_EQ(0, set_svcdb_trace_file(file.c_str()));
    Rec r = rec("line\nbreak");
    ASSERT_GT(vmq_add_obj(&cls_, &r), 0);
    names(&cls_, crit_name("line\nbreak"));
    ASSERT_EQ(0, set_svcdb_trace_file(nullptr));
    FILE *f = fopen(file.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char line[600];
    int lines = 0, gets = 0;
    while (fgets(line, sizeof line, f)) {
        ++lines;
        // The newline inside the value is written as "?", which keeps the entry on one line.
        gets += strstr(line, "vmq_get_first TestClass 'name = 'line?break''") != nullptr;
    }
    fclose(f);
    // One line for the add and one for vmq_get_first; the vmq_get_next call inside names() adds
    // none.
    EXPECT_EQ(2, lines) << "one line per operation, a newline in a value included";
    EXPECT_EQ(1, gets);
}

} // namespace
