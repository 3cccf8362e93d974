// The pieces of the host-based service without a daemon: the RSA block transform (its
// blocks checked against Python's own modular power), DES session keys, and credentials
// made and verified with host key files and a trusted host list of the test's own
// (ZTSEC_TESTING_* name them), with the rules that refuse them.
#include <array>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cu_error.h>
#include <ztsec_has.h>
#include <ztsec_has_int.h>

#include "hba_internal.h"

using namespace zt::casd::hba;

namespace {

int error_msg()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    const int n = e != nullptr ? e->cu_msg_num : -1;
    cu_rel_error_1(e);
    return n;
}

std::string hex(const unsigned char *p, size_t n)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

std::string run(const std::string &command)
{
    std::string out;
    FILE *f = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

Secret key_of(sec_host_token_t token)
{
    return Secret(static_cast<unsigned char *>(token->value) + 8, size_t(token->length - 8));
}

// A host of the test's own: a key pair in files under a private directory, and a trusted
// host list that names this host "hostA" with its own public key.
class Host : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/hbatestXXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("ZTSEC_TESTING_PVTK_FILE", (dir_ + "/key.qkf").c_str(), 1);
        setenv("ZTSEC_TESTING_PUBK_FILE", (dir_ + "/key.pkf").c_str(), 1);
        setenv("ZTSEC_TESTING_THL_FILE", (dir_ + "/hosts.thl").c_str(), 1);
        ASSERT_EQ(sec_generate_rsa_localhost_token(SEC_HOSTID_RSA512, &private_, &public_), 0);
        for (auto [token, name] : {std::pair{private_, "/key.qkf"}, {public_, "/key.pkf"}}) {
            const std::string path = dir_ + name;
            const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
            ASSERT_EQ(sec__record_hostid_token(token, path.c_str(), fd), 0);
            close(fd);
        }
        close(open((dir_ + "/hosts.thl").c_str(), O_CREAT | O_RDWR, 0600));
        ASSERT_EQ(sec_store_host_token("hostA", public_), 0);
    }
    static void TearDownTestSuite()
    {
        sec_release_host_token(&private_);
        sec_release_host_token(&public_);
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override { hba__forget_credentials(); }

    static std::string dir_;
    static sec_host_token_t private_, public_;
};
std::string Host::dir_;
sec_host_token_t Host::private_ = nullptr;
sec_host_token_t Host::public_ = nullptr;

TEST_F(Host, BlocksAreTheKeysModularPowerOfTheFramedData)
{
    const Secret pub = key_of(public_);
    ASSERT_EQ(hba__block_length(pub), 64u);
    // The modulus: key bytes 3 to 66 of the public form 0x12.
    const std::string n = hex(pub.data() + 3, 64);
    struct Case {
        size_t length;
        size_t blocks;
    };
    for (const Case c : {Case{8, 1}, Case{62, 1}, Case{63, 2}, Case{124, 2}, Case{125, 3}}) {
        Secret data(c.length);
        for (size_t i = 0; i < c.length; ++i)
            data.data()[i] = uint8_t(i * 7 + 1);
        const std::string plain = hex(data.data(), data.size());
        ASSERT_EQ(hba__crypt_encdata(pub, &data), 0);
        ASSERT_EQ(data.size(), c.blocks * 64) << c.length;
        // Each block: 00 | 62 bytes of data, the last zero-filled | FF, cubed modulo n.
        const std::string python =
            "python3 -c \"import sys; n=int('" + n + "',16); d=bytes.fromhex('" + plain + "');"
            "d+=bytes(-len(d)%62); print(''.join(pow(int.from_bytes(b'\\0'+d[i:i+62]+b'\\xff','big'),3,n)"
            ".to_bytes(64,'big').hex() for i in range(0,len(d),62)))\"";
        EXPECT_EQ(hex(data.data(), data.size()), run(python)) << c.length;
    }
}

TEST_F(Host, ThePrivateKeyOpensWhatThePublicKeySealedAndChecksEveryFrame)
{
    const Secret pub = key_of(public_), priv = key_of(private_);
    Secret data("eight by", 8);
    ASSERT_EQ(hba__crypt_encdata(pub, &data, true), 0);
    Secret sealed(data.data(), data.size());
    ASSERT_EQ(hba__crypt_decdata(priv, &data), 0);
    ASSERT_EQ(data.size(), 62u);
    EXPECT_EQ(memcmp(data.data(), "eight by", 8), 0);

    // Random fill: sealing the same key twice gives two different blocks.
    Secret again("eight by", 8);
    ASSERT_EQ(hba__crypt_encdata(pub, &again, true), 0);
    EXPECT_NE(memcmp(again.data(), sealed.data(), 64), 0);

    Secret part(sealed.data(), 63);
    EXPECT_EQ(hba__crypt_decdata(priv, &part), E_INTERNAL) << "not whole blocks";
    EXPECT_EQ(error_msg(), M_PARAM);
    Secret flipped(sealed.data(), 64);
    flipped.data()[10] ^= 1;
    EXPECT_EQ(hba__crypt_decdata(priv, &flipped), E_RSA) << "the frame bytes do not come back";
    Secret none;
    EXPECT_EQ(hba__crypt_decdata(Secret(), &none), E_RSA);
}

// The private key the service uses is the file's key in its Chinese-remainder form: its
// factors multiply to the modulus and it transforms a block as Python's pow with d does.
TEST_F(Host, ThePrivateKeyInUseIsTheFilesKeyInChineseRemainderForm)
{
    const Secret pub = key_of(public_), priv = key_of(private_);
    ASSERT_EQ(priv.data()[0], 17);
    Secret local;
    ASSERT_EQ(hba__crypt_get_local_id(1, &local), 0);
    ASSERT_EQ(local.size(), 3u + 5 * 32);
    EXPECT_EQ(local.data()[0], 16);
    const std::string n = hex(priv.data() + 3, 64), d = hex(priv.data() + 67, 64);
    const std::string p = hex(local.data() + 3, 32), q = hex(local.data() + 35, 32);
    EXPECT_EQ(run("python3 -c \"print(int('" + p + "',16)*int('" + q + "',16) == int('" + n +
                  "',16) and int('" + p + "',16) > int('" + q + "',16))\""),
              "True");
    Secret data(124);
    for (size_t i = 0; i < data.size(); ++i)
        data.data()[i] = uint8_t(i * 13 + 5);
    const std::string plain = hex(data.data(), data.size());
    ASSERT_EQ(hba__crypt_encdata(local, &data), 0);
    const std::string python =
        "python3 -c \"n=int('" + n + "',16); e=int('" + d + "',16); d=bytes.fromhex('" + plain + "');"
        "print(''.join(pow(int.from_bytes(b'\\0'+d[i:i+62]+b'\\xff','big'),e,n)"
        ".to_bytes(64,'big').hex() for i in range(0,len(d),62)))\"";
    EXPECT_EQ(hex(data.data(), data.size()), run(python));
    ASSERT_EQ(hba__crypt_decdata(pub, &data), 0);
    EXPECT_EQ(hex(data.data(), data.size()), plain);

    // A public key of another pair gives no such form.
    sec_host_token_t other_priv = nullptr, other_pub = nullptr;
    ASSERT_EQ(sec_generate_rsa_localhost_token(SEC_HOSTID_RSA512, &other_priv, &other_pub), 0);
    Secret crt;
    EXPECT_EQ(hba__crypt_crt_form(priv, key_of(other_pub), &crt), -1);
    EXPECT_EQ(hba__crypt_crt_form(priv, pub, &crt), 0);
    EXPECT_EQ(crt.size(), local.size());
    sec_release_host_token(&other_priv);
    sec_release_host_token(&other_pub);
}

TEST_F(Host, SessionKeysHaveOddParityAndAreNeverWeak)
{
    for (int i = 0; i < 2000; ++i) {
        Secret key;
        ASSERT_EQ(hba__skey_create_new(&key), 0);
        ASSERT_EQ(key.size(), 8u);
        for (size_t b = 0; b < 8; ++b)
            ASSERT_EQ(__builtin_popcount(key.data()[b]) % 2, 1);
        ASSERT_EQ(cas__des_is_weak_key(key.data()), 0);
    }
    const unsigned char weak[8] = {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE};
    EXPECT_EQ(cas__des_is_weak_key(weak), 1);
}

struct Made {
    sec_buffer_desc creds = {0, nullptr};
    Secret key;
    ~Made() { cas__safe_free(creds.value, size_t(creds.length)); }
};

// Credentials of alice (or another) on hostA for bob on hostA, with a sealed session key.
void make(Made *m, const User &alice = User{1001, "alice", "hostA"})
{
    const User bob{1002, "bob", "hostA"};
    ASSERT_EQ(hba__skey_create_new(&m->key), 0);
    Secret sealed;
    zt_uint32_t type = 0;
    ASSERT_EQ(hba__skey_construct(bob, m->key, &type, &sealed), 0);
    EXPECT_EQ(type, SEC_KT_DES_MD5);
    EXPECT_EQ(sealed.size(), 64u);
    ASSERT_EQ(hba__acquire_creds(alice, bob, &sealed, type, 0, &m->creds), 0);
}

TEST_F(Host, CredentialsNameTheirOriginatorToTheirTargetOnceAndCarryTheKey)
{
    Made m;
    make(&m);
    const User bob{1002, "bob", "hostA"}, carol{1003, "carol", "hostA"};
    const time_t now = time(nullptr);
    Verified v;
    EXPECT_EQ(hba__creds_authentiate(carol, m.creds, 0, now, &v), E_MISMATCH);
    EXPECT_EQ(error_msg(), M_MISMATCH);
    ASSERT_EQ(hba__creds_authentiate(bob, m.creds, 0, now, &v), 0);
    EXPECT_EQ(v.identity, "alice@hostA");
    EXPECT_EQ(v.target, "bob@hostA");
    EXPECT_EQ(v.key_type, SEC_KT_DES_MD5);
    ASSERT_EQ(v.key.size(), 8u);
    EXPECT_EQ(memcmp(v.key.data(), m.key.data(), 8), 0);
    EXPECT_TRUE(v.has_originator);
    EXPECT_EQ(v.originator.name, "alice");

    Verified again;
    EXPECT_EQ(hba__creds_authentiate(bob, m.creds, 0, now, &again), E_CREDS) << "a replay";
    EXPECT_EQ(error_msg(), M_BAD_CREDS);
}

// The share of the cache is the originator's, whoever verifies: bob's server refuses
// alice beyond hers and still takes carol's.
TEST_F(Host, CredentialsCountInTheirOriginatorsShare)
{
    hba__set_replay_bound(16);
    const User bob{1002, "bob", "hostA"}, carol{1003, "carol", "hostA"};
    const time_t now = time(nullptr);
    for (int i = 0; i < 3; ++i) {
        Made m;
        make(&m);
        Verified v;
        EXPECT_EQ(hba__creds_authentiate(bob, m.creds, 0, now, &v), i < 2 ? 0 : E_CREDS) << i;
        EXPECT_EQ(v.key.size(), i < 2 ? 8u : 0u) << i;
    }
    EXPECT_EQ(error_msg(), M_BAD_CREDS);
    Made m;
    make(&m, carol);
    Verified v;
    EXPECT_EQ(hba__creds_authentiate(bob, m.creds, 0, now, &v), 0);
    EXPECT_EQ(v.identity, "carol@hostA");
    EXPECT_EQ(hba__replay_live("alice@hostA"), 2u);
    hba__set_replay_bound(0);
}

// The cache on its own, with a clock of the test's.
std::array<unsigned char, 20> digest(uint32_t n)
{
    std::array<unsigned char, 20> d{};
    for (int i = 0; i < 5; ++i)
        memcpy(d.data() + 4 * i, &n, 4); // every word differs, the first too
    return d;
}

constexpr time_t t0 = 1700000000;

// Replays refused while live, each originator held to its share (an eighth of the bound)
// while the others go on, a full cache refusing everyone new, and entries leaving in the
// second after their last.
TEST(ReplayCache, RepliesSharesAndExpiry)
{
    using R = Remembered;
    hba__forget_credentials();
    hba__set_replay_bound(16); // a share of 2
    struct Step {
        const char *who;
        uint32_t digest;
        time_t expires, now;
        R outcome;
        const char *why;
    } steps[] = {
        {"alice@hostA", 1, t0 + 300, t0, R::fresh, "new"},
        {"alice@hostA", 1, t0 + 300, t0, R::replay, "a replay"},
        {"bob@hostA", 1, t0 + 300, t0, R::replay, "a replay, whoever sends it"},
        {"alice@hostA", 2, t0 + 10, t0, R::fresh, "her second fills her share"},
        {"alice@hostA", 3, t0 + 300, t0, R::over_share, "over her share"},
        {"alice@hostB", 3, t0 + 300, t0, R::fresh, "alice of another host is another originator"},
        {"bob@hostA", 4, t0 + 300, t0, R::fresh, "bob goes on"},
        {"alice@hostA", 2, t0 + 10, t0 + 10, R::replay, "live through its last second"},
        {"alice@hostA", 5, t0 + 300, t0 + 10, R::over_share, "so still her share"},
        {"alice@hostA", 5, t0 + 300, t0 + 11, R::fresh, "2 has gone: room in her share"},
        {"alice@hostA", 2, t0 + 10, t0 + 11, R::fresh, "out of the window: nothing kept"},
        {"alice@hostA", 6, t0 + 300, t0 + 12, R::over_share, "1 and 5 are live"},
    };
    for (const Step &s : steps)
        EXPECT_EQ(hba__remember_credentials(digest(s.digest).data(), s.who, s.expires, s.now), s.outcome)
            << s.who << " " << s.digest << " at +" << (s.now - t0) << ": " << s.why;
    EXPECT_EQ(hba__replay_live(""), 4u);
    EXPECT_EQ(hba__replay_live("alice@hostA"), 2u);

    // Twelve more fill the bound of 16; then nobody new is taken, whatever their share.
    for (uint32_t i = 0; i < 12; ++i)
        ASSERT_EQ(hba__remember_credentials(digest(100 + i).data(), "u" + std::to_string(i / 2),
                                            t0 + 400, t0 + 20), R::fresh) << i;
    EXPECT_EQ(hba__remember_credentials(digest(200).data(), "carol@hostA", t0 + 400, t0 + 20), R::full);
    EXPECT_EQ(hba__remember_credentials(digest(200).data(), "bob@hostA", t0 + 400, t0 + 20), R::full);
    // alice's 1 and 5, bob's 4 and alice@hostB's 3 expire at +300: four places again.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(hba__remember_credentials(digest(300 + i).data(), "carol" + std::to_string(i),
                                            t0 + 700, t0 + 301), R::fresh) << i;
    EXPECT_EQ(hba__replay_live("alice@hostA"), 0u);
    EXPECT_EQ(hba__remember_credentials(digest(400).data(), "dave", t0 + 700, t0 + 301), R::full);
    // A clock that goes back keeps every entry (a replay stays refused) and goes on.
    EXPECT_EQ(hba__remember_credentials(digest(300).data(), "carol0", t0 + 700, t0 + 100), R::replay);
    EXPECT_EQ(hba__remember_credentials(digest(401).data(), "dave", t0 + 700, t0 + 401), R::fresh)
        << "the twelve of +20 expired at +400";
    EXPECT_EQ(hba__replay_live(""), 5u);
    hba__forget_credentials();
    hba__set_replay_bound(0);
}

// What the entries take, as authd.cfg states it: 28 bytes an entry and 4 a bucket (a
// power of two), the array growing up to the bound and given back once it has emptied.
TEST(ReplayCache, MemoryFollowsTheLiveEntries)
{
    hba__forget_credentials();
    const size_t wheel = 1024 * 4, bound = 100000;
    hba__set_replay_bound(long(bound));
    for (uint32_t i = 0; i < bound; ++i)
        ASSERT_EQ(hba__remember_credentials(digest(i + 10).data(), "user" + std::to_string(i % 8),
                                            t0 + 300, t0), Remembered::fresh) << i;
    EXPECT_EQ(hba__replay_bytes(), bound * 28 + 131072 * 4 + wheel);
    EXPECT_EQ(hba__remember_credentials(digest(7).data(), "another", t0 + 300, t0), Remembered::full);
    for (uint32_t i = 0; i < bound; i += 997)
        EXPECT_EQ(hba__remember_credentials(digest(i + 10).data(), "another", t0 + 300, t0 + 1),
                  Remembered::replay) << i;
    EXPECT_EQ(hba__remember_credentials(digest(7).data(), "another", t0 + 900, t0 + 600), Remembered::fresh);
    EXPECT_EQ(hba__replay_bytes(), 1024 * 28 + 1024 * 4 + wheel);
    hba__forget_credentials();
    hba__set_replay_bound(0);
}

std::vector<std::string> logged;
void keep_record(const char *text)
{
    logged.push_back(text);
}

// A refusal record at most once a minute for each originator over its share (with the
// refusals since its last), once a minute for all refused by a full cache, and names
// that cannot put a control character into the log.
TEST(ReplayCache, RefusalsAreLoggedOnceAMinutePerOriginator)
{
    using R = Remembered;
    hba__forget_credentials();
    hba__set_replay_bound(16);
    hba__set_replay_log(keep_record);
    logged.clear();
    uint32_t d = 1;
    const std::string evil = "ev\nil@host", longer = std::string(40, 'x') + "@host";
    const std::string who[] = {"alice@hostA", evil, longer};
    for (const std::string &w : who)
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(hba__remember_credentials(digest(d++).data(), w, t0 + 300, t0), R::fresh);
    for (time_t t = 0; t <= 60; ++t)
        for (const std::string &w : who)
            ASSERT_EQ(hba__remember_credentials(digest(d++).data(), w, t0 + 300, t0 + t), R::over_share);
    const std::string cut = std::string(32, 'x'); // the record keeps a name's first 32 bytes
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "authd: replay cache share full (2 live), 1 refused: alice@hostA",
                          "authd: replay cache share full (2 live), 1 refused: ev\\x0ail@host",
                          "authd: replay cache share full (2 live), 1 refused: " + cut,
                          "authd: replay cache share full (2 live), 60 refused: alice@hostA",
                          "authd: replay cache share full (2 live), 60 refused: ev\\x0ail@host",
                          "authd: replay cache share full (2 live), 60 refused: " + cut,
                      }));
    logged.clear();
    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_EQ(hba__remember_credentials(digest(1000 + i).data(), "u" + std::to_string(i / 2),
                                            t0 + 300, t0 + 61), R::fresh);
    for (time_t t = 61; t <= 121; t += 30)
        for (const char *w : {"carol@hostA", "dave@hostA"})
            EXPECT_EQ(hba__remember_credentials(digest(d++).data(), w, t0 + 300, t0 + t), R::full);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "authd: replay cache full (16 live), 1 refused, last: carol@hostA",
                          "authd: replay cache full (16 live), 4 refused, last: carol@hostA",
                      }));
    hba__set_replay_log(nullptr);
    hba__forget_credentials();
    hba__set_replay_bound(0);
}

TEST_F(Host, VerifyingOnlyNamesTheOriginatorWithoutKeyOrUserCheck)
{
    Made m;
    make(&m);
    const User carol{1003, "carol", "hostA"};
    Verified v;
    ASSERT_EQ(hba__creds_authentiate(carol, m.creds, HBA_F_NO_USER_CHECK | HBA_F_NO_SKEY,
                                     time(nullptr), &v), 0);
    EXPECT_EQ(v.identity, "alice@hostA");
    EXPECT_TRUE(v.key.empty());
    EXPECT_FALSE(v.has_originator);
}

TEST_F(Host, StaleFutureDamagedAndUnknownCredentialsAreRefused)
{
    const User bob{1002, "bob", "hostA"};
    struct Case {
        const char *why;
        time_t offset;
        int flip; // byte to flip in the credentials, -1 none
        int rc;
        int msg;
    };
    const Case cases[] = {
        {"made 301 s ago", 301, -1, E_CREDS, M_EXPIRED},
        {"made 301 s ahead", -301, -1, E_CREDS, M_EXPIRED},
        {"just inside the window", 300, -1, 0, 0},
        {"a flipped byte in the encrypted part", 0, 40, E_RSA, M_PARAM},
    };
    for (const Case &c : cases) {
        Made m;
        make(&m);
        if (c.flip >= 0)
            static_cast<unsigned char *>(m.creds.value)[m.creds.length - c.flip] ^= 0x40;
        Verified v;
        EXPECT_EQ(hba__creds_authentiate(bob, m.creds, 0, time(nullptr) + c.offset, &v), c.rc) << c.why;
        if (c.rc != 0) {
            EXPECT_EQ(error_msg(), c.msg) << c.why;
        }
    }
    Made m;
    make(&m);
    ASSERT_EQ(sec_delete_host_token("hostA"), 0);
    Verified v;
    EXPECT_EQ(hba__creds_authentiate(bob, m.creds, 0, time(nullptr), &v), 16) << "host not listed";
    ASSERT_EQ(sec_store_host_token("hostA", public_), 0);
}

TEST_F(Host, ATargetTheListDoesNotKnowCannotBeSealedFor)
{
    const User nowhere{0, "root", "nowhere"};
    Secret key, sealed;
    zt_uint32_t type = 0;
    ASSERT_EQ(hba__skey_create_new(&key), 0);
    EXPECT_EQ(hba__skey_construct(nowhere, key, &type, &sealed), 16);
    User u;
    EXPECT_EQ(hba__construct_user_from_target("root@node2", &u), 0);
    EXPECT_EQ(u.name, "root");
    EXPECT_EQ(u.host, "node2");
    EXPECT_EQ(hba__construct_user_from_target("root", &u), E_MISMATCH);
}

} // namespace
