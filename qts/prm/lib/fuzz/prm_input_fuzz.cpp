// libFuzzer target over what the reliable messaging library reads from outside: the
// receive path behind recvmsg (header in either byte order, the length checks, both
// signature trailer forms, the dynamic-node trailer and the protocol rules) and the
// ICMP reader. The library is node 1 of a fake topology (node 2 configured at
// 10.0.0.2, no routes, so nothing is sent) with one dynamic managed node (id 0x2,
// 10.0.0.9); its state carries over from input to input, as a daemon's would.
//   byte 0: bits 0-1 the reader: 0 receive, security off; 1 receive, security on
//           (a fixed triple DES key, version 1); 2 the ICMP reader; 3 the caller's
//           sends and withdrawals (below);
//           bit 2 the datagram comes from node 2's address, else from 10.0.0.9;
//           bit 3 from this host (127.0.0.1) instead, at a user's port; bit 4 from this
//           host at a port below 1024, from elsewhere at a user's port (not the
//           library's, which the daemons send from);
//           bit 5 it arrives twice in a row: sequenced data delivered the first time
//           must not be delivered again
//   the rest: the datagram (for the ICMP reader: the IPv4 datagram); for the calls,
//           pairs of bytes (op, argument): op % 3 = 0 a send to node 2, 1 a send to the
//           dynamic node (argument bit 0: unacknowledged), 2 PrmPurge of the handle of
//           a message sent before (argument: which); a purge must find every message
//           still held with its handle, in every window and queue, and leave none
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <ztmss.h>

#include "prm_internal.h"
#include "cu_test_clock.h"

namespace {

using namespace prm;

bool securityOn = false;
Hb_Sequence_Number sequence = 1;
sec_key_desc key = {};

uint32_t ip(const char *text)
{
    return inet_addr(text);
}

const HbClientRoutines kFake = {
    [](Hb_Node_Number *n) { return *n = 1, Hb_Success; },
    [](Hb_Node_Number, Hb_Source_Route *, uint16_t *) { return set_hb_errno(HB_E_NO_ROUTE), Hb_Failure; },
    hb_get_errno,
    [](const struct iovec *, int, int, int *, int) { return Hb_Failure; },
    [](Hb_Node_Number, Hb_Source_Route *, uint16_t *) { return Hb_Failure; },
    [](Hb_Sequence_Number *s) { return *s = sequence, Hb_Success; },
    [](Hb_Security_Status *now, Hb_Security_Status *prev, Hb_Key_Cache *cache) {
        *now = {};
        *prev = {};
        *cache = {};
        now->securityOn = securityOn;
        sec_buffer_desc m = {0, nullptr};
        sec_marshal_typed_key(&key, &m);
        sec_unmarshal_typed_key(&m, &now->key);
        mss__release_buffer(&m);
        now->key.version = 1;
        return Hb_Success;
    },
    [](Hb_Security_Status *now, Hb_Security_Status *, Hb_Key_Cache *) {
        sec_release_typed_key(&now->key);
        return Hb_Success;
    },
    [](Hb_Node_Number node, int offset, Hb_Adapter_Number *a) {
        if (node != 2 || offset != 0)
            return Hb_Failure;
        *a = 32;
        return Hb_Success;
    },
    [](Hb_Adapter_Number a, Hb_IP_address *addr) {
        if (a != 32)
            return Hb_Failure;
        *addr = ip("10.0.0.2");
        return Hb_Success;
    },
    [](Hb_IP_address addr, Hb_Adapter_Number *a) {
        if (addr != ip("10.0.0.2"))
            return Hb_Failure;
        *a = 32;
        return Hb_Success;
    },
};

int token_of(PrmDRCNodeID_t *id, PrmDRCNodeToken_t *token)
{
    if (*id != 2)
        return -1;
    *token = PRM_DRC_MN_BIT | 1;
    return 0;
}

void ignore(PrmResult_t) {}

// Where a handle is still held: windows and queues of the numbered and dynamic nodes.
int held(int handle)
{
    std::vector<NodeCB *> all;
    for (NodeCB &n : g.nodes)
        all.push_back(&n);
    drc_nodes(all);
    int count = 0;
    for (NodeCB *n : all) {
        count += n->Win.PrmMsg != nullptr && n->Win.PrmMsg->ApplHandle == handle;
        for (const QItem &q : n->PreTxQ)
            count += q.pM->ApplHandle == handle;
    }
    return count;
}

void calls(const uint8_t *data, size_t size)
{
    static char text[] = "fuzz";
    static int next_handle = 1;
    std::vector<int> sent;
    for (size_t i = 0; i + 2 <= size; i += 2) {
        const int op = data[i] % 3;
        if (op < 2) {
            const int node = op == 0 ? 2 : (PRM_DRC_MN_BIT | 1);
            const int handle = next_handle++;
            if (PrmSendTo(node, text, 4, handle, (data[i + 1] & 1) != 0 ? PRM_FLAG_NOACK : 0) == 0 && held(handle) > 0)
                sent.push_back(handle);
            continue;
        }
        if (sent.empty())
            continue;
        const size_t k = data[i + 1] % sent.size();
        const int handle = sent[k];
        sent.erase(sent.begin() + static_cast<long>(k));
        const bool there = held(handle) > 0;
        const int rc = PrmPurge(handle);
        if (there && rc != 0 && PrmErrno == PRM_E_NO_SUCH_MESSAGE)
            __builtin_trap(); // held, yet "no such message"
        if (held(handle) != 0)
            __builtin_trap(); // withdrawn, yet still held
    }
    // What the input sent goes with it: the next input starts from the same queues (and
    // the fuzzer sees no memory left behind to look for leaks in).
    for (int handle : sent)
        PrmPurge(handle);
    sent.clear();
}

bool set_up()
{
    tpsv_test_clock::set(1800000000);
    static const uint8_t raw[24] = {0x13, 0x15, 0x16, 0x19, 0x1a, 0x1c, 0x1f, 0x20, 0x23, 0x25, 0x26, 0x29,
                                    0x2a, 0x2c, 0x2f, 0x31, 0x32, 0x34, 0x37, 0x38, 0x3b, 0x3d, 0x3e, 0x40};
    key.type = SEC_KT_3DES_MD5;
    key.version = 1;
    key.length = sizeof raw;
    key.value = const_cast<uint8_t *>(raw);
    mss__compute_des_schedule(&key);
    set_hb_client_for_tests(&kFake);
    int sock = -1;
    if (PrmInit("30001", ignore, &sock, nullptr) != 0)
        return false;
    PrmDRCNodeID_t me = 1, mn = 2;
    if (PrmDRCInit("30001", ignore, &sock, nullptr, &me, token_of, 7) != 0)
        return false;
    in_addr a = {ip("10.0.0.9")};
    PrmDRCAddNode(PRM_DRC_MN_BIT | 1, &mn, nullptr, &a, 1);
    PrmSet(1, 3, 0, 1);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = set_up();
    if (!ready || size < 1)
        return 0;
    const uint8_t sel = data[0];
    ++data;
    --size;
    read_now();
    if ((sel & 3) == 2) {
        icmp_report(data, static_cast<int>(size));
        return 0;
    }
    if ((sel & 3) == 3) {
        calls(data, size);
        return 0;
    }
    if (securityOn != ((sel & 3) == 1)) {
        securityOn = (sel & 3) == 1;
        ++sequence;
    }
    // As recvmsg fills them: the header buffer, the caller's 256 bytes, the 140-byte
    // tail; more than fits is dropped as truncated before the decoder sees it.
    uint8_t hdr[16], buf[256], tail[kMaxTrailer];
    iovec v[3] = {{hdr, sizeof hdr}, {buf, sizeof buf}, {tail, sizeof tail}};
    if (size > sizeof hdr + sizeof buf + sizeof tail)
        return 0;
    const int copies = (sel & 32) != 0 ? 2 : 1;
    const uint32_t from = (sel & 8) ? ip("127.0.0.1") : ip((sel & 4) ? "10.0.0.2" : "10.0.0.9");
    // From this host a user's port, or with bit 4 root's (the relay's); from elsewhere the
    // library's own port as it stores it ("30001" unconverted, a node's daemon's), or with
    // bit 4 a user's.
    const uint16_t user = htons(40000), library = static_cast<uint16_t>(30001);
    const uint16_t port = (sel & 8) ? ((sel & 16) ? htons(700) : user) : ((sel & 16) ? user : library);
    bool delivered = false;
    for (int copy = 0; copy < copies; ++copy) {
        size_t at = 0;
        for (iovec &e : v) {
            const size_t take = size - at < e.iov_len ? size - at : e.iov_len;
            memcpy(e.iov_base, data + at, take);
            at += take;
        }
        int node = 0, length = 0;
        unsigned flags = 0;
        const int rc = receive(&node, v, 3, static_cast<int>(size), from, port, sizeof buf, &length, &flags);
        // Only out-of-band data are not sequenced: any other datum delivered twice is a
        // message the caller takes twice.
        if (copy == 1 && rc == 0 && delivered && (flags & PRM_FLAG_OOB) == 0)
            __builtin_trap();
        delivered = rc == 0 && (flags & PRM_FLAG_OOB) == 0;
    }
    return 0;
}
