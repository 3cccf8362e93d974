// Cluster membership from ztsec.nodeinfo: every name of a stanza goes into the name tree
// and every address into the address tree, each with the stanza's clusters. Queries hold
// the membership lock for reading; a query that finds the file changed promotes it,
// checks again (another thread may have been first), rebuilds both trees and demotes.
// The file's identity is recorded before the rebuild, so a bad file is reported once and
// then reads as an empty membership until it changes.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cu_cluster.h>
#include <cu_host.h>
#include <zt_safefile.h>

#include "idm_internal.h"

namespace {

struct FileId {
    bool known;
    bool present;
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};

struct Membership {
    sec_rwlock_t lock;
    FileId file;
    rst_tree_t names;
    rst_tree_t addresses;
};

Membership membership;

FileId examine()
{
    FileId id = {};
    id.known = true;
    struct stat sb;
    if (stat(IDM_NODEINFO_PATH, &sb) == 0 && sb.st_size > 0) {
        id.present = true;
        id.dev = sb.st_dev;
        id.ino = sb.st_ino;
        id.size = sb.st_size;
        id.mtime = sb.st_mtim;
    }
    return id;
}

bool same(const FileId &a, const FileId &b)
{
    return a.known && b.known && a.present == b.present && a.dev == b.dev && a.ino == b.ino &&
           a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The whole file in new memory with a newline and a NUL after it; 21 on a failure.
int read_text(char **text, size_t *length)
{
    const int fd = zt::open_regular_for_read(IDM_NODEINFO_PATH, false);
    if (fd < 0)
        return idm__raise(IDM_S_CONFIG, IM_NODEINFO_OPEN);
    struct stat sb;
    int rc = 0;
    // Membership decides mappings: only a file nobody else may write counts.
    if (fstat(fd, &sb) != 0 || (sb.st_uid != 0 && sb.st_uid != geteuid()) ||
        (sb.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        rc = idm__raise(IDM_S_CONFIG, IM_NODEINFO_OPEN);
    else if (size_t(sb.st_size) > IDM_NODEINFO_MAX)
        rc = idm__raise(IDM_S_CONFIG, IM_NODEINFO_BAD);
    char *buffer = nullptr;
    size_t done = 0;
    if (rc == 0) {
        const size_t size = size_t(sb.st_size);
        buffer = static_cast<char *>(malloc(size + 2));
        if (buffer == nullptr)
            rc = idm__no_memory("sec__idm_clmap_refresh", size + 2);
        while (rc == 0 && done < size) {
            const ssize_t n = read(fd, buffer + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                rc = idm__raise(IDM_S_CONFIG, IM_NODEINFO_READ);
            else
                done += size_t(n);
        }
    }
    close(fd);
    if (rc != 0) {
        free(buffer);
        return rc;
    }
    buffer[done] = '\n';
    buffer[done + 1] = '\0';
    *text = buffer;
    *length = done + 1;
    return 0;
}

// Brings the trees up to the file; the caller holds the read lock and still holds it
// afterwards.
int refresh()
{
    Membership &m = membership;
    if (same(examine(), m.file))
        return 0;
    sec__lock_promote(&m.lock);
    const FileId now = examine();
    int rc = 0;
    if (!same(now, m.file)) {
        m.file = now;
        if (!now.present) {
            rst_clean(&m.names);
            rst_clean(&m.addresses);
        } else {
            char *text = nullptr;
            size_t length = 0;
            rc = read_text(&text, &length);
            if (rc == 0) {
                rst_clean(&m.names);
                rst_clean(&m.addresses);
                rc = idm__clmap_parse(text, length, &m.names, &m.addresses);
                if (rc != 0) {
                    rst_clean(&m.names);
                    rst_clean(&m.addresses);
                }
                free(text);
            }
        }
    }
    sec__lock_demote(&m.lock);
    return rc;
}

// The element of the host, or null; -1 in *failed when the name does not resolve. The
// caller holds the read lock.
const idm_cl_element *find_host(const char *host, bool *failed)
{
    Membership &m = membership;
    idm_cl_element probe = {const_cast<char *>(host), nullptr, 0};
    void *p = &probe;
    struct in_addr address;
    if (inet_pton(AF_INET, host, &address) == 1)
        return rst_find(&m.addresses, &p) == 1 ? static_cast<idm_cl_element *>(p) : nullptr;
    if (rst_find(&m.names, &p) == 1)
        return static_cast<idm_cl_element *>(p);
    // No address listed: no address of the name can be, whether it resolves or not.
    if (m.addresses.rst_node_cnt == 0)
        return nullptr;
    struct hostent *he = nullptr;
    if (cu_gethostbyname_1(host, &he) != 0 || he == nullptr) {
        *failed = true;
        return nullptr;
    }
    if (he->h_addrtype != AF_INET || he->h_length != 4)
        return nullptr;
    for (char **a = he->h_addr_list; *a != nullptr; ++a) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, *a, text, sizeof text) == nullptr)
            continue;
        probe.key = text;
        p = &probe;
        if (rst_find(&m.addresses, &p) == 1)
            return static_cast<idm_cl_element *>(p);
    }
    return nullptr;
}

// Runs the query under the read lock: 1, 0, or -1.
template <class Test>
int query(const char *routine, const char *host, Test test)
{
    idm__init_once();
    cu_set_no_error_1();
    if (host == nullptr || *host == '\0') {
        idm__raise(SEC_S_ARGS_ERR, IM_PARAM, routine, 1, 0u);
        return idm__trace_end(routine, -1);
    }
    Membership &m = membership;
    sec__lock_read(&m.lock);
    int result = -1;
    if (refresh() == 0) {
        bool failed = false;
        const idm_cl_element *e = find_host(host, &failed);
        result = failed ? -1 : (e != nullptr && test(*e)) ? 1 : 0;
    }
    sec__unlock_read(&m.lock);
    return idm__trace_end(routine, result);
}

} // namespace

int idm__cl_compare(const void *a, const void *b)
{
    return strcmp(static_cast<const idm_cl_element *>(a)->key,
                  static_cast<const idm_cl_element *>(b)->key);
}

void idm__cl_cleanup(void *element)
{
    idm_cl_element *e = static_cast<idm_cl_element *>(element);
    if (e == nullptr)
        return;
    free(e->key);
    for (zt_uint32_t i = 0; i < e->count; ++i)
        free(e->clusters[i]);
    free(e->clusters);
    free(e);
}

void sec__idm_clmap_init()
{
    Membership &m = membership;
    sec__lock_init(&m.lock);
    m.file = FileId{};
    rst_init(&m.names, idm__cl_compare, idm__cl_cleanup);
    rst_init(&m.addresses, idm__cl_compare, idm__cl_cleanup);
}

extern "C" {

ZT_EXPORT int sec_is_in_any_cluster(const char *host)
{
    return query("sec_is_in_any_cluster", host,
                 [](const idm_cl_element &e) { return e.count > 0; });
}

ZT_EXPORT int sec_is_in_active_cluster(const char *host)
{
    idm__init_once();
    cu_cluster_info_t info;
    if (cu_get_cluster_info_1(&info) != 0)
        return idm__trace_end("sec_is_in_active_cluster", -1);
    return query("sec_is_in_active_cluster", host, [&](const idm_cl_element &e) {
        for (zt_uint32_t i = 0; i < e.count; ++i)
            if (strcmp(e.clusters[i], info.cu_cluster_name) == 0)
                return true;
        return false;
    });
}

} // extern "C"
