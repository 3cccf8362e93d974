// What the protocol tests share: a client of this daemon on a socket pair (the daemon's
// end is the supplicant's; the test reads what the daemon wrote, one notification at a
// time), and a group led by this daemon with one local provider of that client.
#ifndef GRSV_SUPP_CLIENT_H
#define GRSV_SUPP_CLIENT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>

namespace grsvtest {

struct Client {
    Client()
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        peer = fds[1];
        fcntl(peer, F_SETFL, O_NONBLOCK);
        supplicant = new SSupplicant(fds[0], 0);
    }
    ~Client()
    {
        delete supplicant;
        close(peer);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Every byte the daemon has written since the last call.
    std::vector<uint8_t> received()
    {
        supplicant->Flush();
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0)
            pending.insert(pending.end(), buf, buf + n);
        std::vector<uint8_t> out;
        out.swap(pending);
        return out;
    }
    // The notifications written since the last call, each whole ({u16 type, u16 body
    // length}, body).
    std::vector<std::vector<uint8_t>> notices()
    {
        pending = received();
        std::vector<std::vector<uint8_t>> out;
        while (pending.size() >= 4) {
            uint16_t body;
            memcpy(&body, pending.data() + 2, 2);
            if (pending.size() < 4u + body)
                break;
            out.emplace_back(pending.begin(), pending.begin() + 4 + body);
            pending.erase(pending.begin(), pending.begin() + 4 + body);
        }
        return out;
    }

    SSupplicant *supplicant;
    int peer;
    std::vector<uint8_t> pending;
};

inline uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

inline uint16_t u16(const std::vector<uint8_t> &b, size_t at)
{
    uint16_t v = 0;
    if (at + 2 <= b.size())
        memcpy(&v, b.data() + at, 2);
    return v;
}

// A protocol notification's what-changed bits (tagged fields after a 28-byte head).
inline uint32_t whatChanged(const std::vector<uint8_t> &b)
{
    for (size_t at = 4 + 28; at + 8 <= b.size();) {
        const uint32_t id = u32(b, at), length = u32(b, at + 4);
        if (id == 8)
            return u32(b, at + 8);
        at += 8 + length;
    }
    return 0;
}

inline SGroupAttributes *attributesOf(uint16_t batch, uint16_t phases, const char *name, const char *source = nullptr)
{
    return new SGroupAttributes(batch, phases, 1, SVote::kSuppVoteApprove, 0, 5, 0, name, source, 1,
                                SGroupAttributes::kFlatSize, 1);
}

// Group g1 on these daemons, led by the first, which is this one; provider 5 of the
// client is its local provider (client level 4).
struct LedGroup {
    explicit LedGroup(std::vector<NodeNum> nodes, const char *source = nullptr)
    {
        group.attributes = attributesOf(GR_SV_BATCH_JOINS, 1, "g1", source);
        group.sourceGroupSpecified = source != nullptr;
        group.protocolManager = new SProtocolMgr(&group);
        group.validNodes = std::move(nodes);
        group.weAreGroupLeader = 1;
        group.groupLeader = group.validNodes.front();
        local = new SProvider(client.supplicant, SProviderId(group.groupLeader, 5, 1, 4, 4), &group);
        group.AppendRealProvider(local, 1, 1, 0);
    }
    ~LedGroup()
    {
        delete group.protocolManager;
        group.protocolManager = nullptr;
        for (SProvider *p : group.realProviders)
            delete p;
        group.realProviders.clear();
        delete group.attributes;
        group.attributes = nullptr;
    }
    LedGroup(const LedGroup &) = delete;
    LedGroup &operator=(const LedGroup &) = delete;
    // Another daemon's provider of the group.
    SProvider *addRemote(NodeNum node, uint16_t instance, uint8_t clientLevel = 4)
    {
        auto *p = new SProvider(node, instance, 1, &group, 0, 0, clientLevel, 4);
        group.AppendRealProvider(p, 0, 1, 0);
        return p;
    }

    SGroup group{"g1"};
    Client client;
    SProvider *local = nullptr;
};

} // namespace grsvtest

#endif
