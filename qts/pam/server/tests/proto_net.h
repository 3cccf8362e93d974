// The fixture of the protocol tests: a network of proto_setup.h, and standard error
// (where the logs write while they are not open) captured so a test can look for the
// messages it expects. Packets and bodies are laid by hand, word by word, never through
// the builders under test.
#ifndef TPSV_PROTO_NET_H
#define TPSV_PROTO_NET_H

#include <gtest/gtest.h>

#include <cu_clock.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "doubles.h"
#include "proto_setup.h"
#include "cu_test_clock.h"
#include "tpsv_test_util.h"

namespace tpsvtest {

// Bytes laid one word after the other, in this host's order as a peer's would be.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes &word(uint32_t w)
    {
        const auto *p = reinterpret_cast<const uint8_t *>(&w);
        b.insert(b.end(), p, p + 4);
        return *this;
    }
    Bytes &id(const GSid_t &i) { return word(i.address).word(i.instance); }
    Bytes &ids(const std::vector<GSid_t> &v)
    {
        word(static_cast<uint32_t>(static_cast<int>(v.size()) - 1));
        for (const GSid_t &i : v)
            id(i);
        return *this;
    }
    Bytes &raw(const void *p, size_t n)
    {
        b.insert(b.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
        return *this;
    }
    Bytes &zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // One configuration entry: type (8), adapter, network, defined, address.
    Bytes &entry(const char *type, uint16_t adapter, int16_t network, uint32_t defined, uint32_t address)
    {
        char t[8] = {};
        strncpy(t, type, sizeof t);
        raw(t, 8);
        raw(&adapter, 2);
        raw(&network, 2);
        return word(defined).word(address);
    }
    Bytes &grace(int32_t sec, int32_t usec) { return word(1).word(16).word(sec).word(usec); }
};

// A daemon packet in a full record.
struct Packet {
    std::unique_ptr<packet_str> p{new packet_str};
    explicit Packet(int kind, const GSid_t &from = {}, const GSid_t &from_group = {}, const GSid_t &to = {},
                    const GSid_t &to_group = {}, const std::vector<uint8_t> &body = {}, version_t vers = {1, 6},
                    Hb_Group_Status status = Hb_Group_Unstable)
    {
        memset(p.get(), 0, sizeof(packet_str));
        p->kind = kind;
        p->len = static_cast<int32_t>(body.size());
        p->vers = vers;
        p->from_id = from;
        p->from_group = from_group;
        p->to_id = to;
        p->to_group = to_group;
        p->status = status;
        if (!body.empty())
            memcpy(p->message, body.data(), body.size());
    }
    packet_str *operator->() { return p.get(); }
    packet_str *get() { return p.get(); }
};

// The network: members by address (node n + 1 for the n-th), this daemon's adapter
// the one at index self.
class ProtoNet : public ::testing::Test {
protected:
    void build(const std::vector<const char *> &addresses, int self, int offset = 0)
    {
        offset_ = offset;
        setup_network(addresses, self, offset);
    }

    void TearDown() override { teardown_networks(); }

    server_state &net() { return am_group[offset_]; }
    // The id this daemon's adapter has now, and a member's id with the same instance.
    GSid_t me() { return net().my_id; }

    void process(Packet &pk)
    {
        CurAdap = offset_;
        process_message_3p(pk.get());
    }

    int offset_ = 0;
    StderrCapture err;
};

} // namespace tpsvtest

#endif
