// Host lookup on a harnessed host: an /etc/hosts of the test's own (loopback names, and a
// host with more aliases and addresses than the first result area holds) and two tiny
// name servers on loopback addresses, one answering 10.1.0.1 and the other 10.1.0.2, so a
// change of /etc/resolv.conf shows in the answer. Expected entries come from glibc's
// getaddrinfo and getnameinfo and from the file the test wrote.
#include "cu_get_host_internal.h"

#include <cu_host.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <barrier>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zt_harness.h"

namespace {

constexpr int kAliases = 120;
constexpr int kBigAddresses = 40;

std::string alias(int i) { return "alias-name-" + std::to_string(i); }
std::string big_address(int i) { return "10.9.0." + std::to_string(i + 1); }

void replace_file(const char *path, const std::string &content)
{
    unlink(path); // never write through a link that may lead out of the overlay
    std::ofstream(path) << content;
}

// Answers A queries for probe.zt.test with its own address, SERVFAIL for fail.zt.test
// and "no such name" for everything else.
class NameServer {
public:
    explicit NameServer(const char *listen, const char *answer)
    {
        inet_pton(AF_INET, answer, &answer_);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        inet_pton(AF_INET, listen, &sa.sin_addr);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
              pipe2(stop_, O_CLOEXEC) == 0;
        if (ok_)
            thread_ = std::thread([this] { serve(); });
    }
    ~NameServer()
    {
        if (ok_) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
            close(stop_[0]);
            close(stop_[1]);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }

private:
    void serve()
    {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &flen);
            if (n < 12)
                continue;
            // The question: labels up to the empty one, then type and class.
            size_t i = 12;
            std::string name;
            while (i < static_cast<size_t>(n) && q[i] != 0) {
                size_t len = q[i];
                if (i + 1 + len > static_cast<size_t>(n))
                    break;
                name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char *>(q + i + 1), len);
                i += 1 + len;
            }
            if (i + 5 > static_cast<size_t>(n))
                continue;
            size_t qend = i + 5;
            unsigned qtype = (q[i + 1] << 8) | q[i + 2];
            std::vector<unsigned char> r(q, q + qend);
            bool answer = name == "probe.zt.test" && qtype == 1;
            r[2] = 0x81;
            r[3] = name == "fail.zt.test" ? 0x82 : (name == "probe.zt.test" ? 0x80 : 0x83);
            r[4] = 0, r[5] = 1;                   // one question
            r[6] = 0, r[7] = answer ? 1 : 0;      // answers
            r[8] = r[9] = r[10] = r[11] = 0;      // no authority, no additional records
            if (answer) {
                const unsigned char rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
                r.insert(r.end(), rr, rr + sizeof rr);
                const unsigned char *a = reinterpret_cast<const unsigned char *>(&answer_);
                r.insert(r.end(), a, a + 4);
            }
            sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr *>(&from), flen);
        }
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    bool ok_ = false;
    in_addr answer_{};
    std::thread thread_;
};

class HostLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!zt::in_harness())
            return; // outside the harness the host's /etc must not be touched
        std::string hosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n"
                            "127.0.0.2 second.zt.test second\n";
        hosts += big_address(0) + " big.zt.test";
        for (int i = 0; i < kAliases; ++i)
            hosts += " " + alias(i);
        hosts += "\n";
        for (int i = 1; i < kBigAddresses; ++i)
            hosts += big_address(i) + " big.zt.test\n";
        replace_file("/etc/hosts", hosts);
        replace_file("/etc/host.conf", "multi on\n");
        replace_file("/etc/nsswitch.conf", "hosts: files dns\n");
        replace_file("/etc/resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:5\n");
        first_ = new NameServer("127.0.0.1", "10.1.0.1");
        second_ = new NameServer("127.0.0.2", "10.1.0.2");
    }
    static void TearDownTestSuite()
    {
        delete first_;
        delete second_;
        first_ = second_ = nullptr;
    }
    void SetUp() override
    {
        if (!zt::in_harness())
            GTEST_SKIP() << "runs only inside the test-host harness";
        ASSERT_TRUE(first_->ok() && second_->ok()) << "name servers on loopback";
    }

    static NameServer *first_, *second_;
};

NameServer *HostLookup::first_ = nullptr;
NameServer *HostLookup::second_ = nullptr;

// What glibc's other interfaces say about a name or an address.
struct Expected {
    std::string name;
    std::set<std::string> addresses; // AF_INET, as text
};

Expected by_getaddrinfo(const char *host)
{
    Expected e;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0)
        return e;
    e.name = res->ai_canonname ? res->ai_canonname : "";
    for (addrinfo *a = res; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text);
        e.addresses.insert(text);
    }
    freeaddrinfo(res);
    return e;
}

std::string by_getnameinfo(int family, const char *address)
{
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
        auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, address, &sin->sin_addr);
        len = sizeof *sin;
    } else {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        sin6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &sin6->sin6_addr);
        len = sizeof *sin6;
    }
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return "";
    return host;
}

std::set<std::string> addresses_of(const hostent *h)
{
    std::set<std::string> out;
    for (char **a = h->h_addr_list; *a; ++a) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(h->h_addrtype, *a, text, sizeof text);
        out.insert(text);
    }
    return out;
}

// One lookup of the table below: by name, or by address of a family.
struct Query {
    bool by_name;
    int family;
    const char *text;
    Expected expected;
};

int run(const Query &q, hostent **out)
{
    if (q.by_name)
        return cu_gethostbyname_1(q.text, out);
    unsigned char addr[16];
    inet_pton(q.family, q.text, addr);
    return cu_gethostbyaddr_1(addr, q.family == AF_INET ? 4 : 16, q.family, out);
}

bool matches(const Query &q, const hostent *h)
{
    if (h == nullptr || q.expected.name != h->h_name)
        return false;
    return !q.by_name || addresses_of(h) == q.expected.addresses;
}

std::vector<Query> queries()
{
    std::vector<Query> qs;
    for (const char *name : {"localhost", "second.zt.test", "big.zt.test"})
        qs.push_back({true, AF_INET, name, by_getaddrinfo(name)});
    for (auto [family, address] : {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "::1"},
                                   std::pair{AF_INET, "127.0.0.2"}})
        qs.push_back({false, family, address, {by_getnameinfo(family, address), {}}});
    return qs;
}

TEST_F(HostLookup, AgreesWithGetaddrinfoAndGetnameinfo)
{
    for (const Query &q : queries()) {
        ASSERT_FALSE(q.expected.name.empty()) << q.text;
        hostent *h = reinterpret_cast<hostent *>(1);
        ASSERT_EQ(run(q, &h), CU_HOST_OK) << q.text;
        EXPECT_TRUE(matches(q, h)) << q.text << " gave " << (h ? h->h_name : "null");
        if (!q.by_name) {
            EXPECT_EQ(h->h_addrtype, q.family);
        }
    }
}

TEST_F(HostLookup, SecondLookupOfAThreadOverwritesTheFirst)
{
    hostent *first = nullptr, *second = nullptr;
    ASSERT_EQ(cu_gethostbyname_1("localhost", &first), CU_HOST_OK);
    ASSERT_EQ(cu_gethostbyname_1("second.zt.test", &second), CU_HOST_OK);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first->h_name, "second.zt.test");
}

TEST_F(HostLookup, ResultAreaGrowsAndStaysGrown)
{
    hostent *h = nullptr;
    ASSERT_EQ(cu_gethostbyname_1("big.zt.test", &h), CU_HOST_OK);
    std::set<std::string> aliases;
    for (char **a = h->h_aliases; *a; ++a)
        aliases.insert(*a);
    for (int i = 0; i < kAliases; ++i)
        EXPECT_EQ(aliases.count(alias(i)), 1u) << alias(i);
    std::set<std::string> expected;
    for (int i = 0; i < kBigAddresses; ++i)
        expected.insert(big_address(i));
    EXPECT_EQ(addresses_of(h), expected);

    cu_host_thread_data *rec = cu_get_host_thread_ptr();
    ASSERT_NE(rec, nullptr);
    uint32_t grown = rec->buffer_size;
    EXPECT_GE(grown, 2048u);
    EXPECT_EQ(grown & (grown - 1), 0u) << "1024 doubled";
    ASSERT_EQ(cu_gethostbyname_1("localhost", &h), CU_HOST_OK);
    EXPECT_EQ(rec->buffer_size, grown);
}

TEST_F(HostLookup, ThreadsKeepTheirOwnEntries)
{
    const std::vector<Query> qs = queries();
    constexpr int kThreads = 16, kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<const hostent *> entries(kThreads);
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const Query &q = qs[static_cast<size_t>(t + r) % qs.size()];
                hostent *h = nullptr;
                if (run(q, &h) != CU_HOST_OK || !matches(q, h))
                    ++wrong;
                std::this_thread::yield(); // others look up meanwhile
                if (!matches(q, h))
                    ++wrong;
                entries[static_cast<size_t>(t)] = h;
            }
            sync.arrive_and_wait(); // every thread's record is alive here
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(std::set<const hostent *>(entries.begin(), entries.end()).size(),
              static_cast<size_t>(kThreads));
}

TEST_F(HostLookup, ChangedResolverConfigurationIsUsed)
{
    hostent *h = nullptr;
    ASSERT_EQ(cu_gethostbyname_1("probe.zt.test", &h), CU_HOST_OK);
    EXPECT_EQ(addresses_of(h), std::set<std::string>{"10.1.0.1"});

    replace_file("/etc/resolv.conf", "nameserver 127.0.0.2\noptions attempts:1 timeout:5\n");
    ASSERT_EQ(cu_gethostbyname_1("probe.zt.test", &h), CU_HOST_OK);
    EXPECT_EQ(addresses_of(h), std::set<std::string>{"10.1.0.2"});

    // Without the file the resolver asks the local name server, 127.0.0.1.
    unlink("/etc/resolv.conf");
    ASSERT_EQ(cu_gethostbyname_1("probe.zt.test", &h), CU_HOST_OK);
    EXPECT_EQ(addresses_of(h), std::set<std::string>{"10.1.0.1"});
    ASSERT_EQ(cu_gethostbyname_1("probe.zt.test", &h), CU_HOST_OK);
    EXPECT_EQ(addresses_of(h), std::set<std::string>{"10.1.0.1"});

    replace_file("/etc/resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:5\n");
}

TEST_F(HostLookup, FailuresLeaveNoEntry)
{
    struct Case {
        const char *name;
        int rc;
        const char *why;
    } cases[] = {
        {"nosuch.zt.test", CU_HOST_FAILED, "the resolver reports no entry without an error"},
        {"fail.zt.test", CU_HOST_TRY_AGAIN, "the name server fails"},
    };
    for (const Case &c : cases) {
        hostent *h = reinterpret_cast<hostent *>(1);
        EXPECT_EQ(cu_gethostbyname_1(c.name, &h), c.rc) << c.why;
        EXPECT_EQ(h, nullptr) << c.why;
    }
    hostent *h = reinterpret_cast<hostent *>(1);
    unsigned char none[4] = {10, 77, 0, 1};
    EXPECT_NE(cu_gethostbyaddr_1(none, 4, AF_INET, &h), CU_HOST_OK);
    EXPECT_EQ(h, nullptr);
}

} // namespace
