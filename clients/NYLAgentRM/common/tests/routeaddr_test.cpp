// routeaddr and NYL_COMMON's host-name routines on a harnessed host with a private
// network: an interface 10.123.0.1/24 and names in the test's /etc/hosts. The
// reference for the source address is `ip -o route get`; the comparisons run over tables
// of arrays.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NYL_COMMON.h"

namespace {

// Filled by Network::SetUp before the first test runs; Lookups reads it to ask getent about this
// host.
std::string g_host;

// Collects standard output only, so a command whose error text matters must carry its own "2>&1".
// The status is the exit code, or -1 if the command did not exit normally. If popen fails, *status
// is left alone, so callers set it beforehand.
std::string run(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class Network : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A veth pair: this kernel has no dummy interfaces.
        ASSERT_EQ(0, system("ip link add zt-d0 type veth peer name zt-d1 && ip addr add"
                            " 10.123.0.1/24 dev zt-d0 && ip link set zt-d0 up && ip link set zt-d1 up"));
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        g_host = host;
        FILE *f = fopen("/etc/hosts", "a");
        ASSERT_NE(nullptr, f);
        fprintf(f, "10.123.0.1 near.example near %s.example %s\n10.123.0.9 far.example far\n",
                host, host);
        fclose(f);
    }
};

// Gives "?" when the command fails or names no source, a value that can match no address.
std::string source_by_ip(const char *target)
{
    int status = 0;
    const std::string route = run(std::string("ip -o route get ") + target, &status);
    const size_t at = route.find(" src ");
    if (status != 0 || at == std::string::npos)
        return "?";
    const size_t from = at + 5;
    return route.substr(from, route.find(' ', from) - from);
}

TEST(Routeaddr, Command)
{
    // The usage prints argv[0], which is the ROUTEADDR path because run starts the program by that
    // same path.
    const std::string usage =
        "Print source IP addresses that would be used to connect to a remote host.\nusage: " ROUTEADDR
        " <target>\ntarget can be a hostname or an IP address.\n";
    struct Case {
        const char *args;
        int status;
        std::string out; // the whole output, or its start for the usage
    } cases[] = {
        {"10.123.0.2", 0, source_by_ip("10.123.0.2") + "\n"},
        {"127.0.0.1", 0, "127.0.0.1\n"},
        {"far", 0, "10.123.0.1\n"},
        {"nosuch.invalid", 2, "no such host found\n"},
        {"10.200.0.1", 3, "socket/connect error\n"}, // no route there
        {"", 1, usage},
        {"a b", 1, usage},
    };
    // Pins the reference itself: had source_by_ip returned "?", the first case would be comparing
    // against a useless value.
    EXPECT_EQ("10.123.0.1", source_by_ip("10.123.0.2"));
    for (const Case &c : cases) {
        int status = -1;
        // The arguments reach the shell unquoted, so "" starts the program with no argument and "a
        // b" with two; both miss the single target it requires.
        const std::string out = run(std::string(ROUTEADDR " ") + c.args + " 2>&1", &status);
        EXPECT_EQ(c.status, status) << c.args << ": " << out;
        // The output is cut to the expected length because the usage cases give only the beginning
        // of the text.
        EXPECT_EQ(c.out, out.substr(0, c.out.size())) << c.args;
    }
}

TEST(HostRoutines, Lookups)
{
    zt_array_t *list = nullptr;
    ASSERT_EQ(0, NYL_COMMON::fetchConnectivityNames("10.123.0.7", &list, 1));
    ASSERT_EQ(1u, list->element_count);
    EXPECT_STREQ("near.example", list->elements[0].ptr_char);
    free(list);
    // 16 is the first value above the accepted 0 to 15. The list was freed above, but failing
    // calls do not touch the pointer, so it can be passed again.
    EXPECT_EQ(1, NYL_COMMON::fetchConnectivityNames("10.123.0.7", &list, 16));
    EXPECT_EQ(2, NYL_COMMON::fetchConnectivityNames("nosuch.invalid", &list, 0));

    // The reference: the first name getent gives for the host name.
    int status = 0;
    // The expected name is asked for, not fixed, since an earlier hosts entry for this host may
    // take precedence over the one SetUp appends.
    std::string primary = run("getent hosts " + g_host, &status);
    // getent prints the address, blanks, then the names. This drops the address and the blanks
    // after it; the next line cuts at the following blank or line end.
    primary = primary.substr(primary.find_first_not_of(" \t", primary.find_first_of(" \t")));
    primary = primary.substr(0, primary.find_first_of(" \t\n"));
    ASSERT_EQ(0, NYL_COMMON::fetchLocalHostPrimaryHostnames(&list, 0));
    EXPECT_EQ(primary, list->elements[0].ptr_char);
    free(list);
    EXPECT_EQ(666, NYL_COMMON::fetchLocalHostPrimaryHostnames(&list, 2));

    char *name = nullptr;
    ASSERT_EQ(0, NYL_COMMON::ip2hostname("10.123.0.9", &name));
    EXPECT_STREQ("far.example", name);
    free(name);
    EXPECT_EQ(1, NYL_COMMON::ip2hostname("10.1.2.3", &name));
    EXPECT_EQ(1, NYL_COMMON::ip2hostname("not an address", &name));
    // Filled with non-zero bytes, so the comparison below holds only if the routine writes the NUL
    // itself at index 3.
    char small[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(0, NYL_COMMON::ip2hostname("10.123.0.9", small, sizeof small));
    EXPECT_STREQ("far", small); // cut to the buffer

    char *dotted = nullptr;
    ASSERT_EQ(0, NYL_COMMON::hostname2ip("far", &dotted));
    EXPECT_STREQ("10.123.0.9", dotted);
    free(dotted);
    // Points at a literal, which must be neither written nor freed; the test holds because a
    // failed look-up leaves the pointer alone.
    char *kept = const_cast<char *>("kept");
    EXPECT_EQ(0, NYL_COMMON::hostname2ip("nosuch.invalid", &kept));
    EXPECT_STREQ("kept", kept);
    char buffer[16] = "unchanged";
    EXPECT_EQ(0, NYL_COMMON::hostname2ip("nosuch.invalid", buffer, sizeof buffer));
    EXPECT_STREQ("unchanged", buffer);
    EXPECT_EQ(0, NYL_COMMON::hostname2ip("far", buffer, sizeof buffer));
    EXPECT_STREQ("10.123.0.9", buffer);
    char tiny[5];
    EXPECT_EQ(0, NYL_COMMON::hostname2ip("far", tiny, sizeof tiny));
    EXPECT_STREQ("10.1", tiny);
}

// An array of values in one allocation.
struct Array {
    // Owns the storage that get() points into, so that pointer is good only while the Array lives.
    // Texts are held as pointers and are not copied.
    std::vector<unsigned char> bytes;
    // Eight bytes for the header and eight per value: two values take 24 bytes. An empty array
    // still gets one slot, the room for zt_array_t's first element.
    explicit Array(const std::vector<zt_value_t> &values)
        : bytes(8 + 8 * (values.empty() ? 1 : values.size()))
    {
        auto *a = reinterpret_cast<zt_array_t *>(bytes.data());
        a->element_count = static_cast<zt_uint32_t>(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            a->elements[i] = values[i];
    }
    const zt_array_t *get() const { return reinterpret_cast<const zt_array_t *>(bytes.data()); }
};

zt_value_t u64(zt_uint64_t v)
{
    zt_value_t x{};
    x.val_uint64 = v;
    return x;
}
zt_value_t str(const char *s)
{
    zt_value_t x{};
    x.ptr_char = const_cast<char *>(s);
    return x;
}
zt_value_t f64(double d)
{
    zt_value_t x{};
    x.val_float64 = d;
    return x;
}
zt_value_t f32(float f)
{
    zt_value_t x{};
    x.val_float32 = f;
    return x;
}

TEST(HostRoutines, Comparisons)
{
    const Array abc({str("abc"), str("x")});
    const Array b({u64(2), u64(1), u64(3)});
    // The low 32 bits are 5 and the upper half is not zero. On a little-endian host it therefore
    // equals 5 when compared as ZT_INT32 and differs when the whole slot is compared as ZT_INT64.
    const Array wide({u64(0xdead00000005ull)});
    const Array nan({f64(NAN), f64(1.5)});
    const Array floats({f32(2.5f)});
    struct Case {
        const char *what;
        zt_value_t value;
        const zt_array_t *array;
        zt_uint64_t type, flags;
        int found;
    } cases[] = {
        {"ABC in {abc}", str("ABC"), abc.get(), ZT_CHAR_PTR, 0, 1},
        {"ABC in {abc} by case", str("ABC"), abc.get(), ZT_CHAR_PTR, 4, 0},
        {"abc in {abc} by case", str("abc"), abc.get(), ZT_CHAR_PTR, 4, 1},
        {"type's high word ignored", str("X"), abc.get(), (0x1234ull << 32) | ZT_CHAR_PTR, 0, 1},
        {"32 bits of a 64-bit slot", u64(5), wide.get(), ZT_INT32, 0, 1},
        {"the whole slot", u64(5), wide.get(), ZT_INT64, 0, 0},
        {"NaN equals nothing", f64(NAN), nan.get(), ZT_FLOAT64, 0, 0},
        {"1.5 found", f64(1.5), nan.get(), ZT_FLOAT64, 0, 1},
        {"float32", f32(2.5f), floats.get(), ZT_FLOAT32, 0, 1},
        {"null array", u64(1), nullptr, ZT_UINT32, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.found, NYL_COMMON::isElementOf(c.value, c.array, c.type, c.flags)) << c.what;

    // The temporary Array lives until the end of the full expression, so its pointer stays valid
    // during the call. These four cases cover containment in another order, a missing value, an
    // empty first array, and a first array with more values than the second.
    EXPECT_EQ(1, NYL_COMMON::areEqual(Array({u64(1), u64(2)}).get(), b.get(), ZT_UINT32, 0));
    EXPECT_EQ(0, NYL_COMMON::areEqual(Array({u64(1), u64(4)}).get(), b.get(), ZT_UINT32, 0));
    EXPECT_EQ(1, NYL_COMMON::areEqual(Array({}).get(), b.get(), ZT_UINT32, 0));
    EXPECT_EQ(0, NYL_COMMON::areEqual(b.get(), Array({u64(1), u64(2)}).get(), ZT_UINT32, 0));
}

// Registered during static initialisation, before RUN_ALL_TESTS, so that SetUp runs ahead of the
// tests. googletest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment *const g_network =
    ::testing::AddGlobalTestEnvironment(new Network);

} // namespace
