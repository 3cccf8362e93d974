// The four host-based bodies against the independent Python encoder: each writer's bytes,
// each reader on Python's bytes (fields in another order, unknown labels, no end label),
// and the malformed bodies the readers refuse.
#include <algorithm>

#include <gtest/gtest.h>

#include <ztcas_hba.h>

#include "cas_internal.h"
#include "cas_test_util.h"

using namespace castest;

namespace {

// The length counts the closing NUL, so "none" gives 5 bytes. The descriptor only borrows the
// literal, and the cast is there to fit the member's type: such a buffer must not be given to a
// release call.
sec_buffer_desc text(const char *s)
{
    return {int32_t(strlen(s) + 1), const_cast<char *>(s)};
}

// Copies a written body out, frees the writer's buffer and empties the descriptor, so that one
// variable can serve several marshal calls in a row.
Bytes taken(sec_buffer_desc &b)
{
    Bytes out = bytes_of(b.value, size_t(b.length));
    cas__safe_free(b.value, size_t(b.length));
    b = {0, nullptr};
    return out;
}

std::string str(const sec_buffer_desc &b)
{
    return b.value ? std::string(static_cast<const char *>(b.value)) : std::string("<none>");
}

TEST(Request, AuthRequestWithLongCredentialsRoundTrips)
{
    std::string creds(300, '\0');
    // The products wrap modulo 256 (37 * 7 = 259 becomes 3), and as 7 shares no factor with 256,
    // the 300 bytes hold each byte value, NUL and those above 0x7F included. The length also needs
    // more than one byte.
    for (size_t i = 0; i < creds.size(); ++i)
        creds[i] = char(i * 7);
    hba_request_desc req = {HBA_REQ_MAGIC, HBA_VERSION, 0x00C00000, text("none"), text("none"),
                            {300, creds.data()}};
    sec_buffer_desc body = {};
    ASSERT_EQ(hba_marshal_request(&req, &body), 0);
    const Bytes wire = taken(body);
    // Compared with Python's bytes before it is read back: a mistake shared by writer and reader
    // would pass a round trip alone.
    EXPECT_EQ(wire, py("request(0x00C00000, 'none', 'none', bytes((i * 7) % 256 for i in range(300)))"));
    sec_buffer_desc in = {int32_t(wire.size()), const_cast<unsigned char *>(wire.data())};
    hba_request_desc got;
    ASSERT_EQ(hba_unmarshal_request(&in, &got), 0);
    EXPECT_EQ(got.req_magic, HBA_REQ_MAGIC);
    EXPECT_EQ(got.req_version, 1u);
    EXPECT_EQ(got.req_flags, 0x00C00000u);
    EXPECT_EQ(got.req_uname.length, 5);
    EXPECT_EQ(str(got.req_uname), "none");
    EXPECT_EQ(got.req_tname.length, 5);
    EXPECT_EQ(bytes_of(got.req_creds.value, size_t(got.req_creds.length)), bytes_of(creds.data(), 300));
    hba_release_request(&got);
    EXPECT_EQ(got.req_creds.value, nullptr);
}

TEST(Reply, WriterMatchesTheFieldListAndReaderFillsEveryMember)
{
    cu_error_t *err = nullptr;
    cu_pkg_error_1(&err, 31, nullptr, "ztcas.cat", 1, 52, "2651-127 Unix Identity mis-match.\n");
    unsigned char k[8] = {0x01, 0x02, 0x04, 0x07, 0x08, 0x0B, 0x0D, 0x0E};
    // The credentials are three raw bytes without a NUL, while the identity is text and carries
    // one, as the expected Python bytes below show.
    hba_reply_desc rep = {HBA_REP_MAGIC, 1, 0, 31, err, {SEC_KT_DES_MD5, {8, k}},
                          {3, const_cast<char *>("CRD")}, text("ann@hosta")};
    sec_buffer_desc body = {};
    ASSERT_EQ(hba_marshal_reply(&rep, &body), 0);
    // Released before the body is compared, so the written bytes cannot depend on the caller's
    // error object. The object in the reply read back is another one, freed with that reply.
    cu_rel_error_1(err);
    const Bytes wire = taken(body);
    EXPECT_EQ(wire, py("reply(31, errblock(31, None, 'ztcas.cat', 1, 52, "
                       "'2651-127 Unix Identity mis-match.\\n', []), 0x00010202, "
                       "bytes([1, 2, 4, 7, 8, 11, 13, 14]), b'CRD', b'ann@hosta\\0')"));
    sec_buffer_desc in = {int32_t(wire.size()), const_cast<unsigned char *>(wire.data())};
    hba_reply_desc got;
    ASSERT_EQ(hba_unmarshal_reply(&in, &got), 0);
    EXPECT_EQ(got.rep_rcode, 31u);
    ASSERT_NE(got.rep_error, nullptr);
    EXPECT_EQ(got.rep_error->cu_msg_num, 52);
    EXPECT_EQ(got.rep_skey.key_type, SEC_KT_DES_MD5);
    EXPECT_EQ(bytes_of(got.rep_skey.key_secret.value, 8), bytes_of(k, 8));
    EXPECT_EQ(bytes_of(got.rep_creds.value, 3), bytes_of("CRD", 3));
    EXPECT_EQ(str(got.rep_identity), "ann@hosta");
    hba_release_reply(&got);
}

// Reading and writing are not mirror images here: a null error pointer is written as an empty
// block, and that block is read as an object whose cu_error_id is 0. Code that takes a reply apart
// must test the number, not the pointer.
TEST(Reply, WithoutAnErrorObjectReadsAsErrorNumberZero)
{
    const Bytes wire = py("reply(0, None, 0, None, None, None)");
    sec_buffer_desc in = {int32_t(wire.size()), const_cast<unsigned char *>(wire.data())};
    hba_reply_desc got;
    ASSERT_EQ(hba_unmarshal_reply(&in, &got), 0);
    ASSERT_NE(got.rep_error, nullptr);
    EXPECT_EQ(got.rep_error->cu_error_id, 0);
    EXPECT_EQ(got.rep_skey.key_secret.value, nullptr);
    EXPECT_EQ(got.rep_creds.value, nullptr);
    hba_release_reply(&got);
    // And a reply written without one carries the empty block.
    hba_reply_desc rep = {HBA_REP_MAGIC, 1, 0, 0, nullptr, {0, {0, nullptr}}, {0, nullptr}, {0, nullptr}};
    sec_buffer_desc body = {};
    ASSERT_EQ(hba_marshal_reply(&rep, &body), 0);
    EXPECT_EQ(taken(body), wire);
}

TEST(Creds, AndEncryptedPartWithItsTargetAfterTheUser)
{
    hba_creds_desc c = {HBA_CRED_MAGIC, 1, 0, text("hosta.example"), {4, const_cast<char *>("ENC!")}};
    sec_buffer_desc body = {};
    ASSERT_EQ(hba_marshal_creds(&c, &body), 0);
    EXPECT_EQ(taken(body), py("creds(0, 'hosta.example', b'ENC!')"));

    hba_encdata_desc e = {HBA_ENC_MAGIC, 1, 1234567890, text("hosta"), text("ann"),
                          text("root@hostb"), {0, nullptr}, SEC_KT_DES_MD5,
                          {2, const_cast<char *>("KK")}, {0, nullptr}};
    // The empty descriptors stand where Python has None: such fields are passed as length 0 with a
    // null value.
    ASSERT_EQ(hba_marshal_encdata(&e, &body), 0);
    const Bytes wire = taken(body);
    EXPECT_EQ(wire, py("encdata(1234567890, 'hosta', 'ann', 'root@hostb', None, 0x00010202, b'KK', None)"));
    // 0xB0EA stands between the user name (0xB0E5) and the random bytes (0xB0E6).
    const Bytes user = py("text(0xB0E5, 'ann')");
    // The search is for the whole encoded user field: two label bytes, four length bytes and "ann"
    // with its NUL, 10 bytes in all. The position 10 bytes past the match is therefore the first
    // byte of the next label, high byte first.
    const auto at = std::search(wire.begin(), wire.end(), user.begin(), user.end());
    ASSERT_NE(at, wire.end());
    EXPECT_EQ(*(at + long(user.size())), 0xB0);
    EXPECT_EQ(*(at + long(user.size()) + 1), 0xEA);
    sec_buffer_desc in = {int32_t(wire.size()), const_cast<unsigned char *>(wire.data())};
    hba_encdata_desc got;
    ASSERT_EQ(hba_unmarshal_encdata(&in, &got), 0);
    EXPECT_EQ(got.enc_timestamp, 1234567890u);
    EXPECT_EQ(str(got.enc_tname), "root@hostb");
    EXPECT_EQ(got.enc_keytype, SEC_KT_DES_MD5);
    hba_release_encdata(&got);
}

TEST(Reader, TakesAnyOrderSkipsUnknownLabelsAndReadsToTheEndWithoutEndLabel)
{
    // Fields reversed, a label of another block and one of its own block it does not
    // know, and no end label.
    const Bytes wire = py("raw(0xB0A6, b'C') + text(0xB0A5, 'hostb') + u32(0xB0B4, 9) + "
                          "raw(0xB0A9, b'skipped') + text(0xB0A4, 'root') + u32(0xB0A3, 1) + "
                          "u32(0xB0A2, 1) + u32(0xB0A1, 0x6C706172)");
    sec_buffer_desc in = {int32_t(wire.size()), const_cast<unsigned char *>(wire.data())};
    hba_request_desc got;
    // Fields are found by label and not by place. An unknown label is passed over by its length,
    // which is how the reader reaches the text after 0xB0A9. Labels above the body's block, such
    // as 0xB0B4, are skipped too, whereas those below it are refused (see the malformed bodies).
    ASSERT_EQ(hba_unmarshal_request(&in, &got), 0);
    EXPECT_EQ(got.req_flags, 1u);
    EXPECT_EQ(str(got.req_uname), "root");
    EXPECT_EQ(str(got.req_tname), "hostb");
    // One byte and no NUL: credentials come back exactly as long as they were sent.
    EXPECT_EQ(got.req_creds.length, 1);
    hba_release_request(&got);
    // Whatever follows the end label is not read.
    const Bytes ended = py("u32(0xB0C3, 5) + end(0xB0CF) + u32(0xB0C3, 6)");
    sec_buffer_desc e = {int32_t(ended.size()), const_cast<unsigned char *>(ended.data())};
    hba_creds_desc c;
    // The second 0xB0C3 would be refused as a repeated field if it were read, so success with the
    // value 5 shows that reading stops at the end label.
    ASSERT_EQ(hba_unmarshal_creds(&e, &c), 0);
    EXPECT_EQ(c.cred_algo, 5u);
    hba_release_creds(&c);
}

// The Python expression that builds a body, and the message number its refusal must leave. The
// return code is not listed, as it is CAS_S_ARGS for each row.
struct Bad {
    const char *python;
    int msgnum;
    const char *why;
};

TEST(Reader, RefusesMalformedBodies)
{
    // The cuts leave the length field as it was. 'root' is encoded in 2 + 4 + 5 = 11 bytes, and
    // without the last two the length still says 5 while 3 bytes remain. The last row shows that
    // the bounds also hold for a field that is only skipped.
    const Bad cases[] = {
        {"u32(0x0001, 1)", zt::cas::M_CORRUPT, "a label below the body's block"},
        {"u32(0xB0A0, 1)", zt::cas::M_CORRUPT, "the block's base label"},
        {"u32(0xB0A3, 1) + u32(0xB0A3, 2)", zt::cas::M_REPEATED, "a field twice"},
        {"text(0xB0A4, 'root')[:-2]", zt::cas::M_TRUNCATED, "a value cut short"},
        {"u32(0xB0A1, 1) + b'\\xb0'", zt::cas::M_TRUNCATED, "half a label"},
        {"raw(0xB0A9, b'abc')[:-1]", zt::cas::M_TRUNCATED, "an unknown field cut short"},
    };
    for (const Bad &c : cases) {
        const Bytes wire = py(c.python);
        sec_buffer_desc in = {int32_t(wire.size()), const_cast<unsigned char *>(wire.data())};
        hba_request_desc got;
        EXPECT_EQ(hba_unmarshal_request(&in, &got), CAS_S_ARGS) << c.why;
        EXPECT_EQ(current_error().msgnum, c.msgnum) << c.why;
        // The structure was never initialised here, so this call relies on the reader leaving it
        // fit for release even when it refuses the body.
        hba_release_request(&got);
    }
    hba_request_desc got;
    // A body of no bytes is a bad parameter (M_PARAM), not a truncated one.
    sec_buffer_desc empty = {0, nullptr};
    EXPECT_EQ(hba_unmarshal_request(&empty, &got), CAS_S_ARGS);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_PARAM);
    EXPECT_EQ(hba_unmarshal_request(nullptr, &got), CAS_S_ARGS);
    const Bytes one = py("u32(0xB0A1, 1)");
    sec_buffer_desc in = {int32_t(one.size()), const_cast<unsigned char *>(one.data())};
    EXPECT_EQ(hba_unmarshal_request(&in, nullptr), CAS_S_ARGS);
    EXPECT_EQ(hba_marshal_request(nullptr, &in), CAS_S_ARGS);
}

} // namespace
