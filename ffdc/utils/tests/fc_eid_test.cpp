// Failure identifiers: the digits, the worked example, random make/decode round trips,
// the stack location in the stack directory, and the node address inside network
// namespaces made for the test (one whose only address is a private test address, one
// with loopback only, one with nothing). Runs in the harness, which lets it create
// namespaces and files in /var/adm/ffdc.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <syslog.h>

#include <random>
#include <vector>

#include <fc_utils.h>

#include "fc_test_util.h"
#include "fc_utils_int.h"

namespace {

using fctest::b64;

constexpr const char *kTestAddr = "192.0.2.77"; // documentation range: never a real host

// Builds a full FFDCADDR value of 25 characters: the 24-character address field, then "." as the
// IPv4 type. The result of inet_pton is not looked at, so callers must pass well-formed dotted
// text.
std::string ffdcaddr_for(const char *dotted)
{
    unsigned char b[4];
    inet_pton(AF_INET, dotted, b);
    return fctest::addr_field(b, false) + ".";
}

// The outputs of one decode. The -1 defaults are values that the tests never expect back, so an
// output the decoder did not fill shows up. The zeroed stacks array makes an unused slot read as
// an empty name.
struct Decoded {
    int rc = 0, local = -1, version = 0, location = -1, facility = 0, priority = 0, v6 = -1;
    uint32_t templ = 0;
    struct timeval tv = {};
    unsigned char addr[16] = {};
    char stacks[4 * FC_NAME_SLOT] = {};
};

// The default limit matches the four name slots of Decoded::stacks; a larger limit would let the
// decoder write past them.
Decoded decode2(const std::string &id, int limit = 4)
{
    Decoded d;
    d.rc = fc_decode_eid_2(0, nullptr, id.c_str(), &d.local, &d.version, &d.location,
                           d.stacks, limit, &d.templ, &d.facility, &d.priority, &d.tv, d.addr,
                           &d.v6);
    return d;
}

// Runs fn in a child process inside a new network namespace and returns what the
// child wrote to its pipe (empty when it failed).
template <typename Fn> std::string in_new_netns(Fn fn)
{
    int p[2];
    if (pipe(p) != 0)
        return "";
    // unshare changes the network of the calling process, so the work is done in a child and the
    // test process keeps its own namespace. Environment changes made by fn stay in the child too.
    // A gtest assertion inside fn would not reach the parent's results, which is why the callbacks
    // report through their returned text.
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        if (unshare(CLONE_NEWNET) != 0)
            _exit(3);
        std::string out = fn();
        if (write(p[1], out.data(), out.size()) < 0)
            _exit(4);
        // _exit leaves without running the exit handlers and stdio flushing that the child
        // inherited from the test program.
        _exit(0);
    }
    // The parent's copy of the write end has to be closed first, or the read below would never see
    // the end of the pipe. Reading comes before waitpid, so a child with more output than the pipe
    // holds cannot block forever.
    close(p[1]);
    std::string out = fctest::read_all(p[0]);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

class EidTest : public ::testing::Test {
protected:
    // Variables set by an earlier test, FFDCADDR above all, would otherwise decide the result of
    // the next one.
    void SetUp() override { fctest::unset_ffdc_env(); }
};

TEST_F(EidTest, DigitsAreLeastSignificantFirstWithoutLeadingZeros)
{
    struct Case {
        uint64_t value;
        const char *digits;
    } cases[] = {
        {0, ""},                       // no digits at all
        {1, "/"},
        {63, "z"},
        {64, "./"},                    // 0 then 1
        {1000000000, ".cgav"},         // the seconds of the worked example (padded there)
        {68719476735ull, "zzzzzz"},    // 64^6 - 1: all six digits
        {68719476736ull, "......"},    // 64^6: the seventh digit is lost
    };
    for (const Case &c : cases) {
        // Room for the six digits an identifier field can hold, and the NUL.
        char buf[8];
        ASSERT_EQ(0, fc_l64a_r(0, nullptr, c.value, buf, sizeof buf)) << c.value;
        EXPECT_STREQ(c.digits, buf) << c.value;
        // 64^6 comes out as six zero digits and would read back as 0, so the round trip is checked
        // just below that value.
        if (c.value < 68719476736ull) {
            EXPECT_EQ(c.value, fc_a64l(0, nullptr, buf)) << c.value;
        }
    }
    EXPECT_EQ(0u, fc_a64l(0, nullptr, nullptr));
    EXPECT_EQ(0u, fc_a64l(0, nullptr, ""));

    // 1000000000 takes five digits and a NUL, which three bytes cannot hold. The buffer starts as
    // "xx" so that the check for an empty string proves that the failing call wrote the NUL.
    char small[3] = "xx";
    errno = 0;
    EXPECT_EQ(-1, fc_l64a_r(0, nullptr, 1000000000, small, sizeof small));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ('\0', small[0]);
    EXPECT_EQ(-1, fc_l64a_r(0, nullptr, 5, nullptr, 8));
}

TEST_F(EidTest, HeaderCharactersOfEveryVersionAndLocation)
{
    // The header digit is worth 8 * (version - 1) + location. Version 2 with location 2 gives 8 +
    // 2 = 10, and digit 10 of the alphabet is "8"; version 1 with location 2 gives 2, which is
    // "0".
    struct Case {
        int version, location;
        char c;
    } cases[] = {{1, 0, '.'}, {1, 1, '/'}, {2, 0, '6'}, {2, 1, '7'}, {2, 2, '8'}, {1, 2, '0'}};
    for (const Case &c : cases) {
        char h[2];
        ASSERT_EQ(0, fc_get_base_64_hdr(0, nullptr, c.version, c.location, h));
        EXPECT_EQ(c.c, h[0]);
        int v = 0, l = 0;
        ASSERT_EQ(0, fc_conv_base_64_hdr(0, nullptr, h, &v, &l));
        EXPECT_EQ(c.version, v);
        EXPECT_EQ(c.location, l);
    }
    // Location 3..7 and version bits other than 0 and 8 are not supported.
    for (const char *bad : {"1", "5", "9", "C", "E", "z"}) {
        // By the same sum "1" is digit 3, version 1 with location 3, while "E" is digit 16, a
        // version bit beyond the one for version 2.
        int v, l;
        EXPECT_EQ(FFDC_UNSUPPORTED, fc_conv_base_64_hdr(0, nullptr, bad, &v, &l)) << bad;
    }
    // Both calls go one past the highest supported value, and the result names the argument at
    // fault: the third for the version, the fourth for the location.
    char h[2];
    EXPECT_EQ(FFDC_INV_PARAM3, fc_get_base_64_hdr(0, nullptr, 3, 0, h));
    EXPECT_EQ(FFDC_INV_PARAM4, fc_get_base_64_hdr(0, nullptr, 1, 3, h));
}

TEST_F(EidTest, WorkedExampleDecodesAsDocumented)
{
    // The fields by offset: header at 0, entry at 1 (6 characters), seconds at 7 (6), microseconds
    // at 13 (4), address at 17 (24) and address type at 41. The other tests cut and patch
    // identifiers at these offsets.
    const std::string id = "822.....cgav.U2u/8.../....................";
    ASSERT_EQ(42u, id.size());
    Decoded d = decode2(id);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(2, d.version);
    EXPECT_EQ(FC_EID_LOC_SELECTOR, d.location);
    // Facility and priority are stored one higher than their codes, so that a zero digit can mean
    // "none". The digit "2" is worth 4, hence facility code 3, which is LOG_DAEMON once shifted
    // left by 3, and priority 3, LOG_ERR.
    EXPECT_EQ(LOG_DAEMON, d.facility);
    EXPECT_EQ(LOG_ERR, d.priority);
    // ".cgav." has the digits 0, 40, 44, 38, 59, 0: 40*64 + 44*64^2 + 38*64^3 + 59*64^4 =
    // 1000000000.
    EXPECT_EQ(1000000000, d.tv.tv_sec);
    // "U2u/" has the digits 32, 4, 58, 1: 32 + 4*64 + 58*64^2 + 1*64^3 = 500000.
    EXPECT_EQ(500000, d.tv.tv_usec);
    EXPECT_EQ(0, d.v6);
    // The first address byte is the least significant: "8" is 10, and the "/" four places later is
    // 64^4 = 2^24, a 1 in the fourth byte.
    const unsigned char ten_0_0_1[4] = {10, 0, 0, 1};
    EXPECT_EQ(0, memcmp(ten_0_0_1, d.addr, 4));

    // Six characters without room for a NUL, so the comparison below builds its string from an
    // explicit length.
    char sel[6];
    fc_selector_substr(0, nullptr, id.c_str(), sel);
    EXPECT_EQ(std::string("22...."), std::string(sel, 6));

    // The same identifier made by the encoders, field by field.
    char field[8];
    ASSERT_EQ(0, fc_get_base_64_selector(0, nullptr, LOG_DAEMON, LOG_ERR, field));
    EXPECT_STREQ("22....", field);
    char a[FC_ADDR_FIELD_LEN + 1];
    fc_encode_ipaddr(ten_0_0_1, 0, a);
    EXPECT_EQ(id.substr(17, 24), a);
}

TEST_F(EidTest, RandomIdentifiersRoundTrip)
{
    // The fixed seed repeats the same addresses, templates and selectors on each run; just the
    // time stamps differ.
    std::mt19937_64 rng(20240417);
    for (int i = 0; i < 300; ++i) {
        const bool v6 = rng() % 2;
        unsigned char bytes[16];
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(rng());
        // The last character tells the decoder how to read the field: "/" for 16 address bytes,
        // "." for 4.
        const std::string addr = fctest::addr_field(bytes, v6) + (v6 ? "/" : ".");
        setenv("FFDCADDR", addr.c_str(), 1);

        // 0 is a version-2 template, 1 a version-2 selector, 2 a version-1 template; the expected
        // header characters are "6", "8" and "." in that order.
        const int kind = static_cast<int>(rng() % 3);
        // The low bit keeps the template id from being 0, which version 2 takes as no template at
        // all and answers with a blank entry.
        const uint32_t templ = static_cast<uint32_t>(rng()) | 1u;
        // Facility codes 0 to 23 in the shifted form of syslog.h; code 24 is refused.
        const int facility = static_cast<int>(rng() % 24) << 3;
        const int priority = static_cast<int>(rng() % 8);
        char id[FC_EID_LEN + 1] = {};
        time_t stamp = 0;
        // The two clock readings bracket the call, so the decoded seconds can be checked without
        // knowing the exact moment.
        struct timeval before, after;
        gettimeofday(&before, nullptr);
        int rc = kind == 0   ? fc_generate_eid_2(0, nullptr, nullptr, templ, -1, -1, &stamp, id)
                 : kind == 1 ? fc_generate_eid_2(0, nullptr, nullptr, 0, facility, priority,
                                                 &stamp, id)
                             : fc_generate_eid(0, nullptr, nullptr, templ, &stamp, id);
        gettimeofday(&after, nullptr);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(42u, strlen(id));
        EXPECT_EQ(addr, std::string(id + 17));
        EXPECT_EQ(kind == 0 ? '6' : kind == 1 ? '8' : '.', id[0]);
        if (kind != 1) {
            EXPECT_EQ(b64(templ, 6), std::string(id + 1, 6));
        }

        Decoded d = decode2(id);
        ASSERT_EQ(0, d.rc) << id;
        EXPECT_EQ(kind == 2 ? 1 : 2, d.version);
        EXPECT_EQ(kind == 1 ? FC_EID_LOC_SELECTOR : FC_EID_LOC_TEMPLATE, d.location);
        if (kind == 1) {
            EXPECT_EQ(facility, d.facility);
            EXPECT_EQ(priority, d.priority);
        } else {
            EXPECT_EQ(templ, d.templ);
        }
        EXPECT_EQ(stamp, d.tv.tv_sec);
        EXPECT_GE(d.tv.tv_sec, before.tv_sec);
        EXPECT_LE(d.tv.tv_sec, after.tv_sec);
        EXPECT_LT(d.tv.tv_usec, 1000000);
        EXPECT_EQ(v6 ? 1 : 0, d.v6);
        // An IPv4 identifier carries just the first four of the sixteen random bytes.
        EXPECT_EQ(0, memcmp(bytes, d.addr, v6 ? 16 : 4));
        EXPECT_EQ(0, d.local); // random addresses are not this node's
    }
}

TEST_F(EidTest, MakingFailsWithoutAProperNodeAddress)
{
    // Marker values: after each failed call they must still be there, which shows that a failure
    // leaves both outputs untouched.
    char id[FC_EID_LEN + 1] = "unchanged";
    time_t stamp = 7;
    // A proper value has 25 characters, the field and its type. These are an empty text, one that
    // lacks the type, one that is too long, and no variable at all.
    const char *addrs[] = {"", "........................", "..........................",
                           nullptr};
    for (const char *addr : addrs) {
        if (addr)
            setenv("FFDCADDR", addr, 1);
        else
            unsetenv("FFDCADDR");
        EXPECT_EQ(FFDC_FAILURE, fc_generate_eid_2(0, nullptr, nullptr, 5, -1, -1, &stamp, id));
        EXPECT_STREQ("unchanged", id);
        EXPECT_EQ(7, stamp);
    }
    // With a proper address in place, the failures that follow can come from the arguments alone:
    // a stack file excludes a template id and a selector, and an empty stack file name is an error
    // of its own.
    setenv("FFDCADDR", ffdcaddr_for("10.0.0.1").c_str(), 1);
    EXPECT_EQ(FFDC_INV_PARAMCOMBO, fc_generate_eid_2(0, nullptr, "/x", 5, -1, -1, &stamp, id));
    EXPECT_EQ(FFDC_INV_PARAMCOMBO, fc_generate_eid_2(0, nullptr, "/x", 0, 24, 3, &stamp, id));
    EXPECT_EQ(FFDC_INV_PARAMCOMBO, fc_generate_eid(0, nullptr, "/x", 5, &stamp, id));
    EXPECT_EQ(FFDC_INV_PARAM3, fc_generate_eid_2(0, nullptr, "", 0, -1, -1, &stamp, id));

    // A template id of 0 without stack file: a version-1 identifier with "......".
    ASSERT_EQ(0, fc_generate_eid(0, nullptr, nullptr, 0, &stamp, id));
    EXPECT_EQ(".......", std::string(id, 7));
    // Version 2 with nothing to locate: blank header and entry.
    ASSERT_EQ(0, fc_generate_eid_2(0, nullptr, nullptr, 0, -1, -1, &stamp, id));
    // Seven blanks cover the header and the six entry characters.
    EXPECT_EQ("       ", std::string(id, 7));
}

TEST_F(EidTest, MalformedIdentifiersAreRefused)
{
    setenv("FFDCADDR", ffdcaddr_for("10.0.0.1").c_str(), 1);
    const std::string good = "822.....cgav.U2u/8.../....................";
    // Replaces as many characters as it inserts, so the identifier keeps its 42 characters and is
    // not turned away for its length before the patched field is looked at.
    auto patch = [&](size_t pos, const std::string &with) {
        return good.substr(0, pos) + with + good.substr(pos + with.size());
    };
    // The expected code shows which part was refused: FFDC_INV_PARAM2 the length, FFDC_UNSUPPORTED
    // the header, FFDC_INV_FID the time. For example, "zzzz" is 64^4 - 1 = 16777215 microseconds,
    // far above 999999, and alphabet digit 25 stands for facility code 24, one past the last.
    struct Case {
        std::string id;
        int rc;
        const char *why;
    } cases[] = {
        {good.substr(0, 41), FFDC_INV_PARAM2, "41 characters"},
        {good + ".", FFDC_INV_PARAM2, "43 characters"},
        {"", FFDC_INV_PARAM2, "empty"},
        {patch(0, "E"), FFDC_UNSUPPORTED, "version bits 16"},
        {patch(0, "C"), FFDC_UNSUPPORTED, "location 6"},
        {patch(0, "5"), FFDC_UNSUPPORTED, "location 5"},
        {patch(3, "0"), FFDC_INV_PARAM3, "selector character 3 not a pad"},
        {patch(1, "."), FFDC_INV_PARAM3, "selector without facility"},
        {patch(1, std::string(1, fctest::alphabet()[25])), FFDC_INV_PARAM3, "facility code 24"},
        {patch(2, "A"), FFDC_INV_PARAM3, "priority 10"},
        {patch(7, "......"), FFDC_INV_FID, "seconds 0"},
        {patch(13, "zzzz"), FFDC_INV_FID, "microseconds of a million or more"},
        {patch(9, "!"), FFDC_INV_FID, "a time character outside the alphabet"},
        {patch(41, "x"), FFDC_INV_PARAM4, "address type"},
        {patch(30, " "), FFDC_INV_PARAM3, "an address character outside the alphabet"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, decode2(c.id).rc) << c.why << ": " << c.id;

    // The version-1 decoder knows neither version 2 nor the selector location.
    int local, version, location, v6;
    uint32_t templ;
    struct timeval tv;
    unsigned char addr[16];
    char stack[FC_NAME_SLOT];
    EXPECT_EQ(FFDC_UNSUPPORTED, fc_decode_eid(0, nullptr, good.c_str(), &local, &version,
                                              &location, stack, &templ, &tv, addr, &v6));
    // Header "0" is version 1 with the selector location, so the version check passes and the
    // refusal comes from the location, with a different code than for "8" above.
    const std::string v1_selector = "022" + good.substr(3);
    EXPECT_EQ(FFDC_FAILURE, fc_decode_eid(0, nullptr, v1_selector.c_str(), &local, &version,
                                          &location, stack, &templ, &tv, addr, &v6));
    EXPECT_EQ(0, decode2(v1_selector).rc) << "the version-2 decoder reads it";
    // Missing outputs, in argument order.
    EXPECT_EQ(FFDC_INV_PARAM3, fc_decode_eid_2(0, nullptr, good.c_str(), &local, nullptr,
                                               &location, stack, 1, &templ, &local, &local,
                                               &tv, addr, &v6));
    // A missing facility output next to a given priority output is reported as a bad combination,
    // not as a single bad argument.
    EXPECT_EQ(FFDC_INV_PARAMCOMBO, fc_decode_eid_2(0, nullptr, good.c_str(), &local, &version,
                                                   &location, stack, 1, &templ, nullptr,
                                                   &local, &tv, addr, &v6));
}

TEST_F(EidTest, StackIdentifierNamesItsFileOnThisNode)
{
    // FFDCADDR of this node as the library makes it, so that decoding sees it as local.
    char field[FC_ADDR_FIELD_LEN + 1];
    char type = 0;
    ASSERT_EQ(0, fc_get_ipaddr(0, nullptr, field, &type));
    // The address and its type come back separately and are joined here into the one value the
    // variable holds.
    setenv("FFDCADDR", (std::string(field) + type).c_str(), 1);

    const std::string name = "eidtest.1.20240101.000000";
    const std::string path = std::string(FC_STACK_DIR) + "/" + name;
    // The file must really exist, since the identifier records its inode number and not its name.
    fctest::write_file(path, "x");
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));

    char id[FC_EID_LEN + 1];
    time_t stamp;
    ASSERT_EQ(0, fc_generate_eid_2(0, nullptr, path.c_str(), 0, -1, -1, &stamp, id));
    EXPECT_EQ('7', id[0]);
    // The low 32 bits of the inode number go into the entry; six digits hold 36 bits, so they fit.
    EXPECT_EQ(b64(st.st_ino & 0xffffffffu, 6), std::string(id + 1, 6));

    Decoded d = decode2(id);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(1, d.local);
    EXPECT_EQ(FC_EID_LOC_STACK, d.location);
    // Decoding finds the inode's file in the stack directory again and returns the bare name
    // without the directory.
    EXPECT_STREQ(name.c_str(), d.stacks);
    // The second slot starts at FC_NAME_SLOT; its first byte is still zero when one name was
    // stored.
    EXPECT_EQ('\0', d.stacks[FC_NAME_SLOT]) << "one file only";

    int local, version, location, v6;
    uint32_t templ;
    struct timeval tv;
    unsigned char addr[16];
    char stack[FC_NAME_SLOT] = {};
    char v1[FC_EID_LEN + 1];
    ASSERT_EQ(0, fc_generate_eid(0, nullptr, path.c_str(), 0, &stamp, v1));
    EXPECT_EQ('/', v1[0]);
    ASSERT_EQ(0, fc_decode_eid(0, nullptr, v1, &local, &version, &location, stack, &templ, &tv,
                               addr, &v6));
    EXPECT_EQ(1, version);
    EXPECT_STREQ(name.c_str(), stack);

    // Gone from the directory: the other outputs are still filled.
    unlink(path.c_str());
    // With the name gone the inode can no longer be matched to a file, yet the location and time
    // come from the identifier itself.
    d = decode2(id);
    EXPECT_EQ(FFDC_FILE_MISSING, d.rc);
    EXPECT_EQ(FC_EID_LOC_STACK, d.location);
    EXPECT_EQ(stamp, d.tv.tv_sec);
}

TEST_F(EidTest, NodeAddressInsideNetworkNamespaces)
{
    // A node whose only address is the test address (beside loopback): the identifier
    // carries that address and is local there.
    std::string made = in_new_netns([]() -> std::string {
        // A new namespace has nothing but a loopback interface that is down. The veth pair
        // supplies an interface to carry the address, and both ends are set up because one end has
        // no link while its peer is down.
        std::string cmd = std::string("ip link set lo up && ip link add fct0 type veth peer "
                                      "name fct1 && ip addr add ") +
                          kTestAddr + "/24 dev fct0 && ip link set fct0 up && ip link set fct1 up";
        if (system(cmd.c_str()) != 0)
            return "";
        char field[FC_ADDR_FIELD_LEN + 1];
        char type = 0;
        if (fc_get_ipaddr(0, nullptr, field, &type) != 0)
            return "";
        std::string addr = std::string(field) + type;
        setenv("FFDCADDR", addr.c_str(), 1);
        char id[FC_EID_LEN + 1];
        time_t stamp;
        if (fc_generate_eid_2(0, nullptr, nullptr, 0, LOG_DAEMON, LOG_ERR, &stamp, id) != 0)
            return "";
        // The decode has to run inside this namespace, because whether the address counts as local
        // depends on the addresses of the node doing the decoding.
        Decoded d = decode2(id);
        return std::string(id) + " " + std::to_string(d.rc) + " " + std::to_string(d.local);
    });
    ASSERT_FALSE(made.empty()) << "could not set up the namespace";
    // The child's text is the 42-character identifier, then the result code and the local flag,
    // each after a blank.
    const std::string id = made.substr(0, 42);
    EXPECT_EQ(ffdcaddr_for(kTestAddr), id.substr(17));
    EXPECT_EQ(" 0 1", made.substr(42)) << "decoded there: result 0, local";

    // Elsewhere (a namespace without that address) the same identifier is remote.
    std::string elsewhere = in_new_netns([&]() {
        // The forked child has its own copy of id, so the identifier made in the first namespace
        // needs no other way in.
        Decoded d = decode2(id);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, d.addr, text, sizeof text);
        return std::to_string(d.rc) + " " + std::to_string(d.local) + " " + text;
    });
    EXPECT_EQ(std::string("0 0 ") + kTestAddr, elsewhere);

    // Only loopback up: the loopback address is the node's address.
    std::string lo = in_new_netns([]() -> std::string {
        if (system("ip link set lo up") != 0)
            return "";
        char field[FC_ADDR_FIELD_LEN + 1];
        char type = 0;
        if (fc_get_ipaddr(0, nullptr, field, &type) != 0)
            return "";
        return std::string(field) + type;
    });
    EXPECT_EQ(ffdcaddr_for("127.0.0.1"), lo);

    // Listing mode sees every address, loopback included.
    std::string listed = in_new_netns([]() -> std::string {
        // Unlike above, fct0 is not set up, and its address is still expected in the list.
        std::string cmd = std::string("ip link set lo up && ip link add fct0 type veth peer "
                                      "name fct1 && ip addr add ") +
                          kTestAddr + "/24 dev fct0";
        if (system(cmd.c_str()) != 0)
            return "";
        // The list is an array of fixed-size slots, so entry i starts at i * FC_IPADDR_SLOT.
        char list[FC_IPADDR_SLOTS * FC_IPADDR_SLOT] = {};
        int n = 0;
        if (fc_obtain_ipaddrs(0, nullptr, list, 0, &n) != 0)
            return "";
        std::string out = std::to_string(n);
        for (int i = 0; i < n; ++i)
            out += std::string(" ") + (list + i * FC_IPADDR_SLOT);
        return out + (fc_test_ipaddr(0, nullptr, kTestAddr, list) == 0 ? " found" : " missing");
    });
    EXPECT_EQ(std::string("2 127.0.0.1 ") + kTestAddr + " found", listed);
}

} // namespace
