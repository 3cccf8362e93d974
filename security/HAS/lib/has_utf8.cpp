// Host names travel and are stored in UTF-8: two process-wide converters between the
// locale's code set and UTF-8, opened on first use under a mutex and kept open, and the
// string conversions over them.
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <mutex>

#include "has_cpp.h"

using namespace zt::has;

extern "C" {

// Converts strings between the locale's code set and UTF-8 through two shared handles, where null
// means not open. Both conversion routines first call sec__setup_utf8_hdls, which opens whatever
// is missing under setup_mutex, and then pass their own handle to convert, which runs without the
// mutex. name_to_utf8 builds on this for terminated names.
cu_iconv_t hto_utf8_hdl = nullptr;
cu_iconv_t hfrom_utf8_hdl = nullptr;

} // extern "C"

namespace {

std::mutex setup_mutex;

// Maps the converter's result codes to status codes. *out and *out_length are set only on success.
int convert(cu_iconv_t conv, const char *in, unsigned int length, char **out,
            unsigned int *out_length, const char *routine)
{
    if (in == nullptr || length == 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, in);
    if (out == nullptr || out_length == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, out == nullptr ? 3 : 4, out);
    char *result = nullptr;
    unsigned int in_length = length, result_length = 0;
    const int rc = cu_iconv_str_1(conv, 0, const_cast<char *>(in), &in_length, &result,
                                  &result_length);
    switch (rc) {
    case CU_ICONV_OK:
        *out = result;
        *out_length = result_length;
        return 0;
    case CU_ICONV_NO_MEMORY:
        return no_memory(routine, length);
    case CU_ICONV_INVALID:
    case CU_ICONV_NO_ROOM:
        return internal("cu_iconv_str", rc, routine);
    default:
        return raise(MSS_S_UTF8, M_TRANSLATE, routine);
    }
}

} // namespace

namespace zt::has {

int name_to_utf8(const char *name, char **utf8, size_t *length)
{
    // The terminator is converted too, so the result is itself terminated, and it is then left out
    // of *length. A Latin-1 name of the single byte E9 goes in as 2 bytes and comes out as C3 A9
    // 00, giving length 2.
    const size_t bytes = strlen(name) + 1;
    if (bytes > UINT32_MAX)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__conv_str_to_utf8", 1, name);
    unsigned int out_length = 0;
    const int rc = sec__conv_str_to_utf8(name, static_cast<unsigned int>(bytes), utf8, &out_length);
    if (rc == 0)
        *length = out_length - 1;
    return rc;
}

} // namespace zt::has

extern "C" {

int sec__open_utf8_hdl(const char *codeset, int direction, cu_iconv_t *handle)
{
    if (codeset == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__open_utf8_hdl", 1, codeset);
    if (handle == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__open_utf8_hdl", 3, handle);
    // Only results without a case of their own are tried again, five attempts in all without a
    // pause. The handle is then set to null because sec__setup_utf8_hdls takes any other value for
    // an open converter.
    for (int attempt = 0; attempt < 5; ++attempt) {
        switch (cu_iconv_open_1(codeset, direction ? CU_ICONV_FROM_UTF8 : 0, handle)) {
        case CU_ICONV_OK:
            return 0;
        case CU_ICONV_NO_MEMORY:
            return no_memory("cu_iconv_open", 20);
        case CU_ICONV_INVALID:
            return internal("cu_iconv_open", CU_ICONV_INVALID, "sec__utf8_setup");
        case CU_ICONV_UNSUPPORTED:
            return raise(MSS_S_CODESET, M_CODESET, "sec__utf8_setup", codeset);
        default:
            break; // a passing shortage of descriptors: at once again
        }
    }
    *handle = nullptr;
    return raise(MSS_S_UTF8, M_ICONV_SETUP, "sec__utf8_setup");
}

int sec__setup_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8)
{
    if (to_utf8 == nullptr || from_utf8 == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__setup_utf8_hdls", to_utf8 ? 2 : 1, nullptr);
    std::lock_guard<std::mutex> hold(setup_mutex);
    if (*to_utf8 != nullptr && *from_utf8 != nullptr)
        return 0;
    char codeset[256];
    // The code set is read when a converter is opened, so a later setlocale does not affect
    // handles already open.
    const char *name = nl_langinfo(CODESET);
    snprintf(codeset, sizeof codeset, "%s", (name && *name) ? name : "ANSI_X3.4-1968");
    if (*to_utf8 == nullptr) {
        const int rc = sec__open_utf8_hdl(codeset, 0, to_utf8);
        if (rc != 0)
            return rc;
    }
    if (*from_utf8 == nullptr) {
        const int rc = sec__open_utf8_hdl(codeset, 1, from_utf8);
        if (rc != 0) {
            // Closes the first converter even if it was open before this call, so it is not left
            // open without its partner.
            cu_iconv_close_1(*to_utf8);
            *to_utf8 = nullptr;
            return rc;
        }
    }
    return 0;
}

// The mutex keeps out a concurrent setup but not a running conversion, so no other thread may
// still be using these handles. Either pointer may be null.
void sec__close_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8)
{
    std::lock_guard<std::mutex> hold(setup_mutex);
    for (cu_iconv_t *h : {to_utf8, from_utf8}) {
        if (h != nullptr && *h != nullptr) {
            cu_iconv_close_1(*h);
            *h = nullptr;
        }
    }
}

// length counts bytes and must include the terminator if the output is to have one. Both
// converters must open, although only one is used here.
int sec__conv_str_to_utf8(const char *in, unsigned int length, char **out,
                          unsigned int *out_length)
{
    const int rc = sec__setup_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
    return rc != 0 ? rc
                   : convert(hto_utf8_hdl, in, length, out, out_length, "sec__conv_str_to_utf8");
}

int sec__conv_utf8_to_str(const char *in, unsigned int length, char **out,
                          unsigned int *out_length)
{
    const int rc = sec__setup_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
    return rc != 0 ? rc
                   : convert(hfrom_utf8_hdl, in, length, out, out_length, "sec__conv_utf8_to_str");
}

} // extern "C"
