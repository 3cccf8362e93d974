/* The types that message security, host-based authentication and the security services
 * share: the security buffer, the typed key and the status codes they return.
 *
 * Every routine of these libraries returns one of the status codes below and, when it
 * is not 0, leaves an error object of the cluster utility library (cu_error.h) as the
 * calling thread's current error.
 */
#ifndef ZTSEC_TYPES_H
#define ZTSEC_TYPES_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A counted byte string. A buffer that a library fills is allocated by that library and
 * released by the caller through the library's release routine. */
typedef struct sec_buffer_s {
    zt_int32_t length;
    void *value;
} sec_buffer_desc, *sec_buffer_t;

/* A typed key: type code, version (-1: none assigned yet, or "the active one" when a
 * typed key file is asked), the value's length and bytes, and the prepared schedule of a
 * symmetric key. value and schedule belong to the record; sec_release_typed_key wipes
 * and frees them. On this host the record is 32 bytes (the pointers are 64 bits). */
typedef struct sec_key_s {
    zt_uint32_t type;
    zt_int32_t version;
    zt_int32_t length;
    void *value;
    void *schedule;
} sec_key_desc, *sec_key_t;

/* The six key type codes. The bytes under the zero top byte are the module index (bits
 * 16-23: 1 DES, 2 triple DES, 3 AES-256, 4 RSA-512, 5 RSA-1024), a class (bits 8-15: 1
 * DES message authentication code, 2 digest and cipher, 3 RSA) and the signing method
 * (bits 0-7, 1 to 6). */
#define SEC_KT_DES_CBC 0x00010101u
#define SEC_KT_DES_MD5 0x00010202u
#define SEC_KT_3DES_MD5 0x00020203u
#define SEC_KT_AES256_MD5 0x00030204u
#define SEC_KT_RSA512_SHA 0x00040305u
#define SEC_KT_RSA1024_SHA 0x00050306u

/* Status codes. The names of the security services are kept where they exist; the
 * others name what these libraries mean by them. */
#ifndef SEC_S_SUCCESS
#define SEC_S_SUCCESS 0
#define SEC_S_ARGS_ERR 4
#define SEC_S_MEMORY_ERR 6
#define SEC_S_BUFFER_ERR 7
#define SEC_S_HOST_ERR 16
#define SEC_S_INTERNAL_ERR 23
#endif
#define MSS_S_BAD_FORM 7           /* a buffer to unmarshal or decrypt is malformed */
#define MSS_S_VERSION 9            /* a key version exists already, or is missing */
#define MSS_S_FILE_DENIED 12       /* a file exists but this process may not use it */
#define MSS_S_CODESET 14           /* the local code set cannot be converted to UTF-8 */
#define MSS_S_FILE_BAD 21          /* a file is missing, unreadable or corrupted */
#define MSS_S_MODULE 22            /* a crypto module cannot be found, loaded or bound */
#define MSS_S_UTF8 26              /* a string cannot be translated to or from UTF-8 */
#define MSS_S_KEY_TYPE 27          /* unsupported key type, or a malformed key */
#define MSS_S_CIPHER 29            /* the cipher primitive failed */
#define MSS_S_LOCK 30              /* a file was not locked within the retry period */
#define MSS_S_SIGNATURE 34         /* the signature is not valid for the message */
#define MSS_S_KEYFILE_DENIED 36    /* a key file exists but may not be accessed */
#define MSS_S_KEYFILE_MISSING 37   /* a key file is missing, unusable or holds no keys */

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(sec_buffer_desc) == 16, "security buffer is 16 bytes here");
ZT_STATIC_ASSERT(sizeof(sec_key_desc) == 32, "typed key record is 32 bytes here");
ZT_STATIC_ASSERT(__builtin_offsetof(sec_key_desc, value) == 16, "key value pointer");

#endif /* ZTSEC_TYPES_H */
