// One user flooding authd with 'acqc'+'auth' round trips from 56 clients while another
// authenticates from 8 (hba_flood's short form, with a replay cache of 65536 credentials):
// the flooder is answered until it holds its share (an eighth, 8192 credentials that live
// for 300 s) and refused from then on, with a log record that names it; the other user
// goes on being answered throughout. Both users' rates are printed side by side.
#include <stdio.h>

#include <iostream>

#include <gtest/gtest.h>

#include "authd_test_util.h"

using namespace castest;

namespace {

struct Summary {
    long flooder_ok = -1, flooder_refused = -1, flooder_failed = -1;
    long other_ok = -1, other_refused = -1, other_failed = -1, after = -1;
};

Summary summary_of(const std::string &out)
{
    Summary s;
    const size_t at = out.rfind("summary ");
    if (at != std::string::npos)
        sscanf(out.c_str() + at,
               "summary flooder ok=%ld refused=%ld failed=%ld other ok=%ld refused=%ld failed=%ld after=%ld",
               &s.flooder_ok, &s.flooder_refused, &s.flooder_failed, &s.other_ok, &s.other_refused,
               &s.other_failed, &s.after);
    return s;
}

TEST(Share, AFloodingUserIsRefusedAtItsShareAndTheOtherGoesOn)
{
    fresh_host();
    LogRecords records;
    // The other user's 1000 answers after the flooder's first refusal end the run; the
    // time is only a bound for a broken daemon.
    const Result r = run(HBA_FLOOD " --rsa512 --cache 65536 --until 1000 --seconds 80 --every 1");
    std::cout << r.out;
    ASSERT_EQ(r.status, 0);
    const Summary s = summary_of(r.out);
    EXPECT_EQ(s.flooder_ok, 8192) << "its share: none of its credentials has expired yet";
    EXPECT_GT(s.flooder_refused, 0);
    EXPECT_EQ(s.flooder_failed, 0);
    EXPECT_GE(s.after, 1000) << "the other user was answered while the flooder was refused";
    EXPECT_EQ(s.other_refused, 0);
    EXPECT_EQ(s.other_failed, 0);
    EXPECT_LE(s.other_ok, 8192);
    EXPECT_TRUE(eventually([&] { return records.holds("refused: hbaflood@"); }, 10)) << records.text();
    EXPECT_FALSE(records.holds("hbaother@")) << records.text();
}

} // namespace
