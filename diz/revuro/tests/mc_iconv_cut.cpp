// A link-time wrapper (-Wl,--wrap=cu_iconv_str_1) of the converter for mc_reg_test: no
// code set of glibc's makes the converter report a NUL-terminated string as ending inside
// a character (what it cannot convert it byte-escapes), so one marked string is reported
// so here; every other string goes to the real converter.
#include <string.h>

#include <atomic>

#include <cu_iconv.h>

namespace mctest {
extern const char cut_text[] = "Cut\xE2\x82"; // ends in the first two bytes of a three-byte character
std::atomic<int> cut_seen{0};
} // namespace mctest

extern "C" int __real_cu_iconv_str_1(cu_iconv_t conv, int in_place, char *in, unsigned int *in_length, char **out,
                                     unsigned int *out_length);

extern "C" ZT_EXPORT int __wrap_cu_iconv_str_1(cu_iconv_t conv, int in_place, char *in, unsigned int *in_length, char **out,
                                     unsigned int *out_length)
{
    if (in != nullptr && strncmp(in, mctest::cut_text, sizeof mctest::cut_text) == 0) {
        ++mctest::cut_seen;
        return CU_ICONV_INCOMPLETE;
    }
    return __real_cu_iconv_str_1(conv, in_place, in, in_length, out, out_length);
}
