// The wire encoding against the independent Python encoder: frames over real sockets
// (partial reads, the size bound, the time bound, a peer that hangs up), envelopes,
// fields, the error and key blocks, and the list operations.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "cas_internal.h"
#include "cas_test_util.h"

using namespace castest;

namespace {

// Checks the cas__ wire routines by their exact bytes. Most expected or input bytes come from
// py(), which takes a Python expression, so writers are compared with its result and readers are
// run over it. The frame tests use a connected socket pair, closed when it goes out of scope: the
// routine under test works on end a and the test plays the peer on end b. The field and block
// readers work in memory, with a cursor that moves forward and an end it must not pass. Many
// refusals are checked both by return code and by the current error.
struct Pair {
    // -1 marks an end that is not open. A test that closes an end itself must set it back to -1,
    // or the destructor would close that number again, perhaps after another descriptor has taken
    // it.
    int a = -1, b = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        a = fds[0];
        b = fds[1];
    }
    ~Pair()
    {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
};

// Expects one write() to take the whole buffer, so the caller needs a blocking socket, and a
// second thread to read if b may exceed the socket buffer. ASSERT_EQ leaves put() alone on
// failure; the calling test runs on.
void put(int fd, const Bytes &b) { ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size())); }

// Collects what has arrived until the peer closes or 200 ms pass without data. With the peer still
// open, a call therefore costs at least those 200 ms.
Bytes drain(int fd)
{
    Bytes got;
    unsigned char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// Replaces the global I/O bound for one scope. The destructor puts the old value back even when an
// ASSERT leaves the test early, so later tests keep their usual bound.
class ShortTimeout {
public:
    explicit ShortTimeout(int ms) : saved_(zt::cas::io_timeout_ms) { zt::cas::io_timeout_ms = ms; }
    ~ShortTimeout() { zt::cas::io_timeout_ms = saved_; }

private:
    int saved_;
};

// ---- Frames -------------------------------------------------------------------------

TEST(Frame, EmptyPayloadIsReceivedAsEmpty)
{
    Pair s;
    put(s.b, py("frame(b'')"));
    // Filled with junk beforehand, so the zero length and null pointer checked below must have
    // been written by the receiver.
    sec_buffer_desc got = {99, reinterpret_cast<void *>(1)};
    ASSERT_EQ(cas__receive_data(s.a, &got), 0);
    EXPECT_EQ(got.length, 0);
    EXPECT_EQ(got.value, nullptr);
}

TEST(Frame, SentFrameIsLengthThenPayload)
{
    Pair s;
    std::string payload(1000, 'x');
    // A leading NUL shows that the length field governs the send: a routine that used strlen()
    // would send an empty payload here. The frame is 4 + 1000 bytes, little enough to sit in the
    // socket until drain() reads it.
    payload[0] = '\0';
    sec_buffer_desc b = {int32_t(payload.size()), payload.data()};
    ASSERT_EQ(cas__send_data(s.a, &b), 0);
    EXPECT_EQ(drain(s.b), py("frame(b'\\0' + b'x' * 999)"));
}

TEST(Frame, PayloadArrivingInPiecesIsReadWhole)
{
    Pair s;
    // The payload holds each byte value three times, 768 bytes, and the 4 length bytes are
    // dribbled too. The receiver must thus put together 772 one-byte arrivals, the length among
    // them.
    const Bytes wire = py("frame(bytes(range(256)) * 3)");
    std::thread dribble([&] {
        for (unsigned char c : wire) {
            ASSERT_EQ(write(s.b, &c, 1), 1);
            usleep(200);
        }
    });
    sec_buffer_desc got = {};
    const int rc = cas__receive_data(s.a, &got);
    // Joined before rc is asserted: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the whole program.
    dribble.join();
    ASSERT_EQ(rc, 0);
    // The expected value skips the 4 length bytes, which are not part of what the receiver hands
    // out.
    EXPECT_EQ(bytes_of(got.value, size_t(got.length)), Bytes(wire.begin() + 4, wire.end()));
    cas__safe_free(got.value, size_t(got.length));
}

TEST(Frame, LengthsAboveTheBoundAreRefusedUnread)
{
    // 4 GiB less one, and one past the bound: refused at once, nothing taken for them.
    for (uint32_t n : {0xFFFFFFFFu, CAS_MAX_PAYLOAD + 1}) {
        Pair s;
        // The length goes out with its high byte first: 65537, for example, is 00 01 00 01. No
        // payload follows, so a receiver that accepted the length would wait for bytes that do not
        // come.
        unsigned char head[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        put(s.b, bytes_of(head, 4));
        sec_buffer_desc got = {};
        EXPECT_EQ(cas__receive_data(s.a, &got), CAS_S_ARGS) << n;
        EXPECT_EQ(current_error().msgnum, zt::cas::M_TRUNCATED);
        EXPECT_EQ(current_error().first_string, "cas__receive_data");
        EXPECT_EQ(got.value, nullptr);
    }
    Pair s; // the bound itself is allowed
    // The frame is 65540 bytes and may not fit in the socket's buffer. Written from the test's own
    // thread it could block before the receiver had started, so a second thread writes while this
    // one reads.
    std::thread writer([&] {
        const Bytes wire = py("frame(b'z' * 65536)");
        put(s.b, wire);
    });
    sec_buffer_desc got = {};
    // EXPECT and not ASSERT, so that a failure still reaches the join below.
    EXPECT_EQ(cas__receive_data(s.a, &got), 0);
    writer.join();
    EXPECT_EQ(got.length, 65536);
    cas__safe_free(got.value, size_t(got.length));
}

TEST(Frame, EndOfStreamAndTimeOut)
{
    {
        Pair s;
        // Announces 9 bytes and delivers 2. Closing the end then gives the receiver an end of
        // stream in the middle of the payload, which must be told apart from a timeout.
        put(s.b, {0, 0, 0, 9, 'a', 'b'});
        close(s.b);
        s.b = -1;
        sec_buffer_desc got = {};
        EXPECT_EQ(cas__receive_data(s.a, &got), CAS_S_SOCKET);
        EXPECT_EQ(current_error().msgnum, zt::cas::M_EOF);
        EXPECT_EQ(got.value, nullptr);
    }
    // Holds for both blocks that follow, each of which may have to wait the bound out. The
    // end-of-stream case above does not depend on it.
    ShortTimeout quick(300);
    {
        // The whole frame must come within the bound, not only its first byte.
        Pair s;
        // One of 9 announced bytes arrives and the peer stays open, so no end of stream can finish
        // the wait; the time bound has to.
        put(s.b, {0, 0, 0, 9, 'a'});
        sec_buffer_desc got = {};
        EXPECT_EQ(cas__receive_data(s.a, &got), CAS_S_TIMEOUT);
        EXPECT_EQ(current_error().text, "2651-008 The connection timed out.");
    }
    {
        // A peer that never reads: nothing fits in its full buffer.
        Pair s;
        const int small = 4096;
        // A small send buffer makes sure that 1 MiB cannot be taken in whole while nobody reads.
        setsockopt(s.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string big(1 << 20, 'q');
        sec_buffer_desc b = {int32_t(big.size()), big.data()};
        const int rc = cas__send_data(s.a, &b);
        // Both results are right: the send may end as a short one or run into the time bound,
        // depending on how much the socket took. The message is checked for the short send alone.
        EXPECT_TRUE(rc == CAS_S_SOCKET || rc == CAS_S_TIMEOUT) << rc;
        if (rc == CAS_S_SOCKET) {
            EXPECT_EQ(current_error().msgnum, zt::cas::M_SHORT_SEND);
        }
    }
}

TEST(Frame, SendToAPeerThatHungUpFailsWithoutSigpipe)
{
    Pair s;
    close(s.b);
    // The end is closed already, so the destructor must leave it alone.
    s.b = -1;
    char one = 'x';
    sec_buffer_desc b = {1, &one};
    EXPECT_EQ(cas__send_data(s.a, &b), CAS_S_SOCKET); // the test is still alive: no SIGPIPE
}

// ---- Envelopes ------------------------------------------------------------------------

TEST(Envelope, MarshalledHeaderMatchesTheFieldList)
{
    cas_xdata_desc env = {};
    // The eight header words take 32 bytes and the body length 4 more, which gives the 36 bytes of
    // an envelope with an empty body. With the 5 bytes of "body!" this one comes to 41.
    env.header = {CAS_MAGIC, 1, CAS_SVC_HBA, CAS_REQ_ACQC, 0, 0, 0, 0};
    char body[] = "body!";
    // The length 5 leaves out the terminating NUL: a body is counted bytes, not a string.
    env.xdata = {5, body};
    sec_buffer_desc out = {};
    ASSERT_EQ(cas__marshal_xdata(&env, &out), 0);
    EXPECT_EQ(bytes_of(out.value, size_t(out.length)),
              py("envelope(code('hbas'), code('acqc'), b'body!')"));
    cas__safe_free(out.value, size_t(out.length));
    // A null envelope counts as nothing to do and returns 0, while a null output is an argument
    // error. Callers cannot take 0 as proof that a buffer was filled.
    EXPECT_EQ(cas__marshal_xdata(nullptr, &out), 0);
    EXPECT_EQ(cas__marshal_xdata(&env, nullptr), CAS_S_ARGS);
}

TEST(Envelope, UnmarshalChecksTheHeadAndTheBodyLength)
{
    Bytes wire = py("envelope(code('cais'), code('setu'), b'', rcode=101)");
    // Fixes the size of the head, on which the cut to 35 bytes below depends.
    ASSERT_EQ(wire.size(), 36u);
    sec_buffer_desc in = {36, wire.data()};
    cas_xdata_desc env = {};
    ASSERT_EQ(cas__unmarshal_xdata(&in, &env), 0);
    EXPECT_EQ(env.header.hdr_magic, CAS_MAGIC);
    EXPECT_EQ(env.header.hdr_service, CAS_SVC_CAS);
    EXPECT_EQ(env.header.hdr_msgtype, CAS_REQ_SETU);
    EXPECT_EQ(env.header.hdr_rcode, 101u);
    EXPECT_EQ(env.xdata.length, 0);
    EXPECT_EQ(env.xdata.value, nullptr);

    // One byte short of the head. The vector still holds 36 bytes, so the routine has to go by the
    // length it is given.
    in.length = 35;
    EXPECT_EQ(cas__unmarshal_xdata(&in, &env), CAS_S_SHORT);
    EXPECT_EQ(current_error().text,
              "2651-011 cas__unmarshal_xdata(): the buffer containing the marshaled data is not valid.");

    // A body length beyond the bytes received is no envelope either.
    Bytes longer = py("envelope(1, 2, b'abc')");
    // The envelope was 36 + 3 bytes and is now 38. Its head is complete, so what gives it away is
    // the body length of 3 against the 2 bytes left.
    longer.pop_back();
    sec_buffer_desc cut = {int32_t(longer.size()), longer.data()};
    EXPECT_EQ(cas__unmarshal_xdata(&cut, &env), CAS_S_SHORT);

    // As with the marshaller, a null input returns 0, but a descriptor that is present and empty
    // is an argument error.
    EXPECT_EQ(cas__unmarshal_xdata(nullptr, &env), 0);
    sec_buffer_desc empty = {0, nullptr};
    EXPECT_EQ(cas__unmarshal_xdata(&empty, &env), CAS_S_ARGS);
}

// ---- Fields ---------------------------------------------------------------------------

// One field written at the start of a buffer of its own.
template <class Write>
Bytes written(Write &&w)
{
    zt_uint32_t size = 16;
    auto *start = static_cast<unsigned char *>(calloc(1, size));
    unsigned char *cursor = start;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(w(&size, &start, &cursor), 0);
    Bytes b(start, cursor);
    cas__safe_free(start, size);
    return b;
}

TEST(Field, FixedAndVariableFieldsMatchTheFieldList)
{
    EXPECT_EQ(written([](zt_uint32_t *, unsigned char **, unsigned char **c) {
                  // The second number comes first on the wire: 2, 1 is written as 00000001
                  // 00000002. Swapped arguments would still give a field of the right length, so
                  // the two numbers differ. With label and length it takes 14 of the 16 bytes.
                  return cas__marshal_64int(0xCEBA, 2, 1, c);
              }),
              Bytes({0xCE, 0xBA, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(written([](zt_uint32_t *, unsigned char **, unsigned char **c) {
                  return cas__marshal_32int(0xB0A1, 0x6C706172, c);
              }),
              py("u32(0xB0A1, 0x6C706172)"));
    // Absent and empty strings differ: L = 0 against the NUL alone.
    EXPECT_EQ(written([](zt_uint32_t *n, unsigned char **s, unsigned char **c) {
                  // An absent string is 6 bytes, label and zero length; the empty string in the
                  // next check is 7, with length 1 and the NUL.
                  return cas__marshal_string(0xB0A4, nullptr, 1, n, s, c);
              }),
              py("text(0xB0A4, None)"));
    EXPECT_EQ(written([](zt_uint32_t *n, unsigned char **s, unsigned char **c) {
                  return cas__marshal_string(0xB0A4, "", 1, n, s, c);
              }),
              py("text(0xB0A4, '')"));
    // Growth keeps what was written before.
    EXPECT_EQ(written([](zt_uint32_t *n, unsigned char **s, unsigned char **c) {
                  // This string has 32 characters, so its field takes 2 + 4 + 33 = 39 bytes and
                  // outgrows the 16. The second field adds 11 more behind it, which shows that the
                  // cursor was moved along with the buffer.
                  int rc = cas__marshal_string(0xB0A5, "a longer host name than 16 bytes", 1, n, s, c);
                  return rc ? rc : cas__marshal_string(0xB0A4, "root", 1, n, s, c);
              }),
              py("text(0xB0A5, 'a longer host name than 16 bytes') + text(0xB0A4, 'root')"));
}

TEST(Field, WritersRefuseWhatTheFormatCannotCarry)
{
    zt_uint32_t size = 16;
    auto *start = static_cast<unsigned char *>(calloc(1, size));
    unsigned char *cursor = start;
    char bytes[] = "xyz";
    // Bytes given with length 0 cannot be written; no bytes are an absent byte string.
    EXPECT_EQ(cas__marshal_bytestream(0xB0A6, bytes, 0, 1, &size, &start, &cursor), CAS_S_INTERNAL);
    // The null pointer decides and the length 7 is ignored: the field is written as absent, with
    // length 0.
    EXPECT_EQ(cas__marshal_bytestream(0xB0A6, nullptr, 7, 1, &size, &start, &cursor), 0);
    EXPECT_EQ(Bytes(start, cursor), py("raw(0xB0A6, None)"));
    // Without growth a field that does not fit is refused, not written past the end.
    EXPECT_EQ(cas__marshal_string(0xB0A4, "too long for the rest", 0, &size, &start, &cursor),
              CAS_S_INTERNAL);
    // The refused field left the cursor where it was, right behind the absent one, so a caller can
    // still tell what was written.
    EXPECT_EQ(cursor - start, 6);
    cas__safe_free(start, size);
    sec_buffer_desc out = {};
    EXPECT_EQ(cas__encode_bytestream(bytes, 0, &out), CAS_S_INTERNAL);
    EXPECT_EQ(cas__encode_32int(nullptr, bytes), CAS_S_INTERNAL);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_PARAM);
}

TEST(Field, FloatsTravelByTheirBytesInMemory)
{
    // 1.5 has an all-zero low half and a high half of 0x3FF80000, so it is plain which half went
    // into which word. Each half is written with its high byte first.
    const double d = 1.5; // 0x3FF8000000000000: on this host its low half comes first
    unsigned char first[4], second[4];
    ASSERT_EQ(cas__encode_64flt(&d, first, second), 0);
    EXPECT_EQ(bytes_of(first, 4), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(bytes_of(second, 4), Bytes({0x3F, 0xF8, 0, 0}));
    double back = 0;
    ASSERT_EQ(cas__unencode_64flt(first, second, &back), 0);
    EXPECT_EQ(back, 1.5);
    const float f = -2.0f; // 0xC0000000
    unsigned char w[4];
    ASSERT_EQ(cas__encode_32flt(&f, w), 0);
    EXPECT_EQ(bytes_of(w, 4), Bytes({0xC0, 0, 0, 0}));
    // In contrast to the double, an integer is split by value: the high half goes to the first
    // output whatever the byte order of the host.
    const zt_uint64_t v = 0x0000000100000002ull;
    unsigned char hi[4], lo[4];
    ASSERT_EQ(cas__encode_64int(&v, hi, lo), 0);
    EXPECT_EQ(bytes_of(hi, 4), Bytes({0, 0, 0, 1}));
    EXPECT_EQ(bytes_of(lo, 4), Bytes({0, 0, 0, 2}));
}

// A reader run over Python-made bytes.
struct Reading {
    Bytes b;
    const unsigned char *cursor;
    const unsigned char *end;
    explicit Reading(const Bytes &bytes) : b(bytes), cursor(b.data() + 2), end(b.data() + b.size()) {}
};

TEST(Field, ReadersCheckLengthsAgainstTheirEnd)
{
    zt_uint32_t v = 0;
    {
        Reading r(py("u32(0xB0A1, 7)"));
        ASSERT_EQ(cas__unmarshal_32int(&r.cursor, r.end, &v), 0);
        EXPECT_EQ(v, 7u);
        // A reader that succeeds leaves the cursor right behind its field, so the next one can be
        // read from there.
        EXPECT_EQ(r.cursor, r.end);
    }
    {
        Reading r(py("u64(0xB0A1, 7)")); // a 32-bit field of length 8
        EXPECT_EQ(cas__unmarshal_32int(&r.cursor, r.end, &v), CAS_S_ARGS);
        EXPECT_EQ(current_error().msgnum, zt::cas::M_CORRUPT);
    }
    {
        Reading r(py("raw(0xB0A6, b'abcdef')"));
        // The field announces 6 bytes and 5 are left before the end. The sixth byte does exist in
        // memory, so a reader that ignored its end would succeed here.
        r.end -= 1; // the value runs past its body
        zt_uint32_t n = 0;
        void *bytes = nullptr;
        EXPECT_EQ(cas__unmarshal_bytestream(&r.cursor, r.end, &n, &bytes), CAS_S_ARGS);
        EXPECT_EQ(current_error().msgnum, zt::cas::M_TRUNCATED);
        EXPECT_EQ(bytes, nullptr);
    }
    {
        Reading r(py("raw(0xB0A4, b'no nul')"));
        zt_uint32_t n = 0;
        char *s = nullptr;
        // The 6 bytes are all there, but none is a NUL. Handing them out as a string would let the
        // caller read past them.
        EXPECT_EQ(cas__unmarshal_string(&r.cursor, r.end, &n, &s), CAS_S_ARGS);
        EXPECT_EQ(s, nullptr);
    }
    {
        Reading r(py("text(0xB0A4, 'root')"));
        zt_uint32_t n = 0;
        char *s = nullptr;
        ASSERT_EQ(cas__unmarshal_string(&r.cursor, r.end, &n, &s), 0);
        EXPECT_STREQ(s, "root");
        // The count includes the NUL: 4 letters and 1.
        EXPECT_EQ(n, 5u);
        free(s);
    }
    {
        Reading r(py("text(0xB0A4, None)"));
        // Both outputs start with junk, so that an absent string is seen to overwrite them with
        // null and 0.
        zt_uint32_t n = 9;
        char *s = reinterpret_cast<char *>(1);
        ASSERT_EQ(cas__unmarshal_string(&r.cursor, r.end, &n, &s), 0);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(n, 0u);
    }
}

// ---- Error block ---------------------------------------------------------------------

const char kSocketText[] = "2651-006 Error on socket operation (%1$s: errno = %2$d).";

TEST(ErrorBlock, EncodingMatchesTheFieldList)
{
    cu_error_t *err = nullptr;
    cu_pkg_error_1(&err, 10, "FID-1", "ztcas.cat", 1, 7, kSocketText, "connect()", 111);
    sec_buffer_desc block = {};
    ASSERT_EQ(cas__encode_errblock(err, &block), 0);
    EXPECT_EQ(bytes_of(block.value, size_t(block.length)),
              py(std::string("errblock(10, 'FID-1', 'ztcas.cat', 1, 7, '") + kSocketText +
                 "', [('str', 'connect()'), ('int', 111)])"));
    cas__safe_free(block.value, size_t(block.length));
    cu_rel_error_1(err);
    // No error is encoded as an empty block, and it is no failure.
    ASSERT_EQ(cas__encode_errblock(nullptr, &block), 0);
    EXPECT_EQ(block.length, 0);
}

TEST(ErrorBlock, IntAndStringArgumentsSurviveTheRoundTrip)
{
    // The block is wrapped in a 0xB0B5 field because the unmarshaller starts at the length in
    // front of it.
    const Bytes wire = py(std::string("raw(0xB0B5, errblock(10, None, 'ztcas.cat', 1, 7, '") +
                          kSocketText + "', [('str', 'connect()'), ('int', 111)]))");
    Reading r(wire);
    zt_uint32_t length = 0;
    cu_error_t *err = nullptr;
    ASSERT_EQ(cas__unmarshal_errblock(&r.cursor, r.end, &length, &err), 0);
    // The reported length is that of the block alone, without the 2 label and 4 length bytes of
    // the field around it.
    EXPECT_EQ(length, wire.size() - 6);
    EXPECT_EQ(r.cursor, r.end);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->cu_error_id, 10);
    EXPECT_EQ(err->cu_ffdc_id, nullptr);
    EXPECT_STREQ(err->cu_msg_cat, "ztcas.cat");
    EXPECT_EQ(err->cu_msg_set, 1);
    EXPECT_EQ(err->cu_msg_num, 7);
    EXPECT_STREQ(err->cu_msg_default, kSocketText);
    // Asserted before the message is built, since the text refers to both arguments by position.
    ASSERT_EQ(err->cu_arg_cnt, 2u);
    char *msg = nullptr;
    cu_get_errmsg_1(err, &msg);
    EXPECT_STREQ(msg, "2651-006 Error on socket operation (connect(): errno = 111).");
    cu_rel_errmsg_1(msg);
    // Made the thread's error, as the unix mechanism does, it outlives the reply.
    cu_pset_error_1(err);
    // Released before the current error is looked at, so the check below shows that the thread's
    // error does not depend on this reference.
    cu_rel_error_1(err);
    EXPECT_EQ(current_error().number, 10);
    // Clears the thread's error, which would otherwise still be set when the next test starts.
    cu_set_no_error_1();
}

TEST(ErrorBlock, KindsThatDoNotTravelArriveAsZero)
{
    cu_error_t *err = nullptr;
    cu_pkg_error_1(&err, 5, nullptr, "x.cat", 1, 2, "%1$f %2$p %3$ld", 2.5, &err, -5L);
    sec_buffer_desc block = {};
    ASSERT_EQ(cas__encode_errblock(err, &block), 0);
    // The double and the pointer as 0, the long as its low 32 bits.
    EXPECT_EQ(bytes_of(block.value, size_t(block.length)),
              py("errblock(5, None, 'x.cat', 1, 2, '%1$f %2$p %3$ld', "
                 "[('double', 0), ('ptr', 0), ('long', 0xFFFFFFFB)])"));
    cu_rel_error_1(err);
    const Bytes wire = [&] {
        // The field head is built by hand with a single byte for the length, which holds as long
        // as the block stays below 256 bytes.
        Bytes w = {0xB0, 0xB5, 0, 0, 0, uint8_t(block.length)};
        w.insert(w.end(), static_cast<unsigned char *>(block.value),
                 static_cast<unsigned char *>(block.value) + block.length);
        return w;
    }();
    cas__safe_free(block.value, size_t(block.length));
    Reading r(wire);
    zt_uint32_t length = 0;
    ASSERT_EQ(cas__unmarshal_errblock(&r.cursor, r.end, &length, &err), 0);
    ASSERT_EQ(err->cu_arg_cnt, 3u);
    cu_error_arg_t a[3];
    memcpy(a, err->cu_args, sizeof a);
    EXPECT_EQ(a[0].cu_arg_type, CU_ERROR_ARG_DOUBLE);
    EXPECT_EQ(a[0].cu_arg_value.cu_arg_double, 0.0);
    EXPECT_EQ(a[1].cu_arg_type, CU_ERROR_ARG_VOID_PTR);
    EXPECT_EQ(a[1].cu_arg_value.cu_arg_void_ptr, nullptr);
    EXPECT_EQ(a[2].cu_arg_type, CU_ERROR_ARG_LONG);
    // The low 32 bits 0xFFFFFFFB are widened with their sign, so -5 comes back and not 4294967291.
    EXPECT_EQ(a[2].cu_arg_value.cu_arg_long, -5L);
    cu_rel_error_1(err);
}

struct BadBlock {
    const char *python; // the value of a 0xB0B5 field
    int code;
    int msgnum;
    const char *why;
};

TEST(ErrorBlock, MalformedBlocksAreRefused)
{
    // Each row returns CAS_S_ARGS, so the message number is what tells one cause from another. In
    // the cut field the slice applies inside raw(): the outer length matches its 9 bytes, and the
    // inner field alone claims a fourth value byte that is missing.
    const BadBlock cases[] = {
        {"u32(0xCEB1, 1) + u32(0xCEB4, 1) + u32(0xCEB4, 2)", CAS_S_ARGS, zt::cas::M_REPEATED,
         "a header field twice"},
        {"u32(0xCEB7, 1) + u32(0xCEB8, 1) + u32(0xCEB8, 2)", CAS_S_ARGS, zt::cas::M_ARG_COUNT,
         "more arguments than counted"},
        {"u32(0xCEB8, 1) + u32(0xCEB7, 1)", CAS_S_ARGS, zt::cas::M_ARG_COUNT,
         "an argument before its count"},
        {"u32(0xCEB7, 0xFFFFFFFF)", CAS_S_ARGS, zt::cas::M_CORRUPT,
         "a count no block of this length can carry"},
        {"u32(0x0001, 1)", CAS_S_ARGS, zt::cas::M_CORRUPT, "a label at or below the base"},
        {"u32(0xCEB1, 1)[:-1]", CAS_S_ARGS, zt::cas::M_TRUNCATED, "a field cut short"},
        {"u64(0xCEB1, 1)", CAS_S_ARGS, zt::cas::M_CORRUPT, "a 32-bit field of 8 bytes"},
    };
    for (const BadBlock &c : cases) {
        Reading r(py(std::string("raw(0xB0B5, ") + c.python + ")"));
        zt_uint32_t length = 0;
        cu_error_t *err = nullptr;
        EXPECT_EQ(cas__unmarshal_errblock(&r.cursor, r.end, &length, &err), c.code) << c.why;
        EXPECT_EQ(current_error().msgnum, c.msgnum) << c.why;
        // A refused block must leave the output null, or the caller might release or read an error
        // that was given up halfway.
        EXPECT_EQ(err, nullptr) << c.why;
    }
    // The detecting routine is the message's argument although its text shows none.
    Reading r(py("raw(0xB0B5, u32(0xCEB4, 1) + u32(0xCEB4, 2))"));
    zt_uint32_t length = 0;
    cu_error_t *err = nullptr;
    ASSERT_EQ(cas__unmarshal_errblock(&r.cursor, r.end, &length, &err), CAS_S_ARGS);
    EXPECT_EQ(current_error().first_string, "cas__unmarshal_errblock");
}

TEST(ErrorBlock, EmptyBlockAndUnknownLabels)
{
    {
        // A field with an empty body still yields an error object, with zero numbers and null
        // strings, which the caller has to release.
        Reading r(py("raw(0xB0B5, b'')"));
        zt_uint32_t length = 9;
        cu_error_t *err = nullptr;
        ASSERT_EQ(cas__unmarshal_errblock(&r.cursor, r.end, &length, &err), 0);
        EXPECT_EQ(length, 0u);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->cu_error_id, 0);
        EXPECT_EQ(err->cu_msg_cat, nullptr);
        EXPECT_EQ(err->cu_msg_default, nullptr);
        EXPECT_EQ(err->cu_arg_cnt, 0u);
        cu_rel_error_1(err);
    }
    {
        // A label the reader does not know is passed over as label, length and value.
        Reading r(py("raw(0xB0B5, u32(0xCEB1, 3) + raw(0xCEC5, b'123456789') + u32(0xCEB5, 4))"));
        zt_uint32_t length = 0;
        cu_error_t *err = nullptr;
        ASSERT_EQ(cas__unmarshal_errblock(&r.cursor, r.end, &length, &err), 0);
        EXPECT_EQ(err->cu_error_id, 3);
        EXPECT_EQ(err->cu_msg_num, 4);
        cu_rel_error_1(err);
    }
}

TEST(SecurityKey, RoundTripAndTheEmptyKey)
{
    unsigned char k[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    hba_key_desc key = {SEC_KT_DES_MD5, {8, k}};
    sec_buffer_desc block = {};
    ASSERT_EQ(cas__encode_seckey(&key, &block), 0);
    EXPECT_EQ(bytes_of(block.value, size_t(block.length)),
              py("seckey(0x00010202, bytes([1, 2, 3, 4, 5, 6, 7, 8]))"));
    cas__safe_free(block.value, size_t(block.length));
    Reading r(py("raw(0xB0B6, seckey(0x00010202, b'abcdefgh'))"));
    zt_uint32_t length = 0;
    hba_key_t got = nullptr;
    ASSERT_EQ(cas__unmarshal_seckey(&r.cursor, r.end, &length, &got), 0);
    // This length is the memory size, descriptor plus secret, and not the number of bytes the
    // block took on the wire.
    EXPECT_EQ(length, sizeof(hba_key_desc) + 8);
    EXPECT_EQ(got->key_type, SEC_KT_DES_MD5);
    EXPECT_EQ(bytes_of(got->key_secret.value, 8), bytes_of("abcdefgh", 8));
    hba__release_key(got);
    // The key block already holds a 0xCEA1 field, so the one added behind it is a repeat and the
    // whole key is refused.
    Reading twice(py("raw(0xB0B6, seckey(1, b'') + u32(0xCEA1, 2))"));
    EXPECT_EQ(cas__unmarshal_seckey(&twice.cursor, twice.end, &length, &got), CAS_S_ARGS);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_REPEATED);
}

// ---- Lists ----------------------------------------------------------------------------

TEST(List, FrontInsertionAndUnlinkingAnywhere)
{
    // The elements live on the stack: the list links them and does not own them, so unlinking must
    // not free anything.
    cas__dlink_elem_t a = {}, b = {}, c = {};
    cas__dlink_elem_t *head = nullptr;
    // Each element goes to the front, so the list reads a, then b a, then c b a.
    for (cas__dlink_elem_t *e : {&a, &b, &c})
        cas__add_elem_to_dllist(e, &head);
    EXPECT_EQ(head, &c); // c b a
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.prev, &c);
    EXPECT_EQ(cas__rem_elem_from_dllist(&b, &head), &b); // the middle
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(a.prev, &c);
    // An unlinked element has its own links cleared and cannot lead back into the list.
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(b.prev, nullptr);
    cas__rem_elem_from_dllist(&c, &head); // the head
    EXPECT_EQ(head, &a);
    EXPECT_EQ(a.prev, nullptr);
    cas__rem_elem_from_dllist(&a, &head); // the last one
    EXPECT_EQ(head, nullptr);
}

} // namespace
