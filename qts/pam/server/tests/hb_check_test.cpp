// The modules' heartbeat check against heartbeats the daemon's own code signs, with the
// key segment the daemon publishes (private IPC namespace of the harness): what shows a
// watched neighbour alive, signed and unsigned, what a forger, a replay or a flood gets,
// and how a new key, a turn to security and a segment of another user are taken.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <memory>
#include <random>
#include <string>

#include <nim_hb_check.h>
#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_security.h>

#include <cu_test_clock.h>

#include "tpsv_sec_fixture.h"
#include "tpsv_test_util.h"

using namespace tpsvtest;

namespace {

constexpr int64_t T = 1800000000;
constexpr long long kLimit = 8000; // 4 beats of 2 s

uint32_t ip(const char *text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

const uint32_t kWatched = ip("10.250.0.3");
const GSid_t kWatchedId = {kWatched, 0x40000123};
const GSid_t kGroup = {ip("10.250.0.3"), 0x40000456};

// A HEART_BEAT of the watched adapter as the daemon sends it (signed with the state in
// force), sent at time sent: the datagram's bytes.
std::string heartbeat(int64_t sent, const GSid_t &from = kWatchedId, const GSid_t &group = kGroup, int body = 0)
{
    auto p = std::make_unique<packet_str>();
    memset(p.get(), 0, sizeof *p);
    p->kind = HEART_BEAT;
    p->len = body;
    p->vers = {1, 6};
    p->from_id = from;
    p->from_group = group;
    p->to_id = {ip("10.250.0.1"), 0x40000123};
    p->to_group = group;
    p->reserved = static_cast<uint32_t>(sent);
    for (int i = 0; i < body; ++i)
        p->message[i] = static_cast<char>(i);
    EXPECT_EQ(secMesgEncryption(p.get()), 1);
    return std::string(reinterpret_cast<const char *>(p.get()), static_cast<size_t>(TPSV_PACKET_HEADER_SIZE + p->len));
}

class HbCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpsv_test_clock::set(T);
        print_info_level = -1;
        sock = dir.path + "/server_socket";
        write_file(sock, "");
        snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", sock.c_str());
        ASSERT_TRUE(write_keys(dir.path + "/key", {aes_key(5, 'a'), aes_key(6, 'b')}));
        is_executing_refresh = is_in_quiesce_state = is_in_refresh_grace_period = 0;
    }
    void TearDown() override
    {
        secEnd();
        security_off();
        tpsv_test_clock::use_system();
    }
    // The daemon started signed (realm CLUSTER unless told), its segment published.
    void signed_daemon(int realm = TS_REALM_CLUSTER)
    {
        security_on(dir.path + "/key", realm);
        secInitSharedMem();
    }
    std::unique_ptr<NIM_heartbeat_check> watching()
    {
        auto c = std::make_unique<NIM_heartbeat_check>(sock.c_str());
        c->watch(kWatched, kGroup.address, kGroup.instance, kLimit);
        return c;
    }
    static bool life(NIM_heartbeat_check &c, const std::string &d, long long now_ms, int64_t wall = T,
                     uint32_t source = kWatched)
    {
        return c.shows_life(d.data(), d.size(), source, now_ms, wall);
    }
    TempDir dir;
    std::string sock;
};

TEST_F(HbCheck, SignedOnlyTheWatchedAdaptersVerifiedHeartbeatShowsLife)
{
    signed_daemon();
    const std::string good = heartbeat(T);
    std::string changed = heartbeat(T, kWatchedId, kGroup, 16);
    changed.back() ^= 1;
    std::string random(10, '\0');
    std::mt19937 rng(3);
    for (char &ch : random)
        ch = static_cast<char>(rng());
    std::string forged = good; // a made-up signature of the right key version and length
    for (size_t i = TPSV_PACKET_HEADER_SIZE; i < forged.size(); ++i)
        forged[i] = static_cast<char>(rng());
    std::string unsigned_beat = good;
    memset(&unsigned_beat[0], 0, 8);
    std::string unknown_version = good;
    unknown_version[0] = 9;
    struct Case {
        const char *why;
        std::string datagram;
        uint32_t source;
        bool alive;
    } cases[] = {
        {"a heartbeat the daemon signed", good, kWatched, true},
        {"a body byte changed", changed, kWatched, false},
        {"10 random bytes from the watched address", random, kWatched, false},
        {"a made-up signature", forged, kWatched, false},
        {"unsigned", unsigned_beat, kWatched, false},
        {"a key version no segment holds", unknown_version, kWatched, false},
        {"from another address", good, ip("10.250.0.2"), false},
        {"another adapter's heartbeat", heartbeat(T, {ip("10.250.0.2"), 0x40000123}), kWatched, false},
        {"another group's heartbeat", heartbeat(T, kWatchedId, {ip("10.250.0.2"), 7}), kWatched, false},
        {"cut short", good.substr(0, good.size() - 1), kWatched, false},
        {"the header alone", good.substr(0, TPSV_PACKET_HEADER_SIZE), kWatched, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        auto check = watching();
        EXPECT_EQ(life(*check, c.datagram, 1000, T, c.source), c.alive);
    }
}

// Signed 120 s before it still counts (the daemon's window), 121 s not; a heartbeat
// older than the newest one seen gives nothing, and a repeat of the newest only for
// the daemon's re-signing period and the watch's limit after it was first seen.
TEST_F(HbCheck, AReplayGivesNoMoreLifeThanTheHeartbeatGave)
{
    signed_daemon();
    {
        auto c = watching();
        EXPECT_TRUE(life(*c, heartbeat(T - 120), 0));
        EXPECT_FALSE(life(*c, heartbeat(T - 121), 0));
        EXPECT_FALSE(life(*c, heartbeat(T + 121), 0)) << "from a clock 121 s ahead";
    }
    auto c = watching();
    const std::string first = heartbeat(T), second = heartbeat(T + 1);
    EXPECT_TRUE(life(*c, first, 0));
    EXPECT_TRUE(life(*c, first, 1000)) << "the module repeats it";
    EXPECT_TRUE(life(*c, second, 2000, T + 1));
    EXPECT_FALSE(life(*c, first, 2500, T + 1)) << "older than the newest";
    const long long last = 2000 + NIM_heartbeat_check::kRepeatMs + kLimit;
    EXPECT_TRUE(life(*c, second, last, T + 60));
    EXPECT_FALSE(life(*c, second, last + 1, T + 60)) << "a repeat past the re-signing period";
    EXPECT_TRUE(life(*c, heartbeat(T + 61), last + 2, T + 61)) << "a newly signed one";
    // A new watch forgets the newest.
    c->watch(kWatched, kGroup.address, kGroup.instance, kLimit);
    EXPECT_TRUE(life(*c, first, last + 3, T + 61));
}

// Forged heartbeats that pass every cheap test cost a bounded number of signature
// checks a second; none shows life, and the next second checks again.
TEST_F(HbCheck, AFloodOfForgedHeartbeatsIsCheckedABoundedNumberOfTimes)
{
    signed_daemon();
    auto c = watching();
    std::mt19937 rng(11);
    const std::string good = heartbeat(T);
    for (int i = 0; i < 5000; ++i) {
        std::string f = good;
        for (size_t k = TPSV_PACKET_HEADER_SIZE; k < f.size(); ++k)
            f[k] = static_cast<char>(rng());
        EXPECT_FALSE(life(*c, f, 100 + i / 10));
    }
    EXPECT_EQ(c->count().unchecked, 5000u - NIM_heartbeat_check::kVerifyPerSecond);
    EXPECT_EQ(c->count().life, 0u);
    EXPECT_FALSE(life(*c, good, 900)) << "the second's checks are spent";
    EXPECT_TRUE(life(*c, good, 1000)) << "the next second";
}

TEST_F(HbCheck, CompatibleModeAndAKeyChangeAreFollowed)
{
    signed_daemon(TS_REALM_WOLQ);
    auto c = watching();
    EXPECT_TRUE(life(*c, heartbeat(T), 0)) << "the header's signature, its first word in Treceive";
    std::string changed = heartbeat(T + 1);
    changed[20] ^= 0x10; // from_id: now another adapter's
    EXPECT_FALSE(life(*c, changed, 0, T + 1));
    std::string tag = heartbeat(T + 1);
    tag[4] ^= 1;
    EXPECT_FALSE(life(*c, tag, 0, T + 1));

    // A new key (a refresh): the segment's sequence moves, both keys verify.
    secEnd();
    security_off();
    signed_daemon();
    const std::string old_key = heartbeat(T + 2);
    ASSERT_TRUE(write_keys(dir.path + "/key", {aes_key(7, 'c')}));
    secStatus(1, 1);
    EXPECT_EQ(currentSecStatus.key.version, 7);
    auto d = watching();
    EXPECT_TRUE(life(*d, old_key, 0, T + 2)) << "signed with the previous key";
    EXPECT_TRUE(life(*d, heartbeat(T + 3), 1, T + 3));
}

TEST_F(HbCheck, UnsignedTheAddressAndTheIdsAreAllThatCount)
{
    struct Case {
        const char *why;
        bool segment;
        std::string datagram;
        uint32_t source;
        bool alive;
    };
    security_off();
    const Case cases[] = {
        {"no segment: an unsigned cluster", false, heartbeat(T - 3600), kWatched, true},
        {"security off in the segment", true, heartbeat(T - 3600), kWatched, true},
        {"not a heartbeat", true, std::string(TPSV_PACKET_HEADER_SIZE, '\0'), kWatched, false},
        {"another group", true, heartbeat(T, kWatchedId, {1, 2}), kWatched, false},
        {"from another address", true, heartbeat(T), ip("10.250.0.9"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.segment)
            secInitSharedMem();
        auto check = watching();
        EXPECT_EQ(life(*check, c.datagram, 0, T, c.source), c.alive);
        EXPECT_FALSE(check->signing(0));
        secEnd();
    }
}

// Security turned on by a refresh: the daemons sign only once it has quiesced, so an
// unsigned heartbeat counts for a while; one started signed counts none unsigned.
TEST_F(HbCheck, UnsignedHeartbeatsCountOnlyJustAfterSecurityTurnedOn)
{
    tsRealm = TS_REALM_CLUSTER; // started unsigned in the realm
    secStatus(0, 0);
    secInitSharedMem();
    const std::string plain = heartbeat(T);
    setenv("HB_ZTKF_PATH", (dir.path + "/key").c_str(), 1);
    secStatus(1, 1);
    ASSERT_EQ(currentSecStatus.securityOn, 1);
    auto c = watching();
    EXPECT_TRUE(life(*c, plain, 5000));
    EXPECT_TRUE(life(*c, plain, 5000 + NIM_heartbeat_check::kTurnOnMs));
    EXPECT_FALSE(life(*c, plain, 5001 + NIM_heartbeat_check::kTurnOnMs));
    EXPECT_TRUE(life(*c, heartbeat(T), 5002 + NIM_heartbeat_check::kTurnOnMs));

    secEnd();
    security_off();
    signed_daemon();
    auto d = watching();
    EXPECT_FALSE(life(*d, plain, 0)) << "started signed: nothing turned on";
}

// A segment under the key that root did not make: the daemon would not run beside it,
// and nothing shows life.
TEST_F(HbCheck, ASegmentOfAnotherUserShowsNoLife)
{
    const key_t key = ftok(sock.c_str(), TPSV_KEY_SEGMENT_PROJECT);
    const pid_t child = fork();
    if (child == 0)
        _exit(setuid(65534) == 0 && shmget(key, TPSV_KEY_SEGMENT_SIZE, IPC_CREAT | 0644) >= 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto c = watching();
    EXPECT_FALSE(life(*c, heartbeat(T), 0));
    shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
}

} // namespace
