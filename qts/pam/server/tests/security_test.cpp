// Signing and checking of daemon packets with the real libmsgsec keys, and the key
// segment. Signatures are recomputed beside the code by the openssl command (an
// aes256_md5 signature is the MD5 digest enciphered in AES-256-CBC with the key's first
// 16 bytes as chaining value); the segment is read back by the independent Python
// reading (tpsvwire). The rejections are told apart by message 789's reason.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_security.h>
#include <tpsv_timers.h>

#include <cu_test_clock.h>

#include <memory>

#include "stderr_capture.h"
#include "tpsv_sec_fixture.h"
#include "tpsv_test_util.h"

using namespace tpsvtest;

namespace {

// Both the clock and the packets' send time are set to this value, so a fresh packet has age 0 and
// the age limits can be tested to the second.
constexpr int64_t T = 1800000000;
constexpr int kBody = 24;

// Builds an unsigned packet. The header from byte 8 on gets a pattern of varied bytes, so that a
// signature over the wrong range comes out different; the fields with a meaning are set after it,
// or the pattern would overwrite them. The body counts up from 0x40.
std::unique_ptr<packet_str> make_packet(int body = kBody)
{
    auto p = std::make_unique<packet_str>();
    memset(p.get(), 0, sizeof *p);
    unsigned char *h = reinterpret_cast<unsigned char *>(p.get());
    for (int i = 8; i < TPSV_PACKET_HEADER_SIZE; ++i)
        h[i] = static_cast<unsigned char>(i * 7 + 3);
    p->Treceive = {0, 0};
    p->kind = 10;
    p->len = body;
    p->reserved = static_cast<uint32_t>(T);
    for (int i = 0; i < body; ++i)
        p->message[i] = static_cast<char>(0x40 + i);
    return p;
}

// Gives the command's standard output without trailing newlines and spaces. The exit status is not
// looked at: a command that cannot run gives an empty or wrong text, which then fails the caller's
// comparison.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    if (f != nullptr)
        pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The aes256_md5 signature of data, by openssl.
std::string openssl_signature(const TestKey &k, const std::string &data)
{
    TempDir d;
    write_file(d.path + "/m", data);
    // The initial vector is the first half of the same 32-byte key, as the signature's definition
    // asks.
    const std::string key = hex(k.value.data(), 32), iv = hex(k.value.data(), 16);
    // An MD5 digest is 16 bytes, exactly one AES block. Without -nopad openssl would add a whole
    // block of padding and the result would be 32 bytes instead of 16.
    return run("openssl dgst -md5 -binary " + d.path + "/m | openssl enc -aes-256-cbc -nopad -K " + key + " -iv " +
               iv + " | xxd -p | tr -d '\\n'");
}

std::string header_bytes(const packet_str *p)
{
    // The first 8 bytes are Treceive, where signing writes the key version and the signature's
    // length or tag, so they cannot be part of what is signed. The 76-byte header leaves 68.
    return std::string(reinterpret_cast<const char *>(p) + 8, 68);
}

// The reasons of the 789 lines in the text.
std::vector<int> reasons(const std::string &text)
{
    std::vector<int> out;
    for (size_t at = 0; (at = text.find("Message authentication failure ", at)) != std::string::npos;) {
        // Stepping past the phrase puts atoi on the reason number and lets the next search start
        // beyond this match; otherwise the loop would find the same line for ever.
        at += strlen("Message authentication failure ");
        out.push_back(atoi(text.c_str() + at));
    }
    return out;
}

// Each test gets a key file with versions 5, 6 and 7, of which 7 is the active one, and a clock
// standing at T. Security itself is left to the test, which picks the realm with security_on().
class Signing : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpsv_test_clock::set(T);
        print_info_level = 2;
        ASSERT_TRUE(write_keys(dir.path + "/key", {aes_key(5, 'a'), aes_key(6, 'b'), aes_key(7, 'c')}));
        // These globals decide whether an unsigned packet is let through, so they are cleared both
        // before and after a test to keep one test's refresh state out of the next.
        is_executing_refresh = is_in_quiesce_state = is_in_refresh_grace_period = 0;
        timer_off(Tgrace_period);
    }
    void TearDown() override
    {
        security_off();
        is_executing_refresh = is_in_quiesce_state = is_in_refresh_grace_period = 0;
        timer_off(Tgrace_period);
        tpsv_test_clock::use_system();
    }
    // Checks a copy of the packet: the answer, and the reasons logged.
    int check(const packet_str &p, std::vector<int> *why = nullptr, packet_str *out = nullptr)
    {
        // secMesgAuthent() takes the signature off the packet it checks, so it works on a copy and
        // the caller can check the same packet again.
        auto q = std::make_unique<packet_str>(p);
        Stderr err;
        int delay = -1;
        const int rc = secMesgAuthent(q.get(), delay);
        if (why != nullptr)
            *why = reasons(err.text());
        if (out != nullptr)
            *out = *q;
        return rc;
    }
    TempDir dir;
};

TEST_F(Signing, RealmModeCarriesTheWholeSignatureBeforeTheBodyAndTakesItOffAgain)
{
    security_on(dir.path + "/key", TS_REALM_CLUSTER);
    EXPECT_EQ(secSigOverhead(), 16);
    auto p = make_packet();
    // Both are taken before signing: the signature covers the header with the unsigned length, 24,
    // while the signed packet carries 40.
    const std::string header = header_bytes(p.get());
    const std::string body(p->message, kBody);
    ASSERT_EQ(secMesgEncryption(p.get()), 1);
    EXPECT_EQ(p->Treceive.tv_sec, 7) << "the active key's version";
    EXPECT_EQ(p->Treceive.tv_usec, 16);
    EXPECT_EQ(p->len, kBody + 16);
    // The signature takes message[0] to message[15], and the body moves up to start at 16.
    EXPECT_EQ(hex(p->message, 16), openssl_signature(aes_key(7, 'c'), header + body));
    EXPECT_EQ(std::string(p->message + 16, kBody), body);
    EXPECT_EQ(secSignatureInBody(p.get()), 16);

    // Signing again (a re-sent packet) replaces the signature rather than adding one.
    ASSERT_EQ(secMesgEncryption(p.get()), 1);
    EXPECT_EQ(p->len, kBody + 16);

    packet_str got;
    ASSERT_EQ(check(*p, nullptr, &got), 1);
    EXPECT_EQ(got.len, kBody);
    EXPECT_EQ(std::string(got.message, kBody), body);
}

TEST_F(Signing, CompatibleModeSignsTheHeaderOnlyWithAFourByteTag)
{
    security_on(dir.path + "/key", TS_REALM_WOLQ);
    EXPECT_EQ(secSigOverhead(), 0) << "nothing grows in compatible mode";
    auto p = make_packet();
    const std::string header = header_bytes(p.get());
    ASSERT_EQ(secMesgEncryption(p.get()), 1);
    EXPECT_EQ(p->Treceive.tv_sec, 7);
    EXPECT_EQ(p->len, kBody);
    // The tag is the first 4 bytes of the 16-byte signature, 8 hex digits, kept in the space that
    // holds the signature's length in realm mode.
    EXPECT_EQ(hex(&p->Treceive.tv_usec, 4), openssl_signature(aes_key(7, 'c'), header).substr(0, 8));

    std::vector<int> why;
    // Both changed packets are made from the same signed one, so the different answers come from
    // the part of the packet touched, not from the signing.
    auto body_changed = std::make_unique<packet_str>(*p);
    body_changed->message[3] ^= 1;
    EXPECT_EQ(check(*body_changed, &why), 1) << "the body is not covered";
    auto header_changed = std::make_unique<packet_str>(*p);
    header_changed->status ^= 1;
    EXPECT_EQ(check(*header_changed, &why), 0);
    EXPECT_EQ(why, std::vector<int>{6});
}

TEST_F(Signing, RealmModeRejectionsNameTheirReason)
{
    security_on(dir.path + "/key", TS_REALM_CLUSTER);
    // Signed once and copied for each case, so a change does not carry over to the next. Its
    // length is 40, so a claimed signature of p.len + 1, or 41 bytes, cannot fit.
    auto good = make_packet();
    ASSERT_EQ(secMesgEncryption(good.get()), 1);
    struct Case {
        const char *why;
        std::function<void(packet_str &)> change;
        int accepted;
        std::vector<int> reasons;
    };
    // The reasons show the order of the checks. The send time is itself signed, so changing it
    // breaks the signature: at 120 s the age still passes and reason 8 follows, at 121 s the age
    // check answers first with 3.
    const Case cases[] = {
        {"as signed", [](packet_str &) {}, 1, {}},
        {"a body byte changed", [](packet_str &p) { p.message[16 + 5] ^= 0x20; }, 0, {8}},
        {"a header byte changed", [](packet_str &p) { p.vers.major ^= 1; }, 0, {8}},
        {"a signature byte changed", [](packet_str &p) { p.message[0] ^= 1; }, 0, {8}},
        {"sent 120 s ago", [](packet_str &p) { p.reserved = static_cast<uint32_t>(T - 120); }, 0, {8}},
        {"sent 121 s ago", [](packet_str &p) { p.reserved = static_cast<uint32_t>(T - 121); }, 0, {3}},
        {"sent 121 s ahead", [](packet_str &p) { p.reserved = static_cast<uint32_t>(T + 121); }, 0, {3}},
        {"an unknown key version", [](packet_str &p) { p.Treceive.tv_sec = 9; }, 0, {4}},
        {"a signature longer than the body", [](packet_str &p) { p.Treceive.tv_usec = p.len + 1; }, 0, {7}},
        {"a signature of 1025 bytes", [](packet_str &p) { p.Treceive.tv_usec = 1025; }, 0, {7}},
        {"a signature of no bytes", [](packet_str &p) { p.Treceive.tv_usec = 0; }, 0, {7}},
        {"unsigned", [](packet_str &p) { p.Treceive = {0, 0}; }, 0, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        auto p = std::make_unique<packet_str>(*good);
        c.change(*p);
        std::vector<int> why;
        EXPECT_EQ(check(*p, &why), c.accepted);
        EXPECT_EQ(why, c.reasons);
    }
    // The 120-s case fails only on the signature: re-signed with that time it passes.
    auto late = make_packet();
    // The limit is inclusive: an age of exactly 120 s is still accepted.
    late->reserved = static_cast<uint32_t>(T - 120);
    ASSERT_EQ(secMesgEncryption(late.get()), 1);
    EXPECT_EQ(check(*late), 1);
}

TEST_F(Signing, AnUnsignedPacketPassesOnlyWhileTheRefreshThatTurnedSecurityOnRuns)
{
    security_on(dir.path + "/key", TS_REALM_CLUSTER);
    const auto p = make_packet();
    struct Case {
        const char *why;
        int event, refresh, quiesce, grace;
        int accepted;
        std::vector<int> reasons;
    };
    // Acceptance needs both SEC_EVENT_ON and a refresh or quiesce under way. A refusal gives
    // reason 1 while a refresh or a grace period is running, and 2 when nothing is.
    const Case cases[] = {
        {"security turned on by the refresh under way", SEC_EVENT_ON, 1, 0, 0, 1, {}},
        {"security turned on, quiescing", SEC_EVENT_ON, 0, 1, 0, 1, {}},
        {"key changed by the refresh under way", SEC_EVENT_KEY_CHANGED, 1, 0, 0, 0, {1}},
        {"no change, a refresh under way", SEC_EVENT_NONE, 1, 0, 0, 0, {1}},
        {"a grace period asked for", SEC_EVENT_NONE, 0, 0, 1, 0, {1}},
        {"a grace period after security was turned on", SEC_EVENT_ON, 0, 0, 1, 0, {1}},
        {"nothing under way", SEC_EVENT_ON, 0, 0, 0, 0, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Every row sets all four inputs, the grace timer included, so no row depends on the one
        // before it.
        secEvent = c.event;
        is_executing_refresh = c.refresh;
        is_in_quiesce_state = c.quiesce;
        if (c.grace)
            GET_TIME_OF_DAY(Tgrace_period);
        else
            timer_off(Tgrace_period);
        std::vector<int> why;
        EXPECT_EQ(check(*p, &why), c.accepted);
        EXPECT_EQ(why, c.reasons);
    }
}

TEST_F(Signing, AKeyChangeKeepsThePreviousAndTheCachedKeysForChecking)
{
    const std::string file = dir.path + "/changing";
    // The file is rewritten twice, so the active key goes from 5 to 7 to 8. By the end 7 is the
    // previous key and 5 is left only in the cache.
    ASSERT_TRUE(write_keys(file, {aes_key(5, 'a')}));
    security_on(file, TS_REALM_CLUSTER);
    auto by5 = make_packet();
    ASSERT_EQ(secMesgEncryption(by5.get()), 1);
    ASSERT_TRUE(write_keys(file, {aes_key(6, 'b'), aes_key(7, 'c')}));
    // Makes the daemon read the rewritten key file. by7 must be signed after this call and before
    // the next one, while 7 is the active key.
    secStatus(1, 1);
    auto by7 = make_packet();
    ASSERT_EQ(secMesgEncryption(by7.get()), 1);
    ASSERT_TRUE(write_keys(file, {aes_key(8, 'd')}));
    Stderr err;
    secStatus(1, 1);
    EXPECT_EQ(secEvent, SEC_EVENT_KEY_CHANGED);
    EXPECT_NE(err.text().find("Authentication key changed. Used to be: 7. Now: 8."), std::string::npos) << err.text();
    EXPECT_EQ(currentSecStatus.key.version, 8);
    EXPECT_EQ(previousSecStatus.key.version, 7);
    EXPECT_EQ(secSVCStatus(), 8);

    // While the refresh quiesces, the previous key still signs.
    is_in_quiesce_state = 1;
    // The active key is already 8, yet the packet carries version 7.
    auto quiet = make_packet();
    ASSERT_EQ(secMesgEncryption(quiet.get()), 1);
    EXPECT_EQ(quiet->Treceive.tv_sec, 7);
    is_in_quiesce_state = 0;

    EXPECT_EQ(by5->Treceive.tv_sec, 5);
    EXPECT_EQ(by7->Treceive.tv_sec, 7);
    EXPECT_EQ(check(*by7), 1) << "the previous key";
    // oldKeyCount rises with a packet accepted under a key other than the current one, whether
    // that is the previous key or one from the cache.
    EXPECT_EQ(oldKeyCount, 1);
    EXPECT_EQ(check(*by5), 1) << "a cached key";
    EXPECT_EQ(oldKeyCount, 2);
}

TEST_F(Signing, WithSecurityOffASignedPacketLosesItsSignature)
{
    security_on(dir.path + "/key", TS_REALM_CLUSTER);
    auto p = make_packet();
    ASSERT_EQ(secMesgEncryption(p.get()), 1);
    // The receiver runs without security, in realm mode.
    security_off();
    // A signature in the body is recognised in realm mode, so the realm is set again by hand after
    // security_off(); secStatus(0, 0) then settles the state with security off.
    tsRealm = TS_REALM_CLUSTER;
    secStatus(0, 0);
    packet_str got;
    ASSERT_EQ(check(*p, nullptr, &got), 1);
    EXPECT_EQ(got.len, kBody);
    // 0x40 is the first body byte, so the 16 signature bytes in front of it are gone.
    EXPECT_EQ(got.message[0], 0x40);
    // The signature is not verified here, but its length must still fit: 41 against a body of 40
    // is refused, with reason 5 where the same length gives 7 with security on.
    p->Treceive.tv_usec = p->len + 1;
    std::vector<int> why;
    EXPECT_EQ(check(*p, &why), 0);
    EXPECT_EQ(why, std::vector<int>{5});
    // Unsigned packets pass and are sent unsigned.
    auto u = make_packet();
    EXPECT_EQ(check(*u), 1);
    ASSERT_EQ(secMesgEncryption(u.get()), 1);
    EXPECT_EQ(u->Treceive.tv_sec, 0);
    EXPECT_EQ(u->Treceive.tv_usec, 0);
}

TEST_F(Signing, ARealmPacketThatWouldPassTheMessageAreaIsNotSent)
{
    security_on(dir.path + "/key", TS_REALM_CLUSTER);
    // With 16 bytes of signature the first size fills the message area exactly and the second
    // passes it by one byte.
    for (int body : {TPSV_PACKET_MESSAGE_SIZE - 16, TPSV_PACKET_MESSAGE_SIZE - 15}) {
        SCOPED_TRACE(body);
        auto p = make_packet(body);
        Stderr err;
        // Doubles as the expected answer: secMesgEncryption() returns 1 when the packet was signed
        // and 0 when it was not.
        const int fits = body + 16 <= TPSV_PACKET_MESSAGE_SIZE;
        EXPECT_EQ(secMesgEncryption(p.get()), fits);
        if (!fits) {
            EXPECT_NE(err.text().find("sec_sign_message() failed"), std::string::npos) << err.text();
        }
    }
}

// ---- the key segment ---------------------------------------------------------------------

// The segment read by tpsvwire (its installed copy): "seq on count wolq version | previous | cache versions".
std::string python_segment(const std::string &socket_path)
{
    // Prints one line with the sequence number, the current and the previous status, the cached
    // versions and the first cached key's value. 2>&1 brings a Python error into the text, so that
    // it shows in the failed comparison.
    return run("PYTHONDONTWRITEBYTECODE=1 python3 -c \"import sys; sys.path.insert(0, '/usr/lib/zt-test'); from tpsvwire import shm; s = shm.read_keys('" + socket_path +
               "'); v = lambda st: (st.security_on, st.key_count, st.wolq_compatible, "
               "st.key.version if st.key else None, st.key.type_name if st.key else None); "
               "print(s.sequence_number, v(s.current), v(s.previous), [k.version for k in s.cache], "
               "s.cache[0].value.hex() if s.cache else '')\" 2>&1");
}

class KeySegment : public ::testing::Test {
protected:
    void SetUp() override
    {
        print_info_level = 2;
        sock = dir.path + "/server_socket";
        // ftok() needs an existing file, so an empty one stands in for the server's socket.
        write_file(sock, "");
        snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", sock.c_str());
    }
    void TearDown() override
    {
        // A System V segment outlives the process that made it, so it has to be removed explicitly
        // or it would stay on the machine.
        secEnd();
        security_off();
    }
    // The same path and project letter give the same key, which lets a test find the segment from
    // outside the code that made it.
    key_t key() const { return ftok(sock.c_str(), 'p'); }
    TempDir dir;
    std::string sock;
};

TEST_F(KeySegment, TwelveKeysPublishTenInTheCacheAndEveryUpdateRaisesTheSequence)
{
    std::vector<TestKey> keys;
    for (int v = 1; v <= 12; ++v)
        keys.push_back(aes_key(v, static_cast<char>('A' + v)));
    ASSERT_TRUE(write_keys(dir.path + "/key", keys));
    security_on(dir.path + "/key", TS_REALM_CLUSTER);
    secInitSharedMem();

    shmid_ds ds;
    // Size 0 without IPC_CREAT only looks up a segment; it cannot make one.
    const int id = shmget(key(), 0, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 3152u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    // The library lists the active key (12) first and the others in file order; the
    // cache takes that list from its end: 11 down to 2.
    const std::string value = hex(aes_key(11, 'A' + 11).value.data(), 32);
    // Twelve keys less the active one leave eleven for a cache of ten, so version 1 has no place.
    // The previous status is empty because nothing was in force before.
    EXPECT_EQ(python_segment(sock), "1 (1, 12, 0, 12, 'aes256_md5') (0, 0, 0, None, None) "
                                    "[11, 10, 9, 8, 7, 6, 5, 4, 3, 2] " + value);

    // A refresh that turns security off moves the key to the previous status.
    secStatus(1, 0);
    EXPECT_EQ(python_segment(sock), "2 (0, 0, 0, None, None) (1, 12, 0, 12, 'aes256_md5') "
                                    "[11, 10, 9, 8, 7, 6, 5, 4, 3, 2] " + value);
    // TearDown calls secEnd() again, so it has to bear a second call with the segment already
    // gone.
    secEnd();
    EXPECT_LT(shmget(key(), 0, 0), 0) << "removed at the end";
}

TEST_F(KeySegment, ASegmentUnderTheKeyIsReplacedOnlyWhenRootMadeItWithItsSize)
{
    struct Case {
        const char *why;
        uid_t creator;
        size_t size;
        int status; // exit status of the start-up
        const char *message;
    };
    const Case cases[] = {
        {"root's, of the segment's size", 0, 3152, 0, nullptr},
        {"root's, of another size", 0, 4096, 8, "2523-020"},
        {"another user's, of the segment's size", 65534, 3152, 8, "2523-020"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const key_t k = key();
        // Made in a child because the change of user cannot be taken back in the test process; the
        // segment stays after the child ends. For creator 0 the child keeps the uid it has, so
        // those rows stand for root only when the tests run as root.
        const int made = in_child([&] {
            if (c.creator != 0 && setresuid(c.creator, c.creator, c.creator) != 0)
                return 77;
            return shmget(k, c.size, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1;
        });
        if (made == 77)
            GTEST_SKIP() << "cannot become uid " << c.creator << " here";
        ASSERT_EQ(made, 0);
        const int old = shmget(k, 0, 0);
        TempDir out;
        // A refused start-up ends the process with status 8, so it runs in a child, with its
        // standard error sent to a file that the parent can read.
        const int status = in_child([&] {
            freopen((out.path + "/err").c_str(), "w", stderr);
            secInitSharedMem();
            shmid_ds ds;
            // A new id shows that the old segment was replaced rather than taken over, and
            // sequence number 1 that the new one has been filled. Status 3 marks a start-up that
            // went on without this.
            const bool fresh = shmctl(secShmid, IPC_STAT, &ds) == 0 && ds.shm_segsz == 3152 && secShmid != old &&
                               security_info->sequence_number == 1;
            return fresh ? 0 : 3;
        });
        EXPECT_EQ(status, c.status);
        if (c.message != nullptr) {
            EXPECT_NE(read_file(out.path + "/err").find(c.message), std::string::npos) << read_file(out.path + "/err");
        }
        // Whatever is left under the key goes before the next case.
        const int left = shmget(k, 0, 0);
        // The next case creates its segment with IPC_EXCL, which fails if anything is still there.
        if (left >= 0)
            shmctl(left, IPC_RMID, nullptr);
    }
}

} // namespace

namespace {

// The test helper that makes key files, as tools/run --secure runs it.
TEST(MakeKey, KeysMadeByTheHelperAreTakenIntoUseAndSign)
{
    const std::string mkkey = "/usr/lib/zt-test/tpsv_mkkey";
    TempDir d;
    const std::string file = d.path + "/key";
    struct Case {
        std::string args;
        int status;
        std::string out;
    };
    // The cases share one file and depend on their order: the first two leave keys 4 and 5 in it,
    // and the later ones must fail. Status 2 stands for a clash with what the file holds, 1 for
    // bad arguments.
    const Case cases[] = {
        {"-v 4 " + file, 0, "4"},
        {file, 0, "5"},               // the next version, now the active one
        {"-v 5 " + file, 2, ""},      // exists
        {"-t des_cbc " + file, 2, ""}, // another type than the file's
        {"-t rot13 " + file, 1, ""},
        {"-v x " + file, 1, ""},
        {"", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const int rc = in_child([&] {
            execl("/bin/sh", "sh", "-c", (mkkey + " " + c.args + " >" + d.path + "/out 2>/dev/null").c_str(),
                  static_cast<char *>(nullptr));
            // Reached only if the shell could not be started, and different from every expected
            // status.
            return 127;
        });
        EXPECT_EQ(rc, c.status);
        std::string out = read_file(d.path + "/out");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        EXPECT_EQ(out, c.out);
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    print_info_level = -1;
    security_on(file, TS_REALM_CLUSTER);
    EXPECT_EQ(secSVCStatus(), 5);
    // Two keys, so the refused calls added nothing to the file.
    EXPECT_EQ(currentSecStatus.keyCount, 2);
    auto p = make_packet();
    ASSERT_EQ(secMesgEncryption(p.get()), 1);
    int delay = 0;
    // make_packet() gives T as the send time, so the clock has to stand there for the age check to
    // pass. There is no fixture here, so the test puts the system clock back itself.
    tpsv_test_clock::set(T);
    EXPECT_EQ(secMesgAuthent(p.get(), delay), 1);
    tpsv_test_clock::use_system();
    security_off();
}

} // namespace
