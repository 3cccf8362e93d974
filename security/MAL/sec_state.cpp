// The library's process state: the configuration records read from ztsec.cfg and the 8
// mechanism slots. A slot, once reserved for a mechanism code, keeps it for the life of
// the process; its reader/writer lock is held for reading during every module call and
// for writing while the module loads. Also the one-time set-up, the messages, the API
// trace and the per-thread failure capture.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <cu_error.h>
#include <zt_safefile.h>

#include "sec_internal.h"

sec_state_t SEC_STATE;
tr_detail_level_t sec__trace_levels[6];

const char *const sec__mpm_entry_names[MPM_ENTRY_COUNT + 1] = {
    "",
    "mpm_init",
    "mpm_start",
    "mpm_end",
    "mpm_set_ctx_attribute",
    "mpm_service_cleanup",
    "mpm_start_sec_context",
    "mpm_get_target_name",
    "mpm_complete_sec_context",
    "mpm_get_ctx_lifetime",
    "mpm_get_ctx_flags",
    "mpm_prepare_data",
    "mpm_process_data",
    "mpm_end_context",
    "mpm_get_error_msg",
    "mpm_login_as_service",
    "mpm_login_as_user",
    "mpm_renew_identity",
    "mpm_receive_sec_context",
    "mpm_get_client_name",
    "mpm_get_mapped_name",
    "mpm_get_client_id",
    "mpm_release_buffer",
};

namespace {

constexpr const char *kCatalog = "ztsec.cat";
constexpr const char *kConfigLocal = "/var/zt/cfg/ztsec.cfg";
constexpr const char *kConfigDefault = "/usr/sbin/kestiv/cfg/ztsec.cfg";

pthread_once_t init_once = PTHREAD_ONCE_INIT;
pthread_key_t capture_key;
bool capture_key_ok = false;

// The failure a thread captured first while it tried several mechanisms.
struct Capture {
    bool held;
    int rc;
    sec_status_desc st;
    cu_error_t *error;
};

void free_capture(void *p)
{
    Capture *c = static_cast<Capture *>(p);
    if (c->held)
        cu_rel_error_1(c->error);
    free(c);
}

tr_category_description_t categories[] = {
    {0, const_cast<char *>("Errors"), 1, 0}, {1, const_cast<char *>("Info"), 1, 0},
    {2, const_cast<char *>("API"), 1, 0},    {3, const_cast<char *>("Buffer"), 1, 0},
    {4, const_cast<char *>("SVCTKN"), 1, 0}, {5, const_cast<char *>("CTXTKN"), 1, 0},
};

void choose_config_path()
{
    const char *env = secure_getenv("ZT_SEC_CONFIG");
    const char *path = kConfigDefault;
    if (env != nullptr && *env != '\0')
        path = env;
    else if (access(kConfigLocal, F_OK) == 0)
        path = kConfigLocal;
    // A path that does not fit is left empty, so that every read fails with 21.
    if (strlen(path) < sizeof SEC_STATE.config_path)
        strcpy(SEC_STATE.config_path, path);
}

void init_state()
{
    pthread_mutex_init(&SEC_STATE.mutex, nullptr);
    for (sec_mpm_slot &slot : SEC_STATE.slots) {
        slot.state = 0;
        sec__lock_init(&slot.lock);
    }
    choose_config_path();
    capture_key_ok = pthread_key_create(&capture_key, free_capture) == 0;
    // Registering must not disturb the caller's view of the thread's error.
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    tr_register_component_1("_SEA", sec__trace_levels, categories, 6);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

int vraise(int code, int msgnum, va_list ap)
{
    const char *text = (msgnum >= 1 && msgnum < SEC_MSG_COUNT) ? cu_mesgtbl_ztsec_msg[msgnum]
                                                               : cu_badid_ztsec_msg;
    cu_vset_error_1(code, nullptr, kCatalog, 1, msgnum, text, ap);
    return code;
}

// True when a file may steer the library: a regular file of root or of this process's
// user that nobody else may write.
bool trusted_file(const struct stat &sb)
{
    return S_ISREG(sb.st_mode) && (sb.st_uid == 0 || sb.st_uid == geteuid()) &&
           (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

sec_file_stamp stamp_of(const struct stat &sb)
{
    return sec_file_stamp{sb.st_dev, sb.st_ino, sb.st_size, sb.st_mtim};
}

ssize_t read_all(int fd, char *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -1 : ssize_t(done);
        done += size_t(n);
    }
    return ssize_t(done);
}

} // namespace

void sec__init_once()
{
    pthread_once(&init_once, init_state);
}

void sec__enter()
{
    pthread_once(&init_once, init_state);
    cu_set_no_error_1();
}

int sec__no_status(const char *routine)
{
    return sec__raise(SEC_S_ARGS_ERR, SM_ARGS, routine);
}

bool sec__begin(sec_status_t st, const char *routine)
{
    sec__enter();
    if (st == nullptr) {
        sec__no_status(routine);
        return false;
    }
    sec__clear_status(st);
    return true;
}

bool sec__same_stamp(const sec_file_stamp &a, const sec_file_stamp &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// ---- Messages and trace ---------------------------------------------------------------------

int sec__raise(int code, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    vraise(code, msgnum, ap);
    va_end(ap);
    return code;
}

int sec__fail(sec_status_t st, int code, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    vraise(code, msgnum, ap);
    va_end(ap);
    if (st != nullptr)
        st->maj_stat = zt_uint32_t(code);
    return code;
}

int sec__no_memory(sec_status_t st)
{
    return sec__fail(st, SEC_S_MEMORY_ERR, SM_MEMORY);
}

int sec__trace_end(const char *routine, int rc, const sec_status_desc *st)
{
    const tr_detail_level_t level = sec__trace_levels[SEC_TR_API];
    if (level >= 8) {
        if (st != nullptr)
            tr_record_fmt_string_1("_SEA", 3, "%s: %d (major 0x%x minor 0x%x mechanism 0x%x %.63s)",
                                   routine, rc, st->maj_stat, st->min_stat, st->mech_code,
                                   st->desc);
        else
            tr_record_fmt_string_1("_SEA", 2, "%s: %d", routine, rc);
    } else if (level >= 1) {
        tr_record_strings_1("_SEA", 1, 1, routine);
    }
    return rc;
}

void sec__trace_buffer(const char *what, sec_buffer_t buf)
{
    if (sec__trace_levels[3] == 0)
        return;
    if (buf == nullptr || buf->value == nullptr || buf->length <= 0)
        tr_record_fmt_string_1("_SEA", 4, "%s: empty buffer", what);
    else
        tr_record_fmt_string_1("_SEA", 4, "%s: buffer of %d bytes, kind 0x%02x", what,
                               buf->length, *static_cast<unsigned char *>(buf->value));
}

void sec__trace_token(const char *what, sec_token_t token)
{
    if (sec__trace_levels[4] == 0 && sec__trace_levels[5] == 0)
        return;
    if (sec_service_token *svc = sec__svc(token); svc != nullptr)
        tr_record_fmt_string_1("_SEA", 5, "%s: service token, flags 0x%x", what, svc->flags);
    else if (sec_context_token *ctx = sec__ctx(token); ctx != nullptr)
        tr_record_fmt_string_1("_SEA", 6, "%s: context token, state 0x%x, sequence %u", what,
                               ctx->state, unsigned(ctx->seq));
    else
        tr_record_fmt_string_1("_SEA", 7, "%s: not a token", what);
}

// ---- Failure capture ------------------------------------------------------------------------

void sec__capture(int rc, const sec_status_desc *st)
{
    if (!capture_key_ok)
        return;
    Capture *c = static_cast<Capture *>(pthread_getspecific(capture_key));
    if (c == nullptr) {
        c = static_cast<Capture *>(calloc(1, sizeof *c));
        if (c == nullptr || pthread_setspecific(capture_key, c) != 0) {
            free(c);
            return;
        }
    }
    if (c->held)
        return;
    c->held = true;
    c->rc = rc;
    c->st = *st;
    cu_get_error_1(&c->error);
}

int sec__retrieve(sec_status_t st)
{
    sec__clear_status(st);
    if (!capture_key_ok) {
        if (st != nullptr)
            st->maj_stat = SEC_S_NO_CAPTURE;
        return SEC_S_NO_CAPTURE;
    }
    Capture *c = static_cast<Capture *>(pthread_getspecific(capture_key));
    if (c == nullptr || !c->held)
        return 0;
    if (st != nullptr)
        *st = c->st;
    cu_pset_error_1(c->error);
    cu_rel_error_1(c->error);
    c->held = false;
    c->error = nullptr;
    return c->rc;
}

void sec__discard(sec_status_t st)
{
    if (!capture_key_ok)
        return;
    Capture *c = static_cast<Capture *>(pthread_getspecific(capture_key));
    if (c == nullptr || !c->held)
        return;
    cu_rel_error_1(c->error);
    c->held = false;
    c->error = nullptr;
    sec__clear_status(st);
}

// ---- Configuration --------------------------------------------------------------------------

int sec__check_cfg_file(sec_file_stamp *stamp)
{
    struct stat sb;
    if (SEC_STATE.config_path[0] == '\0' || stat(SEC_STATE.config_path, &sb) != 0)
        return sec__raise(SEC_S_CONFIG_ERR, SM_CONFIG);
    *stamp = stamp_of(sb);
    return 0;
}

int sec__read_config_file(sec_config_record **list, zt_uint32_t *count, sec_file_stamp *stamp)
{
    const int fd = zt::open_regular_for_read(SEC_STATE.config_path, false);
    if (fd < 0)
        return sec__raise(SEC_S_CONFIG_ERR, SM_CONFIG);
    struct stat sb;
    int rc = SEC_S_CONFIG_ERR;
    if (fstat(fd, &sb) == 0 && trusted_file(sb) && sb.st_size > 0 &&
        size_t(sb.st_size) <= SEC_CFG_MAX_SIZE) {
        const size_t size = size_t(sb.st_size);
        char *text = static_cast<char *>(calloc(1, size + 1));
        if (text == nullptr) {
            rc = sec__no_memory(nullptr);
        } else if (read_all(fd, text, size) != ssize_t(size)) {
            rc = sec__raise(SEC_S_CONFIG_ERR, SM_CONFIG);
        } else {
            rc = sec__parse_config(text, size, list, count);
            if (rc == 0)
                *stamp = stamp_of(sb);
        }
        free(text);
    } else {
        sec__raise(SEC_S_CONFIG_ERR, SM_CONFIG);
    }
    close(fd);
    return rc;
}

int sec__read_config()
{
    for (zt_uint32_t i = 0; i < SEC_STATE.slots_in_use; ++i)
        SEC_STATE.slots[i].state |= SEC_SLOT_STALE;
    sec_file_stamp now;
    int rc = sec__check_cfg_file(&now);
    if (rc != 0)
        return rc;
    // Any change of the file reads it again: a rewrite within the second of the last read
    // is not missed, and a file dated in the future is not read on every call.
    if (SEC_STATE.last_read != 0 && sec__same_stamp(now, SEC_STATE.stamp))
        return 0;
    sec_config_record *list = nullptr;
    zt_uint32_t count = 0;
    sec_file_stamp read_stamp;
    rc = sec__read_config_file(&list, &count, &read_stamp);
    if (rc != 0)
        return rc;
    sec__free_config(SEC_STATE.records);
    SEC_STATE.records = list;
    SEC_STATE.record_count = count;
    SEC_STATE.stamp = read_stamp;
    SEC_STATE.last_read = time(nullptr);
    return 0;
}

bool sec__configured(zt_uint32_t mech_code)
{
    for (const sec_config_record *r = SEC_STATE.records; r != nullptr; r = r->next)
        if (r->mech_code == mech_code)
            return true;
    return false;
}

// ---- Slots ----------------------------------------------------------------------------------

int sec__reserve_mpm(const sec_config_record *record, sec_mpm_slot **slot)
{
    for (zt_uint32_t i = 0; i < SEC_STATE.slots_in_use; ++i) {
        sec_mpm_slot &s = SEC_STATE.slots[i];
        if (s.mech_code == record->mech_code) {
            s.state &= ~SEC_SLOT_STALE;
            *slot = &s;
            return 0;
        }
    }
    if (SEC_STATE.slots_in_use == SEC_MAX_SLOTS)
        return sec__raise(SEC_S_CONFIG_ERR, SM_CONFIG);
    sec_mpm_slot &s = SEC_STATE.slots[SEC_STATE.slots_in_use];
    char *mnemonic = strdup(record->mnemonic);
    char *path = strdup(record->path);
    if (mnemonic == nullptr || path == nullptr) {
        free(mnemonic);
        free(path);
        return sec__no_memory(nullptr);
    }
    s.mech_code = record->mech_code;
    s.mnemonic = mnemonic;
    s.path = path;
    s.state = SEC_SLOT_RESERVED;
    ++SEC_STATE.slots_in_use;
    *slot = &s;
    return 0;
}

int sec__select_mpms(sec_mpm_slot ***slots)
{
    sec_mpm_slot **list =
        static_cast<sec_mpm_slot **>(calloc(SEC_MAX_SLOTS + 1, sizeof(sec_mpm_slot *)));
    if (list == nullptr)
        return sec__no_memory(nullptr);
    int n = 0;
    for (zt_uint32_t i = 0; i < SEC_STATE.slots_in_use; ++i)
        if ((SEC_STATE.slots[i].state & SEC_SLOT_STALE) == 0)
            list[n++] = &SEC_STATE.slots[i];
    *slots = list;
    return 0;
}

int sec__read_reserve_select(sec_mpm_slot ***slots)
{
    int rc = sec__read_config();
    if (rc != 0)
        return rc;
    for (const sec_config_record *r = SEC_STATE.records; r != nullptr; r = r->next) {
        sec_mpm_slot *slot;
        rc = sec__reserve_mpm(r, &slot);
        if (rc != 0)
            return rc;
    }
    return slots != nullptr ? sec__select_mpms(slots) : 0;
}

sec_mpm_slot *sec__get_mpm_entry(zt_uint32_t mech_code)
{
    pthread_mutex_lock(&SEC_STATE.mutex);
    sec_mpm_slot *found = nullptr;
    for (zt_uint32_t i = 0; i < SEC_STATE.slots_in_use && found == nullptr; ++i)
        if (SEC_STATE.slots[i].mech_code == mech_code)
            found = &SEC_STATE.slots[i];
    pthread_mutex_unlock(&SEC_STATE.mutex);
    return found;
}

sec_mech_record *sec__check_mech_data(sec_service_token *svc, sec_mpm_slot *slot)
{
    for (sec_mech_record *r = svc->mechs; r != nullptr; r = r->next)
        if (r->slot == slot)
            return r;
    sec_mech_record *r = static_cast<sec_mech_record *>(calloc(1, sizeof *r));
    if (r == nullptr) {
        sec__no_memory(nullptr);
        return nullptr;
    }
    r->slot = slot;
    r->next = svc->mechs;
    svc->mechs = r;
    return r;
}

// ---- Modules --------------------------------------------------------------------------------

namespace {

// A descriptor of the file fd refers to whose number no module load used before (fd
// itself when its number is new), or -1 when none can be had.
int unused_load_number(int fd)
{
    static std::mutex mutex;
    static std::vector<int> used;
    std::lock_guard<std::mutex> guard(mutex);
    int n = fd;
    std::vector<int> extra;
    while (n >= 0 && std::find(used.begin(), used.end(), n) != used.end()) {
        if (n != fd)
            extra.push_back(n);
        n = fcntl(fd, F_DUPFD_CLOEXEC, n + 1);
    }
    for (int e : extra)
        close(e);
    if (n >= 0)
        used.push_back(n);
    return n;
}

} // namespace

int sec__load_mpm(sec_mpm_slot *slot)
{
    // The checks and the load apply to one open file, so the file that was checked is the
    // one that runs.
    const int fd = zt::open_regular_for_read(slot->path, false);
    if (fd < 0)
        return sec__raise(SEC_S_MPM_FILE_ERR, SM_MPM_STAT, slot->path, errno);
    struct stat sb;
    int bad = 0;
    if (fstat(fd, &sb) != 0)
        bad = errno;
    else if (sb.st_size == 0)
        bad = ENODATA;
    else if (!trusted_file(sb))
        bad = EPERM; // code that another user could have replaced never runs
    if (bad != 0) {
        close(fd);
        return sec__raise(SEC_S_MPM_FILE_ERR, SM_MPM_STAT, slot->path, bad);
    }
    // The loader knows a module by the name it was opened under, and a /proc/self/fd/N
    // that named an earlier module would hand that one back: each load goes through a
    // number no load took before.
    const int named = unused_load_number(fd);
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", named);
    void *handle = dlopen(named >= 0 && access(name, F_OK) == 0 ? name : slot->path, RTLD_NOW);
    const int load_errno = errno;
    if (named >= 0 && named != fd)
        close(named);
    close(fd);
    if (handle == nullptr) {
        const char *why = dlerror();
        return sec__raise(SEC_S_MPM_FILE_ERR, SM_MPM_DLOPEN, slot->path, load_errno,
                          why != nullptr ? why : "");
    }
    dlerror();
    void *init = dlsym(handle, "mpm_init");
    if (init == nullptr) {
        const int e = errno;
        const char *why = dlerror();
        const int rc = sec__raise(SEC_S_MPM_FILE_ERR, SM_MPM_INIT, slot->path, e,
                                  why != nullptr ? why : "");
        dlclose(handle);
        return rc;
    }
    reinterpret_cast<void (*)()>(init)();
    // Every name is looked up once: the module stays loaded, so the addresses stay good.
    slot->entries[MPM_INIT] = init;
    for (int i = MPM_START; i <= MPM_ENTRY_COUNT; ++i)
        slot->entries[i] = dlsym(handle, sec__mpm_entry_names[i]);
    slot->handle = handle;
    slot->state |= SEC_SLOT_LOADED;
    return 0;
}

sec_mpm_call::~sec_mpm_call()
{
    if (called_)
        slot_->last_use.store(time(nullptr), std::memory_order_relaxed);
    if (held_)
        sec__unlock_read(&slot_->lock);
}

void *sec_mpm_call::entry(sec_mpm_entry which, int *rc)
{
    // A loaded module stays loaded and its entry points never change, so once the slot
    // says so a call needs no lock; the lock serialises the load itself.
    if ((slot_->state.load(std::memory_order_acquire) & SEC_SLOT_LOADED) == 0) {
        if (!held_) {
            sec__lock_read(&slot_->lock);
            held_ = true;
        }
        if ((slot_->state & SEC_SLOT_LOADED) == 0) {
            sec__lock_promote(&slot_->lock);
            // Another thread may have loaded it while this one waited to write.
            if ((slot_->state & SEC_SLOT_LOADED) == 0) {
                const int load_rc = (slot_->state & SEC_SLOT_RESERVED) == 0
                                        ? sec__raise(SEC_S_MPM_FILE_ERR, SM_MPM_FILE)
                                        : sec__load_mpm(slot_);
                if (load_rc != 0) {
                    sec__unlock_write(&slot_->lock);
                    held_ = false;
                    *rc = load_rc;
                    return nullptr;
                }
            }
            sec__lock_demote(&slot_->lock);
        }
    }
    void *fn = slot_->entries[which];
    if (fn == nullptr) {
        *rc = sec__raise(SEC_S_MPM_FILE_ERR, SM_MPM_FILE);
        return nullptr;
    }
    called_ = true;
    return fn;
}

// ---- Helpers --------------------------------------------------------------------------------

void sec__wipe_free(void *p, size_t n)
{
    if (p == nullptr)
        return;
    explicit_bzero(p, n);
    free(p);
}

void sec__clear_status(sec_status_t st)
{
    if (st != nullptr)
        memset(st, 0, sizeof *st);
}
