// Strings travel in UTF-8 with their NUL: two converters per process between the locale's
// code set and UTF-8, made on first use under one mutex (so threads that encode their
// first string together make them once) and kept for the life of the process.
#include <langinfo.h>
#include <stdio.h>

#include <mutex>

#include "cas_internal.h"

using namespace zt::cas;

namespace {

// Guards the opening and closing of both handles; the conversions themselves run outside it.
std::mutex setup_mutex;
cu_iconv_t to_utf8_hdl = nullptr;
cu_iconv_t from_utf8_hdl = nullptr;

// *out and *out_length are written only on success, so a failed call leaves the caller's variables
// as they were.
int convert(cu_iconv_t conv, const char *in, zt_uint32_t length, char **out,
            zt_uint32_t *out_length, const char *routine)
{
    // A zero length is refused, so an empty string has to come with its NUL, as length 1.
    if (in == nullptr || length == 0)
        return bad_param(CAS_S_INTERNAL, routine, 1, in);
    if (out == nullptr || out_length == nullptr)
        return bad_param(CAS_S_INTERNAL, routine, out == nullptr ? 3 : 4, out);
    char *result = nullptr;
    unsigned int in_length = length, result_length = 0;
    switch (const int rc = cu_iconv_str_1(conv, 0, const_cast<char *>(in), &in_length, &result,
                                          &result_length)) {
    case CU_ICONV_OK:
        *out = result;
        *out_length = result_length;
        return 0;
    case CU_ICONV_NO_MEMORY: return no_memory(routine, length);
    case CU_ICONV_INVALID:
    case CU_ICONV_NO_ROOM: return internal("cu_iconv_str", rc, routine);
    default: return raise(CAS_S_UTF8, M_TRANSLATE);
    }
}

} // namespace

extern "C" {

ZT_EXPORT int cas__open_utf8_hdl(const char *codeset, int direction, cu_iconv_t *handle)
{
    if (codeset == nullptr || handle == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__open_utf8_hdl", codeset ? 3 : 1, nullptr);
    // Only a result outside the listed cases leads to another attempt, at once and at most five in
    // all; the handle is then set to null so that it cannot pass for an open converter.
    for (int attempt = 0; attempt < 5; ++attempt) {
        switch (cu_iconv_open_1(codeset, direction ? CU_ICONV_FROM_UTF8 : 0, handle)) {
        case CU_ICONV_OK: return 0;
        case CU_ICONV_NO_MEMORY: return no_memory("cu_iconv_open", 20);
        case CU_ICONV_INVALID: return internal("cu_iconv_open", CU_ICONV_INVALID, "cas__utf8_setup");
        case CU_ICONV_UNSUPPORTED: return raise(CAS_S_UTF8, M_ICONV_SETUP);
        default: break; // too many open conversions just now: try again
        }
    }
    *handle = nullptr;
    return raise(CAS_S_UTF8, M_ICONV_SETUP);
}

ZT_EXPORT int cas__setup_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8)
{
    if (to_utf8 == nullptr || from_utf8 == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__setup_utf8_hdls", to_utf8 ? 2 : 1, nullptr);
    // The check and the opening share one lock hold; otherwise two threads could both see null and
    // one new handle would be overwritten and lost.
    std::lock_guard<std::mutex> hold(setup_mutex);
    if (*to_utf8 != nullptr && *from_utf8 != nullptr)
        return 0;
    char codeset[256];
    // The code set is read when a converter is opened, so a later setlocale does not change
    // converters already made. The name is copied because later locale calls may overwrite it.
    const char *name = nl_langinfo(CODESET);
    snprintf(codeset, sizeof codeset, "%s", (name && *name) ? name : "ANSI_X3.4-1968");
    // Remembers whether this call opened the first handle, so that a failure on the second undoes
    // only its own work and leaves a handle that was already there.
    const bool made_to = *to_utf8 == nullptr;
    if (made_to) {
        if (int rc = cas__open_utf8_hdl(codeset, 0, to_utf8); rc != 0)
            return rc;
    }
    if (*from_utf8 == nullptr) {
        if (int rc = cas__open_utf8_hdl(codeset, 1, from_utf8); rc != 0) {
            if (made_to) {
                // Closed directly, because cas__close_utf8_hdls would lock setup_mutex again while
                // this thread holds it.
                cu_iconv_close_1(*to_utf8);
                *to_utf8 = nullptr;
            }
            return rc;
        }
    }
    return 0;
}

ZT_EXPORT void cas__close_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8)
{
    std::lock_guard<std::mutex> hold(setup_mutex);
    // Either pointer may be null. A closed handle becomes null, so closing twice does nothing and
    // a later setup opens a new one.
    for (cu_iconv_t *h : {to_utf8, from_utf8}) {
        if (h != nullptr && *h != nullptr) {
            cu_iconv_close_1(*h);
            *h = nullptr;
        }
    }
}

ZT_EXPORT int cas__conv_str_to_utf8(const char *in, zt_uint32_t length, char **out,
                                    zt_uint32_t *out_length)
{
    // Both converters are opened although one is used here, so a failure to open either direction
    // fails this call.
    if (int rc = cas__setup_utf8_hdls(&to_utf8_hdl, &from_utf8_hdl); rc != 0)
        return rc;
    return convert(to_utf8_hdl, in, length, out, out_length, "cas__conv_str_to_utf8");
}

ZT_EXPORT int cas__conv_utf8_to_str(const char *in, zt_uint32_t length, char **out,
                                    zt_uint32_t *out_length)
{
    if (int rc = cas__setup_utf8_hdls(&to_utf8_hdl, &from_utf8_hdl); rc != 0)
        return rc;
    return convert(from_utf8_hdl, in, length, out, out_length, "cas__conv_utf8_to_str");
}

} // extern "C"
