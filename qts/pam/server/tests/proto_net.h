// A network for the protocol tests: offset 0 in use with its node records and indexes,
// this daemon's adapter among them, the monitored adapter table of the doubles, the
// settable clock, and standard error (where the logs write while they are not open)
// captured so a test can look for the messages it expects. Packets and bodies are laid
// by hand, word by word, never through the builders under test.
#ifndef TPSV_PROTO_NET_H
#define TPSV_PROTO_NET_H

#include <gtest/gtest.h>

#include <tpsv_clock.h>
#include <tpsv_dispatch.h>
#include <tpsv_forward.h>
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
#include "tpsv_test_clock.h"
#include "tpsv_test_util.h"

namespace tpsvtest {

inline uint32_t ip(const char *dotted)
{
    in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

constexpr int64_t kEpoch = 1700000000; // the settable clock's start
constexpr unsigned kMaskbits = 8;       // /24

inline GSid_t id_of(const char *dotted, uint32_t seconds = kEpoch)
{
    return {ip(dotted), build_adapter_instance_number(seconds, kMaskbits)};
}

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
        memcpy(p->message, body.data(), body.size());
    }
    packet_str *operator->() { return p.get(); }
    packet_str *get() { return p.get(); }
};

// Standard error into a file while the object lives.
class StderrCapture {
public:
    StderrCapture()
    {
        char name[] = "/tmp/tpsv_stderr.XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        fflush(stderr);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        close(fd_);
        unlink(path_.c_str());
    }
    std::string text()
    {
        fflush(stderr);
        return read_file(path_);
    }
    bool has(const std::string &s) { return text().find(s) != std::string::npos; }
    int count(const std::string &s)
    {
        const std::string t = text();
        int n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1))
            ++n;
        return n;
    }
    // Forgets what was written so far.
    void clear()
    {
        fflush(stderr);
        if (ftruncate(fd_, 0) == 0)
            lseek(fd_, 0, SEEK_SET);
    }

private:
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

// The network: members by address (node n + 1 for the n-th), this daemon's adapter
// the one at index self.
class ProtoNet : public ::testing::Test {
protected:
    void build(const std::vector<const char *> &addresses, int self, int offset = 0)
    {
        tpsv_test_clock::set(kEpoch);
        tpsv_doubles::calls().reset();
        numInvalidMesg = 0;
        offset_ = offset;
        CurAdap = offset;
        const int n = static_cast<int>(addresses.size());
        am_group.allocate_entry(offset, n);
        server_state &s = am_group[offset];
        s.in_use = 1;
        s.adapterByAddr = Hash_init("adapterByAddr", 0);
        s.adapterByNode = Hash_init("adapterByNode", 0);
        for (int i = 0; i < n; ++i) {
            node_t *rec = i == self ? &s.myself : &s.all_nodes.node[++s.all_nodes.last_node];
            memset(rec, 0, sizeof *rec);
            rec->number = i + 1;
            strcpy(rec->type, "en0");
            rec->defined = rec->address = ip(addresses[i]);
            Hash_insert(rec->defined, s.adapterByAddr, rec);
            Hash_insert(static_cast<uint32_t>(rec->number), s.adapterByNode, rec);
            mon_adapter_entry m{rec->address, "en0", nullptr, static_cast<uint16_t>(16 * rec->number + offset),
                                static_cast<uint16_t>(i)};
            tpsv_doubles::calls().mon_table.push_back(m);
        }
        my_node_number = static_cast<uint16_t>(self + 1);
        s.maskbits = kMaskbits;
        s.subnet_mask = ip("255.255.255.0");
        s.broadcast_mask = ip("0.0.0.255");
        s.mtu_size = 1500;
        s.broadcast_capable = Hb_True;
        s.hb_direction = EDownStream;
        for (timeval *t : {&s.Thbeat_send_interval, &s.Tproclaim_interval, &s.Tproclaim_interval_saved})
            *t = {1, 0};
        s.Thbeat_rcv_interval = s.Tptcack_interval = s.Tcommitack_interval = s.Tcommitbroadcastack_interval = {2, 0};
        s.Tcommit_interval = {5, 0};
        s.FIBRILLATE = 8;
        s.MAX_PTC_RETRY = s.MAX_COMMIT_RETRY = s.MAX_ACK_RETRY = 7;
        adapter_enabled[offset] = 1;
        adapter_control[offset] = 1;
        initialize_state(Init);
        tpsv_doubles::calls().reset_keep_table();
    }

    void TearDown() override
    {
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            if (!am_group.is_entry_allocated(o))
                continue;
            server_state &s = am_group[o];
            for (H_table_str **t : {&s.adapterByAddr, &s.adapterByNode})
                if (*t != nullptr) {
                    Hash_free(*t);
                    *t = nullptr;
                }
            am_group.deallocate_entry(o);
            adapter_enabled[o] = adapter_control[o] = 0;
        }
        CurAdap = 0;
        my_node_number = 65535;
        tpsv_doubles::calls().reset();
    }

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
