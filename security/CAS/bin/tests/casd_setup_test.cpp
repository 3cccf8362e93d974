// The host key files and the first trusted host list, decided and made at start-up:
// every row of the decision over the key files and their temporary files, the list beside
// them, existing keys of another origin, a read-only key directory and an unsupported key
// method. White-box: the set-up step on files of the test's own.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <ffdc.h>

#include "casd.h"
#include "cas_internal.h"
#include "cas_test_util.h"

using namespace castest;
using namespace zt::casd;

namespace {

class Setup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fc_init_1(FC_LOG); }
    void SetUp() override { use(t_.path()); }
    void use(const std::string &dir)
    {
        casd__default_settings();
        priv_ = dir + "/k.qkf";
        pub_ = dir + "/k.pkf";
        list_ = dir + "/k.thl";
        strcpy(cas__hba_private_key_fname, priv_.c_str());
        strcpy(cas__hba_public_key_fname, pub_.c_str());
        strcpy(cas__hba_trusted_host_list_fname, list_.c_str());
        cas__hba_key_generation_method = kKeygenRsa512;
        casd__apply_key_files();
    }
    int setup()
    {
        cu_set_no_error_1();
        return cas__setup_has();
    }
    static bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }
    static mode_t mode_of(const std::string &p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> tmp;
        for (auto &e : entries(t_.path()))
            if (e.size() > 4 && e.compare(e.size() - 4, 4, ".tmp") == 0)
                tmp.push_back(e);
        return tmp;
    }
    TempDir t_;
    std::string priv_, pub_, list_;
};

TEST_F(Setup, AFreshNodeGetsAPairAndAListWithItsPublicKey)
{
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(mode_of(priv_), 0400u);
    EXPECT_EQ(mode_of(pub_), 0444u);
    EXPECT_EQ(read_file(priv_).size(), 12u + 131u); // RSA-512: 2k + 3 and k + 5 key bytes
    EXPECT_EQ(read_file(pub_).size(), 12u + 69u);
    EXPECT_EQ(mode_of(list_), 0444u);
    const Result names = run("/usr/bin/python3 " CAS_TEST_DIR "/thl_names.py " + list_ + " " + pub_);
    EXPECT_EQ(names.out, "localhost\nkey-matches\n"); // the loopback is this host's only address
    EXPECT_TRUE(temporaries().empty());
}

struct Row {
    const char *prepare; // a shell command run in the directory after a complete set-up
    int rc;
    int msgnum;          // 0: success
    bool new_pair;       // a new pair replaced the one made before
    bool new_list;       // the list was made again (for the pair there is now)
    const char *why;
};

TEST_F(Setup, TheDecisionOverKeyFilesTemporariesAndTheList)
{
    const Row rows[] = {
        {"rm k.pkf", 21, zt::cas::M_NO_PUBLIC, false, false, "private key alone"},
        {"rm k.qkf", 21, zt::cas::M_NO_PRIVATE, false, false, "public key alone"},
        {"rm k.pkf k.thl && echo half > k.pkf.tmp", 0, 0, true, true,
         "private key and a public temporary file: a replacement cut short"},
        {"rm k.pkf && echo half > k.pkf.tmp", 21, zt::cas::M_NO_PRIVATE, false, false,
         "the same beside a list made for the old pair"},
        {"rm k.qkf k.pkf", 21, zt::cas::M_NO_PRIVATE, false, false, "no keys beside a list"},
        {"rm k.thl", 0, 0, false, true, "keys without a list: only the list is made"},
        {": > k.thl", 0, 0, false, false, "keys and an empty list: left as it is"},
        {"rm k.qkf k.pkf && : > k.qkf", 21, zt::cas::M_NO_PRIVATE, false, false, "an empty private key"},
    };
    for (const Row &r : rows) {
        run("rm -f " + t_.path() + "/*");
        ASSERT_EQ(setup(), 0) << r.why;
        const std::string priv_before = read_file(priv_);
        ASSERT_EQ(run("cd " + t_.path() + " && " + r.prepare).status, 0) << r.why;
        const bool had_priv = exists(priv_), had_pub = exists(pub_);
        const std::string list_prepared = exists(list_) ? read_file(list_) : "<none>";
        EXPECT_EQ(setup(), r.rc) << r.why;
        if (r.msgnum != 0) {
            const Error e = current_error();
            EXPECT_EQ(e.msgnum, r.msgnum) << r.why;
            EXPECT_NE(e.text.find("\t" + t_.path() + "\n"), std::string::npos) << r.why << e.text;
            // A refused start makes nothing.
            EXPECT_EQ(exists(priv_), had_priv) << r.why;
            EXPECT_EQ(exists(pub_), had_pub) << r.why;
        }
        if (r.rc == 0) {
            EXPECT_EQ(read_file(priv_) != priv_before, r.new_pair) << r.why;
            EXPECT_TRUE(temporaries().empty()) << r.why;
        }
        if (r.new_list) {
            const Result names = run("/usr/bin/python3 " CAS_TEST_DIR "/thl_names.py " + list_ + " " + pub_);
            EXPECT_EQ(names.out, "localhost\nkey-matches\n") << r.why;
        } else {
            EXPECT_EQ(exists(list_) ? read_file(list_) : "<none>", list_prepared) << r.why;
        }
    }
}

TEST_F(Setup, KeysOfAnotherOriginAreUsedAsTheyAre)
{
    cas__hba_using_ssh_keys = 1;
    write_file(priv_, "private key of another origin", 0600);
    write_file(pub_, "its public key", 0644);
    EXPECT_EQ(setup(), 0);
    EXPECT_FALSE(exists(list_)); // nothing is made, not even a missing list
    unlink(pub_.c_str());
    EXPECT_EQ(setup(), 21);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_KEYF_ACCESS);
}

TEST_F(Setup, AReadOnlyKeyDirectoryAndAnUnsupportedMethod)
{
    const std::string ro = t_ / "ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    use(ro);
    EXPECT_EQ(setup(), 21);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_QKEY_DIR);
    umount(ro.c_str());
    use(t_.path());
    cas__hba_key_generation_method = 0x2003;
    EXPECT_EQ(setup(), 23);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_KEYGEN);
    EXPECT_FALSE(exists(priv_));
}

} // namespace
