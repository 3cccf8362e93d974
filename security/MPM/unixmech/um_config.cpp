// The module's service table "unix.map": lines "SERVICE: name[: user]" naming a service
// and optionally the user it runs as. No entry point reads it; the reader and its two
// users are kept for callers that ask. The table is read once per process, whole, from a
// file that only root or this process's user may have written.
#include <ctype.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <zt_safefile.h>

#include "um_internal.h"

namespace {

constexpr const char *kLocalPath = "/var/zt/cfg/unix.map";
constexpr const char *kDefaultPath = "/usr/sbin/kestiv/cfg/unix.map";
constexpr zt_uint32_t kFirstRoom = 32;

// mpm_cfg_info_t: the one table of the process.
struct ConfigInfo {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<int> state{0}; // 1 loaded
    mpm_cfg_entry_t *entries = nullptr;
    zt_uint32_t num_services = 0;
} table;

int config_error()
{
    return um__raise(UM_S_CONFIG, UM_MSG_CONFIG);
}

bool blank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v';
}

// A new string of the text between the two pointers without blanks at either end.
char *trimmed(const char *begin, const char *end)
{
    while (begin < end && blank(*begin))
        ++begin;
    while (end > begin && blank(end[-1]))
        --end;
    return strndup(begin, size_t(end - begin));
}

int read_table(const char *path, char **text, size_t *length)
{
    const int fd = zt::open_regular_for_read(path, false);
    if (fd < 0)
        return config_error();
    struct stat sb;
    int rc = 0;
    // The table steers the module of root's services: only root's or our own file counts.
    if (fstat(fd, &sb) != 0 || (sb.st_uid != 0 && sb.st_uid != geteuid()) ||
        (sb.st_mode & (S_IWGRP | S_IWOTH)) != 0 || sb.st_size <= 0 ||
        size_t(sb.st_size) > UM_CFG_MAX)
        rc = config_error();
    char *buf = nullptr;
    const size_t size = rc == 0 ? size_t(sb.st_size) : 0;
    if (rc == 0 && (buf = static_cast<char *>(malloc(size + 2))) == nullptr)
        rc = um__raise(SEC_S_MEMORY_ERR, UM_MSG_CONFIG);
    size_t got = 0;
    while (rc == 0 && got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            rc = um__raise(SEC_S_MEMORY_ERR, UM_MSG_CONFIG);
        else
            got += size_t(n);
    }
    close(fd);
    if (rc != 0) {
        free(buf);
        return rc;
    }
    buf[size] = '\n';
    buf[size + 1] = '\0';
    *text = buf;
    *length = size + 1;
    return 0;
}

} // namespace

int um__parse_config(const char *text, size_t length, mpm_cfg_entry_t **entries,
                     zt_uint32_t *count)
{
    *entries = nullptr;
    *count = 0;
    zt_uint32_t room = kFirstRoom;
    auto *list = static_cast<mpm_cfg_entry_t *>(calloc(room, sizeof(mpm_cfg_entry_t)));
    if (list == nullptr)
        return um__no_memory();
    zt_uint32_t n = 0;
    const char *end = text + length;
    int rc = 0;
    for (const char *p = text; rc == 0 && p < end;) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (eol == nullptr)
            eol = end;
        const char *line = p;
        p = eol + 1;
        while (line < eol && blank(*line))
            ++line;
        if (line == eol || *line == '#')
            continue;
        static const char kService[] = "SERVICE";
        const size_t kl = sizeof kService - 1;
        const char *colon = static_cast<const char *>(memchr(line, ':', size_t(eol - line)));
        if (size_t(eol - line) < kl || strncasecmp(line, kService, kl) != 0 || colon == nullptr ||
            colon < line + kl) {
            rc = config_error();
            break;
        }
        const char *name = colon + 1;
        const char *second = static_cast<const char *>(memchr(name, ':', size_t(eol - name)));
        char *service = trimmed(name, second != nullptr ? second : eol);
        char *user = second != nullptr ? trimmed(second + 1, eol) : nullptr;
        if (service == nullptr || (second != nullptr && user == nullptr)) {
            free(service);
            free(user);
            rc = um__no_memory();
            break;
        }
        if (*service == '\0') {
            // A line naming no service cannot give an entry.
            free(service);
            free(user);
            rc = config_error();
            break;
        }
        if (n == room) {
            void *grown = realloc(list, size_t(room) * 2 * sizeof *list);
            if (grown == nullptr) {
                free(service);
                free(user);
                rc = um__no_memory();
                break;
            }
            list = static_cast<mpm_cfg_entry_t *>(grown);
            room *= 2;
        }
        list[n].def = service;
        list[n].override = user;
        ++n;
    }
    if (rc != 0) {
        um__free_config(list, n);
        return rc;
    }
    *entries = list;
    *count = n;
    return 0;
}

void um__free_config(mpm_cfg_entry_t *entries, zt_uint32_t count)
{
    if (entries == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i) {
        free(entries[i].def);
        free(entries[i].override);
    }
    free(entries);
}

int mpm__get_config()
{
    if (table.state == 1)
        return 0;
    if (pthread_mutex_trylock(&table.mutex) != 0)
        return config_error();
    int rc = 0;
    if (table.state != 1) {
        const char *path = access(kLocalPath, F_OK) == 0 ? kLocalPath : kDefaultPath;
        char *text = nullptr;
        size_t length = 0;
        rc = read_table(path, &text, &length);
        mpm_cfg_entry_t *entries = nullptr;
        zt_uint32_t count = 0;
        if (rc == 0)
            rc = um__parse_config(text, length, &entries, &count);
        free(text);
        if (rc == 0) {
            table.entries = entries;
            table.num_services = count;
            table.state = 1;
        }
    }
    pthread_mutex_unlock(&table.mutex);
    return rc;
}

int mpm__check_config(const char *service, char **user)
{
    *user = nullptr;
    const int rc = mpm__get_config();
    if (rc != 0)
        return rc;
    for (zt_uint32_t i = 0; i < table.num_services; ++i) {
        if (strcmp(table.entries[i].def, service) != 0)
            continue;
        if (table.entries[i].override != nullptr &&
            (*user = strdup(table.entries[i].override)) == nullptr)
            return um__no_memory();
        return 0;
    }
    return um__raise(UM_S_SERVICE, UM_MSG_NO_SERVICE, service);
}

int mpm__assign_overrides(const char *service, const char *user)
{
    if (service == nullptr || user == nullptr)
        return 0;
    const int rc = mpm__get_config();
    if (rc != 0)
        return rc;
    bool found = false;
    for (zt_uint32_t i = 0; i < table.num_services; ++i) {
        if (strcmp(table.entries[i].def, service) != 0)
            continue;
        char *copy = strdup(user);
        if (copy == nullptr)
            return um__no_memory();
        free(table.entries[i].override);
        table.entries[i].override = copy;
        found = true;
    }
    return found ? 0 : config_error();
}

void um__reset_config()
{
    pthread_mutex_lock(&table.mutex);
    um__free_config(table.entries, table.num_services);
    table.entries = nullptr;
    table.num_services = 0;
    table.state = 0;
    pthread_mutex_unlock(&table.mutex);
}
