// The daemon's memory and blocks: pools, index controls, the sequence number, command
// tracking blocks and what hangs off them, chains, and the stream reader and writer over
// real socket pairs. A fatal case runs in a child and must end it with status 1.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <set>

#include "resmond_blocks.h"
#include "resmond_counters.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_loop.h"
#include "resmond_pools.h"
#include "resmond_stream.h"
#include "resmond_tag.h"
#include "resmond_test_util.h"

using rsmtest::SocketPair;

namespace {

struct IgnoreSigpipe {
    IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe;

// ---- pools ----------------------------------------------------------------------------

TEST(Pools, GrowByOneBlockAndReuseFreedElements)
{
    for (unsigned pool = 0; pool < alloc_ctrl_table_count; ++pool) {
        const rsm_alloc_ctrl &c = alloc_ctrl_table[pool];
        const uint32_t made0 = *c.made, free0 = *c.free_count;
        std::set<char *> seen;
        std::vector<void *> taken;
        for (unsigned i = 0; i < c.per_block; ++i) {
            auto *e = static_cast<char *>(alloc_element(pool));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(void *), 0u) << pool;
            for (char *s : seen)
                EXPECT_TRUE(e + c.element_size <= s || s + c.element_size <= e) << "overlap in pool " << pool;
            seen.insert(e);
            taken.push_back(e);
        }
        EXPECT_EQ(*c.made - made0, c.per_block) << "one block for the first " << c.per_block;
        EXPECT_EQ(*c.free_count, free0) << pool;
        void *next = alloc_element(pool);
        EXPECT_EQ(*c.made - made0, 2u * c.per_block) << "the next element takes a second block";
        free_element(pool, next);
        EXPECT_EQ(alloc_element(pool), next) << "the freed element comes back first";
        taken.push_back(next);
        for (void *e : taken)
            free_element(pool, e);
        EXPECT_EQ(*c.free_count - free0, 2u * c.per_block) << pool;
    }
}

TEST(Pools, BadPoolNumberIsFatal)
{
    EXPECT_EQ(rsmtest::in_child([] { alloc_element(alloc_ctrl_table_count); }), 1);
    EXPECT_EQ(rsmtest::in_child([] {
                  static char e[64];
                  free_element(8, e);
              }),
              1);
}

// ---- index controls and the sequence number ------------------------------------------

TEST(Index, GrowsBy32AndIsFreedWithItsLastIndex)
{
    rsm_idxctrl *c = nullptr;
    int dummy[40];
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(save_ptr_get_index(&c, &dummy[i]), i);
    EXPECT_EQ(c->highest, 31);
    EXPECT_EQ(save_ptr_get_index(&c, &dummy[32]), 32) << "the 33rd index";
    EXPECT_EQ(c->highest, 63) << "grown to 64 slots";
    EXPECT_EQ(c->size, sizeof(rsm_idxctrl) + 64 * sizeof(void *));
    EXPECT_EQ(rsm_index_lookup(c, 32), &dummy[32]);
    EXPECT_EQ(rsm_index_lookup(c, 33), nullptr);
    EXPECT_EQ(rsm_index_lookup(c, 64), nullptr) << "beyond the control";

    // A freed index is reused only after the search has wrapped.
    remove_ptr_for_index(&c, 5);
    EXPECT_EQ(save_ptr_get_index(&c, &dummy[5]), 33);
    for (int i = 0; i <= 33; ++i)
        remove_ptr_for_index(&c, static_cast<uint32_t>(i));
    EXPECT_EQ(c, nullptr) << "releasing every index frees the control";
    remove_ptr_for_index(&c, 3); // ignored without a control
    EXPECT_EQ(save_ptr_get_index(&c, &dummy[0]), 0) << "made again, from index 0";
    remove_ptr_for_index(&c, 0);
    EXPECT_EQ(c, nullptr);
}

TEST(Index, FullControlRefusesAndChangesNothing)
{
    rsm_idxctrl *c = nullptr;
    static char blocks[RSM_INDEX_LIMIT];
    for (uint32_t i = 0; i < RSM_INDEX_LIMIT; ++i)
        ASSERT_EQ(save_ptr_get_index(&c, &blocks[i]), static_cast<int>(i));
    EXPECT_EQ(c->highest, 65535);
    EXPECT_EQ(c->in_use, RSM_INDEX_LIMIT);
    char extra;
    EXPECT_EQ(save_ptr_get_index(&c, &extra), -1);
    EXPECT_EQ(c->in_use, RSM_INDEX_LIMIT);
    remove_ptr_for_index(&c, 40000);
    EXPECT_EQ(save_ptr_get_index(&c, &extra), 40000) << "the one free slot";
    for (uint32_t i = 0; i < RSM_INDEX_LIMIT; ++i)
        remove_ptr_for_index(&c, i);
    EXPECT_EQ(c, nullptr);
}

TEST(Sequence, SkipsZeroWhenItWraps)
{
    unique_sequence_number = 0xFFFFFFFE;
    EXPECT_EQ(rsm_next_sequence(), 0xFFFFFFFFu);
    EXPECT_EQ(rsm_next_sequence(), 1u);
    EXPECT_EQ(rsm_next_sequence(), 2u);
}

// ---- command tracking blocks ----------------------------------------------------------

class Ctb : public ::testing::Test {
protected:
    void SetUp() override
    {
        setlocale(LC_ALL, "C");
        locale_ = rsmtest::locale_block();
    }
    rsm_ctb *make(unsigned targets = 2, const void *identity = nullptr)
    {
        return alloc_ctb(targets, locale_.data(), static_cast<uint32_t>(locale_.size()), identity, TRK_CLIENT);
    }
    std::vector<char> locale_;
};

TEST_F(Ctb, CarriesCopiesOfLocaleAndIdentity)
{
    const uint32_t made = daemon_cntrs[CNT_CTB_MADE];
    const uint32_t identity[4] = {16, 7, 0x11223344, 0x55667788};
    rsm_ctb *c = make(3, identity);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(daemon_cntrs[CNT_CTB_MADE], made + 1);
    EXPECT_EQ(memcmp(&c->tag, "0BTC", 4), 0) << "CTB0, most significant byte first";
    EXPECT_EQ(c->trk_target_count, 3);
    EXPECT_EQ(c->trk_flags, TRK_CLIENT);
    EXPECT_EQ(c->trk_orig_index, 0xFFFFFFFFu);
    EXPECT_EQ(rsm_index_lookup(idxctrl_cmd_trkng_blk, c->trk_index), c);
    EXPECT_STREQ(c->trk_msg_locale, setlocale(LC_MESSAGES, nullptr));
    EXPECT_NE(c->trk_locale, locale_.data()) << "a copy";
    EXPECT_GE(static_cast<char *>(c->trk_locale), reinterpret_cast<char *>(&c->trk_targets[3]));
    EXPECT_EQ(memcmp(c->trk_locale, locale_.data(), locale_.size()), 0);
    ASSERT_NE(c->trk_identity, nullptr);
    EXPECT_EQ(memcmp(c->trk_identity, identity, sizeof identity), 0);
    EXPECT_EQ(free_ctb_check(c), 1);

    // An identity whose second word is 0 reserves its room but copies nothing.
    const uint32_t empty[4] = {16, 0, 0xAAAAAAAA, 0xBBBBBBBB};
    c = make(1, empty);
    ASSERT_NE(c->trk_identity, nullptr);
    EXPECT_EQ(static_cast<uint32_t *>(c->trk_identity)[2], 0u);
    EXPECT_EQ(free_ctb_check(c), 1);
}

TEST_F(Ctb, KeptWhileAnythingHoldsIt)
{
    struct Hold {
        const char *why;
        void (*set)(rsm_ctb *);
        void (*clear)(rsm_ctb *);
    };
    const Hold holds[] = {
        {"a pending response", [](rsm_ctb *c) { c->trk_pending = 1; }, [](rsm_ctb *c) { c->trk_pending = 0; }},
        {"a reference", [](rsm_ctb *c) { c->trk_refs = 2; }, [](rsm_ctb *c) { c->trk_refs = 0; }},
        {"a fetch", [](rsm_ctb *c) { c->trk_flags |= TRK_FETCHING; }, [](rsm_ctb *c) { c->trk_flags &= ~TRK_FETCHING; }},
        {"a registration", [](rsm_ctb *c) { c->trk_flags |= TRK_REGISTERED; },
         [](rsm_ctb *c) { c->trk_flags &= ~TRK_REGISTERED; }},
        {"attribute caching", [](rsm_ctb *c) { c->trk_flags |= TRK_PAC_WAIT; },
         [](rsm_ctb *c) { c->trk_flags &= ~TRK_PAC_WAIT; }},
    };
    for (const Hold &h : holds) {
        const uint32_t freed = daemon_cntrs[CNT_CTB_FREED];
        rsm_ctb *c = make();
        const uint32_t index = c->trk_index;
        h.set(c);
        EXPECT_EQ(free_ctb_check(c), 0) << h.why;
        EXPECT_EQ(rsm_index_lookup(idxctrl_cmd_trkng_blk, index), c) << h.why;
        h.clear(c);
        EXPECT_EQ(free_ctb_check(c), 1) << h.why;
        EXPECT_EQ(daemon_cntrs[CNT_CTB_FREED], freed + 1) << h.why;
        EXPECT_EQ(rsm_index_lookup(idxctrl_cmd_trkng_blk, index), nullptr) << h.why;
    }
}

TEST_F(Ctb, FreesWhatItOwnsAndLeavesItsOwnersList)
{
    // An owner's list of three; the middle one goes.
    struct Owner {
        rsm_ctb *head = nullptr;
    } owner;
    rsm_ctb *c[3];
    rsm_ctb **link = &owner.head;
    for (auto &b : c) {
        b = make();
        b->trk_owner = &owner;
        b->trk_prev = link;
        *link = b;
        link = &b->trk_next;
    }
    // What the middle block owns: a node range list, handle lists, a peer command, a chain
    // and a send message block whose chains are all accounted for.
    rsm_rhcb rh = {};
    rh.rh_refs = 1;
    auto *local = alloc_rhcl(4);
    local->entries[0].rhcb = &rh;
    local->count = 1;
    c[1]->trk_local_rhcl = local;
    c[1]->trk_target_node.list = static_cast<rsm_node_ranges *>(malloc(sizeof(rsm_node_ranges) + 4));
    c[1]->trk_peer_cmd = malloc(100);
    c[1]->trk_xcb = alloc_xcb(nullptr, 2, 64, 0);
    rsm_smb *s = alloc_smb();
    s->ctb = c[1];
    c[1]->trk_smbs[0] = c[1]->trk_smbs[1] = s;
    const uint32_t smb_freed = daemon_cntrs[CNT_SMB_FREED], rhcl_freed = daemon_cntrs[CNT_RHCL_FREED];
    EXPECT_EQ(free_ctb_check(c[1]), 1);
    EXPECT_EQ(owner.head, c[0]);
    EXPECT_EQ(c[0]->trk_next, c[2]);
    EXPECT_EQ(c[2]->trk_prev, &c[0]->trk_next);
    EXPECT_EQ(rh.rh_refs, 0) << "the handle list dropped its reference";
    EXPECT_EQ(daemon_cntrs[CNT_SMB_FREED], smb_freed + 1);
    EXPECT_EQ(daemon_cntrs[CNT_RHCL_FREED], rhcl_freed + 1);
    EXPECT_EQ(free_ctb_check(c[0]), 1);
    EXPECT_EQ(owner.head, c[2]);
    EXPECT_EQ(free_ctb_check(c[2]), 1);
    EXPECT_EQ(owner.head, nullptr);
}

TEST(Smb, OutlivesItsCommandWhileChainsAreUnaccounted)
{
    setlocale(LC_ALL, "C");
    std::vector<char> loc = rsmtest::locale_block();
    rsm_ctb *c = alloc_ctb(1, loc.data(), static_cast<uint32_t>(loc.size()), nullptr, 0);
    rsm_smb *done = alloc_smb(), *busy = alloc_smb();
    done->nchains = 2, done->sent = 1, done->failed = 1;
    busy->nchains = 2, busy->sent = 1;
    done->ctb = busy->ctb = c;
    done->next_in_ctb = busy;
    c->trk_smbs[0] = done, c->trk_smbs[1] = busy;
    const uint32_t index = busy->index;
    EXPECT_EQ(free_ctb_check(c), 1);
    EXPECT_EQ(rsm_index_lookup(idxctrl_send_msg_blk, index), busy);
    EXPECT_EQ(busy->ctb, nullptr) << "it lost its command";
    free_smb(busy);
    EXPECT_EQ(idxctrl_send_msg_blk, nullptr);
}

TEST(Pma, OnePerNodeOnItsDomainsList)
{
    rsm_pma *table[8] = {};
    rsm_domain_pmas[1] = {table, 8, nullptr, nullptr};
    rsm_pma *a = get_pma(1, 3), *b = get_pma(1, 5);
    EXPECT_EQ(get_pma(1, 3), a);
    EXPECT_EQ(a->node, 3);
    EXPECT_EQ(a->domain, 1);
    EXPECT_EQ(rsm_domain_pmas[1].head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(rsm_domain_pmas[1].tail, b);
    EXPECT_EQ(rsmtest::in_child([] { get_pma(1, 8); }), 1) << "beyond the table";
    EXPECT_EQ(rsmtest::in_child([] { get_pma(1, 65535); }), 1);
    free_pma(a);
    EXPECT_EQ(table[3], nullptr);
    free_pma(b);
    rsm_domain_pmas[1] = {};
}

// ---- chains ---------------------------------------------------------------------------

TEST(Xcb, PieceSizes)
{
    struct Case {
        std::vector<uint32_t> sizes; // the arguments after the count
        unsigned count;
        std::vector<uint32_t> owned; // each piece's own buffer size
    };
    const Case cases[] = {
        {{48, XCB_SIZE_REPEAT}, 5, {48, 48, 48, 48, 48}},
        {{1, XCB_SIZE_REPEAT}, 3, {0, 512, 512}},           // the last size below 2: 512
        {{100, 1, 200, 0}, 6, {100, 0, 200, 0, 0, 0}},      // 1: none; 0 ends the list
        {{XCB_SIZE_REPEAT}, 2, {512, 512}},
        {{16, 32, 64}, 3, {16, 32, 64}},
    };
    for (const Case &k : cases) {
        std::vector<uint32_t> a = k.sizes;
        a.resize(8, 0);
        rsm_xcb *x = alloc_xcb(nullptr, k.count, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        ASSERT_EQ(x->allocated, k.count);
        EXPECT_EQ(x->used, 0);
        for (unsigned i = 0; i < k.count; ++i) {
            EXPECT_EQ(x->pieces[i].size, k.owned[i]) << "piece " << i;
            EXPECT_EQ(x->pieces[i].addr != nullptr, k.owned[i] != 0) << "piece " << i;
            if (x->pieces[i].addr != nullptr)
                memset(x->pieces[i].addr, 0x5A, k.owned[i]); // the buffer is really that big
        }
        free_xcb(x);
    }
}

TEST(Xcb, QueuedGrownAndCountedByKind)
{
    rsm_xcb_queue q = {};
    rsm_xcb *a = alloc_xcb(&q, 1, 8), *b = alloc_xcb(&q, 1, 8);
    EXPECT_EQ(q.head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(q.tail, b);
    q.head = b;
    a->next = nullptr;
    a = realloc_xcb(a, 10);
    EXPECT_EQ(a->allocated, 1 + 10 + 4);
    EXPECT_EQ(a->pieces[14].size, 0u) << "new pieces zero-filled";
    EXPECT_EQ(a->pieces[0].size, 8u) << "old pieces kept";
    const struct {
        uint8_t kind;
        int counter;
    } kinds[] = {{XCB_CMDLIST, 48}, {XCB_MCMDLIST, 49}, {XCB_CLIENT_CMD, 50}, {XCB_CLIENT_RSP, 51},
                 {XCB_FROM_PEER, 52}, {XCB_ALL_PEERS, 53}, {XCB_TO_PEER, 54}, {XCB_PEER_RSP, 55},
                 {XCB_RM_RSP, 56},   {XCB_RM_CMD, 57},    {2, 58},          {200, 58}};
    for (const auto &k : kinds) {
        const uint32_t before = daemon_cntrs[k.counter], all = daemon_cntrs[CNT_XCB_FREED];
        rsm_xcb *x = alloc_xcb(nullptr, 1, 0);
        x->kind = k.kind;
        free_xcb(x);
        EXPECT_EQ(daemon_cntrs[k.counter], before + 1) << int(k.kind);
        EXPECT_EQ(daemon_cntrs[CNT_XCB_FREED], all + 1);
    }
    free_xcb(a);
    free_xcb(b);
    EXPECT_EQ(rsmtest::in_child([] { alloc_xcb(nullptr, 0); }), 1);
    EXPECT_EQ(rsmtest::in_child([] { alloc_xcb(nullptr, 32768, 0); }), 1);
}

// ---- the stream reader ----------------------------------------------------------------

struct Reader {
    char *buf = nullptr;
    uint32_t size = 0, held = 0;
    int cnv = -1;
    ~Reader() { free(buf); }
    int read(int fd, bool convert = false, uint32_t max = RSM_STREAM_MAX)
    {
        return read_stream_soc(fd, &buf, &size, &held, convert ? &cnv : nullptr, XCB_CLIENT_CMD, 1, max);
    }
};

std::string message(uint32_t length, char fill = 'm')
{
    std::string m(length, fill);
    memcpy(m.data(), &length, 4);
    m[4] = 16, m[5] = 2, m[6] = 1, m[7] = 0; // version, little-endian, protocol type
    return m;
}

void send_all(int fd, const std::string &s)
{
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

TEST(StreamReader, EightBytesAreWholeAfterOneRead)
{
    SocketPair p;
    send_all(p.peer(), message(8));
    Reader r;
    EXPECT_EQ(r.read(p.ours()), 1);
    EXPECT_EQ(r.held, 8u);
    EXPECT_EQ(r.size, 512u);
}

TEST(StreamReader, RefusesLengthsOutsideTheBoundBeforeAllocating)
{
    const struct {
        uint32_t length;
        uint32_t bound;
    } cases[] = {{0, RSM_STREAM_MAX}, {7, RSM_STREAM_MAX}, {RSM_STREAM_MAX + 1, RSM_STREAM_MAX},
                 {0xFFFFFFFF, RSM_STREAM_MAX}, {1025, 1024}};
    for (const auto &k : cases) {
        SocketPair p;
        std::string head = message(8);
        memcpy(head.data(), &k.length, 4);
        send_all(p.peer(), head);
        Reader r;
        EXPECT_EQ(r.read(p.ours(), false, k.bound), -1) << k.length;
        EXPECT_EQ(r.size, 512u) << "nothing allocated for " << k.length;
    }
    // At the bound itself the buffer grows (rounded up to 4) and the read goes on.
    SocketPair p;
    send_all(p.peer(), message(8).substr(0, 8).replace(0, 4, std::string("\x01\x04\x00\x00", 4)));
    Reader r;
    EXPECT_EQ(r.read(p.ours(), false, 1025), 0);
    EXPECT_EQ(r.size, 1028u);
}

TEST(StreamReader, PiecesFormOneMessageAndTheNextStaysUnread)
{
    SocketPair p;
    const std::string first = message(3000, 'a'), second = message(20, 'b');
    Reader r;
    send_all(p.peer(), first.substr(0, 5));
    EXPECT_EQ(r.read(p.ours()), 0) << "5 of the prefix";
    send_all(p.peer(), first.substr(5, 1000));
    EXPECT_EQ(r.read(p.ours()), 0);
    EXPECT_EQ(r.size, 3000u);
    send_all(p.peer(), first.substr(1005) + second);
    EXPECT_EQ(r.read(p.ours()), 1);
    EXPECT_EQ(std::string(r.buf, r.held), first);
    int pending = 0;
    ioctl(p.ours(), FIONREAD, &pending);
    EXPECT_EQ(pending, 20) << "the next message is left in the socket";
    r.held = 0;
    EXPECT_EQ(r.read(p.ours()), 1);
    EXPECT_EQ(std::string(r.buf, r.held), second);
    r.held = 0;
    EXPECT_EQ(r.read(p.ours()), 0) << "nothing more: EAGAIN";
    p.close_peer();
    r.held = 0;
    EXPECT_EQ(r.read(p.ours()), -1) << "end of the stream";
}

TEST(StreamReader, ConversionModeSwapsTheLengthOfTheOtherByteOrder)
{
    // The same byte order: no conversion, the message as it came.
    {
        SocketPair p;
        send_all(p.peer(), message(8));
        Reader r;
        EXPECT_EQ(r.read(p.ours(), true), 1);
        EXPECT_EQ(r.cnv, 0);
    }
    // Big-endian: the length word is read swapped (40 bytes) and the message converted
    // when whole: an empty command group converts, one of another protocol type is whole
    // but unconvertible.
    for (const unsigned char type : {1, 2}) {
        SocketPair p;
        std::string m(40, '\0');
        const unsigned char head[8] = {0, 0, 0, 40, 16, 1, type, 0};
        memcpy(m.data(), head, 8);
        send_all(p.peer(), m);
        Reader r;
        EXPECT_EQ(r.read(p.ours(), true), type == 1 ? 1 : RSM_STREAM_UNCONVERTIBLE) << int(type);
        EXPECT_EQ(r.cnv, 1);
        EXPECT_EQ(r.held, 40u) << "the whole message was read by its swapped length";
        uint32_t length;
        memcpy(&length, r.buf, 4);
        EXPECT_EQ(length, 40u) << "now in this host's order";
    }
    // Byte-order bits that name neither order.
    {
        SocketPair p;
        std::string m = message(8);
        m[5] = 3;
        send_all(p.peer(), m);
        Reader r;
        EXPECT_EQ(r.read(p.ours(), true), -1);
    }
}

// ---- the stream writer ----------------------------------------------------------------

// A chain of n pieces pointing into text, one byte each or in blocks.
rsm_xcb *chain_over(rsm_xcb_queue *q, const std::string &text, unsigned n)
{
    rsm_xcb *x = alloc_xcb(q, n, XCB_SIZE_END);
    const size_t each = text.size() / n;
    for (unsigned i = 0; i < n; ++i) {
        const size_t len = i + 1 == n ? text.size() - each * i : each;
        x->pieces[i] = {0, const_cast<char *>(text.data()) + each * i, static_cast<uint32_t>(len)};
    }
    x->used = static_cast<uint16_t>(n);
    x->total = static_cast<uint32_t>(text.size());
    return x;
}

std::string drain(int fd)
{
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

TEST(StreamWriter, ManyPiecesLeaveIn1024PieceWrites)
{
    SocketPair p;
    fcntl(p.peer(), F_SETFL, O_NONBLOCK);
    std::string text(1100, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('A' + i % 26);
    rsm_xcb_queue q = {};
    chain_over(&q, text, 1100);
    const uint32_t writes = daemon_cntrs[CNT_WRITEV], big = daemon_cntrs[CNT_MAXD_WRITTEN],
                   msgs = daemon_cntrs[CNT_MSGS_WRITTEN];
    EXPECT_EQ(write_stream_soc(p.ours(), &q, 1), 0);
    EXPECT_EQ(daemon_cntrs[CNT_WRITEV] - writes, 2u) << "1024 pieces, then 76";
    EXPECT_EQ(daemon_cntrs[CNT_MAXD_WRITTEN] - big, 1u);
    EXPECT_EQ(daemon_cntrs[CNT_MSGS_WRITTEN] - msgs, 1u);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(drain(p.peer()), text);
}

// A stream header and the command lists behind it are chains of their own: queued
// together they leave in one call, and the manager's reader wakes once for them.
TEST(StreamWriter, QueuedChainsLeaveInOneWrite)
{
    SocketPair p;
    fcntl(p.peer(), F_SETFL, O_NONBLOCK);
    const std::string head(24, 'h'), body(120, 'b'), tail(16, 't');
    rsm_xcb_queue q = {};
    chain_over(&q, head, 1);
    chain_over(&q, body, 3);
    chain_over(&q, tail, 1);
    const uint32_t writes = daemon_cntrs[CNT_WRITEV], msgs = daemon_cntrs[CNT_MSGS_WRITTEN],
                   freed = daemon_cntrs[CNT_XCB_FREED];
    EXPECT_EQ(write_stream_soc(p.ours(), &q, 1), 0);
    EXPECT_EQ(daemon_cntrs[CNT_WRITEV] - writes, 1u) << "three chains, five pieces";
    EXPECT_EQ(daemon_cntrs[CNT_MSGS_WRITTEN] - msgs, 3u);
    EXPECT_EQ(daemon_cntrs[CNT_XCB_FREED] - freed, 3u);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(drain(p.peer()), head + body + tail);
}

// Chains of many pieces and a small socket buffer: the writes end inside chains and
// between them, the vector fills across chains, and the bytes stay in order.
TEST(StreamWriter, PartialWritesAcrossChainsKeepTheOrder)
{
    struct Case {
        unsigned chains, pieces;
        size_t bytes;
    };
    for (const Case &k : {Case{40, 1, 9000}, Case{6, 700, 20000}, Case{3, 1500, 40000}}) {
        SCOPED_TRACE(testing::Message() << k.chains << " chains of " << k.pieces << " pieces");
        SocketPair p;
        const int small = 4096;
        setsockopt(p.ours(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        fcntl(p.ours(), F_SETFL, O_NONBLOCK);
        fcntl(p.peer(), F_SETFL, O_NONBLOCK);
        std::vector<std::string> texts;
        std::string all;
        for (unsigned c = 0; c < k.chains; ++c) {
            std::string t(k.bytes, '\0');
            for (size_t i = 0; i < t.size(); ++i)
                t[i] = static_cast<char>((i * 7 + c * 13) % 251);
            texts.push_back(t);
            all += t;
        }
        rsm_xcb_queue q = {};
        for (const std::string &t : texts)
            chain_over(&q, t, k.pieces);
        const uint32_t freed = daemon_cntrs[CNT_XCB_FREED];
        std::string got;
        int r, calls = 0;
        while ((r = write_stream_soc(p.ours(), &q, 1)) == 1) {
            got += drain(p.peer());
            ASSERT_LT(++calls, 1000000);
        }
        EXPECT_EQ(r, 0);
        got += drain(p.peer());
        EXPECT_GT(calls, 0) << "the socket took less than the chains at first";
        EXPECT_EQ(daemon_cntrs[CNT_XCB_FREED] - freed, k.chains);
        EXPECT_EQ(q.head, nullptr);
        EXPECT_EQ(got.size(), all.size());
        EXPECT_TRUE(got == all) << "the bytes out of order";
    }
}

TEST(StreamWriter, PartialWriteResumesInsideItsPiece)
{
    SocketPair p;
    const int small = 4096;
    setsockopt(p.ours(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(p.peer(), F_SETFL, O_NONBLOCK);
    std::string text(300000, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 % 251);
    rsm_xcb_queue q = {};
    rsm_xcb *x = chain_over(&q, text, 3);
    std::string got;
    int calls = 0, partial_inside = 0;
    int r;
    while ((r = write_stream_soc(p.ours(), &q, 1)) == 1) {
        ++calls;
        const uint32_t w = x->written;
        if (w % 100000 != 0)
            ++partial_inside;
        got += drain(p.peer());
        ASSERT_LT(calls, 100000);
    }
    EXPECT_EQ(r, 0);
    got += drain(p.peer());
    EXPECT_GT(calls, 0) << "the socket took less than the message at first";
    EXPECT_GT(partial_inside, 0) << "a write ended inside a piece";
    EXPECT_EQ(got, text);
}

TEST(StreamWriter, KeptChainIsResetAndItsCommandNoLongerWriting)
{
    SocketPair p;
    fcntl(p.peer(), F_SETFL, O_NONBLOCK);
    setlocale(LC_ALL, "C");
    std::vector<char> loc = rsmtest::locale_block();
    rsm_ctb *c = alloc_ctb(1, loc.data(), static_cast<uint32_t>(loc.size()), nullptr, TRK_WRITING);
    rsm_xcb_queue q = {};
    const std::string text = "keep me";
    rsm_xcb *x = chain_over(&q, text, 1);
    x->flags = XCB_KEEP;
    x->kind = XCB_CMDLIST;
    x->owner = c;
    const uint32_t freed = daemon_cntrs[CNT_XCB_FREED];
    EXPECT_EQ(write_stream_soc(p.ours(), &q, 1), 0);
    EXPECT_EQ(daemon_cntrs[CNT_XCB_FREED], freed) << "not freed";
    EXPECT_EQ(x->written, 0u);
    EXPECT_FALSE(c->trk_flags & TRK_WRITING);
    rsm_xcb_enqueue(&q, x);
    EXPECT_EQ(write_stream_soc(p.ours(), &q, 1), 0) << "queued and written again";
    EXPECT_EQ(drain(p.peer()), text + text);
    free_xcb(x);
    free_ctb_check(c);
}

TEST(StreamWriter, BrokenConnection)
{
    SocketPair p;
    p.close_peer();
    rsm_xcb_queue q = {};
    const std::string text = "to nobody";
    chain_over(&q, text, 1);
    EXPECT_EQ(write_stream_soc(p.ours(), &q, 1), -1);
    ASSERT_NE(q.head, nullptr) << "the chain stays for its owner to free";
    free_xcb(q.head);
}

// ---- the listening socket -------------------------------------------------------------

TEST(UnixServer, ListensWithItsModeAndReplacesAStaleSocket)
{
    rsm_clear_fd_tables();
    char dir[] = "/tmp/rsmsrv.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/clsrv";
    // A socket file left by an earlier run.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(stale);
    make_Unix_server(path.c_str(), null_func, 0666);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    const int fd = highest_fd;
    EXPECT_TRUE(FD_ISSET(fd, &read_select_mask));
    EXPECT_EQ(soc_call_tbl[fd].argument, static_cast<uint32_t>(fd));
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << "it listens";
    close(c);
    free_read_select(fd);
    close(fd);
    // A path that names a regular file is not taken away.
    const std::string plain = std::string(dir) + "/plain";
    close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_EQ(rsmtest::in_child([&] { make_Unix_server(plain.c_str(), null_func, 0666); }), 1);
    EXPECT_EQ(access(plain.c_str(), F_OK), 0);
    unlink(plain.c_str());
    unlink(path.c_str());
    rmdir(dir);
}

// ---- the resource handle check -------------------------------------------------------

TEST(ResourceHandle, KnownClassAndInManagementScopeKnownNode)
{
    static rsm_ced *const kDetail = reinterpret_cast<rsm_ced *>(0x1234);
    static int made_for = 0;
    rsm_cdb_handlers cdb = {};
    cdb.class_exists = [](uint16_t id) { return id == 5 || id == 0x1FFF ? 1 : 0; };
    cdb.node_id_known = [](uint64_t id) { return id == 0x0000000A0000000BULL ? 1 : 0; };
    rsm_register_cdb(cdb);
    rsm_client_handlers client = {};
    client.mcp_make_ced = [](const rsm_ctb *, int message) {
        made_for = message;
        return kDetail;
    };
    rsm_register_client(client);
    rsm_ctb local = {}, dm = {};
    dm.trk_flags = TRK_SCOPE_DM;
    const struct {
        uint32_t header, id1, id2;
        const rsm_ctb *command;
        int result;
        uint16_t class_id;
    } cases[] = {
        {0xFFFF2005, 0, 0, &local, 0, 5},                // class 5 in its low 13 bits
        {0xFFFF3FFF, 0, 0, &local, 0, 0x1FFF},           // flag bits are not the class
        {0xFFFF2006, 0, 0, &local, 0x3002C, 6},          // an unknown class
        {0xFFFF2005, 0xA, 0xB, &dm, 0, 5},               // node id words 0 and 1, high first
        {0xFFFF2005, 0xB, 0xA, &dm, 0x3002C, 5},         // an unknown node
        {0xFFFF2005, 0xB, 0xA, &local, 0, 5},            // no node check outside that scope
    };
    for (const auto &k : cases) {
        zt_resource_handle_t h = {k.header, {k.id1, k.id2, 0, 0}};
        uint16_t id = 0;
        rsm_ced *ced = nullptr;
        made_for = 0;
        EXPECT_EQ(check_resource_handle(&h, &id, &ced, k.command), k.result) << std::hex << k.header;
        EXPECT_EQ(id, k.class_id);
        EXPECT_EQ(ced, k.result != 0 ? kDetail : nullptr);
        EXPECT_EQ(made_for, k.result != 0 ? 93 : 0) << "message 2610-350";
        EXPECT_EQ(check_resource_handle(&h, &id, nullptr, k.command), k.result) << "without a detail";
    }
}

} // namespace
