// The typed key file format: a big-endian header and key records back to back. The
// header is checked against the file's size before anything it counts is trusted, and a
// new file is born complete: its header is written beside it and linked into place.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "has_cpp.h"

using namespace zt::has;

namespace {

// Creates typed key files, reads and writes their header, and reads, writes and frees the key
// records behind it. Header and records are stored as big-endian words, so each writer's offsets
// must match its reader's. The header routines start from offset 0, while the record routines work
// at the descriptor's current position and advance it, so a caller walks the records one after
// another. A key read here owns its value until sec__typedkf_free_key releases it.
constexpr int kMinRecord = SEC_TKF_RECORD + 8; // the shortest key is 8 bytes

// error carries errno when a system call failed, and 0 when the file was too short or its contents
// were refused.
int header_failure(const char *path, const char *step, int error)
{
    return raise(MSS_S_FILE_BAD, M_TKF_CORRUPT, path, kKeyFileModeInsert, step, error);
}

// Values outside these groups end as an internal error under the name creat, whether open_beside,
// fsync or link failed.
int creation_failure(const char *path, int e, const char *routine)
{
    if (e == ENOENT || e == ENOTDIR || e == ELOOP)
        return raise(MSS_S_KEYFILE_MISSING, M_TKF_NO_DIR, routine, path, e);
    if (e == EACCES || e == EPERM || e == EROFS)
        return raise(MSS_S_KEYFILE_DENIED, M_TKF_DENIED, routine, path, e);
    if (e == ENOMEM)
        return no_memory(routine, 0);
    if (e == ENOSPC || e == EDQUOT)
        return raise(MSS_S_KEYFILE_MISSING, M_TKF_WRITE, routine, path);
    return internal("creat", e, routine);
}

} // namespace

namespace zt::has {

void release_schedule(sec_key_t key)
{
    if (key->schedule != nullptr) {
        auto *s = static_cast<sec_key_schedule_t *>(key->schedule);
        // A length that is not positive is passed as 0, since a negative one cast to size_t would
        // become huge.
        sec__safe_free(s->bytes, s->length > 0 ? static_cast<size_t>(s->length) : 0);
        sec__safe_free(s, sizeof *s);
        key->schedule = nullptr;
    }
}

} // namespace zt::has

extern "C" {

int sec__typedkf_check_type(zt_uint32_t type)
{
    switch (type) {
    case SEC_KT_DES_CBC:
    case SEC_KT_DES_MD5:
    case SEC_KT_3DES_MD5:
    case SEC_KT_AES256_MD5:
    case SEC_KT_RSA512_SHA:
    case SEC_KT_RSA1024_SHA:
        return 1;
    default:
        return 0;
    }
}

// Overwrites the header in place and leaves the records alone. The fields are stored unchecked, so
// the caller must supply values that sec__typedkf_read_hdr will accept.
int sec__typedkf_write_v1hdr(const char *path, int fd, const sec_tkfhdr_t *header,
                             off_t *offset)
{
    static const char routine[] = "sec__typedkf_write_v1hdr";
    if (header == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, header);
    unsigned char bytes[SEC_TKF_HEADER];
    const zt_uint32_t words[] = {header->sth_magic,
                                 header->sth_ktype,
                                 static_cast<zt_uint32_t>(header->sth_count),
                                 static_cast<zt_uint32_t>(header->sth_lastv),
                                 static_cast<zt_uint32_t>(header->sth_first),
                                 static_cast<zt_uint32_t>(header->sth_fsize)};
    for (size_t i = 0; i < 6; ++i)
        store_be32(bytes + 4 * i, words[i]);
    int rc = sec__seek_in_file(fd, 0, SEEK_SET, routine, nullptr);
    if (rc == 0)
        rc = sec__write_to_file(path, fd, bytes, sizeof bytes, routine);
    if (rc == 0 && offset != nullptr)
        *offset = SEC_TKF_HEADER;
    return rc;
}

// Returns 0 also when path already exists; that file's header is not looked at, so its type may
// differ from the one asked for.
int sec__typedkf_v1create(const char *path, zt_uint32_t type)
{
    static const char routine[] = "sec__typedkf_v1create";
    if (path == nullptr || *path == '\0')
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, path);
    if (!sec__typedkf_check_type(type))
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, type);
    Replacement fresh;
    const int e = fresh.open_beside(path, SEC_TKF_MODE, nullptr);
    if (e != 0)
        return creation_failure(path, e, routine);
    // No keys, last version -1, and 0 bytes of records right behind the header, which passes the
    // checks of sec__typedkf_read_hdr.
    const sec_tkfhdr_t header = {SEC_TKF_MAGIC, type, 0, -1, SEC_TKF_HEADER, 0};
    int rc = sec__typedkf_write_v1hdr(path, fresh.fd(), &header, nullptr);
    if (rc == MSS_S_FILE_BAD) // the write routine's "no space"
        return raise(MSS_S_KEYFILE_MISSING, M_TKF_WRITE, routine, path);
    if (rc != 0)
        return rc;
    // The header must reach the disk before the link gives it its final name, or a crash could
    // leave path naming an incomplete file.
    if (fsync(fresh.fd()) != 0)
        return creation_failure(path, errno, routine);
    // link() never replaces: a file another process created meanwhile is kept.
    if (link(fresh.name(), path) != 0 && errno != EEXIST)
        return creation_failure(path, errno, routine);
    return 0; // the name beside it goes with `fresh`
}

int sec__typedkf_read_hdr(const char *path, int fd, sec_tkfhdr_t *header)
{
    if (header == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__typedkf_read_hdr", 3, header);
    if (lseek(fd, 0, SEEK_SET) != 0)
        return header_failure(path, "sec__typedkf_read_hdr(1)", errno);
    unsigned char bytes[SEC_TKF_HEADER];
    ssize_t got = read_full(fd, bytes, 4);
    if (got != 4)
        return header_failure(path, "sec__typedkf_read_hdr(1)", got < 0 ? errno : 0);
    if (load_be32(bytes) != SEC_TKF_MAGIC)
        return header_failure(path, "sec__typedkf_read_hdr(2)", 0);
    got = read_full(fd, bytes + 4, SEC_TKF_HEADER - 4);
    if (got != SEC_TKF_HEADER - 4)
        return header_failure(path, "sec__typedkf_read_hdr(3)", got < 0 ? errno : 0);
    // Decoded into a local copy, so *header stays unchanged when a check fails.
    sec_tkfhdr_t h;
    h.sth_magic = load_be32(bytes);
    h.sth_ktype = load_be32(bytes + 4);
    h.sth_count = static_cast<zt_int32_t>(load_be32(bytes + 8));
    h.sth_lastv = static_cast<zt_int32_t>(load_be32(bytes + 12));
    h.sth_first = static_cast<zt_int32_t>(load_be32(bytes + 16));
    h.sth_fsize = static_cast<zt_int32_t>(load_be32(bytes + 20));
    struct stat st;
    if (fstat(fd, &st) != 0)
        return header_failure(path, "sec__typedkf_read_hdr(3)", errno);
    // What the header counts must lie inside the file: the records of sth_fsize bytes
    // from sth_first, each of them at least 20 bytes long.
    const int64_t size = st.st_size;
    // Sum and product are taken in 64 bits so that large header values cannot wrap. With records
    // from 24 in a file of 64 bytes, sth_fsize may be at most 40, which allows a count of 2 (2 *
    // 20 = 40) and refuses 3 (60).
    if (!sec__typedkf_check_type(h.sth_ktype) || h.sth_count < 0 ||
        h.sth_first < SEC_TKF_HEADER || h.sth_fsize < 0 ||
        int64_t(h.sth_first) + h.sth_fsize > size ||
        int64_t(h.sth_count) * kMinRecord > h.sth_fsize)
        return header_failure(path, "sec__typedkf_read_hdr(3)", 0);
    *header = h;
    return 0;
}

// Reads type, version and length, then the key bytes, and ends at the next record. The key's
// former value and schedule are overwritten without being freed, so pass one that holds neither.
int sec__typedkf_read_v1key(const char *path, int fd, sec_key_t key)
{
    static const char routine[] = "sec__typedkf_read_v1key";
    if (key == nullptr)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, key);
    unsigned char bytes[SEC_TKF_RECORD];
    ssize_t got = read_full(fd, bytes, sizeof bytes);
    if (got != static_cast<ssize_t>(sizeof bytes))
        return header_failure(path, routine, got < 0 ? errno : 0);
    const zt_int32_t length = static_cast<zt_int32_t>(load_be32(bytes + 8));
    // The length comes from the file, so it is bounded before it sizes the allocation.
    if (length <= 0 || length > static_cast<zt_int32_t>(SEC_KF_MAX_KEY))
        return header_failure(path, routine, 0);
    auto *value = static_cast<unsigned char *>(malloc(static_cast<size_t>(length)));
    if (value == nullptr)
        return no_memory(routine, static_cast<uint64_t>(length));
    got = read_full(fd, value, static_cast<size_t>(length));
    if (got != length) {
        sec__safe_free(value, static_cast<size_t>(length));
        return header_failure(path, routine, got < 0 ? errno : 0);
    }
    key->type = load_be32(bytes);
    key->version = static_cast<zt_int32_t>(load_be32(bytes + 4));
    key->length = length;
    key->value = value;
    key->schedule = nullptr;
    return 0;
}

// The current position must be the end of the file, since a failed write cuts off everything from
// there on. The header's count and size are not updated here. For a 16-byte key written at 24,
// *offset becomes 24 + 12 + 16 = 52.
int sec__typedkf_write_v1key(const char *path, int fd, sec_key_t key, off_t *offset)
{
    static const char routine[] = "sec__typedkf_write_v1key";
    if (key == nullptr || key->value == nullptr || key->length <= 0)
        return bad_param(SEC_S_ARGS_ERR, routine, 3, key);
    off_t start;
    int rc = sec__seek_in_file(fd, 0, SEEK_CUR, routine, &start);
    if (rc != 0)
        return rc;
    unsigned char bytes[SEC_TKF_RECORD];
    store_be32(bytes, key->type);
    store_be32(bytes + 4, static_cast<zt_uint32_t>(key->version));
    store_be32(bytes + 8, static_cast<zt_uint32_t>(key->length));
    rc = sec__write_to_file(path, fd, bytes, sizeof bytes, routine);
    if (rc == 0)
        rc = sec__write_to_file(path, fd, key->value, static_cast<size_t>(key->length), routine);
    if (rc != 0) {
        (void)!ftruncate(fd, start); // the file as it was before the record
        // Out of space arrives as the status that header_failure uses for a corrupt file, so it is
        // changed before the caller sees it.
        return rc == MSS_S_FILE_BAD ? raise(MSS_S_KEYFILE_MISSING, M_TKF_WRITE, routine, path)
                                    : rc;
    }
    if (offset != nullptr)
        *offset = start + SEC_TKF_RECORD + key->length;
    return 0;
}

// Releases what the key owns, not the descriptor itself. The length is cleared only after it has
// sized the free, and the null pointers make a repeated call harmless.
void sec__typedkf_free_key(sec_key_t key)
{
    if (key == nullptr)
        return;
    if (key->value != nullptr)
        sec__safe_free(key->value, key->length > 0 ? static_cast<size_t>(key->length) : 0);
    release_schedule(key);
    key->type = 0;
    key->version = 0;
    key->length = 0;
    key->value = nullptr;
    key->schedule = nullptr;
}

// bytes is the size of the array, not the number of keys. The array is wiped, but its storage
// stays with the caller.
void sec__typedkf_free_list(sec_key_desc *keys, size_t bytes)
{
    if (keys == nullptr)
        return;
    for (size_t i = 0; i < bytes / sizeof(sec_key_desc); ++i)
        sec__typedkf_free_key(&keys[i]);
    explicit_bzero(keys, bytes);
}

} // extern "C"
