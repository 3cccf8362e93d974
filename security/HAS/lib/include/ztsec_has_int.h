/* The host-based authentication library's own routines, shared by the message security
 * library, the authentication daemon and the key commands that compile this library in:
 * file tests, opening, bounded whole-file locks, writing; code-set conversion of host
 * names; the records of the trusted host list; the typed key file format; host key files.
 * None of them is exported from a shared library.
 *
 * Results and error objects as in ztsec_has.h (catalog "zthas.cat"). Bad arguments of the
 * routines here give 23 with 2650-951, naming the position. A name passed as `routine`
 * appears in the messages.
 *
 * Locks are open-file-description locks: a shared or exclusive lock over the whole file,
 * tried without waiting every 31 microseconds until the seconds counter of the clock has
 * moved on twice (between 1 and 2 seconds), so they serialise threads as well as
 * processes, and they conflict with the fcntl locks of other programs.
 */
#ifndef ZTSEC_HAS_INT_H
#define ZTSEC_HAS_INT_H

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include <cu_iconv.h>
#include <ztsec_has.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SEC_THL_DEFAULT_FILE "/var/zt/cfg/zt_has.thl"
#define SEC_PVTK_DEFAULT_FILE "/var/zt/cfg/zt_has.qkf"
#define SEC_PUBK_DEFAULT_FILE "/var/zt/cfg/zt_has.pkf"
#define SEC_FILENAME_BUF 4095 /* file name buffers; longer names are refused, never cut */
#define SEC_THL_MODE 0444     /* the list's mode between changes */

/* ---- Files ---------------------------------------------------------------------------- */

/* Wipes `length` bytes and frees them (nothing for null). */
void sec__safe_free(void *memory, size_t length);

/* 0 when the path exists. Missing (ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG) 21, denied 12,
 * each with 2650-958; ENOMEM 6; other 23 (2650-953). */
int sec__test_file(const char *path);
/* As sec__test_file, but a missing file (ENOENT) gives 1 and an empty one 21. */
int sec__test_file_and_size(const char *path);
/* The file's modification time in seconds; errors as sec__test_file. */
int sec__time_file(const char *path, time_t *mtime);

/* Tests the file, then opens it read-only (for_write 0) or read-write (1) as a regular
 * file; writing follows no symbolic link anywhere in the path. *fd is the descriptor. */
int sec__open_file(const char *path, int for_write, int *fd);
/* Closes a descriptor of 0 or more and sets it to -1; always 0. */
int sec__close_file(int *fd);

/* The bounded whole-file locks; 30 with 2650-978 when the time is up, 23 on another
 * failure (also a negative descriptor). A write lock needs a descriptor open for writing. */
int sec__readlock_file(int fd, const char *routine);
int sec__writelock_file(int fd, const char *routine);
/* Removes the lock, repeating while interrupted; 0 or 23. */
int sec__unlock_file(int fd, const char *routine);

/* lseek; *new_offset (may be null) receives the new offset; 23 on failure. */
int sec__seek_in_file(int fd, off_t offset, int whence, const char *routine, off_t *new_offset);
/* Writes every byte at the current offset, continuing partial writes and retrying
 * EINTR and EAGAIN; ENOSPC gives 21 with 2650-960, another failure 23. */
int sec__write_to_file(const char *path, int fd, const void *bytes, size_t length,
                       const char *routine);
/* Tests the file, then changes its mode without following a symbolic link: denied
 * (EPERM, EACCES, EROFS) 12, missing 21, ENOMEM 6, other 23. */
int sec__change_file_perms(const char *path, mode_t mode);

/* ---- Code sets ------------------------------------------------------------------------ */

/* The process-wide converters between the locale's code set and UTF-8, opened on first
 * use and kept open. */
extern cu_iconv_t hto_utf8_hdl;
extern cu_iconv_t hfrom_utf8_hdl;

/* Opens, unless open, the converter to UTF-8 and then the one from UTF-8 of the current
 * locale's code set (nl_langinfo(CODESET); the locale is not changed). */
int sec__setup_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8);
/* Opens one converter (direction 0 to UTF-8, 1 from UTF-8): 6 out of memory, 14 a code
 * set that cannot be converted, 26 after five attempts that failed otherwise. */
int sec__open_utf8_hdl(const char *codeset, int direction, cu_iconv_t *handle);
/* Closes and clears the given handles (either may be null). */
void sec__close_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8);
/* Converts a string of `length` bytes with its NUL into a new one (*out, freed with
 * free; *out_length counts its NUL), setting up the process-wide converters first.
 * 6 out of memory, 23 an internal failure, 26 text that cannot be converted. */
int sec__conv_str_to_utf8(const char *in, unsigned int length, char **out,
                          unsigned int *out_length);
int sec__conv_utf8_to_str(const char *in, unsigned int length, char **out,
                          unsigned int *out_length);

/* ---- The trusted host list ------------------------------------------------------------ */

/* A record of the list held in memory: the seven header words in host order, then the
 * name in UTF-8 (thl_namelen bytes), a zero byte and the identifier (thl_idlen bytes).
 * The memory is thl_recsize bytes (at least sizeof the record); free it with
 * sec__free_thl_entry. On disk the words are big-endian:
 *   0 thl_recsize  slot size, counting this field     16 thl_idtype  host key method
 *   4 thl_length   record now in the slot, 0 struck   20 thl_idlen   identifier length I
 *   8 thl_magic    C5 EC 00 01                        24 thl_namelen name length N
 *  12 thl_active   2 active, 1 deactivated            28 name, 00, identifier */
typedef struct sec_thl_entry_s {
    zt_uint32_t thl_recsize;
    zt_uint32_t thl_length;
    zt_uint32_t thl_magic;
    zt_uint32_t thl_active;
    zt_uint32_t thl_idtype;
    zt_uint32_t thl_idlen;
    zt_uint32_t thl_namelen;
    unsigned char thl_nameid[1];
} sec_thl_entry_t;

#define SEC_THL_HEADER 28u
#define SEC_THL_ACTIVE 2u
#define SEC_THL_INACTIVE 1u

/* Wipes and frees a record and sets *entry null. */
void sec__free_thl_entry(sec_thl_entry_t **entry);

/* The list's file name in new memory (*name null on entry; freed with free). */
int sec__get_thl_filename(char **name);
/* A new active record for the host (its name converted to UTF-8) and the token's key. */
int sec__create_thl_entry(const char *name, sec_host_token_t token, sec_thl_entry_t **entry);
/* Reads the record at the current offset (*entry null on entry); at the end of the file
 * returns 0 with *entry null. *length is the slot size. A slot below 28 bytes, beyond
 * the end of the file, or whose record does not fit in it gives 21 with 2650-959. */
int sec__read_entry_from_thl(int fd, sec_thl_entry_t **entry, int *length);
/* The active record of the host, the file positioned at its start; 16 with 2650-949. */
int sec__find_host_in_thl(const char *name, int fd, sec_thl_entry_t **entry);
/* Writes the record at the current offset: whole at the end of the file, else into the
 * slot found there (keeping its size; the record must fit). The offset is restored. */
int sec__write_host_to_thl(const sec_thl_entry_t *entry, const char *path, int fd);
/* Marks the record at the current offset deactivated; the offset is restored. */
int sec__deactivate_thl_entry(const char *path, int fd);
/* Strikes out the record at the current offset (length 0, bytes 16 to the end of its
 * slot of `slot` bytes zeroed); the offset is restored. */
int sec__strikeout_thl_entry(zt_uint32_t slot, const char *path, int fd);
/* Replaces the found record (the file positioned at it) by the new one: deactivated and
 * struck out, then the new record written into its slot, or appended when it is larger. */
int sec__replace_host_in_thl(const sec_thl_entry_t *found, const sec_thl_entry_t *entry,
                             const char *path, int fd);
/* The one routine that changes the list: mode 0 deactivates the host's record, mode 1
 * stores the record (replacing the host's or appending). The change is made in a copy
 * beside the list, synced and renamed over it under the exclusive lock. */
int sec__modify_thl(const char *name, const sec_thl_entry_t *entry, int mode);
/* A new token from a record's method and identifier. */
int sec__create_token_from_entry(const sec_thl_entry_t *entry, sec_host_token_t *token);

/* ---- Host key files ------------------------------------------------------------------- */

/* A host key file, in this host's byte order: kf_magic (01 00 EC C5 on disk), kf_type
 * (the method), kf_length K, then the K key bytes. */
typedef struct sec_kfdata_s {
    zt_uint32_t kf_magic;
    zt_uint32_t kf_type;
    zt_uint32_t kf_length;
} sec_kfdata_t;

#define SEC_KF_HEADER 12u
#define SEC_KF_MAX_KEY 259u /* the largest key: an RSA-1024 private key */

/* The private (1) or public (2) key file name in new memory (*name null on entry). */
int sec__get_keyfile_name(int which, char **name);
/* Writes the token into a host key file open for writing (from offset 0; the file is cut
 * after the key). ENOSPC gives 21. */
int sec__record_hostid_token(sec_host_token_t token, const char *path, int fd);
/* A new token {8 + K, magic, method, key}. */
int sec__create_hostid_token(const unsigned char *key, int key_length, unsigned int method,
                             sec_host_token_t *token);
/* Generates a key pair of the method: new private and public key values. */
int sec__create_localhost_hostids(unsigned int method, unsigned char **private_key,
                                  int *private_length, unsigned char **public_key,
                                  int *public_length);
int sec__create_rsa_private_key(int bits, unsigned char **key, int *length);
int sec__create_rsa_public_key(int bits, const unsigned char *private_key, int private_length,
                               unsigned char **key, int *length);

/* ---- Typed key files -------------------------------------------------------------------
 * Header, big-endian on disk:
 *   0 sth_magic C5 EC F0 01   8 sth_count records   16 sth_first offset of the first (24)
 *   4 sth_ktype key type     12 sth_lastv active     20 sth_fsize bytes of all records
 * then the records back to back: type, version, length L (4 bytes each), L value bytes. */
typedef struct sec_tkfhdr_s {
    zt_uint32_t sth_magic;
    zt_uint32_t sth_ktype;
    zt_int32_t sth_count;
    zt_int32_t sth_lastv;
    zt_int32_t sth_first;
    zt_int32_t sth_fsize;
} sec_tkfhdr_t;

#define SEC_TKF_MAGIC 0xC5ECF001u
#define SEC_TKF_HEADER 24
#define SEC_TKF_RECORD 12 /* the record's three words */
#define SEC_TKF_MODE 0600

/* 1 for one of the six key type codes, else 0. */
int sec__typedkf_check_type(zt_uint32_t type);
/* Creates the file (mode 0600) holding the empty header of the type. The header is
 * written into a file beside it that is then linked into place, so no reader meets a
 * file without a header; an existing file is left alone (0). */
int sec__typedkf_v1create(const char *path, zt_uint32_t type);
/* Writes the header at offset 0; *offset (may be null) receives 24. */
int sec__typedkf_write_v1hdr(const char *path, int fd, const sec_tkfhdr_t *header,
                             off_t *offset);
/* Reads and checks the header, leaving the file right after it: 21 with 2650-996. */
int sec__typedkf_read_hdr(const char *path, int fd, sec_tkfhdr_t *header);
/* Reads the record at the current offset into key (type, version, length, value in new
 * memory, no schedule). 21 when it cannot be read whole or its length is impossible. */
int sec__typedkf_read_v1key(const char *path, int fd, sec_key_t key);
/* Writes the record at the current offset; *offset (may be null) receives the offset
 * after it. A failing value write cuts the file back to the record's start. */
int sec__typedkf_write_v1key(const char *path, int fd, sec_key_t key, off_t *offset);
/* The schedule of a symmetric typed key: its length in bytes and the bytes, both owned
 * by the key. */
typedef struct sec_key_schedule_s {
    zt_int32_t length;
    void *bytes;
} sec_key_schedule_t;

/* Wipes and frees a key's value and schedule and clears all five fields (null is
 * accepted). */
void sec__typedkf_free_key(sec_key_t key);
/* Frees every record in the first `bytes` bytes of the array, then wipes those bytes. */
void sec__typedkf_free_list(sec_key_desc *keys, size_t bytes);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(__builtin_offsetof(sec_thl_entry_t, thl_nameid) == 28, "name at byte 28");
ZT_STATIC_ASSERT(sizeof(sec_kfdata_t) == 12, "host key file header is 12 bytes");
ZT_STATIC_ASSERT(sizeof(sec_tkfhdr_t) == 24, "typed key file header is 24 bytes");

#endif /* ZTSEC_HAS_INT_H */
