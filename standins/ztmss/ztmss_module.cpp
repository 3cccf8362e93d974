// A stand-in crypto module for the message security library: the two entry points that
// the library looks up in /usr/lib/ztmss_<type>.cm, served by the library's own
// per-type routines (ZTMSS_FAMILY names them). For tests only.
#include <ztmss.h>

#define ZTMSS_CAT2(a, b) a##b
#define ZTMSS_CAT(a, b) ZTMSS_CAT2(a, b)
#define ZTMSS_ROUTINE(dir) ZTMSS_CAT(ZTMSS_CAT(mss_, ZTMSS_FAMILY), _##dir##_message)

extern "C" {

ZT_EXPORT int mss__encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    return ZTMSS_ROUTINE(encrypt)(key, in, out);
}

ZT_EXPORT int mss__decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out)
{
    return ZTMSS_ROUTINE(decrypt)(key, in, out);
}

} // extern "C"
