// Identity mapping on a harnessed host: real map files in /var/zt/cfg and
// /usr/sbin/kestiv/cfg, the test mechanism's translator (registered by its mpm_init), and
// the cluster keywords over a real ztsec.nodeinfo.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include <cu_error.h>
#include <ztidm.h>

#include "idm_test_util.h"

namespace {

// Writes map files at their real paths, maps identities through the exported calls and compares
// the result code and the local name. The Environment loads the test mechanism first, whose
// mpm_init registers the translator that the mappings rely on. The Mapping fixture removes the map
// files and the membership file around each test, so a test sees only the entries it writes. Its
// map helper makes the mapping calls, checks the form of the output and frees it.
const std::string kLocal = "/var/zt/cfg/ztsec_map.local";
const std::string kGlobal = "/var/zt/cfg/ztsec_map.global";
const std::string kDefault = "/usr/sbin/kestiv/cfg/ztsec_map.global";
const std::string kNodeinfo = "/var/zt/cfg/ztsec.nodeinfo";


class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(system("mkdir -p /var/zt/cfg /usr/sbin/kestiv/cfg"), 0);
        // The module is never closed: the registered routines lie inside it and are called until
        // the last test ends.
        void *module = dlopen(TESTMECH_PATH, RTLD_NOW);
        ASSERT_NE(module, nullptr) << dlerror();
        reinterpret_cast<void (*)()>(dlsym(module, "mpm_init"))();
    }
};

const auto *env = ::testing::AddGlobalTestEnvironment(new Environment);

class Mapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string &p : {kLocal, kGlobal, kDefault, kNodeinfo})
            unlink(p.c_str());
    }
    // Removing the files afterwards too keeps them from tests outside this fixture.
    void TearDown() override { SetUp(); }

    // The result and the mapped name ("" for none).
    static std::pair<int, std::string> map(const char *netid, const char *mnemonic = "test")
    {
        // Starts with a length of 7 and an invalid pointer, so a routine that left the output
        // alone would not pass for one that gave no mapping.
        sec_buffer_desc out = {7, reinterpret_cast<void *>(1)};
        const int rc = sec_idm_map_identity(mnemonic, netid, &out);
        std::string name;
        if (out.value != nullptr) {
            name = static_cast<char *>(out.value);
            // The length counts the terminating NUL: "dave" comes with 5.
            EXPECT_EQ(out.length, zt_int32_t(name.size() + 1));
            free(out.value);
        } else {
            EXPECT_EQ(out.length, 0);
        }
        return {rc, name};
    }
};

using Result = std::pair<int, std::string>;

TEST_F(Mapping, NoMapFileAtAll)
{
    EXPECT_EQ(map("bob@hostA"), Result(37, ""));
    EXPECT_EQ(error_msg(), 9); // 2650-652
}

TEST_F(Mapping, TheLocalEntryDecidesBeforeTheGlobalOne)
{
    write_file(kLocal, "test:bob@hostA=localbob\n");
    write_file(kGlobal, "test:bob@hostA=globalbob\ntest:ann@hostA=globalann\n");
    write_file(kDefault, "test:ann@hostA=defaultann\n");
    EXPECT_EQ(map("bob@hostA"), Result(0, "localbob"));
    // The local file has no entry for ann, so the global one decides; the default file is not used
    // while the global one exists.
    EXPECT_EQ(map("ann@hostA"), Result(0, "globalann"));
    unlink(kGlobal.c_str());
    EXPECT_EQ(map("ann@hostA"), Result(0, "defaultann")) << "the default global file";
    unlink(kLocal.c_str());
    // No entry for bob: the outcome of the last entry tried, whose rule did not match.
    EXPECT_EQ(map("bob@hostA"), Result(0, ""));
}

TEST_F(Mapping, ADenialFirstGivesNoMapping)
{
    write_file(kLocal, "test:!carol@hostA\ntest:carol@hostA=carol\ntest:dave@hostA=dave\n");
    // Entries are tried in file order, so the denial ends the search before the mapping of the
    // same identity on the next line. The result is still 0, with no name.
    EXPECT_EQ(map("carol@hostA"), Result(0, ""));
    EXPECT_EQ(map("dave@hostA"), Result(0, "dave"));
}

TEST_F(Mapping, WildcardsAndTheTokenTheyGive)
{
    write_file(kLocal,
               "# comments, other mechanisms and lines of neither form are passed over\n"
               "unix:*@*=root\n"
               "test *@*=root\n"
               "test:a*b*@hostB=twostars\n"
               "test:*@*.example=guest\n"
               "test:*@hostB=*\n"
               "test:admin*@hostC=*\n"
               "test:nobody=x\n");
    // The host hostB does not fit *.example, so the entry *@hostB=* applies. Its wildcard token is
    // the user, and the mapped name is the id's token there, eve.
    EXPECT_EQ(map("eve@hostB"), Result(0, "eve"));
    // Taken as a pattern, a*b* would fit abcb and give twostars; the name shows that the later
    // entry decided.
    EXPECT_EQ(map("abcb@hostB"), Result(0, "abcb")) << "a rule of two wildcards is skipped";
    EXPECT_EQ(map("frank@lab.example"), Result(0, "guest"));
    // The whole token is given, admin2, not just the 2 that the star stands for.
    EXPECT_EQ(map("admin2@hostC"), Result(0, "admin2"));
    // Only the name is compared, because the code is the translator's result for the last entry
    // tried, the one without a host.
    EXPECT_EQ(map("user@hostC").second, "");
    EXPECT_EQ(map("eve@hostB", "unix").first, 22) << "no translator for unix";
    EXPECT_EQ(error_msg(), 17); // 2650-660
}

TEST_F(Mapping, AnInvalidIdentityEndsTheSearch)
{
    write_file(kLocal, "test:*@*=anyone\n");
    // The entry *@* would accept any user and host, so 31 shows that the identity itself was
    // refused: here the @ is missing, and below the host is empty.
    EXPECT_EQ(map("noatsign").first, 31);
    EXPECT_EQ(map("trailing@").first, 31);
    EXPECT_EQ(map("x@y"), Result(0, "anyone"));
}

TEST_F(Mapping, ALongLineIsSkippedWhole)
{
    // A comment of more than 1023 characters whose tail looks like an entry.
    const std::string tail = "test:mallory@hostA=root";
    // The comment line has 1101 characters. The next line has exactly 1023, 5 for the mnemonic and
    // colon, 1014 for the user and 4 for the rest, and so must still be read.
    write_file(kLocal, "#" + std::string(1100 - tail.size(), 'x') + tail + "\n" +
                           "test:" + std::string(1014, 'y') + "@h=z\n" + // 1023 characters
                           "test:mallory@hostA=mallory\n");
    EXPECT_EQ(map("mallory@hostA"), Result(0, "mallory"));
    EXPECT_EQ(map((std::string(1014, 'y') + "@h").c_str()), Result(0, "z"));
}

TEST_F(Mapping, AChangedFileIsReadAgainAndAnUnchangedOneIsKept)
{
    write_file(kLocal, "test:gina@hostA=one\n");
    EXPECT_EQ(map("gina@hostA"), Result(0, "one"));
    write_file(kLocal, "test:gina@hostA=two\n"); // same size, another file
    EXPECT_EQ(map("gina@hostA"), Result(0, "two"));
    // Rewritten in place with the same size and its times put back: not read again.
    struct stat before;
    ASSERT_EQ(stat(kLocal.c_str(), &before), 0);
    {
        // Opening for both reading and writing does not truncate or replace the file, so the inode
        // stays. The block closes the stream before the times are put back; a later flush would
        // change the modification time again.
        std::ofstream out(kLocal, std::ios::in | std::ios::out);
        out << "test:gina@hostA=six\n";
    }
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, kLocal.c_str(), times, 0), 0);
    // Size, inode and modification time are as before, so the entry read earlier still answers
    // although the file now says six.
    EXPECT_EQ(map("gina@hostA"), Result(0, "two"));
    write_file(kGlobal, "test:hank@hostA=hank\n");
    EXPECT_EQ(map("hank@hostA"), Result(0, "hank")) << "a file that appears";
}

TEST_F(Mapping, AFileOthersMayWriteIsNotUsed)
{
    write_file(kLocal, "test:*@*=root\n", 0666);
    // The entry would match, but the file is refused as a whole, so no name comes back.
    EXPECT_EQ(map("ivan@hostA"), Result(12, ""));
    EXPECT_EQ(error_msg(), 10); // 2650-653
    write_file(kLocal, "test:*@*=ivan\n", 0644);
    EXPECT_EQ(map("ivan@hostA"), Result(0, "ivan"));
}

TEST_F(Mapping, ClusterKeywords)
{
    write_file(kNodeinfo, "NODE:\nNAME: nodeA\nADDRESS: 10.1.2.3\nCLUSTER: blue\n");
    write_file(kLocal, "test:*@<any_cluster>=*\ntest:*@*=outsider\n");
    // The first two identities match the keyword through the listed name and the listed address.
    // The third host is in no cluster, so the search goes on to the catch-all entry.
    EXPECT_EQ(map("jo@nodeA"), Result(0, "jo"));
    EXPECT_EQ(map("jo@10.1.2.3"), Result(0, "jo"));
    EXPECT_EQ(map("jo@10.9.9.9"), Result(0, "outsider"));
}

TEST_F(Mapping, ManyThreadsMapWhileTheFileChanges)
{
    write_file(kLocal, "test:*@*=*\n");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // t is captured by value, as the loop variable changes while the threads run. Each
            // thread has its own user name, so a result that belongs to another thread is noticed.
            const std::string id = "user" + std::to_string(t) + "@h";
            while (!stop) {
                const Result r = map(id.c_str());
                if (r.first != 0 || (r.second != "user" + std::to_string(t) && r.second != "fixed"))
                    ++wrong;
            }
        });
    // Even rounds map each user to itself and odd ones to fixed, so these are the only two names a
    // thread may see.
    for (int i = 0; i < 50; ++i)
        write_file(kLocal, i % 2 ? "test:*@*=fixed\n" : "test:*@*=*\n");
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Interface, ArgumentsAndTheRegisteredRoutines)
{
    sec_buffer_desc out = {};
    EXPECT_EQ(sec_idm_map_identity("", "a@b", &out), 4);
    EXPECT_EQ(error_msg(), 7); // 2650-650
    EXPECT_EQ(sec_idm_map_identity("test", nullptr, &out), 4);
    EXPECT_EQ(sec_idm_map_identity("test", "a@b", nullptr), 4);
    // The null routines are wrong as well, but the type is checked first.
    EXPECT_EQ(sec_idm_register_translator(2, "x", nullptr, nullptr), 4);
    sec_idm_native_translator t = nullptr;
    sec_idm_native_cleanup c = nullptr;
    EXPECT_EQ(_sec_idm_get_translator("test", &t, &c), 0);
    EXPECT_NE(t, nullptr);
    EXPECT_NE(c, nullptr);
    // Cleared so that the next call, for an unknown mnemonic, shows that it leaves the output
    // unchanged and still returns 0.
    t = nullptr;
    EXPECT_EQ(_sec_idm_get_translator("nothing", &t, &c), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(_sec_idm_get_translator("test", nullptr, &c), 4);
    // The invalid pointer and the count of 5 must be overwritten, which shows that success with no
    // groups sets both outputs.
    char **groups = reinterpret_cast<char **>(1);
    zt_uint32_t count = 5;
    char id[] = "x";
    sec_buffer_desc ident = {2, id};
    EXPECT_EQ(sec_idm_get_groups(&ident, &groups, &count), 0);
    EXPECT_EQ(groups, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sec_idm_get_groups(nullptr, &groups, &count), 4);
}

} // namespace
