// The daemon's error-log records: the detail buffer's fields, each builder's detail bytes
// (seen before the record is written), the two helpers that take a failure's routine and
// code from the current error, and the records as the private /dev/log receives them.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include "casd_errlog.h"
#include "cas_internal.h"
#include "cas_test_util.h"

using namespace castest;
using namespace zt::casd;

namespace {

// Checks error-log records at two points: the detail bytes as a builder hands them over, and the
// finished lines as a log listener receives them. The fixture installs a hook that copies each
// record's template id and detail into one global, which the tests read right after the builder
// call. Expected details are put together from fixed-width text and 4-byte numbers. Some builders
// also read the thread's current error, so those tests raise one first.
struct Seen {
    zt_uint32_t template_id = 0;
    Bytes detail;
};
// Holds the latest record and is not cleared between tests, so a check must directly follow the
// call it is about.
Seen last;

// A plain function, as the hook is set by its name, which is why the result goes to a global. The
// bytes are copied because the builder's buffer may not outlive the call. A null detail becomes an
// empty vector.
void capture(zt_uint32_t template_id, const unsigned char *detail, int length)
{
    last.template_id = template_id;
    last.detail = detail ? Bytes(detail, detail + length) : Bytes();
}

class Records : public ::testing::Test {
protected:
    void SetUp() override
    {
        fc_init_1(FC_LOG);
        feb_detail_hook = capture;
        cu_set_no_error_1();
    }
    // Takes the hook out again, so records made outside this fixture are not captured.
    void TearDown() override { feb_detail_hook = nullptr; }
    // A fixed-width field: text("abc", 5) is 61 62 63 00 00. Longer text is cut, and a full field
    // has no terminating zero.
    Bytes text(const std::string &s, size_t width)
    {
        Bytes b(width, 0);
        memcpy(b.data(), s.data(), std::min(s.size(), width));
        return b;
    }
    // The number keeps the byte order of the host, unlike the wire fields, which put the high byte
    // first.
    Bytes number(int v) { return bytes_of(&v, 4); }
    Bytes cat(std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    fc_eid_t eid = {};
};

TEST_F(Records, DetailBufferFieldsAndItsBound)
{
    febuf_desc b;
    febuf_init(&b);
    const std::string path70(70, 'k');
    febuf_text(path70.c_str(), 60, &b);
    // A null text still takes its full 30 bytes, all zero, so the fields behind it keep their
    // offsets. 60 + 30 gives the 90 checked next.
    febuf_text(nullptr, 30, &b);
    EXPECT_EQ(febuf_len(&b), 90);
    EXPECT_EQ(bytes_of(b.fe_buffer, 90), cat({text(path70, 60), Bytes(30, 0)}));
    // Brings the length to 94, which leaves 6 of the 100 bytes for the 16 offered next.
    febuf_int(7, &b);
    febuf_assign("0123456789abcdef", 16, &b); // only 6 of them fit
    EXPECT_EQ(febuf_len(&b), 100);
    EXPECT_EQ(bytes_of(b.fe_buffer + 94, 6), bytes_of("012345", 6));
    // The buffer is full: more data is dropped and the length stays at 100.
    febuf_assign("more", 4, &b);
    EXPECT_EQ(febuf_len(&b), 100);
}

TEST_F(Records, BuildersPackTheirDetailByTheTable)
{
    // 12 + 58 = 70 characters, 10 more than the path field holds.
    const std::string path70 = "/var/zt/cfg/" + std::string(58, 'q');
    feb_ERRID_KEYF_QCREA_ER(&eid, CASD_HERE, path70.c_str());
    EXPECT_EQ(last.template_id, 0xfae1dee9u);
    EXPECT_EQ(last.detail, text(path70, 60)); // the first 60 bytes, no terminating zero

    feb_ERRID_KEYF_STAT_ER(&eid, CASD_HERE, "/var/zt/cfg/zt_has.qkf", "cas__setup_has", 6);
    EXPECT_EQ(last.template_id, 0xf413f2aau);
    EXPECT_EQ(last.detail, cat({text("/var/zt/cfg/zt_has.qkf", 60), text("cas__setup_has", 30), number(6)}));
    EXPECT_EQ(last.detail.size(), 94u);

    unsigned char object[100];
    // Each byte equals its offset, so a wrong start or a shifted copy would show in the
    // comparison.
    for (int i = 0; i < 100; ++i)
        object[i] = static_cast<unsigned char>(i);
    feb_ERRID_ZTS_THRDI_ER(&eid, CASD_HERE, "cas__request_queue_init", "pthread_mutex_t", object, 24);
    EXPECT_EQ(last.detail.size(), 74u);
    EXPECT_EQ(last.detail, cat({text("cas__request_queue_init", 25), text("pthread_mutex_t", 25),
                                bytes_of(object, 24)}));
    // The two texts take 50 bytes and the object is cut from 100 to 44, so the detail ends at 94.
    // Its head must be kept, which is bytes 0 to 43.
    feb_ERRID_ZTS_THRDI_ER(&eid, CASD_HERE, "r", "t", object, 100);
    EXPECT_EQ(last.detail.size(), 94u);
    EXPECT_EQ(Bytes(last.detail.end() - 44, last.detail.end()), bytes_of(object, 44));

    feb_ERRID_ZTS_THRD_ER(&eid, CASD_HERE, "pthread_create", 11, "cas__start_worker_threads");
    EXPECT_EQ(last.template_id, 0x1397bfcdu);
    EXPECT_EQ(last.detail, cat({text("pthread_create", 30), number(11), text("cas__start_worker_threads", 30)}));

    feb_ERRID_ZTS_DCFG_ER(&eid, CASD_HERE);
    EXPECT_EQ(last.template_id, 0xc12a41c7u);
    // This record has no detail at all, which the hook reports as an empty vector.
    EXPECT_TRUE(last.detail.empty());
}

TEST_F(Records, InternalFailureTakesRoutineAndCodeOnlyFromParameterMessages)
{
    // Not a parameter message: zero routine and code, then the caller.
    zt::cas::raise(CAS_S_SOCKET, zt::cas::M_EOF);
    feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, "cas__setup_has");
    EXPECT_EQ(last.template_id, 0x1492448du);
    EXPECT_EQ(last.detail, cat({Bytes(30, 0), number(0), text("cas__setup_has", 30)}));
    EXPECT_EQ(current_error().msgnum, zt::cas::M_EOF); // the builder kept the thread's error

    // 2651-119 (message 44): routine, position and value.
    zt::cas::raise(23, zt::cas::M_D_PARAM, "hba__crypt_get_local_id", 1, 7);
    feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, "caller_a");
    EXPECT_EQ(last.detail, cat({text("hba__crypt_get_local_id", 30), number(1), text("caller_a", 30)}));
    // Uses the error raised above a second time. This works because the first builder left the
    // thread's error unchanged.
    feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, "caller_b");
    EXPECT_EQ(last.template_id, 0x9989b3c6u);
    EXPECT_EQ(last.detail, cat({text("hba__crypt_get_local_id", 30), number(1), number(7),
                                text("caller_b", 30)}));
    // 2651-101 (message 26) too.
    zt::cas::bad_param(4, "hba_marshal_request", 2, uint64_t(0));
    feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, "caller_c");
    EXPECT_EQ(last.detail, cat({text("hba_marshal_request", 30), number(2), number(0), text("caller_c", 30)}));
}

TEST_F(Records, RecordsReachTheSystemLog)
{
    // Created before the first record, so that it is there to receive all three.
    ZtLogListener log;
    // FC_NO_DETAILS is not a failure to log: the record has an id and arrives as the first line
    // below.
    EXPECT_EQ(feb_ERRID_CASD_UP_IN(&eid, CASD_HERE), FC_NO_DETAILS); // made, without detail
    EXPECT_EQ(strlen(eid), 42u);
    feb_ERRID_KEYF_CFG_ER(&eid, CASD_HERE, "/var/zt/cfg/zt_has.qkf");
    fc_eid_t free_text = {};
    // The text is a printf format, here with one argument. It ends at the first newline, so the
    // detail is 44 bytes, without a newline or a NUL.
    cas__log_failure(&free_text, nullptr, __FILE_NAME__, __LINE__, "1.1",
                     "ioctl(1) failed in %s\nsecond line never seen", "cas__record_hba_thl_entry");
    EXPECT_EQ(last.template_id, 0x82c05000u);
    EXPECT_EQ(last.detail, bytes_of("ioctl(1) failed in cas__record_hba_thl_entry", 44));
    EXPECT_EQ(strlen(free_text), 42u);
    const std::vector<std::string> got = log.drain();
    // Asserted, since the checks below index three entries.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("authd["), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("Template ID: 532f32bf"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("authd Daemon Started"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("authd Daemon Configuration Failure, key file /var/zt/cfg/zt_has.qkf not present"),
              std::string::npos) << got[1];
    EXPECT_NE(got[2].find("KESTIV ZtSec Daemon Failure - ioctl(1) failed in cas__record_hba_thl_entry"),
              std::string::npos) << got[2];
    // The cut at the newline must also hold for the line that reaches the system log, not just for
    // the detail bytes.
    EXPECT_EQ(got[2].find("second line"), std::string::npos) << got[2];
}

} // namespace
