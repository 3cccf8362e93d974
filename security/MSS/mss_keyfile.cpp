// Typed key files: read one version or all of them, append a version, delete one. Every
// routine holds the file under its lock only once it knows the lock is on the file the
// path names now. Appending writes in place (a failed record is cut off again); deleting
// writes the whole new file beside the old one and renames it in, so a crash leaves one
// complete file or the other.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mss_internal.h"

using namespace zt::mss;
using zt::has::open_current;
using zt::has::Replacement;

namespace {

// A key record read from the file, released (wiped) unless handed on.
struct Record {
    // Starts zeroed because the destructor also runs on a record that was never read, and it must
    // find no pointers to release.
    sec_key_desc key = {};
    Record() = default;
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() { sec__typedkf_free_key(&key); }
    // Copies the struct with its pointers and clears the original, so the caller becomes the owner
    // and the destructor has nothing left to release.
    sec_key_desc release()
    {
        sec_key_desc k = key;
        key = {};
        return k;
    }
};

// An open key file; closing drops the lock.
struct KeyFile {
    int fd = -1;
    sec_tkfhdr_t header = {};
    KeyFile() = default;
    KeyFile(const KeyFile &) = delete;
    KeyFile &operator=(const KeyFile &) = delete;
    ~KeyFile() { sec__close_file(&fd); }
};

// The scan stops after PATH_MAX bytes. That limit counts the terminating NUL, so the longest
// accepted path has PATH_MAX - 1 characters.
bool path_usable(const char *path)
{
    return path != nullptr && *path != '\0' && strnlen(path, PATH_MAX) < PATH_MAX;
}

// The readers' and the deleter's view of a failed file test or open.
int file_result(int rc, const char *call, const char *path, const char *routine)
{
    // A result may pass through here only once: an already translated MSS_S_KEYFILE_MISSING would
    // fall to the default and come out as SEC_S_INTERNAL_ERR. That is why open_keyfile returns the
    // result of open_current as it is.
    switch (rc) {
    case 0:
        return 0;
    case MSS_S_FILE_BAD:
        return raise(MSS_S_KEYFILE_MISSING, M_KF_MISSING, routine, path);
    case MSS_S_FILE_DENIED:
        return raise(MSS_S_KEYFILE_DENIED, M_KF_DENIED, routine, path);
    case SEC_S_MEMORY_ERR:
        return raise(SEC_S_MEMORY_ERR, M_KF_NO_MEMORY, routine, 0);
    default:
        return raise(SEC_S_INTERNAL_ERR, M_KF_INTERNAL, call, rc, routine);
    }
}

int lock_result(int rc, bool write, const char *path, const char *routine)
{
    if (rc == MSS_S_LOCK)
        return raise(MSS_S_LOCK, M_KF_LOCK, write ? "sec__typedkf_writelock" : "sec__typedkf_readlock",
                     path);
    return rc == 0 ? 0 : raise(SEC_S_INTERNAL_ERR, M_KF_INTERNAL, "fcntl", rc, routine);
}

// Test, open, lock and header of a reader (write false) or of the deleter (write true).
int open_keyfile(const char *path, bool write, const char *routine, KeyFile &kf)
{
    int rc = file_result(sec__test_file(path), "sec__test_file", path, routine);
    if (rc == 0)
        rc = open_current(
            path, &kf.fd, routine,
            [&](int *fd) {
                return file_result(sec__open_file(path, write, fd), "sec__open_file", path,
                                   routine);
            },
            [&](int fd) {
                return lock_result(write ? sec__writelock_file(fd, routine)
                                         : sec__readlock_file(fd, routine),
                                   write, path, routine);
            });
    // The header is read only after the lock is held, so the count, offsets and active version
    // used later describe the locked contents.
    return rc != 0 ? rc : sec__typedkf_read_hdr(path, kf.fd, &kf.header);
}

// The writer: a missing file is created; other failures keep the file routines' errors.
int open_for_append(const char *path, zt_uint32_t type, const char *routine, KeyFile &kf)
{
    // The type matters only when the file has to be created here. For an existing file, append
    // compares the key's type with the header.
    int rc = sec__test_file(path);
    if (rc == MSS_S_FILE_BAD)
        rc = sec__typedkf_v1create(path, type);
    if (rc == 0)
        rc = open_current(
            path, &kf.fd, routine,
            [&](int *fd) {
                const int opened = sec__open_file(path, 1, fd);
                // Only these two codes are translated; unlike in file_result, anything else goes
                // back unchanged instead of becoming an internal error.
                if (opened == MSS_S_FILE_DENIED)
                    return raise(MSS_S_KEYFILE_DENIED, M_KF_DENIED, routine, path);
                if (opened == MSS_S_FILE_BAD)
                    return raise(MSS_S_KEYFILE_MISSING, M_KF_MISSING, routine, path);
                return opened;
            },
            [&](int fd) { return sec__writelock_file(fd, routine); });
    return rc != 0 ? rc : sec__typedkf_read_hdr(path, kf.fd, &kf.header);
}

int corrupted(const char *step, const char *path)
{
    return raise(MSS_S_FILE_BAD, M_KF_CORRUPT, step, path);
}

// The next record of the file, checked against the header's type: 0, or the failure.
int next_record(const char *path, const KeyFile &kf, Record &r, const char *step,
                const char *routine)
{
    // No offset is passed, so the record comes from the current file position: callers use
    // seek_first once and then call this for one record after another, in file order.
    const int rc = sec__typedkf_read_v1key(path, kf.fd, &r.key);
    // Passed on unchanged, an argument error from the record reader would look like a mistake by
    // the API's caller, so it is reported as internal.
    if (rc == SEC_S_ARGS_ERR)
        return raise(SEC_S_INTERNAL_ERR, M_KF_INTERNAL, "sec__typedkf_read_v1key", rc, routine);
    if (rc != 0 && rc != MSS_S_FILE_BAD)
        return rc;
    // A bad read, a type other than the header's and a length that does not fit the type all count
    // as corruption. The rejected record stays in r, whose destructor releases it.
    if (rc != 0 || r.key.type != kf.header.sth_ktype || !mss__key_valid2(r.key.type, r.key.length))
        return corrupted(step, path);
    return 0;
}

int seek_first(const KeyFile &kf, const char *routine)
{
    return sec__seek_in_file(kf.fd, kf.header.sth_first, SEEK_SET, routine, nullptr);
}

int read_one(const char *path, const KeyFile &kf, int version, sec_key_t key,
             const char *routine)
{
    if (kf.header.sth_count == 0)
        return raise(MSS_S_KEYFILE_MISSING, M_KF_EMPTY, routine, path);
    // Version -1 asks for the active key: with sth_lastv 7, the loop looks for version 7.
    const int wanted = version == -1 ? kf.header.sth_lastv : version;
    int rc = seek_first(kf, routine);
    // The record lives for one pass only, so a key that does not match is released before the next
    // one is read. The first match ends the search.
    for (int i = 0; rc == 0 && i < kf.header.sth_count; ++i) {
        Record r;
        rc = next_record(path, kf, r, "sec__read_typed_key(1)", routine);
        if (rc == 0 && r.key.version == wanted) {
            // The schedule is built while r still owns the key. If that fails, r releases the key
            // and the caller's *key has not been touched.
            rc = schedule_builder(r.key.type)(&r.key);
            if (rc == 0)
                *key = r.release();
            return rc;
        }
    }
    if (rc != 0)
        return rc;
    // The header named this version, so not finding it means that the file contradicts itself. A
    // version chosen by the caller may simply not exist, which gets the milder MSS_S_VERSION.
    if (version == -1)
        return corrupted("sec__read_typed_key(2)", path);
    return raise(MSS_S_VERSION, M_KF_NO_VERSION, routine, path, version);
}

int read_all(const char *path, const KeyFile &kf, sec_key_desc *keys, int *size,
             sec_key_t *active, const char *routine)
{
    const int count = kf.header.sth_count;
    if (count == 0)
        return raise(MSS_S_KEYFILE_MISSING, M_KF_EMPTY, routine, path);
    // The product is formed in 64 bits and held to INT_MAX because the byte count goes back
    // through an int. A negative count would wrap to a huge value and be refused too.
    const uint64_t needed = uint64_t(count) * sizeof(sec_key_desc);
    if (needed > INT_MAX)
        return no_memory(routine, needed);
    // A call without an array is a size query: it reports the bytes needed and reads no record.
    if (keys == nullptr) {
        *size = static_cast<int>(needed);
        return 0;
    }
    if (static_cast<uint64_t>(*size) < needed) {
        *size = static_cast<int>(needed);
        return SEC_S_MEMORY_ERR;
    }
    memset(keys, 0, needed); // whatever is released later was placed here
    int rc = seek_first(kf, routine);
    int others = 0;
    bool have_active = false;
    for (int i = 0; rc == 0 && i < count; ++i) {
        Record r;
        rc = next_record(path, kf, r, "sec__read_typed_keyfile(1)", routine);
        if (rc == 0)
            rc = schedule_builder(r.key.type)(&r.key);
        if (rc != 0)
            break;
        // Slot 0 is kept for the active key and the others fill the slots from 1 in file order.
        // With versions 1, 2, 3 and sth_lastv 3, version 1 goes to keys[1], 2 to keys[2] and 3 to
        // keys[0]. A second record with the active version is placed among the others.
        if (!have_active && r.key.version == kf.header.sth_lastv) {
            keys[0] = r.release();
            have_active = true;
        } else if (1 + others < count) {
            keys[1 + others++] = r.release();
        } else {
            rc = corrupted("sec__read_typed_keyfile(1)", path); // the active one is missing
        }
    }
    if (rc == 0 && !have_active)
        rc = corrupted("sec__read_typed_keyfile(1)", path);
    // On success *size changes its unit, from bytes offered to number of keys. On failure *size
    // and *active keep their values, and keys already placed stay in the array.
    if (rc == 0) {
        *size = count;
        *active = &keys[0];
    }
    return rc;
}

int append(const char *path, KeyFile &kf, sec_key_t key, const char *routine)
{
    sec_tkfhdr_t &h = kf.header;
    if (key->type != h.sth_ktype)
        return raise(MSS_S_KEY_TYPE, M_KF_WRONG_TYPE, "sec__write_typed_key", path, key->type);
    // The next number would overflow a 32-bit version, so automatic numbering stops here; an
    // explicit version can still be written.
    if (key->version == -1 && h.sth_lastv == INT32_MAX)
        return bad_param(routine, 2, key);
    const int version = key->version == -1 ? h.sth_lastv + 1 : key->version;
    // The scan is needed even for an automatic number, because sth_lastv is the version written
    // last and not the highest. After writing 7 and then an explicit 2, the next automatic number
    // is 3, which may already be taken.
    int rc = seek_first(kf, routine);
    for (int i = 0; rc == 0 && i < h.sth_count; ++i) {
        Record r;
        rc = next_record(path, kf, r, "sec__read_typed_key(1)", routine);
        if (rc == 0 && r.key.version == version)
            return raise(MSS_S_VERSION, M_KF_VERSION_USED, "sec__read_write_key", path, version);
    }
    // sth_fsize counts the record bytes without what precedes them, so the records end at
    // sth_first + sth_fsize. The cast makes the addition run in off_t.
    if (rc == 0)
        rc = sec__seek_in_file(kf.fd, off_t(h.sth_first) + h.sth_fsize, SEEK_SET, routine, nullptr);
    // A shallow copy: it shares the caller's value and releases nothing. The caller's own version
    // stays unchanged until the append has succeeded.
    sec_key_desc record = *key;
    record.version = version;
    off_t end = 0;
    // The record is written before the header. Until the header is updated, its count and size
    // still describe the old records alone.
    if (rc == 0)
        rc = sec__typedkf_write_v1key(path, kf.fd, &record, &end);
    if (rc != 0)
        return rc;
    sec_tkfhdr_t updated = h;
    updated.sth_fsize = static_cast<zt_int32_t>(end - h.sth_first);
    // The new record becomes the active one, even when its explicit version is lower than the
    // previous active version.
    updated.sth_lastv = version;
    updated.sth_count = h.sth_count + 1;
    rc = sec__typedkf_write_v1hdr(path, kf.fd, &updated, nullptr);
    // The caller learns the assigned number only once the header is written; after a failure the
    // key still says -1 and can be tried again.
    if (rc == 0 && key->version == -1)
        key->version = version;
    return rc;
}

int remove_version(const char *path, KeyFile &kf, int version, const char *routine)
{
    const sec_tkfhdr_t &h = kf.header;
    // The records that stay, released (wiped) whatever happens.
    zt::has::Bytes store(static_cast<size_t>(h.sth_count) * sizeof(sec_key_desc));
    if (!store)
        return no_memory(routine, store.size());
    auto *kept = reinterpret_cast<sec_key_desc *>(store.data());
    // Declared after store, so it is destroyed first and releases the keys while the array holding
    // them still exists.
    struct Release {
        sec_key_desc *keys;
        size_t bytes;
        ~Release() { sec__typedkf_free_list(keys, bytes); }
    } release{kept, store.size()};
    // removed is both flag and size: -1 means no match yet, otherwise it is the number of bytes
    // the dropped record took in the file.
    int count = 0, removed = -1;
    int rc = seek_first(kf, routine);
    for (int i = 0; rc == 0 && i < h.sth_count; ++i) {
        Record r;
        rc = next_record(path, kf, r, "sec__read_typed_key(1)", routine);
        if (rc != 0)
            break;
        // Only the first match is dropped; a later duplicate is kept. When nothing matches, count
        // reaches sth_count, which is just what the array holds.
        if (removed < 0 && r.key.version == version)
            removed = SEC_TKF_RECORD + r.key.length;
        else
            kept[count++] = r.release();
    }
    if (rc != 0)
        return rc;
    if (removed < 0)
        return raise(MSS_S_VERSION, M_KF_DELETE_NONE, "sec_delete_typed_key", path, version);
    struct stat old;
    if (fstat(kf.fd, &old) != 0)
        return raise(SEC_S_INTERNAL_ERR, M_KF_INTERNAL, "fstat", errno, routine);
    Replacement fresh;
    // The mask drops the file type bits from st_mode and keeps the permission and special bits:
    // 0100644 becomes 0644.
    rc = fresh.create(path, old.st_mode & 07777, &old, routine);
    // Whatever lay between the header and the first record goes along unchanged.
    zt::has::Bytes gap(static_cast<size_t>(h.sth_first - SEC_TKF_HEADER));
    if (rc == 0 && !gap)
        rc = no_memory(routine, gap.size());
    // pread leaves the file position alone. A short read means that the file ends before its own
    // first record, hence corruption.
    if (rc == 0 && gap.size() != 0 &&
        pread(kf.fd, gap.data(), gap.size(), SEC_TKF_HEADER) != static_cast<ssize_t>(gap.size()))
        rc = corrupted("sec__read_typed_key(1)", path);
    // sth_first stays as it was, so the gap must be written for the records to land where the
    // header says. sth_lastv can stay too, because sec_delete_typed_key refuses to remove the
    // active version.
    sec_tkfhdr_t updated = h;
    updated.sth_count = h.sth_count - 1;
    updated.sth_fsize = h.sth_fsize - removed;
    if (rc == 0)
        rc = sec__typedkf_write_v1hdr(path, fresh.fd(), &updated, nullptr);
    if (rc == 0 && gap.size() != 0)
        rc = sec__write_to_file(path, fresh.fd(), gap.data(), gap.size(), routine);
    for (int i = 0; rc == 0 && i < count; ++i)
        rc = sec__typedkf_write_v1key(path, fresh.fd(), &kept[i], nullptr);
    // The new file takes the old one's place only after all writes succeeded. The caller's kf
    // holds the lock on the old file until then.
    return rc != 0 ? rc : fresh.commit(routine);
}

// A null size is recorded as -1, since sec_read_typed_keyfile traces this argument before it
// checks it.
void trace_size(zt_uint32_t id, const int *size)
{
    if (mss__trace_detail_levels[2] == 8) {
        const int value = size ? *size : -1;
        tr_record_data_1("_SEM", id, 1, &value, static_cast<int>(sizeof value));
    }
}

} // namespace

extern "C" {

int sec_read_typed_key(const char *path, int version, sec_key_t key)
{
    static const char routine[] = "sec_read_typed_key";
    enter();
    static const TraceIds ids = {291, 292, 294, 295};
    ApiTrace trace(ids, path, version, key);
    trace_string(293, path);
    if (!path_usable(path))
        return trace.end(bad_param(routine, 1, path));
    if (key == nullptr)
        return trace.end(bad_param(routine, 3, uint64_t(0)));
    KeyFile kf;
    int rc = open_keyfile(path, false, routine, kf);
    if (rc == 0)
        rc = read_one(path, kf, version, key, routine);
    return trace.end(rc);
}

int sec_read_typed_keyfile(const char *path, sec_key_desc *keys, int *size, sec_key_t *active)
{
    static const char routine[] = "sec_read_typed_keyfile";
    enter();
    static const TraceIds ids = {296, 297, 300, 301};
    ApiTrace trace(ids, path, keys, size, active);
    trace_string(298, path);
    trace_size(299, size);
    if (!path_usable(path))
        return trace.end(bad_param(routine, 1, path));
    if (size == nullptr)
        return trace.end(bad_param(routine, 3, uint64_t(0)));
    if (active == nullptr)
        return trace.end(bad_param(routine, 4, uint64_t(0)));
    // Only two combinations pass: a null array with size 0, which asks for the size, and an array
    // with a nonzero size. The error names parameter 3 or 2, whichever contradicts the other.
    if (keys != nullptr && *size == 0)
        return trace.end(bad_param(routine, 3, size));
    if (keys == nullptr && *size != 0)
        return trace.end(bad_param(routine, 2, uint64_t(0)));
    KeyFile kf;
    int rc = open_keyfile(path, false, routine, kf);
    if (rc == 0)
        rc = read_all(path, kf, keys, size, active, routine);
    return trace.end(rc);
}

int sec_write_typed_key(const char *path, sec_key_t key)
{
    static const char routine[] = "sec_write_typed_key";
    enter();
    static const TraceIds ids = {302, 303, 305, 306};
    ApiTrace trace(ids, path, key);
    trace_string(304, path);
    if (!path_usable(path))
        return trace.end(bad_param(routine, 1, path));
    if (key == nullptr)
        return trace.end(bad_param(routine, 2, uint64_t(0)));
    // A record the readers would call corrupted is never written.
    if (!mss__key_type_valid(key->type) || key->value == nullptr ||
        !mss__key_valid2(key->type, key->length) || key->version < -1)
        return trace.end(bad_param(routine, 2, key));
    KeyFile kf;
    int rc = open_for_append(path, key->type, routine, kf);
    if (rc == 0)
        rc = append(path, kf, key, routine);
    // Closing would drop the lock as well, but the explicit call lets a failed unlock reach the
    // caller. The record is already in the file by then.
    if (rc == 0)
        rc = sec__unlock_file(kf.fd, routine);
    return trace.end(rc);
}

int sec_delete_typed_key(const char *path, int flags, zt_uint32_t type, int version)
{
    static const char routine[] = "sec_delete_typed_key";
    enter();
    static const TraceIds ids = {307, 308, 310, 311};
    ApiTrace trace(ids, path, flags, type, version);
    trace_string(309, path);
    if (!path_usable(path))
        return trace.end(bad_param(routine, 1, path));
    if (!mss__key_type_valid(type))
        return trace.end(bad_param(routine, 3, type));
    // Here -1 does not stand for the active version as it does when reading; a version to delete
    // must be named.
    if (version < 0)
        return trace.end(bad_param(routine, 4, static_cast<uint64_t>(version)));
    KeyFile kf;
    int rc = open_keyfile(path, true, routine, kf);
    if (rc == 0 && kf.header.sth_ktype != type)
        rc = raise(SEC_S_ARGS_ERR, M_KF_DELETE_TYPE, routine, path, type);
    if (rc == 0 && kf.header.sth_lastv == version)
        rc = raise(MSS_S_VERSION, M_KF_DELETE_ACTIVE, routine, path, version);
    if (rc == 0)
        rc = remove_version(path, kf, version, routine);
    // After the rename this descriptor still refers to the old file, which the path no longer
    // names; the lock being dropped is the one on that file.
    if (rc == 0)
        rc = sec__unlock_file(kf.fd, routine);
    return trace.end(rc);
}

} // extern "C"
