// How converter failures become library codes. The test program defines its own
// cu_iconv_str_1, which the library's calls reach first: it fails with a chosen result
// or hands the call on to the real converter.
#include "pm_test_util.h"

#include <cu_iconv.h>

#include <dlfcn.h>

using namespace pmtest;

namespace {
int forced = 0;     // the result to fail with; 0 passes the call on
int pass_first = 0; // calls handed on before failing
} // namespace

extern "C" ZT_EXPORT int cu_iconv_str_1(cu_iconv_t conv, int in_place, char *in, unsigned int *in_length,
                                        char **out, unsigned int *out_length)
{
    if (forced != 0 && pass_first-- <= 0)
        return forced;
    using Fn = int (*)(cu_iconv_t, int, char *, unsigned int *, char **, unsigned int *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "cu_iconv_str_1"));
    return real(conv, in_place, in, in_length, out, out_length);
}

namespace {

struct Case {
    int converter_result;
    int building, reading, packing; // the codes of the three builds
};

// Building out: 19 is an invalid string, 20 no room, the rest other failures. Reading in
// place: 15 is no memory. Packing: 20 means the block was too small, which no multiplier
// cures when it persists, so 9.
const Case cases[] = {
    {CU_ICONV_INCOMPLETE, 8, 8, 8},
    {CU_ICONV_NO_ROOM, 5, 9, 9},
    {CU_ICONV_ILLEGAL, 9, 9, 9},
    {CU_ICONV_NO_MEMORY, 9, 6, 9},
    {CU_ICONV_INVALID, 9, 9, 9},
};

TEST(ConverterFailures, BecomeLibraryCodes)
{
    cu_iconv_t out, in;
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_FROM_UTF8, &out), 0);
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", 0, &in), 0);

    // A string array whose Latin-1 strings grow in UTF-8: reading them allocates, so a
    // failure at the second string must release the first (the leak checker watches).
    char text[] = "\xe9\xe9";
    struct {
        uint32_t count, pad;
        zt_value_t elements[2];
    } array = {2, 0, {}};
    array.elements[0].ptr_char = text;
    array.elements[1].ptr_char = text;
    zt_value_t top;
    top.ptr_array = reinterpret_cast<zt_array_t *>(&array);
    Bytes msg(64);
    zt_pmsg_value_t slot;
    uint32_t next = 0;
    ASSERT_EQ(zt_pmsg_build_conv_protocol_value_1(nullptr, 0, ZT_CHAR_PTR_ARRAY, &top, &slot, msg.data(),
                                                  64, &next),
              0);

    for (const Case &c : cases) {
        for (int first : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.converter_result) + " after " + std::to_string(first));
            forced = c.converter_result;
            pass_first = first;
            Bytes scratch(64);
            zt_pmsg_value_t built;
            uint32_t n = 0;
            EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(out, 0, ZT_CHAR_PTR_ARRAY, &top, &built,
                                                          scratch.data(), 64, &n),
                      c.building);
            pass_first = first;
            Bytes copy = msg;
            zt_value_t v;
            EXPECT_EQ(zt_pmsg_build_conv_client_value_1(in, 0, ZT_CHAR_PTR_ARRAY, &v, &slot, copy.data(), 64),
                      c.reading);
            pass_first = first;
            memset(&v, 0x55, sizeof v);
            EXPECT_EQ(zt_pmsg_build_conv_packed_client_value_1(in, 0, ZT_CHAR_PTR_ARRAY, &v, &slot,
                                                               msg.data(), 64),
                      c.packing);
            EXPECT_EQ(v.val_uint64, 0x5555555555555555u);
        }
    }
    forced = 0;
    cu_iconv_close_1(out);
    cu_iconv_close_1(in);
}

} // namespace
