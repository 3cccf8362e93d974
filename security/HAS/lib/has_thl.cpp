// The trusted host list: big-endian records in slots that keep their size for ever. A
// lookup scans from the start for the first active record of the name; a change never
// edits the list in place but works on a copy beside it, which is synced and renamed
// over the list while the exclusive lock on the old list is held.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cu_error.h>

#include "has_cpp.h"

using namespace zt::has;

namespace {

constexpr const char *kThlVariable = "ZTSEC_TESTING_THL_FILE";

// Memory for a record is never smaller than the fixed structure, so a short record can still be
// reached through every field. Freeing recomputes this size from thl_recsize, hence that field
// must not change once an entry has been allocated.
size_t allocation_of(size_t recsize)
{
    return recsize < sizeof(sec_thl_entry_t) ? sizeof(sec_thl_entry_t) : recsize;
}

// The memory comes zero-filled, and sec__create_thl_entry relies on that for the NUL between name
// and identifier. The result is null when memory runs out.
sec_thl_entry_t *new_entry(size_t recsize)
{
    return static_cast<sec_thl_entry_t *>(calloc(1, allocation_of(recsize)));
}

int corrupted()
{
    return raise(MSS_S_FILE_BAD, M_CORRUPT, kListModeInsert);
}

// The record's thl_length bytes as they go to disk, with `recsize` in the first word.
void encode(const sec_thl_entry_t *e, zt_uint32_t recsize, unsigned char *out)
{
    // This is the order on disk: slot size at byte 0, record length at 4, magic at 8, active flag
    // at 12, identifier type at 16, identifier length at 20, name length at 24. The bare offsets
    // 4, 12 and 16 used further down depend on it.
    const zt_uint32_t words[] = {recsize,       e->thl_length, e->thl_magic, e->thl_active,
                                 e->thl_idtype, e->thl_idlen,  e->thl_namelen};
    for (size_t i = 0; i < 7; ++i)
        store_be32(out + 4 * i, words[i]);
    // The subtraction needs a thl_length of at least the header size, which sec__write_host_to_thl
    // checks before it calls here.
    memcpy(out + SEC_THL_HEADER, e->thl_nameid, e->thl_length - SEC_THL_HEADER);
}

// Writes bytes at an offset and puts the file offset back where it was.
int write_at(const char *path, int fd, off_t at, const void *bytes, size_t length,
             const char *routine)
{
    off_t here;
    int rc = sec__seek_in_file(fd, 0, SEEK_CUR, routine, &here);
    if (rc == 0)
        rc = sec__seek_in_file(fd, at, SEEK_SET, routine, nullptr);
    if (rc == 0)
        rc = sec__write_to_file(path, fd, bytes, length, routine);
    // The way back is tried after a failed write too, because callers count on still standing at
    // the record's start. The write's error takes precedence over the seek's.
    const int back = sec__seek_in_file(fd, here, SEEK_SET, routine, nullptr);
    return rc != 0 ? rc : back;
}

// A token starts with two big-endian words, magic and method, so fewer than 8 bytes cannot be one.
// A length of exactly 8 passes and means an empty key.
bool usable_token(sec_host_token_t token)
{
    return token != nullptr && token->length >= 8 && token->value != nullptr;
}

// Copies the whole list into the replacement, which is left positioned at its start.
int copy_list(int from, int to, const char *path, const char *routine)
{
    int rc = sec__seek_in_file(from, 0, SEEK_SET, routine, nullptr);
    unsigned char chunk[8192];
    while (rc == 0) {
        const ssize_t n = read_full(from, chunk, sizeof chunk);
        if (n < 0)
            return internal("read", errno, routine);
        if (n == 0)
            break;
        rc = sec__write_to_file(path, to, chunk, static_cast<size_t>(n), routine);
    }
    return rc != 0 ? rc : sec__seek_in_file(to, 0, SEEK_SET, routine, nullptr);
}

// The change itself, applied to the copy: deactivate (mode 0) or store (mode 1).
int apply_change(const char *name, const sec_thl_entry_t *entry, int mode, const char *path,
                 int fd)
{
    sec_thl_entry_t *found = nullptr;
    // A successful lookup leaves the copy positioned at the start of the record found, and both
    // the deactivation and the replacement work from that offset. In mode 0 an unknown host stays
    // an error, so deleting a name that is not listed fails and the copy is not committed.
    int rc = sec__find_host_in_thl(name, fd, &found);
    if (mode == 0) {
        if (rc == 0)
            rc = sec__deactivate_thl_entry(path, fd);
    } else if (rc == 0) {
        rc = sec__replace_host_in_thl(found, entry, path, fd);
    } else if (rc == SEC_S_HOST_ERR) {
        // Storing an unknown host appends it. The seek to the end matters: sec__write_host_to_thl
        // appends only when the offset equals the file's end, and would otherwise take the current
        // position for a slot to reuse.
        off_t here;
        rc = sec__seek_in_file(fd, 0, SEEK_CUR, "sec__modify_thl", &here);
        if (rc == 0)
            rc = sec__seek_in_file(fd, 0, SEEK_END, "sec__modify_thl", nullptr);
        if (rc == 0)
            rc = sec__write_host_to_thl(entry, path, fd);
        if (rc == 0)
            rc = sec__seek_in_file(fd, here, SEEK_SET, "sec__modify_thl", nullptr);
        if (rc == 0)
            cu_set_no_error_1(); // the host's absence was expected
    }
    sec__free_thl_entry(&found);
    return rc;
}

} // namespace

extern "C" {

void sec__free_thl_entry(sec_thl_entry_t **entry)
{
    // Null and an already freed entry are accepted and the pointer is cleared, so callers can
    // release on every path without testing first.
    if (entry != nullptr && *entry != nullptr) {
        sec__safe_free(*entry, allocation_of((*entry)->thl_recsize));
        *entry = nullptr;
    }
}

// The name is handed over in memory that the caller releases with free.
int sec__get_thl_filename(char **name)
{
    return file_name(kThlVariable, SEC_THL_DEFAULT_FILE, name, "sec__get_thl_filename");
}

// Builds an active record in memory from a host name and its token; nothing is written to disk.
// The caller owns the entry and releases it with sec__free_thl_entry.
int sec__create_thl_entry(const char *name, sec_host_token_t token, sec_thl_entry_t **entry)
{
    static const char routine[] = "sec__create_thl_entry";
    if (name == nullptr || *name == '\0')
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, name);
    if (!usable_token(token))
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, token);
    if (entry == nullptr || *entry != nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, entry);
    char *utf8 = nullptr;
    size_t n = 0;
    int rc = name_to_utf8(name, &utf8, &n);
    if (rc != 0)
        return rc;
    const size_t id = static_cast<size_t>(token->length) - 8;
    // Header, name, a NUL and the identifier, which is the token without its two leading words.
    // For the name "alpha" and a token of 77 bytes that is 28 + 5 + 1 + 69 = 103.
    const size_t size = SEC_THL_HEADER + n + 1 + id;
    // Sizes above INT32_MAX are refused as lack of memory, because record sizes are reported
    // through an int.
    sec_thl_entry_t *e = size <= INT32_MAX ? new_entry(size) : nullptr;
    if (e == nullptr) {
        free(utf8);
        return no_memory(routine, size);
    }
    const auto *data = static_cast<const unsigned char *>(token->value);
    // A new record fills its slot exactly; the two sizes differ only once a shorter record is
    // stored in an older, larger slot.
    e->thl_recsize = e->thl_length = static_cast<zt_uint32_t>(size);
    e->thl_magic = SEC_HOSTID_MAGIC;
    e->thl_active = SEC_THL_ACTIVE;
    e->thl_idtype = load_be32(data + 4);
    e->thl_idlen = static_cast<zt_uint32_t>(id);
    e->thl_namelen = static_cast<zt_uint32_t>(n);
    memcpy(e->thl_nameid, utf8, n);
    memcpy(e->thl_nameid + n + 1, data + 8, id);
    free(utf8);
    *entry = e;
    return 0;
}

// Reads the record at the current offset and leaves the offset behind its slot. The end of the
// list is no error: the result is 0 with *entry still null and *length 0, which is how a scan
// knows when to stop.
int sec__read_entry_from_thl(int fd, sec_thl_entry_t **entry, int *length)
{
    static const char routine[] = "sec__read_entry_from_thl";
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, static_cast<uint64_t>(fd));
    if (entry == nullptr || *entry != nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, entry);
    if (length == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, length);
    *length = 0;
    unsigned char word[4];
    const ssize_t got = read_full(fd, word, sizeof word);
    if (got < 0)
        return internal("read", errno, routine);
    if (got == 0)
        return 0;
    const zt_uint32_t recsize = load_be32(word);
    struct stat st;
    const off_t here = lseek(fd, 0, SEEK_CUR);
    // The offset already stands behind the size word, so recsize - 4 bytes must remain. In a file
    // holding one 103-byte record, 99 are needed and 99 are left. The header test comes first
    // because it keeps recsize - 4 from wrapping around.
    if (got != 4 || recsize < SEC_THL_HEADER || fstat(fd, &st) != 0 || here < 0 ||
        recsize - 4 > static_cast<uint64_t>(st.st_size - here))
        return corrupted(); // a size beyond the file is never allocated
    Bytes rest(recsize - 4);
    if (!rest)
        return no_memory(routine, recsize);
    if (read_full(fd, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size()))
        return corrupted();
    sec_thl_entry_t *e = new_entry(recsize);
    if (e == nullptr)
        return no_memory(routine, recsize);
    e->thl_recsize = recsize;
    zt_uint32_t *words[] = {&e->thl_length, &e->thl_magic,  &e->thl_active,
                            &e->thl_idtype, &e->thl_idlen, &e->thl_namelen};
    for (size_t i = 0; i < 6; ++i)
        *words[i] = load_be32(rest.data() + 4 * i);
    memcpy(e->thl_nameid, rest.data() + 24, recsize - SEC_THL_HEADER);
    // The sum is taken in 64 bits so that huge name and identifier lengths cannot wrap to a small
    // value and pass. Users of the entry then index thl_nameid by these lengths without checking
    // again.
    const uint64_t needed = uint64_t(SEC_THL_HEADER) + 1 + e->thl_namelen + e->thl_idlen;
    // Length 0 marks a struck-out slot. It is returned as an entry, not refused, so that a scan
    // can step over it by its slot size.
    if (e->thl_length > recsize || (e->thl_length != 0 && needed > e->thl_length)) {
        sec__free_thl_entry(&e);
        return corrupted();
    }
    *entry = e;
    *length = static_cast<int>(recsize);
    return 0;
}

// On success the file offset is back at the start of the record found, ready for a change in
// place, and the caller owns *entry. Without a match the result is SEC_S_HOST_ERR, also for an
// empty list.
int sec__find_host_in_thl(const char *name, int fd, sec_thl_entry_t **entry)
{
    static const char routine[] = "sec__find_host_in_thl";
    if (name == nullptr || *name == '\0')
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, name);
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, static_cast<uint64_t>(fd));
    if (entry == nullptr || *entry != nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, entry);
    char *utf8 = nullptr;
    size_t n = 0;
    int rc = name_to_utf8(name, &utf8, &n);
    if (rc != 0)
        return rc;
    rc = sec__seek_in_file(fd, 0, SEEK_SET, routine, nullptr);
    while (rc == 0) {
        off_t start;
        rc = sec__seek_in_file(fd, 0, SEEK_CUR, routine, &start);
        sec_thl_entry_t *e = nullptr;
        int size = 0;
        if (rc == 0)
            rc = sec__read_entry_from_thl(fd, &e, &size);
        if (rc != 0)
            break;
        if (e == nullptr) {
            rc = raise(SEC_S_HOST_ERR, M_NO_HOST, name);
            break;
        }
        // Struck-out and deactivated records are passed over, so an old record of the same name
        // does not hide a newer active one further on. Lengths are compared before the bytes, so
        // "alpha" does not match "alpha2".
        if (e->thl_length != 0 && e->thl_active != SEC_THL_INACTIVE && e->thl_namelen == n &&
            memcmp(e->thl_nameid, utf8, n) == 0) {
            rc = sec__seek_in_file(fd, start, SEEK_SET, routine, nullptr);
            if (rc == 0)
                *entry = e;
            else
                sec__free_thl_entry(&e);
            break;
        }
        sec__free_thl_entry(&e);
    }
    free(utf8);
    return rc;
}

// Stores a record at the current offset, which decides how: at the end of the file it is appended
// with a slot of its own length, anywhere else it goes into the slot that starts there. The offset
// is the same afterwards.
int sec__write_host_to_thl(const sec_thl_entry_t *entry, const char *path, int fd)
{
    static const char routine[] = "sec__write_host_to_thl";
    if (entry == nullptr || entry->thl_magic != SEC_HOSTID_MAGIC ||
        entry->thl_length < SEC_THL_HEADER || entry->thl_length > entry->thl_recsize)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, entry);
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, static_cast<uint64_t>(fd));
    off_t here, end;
    int rc = sec__seek_in_file(fd, 0, SEEK_CUR, routine, &here);
    if (rc == 0)
        rc = sec__seek_in_file(fd, 0, SEEK_END, routine, &end);
    if (rc == 0)
        rc = sec__seek_in_file(fd, here, SEEK_SET, routine, nullptr);
    if (rc != 0)
        return rc;
    Bytes bytes(entry->thl_length);
    if (!bytes)
        return no_memory(routine, entry->thl_length);
    if (here == end) {
        encode(entry, entry->thl_length, bytes.data());
        return write_at(path, fd, here, bytes.data(), bytes.size(), routine);
    }
    // Reusing the slot found here: its size stays, the record must fit in it.
    unsigned char word[4];
    // The slot's size is taken from the file, not from the entry, whose thl_recsize describes only
    // its own memory. pread leaves the offset alone. A slot of 103 bytes takes a record of 103 or
    // less.
    if (pread(fd, word, 4, here) != 4 || load_be32(word) < entry->thl_length)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, entry);
    encode(entry, load_be32(word), bytes.data());
    // The size word is left out of the write. Were it shrunk to the new record's length, the next
    // read would start inside the slot instead of at the following record.
    return write_at(path, fd, here + 4, bytes.data() + 4, bytes.size() - 4, routine);
}

// Expects the offset at the start of a record, where sec__find_host_in_thl leaves it, and
// overwrites only the active flag at byte 12. Name and identifier stay in the slot.
int sec__deactivate_thl_entry(const char *path, int fd)
{
    static const char routine[] = "sec__deactivate_thl_entry";
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, static_cast<uint64_t>(fd));
    off_t here;
    int rc = sec__seek_in_file(fd, 0, SEEK_CUR, routine, &here);
    unsigned char word[4];
    store_be32(word, SEC_THL_INACTIVE);
    return rc != 0 ? rc : write_at(path, fd, here + 12, word, sizeof word, routine);
}

// Empties the slot at the current offset but keeps its size, magic and active words, so that a
// scan can still step across it. `slot` is the full slot size, header included.
int sec__strikeout_thl_entry(zt_uint32_t slot, const char *path, int fd)
{
    static const char routine[] = "sec__strikeout_thl_entry";
    // This bound also keeps slot - 16 from wrapping around.
    if (slot < SEC_THL_HEADER)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, slot);
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, static_cast<uint64_t>(fd));
    off_t here;
    int rc = sec__seek_in_file(fd, 0, SEEK_CUR, routine, &here);
    const unsigned char zero_length[4] = {};
    if (rc == 0)
        rc = write_at(path, fd, here + 4, zero_length, sizeof zero_length, routine);
    // Everything from the identifier type to the slot's end is cleared: for a slot of 103 bytes,
    // 87 zeros covering bytes 16 to 102.
    Bytes zeros(slot - 16);
    if (rc == 0 && !zeros)
        rc = no_memory(routine, slot - 16);
    return rc != 0 ? rc : write_at(path, fd, here + 16, zeros.data(), zeros.size(), routine);
}

// The offset must be at the start of `found`. The old record is switched off and blanked in either
// case; only the place of the new one depends on its length.
int sec__replace_host_in_thl(const sec_thl_entry_t *found, const sec_thl_entry_t *entry,
                             const char *path, int fd)
{
    static const char routine[] = "sec__replace_host_in_thl";
    if (found == nullptr || found->thl_magic != SEC_HOSTID_MAGIC)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, found);
    if (entry == nullptr || entry->thl_magic != SEC_HOSTID_MAGIC)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, entry);
    int rc = sec__deactivate_thl_entry(path, fd);
    if (rc == 0)
        rc = sec__strikeout_thl_entry(found->thl_recsize, path, fd);
    // A record too long for the old slot goes to the end of the file. For "alpha", a 133-byte
    // identifier needs 28 + 5 + 1 + 133 = 167 bytes, more than a slot of 103, while a shorter one
    // is written where the old one stood.
    if (rc == 0 && found->thl_recsize < entry->thl_length)
        rc = sec__seek_in_file(fd, 0, SEEK_END, routine, nullptr);
    return rc != 0 ? rc : sec__write_host_to_thl(entry, path, fd);
}

// Mode 1 stores `entry` under the name and needs it non-null; mode 0 deactivates the name's record
// and ignores `entry`.
int sec__modify_thl(const char *name, const sec_thl_entry_t *entry, int mode)
{
    static const char routine[] = "sec__modify_thl";
    if (name == nullptr || *name == '\0')
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, name);
    if (mode != 0 && mode != 1)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 3, static_cast<uint64_t>(mode));
    if (mode == 1 && entry == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, entry);
    char *path = nullptr;
    int rc = sec__get_thl_filename(&path);
    if (rc == 0)
        rc = sec__setup_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
    if (rc != 0) {
        free(path);
        return rc;
    }
    int fd = -1;
    rc = open_current(
        path, &fd, routine,
        [&](int *out) {
            // The mode is changed before the open, and a failure there is returned without trying
            // to open.
            const int changed = sec__change_file_perms(path, 0644);
            return changed != 0 ? changed : sec__open_file(path, 1, out);
        },
        [&](int d) { return sec__writelock_file(d, routine); });
    if (rc == 0) {
        struct stat old;
        Replacement copy;
        rc = fstat(fd, &old) == 0 ? 0 : internal("fstat", errno, routine);
        if (rc == 0)
            rc = copy.create(path, SEC_THL_MODE, &old, routine);
        if (rc == 0)
            rc = copy_list(fd, copy.fd(), path, routine);
        if (rc == 0)
            rc = apply_change(name, entry, mode, path, copy.fd());
        // Reached only when copying and changing both succeeded, so a half-made copy does not
        // replace the list. The old list is unlocked after this step.
        if (rc == 0)
            rc = copy.commit(routine);
        const int unlocked = sec__unlock_file(fd, routine);
        if (rc == 0)
            rc = unlocked;
        sec__close_file(&fd);
    }
    if (rc != 0) {
        // The old list is still in place; give it back its resting mode.
        cu_error_t *saved = nullptr;
        // Changing the mode may raise an error of its own, so the first one is saved and made
        // current again for the caller to see.
        cu_get_error_1(&saved);
        sec__change_file_perms(path, SEC_THL_MODE);
        cu_pset_error_1(saved);
        cu_rel_error_1(saved);
    }
    free(path);
    return rc;
}

int sec__create_token_from_entry(const sec_thl_entry_t *entry, sec_host_token_t *token)
{
    static const char routine[] = "sec__create_token_from_entry";
    if (entry == nullptr || entry->thl_length == 0)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, entry);
    if (token == nullptr || *token != nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 2, token);
    // The identifier starts behind the name and its NUL. These lengths are not checked here;
    // sec__read_entry_from_thl has done so for entries that come from the list.
    return sec__create_hostid_token(entry->thl_nameid + entry->thl_namelen + 1,
                                    static_cast<int>(entry->thl_idlen), entry->thl_idtype, token);
}

} // extern "C"
