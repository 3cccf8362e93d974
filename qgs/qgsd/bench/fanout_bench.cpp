// One protocol notice fanned out to a group's P local providers and S subscribers, each a
// client connection of its own over a socket pair, beside a loop of send() of the same
// bytes to as many socket pairs. Ours: the group tells its providers
// (SendLocalNotification: each provider writes its token into the notice and its client
// writes it out) and its subscribers (SendSubscriberNotification: each translates it
// into a subscription notice of its own before its client writes that). Theirs: the
// bytes one provider was sent, sent as they are to each socket. Both write to sockets
// whose peers are read empty between batches, outside the time. Figures: microseconds
// per delivered notice (a batch's time over its notices times P + S), min/median/max of
// alternating rounds, the ratio of the medians (above 1 ours is faster) and the load.
//   grsv_fanout_bench [rounds]   (default 5, at least 5)
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "grsv_bench_quiet.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

#include <grsv_join_protocol.h>
#include <grsv_subscriber.h>
#include <grsv_supp_notice.h>

namespace {

using grsvtest::Client;

constexpr NodeNum kMe = 1;
constexpr int kBatch = 64; // notices a batch: well inside a socket pair's buffer

void drainAll(const std::vector<int> &peers)
{
    uint8_t buf[65536];
    for (int fd : peers)
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
}

struct Fanout {
    Fanout(int providers, int subscribers) : group("g1", grsvtest::attributesOf(0, 1, "g1"), {kMe})
    {
        for (int i = 0; i < providers; ++i) {
            clients.push_back(std::make_unique<Client>());
            auto *p = new SProvider(clients.back()->supplicant, SProviderId(kMe, uint16_t(i + 1), 1, 4, 4),
                                    group.get());
            group->AppendRealProvider(p, gkTRUE, gkTRUE, 0);
        }
        for (int i = 0; i < subscribers; ++i) {
            clients.push_back(std::make_unique<Client>());
            clients.back()->supplicant->HandleSubscribe("g1", GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 3);
        }
        for (const auto &c : clients)
            peers.push_back(c->peer);
        // An approved join of a provider of another node, saying the membership changed.
        joiner = new SProvider(2, 40, 1, group.get(), 1, 0, 4, 4);
        join = new SJoinProtocol(joiner, group.get(), gkFALSE);
        notice = std::make_unique<SSuppNotice>(join, kSNoTypeApproved, kSReqTypeJoin);
        notice->CreateProtocolNotification(kSuppNoticeWhatsChangedField, GR_SV_UPDATED_MEMBERSHIP, 0, 0, 0, 0, 0, 0,
                                           0, 0, nullptr);
        drainAll(peers);
    }
    ~Fanout()
    {
        grsvtest::releaseMembers(group.get());
        delete join;
        delete joiner;
    }
    // One batch, timed; the peers read empty after.
    double batch()
    {
        const double s = zt::bench::seconds([&] {
            for (int i = 0; i < kBatch; ++i) {
                group->SendLocalNotification(notice.get());
                group->SendSubscriberNotification(notice.get());
            }
        });
        drainAll(peers);
        return s;
    }
    // What the first client was sent for one notice; every client must have been sent
    // one, or the figures would count notices nobody delivered.
    std::vector<uint8_t> bytes()
    {
        group->SendLocalNotification(notice.get());
        group->SendSubscriberNotification(notice.get());
        std::vector<uint8_t> out;
        for (const auto &c : clients) {
            const std::vector<uint8_t> got = c->received();
            if (got.empty()) {
                fprintf(stderr, "grsv_fanout_bench: a client was sent nothing\n");
                exit(1);
            }
            if (out.empty())
                out = got;
        }
        return out;
    }

    std::vector<std::unique_ptr<Client>> clients;
    std::vector<int> peers;
    grsvtest::TestGroup group;
    SProvider *joiner = nullptr;
    SJoinProtocol *join = nullptr;
    std::unique_ptr<SSuppNotice> notice;
};

struct Sends {
    Sends(int sockets, std::vector<uint8_t> bytes) : bytes(std::move(bytes))
    {
        for (int i = 0; i < sockets; ++i) {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
                perror("socketpair");
                exit(1);
            }
            ours.push_back(fds[0]);
            peers.push_back(fds[1]);
        }
    }
    ~Sends()
    {
        for (int fd : ours)
            close(fd);
        for (int fd : peers)
            close(fd);
    }
    double batch()
    {
        const double s = zt::bench::seconds([&] {
            for (int i = 0; i < kBatch; ++i)
                for (int fd : ours)
                    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
                        perror("send");
        });
        drainAll(peers);
        return s;
    }

    std::vector<uint8_t> bytes;
    std::vector<int> ours, peers;
};

// Microseconds per delivered notice over batches filling about a fifth of a second.
template <class Side> double measure(Side &side, int delivered)
{
    double total = 0;
    long notices = 0;
    while (total < 0.2) {
        total += side.batch();
        notices += long(kBatch) * delivered;
    }
    return total * 1e6 / double(notices);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 5;
    DaemonTraceAside aside;
    grsvtest::fixed_time(0xFFFF);
    gMyNodeId = NodeId(kMe, 7);
    grsvtest::registry();

    struct Row {
        int n;
        size_t bytes;
        zt::bench::Stats ours, theirs;
    };
    std::vector<Row> rows;
    for (const int n : {1, 50, 500}) {
        Fanout fanout(n, n);
        Sends sends(2 * n, fanout.bytes());
        std::vector<double> a, b;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                a.push_back(measure(fanout, 2 * n));
                b.push_back(measure(sends, 2 * n));
            } else {
                b.push_back(measure(sends, 2 * n));
                a.push_back(measure(fanout, 2 * n));
            }
        }
        rows.push_back({n, sends.bytes.size(), zt::bench::stats(a), zt::bench::stats(b)});
    }
    aside.restore();
    printf("one protocol notice to P providers and S subscribers (P = S), each a client connection over a socket "
           "pair,\nus per delivered notice, %d alternating rounds; load average before %s\n",
           rounds, aside.load_before.c_str());
    printf("%-22s %26s %26s %7s\n", "", "ours min/median/max", "send() min/median/max", "ratio");
    for (const Row &r : rows) {
        char name[64], x[64], y[64];
        snprintf(name, sizeof name, "P = S = %d (%zu B)", r.n, r.bytes);
        snprintf(x, sizeof x, "%.3f/%.3f/%.3f", r.ours.min, r.ours.median, r.ours.max);
        snprintf(y, sizeof y, "%.3f/%.3f/%.3f", r.theirs.min, r.theirs.median, r.theirs.max);
        printf("%-22s %26s %26s %7.2f\n", name, x, y, r.ours.median > 0 ? r.theirs.median / r.ours.median : 0);
    }
    zt::bench::print_footer();
    return 0;
}
