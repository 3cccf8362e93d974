// Responses to clients in process, their bytes read back by dizwire (rspdump.py): the
// envelope of one pass's records, word 28 by protocol version, error data of the daemon's
// catalog and of an error object with each kind of insert, the catalog of the client's
// locale, relayed answers of a resource manager, a peer daemon's trailer, the command
// packet header for a resource manager; then the output queue: a blocked socket on the
// delayed queue, a client that reads nothing paused and closed, a connection closed while
// it waits on the response queue, and the internal errors no client can cause.
#include <fcntl.h>
#include <sys/socket.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_client.h"
#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_stream.h"
#include "resmond_tag.h"
#include "resmond_test_util.h"

using rsmtest::SocketPair;

namespace {

constexpr int kBadHandle = 93;        // 2610-350
constexpr int kSecurityFailed = 114;  // 2610-371

// dizwire's reading of bytes the daemon wrote.
std::string dump(const std::string &bytes, bool records = false)
{
    const std::string file = "/tmp/resmond_rsp_test.bin";
    FILE *f = fopen(file.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    const std::string cmd = "python3 " + rsmtest::source_dir() + "/diz/mcdaemon/tests/rspdump.py " +
                            (records ? "--records " : "") + file + " 2>&1";
    return rsmtest::output_of(cmd);
}

std::string drain(int fd)
{
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

// A client connection on one end of a socket pair (the test reads the other).
struct Conn {
    SocketPair pair;
    rsm_lccb *c;
    explicit Conn(uint16_t version = 16) : pair(false)
    {
        fcntl(pair.peer(), F_SETFL, O_NONBLOCK);
        c = common_accept(dup(pair.ours()), 'U', 0, 0);
        c->version = version;
    }
    // Every message written for it after one walk of the response queue.
    std::string sent()
    {
        walk();
        return drain(pair.peer());
    }
    static void walk()
    {
        for (rsm_rsp_link *l = response_queue.head; l != nullptr;) {
            rsm_rsp_link *next = l->next;
            l->flags &= static_cast<uint8_t>(~RSM_ON_RESPONSE_QUEUE);
            cci_send_rsp(l);
            l = next;
        }
        response_queue = {nullptr, nullptr};
    }
};

// A tracking block of the connection (or of none) with the client's locale.
rsm_ctb *command_of(rsm_lccb *owner)
{
    static const std::vector<char> locale = rsmtest::locale_block();
    rsm_ctb *t = alloc_ctb(1, locale.data(), static_cast<uint32_t>(locale.size()), nullptr, TRK_CLIENT);
    t->trk_owner = owner;
    return t;
}

uint32_t round8(size_t n) { return static_cast<uint32_t>((n + 7) & ~size_t{7}); }

class Responses : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(rsmtest::install_test_catalog(), 0);
        rsm_clear_fd_tables();
        resmond_register_client();
    }
    void TearDown() override
    {
        Conn::walk();
        while (idxctrl_log_conn_cb != nullptr)
            for (uint32_t i = 0; idxctrl_log_conn_cb != nullptr && i <= idxctrl_log_conn_cb->highest; ++i)
                if (rsm_lccb *c = rsm_lccb_by_index(i))
                    close_client_conn(c);
        Conn::walk();
    }
};

TEST_F(Responses, OnePassOneMessage)
{
    Conn a;
    const uint32_t before = unique_sequence_number;
    // Three invalid commands of one group, answered in one pass.
    rsm_ced *ced = mcp_make_ced("C", kBadHandle, "");
    for (uint32_t id = 1; id <= 3; ++id) {
        auto *rec = static_cast<unsigned char *>(mcp_client_record(a.c, 0x8000000C, id, 3, 112, 0x3002C, nullptr, ced));
        const uint32_t last = RSM_RSP_LAST;
        memcpy(rec + 12, &last, 4);
        memset(rec + 56, 0, 112 - 56);
    }
    free(ced);
    mcp_complete_response_queue();
    const std::string text = "2610-350 The specified resource handle is incorrect.";
    const uint32_t len = 112 + round8(text.size() + 2);
    const std::string r = "record len=" + std::to_string(len) + " code=0x8000000c id=0x%d flags=1 w16=0xffffffff " +
                          "data=- w28=0x0 error=0x3002c ffdc=- text=112:" + text + " inserts=-/0 args=- trailer=-\n";
    std::string want = "group total=" + std::to_string(40 + 3 * len) + " version=16 order=little hsize=40 count=3 seq=" +
                       std::to_string(before + 1) + " offsets=40," + std::to_string(40 + len) + "," +
                       std::to_string(40 + 2 * len) + "\n";
    for (int id = 1; id <= 3; ++id)
        want += std::regex_replace(r, std::regex("%d"), std::to_string(id));
    EXPECT_EQ(dump(a.sent()), want);

    // Another pass, another message; a protocol-17 session's word 28 is all ones.
    Conn b(17);
    mcp_client_record(b.c, 9, 4, 1, 104, 0, nullptr, nullptr);
    mcp_complete_response(b.c);
    EXPECT_EQ(dump(b.sent()), "group total=136 version=17 order=little hsize=32 count=1 seq=" +
                                  std::to_string(before + 3) +
                                  " offsets=32\nrecord len=104 code=0x9 id=0x4 flags=0 w16=0xffffffff data=- "
                                  "w28=0xffffffff error=0x0 ffdc=- text=- inserts=-/0 args=- trailer=-\n")
        << "sequence numbers: the connection took one";
}

// A pass with more records than one message holds (a client's group of 40,000 refused
// commands): they go in order over several messages, each within the stream's bounds,
// every record once.
TEST_F(Responses, APassBeyondOneMessageGoesInSeveral)
{
    Conn a;
    constexpr uint32_t kRecords = 40000;
    for (uint32_t id = 0; id < kRecords; ++id)
        mcp_client_record(a.c, 9, id, kRecords, 104, 0x30002, nullptr, nullptr);
    mcp_complete_response_queue();
    uint32_t next = 0, messages = 0;
    for (const rsm_xcb *x = a.c->out.head; x != nullptr; x = x->next) {
        ++messages;
        EXPECT_LE(x->total, RSM_STREAM_MAX);
        for (unsigned i = 1; i < x->used; ++i) {
            uint32_t id;
            memcpy(&id, static_cast<const unsigned char *>(x->pieces[i].addr) + 8, 4);
            EXPECT_EQ(id, next++);
        }
    }
    EXPECT_EQ(next, kRecords);
    EXPECT_GE(messages, 2u);
    // A record no message can hold is not sent; the next one is.
    const uint32_t queued = static_cast<uint32_t>(a.c->out_bytes);
    mcp_client_record(a.c, 9, 1, 1, RSM_STREAM_MAX, 0, nullptr, nullptr);
    mcp_client_record(a.c, 9, 2, 1, 104, 0, nullptr, nullptr);
    mcp_complete_response_queue();
    EXPECT_EQ(a.c->out_bytes - queued, 32u + 104u);
    close_client_conn(a.c); // nothing of it is read
}

TEST_F(Responses, ErrorDataInTheClientsLocale)
{
    const struct {
        const char *locale;
        int message;
        const char *kinds;
        std::string text; // as the record carries it
        std::string args;
    } rows[] = {
        // 2610-371: the string stored behind the message text, then the integer.
        {"C", kSecurityFailed, "si", "2610-371 (test catalog) %1$s gave %2$d.", "5@@:sec_x;0:7"},
        {"de_DE.UTF-8", kSecurityFailed, "si", "2610-371 (test catalog) %1$s gave %2$d.", "5@@:sec_x;0:7"},
        // A locale name that could reach a path: the built-in English text.
        {"../../../tmp", kSecurityFailed, "si",
         "2610-371 The security function %1$s returned the error value %2$d.", "5@@:sec_x;0:7"},
        {nullptr, kSecurityFailed, "si", "2610-371 (test catalog) %1$s gave %2$d.", "5@@:sec_x;0:7"},
        {"C", 0, "", "Bad message id for message set resmond_set", "-"},
        {"C", 182, "", "Bad message id for message set resmond_set", "-"},
        {"C", 37, "L", "2610-204 The client connection is closed due to incorrect message (%1$d).", "2:1099511627776"},
    };
    for (const auto &r : rows) {
        Conn a;
        rsm_ced *ced = r.kinds[0] == 's' ? mcp_make_ced(r.locale, r.message, r.kinds, "sec_x", 7)
                       : r.kinds[0] == 'L' ? mcp_make_ced(r.locale, r.message, r.kinds, 1LL << 40)
                                           : mcp_make_ced(r.locale, r.message, r.kinds);
        mcp_client_record(a.c, 45, 1, 1, 64, RSM_ERR_SECURITY, "ffdc-1", ced);
        free(ced);
        mcp_complete_response(a.c);
        const std::string out = dump(a.sent());
        const uint32_t inserts = r.args == "-" ? 0 : r.args.find(';') != std::string::npos ? 2 : 1;
        const uint32_t text_at = 64 + 16 * inserts;
        const uint32_t string_at = text_at + static_cast<uint32_t>(r.text.size()) + 2; // behind text, NUL, newline
        const std::string args = std::regex_replace(r.args, std::regex("@@"), "@" + std::to_string(string_at));
        const std::string ins = inserts > 0 ? "64/" + std::to_string(inserts) : "-/0";
        EXPECT_NE(out.find("text=" + std::to_string(text_at) + ":" + r.text + " inserts=" + ins + " args=" + args),
                  std::string::npos)
            << (r.locale != nullptr ? r.locale : "(null)") << " " << r.message << "\n" << out;
        EXPECT_NE(out.find(" ffdc="), std::string::npos);
    }
}

TEST_F(Responses, ErrorDataOfAnErrorObject)
{
    cu_error_t *e = nullptr;
    cu_pkg_error_1(&e, 0x40005, "ffdc-id", "nosuch.cat", 1, 5, "%1$s, %2$d, %3$lld, %4$f", "str", 12,
                   static_cast<long long>(1) << 40, 1.5);
    rsm_ced *ced = mcp_make_ced_from_cu_error("C", e);
    Conn a;
    mcp_client_record(a.c, 10, 2, 1, 112, static_cast<uint32_t>(e->cu_error_id), e->cu_ffdc_id, ced);
    free(ced);
    cu_rel_error_1(e);
    mcp_complete_response(a.c);
    const std::string out = dump(a.sent());
    // 4 inserts from 112, the default text (no such catalog) at 176, the string behind it,
    // the failure identifier behind the error data, each area padded to 8.
    const std::string text = "%1$s, %2$d, %3$lld, %4$f";
    const uint32_t body = 4 * 16 + static_cast<uint32_t>(text.size()) + 1 + 4;
    EXPECT_NE(out.find("error=0x40005 ffdc=" + std::to_string(112 + round8(body)) + ":ffdc-id text=176:" + text +
                       " inserts=112/4 args=5@" + std::to_string(176 + text.size() + 1) +
                       ":str;0:12;2:1099511627776;3:1.5"),
              std::string::npos)
        << out;
}

// A resource manager's packet: a 28-byte head (the word at 26 for a peer), data, then an
// error record {i32 id, ffdc, catalog, set, number, default, u16 count, 0, 0, 12-byte
// arguments} and its strings, offsets from the packet's start.
std::vector<unsigned char> manager_packet(uint32_t *error_at, uint32_t *data_at)
{
    std::vector<unsigned char> p(28, 0);
    p[6] = 1; // the last packet of the answer
    const uint16_t word26 = 0x1234;
    memcpy(&p[26], &word26, 2);
    *data_at = static_cast<uint32_t>(p.size());
    for (const char c : std::string("DATA1234"))
        p.push_back(static_cast<unsigned char>(c));
    *error_at = static_cast<uint32_t>(p.size());
    p.resize(p.size() + 44, 0);
    auto put = [&](size_t at, uint32_t v) { memcpy(&p[at], &v, 4); };
    auto str = [&](const std::string &s) {
        const uint32_t at = static_cast<uint32_t>(p.size());
        p.insert(p.end(), s.begin(), s.end());
        p.push_back(0);
        return at;
    };
    const uint32_t e = *error_at;
    put(e, 0x10003);
    put(e + 12, 1);
    put(e + 16, 7);
    const uint16_t count = 1;
    memcpy(&p[e + 24], &count, 2);
    put(e + 32, CU_ERROR_ARG_CHAR_STR);
    put(e + 8, str("nosuch.cat"));
    put(e + 4, str("rm-ffdc"));
    put(e + 20, str("rm said %1$s"));
    put(e + 36, str("hello"));
    return p;
}

TEST_F(Responses, RelayedAnswersOfAResourceManager)
{
    Conn a(17);
    uint32_t error_at, data_at;
    std::vector<unsigned char> pkt = manager_packet(&error_at, &data_at);
    rsm_ctb *t = command_of(a.c);
    auto *rec = static_cast<unsigned char *>(mcprsp_rm_common(t, 64, 0, pkt.data(), static_cast<uint32_t>(pkt.size()),
                                                              error_at, data_at, 8));
    ASSERT_NE(rec, nullptr);
    const uint32_t words[] = {0x8000000C, 3, 1};
    memcpy(rec + 4, words, sizeof words);
    mcp_complete_response(a.c);
    // data 64/8, the insert at 72, the failure identifier, the text, the string; 8-padded.
    EXPECT_NE(dump(a.sent()).find("record len=120 code=0x8000000c id=0x3 flags=1 w16=0xffffffff data=64/8 "
                                  "w28=0xffffffff error=0x10003 ffdc=88:rm-ffdc text=96:rm said %1$s inserts=72/1 "
                                  "args=5@109:hello trailer=-"),
              std::string::npos);
    // Offsets that leave the packet are the manager's fault: no record.
    const struct {
        const char *why;
        size_t at;
        uint32_t value;
    } bad[] = {{"default text outside", error_at + 20, 4096},
               {"argument count beyond the packet", error_at + 24, 300},
               {"string argument outside", error_at + 36, static_cast<uint32_t>(pkt.size())},
               {"catalog name without its NUL", error_at + 8, static_cast<uint32_t>(pkt.size() - 1)}};
    for (const auto &b : bad) {
        std::vector<unsigned char> broken = pkt;
        if (b.at + 4 <= broken.size())
            memcpy(&broken[b.at], &b.value, b.at == error_at + 24 ? 2 : 4);
        if (std::string(b.why).find("NUL") != std::string::npos)
            broken.back() = 'x';
        EXPECT_EQ(mcprsp_rm_common(t, 64, 0, broken.data(), static_cast<uint32_t>(broken.size()), error_at, data_at, 8),
                  nullptr)
            << b.why;
    }
    EXPECT_EQ(mcprsp_rm_common(t, 64, 0, pkt.data(), static_cast<uint32_t>(pkt.size()), error_at, data_at, 4096),
              nullptr)
        << "data beyond the packet";
    Conn::walk();
    t->trk_owner = nullptr;
    free_ctb_check(t);
}

TEST_F(Responses, APeerDaemonsRecordsCarryTheTrailer)
{
    // A peer daemon's pseudo-connection: descriptor -1, no group header.
    auto *peer = static_cast<rsm_lccb *>(calloc(1, sizeof(rsm_lccb)));
    peer->tag = kTagLCCB;
    peer->rsp.fd = -1;
    peer->version = 17;
    rsm_ctb *t = command_of(peer);
    t->trk_orig_index = 7;
    t->trk_orig_seq = 99;
    mcprsp_d_common(t, 9, 5, 1, 104, 0, nullptr, nullptr, 1, 0x77);
    uint32_t error_at, data_at;
    std::vector<unsigned char> pkt = manager_packet(&error_at, &data_at);
    auto *rec = static_cast<unsigned char *>(
        mcprsp_rm_common(t, 64, 0, pkt.data(), static_cast<uint32_t>(pkt.size()), RSM_NONE, RSM_NONE, 0));
    memcpy(rec + 4, "\x09\0\0\0\x06\0\0\0", 8);
    mcp_complete_response(peer);
    // The peer area writes it; here it only leaves the response queue.
    response_queue = {nullptr, nullptr};
    peer->rsp.flags = 0;
    ASSERT_NE(peer->out.head, nullptr);
    std::string bytes;
    const rsm_xcb *x = peer->out.head;
    EXPECT_EQ(x->kind, XCB_PEER_RSP);
    EXPECT_EQ(x->pieces[0].len, 0u) << "the peer transport frames it";
    for (unsigned i = 1; i < x->used; ++i)
        bytes.append(static_cast<const char *>(x->pieces[i].addr), x->pieces[i].len);
    // d_common: {orig index, orig seq, the peer value, last 1, 0}; rm_common: the
    // manager's word 26 and last 1 (its last packet, the flag clear).
    EXPECT_EQ(dump(bytes, true),
              "record len=128 code=0x9 id=0x5 flags=0 w16=0xffffffff data=- w28=0xffffffff error=0x0 ffdc=- text=- "
              "inserts=-/0 args=- trailer=104:7,99,119,1,0\n"
              "record len=88 code=0x9 id=0x6 flags=0 w16=0xffffffff data=- w28=0xffffffff error=0x0 ffdc=- text=- "
              "inserts=-/0 args=- trailer=64:7,99,4660,1,0\n");
    while (rsm_xcb *q = peer->out.head) {
        peer->out.head = q->next;
        free_xcb(q);
    }
    t->trk_owner = nullptr;
    free_ctb_check(t);
    free(peer);
    // A command whose client went away: its records go nowhere.
    rsm_ctb *orphan = command_of(nullptr);
    EXPECT_NE(mcprsp_d_common(orphan, 9, 1, 1, 104, 0x4000A, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(response_queue.head, nullptr);
    free_ctb_check(orphan);
}

TEST_F(Responses, TheCommandPacketHeaderForAManager)
{
    rsm_ctb *t = command_of(nullptr);
    t->trk_kind = TRK_KIND_COMMAND;
    memset(mcp_get_next_cmd_buf(t, 40, 2), 1, 40);
    memset(mcp_get_next_cmd_buf(t, 24, 2), 2, 24);
    ASSERT_EQ(mcp_make_cmd_grp_pkt_hdr(t), 0);
    const uint32_t L = t->trk_locale_len, hsize = 56 + 16 + L;
    const rsm_xcb *x = t->trk_xcb;
    ASSERT_EQ(x->pieces[0].len, hsize);
    uint32_t w[14];
    memcpy(w, x->pieces[0].addr, sizeof w);
    EXPECT_EQ(w[0], (hsize + 64) | 0x02000000u) << "length and the kind 2";
    EXPECT_EQ(w[5], 2u);
    EXPECT_EQ(w[7], L);
    EXPECT_EQ(w[8], RSM_NONE);
    EXPECT_EQ(w[10], 72u);
    EXPECT_EQ(w[12], 0u);
    EXPECT_EQ(w[13], 0u);
    uint32_t offsets[4];
    memcpy(offsets, static_cast<const char *>(x->pieces[0].addr) + 56, sizeof offsets);
    EXPECT_EQ(offsets[0], hsize);
    EXPECT_EQ(offsets[2], hsize + 40);
    EXPECT_EQ(memcmp(static_cast<const char *>(x->pieces[0].addr) + 72, t->trk_locale, L), 0);
    EXPECT_EQ(x->total, hsize + 64);
    free_ctb_check(t);
    // A packet whose length its 24 bits cannot hold is refused, not cut.
    rsm_ctb *big = command_of(nullptr);
    big->trk_kind = TRK_KIND_COMMAND;
    mcp_get_next_cmd_buf(big, 1u << 24, 1);
    EXPECT_EQ(mcp_make_cmd_grp_pkt_hdr(big), -1);
    free_ctb_check(big);
}

TEST_F(Responses, ABlockedSocketWaitsOnTheDelayedQueue)
{
    Conn a;
    const int small = 4096;
    setsockopt(a.c->rsp.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto *rec = static_cast<unsigned char *>(mcp_client_record(a.c, 9, 1, 1, 1u << 20, 0, nullptr, nullptr));
    memset(rec + 56, 0x5A, (1u << 20) - 56);
    mcp_complete_response(a.c);
    Conn::walk();
    EXPECT_TRUE(a.c->flags & LCCB_DELAYED);
    EXPECT_TRUE(FD_ISSET(a.c->rsp.fd, &write_select_mask)) << "written when the socket takes more";
    EXPECT_EQ(delayed_response_queue.dnext, a.c);
    std::string got;
    while (got.size() < (1u << 20) + 32) {
        got += drain(a.pair.peer());
        wsoc_call_tbl[a.c->rsp.fd].handler(wsoc_call_tbl[a.c->rsp.fd].argument);
    }
    EXPECT_EQ(got.size(), (1u << 20) + 32);
    EXPECT_FALSE(a.c->flags & LCCB_DELAYED);
    EXPECT_FALSE(FD_ISSET(a.c->rsp.fd, &write_select_mask));
    EXPECT_EQ(delayed_response_queue.dnext, &delayed_response_queue);
}

// The intake of these tests: every group answered with one record of 1 MiB.
int answer_a_megabyte(rsm_lccb *c, char *message)
{
    free(message);
    mcp_client_record(c, 9, 1, 1, 1u << 20, 0, nullptr, nullptr);
    mcp_complete_response(c);
    return 0;
}

// A command group of one enumerate, little-endian, protocol 16.
std::string group_of_one()
{
    std::string m(72, '\0');
    auto put = [&](size_t at, uint32_t v) { memcpy(&m[at], &v, 4); };
    put(0, 72);
    m[4] = 16, m[5] = 2, m[6] = 1;
    put(8, 0x524D4350);
    put(12, 0x4344);
    put(20, 32);
    put(24, 1);
    put(28, 32);
    put(32, 40);
    put(36, 9);
    put(40, 1);
    return m;
}

TEST_F(Responses, AClientThatReadsNothingIsPausedThenClosed)
{
    rsm_register_intake({answer_a_megabyte});
    Conn a;
    a.c->state = 6;
    a.c->version = 16;
    const int small = 4096;
    setsockopt(a.c->rsp.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string g = group_of_one();
    // Each group read makes a megabyte of output: above 4 MiB unwritten, no more is read.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(write(a.pair.peer(), g.data(), g.size()), static_cast<ssize_t>(g.size()));
        if (!(a.c->flags & LCCB_READS_PAUSED))
            cci_read_client_soc(a.c->lcid);
        Conn::walk();
    }
    EXPECT_TRUE(a.c->flags & LCCB_READS_PAUSED);
    EXPECT_FALSE(FD_ISSET(a.c->rsp.fd, &read_select_mask));
    EXPECT_GT(a.c->out_bytes, RSM_OUTPUT_PAUSE);
    EXPECT_LT(a.c->out_bytes, RSM_OUTPUT_PAUSE + (2u << 20)) << "read no further";
    // Read again once the output is down below 1 MiB.
    while (a.c->out_bytes >= RSM_OUTPUT_RESUME) {
        drain(a.pair.peer());
        wsoc_call_tbl[a.c->rsp.fd].handler(wsoc_call_tbl[a.c->rsp.fd].argument);
    }
    EXPECT_FALSE(a.c->flags & LCCB_READS_PAUSED);
    EXPECT_TRUE(FD_ISSET(a.c->rsp.fd, &read_select_mask));
    // Answers that pile up past 64 MiB (events, later) close it at the next write.
    const uint32_t freed = daemon_cntrs[CNT_LCCB_FREED];
    for (int i = 0; i < 65; ++i) {
        mcp_client_record(a.c, 9, 1, 1, 1u << 20, 0, nullptr, nullptr);
        mcp_complete_response(a.c);
    }
    Conn::walk();
    EXPECT_EQ(daemon_cntrs[CNT_LCCB_FREED], freed + 1);
    EXPECT_EQ(idxctrl_log_conn_cb, nullptr);
    rsm_register_intake({nullptr});
}

TEST_F(Responses, ClosedWhileOnTheResponseQueue)
{
    Conn a;
    mcp_client_record(a.c, 9, 1, 1, 104, 0, nullptr, nullptr);
    const int fd = a.c->rsp.fd;
    const uint32_t freed = daemon_cntrs[CNT_LCCB_FREED];
    rsm_lccb *closed = a.c;
    SocketPair next(false);
    close_client_conn(a.c);
    EXPECT_EQ(daemon_cntrs[CNT_LCCB_FREED], freed) << "kept while the queue holds it";
    EXPECT_EQ(closed->tag, kTagLCCB);
    EXPECT_TRUE(closed->flags & LCCB_CLOSED);
    // Its descriptor's number is a new connection's now, blocked on a write.
    rsm_lccb *b = common_accept(dup(next.ours()), 'U', 0, 0);
    ASSERT_EQ(b->rsp.fd, fd);
    rsm_watch_write(fd, [](uint32_t) {}, 0);
    Conn::walk();
    EXPECT_EQ(daemon_cntrs[CNT_LCCB_FREED], freed + 1) << "freed when the queue was walked";
    EXPECT_TRUE(FD_ISSET(fd, &write_select_mask)) << "the new connection keeps its write watch";
    free_write_select(fd);
}

TEST(ResponsesDeath, InternalErrorsNoClientCanCause)
{
    rsm_clear_fd_tables();
    const struct {
        const char *why;
        void (*fn)();
    } rows[] = {
        {"fixed size not a multiple of 8",
         [] {
             SocketPair p;
             rsm_lccb *c = common_accept(dup(p.ours()), 'U', 0, 0);
             mcp_client_record(c, 9, 1, 1, 60, 0, nullptr, nullptr);
         }},
        {"completing without a message",
         [] {
             SocketPair p;
             mcp_complete_response(common_accept(dup(p.ours()), 'U', 0, 0));
         }},
        {"nine inserts", [] { mcp_make_ced("C", 37, "iiiiiiiii", 1, 2, 3, 4, 5, 6, 7, 8, 9); }},
        {"an insert of another kind", [] { mcp_make_ced("C", 37, "x", 1); }},
        {"a command piece beyond the room",
         [] {
             rsm_ctb *t = command_of(nullptr);
             mcp_get_next_cmd_buf(t, 8, 1);
             mcp_get_next_cmd_buf(t, 8, 1);
         }},
        {"a packet header with a piece missing",
         [] {
             rsm_ctb *t = command_of(nullptr);
             t->trk_kind = TRK_KIND_COMMAND;
             mcp_get_next_cmd_buf(t, 8, 2);
             mcp_make_cmd_grp_pkt_hdr(t);
         }},
        {"a session answer to another code",
         [] {
             SocketPair p;
             cci_queue_session_response(common_accept(dup(p.ours()), 'U', 0, 0), 9, 0, nullptr, 0, 1, 0, nullptr);
         }},
    };
    for (const auto &r : rows)
        EXPECT_EQ(rsmtest::in_child(r.fn), 1) << r.why;
}

} // namespace
