// The unix mechanism without files or daemons: the readers of outside bytes (protected
// messages, context data blocks, IDENT replies, the service table) as tables of byte
// layouts written out by hand, the identity translator on plain host names, and the
// entry points' argument, token and state rules.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <ztmss.h>

#include "um_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the value high byte first whatever the host's byte order is: 0x200000 becomes 00 20 00
// 00.
void be32(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Appends just the characters, with neither a length nor a NUL; callers add those where the layout
// has them.
void text(Bytes &b, const std::string &s)
{
    b.insert(b.end(), s.begin(), s.end());
}

// Gives the number of the pending error and releases it. With no error recorded it gives -1, so a
// test fails on the comparison instead of reading through a null pointer.
int error_msg()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    const int n = e != nullptr ? e->cu_msg_num : -1;
    cu_rel_error_1(e);
    return n;
}

// header length, version, protection, parts, then the parts as (length, bytes).
Bytes protected_message(uint32_t header, uint32_t version, uint32_t protection, uint32_t parts,
                        const std::vector<std::string> &fields)
{
    // The part count is a separate argument and is not derived from the fields, so a case can make
    // the two disagree. A well-formed message with the one part "cipher" takes 16 + 4 + 6 = 26
    // bytes.
    Bytes b;
    be32(b, header);
    be32(b, version);
    be32(b, protection);
    be32(b, parts);
    for (const std::string &f : fields) {
        be32(b, uint32_t(f.size()));
        text(b, f);
    }
    return b;
}

// Each refused row departs from a good message, and all of them must give code 7 and the same
// message number. The good rows fix the rule: 0x100000 goes with two parts and 0x200000 with one.
TEST(ProtectedMessage, TheReaderTakesOnlyWholeWellFormedMessages)
{
    struct Case {
        const char *why;
        Bytes bytes;
        int rc;
    };
    // The fields account for 26 bytes and this makes 27, so a reader that ignored leftovers would
    // accept it.
    Bytes trailing = protected_message(16, 1, 0x200000, 1, {"cipher"});
    trailing.push_back(0);
    Bytes l1_past = protected_message(16, 1, 0x200000, 1, {"cipher"});
    // Offsets 16 to 19 hold the first part's length, and 19 is its low byte. It goes from 6 to 7
    // while six bytes follow, which is one too few.
    l1_past[19] = 7;
    Bytes l2_past = protected_message(16, 1, 0x100000, 2, {"msg", "sig"});
    // The whole message is 16 + 4 + 3 + 4 + 3 = 30 bytes. Dropping the last one leaves a signature
    // length of 3 with two bytes behind it.
    l2_past.pop_back();
    const Case cases[] = {
        {"integrity: message and signature", protected_message(16, 1, 0x100000, 2, {"msg", "sig"}), 0},
        {"privacy: one part", protected_message(16, 1, 0x200000, 1, {"cipher"}), 0},
        {"version 2", protected_message(16, 2, 0x100000, 2, {"msg", "sig"}), 7},
        {"header length 17", protected_message(17, 1, 0x100000, 2, {"msg", "sig"}), 7},
        {"integrity with one part", protected_message(16, 1, 0x100000, 1, {"msg"}), 7},
        {"privacy with two parts", protected_message(16, 1, 0x200000, 2, {"m", "s"}), 7},
        {"another protection", protected_message(16, 1, 0x300000, 1, {"m"}), 7},
        {"an empty first part", protected_message(16, 1, 0x200000, 1, {""}), 7},
        {"a first part past the end", l1_past, 7},
        {"a signature past the end", l2_past, 7},
        {"a byte after the last part", trailing, 7},
        {"only a header", Bytes(16, 0), 7},
    };
    for (const Case &c : cases) {
        um_protected pm;
        EXPECT_EQ(um__read_protected(c.bytes.data(), c.bytes.size(), &pm), c.rc) << c.why;
        if (c.rc != 0) {
            EXPECT_EQ(error_msg(), UM_MSG_BUFFER) << c.why;
        }
    }
    // A return code alone would not show that the parts were found in the right places. They carry
    // lengths and no NUL, so the strings are built from pointer and length.
    Bytes ok = protected_message(16, 1, 0x100000, 2, {"msg", "sig"});
    um_protected pm;
    ASSERT_EQ(um__read_protected(ok.data(), ok.size(), &pm), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pm.message), pm.message_length), "msg");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pm.signature), pm.signature_length), "sig");
}

// The writer is compared with bytes laid out by hand and not with the reader, so a mistake shared
// by writer and reader would still show. The expected message is 16 + 4 + 3 + 4 + 2 = 29 bytes.
TEST(ProtectedMessage, TheWriterLaysOutTheFieldsTheReaderExpects)
{
    sec_buffer_desc out = {0, nullptr};
    ASSERT_EQ(um__write_protected(0x100000, "abc", 3, "xy", 2, &out), 0);
    const Bytes want = protected_message(16, 1, 0x100000, 2, {"abc", "xy"});
    EXPECT_EQ(Bytes(static_cast<unsigned char *>(out.value),
                    static_cast<unsigned char *>(out.value) + out.length),
              want);
    // The writer's buffer comes from malloc, and the caller frees it.
    free(out.value);
}

// Builds the leading bytes from plain ints and then appends the data. NULs in the data survive
// because it is a std::string; the cases pass an explicit length where the literal's own NUL
// belongs to the block.
Bytes block(std::initializer_list<int> head, const std::string &data = "")
{
    Bytes b;
    for (int v : head)
        b.push_back(uint8_t(v));
    text(b, data);
    return b;
}

// The first byte must be 0x20. In the second, 0x08 marks a UNIX block, 0x10 an INET one and 0x04
// mutual authentication, so 0x0C is UNIX with mutual. A block with both kinds (0x18) or neither
// (0x04) gives 13; the other refusals are faults of layout and give 7.
TEST(ContextDataBlock, KindsPathsAndLengths)
{
    struct Case {
        const char *why;
        Bytes bytes;
        bool from_client;
        int rc;
        size_t data_length;
    };
    // The expected lengths count differently by kind. A UNIX path includes its NUL, so "/tmp/s"
    // gives 7, while INET credentials leave out the final 0, so five data bytes give 4. The
    // server's answer may have no data at all, which a client's block may not.
    const Case cases[] = {
        {"a client's path with its NUL last", block({0x20, 0x08}, std::string("/tmp/s", 7)), true, 0, 7},
        {"mutual with the path", block({0x20, 0x0C}, std::string("/a", 3)), true, 0, 3},
        {"a path without its NUL", block({0x20, 0x08}, "/tmp/s"), true, 7, 0},
        {"a NUL inside the path", block({0x20, 0x08}, std::string("/a\0b", 5)), true, 7, 0},
        {"a client's UNIX block without data", block({0x20, 0x08}), true, 7, 0},
        {"INET credentials and the final 0", block({0x20, 0x10}, std::string("cred", 5)), true, 0, 4},
        {"INET data of 3 bytes holds no credentials", block({0x20, 0x10, 0}), true, 7, 0},
        {"INET of 2 bytes", block({0x20, 0x10}), false, 7, 0},
        {"the server's 3-byte answer", block({0x20, 0x0C, 0}), false, 0, 0},
        {"both kinds", block({0x20, 0x18}, std::string("x", 2)), true, 13, 0},
        {"neither kind", block({0x20, 0x04}, std::string("x", 2)), true, 13, 0},
        {"another first byte", block({0x21, 0x08}, std::string("/a", 3)), true, 7, 0},
        {"one byte", block({0x20}), true, 7, 0},
    };
    for (const Case &c : cases) {
        um_ccd ccd;
        EXPECT_EQ(um__read_ccd(c.bytes.data(), c.bytes.size(), c.from_client, &ccd), c.rc) << c.why;
        // The 0 in the refused rows is a filler; the length is compared for accepted blocks alone.
        if (c.rc == 0) {
            EXPECT_EQ(ccd.length, c.data_length) << c.why;
        }
    }
}

// The question was about ports 6193 and 23. The accepted rows vary the blanks, the system field
// and the characters of the name; trailing blanks are not part of the user. Any other reply must
// give 12 and leave the user null.
TEST(IdentReply, OnlyTheAskedPairAndAWholeUserId)
{
    struct Case {
        const char *line;
        int rc;
        const char *user;
    };
    const Case cases[] = {
        {"6193, 23 : USERID : UNIX : stjohns", 0, "stjohns"},
        {"6193,23:USERID:UNIX:alice", 0, "alice"},
        {"6193 , 23 : USERID : UNIX,UTF-8 : www-data  ", 0, "www-data"},
        {"6193, 23 : USERID : OTHER :bob.smith", 0, "bob.smith"},
        {"6193, 24 : USERID : UNIX : alice", 12, nullptr},  // another connection
        {"6193, 23 : ERROR : NO-USER", 12, nullptr},
        {"6193, 23 : USERID : UNIX : al!ce", 12, nullptr}, // never cut to "al"
        {"6193, 23 : USERID : UNIX : -rf", 12, nullptr},
        {"6193, 23 : USERID : UNIX : ", 12, nullptr},
        {"6193, 23 : USERID UNIX alice", 12, nullptr},
        {"6193, 23 : USERIDX : UNIX : alice", 12, nullptr},
        {"USERID : UNIX : alice", 12, nullptr},
        {"", 12, nullptr},
    };
    for (const Case &c : cases) {
        char *user = nullptr;
        EXPECT_EQ(um__parse_ident_reply(c.line, strlen(c.line), 6193, 23, &user), c.rc) << c.line;
        if (c.user != nullptr) {
            EXPECT_STREQ(user, c.user) << c.line;
        } else {
            EXPECT_EQ(user, nullptr) << c.line;
        }
        // The name is allocated by the parser and owned by the caller. For a refused line this
        // frees a null pointer, which does nothing.
        free(user);
    }
}

// Comment and blank lines add no entry, the keyword is taken in any case, and text between it and
// the first colon is ignored. So five lines give three entries.
TEST(ServiceTable, LinesGiveServicesAndOptionalUsers)
{
    const std::string text = "# the services\n"
                             "   \n"
                             "SERVICE: tpsv\n"
                             "  service extra text: grsv : 1001 \n"
                             "Service:\tdiz:\n";
    mpm_cfg_entry_t *entries = nullptr;
    zt_uint32_t count = 0;
    ASSERT_EQ(um__parse_config(text.data(), text.size(), &entries, &count), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(entries[0].def, "tpsv");
    // No second colon gives a null user, while a second colon with nothing after it, as in the
    // last line, gives an empty string. Callers can tell the two apart.
    EXPECT_EQ(entries[0].override, nullptr);
    EXPECT_STREQ(entries[1].def, "grsv");
    EXPECT_STREQ(entries[1].override, "1001");
    EXPECT_STREQ(entries[2].def, "diz");
    EXPECT_STREQ(entries[2].override, "");
    um__free_config(entries, count);

    // In order: a wrong keyword, a line without a colon, a blank service name, and an empty name
    // followed by a user. A refused table must also leave entries null, so that the caller has
    // nothing to free.
    for (const char *bad : {"SERVE: x\n", "SERVICE x\n", "SERVICE:   \n", "SERVICE: : 5\n"}) {
        EXPECT_EQ(um__parse_config(bad, strlen(bad), &entries, &count), 21) << bad;
        EXPECT_EQ(error_msg(), UM_MSG_CONFIG) << bad;
        EXPECT_EQ(entries, nullptr);
    }

    // More lines than the first room of 32 entries.
    std::string many;
    // 70 lines need more than twice the first room, and the name of entry 69 shows that entries
    // added after it grew are stored properly.
    for (int i = 0; i < 70; ++i)
        many += "SERVICE: s" + std::to_string(i) + "\n";
    ASSERT_EQ(um__parse_config(many.data(), many.size(), &entries, &count), 0);
    EXPECT_EQ(count, 70u);
    EXPECT_STREQ(entries[69].def, "s69");
    um__free_config(entries, count);
}

// Starts zeroed, so the cleanup in the destructor also works when the translator refused its
// input. It runs as well when a failed ASSERT leaves the test early.
struct Translated {
    sec_idm_native_rule_t rule = {};
    sec_idm_native_id_t id = {};
    ~Translated() { mpm__idm_native_cleanup(&rule, &id); }
};

// Splitting at the last '@' lets a user name contain one: "a@b@node1" is the user "a@b" at
// "node1". Splitting at the first would give "a" at "b@node1".
TEST(Translator, SplitsEntriesAndIdentitiesAtTheirLastAt)
{
    char lh[] = "a@b@node1", rh[] = "bob";
    sec_idm_native_entry_t entry = {0, 0, lh, rh, 0};
    Translated t;
    ASSERT_EQ(mpm__idm_native_translator(&entry, "alice@node1", &t.rule, &t.id), 0);
    EXPECT_STREQ(t.rule.rgy_type, "unix");
    EXPECT_STREQ(t.rule.rgy_name, "node1");
    ASSERT_EQ(t.rule.count, 1u);
    EXPECT_STREQ(t.rule.tokens[0], "a@b");
    EXPECT_STREQ(static_cast<char *>(t.rule.mapping.value), "bob");
    // The mapping's length counts the NUL: three characters of "bob" and one more.
    EXPECT_EQ(t.rule.mapping.length, 4);
    EXPECT_STREQ(t.id.rgy_name, "node1");
    ASSERT_EQ(t.id.count, 1u);
    EXPECT_STREQ(t.id.tokens[0], "alice");

    // A denial has no mapping; a cached rule (no entry) is left as it is.
    char deny[] = "mallory@*";
    sec_idm_native_entry_t denial = {0, SEC_IDM_ENTRY_DENIAL, deny, nullptr, 0};
    Translated d;
    ASSERT_EQ(mpm__idm_native_translator(&denial, "mallory@x", &d.rule, &d.id), 0);
    EXPECT_EQ(d.rule.mapping.value, nullptr);
    mpm__idm_native_cleanup(nullptr, &d.id); // the translator clears the id it is given
    ASSERT_EQ(mpm__idm_native_translator(nullptr, "mallory@y", &d.rule, &d.id), 0);
    // The registry is still the "*" of the denial, whereas the id has been replaced by that of the
    // new identity.
    EXPECT_STREQ(d.rule.rgy_name, "*");
    EXPECT_STREQ(d.id.rgy_name, "y");
}

// The three kinds of failure have separate codes: 31 for an identity without a user and registry,
// 39 for an entry without '@', and 4 for a null argument. "alice@" is refused although it has the
// '@', because nothing follows it.
TEST(Translator, RefusesIdentitiesEntriesAndArgumentsThatCannotMap)
{
    char lh[] = "alice@node1", rh[] = "bob", noat[] = "alice";
    sec_idm_native_entry_t entry = {0, 0, lh, rh, 0};
    sec_idm_native_entry_t bad_entry = {0, 0, noat, rh, 0};
    for (const char *netid : {"alice", "alice@"}) {
        Translated t;
        EXPECT_EQ(mpm__idm_native_translator(&entry, netid, &t.rule, &t.id), 31) << netid;
        EXPECT_EQ(error_msg(), UM_MSG_BAD_NETID);
    }
    Translated t;
    EXPECT_EQ(mpm__idm_native_translator(&bad_entry, "alice@node1", &t.rule, &t.id), 39);
    EXPECT_EQ(error_msg(), UM_MSG_BAD_ENTRY);
    EXPECT_EQ(mpm__idm_native_translator(&entry, nullptr, &t.rule, &t.id), 4);
    EXPECT_EQ(error_msg(), UM_MSG_PARAM);
    EXPECT_EQ(mpm__idm_native_translator(&entry, "a@b", nullptr, &t.id), 4);
}

// A service token and a context on one end of a socket pair.
struct Contexts {
    void *svc = nullptr;
    int fds[2] = {-1, -1};
    zt_uint32_t minor = 0;
    Contexts()
    {
        // The pair is in the UNIX domain on purpose: it suits the UNIX contexts and gives the INET
        // case a socket of the wrong family.
        mpm_start(&minor, 0, &svc);
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    }
    ~Contexts()
    {
        mpm_end(&minor, 0, svc);
        close(fds[0]);
        close(fds[1]);
    }
    // Asks for a context of the given type on the first socket. The path in the socket information
    // is null, so UM_SOCK_UNIX works here just together with UM_SOCK_NO_BIND. The major status is
    // returned and the minor one is left in the member.
    mpm_status_t make(zt_uint32_t type, void **ctx)
    {
        sec_socket_info_t info = {fds[0], type, nullptr};
        return mpm_set_ctx_attribute(&minor, svc, SEC_MPM_ATTR_SOCKET, &info, ctx);
    }
};

// Contradictory or incomplete types are refused with 4 as bad arguments. A well-formed type that
// does not fit the socket gets 10 with a minor status. The caller's context pointer must stay null
// through all of it.
TEST(EntryPoints, ContextsNeedExactlyOneSocketKind)
{
    Contexts s;
    void *ctx = nullptr;
    EXPECT_EQ(s.make(UM_SOCK_UNIX | UM_SOCK_INET | UM_SOCK_NO_BIND, &ctx), 4u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(s.make(UM_SOCK_NO_BIND, &ctx), 4u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(s.make(UM_SOCK_UNIX, &ctx), 4u) << "a bound socket needs its path";
    EXPECT_EQ(s.make(UM_SOCK_INET, &ctx), 10u) << "a UNIX-domain socket is not INET";
    EXPECT_EQ(error_msg(), UM_MSG_SOCKET_ERRNO);
    EXPECT_NE(s.minor, 0u);
    EXPECT_EQ(ctx, nullptr);
}

// No peer has been authenticated here, yet the context already reports both protections: 0x300000
// is 0x100000 | 0x200000. Its lifetime is the largest 32-bit value.
TEST(EntryPoints, AUnixContextIsProtectedAndPassesDataUnchanged)
{
    Contexts s;
    void *ctx = nullptr;
    ASSERT_EQ(s.make(UM_SOCK_UNIX | UM_SOCK_NO_BIND, &ctx), 0u);
    zt_uint32_t flags = 0, lifetime = 0;
    ASSERT_EQ(mpm_get_ctx_flags(&s.minor, ctx, &flags), 0u);
    EXPECT_EQ(flags, 0x300000u);
    ASSERT_EQ(mpm_get_ctx_lifetime(&s.minor, ctx, &lifetime), 0u);
    EXPECT_EQ(lifetime, 0xFFFFFFFFu);
    // Overwritten first, so the next check shows that mpm_renew_identity stored the value and that
    // it is not left from the call before.
    lifetime = 5;
    ASSERT_EQ(mpm_renew_identity(&s.minor, s.svc, &lifetime), 0u);
    EXPECT_EQ(lifetime, 0xFFFFFFFFu);

    char data[] = "payload";
    sec_buffer_desc in = {7, data}, out = {0, nullptr}, back = {0, nullptr};
    ASSERT_EQ(mpm_prepare_data(&s.minor, ctx, 0x100000, &in, &out), 0u);
    ASSERT_EQ(mpm_process_data(&s.minor, ctx, &out, &back), 0u);
    EXPECT_EQ(std::string(static_cast<char *>(back.value), size_t(back.length)), "payload");
    mpm_release_buffer(&s.minor, &out);
    mpm_release_buffer(&s.minor, &back);
    // Releasing has to clear the pointer, as the same descriptor is used again for the next call.
    EXPECT_EQ(out.value, nullptr);
    sec_buffer_desc none = {0, nullptr};
    // An empty input is a bad argument (4), not a message of length zero.
    EXPECT_EQ(mpm_prepare_data(&s.minor, ctx, 0x100000, &none, &out), 4u);

    // Not authenticated yet: no client name.
    char name[64];
    zt_uint32_t len = sizeof name;
    // Code 5 is for a call that the context's state does not allow yet, as opposed to 4 for a
    // wrong argument.
    EXPECT_EQ(mpm_get_client_name(&s.minor, ctx, &len, name), 5u);
    EXPECT_EQ(mpm_end_context(&s.minor, ctx), 0u);
}

// The context is put together by hand on the stack, without a socket or a peer. The test moves it
// from one state to the next by setting its fields: first no key, then a key with integrity alone.
TEST(EntryPoints, AnInetContextSignsWithItsSessionKeyAndPrivacyNeedsTheCipher)
{
    mpm_ctx_token_s c = {};
    c.magic = UM_CTX_MAGIC;
    c.state = UM_CTX_MADE | UM_CTX_INET | UM_CTX_AUTH;
    zt_uint32_t minor = 0;
    char data[] = "protect me";
    sec_buffer_desc in = {10, data}, out = {0, nullptr}, back = {0, nullptr};
    EXPECT_EQ(mpm_prepare_data(&minor, &c, 0x100000, &in, &out), 5u) << "no key yet";
    EXPECT_EQ(error_msg(), UM_MSG_NO_INTEGRITY);

    unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    // The key value is allocated with malloc because sec_release_typed_key frees it at the end.
    // The schedule is computed once the bytes are in place, before the first message is signed.
    c.skey = sec_key_desc{SEC_KT_DES_MD5, -1, 8, malloc(8), nullptr};
    memcpy(c.skey.value, key, 8);
    ASSERT_EQ(mss__compute_des_schedule(&c.skey), 0);
    c.cryptState = UM_CRYPT_INTEGRITY;
    // The key is there, but cryptState allows integrity alone, so privacy fails on the state with
    // 5. 0x400000 is no known protection and fails as an argument with 4.
    EXPECT_EQ(mpm_prepare_data(&minor, &c, 0x200000, &in, &out), 5u);
    EXPECT_EQ(error_msg(), UM_MSG_NO_PRIVACY);
    EXPECT_EQ(mpm_prepare_data(&minor, &c, 0x400000, &in, &out), 4u);

    ASSERT_EQ(mpm_prepare_data(&minor, &c, 0x100000, &in, &out), 0u);
    um_protected pm;
    ASSERT_EQ(um__read_protected(static_cast<unsigned char *>(out.value), size_t(out.length), &pm), 0);
    EXPECT_EQ(pm.signature_length, 16u); // des_md5: the digest enciphered
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pm.message), pm.message_length), "protect me");
    ASSERT_EQ(mpm_process_data(&minor, &c, &out, &back), 0u);
    EXPECT_EQ(std::string(static_cast<char *>(back.value), size_t(back.length)), "protect me");
    mpm_release_buffer(&minor, &back);
    // Offset 20 is the first byte after the 16-byte header and the 4-byte length, so 'p' (0x70)
    // becomes 'q' (0x71). The layout stays valid, and the signature check has to catch it.
    static_cast<unsigned char *>(out.value)[20] ^= 1; // one byte of the message
    EXPECT_NE(mpm_process_data(&minor, &c, &out, &back), 0u);
    // A refused message must hand out no data; back was cleared by the release above.
    EXPECT_EQ(back.value, nullptr);
    mpm_release_buffer(&minor, &out);
    sec_release_typed_key(&c.skey);
}

// An identity is accepted when its user id and name belong together and the name ends in
// "@LOCALHOST". A well-formed identity that does not qualify gives 15, a malformed one gives 7.
TEST(EntryPoints, LoginAsUserTakesOnlyLocalPeersOfTheIdsOwnName)
{
    void *svc = nullptr;
    zt_uint32_t minor = 0;
    ASSERT_EQ(mpm_start(&minor, 0, &svc), 0u);
    // Lays out the mark 1, the user id in host order at offset 1, the name and a NUL. For the name
    // "root@LOCALHOST" that is 1 + 4 + 14 + 1 = 20 bytes.
    auto id_of = [](int32_t uid, const std::string &name) {
        Bytes b = {1};
        b.resize(5);
        memcpy(b.data() + 1, &uid, 4);
        text(b, name);
        b.push_back(0);
        return b;
    };
    // The expected name is looked up from the effective user id, so the test does not depend on
    // the account it runs under.
    const uid_t me = geteuid();
    char *mine = nullptr;
    ASSERT_EQ(zt__get_username(me, &mine), 0);
    const std::string own = mine;
    free(mine);
    struct Case {
        const char *why;
        Bytes id;
        int rc;
    };
    std::string upper = own;
    upper[0] = char(toupper(upper[0]));
    // Each refusal changes one thing about the good identity or breaks its layout. The accepted
    // row stands last, so the refusals are tried on a token that has not logged in yet.
    const Case cases[] = {
        {"a remote identity", id_of(int32_t(me), own + "@node1"), 15},
        {"a name in other case", id_of(int32_t(me), upper + "@LOCALHOST"), 15},
        {"another user's name", id_of(int32_t(me), "nosuchuserxyz@LOCALHOST"), 15},
        {"a remote user's id", id_of(-1, own + "@LOCALHOST"), 15},
        {"no identifier mark", Bytes{0, 0, 0, 0, 0, 'x', 0}, 7},
        {"no NUL in the name", Bytes{1, 0, 0, 0, 0, 'x', 'y'}, 7},
        {"this process's own local identity", id_of(int32_t(me), own + "@LOCALHOST"), 0},
    };
    for (const Case &c : cases) {
        // The table is const and the descriptor needs a pointer to writable bytes, so each row is
        // copied.
        Bytes id = c.id;
        sec_buffer_desc b = {int32_t(id.size()), id.data()};
        EXPECT_EQ(mpm_login_as_user(&minor, &b, nullptr, 0, svc), zt_uint32_t(c.rc)) << c.why;
    }
    mpm_end(&minor, 0, svc);
}

} // namespace
