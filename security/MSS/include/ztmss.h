/* libmsgsec, the message security library: typed keys and their marshalled form, key
 * generation, message encryption through per-type crypto modules, signing and
 * verification, typed key files, and typed keys made from the host keys of host-based
 * authentication (ztsec_has.h, whose host-token functions this library exports too).
 *
 * Every routine returns a status code of ztsec_types.h. The public routines first clear
 * the calling thread's error object; on a failure they leave one of catalog "ztmss.cat"
 * (set 1) or, from the file routines underneath, "zthas.cat". Parameter errors are 4
 * with 2650-500 naming the routine and the position.
 *
 * Ownership: typed keys and buffers belong to the caller. A key the library fills holds
 * its value and schedule in memory of the library, released (wiped first) by
 * sec_release_typed_key; a buffer the library fills is released by mss__release_buffer.
 *
 * Threads: every routine may be called from several threads at once; keys are only read,
 * so one key may sign and verify in several threads. Crypto modules are loaded under a
 * mutex, and a module that failed to load is never tried again in the process.
 *
 * Tracing: trace component "_SEM", categories Errors, Info, API, Perf, Cipher. At API
 * level 1 routines record their entry and exit; at level 8 the addresses and lengths of
 * their arguments and their status. Key bytes are never traced.
 */
#ifndef ZTMSS_H
#define ZTMSS_H

#include <ztsec_has.h>
#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Typed keys ----------------------------------------------------------------------
 * Key values: DES 8 bytes (odd parity), triple DES 24 bytes (the three keys in the order
 * of encryption, EDE), AES-256 32 bytes; RSA: byte 0 the form (0x11 private: modulus and
 * private exponent, 2k + 3 bytes; 0x12 public: modulus and the counted exponent 01 03,
 * k + 5 bytes), bytes 1-2 the modulus bits big-endian, k = bits / 8. */

/* Fills buf with a new 24-byte array of the six type codes in their order, *count with 6
 * and *first with the array's address. Release buf with mss__release_buffer. */
ZT_EXPORT int sec_get_key_types(sec_buffer_t buf, int *count, zt_uint32_t **first);

/* 0 when the type is one of the six and its crypto module is loaded (loaded now when
 * needed); 27 with 2650-513 for another type; 22 when the module cannot be loaded
 * (2650-507 missing, 2650-508 not loadable or not owned by root / writable by others,
 * 2650-509 without the entry points, 2650-505 on every later call). */
ZT_EXPORT int sec_check_typed_key(zt_uint32_t type);

/* Wipes and frees the key's value and schedule and clears the record (null accepted);
 * always 0. */
ZT_EXPORT int sec_release_typed_key(sec_key_t key);

/* The marshalled key, all big-endian: type, version, length L, then the L value bytes,
 * in a new buffer of 12 + L bytes. 27 with 2650-510 for an unusable key. */
ZT_EXPORT int sec_marshal_typed_key(sec_key_t key, sec_buffer_t out);
/* Rebuilds a key (with its schedule) from the marshalled form, which must be exactly
 * 12 + L bytes with a length that suits the type: 7 with 2650-516 or 2650-517. On a
 * failure the key is left cleared. */
ZT_EXPORT int sec_unmarshal_typed_key(sec_buffer_t in, sec_key_t out);

/* ---- Key generation ------------------------------------------------------------------ */

/* A new symmetric key of the type (version -1, schedule attached) from the true-random
 * generator; DES keys have odd parity and are none of the 16 weak and semi-weak keys.
 * Another type is position 1. On a failure the record is left cleared. */
ZT_EXPORT int sec_generate_sym_key(zt_uint32_t type, sec_key_t key);
/* A new RSA pair of the type (exponent 3, version -1) from this thread's pseudo-random
 * generator, seeded with 32 true-random bytes on the thread's first use. */
ZT_EXPORT int sec_generate_asym_keys(zt_uint32_t type, sec_key_t private_key,
                                     sec_key_t public_key);
/* Fills out with count (> 0) true-random bytes. */
ZT_EXPORT int _sec_generate_trn(int count, unsigned char *out);

/* ---- Encryption ----------------------------------------------------------------------
 * The encrypted form: 01, the plaintext length P (4 bytes big-endian), the ciphertext.
 * DES, triple DES and AES encipher the plaintext padded with zeros to their block in CBC
 * mode, the chaining value being the first 8 (16 for AES) key bytes. RSA cuts it into
 * pieces of k - 2 bytes, each sent as the block 00 | piece | random fill | FF raised to
 * the key's exponent; decryption returns the P bytes. */

/* Through the crypto module of the key's type; out receives a new buffer. */
ZT_EXPORT int sec_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
/* The plaintext of an encrypted form, in a new buffer; 7 with 2650-604 for a malformed
 * form. */
ZT_EXPORT int sec_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

/* The library's own per-type routines (what the crypto modules run): DES for des_cbc,
 * des_md5 and 3des_md5, AES for aes256_md5, RSA for both RSA types. A key of another
 * type is 4 with 2650-510. */
ZT_EXPORT int mss_des_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
ZT_EXPORT int mss_des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
ZT_EXPORT int mss_aes256_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
ZT_EXPORT int mss_aes256_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
ZT_EXPORT int mss_rsa_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
ZT_EXPORT int mss_rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

/* ---- Signing --------------------------------------------------------------------------
 * des_cbc: the last DES-CBC block of the message zero-padded (8 bytes). des_md5,
 * 3des_md5, aes256_md5: the MD5 digest enciphered as above (16 bytes). RSA: the block
 * 00 | SHA-1 digest | zeros | FF raised with the (private) key (64 or 128 bytes). A list
 * of buffers is signed as their concatenation, read in place. */

/* A new signature buffer. */
ZT_EXPORT int sec_sign_message(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int sec_sign_message_v(sec_key_t key, int count, sec_buffer_t list,
                                 sec_buffer_t signature);
/* Into the caller's area: *length is its size on entry and the signature's length on
 * return; an area that is missing or too small gives 6 with 2650-518 and *length the
 * size needed. */
ZT_EXPORT int sec_sign_message2(sec_key_t key, sec_buffer_t message, void *area, int *length);
ZT_EXPORT int sec_sign_message2_v(sec_key_t key, int count, sec_buffer_t list, void *area,
                                  int *length);
/* 0 when the signature verifies the message; 34 with 2650-511 for a signature of the
 * wrong form, 2650-512 for one that does not match. An RSA signature verifies only when
 * the whole recovered block is the one a signer writes. */
ZT_EXPORT int sec_verify_message(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int sec_verify_message_v(sec_key_t key, int count, sec_buffer_t list,
                                   sec_buffer_t signature);

/* ---- Typed key files ------------------------------------------------------------------
 * Versions of one type of key, one of them active (the one written last). Readers take a
 * shared and writers an exclusive lock, waited for about two seconds (30). Paths longer
 * than the system's limit are refused (position 1). */

/* The key of the version (-1: the active one) with its schedule. 9 with 2650-532 when
 * the file has no such version; 21 corrupted; 30 lock; 36 denied; 37 missing or empty. */
ZT_EXPORT int sec_read_typed_key(const char *path, int version, sec_key_t key);
/* With keys null and *size 0: *size receives the bytes an array of the file's keys
 * takes (their count times sizeof(sec_key_desc)). With an array of *size bytes: the
 * active key in element 0, the others after it in file order, each with its schedule;
 * *size becomes the count and *active the address of element 0. A smaller array gives 6
 * and the size needed. On a failure the keys already placed belong to the caller. */
ZT_EXPORT int sec_read_typed_keyfile(const char *path, sec_key_desc *keys, int *size,
                                     sec_key_t *active);
/* Adds the key, creating the file (mode 0600) when it is missing, and makes it the
 * active version; a version of -1 becomes the active version + 1 and is stored in the
 * record. 9 when the version exists; 27 for another type than the file's. */
ZT_EXPORT int sec_write_typed_key(const char *path, sec_key_t key);
/* Removes a version other than the active one. The file is rewritten beside itself,
 * synced and renamed into place, so a crash leaves the old or the new file. The flags
 * are not used. */
ZT_EXPORT int sec_delete_typed_key(const char *path, int flags, zt_uint32_t type, int version);

/* ---- Host keys as typed keys ---------------------------------------------------------- */

/* With a host name: the host's public key from the trusted host list into public_key
 * (private_key must be null: a peer's private key is never available). Without one (or
 * empty): the local public and/or private key from the host key files. The keys get the
 * type rsa512_sha or rsa1024_sha of their method and version 0. */
ZT_EXPORT int sec_read_host_keys(const char *host, sec_key_t private_key, sec_key_t public_key);

/* ---- Buffers and lower-level routines ------------------------------------------------- */

/* Wipes and frees a buffer the library filled, leaving {0, null}. */
ZT_EXPORT void mss__release_buffer(sec_buffer_t buf);
/* Attaches the DES (one key) or triple DES (three keys) schedule to a key whose value is
 * set: 0, 29 with 2650-603 for another length, 6 out of memory. */
ZT_EXPORT int mss__compute_des_schedule(sec_key_t key);
/* The signature length of the key: 8, 16, the RSA modulus bytes, or 0. */
ZT_EXPORT int mss__get_signature_length(sec_key_t key);

/* The single-buffer signing forms; signature has the signature's length and room. */
ZT_EXPORT int mss__sign_des_cbc(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int mss__verify_des_cbc(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int mss__sign_des_md5(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int mss__verify_des_md5(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int mss__sign_aes256_md5(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int mss__verify_aes256_md5(sec_key_t key, sec_buffer_t message,
                                     sec_buffer_t signature);
ZT_EXPORT int mss__sign_rsa_sha(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
ZT_EXPORT int mss__verify_rsa_sha(sec_key_t key, sec_buffer_t message, sec_buffer_t signature);
/* A new 16-byte MD5 or 20-byte SHA-1 digest of the input. */
ZT_EXPORT int mss__generate_md5_digest(sec_buffer_t in, sec_buffer_t out);
ZT_EXPORT int mss__generate_sha_digest(sec_buffer_t in, sec_buffer_t out);

/* The default texts of "ztmss.cat" set 1, by message number (99 entries, 0 reserved),
 * and the text for a number outside the table. */
ZT_EXPORT extern const char *const cu_mesgtbl_ztmss_msg[99];
ZT_EXPORT extern const char cu_badid_ztmss_msg[];

#ifdef __cplusplus
}
#endif

#endif /* ZTMSS_H */
