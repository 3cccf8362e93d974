// C++ helpers of the host-based authentication library, shared with the message security
// library that compiles it in: raising the library's messages, big-endian words, opening
// a file so that the lock held is on the file the path names now, replacing a file
// through a synced copy and a rename, and the per-thread pseudo-random generator.
#pragma once

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <limits.h>
#include <stdlib.h>

#include <cu_error.h>
#include <vantrel.h>
#include <ztsec_has_int.h>

namespace zt::has {

// Message numbers of catalog "zthas.cat" raised by the library.
enum Msg : int {
    M_BAD_PARAM = 10,    // 2650-951
    M_NO_MEMORY = 11,    // 2650-952
    M_INTERNAL = 12,     // 2650-953
    M_CODESET = 14,      // 2650-955
    M_ICONV_SETUP = 15,  // 2650-956
    M_TRANSLATE = 16,    // 2650-957
    M_ACCESS = 17,       // 2650-958
    M_CORRUPT = 18,      // 2650-959
    M_NO_SPACE = 19,     // 2650-960
    M_LOCK = 37,         // 2650-978
    M_TKF_CORRUPT = 55,  // 2650-996
    M_TKF_WRITE = 56,    // 2650-997
    M_TKF_NO_DIR = 57,   // 2650-998
    M_TKF_DENIED = 58,   // 2650-999
    M_NO_HOST = 60,      // 2650-949
};

constexpr int kMsgCount = 61;
constexpr int kListModeInsert = 292; // 0444, as the access messages print it
constexpr int kKeyFileModeInsert = 600;

// Makes message `msgnum` of a catalog (its default text from `table`, of `count`
// entries, and the inserts it takes) the thread's current error and returns code.
int raise_from(const char *catalog, const char *const *table, int count, const char *bad_id,
               int code, int msgnum, va_list inserts);
// The same for "zthas.cat".
int raise(int code, int msgnum, ...);
// 2650-951 for a bad argument: the routine, the position and the value as 32 bits.
int bad_param(int code, const char *routine, int position, uint64_t value);
inline int bad_param(int code, const char *routine, int position, const void *value)
{
    return bad_param(code, routine, position, reinterpret_cast<uintptr_t>(value));
}
// 2650-953: a call that failed, its result and the routine that made it.
int internal(const char *call, int result, const char *routine);
// 2650-952: an allocation of `size` bytes failed in `routine`.
int no_memory(const char *routine, uint64_t size);
// The file routines' mapping of a failed stat, open or chmod: missing 21, denied 12
// (both 2650-958), ENOMEM 6, other 23 naming `call` and `routine`.
int file_error(const char *path, int error, const char *call, const char *routine);

inline uint32_t load_be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void store_be32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A zeroed heap buffer that never throws: false when the allocation failed. Its bytes
// are wiped when it goes.
class Bytes {
public:
    explicit Bytes(size_t n) : n_(n), p_(static_cast<unsigned char *>(calloc(1, n ? n : 1))) {}
    ~Bytes() { sec__safe_free(p_, n_); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    unsigned char *data() { return p_; }
    size_t size() const { return n_; }

private:
    size_t n_;
    unsigned char *p_;
};

// Wipes and frees a key's schedule (holder and bytes) and clears its pointer.
void release_schedule(sec_key_t key);

// Reads exactly `length` bytes at the current offset: the count read (short at the end
// of the file), or -1 with errno set.
ssize_t read_full(int fd, void *buffer, size_t length);

// The name a testing variable gives (secure_getenv, so never in set-user-id programs) or
// the default, in a new SEC_FILENAME_BUF-byte buffer. A name that does not fit is
// refused with 21 and 2650-958 (ENAMETOOLONG) rather than cut.
int file_name(const char *variable, const char *fallback, char **name, const char *routine);

// The host name in UTF-8 (new memory, freed with free) and its length without the NUL.
int name_to_utf8(const char *name, char **utf8, size_t *length);

// True when path still names the file open on fd: a lock taken on a file that was
// replaced meanwhile protects nothing, so openers check after locking.
bool is_current(int fd, const char *path);

// Opens and locks `path` until the lock is held on the file it names: open(int *fd) and
// lock(int fd) report their own failures; a file replaced between the two is opened
// again (each replacement is another writer's progress, so a few hundred tries only run
// out under a storm of changes). On 0, *fd is open and locked.
template <class Open, class Lock>
int open_current(const char *path, int *fd, const char *routine, Open &&open, Lock &&lock)
{
    for (int attempt = 0;; ++attempt) {
        int rc = open(fd);
        if (rc != 0)
            return rc;
        rc = lock(*fd);
        if (rc != 0) {
            sec__close_file(fd);
            return rc;
        }
        if (is_current(*fd, path))
            return 0;
        sec__close_file(fd); // closing drops the lock
        if (attempt == 256)
            return internal("fstat", ESTALE, routine);
    }
}

// A new version of a file, written beside it and renamed over it: a crash leaves the old
// or the new file, never a mix. Destroying an uncommitted replacement removes it.
class Replacement {
public:
    Replacement() = default;
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement();

    // Creates the new file exclusively (no symbolic link followed) with exactly `mode`,
    // owned as `like` is when the process may give it away: 0 or the errno.
    int open_beside(const char *path, mode_t mode, const struct stat *like);
    // The same, a failure reported as the file routines do (12, 21, 6 or 23).
    int create(const char *path, mode_t mode, const struct stat *like, const char *routine);
    int fd() const { return fd_; }
    const char *name() const { return temp_; }
    // Syncs the new file, renames it over the path and syncs the directory.
    int commit(const char *routine);

private:
    char path_[PATH_MAX] = {};
    char temp_[PATH_MAX + 64] = {};
    int fd_ = -1;
};

// Tests only: called with 1 just before a replacement is renamed into place and with 2
// just after, so that a test can kill the process there.
extern void (*replace_hook)(int stage);

// The per-thread pseudo-random generator that RSA key generation draws from. The key of
// the thread-specific data is created once (0, or the error number of
// pthread_key_create); a thread's state is made and seeded with 32 true-random bytes on
// its first use (0, or ENOMEM). The byte source returns 0 in a thread without a state.
int prng_create_key();
int prng_thread_state(Kryv_prng_t **state);
unsigned char prng_byte();

} // namespace zt::has
