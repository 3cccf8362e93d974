// Access control lists against an encoder written in Python from the byte layout
// (acl_encoder.py): the same operations must give the same bytes. Then the refusals:
// damaged lists, duplicate identities, deleting what is not there, and the permission
// checks, which validate and grant nothing.
#include <gtest/gtest.h>

#include <stdio.h>

#include "sec_test_util.h"

using namespace sectest;

namespace {

// The same operations are encoded twice and compared as hex text: apply drives the library's
// routines on a buffer descriptor that starts empty, and reference hands the operations to the
// Python encoder. The other tests change single bytes or arguments and check the return code
// together with the message number left in the error object. The tests follow one ownership rule:
// an entry passed with 1 belongs to the library once the call succeeds and stays with the caller
// when it fails. The global environment writes the configuration and sets ZT_SEC_CONFIG before the
// first test runs.
std::string dir;

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = make_temp_dir();
        const std::string config = dir + "/ztsec.cfg";
        // The blank between the path and the newline is part of the record: a line that ends right
        // after the path is refused by the reader.
        write_file(config, "1 test 9 " + copy_module(dir) + " \n");
        // setenv copies the string, so config may go out of scope here.
        setenv("ZT_SEC_CONFIG", config.c_str(), 1);
    }
    void TearDown() override { remove_tree(dir); }
};

// Registering from a namespace-scope initialiser puts this ahead of RUN_ALL_TESTS. GoogleTest
// takes ownership of the object, so nothing here may delete it.
const auto *env = ::testing::AddGlobalTestEnvironment(new Environment);

// One step of a scenario, with the arguments sec_create_acle takes. For a type without an
// identity, id is the empty string.
struct Op {
    char kind; // '+' add, '-' delete
    zt_uint32_t mech, perm;
    zt_uint16_t type;
    std::string id;
};

// Each operation becomes one quoted argument: {'+', 1, 7, 3, "c"} is passed as '+1:7:3:c'. The
// shell sees these quotes, so an identity used in a scenario must not contain a single quote.
std::string reference(const std::vector<Op> &ops)
{
    std::string cmd = std::string("python3 ") + SOURCE_DIR + "/acl_encoder.py";
    for (const Op &o : ops)
        cmd += std::string(" '") + o.kind + std::to_string(o.mech) + ":" + std::to_string(o.perm) +
               ":" + std::to_string(o.type) + ":" + o.id + "'";
    FILE *p = popen(cmd.c_str(), "r");
    // One line of output is read, at most 8191 characters, which is room for 4095 list bytes in
    // hex. The zeroed array leaves an empty string when nothing could be read, and the comparison
    // then fails as well.
    char line[8192] = {};
    if (p == nullptr || fgets(line, sizeof line, p) == nullptr)
        ADD_FAILURE() << cmd;
    if (p != nullptr)
        pclose(p);
    std::string s = line;
    // The encoder's newline has to go, because the hex text from apply has none.
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Applies the operations to a list; every one must succeed.
std::string apply(const std::vector<Op> &ops, sec_buffer_desc *list)
{
    for (const Op &o : ops) {
        // A new entry is made for each operation, for a deletion too, where it serves as the
        // search key. After a success the list call has taken it over because of the argument 1;
        // the release below is for the failure case, where it is still ours.
        sec_acle_t e = nullptr;
        EXPECT_EQ(sec_create_acle(o.mech, o.perm, o.type, o.id.c_str(), &e), 0);
        const int rc = o.kind == '+' ? sec_add_acle_to_acl(e, 1, list)
                                     : sec_del_acle_from_acl(e, 1, list);
        EXPECT_EQ(rc, 0) << o.kind << o.id;
        if (rc != 0)
            sec_release_acle(&e);
    }
    return hex(bytes_of(*list));
}

TEST(Acl, ListsAreByteForByteThoseOfTheLayout)
{
    // In the last scenario the bytes decide the order: "B" is 0x42 and "a" is 0x61, so the
    // sub-list reads B, a, ab. Its two type 1 entries are equal identities, so the second one
    // changes the permissions from 1 to 2 and adds no entry.
    const std::vector<std::vector<Op>> scenarios = {
        // c, a, b of one mechanism and one of another: two sub-lists, a b c, count 4.
        {{'+', 1, 7, 3, "c"}, {'+', 1, 7, 3, "a"}, {'+', 1, 7, 3, "b"}, {'+', 2, 5, 3, "z"}},
        // An equal identity replaces the entry: its permissions change, the count stays.
        {{'+', 1, 7, 3, "bob"}, {'+', 1, 9, 3, "bob"}},
        // Deleting the only entry of a sub-list leaves it empty, first or last.
        {{'+', 1, 7, 3, "a"}, {'+', 2, 7, 4, "x"}, {'-', 2, 7, 4, "x"}},
        {{'+', 1, 7, 3, "a"}, {'+', 2, 7, 4, "x"}, {'-', 1, 7, 3, "a"}, {'+', 1, 1, 3, "b"}},
        // Identities compare as bytes, a prefix first; types without one share one slot.
        {{'+', 3, 1, 3, "ab"}, {'+', 3, 1, 3, "a"}, {'+', 3, 1, 3, "B"}, {'+', 3, 1, 1, ""},
         {'+', 3, 2, 1, ""}, {'+', 3, 1, 4, "longer-identity@host"}},
    };
    for (const auto &ops : scenarios) {
        // No call creates a list beforehand: a zeroed descriptor is the empty list, and the first
        // add allocates it.
        sec_buffer_desc list = {};
        EXPECT_EQ(apply(ops, &list), reference(ops));
        EXPECT_EQ(sec_release_acl(&list), 0);
        EXPECT_EQ(list.value, nullptr);
    }
}

TEST(Acl, DeletingWhatIsNotThere)
{
    sec_acle_t e = nullptr;
    ASSERT_EQ(sec_create_acle(1, 7, 3, "a", &e), 0);
    sec_buffer_desc list = {};
    EXPECT_EQ(sec_del_acle_from_acl(e, 1, &list), 18);
    EXPECT_EQ(error_msg(), 39); // 2650-035
    EXPECT_NE(error_text().find("Identity used in request: a"), std::string::npos);
    // With 0 the entry stays ours even after a success, which is why e is still released at the
    // end of the test.
    ASSERT_EQ(sec_add_acle_to_acl(e, 0, &list), 0);
    sec_acle_t other = nullptr;
    ASSERT_EQ(sec_create_acle(1, 7, 3, "b", &other), 0);
    EXPECT_EQ(sec_del_acle_from_acl(other, 1, &list), 18);
    EXPECT_NE(other, nullptr) << "the entry stays with the caller on a failure";
    sec_release_acle(&other);
    sec_release_acle(&e);
    sec_release_acl(&list);
}

TEST(Acl, DamagedListsAreRefusedAndLeftAlone)
{
    sec_buffer_desc good = {};
    apply({{'+', 1, 7, 3, "a"}, {'+', 1, 7, 3, "b"}, {'+', 2, 7, 3, "c"}}, &good);
    const Bytes bytes = bytes_of(good);
    struct Case {
        // Offset of the one byte that is overwritten in a copy of the good list.
        size_t at;
        unsigned char value;
        int rc;
        int msg;
        const char *why;
    };
    // The list header takes 16 bytes, a sub-list header 20, and an entry 16 plus its identity and
    // NUL, so "a" makes an entry of 18. The second entry therefore starts at 16 + 20 + 18 = 54,
    // and its identity 14 bytes further on, at 68: writing 'a' there turns "b" into a second "a".
    // Offset 35 is the low byte of the entry count, and 38 lies in the first entry's length. A
    // change to the layout or to the three entries above moves these offsets.
    const Case cases[] = {
        {0, 0x00, 6, 42, "no list magic"},
        {16, 0x00, 6, 42, "no sub-list magic"},
        {6, 0x0f, 6, 42, "the first sub-list outside the list"},
        {28, 0xff, 6, 42, "the next sub-list outside the list"},
        {35, 0x09, 6, 42, "more entries than fit"},
        {38, 0xff, 6, 42, "an entry longer than its sub-list"},
        {68, 'a', 23, 37, "two equal identities: 2650-033"},
    };
    for (const Case &c : cases) {
        Bytes damaged = bytes;
        ASSERT_LT(c.at, damaged.size());
        damaged[c.at] = c.value;
        sec_buffer_desc list = {};
        // This call accepts the damaged bytes as they are; the refusal is expected from the add
        // that follows.
        ASSERT_EQ(sec_create_acl_from_data(zt_int32_t(damaged.size()), damaged.data(), &list), 0);
        sec_acle_t e = nullptr;
        ASSERT_EQ(sec_create_acle(1, 7, 3, "z", &e), 0);
        EXPECT_EQ(sec_add_acle_to_acl(e, 1, &list), c.rc) << c.why;
        EXPECT_EQ(error_msg(), c.msg) << c.why;
        // A refused add must not have changed one byte of the list, not even partly inserted "z".
        EXPECT_EQ(hex(bytes_of(list)), hex(damaged)) << c.why;
        sec_release_acle(&e);
        // Plain free is used because sec_release_acl refuses bytes that are no list, as the junk
        // at the end of this test shows.
        free(list.value);
    }
    sec_release_acl(&good);

    // A 16-byte entry claiming type 1 inside a sub-list of type 3: its identity is
    // compared as a string, so it must hold its NUL like any entry of the sub-list.
    Bytes foreign = {0xb0, 0xbc, 0x0d, 0xe1, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 1,
                     0xb0, 0xbc, 0x0d, 0xe2, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                     0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 7, 0, 1, 'z', 'z'};
    // The list is 16 + 20 + 16 = 52 bytes long. The entry's own 16 bytes are 14 of length,
    // mechanism, permissions and type, then 'z' 'z' with no NUL, at the very end of the buffer, so
    // comparing it with "zz" as a string would read past the end.
    sec_buffer_desc list = {};
    ASSERT_EQ(sec_create_acl_from_data(zt_int32_t(foreign.size()), foreign.data(), &list), 0);
    sec_acle_t e = nullptr;
    ASSERT_EQ(sec_create_acle(1, 7, 3, "zz", &e), 0);
    EXPECT_EQ(sec_add_acle_to_acl(e, 1, &list), 6);
    EXPECT_EQ(error_msg(), 42);
    EXPECT_EQ(hex(bytes_of(list)), hex(foreign));
    sec_release_acle(&e);
    free(list.value);

    Bytes junk = {1, 2, 3, 4, 5};
    sec_buffer_desc j = view(junk);
    EXPECT_EQ(sec_release_acl(&j), 6);
}

TEST(Acl, EntriesAndTheirArguments)
{
    sec_acle_t e = nullptr;
    // Type 3 needs a non-empty identity and type 4 a non-null one, while type 1 further down is
    // created with nullptr.
    EXPECT_EQ(sec_create_acle(1, 7, 3, "", &e), 4);
    EXPECT_EQ(error_msg(), 35); // 2650-031
    EXPECT_NE(error_text().find("Positional parameter number: 4"), std::string::npos);
    EXPECT_EQ(sec_create_acle(1, 7, 4, nullptr, &e), 4);
    EXPECT_EQ(sec_create_acle(1, 7, 3, "x", nullptr), 4);
    ASSERT_EQ(sec_create_acle(0x01020304, 0xA0B0C0D0, 3, "user@host", &e), 0);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(e);
    // The entry's memory is compared directly: its fields are big-endian, and the length 0x1a is
    // 16 + 9 characters + 1 NUL = 26. The identity begins at offset 14, so two zero bytes follow
    // its NUL.
    EXPECT_EQ(hex(Bytes(p, p + 26)), "0000001a" "01020304" "a0b0c0d0" "0003" +
                                         hex(Bytes{'u', 's', 'e', 'r', '@', 'h', 'o', 's', 't',
                                                   0, 0, 0}));
    sec_buffer_desc id = {};
    ASSERT_EQ(sec_display_acle_id(e, &id), 0);
    // The length of 10 counts the 9 characters and the NUL.
    EXPECT_EQ(id.length, 10);
    EXPECT_STREQ(static_cast<char *>(id.value), "user@host");
    sec_release_buffer(&id);
    EXPECT_EQ(sec_release_acle(&e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(sec_release_acle(&e), 4);
    ASSERT_EQ(sec_create_acle(5, 1, 1, nullptr, &e), 0);
    p = reinterpret_cast<const unsigned char *>(e);
    EXPECT_EQ(hex(Bytes(p, p + 16)), "00000010" "00000005" "00000001" "0001" "0000");
    EXPECT_EQ(sec_display_acle_id(e, &id), 4) << "no identity to show";
    sec_release_acle(&e);
    sec_buffer_desc list = {};
    EXPECT_EQ(sec_create_acl_from_data(-1, "x", &list), 4);
    EXPECT_EQ(sec_add_acle_to_acl(nullptr, 0, &list), 4);
    // The struct, its array and its entry are all handed over to sec_release_acle_list, and
    // nothing here frees them afterwards.
    sec_acle_list_t l = static_cast<sec_acle_list_t>(calloc(1, sizeof(sec_acle_list_desc)));
    l->count = 1;
    l->elements = static_cast<sec_acle_t *>(calloc(1, sizeof(sec_acle_t)));
    ASSERT_EQ(sec_create_acle(5, 1, 1, nullptr, &l->elements[0]), 0);
    EXPECT_EQ(sec_release_acle_list(&l), 0);
    EXPECT_EQ(l, nullptr);
}

TEST(Acl, PermissionChecksGrantNothing)
{
    sec_status_desc st = {};
    sec_token_t svc = nullptr;
    ASSERT_EQ(sec_start(&st, SEC_F_NO_MPM_START, &svc), 0);
    sec_token_t ctx = nullptr;
    sec_buffer_desc none = {};
    // A peer-to-peer start returns 0 at once, which gives an established context without a server
    // or any exchange of blocks.
    ASSERT_EQ(sec_start_sec_context(&st, svc, &none, "s", "h", SEC_F_P2P_CONTEXT, &ctx, &none), 0);
    sec_buffer_desc list = {};
    apply({{'+', 1, 0xffffffff, 3, "everyone"}}, &list);
    Bytes cab_bytes = {1};
    sec_buffer_desc cab = view(cab_bytes), empty = {};
    // Starting from 7 shows that the zeros below were written by the call and not merely left in
    // place.
    zt_uint32_t r1 = 7, r2 = 7;
    EXPECT_EQ(sec_sec_verify_perm_from_ctx(&st, ctx, nullptr, &list, &r1, &r2), 0);
    EXPECT_EQ(r1, 0u);
    EXPECT_EQ(r2, 0u);
    r1 = r2 = 7;
    EXPECT_EQ(sec_sec_verify_perm_from_cab(&st, ctx, &cab, nullptr, &empty, &r1, &r2), 0);
    EXPECT_EQ(r1 + r2, 0u);
    Bytes bad = {0, 0, 0, 0};
    sec_buffer_desc b = view(bad);
    // A damaged list gives 23 here, while the add and release routines return 6 for one; the
    // message number 42 is the same as for a refused add.
    EXPECT_EQ(sec_sec_verify_perm_from_ctx(&st, ctx, nullptr, &b, &r1, &r2), 23);
    EXPECT_EQ(error_msg(), 42);
    EXPECT_EQ(sec_sec_verify_perm_from_cab(&st, ctx, nullptr, nullptr, &list, &r1, &r2), 4);
    EXPECT_NE(error_text().find("Positional parameter number: 3"), std::string::npos);
    EXPECT_EQ(sec_sec_verify_perm_from_ctx(&st, ctx, nullptr, &list, &r1, nullptr), 4);
    EXPECT_NE(error_text().find("Positional parameter number: 6"), std::string::npos);
    // A context not established yet.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sec_token_t setup = nullptr;
    ASSERT_EQ(sec_setup_socket(svc, fds[0], SEC_F_UNIX_SOCKET | SEC_F_NO_BIND, nullptr, &setup), 0);
    EXPECT_EQ(sec_sec_verify_perm_from_ctx(&st, setup, nullptr, &list, &r1, &r2), 5);
    EXPECT_EQ(error_msg(), 4); // 2650-003
    sec_end_context(&st, setup, nullptr);
    sec_end_context(&st, ctx, nullptr);
    sec_end(&st, 0, svc);
    sec_release_acl(&list);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
