/* Host-based authentication: host identifier tokens, the local host's key files and the
 * trusted host list of peers' public keys.
 *
 * A host identifier token is a security buffer {8 + K, data} whose data is
 *   offset 0  4 bytes  C5 EC 00 01 (marker 0xC5EC, format version 1)
 *          4  4 bytes  the host key method, big-endian (0x2001 RSA-512, 0x2002 RSA-1024)
 *          8  K bytes  the key: an RSA private (form 0x11) or public (form 0x12) key
 * Tokens handed out here are allocated (holder and data) by the library; release them
 * with sec_release_host_token, which wipes them.
 *
 * Every routine returns a status code of ztsec_types.h and, when it is not 0, leaves an
 * error object of catalog "zthas.cat" (set 1) as the thread's current error. Parameter
 * errors are 4 with 2650-951 naming the position, unless stated otherwise. The routines
 * may be called from several threads; the trusted host list and the key files are read
 * under a shared and changed under an exclusive whole-file lock, waited for about two
 * seconds (30 with 2650-978 when it is not obtained).
 *
 * Files: the trusted host list is ZTSEC_TESTING_THL_FILE or "/var/zt/cfg/zt_has.thl",
 * the private host key file ZTSEC_TESTING_PVTK_FILE or "/var/zt/cfg/zt_has.qkf", the
 * public one ZTSEC_TESTING_PUBK_FILE or "/var/zt/cfg/zt_has.pkf" (the variables are
 * ignored in set-user-id programs).
 */
#ifndef ZTSEC_HAS_H
#define ZTSEC_HAS_H

#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SEC_HOSTID_RSA512 0x2001u
#define SEC_HOSTID_RSA1024 0x2002u
#define SEC_HOSTID_METHOD_MIN 0x0100u /* methods outside this range are refused */
#define SEC_HOSTID_METHOD_MAX 0x2002u
#define SEC_HOSTID_MAGIC 0xC5EC0001u

/* A host identifier token is a security buffer. */
typedef sec_buffer_t sec_host_token_t;

/* A parsed token: a copy of the token data with the two header words in host order;
 * sht_key names the first of the K key bytes. */
typedef struct sec_host_token_s {
    zt_uint32_t sht_magic;
    zt_uint32_t sht_type;
    unsigned char sht_key[1];
} sec_host_token_desc;

/* Builds *token = {8 + key_length, C5 EC 00 01, method, key}. The name is only tested
 * (non-empty, position 1); key_length > 0 (2), key given (3), method in 0x100-0x2002 (4),
 * *token null on entry (5). 6 with 2650-952 when memory runs out. */
ZT_EXPORT int sec_create_host_token(const char *name, int key_length, const unsigned char *key,
                                    unsigned int method, sec_host_token_t *token);

/* Wipes and frees a token (data and holder) and sets *token null; always 0. */
ZT_EXPORT int sec_release_host_token(sec_host_token_t *token);

/* The token of the host's active record in the trusted host list, in a new *token (null
 * on entry). 16 with 2650-949 when the host is not listed; 21 when the list is missing or
 * corrupted (2650-958, 2650-959); 12 when access is denied. */
ZT_EXPORT int sec_get_host_token(const char *name, sec_host_token_t *token);

/* Adds the host's record to the trusted host list or replaces the record it has. The
 * list must exist (21 otherwise). The file is rewritten beside itself and renamed into
 * place, so a crash leaves the old or the new list; it is mode 0444 afterwards. */
ZT_EXPORT int sec_store_host_token(const char *name, sec_host_token_t token);

/* Deactivates the host's record (16 with 2650-949 when it has none); rewritten as above. */
ZT_EXPORT int sec_delete_host_token(const char *name);

/* Checks a token (marker 0xC5EC, version 1, method in range; else position 1) and
 * returns its key length in *key_length and a new parsed copy in *copy, released with
 * sec_release_parsed_token. */
ZT_EXPORT int sec_parse_host_token(sec_host_token_t token, int *key_length,
                                   sec_host_token_desc **copy);
/* Frees a parsed copy and sets *copy null; always 0. */
ZT_EXPORT int sec_release_parsed_token(sec_host_token_desc **copy);

/* Two new strings, freed with free: *method_name "rsa512", "rsa1024" or "?", and *text
 * the key bytes as lower-case hexadecimal digits. The token is left untouched. */
ZT_EXPORT int sec_print_host_token(sec_host_token_t token, char **text, char **method_name);

/* A new token of the method whose key bytes are the hexadecimal text, two digits a byte.
 * An empty text or one with a character that is not a hexadecimal digit is position 1;
 * a text of odd length gives 23 with 2650-953. */
ZT_EXPORT int sec_set_host_token(const char *text, unsigned int method,
                                 sec_host_token_t *token);

/* The local host's private (which 1) or public (which 2) key as a new token (*token
 * null on entry). A key file whose key length is not its size less 12, or is above 259,
 * is corrupted (21 with 2650-958). */
ZT_EXPORT int sec_get_localhost_token(int which, sec_host_token_t *token);

/* Generates an RSA key pair of the method (0x2001 or 0x2002; another method in range
 * gives 23 with 2650-951) as two new tokens (both null on entry). The random bytes come
 * from this thread's pseudo-random generator, seeded from the true-random generator. */
ZT_EXPORT int sec_generate_rsa_localhost_token(unsigned int method, sec_host_token_t *private_token,
                                               sec_host_token_t *public_token);

/* The local public token printed as sec_print_host_token does; both pointers must point
 * to null (positions 1 and 2). */
ZT_EXPORT int sec_print_localhost_token(char **text, char **method_name);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(__builtin_offsetof(sec_host_token_desc, sht_key) == 8, "key after the words");

#endif /* ZTSEC_HAS_H */
