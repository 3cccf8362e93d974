// The service registry that maps (service, request) to a handler and the daemon's
// listening sockets (the accept loop is casd_listen.cpp). A socket file left at the
// server path is taken over only when nothing answers on it: a live daemon's socket is
// never unlinked by a second one.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <new>

#include <ztcas_sock.h>

#include "../common/cas_internal.h"
#include "casd.h"
#include "casd_errlog.h"

namespace zt::casd {

cas__registry_t CAS_REGISTRY;
int cas__unix_server_fd = -1;
int cas__tcp_server_fd = -1;
int cas__wake_fd[2] = {-1, -1};

namespace {

class RegistryLock {
public:
    RegistryLock() { pthread_mutex_lock(&CAS_REGISTRY.mutex); }
    ~RegistryLock() { pthread_mutex_unlock(&CAS_REGISTRY.mutex); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

int queue_memory_failure(const char *routine, size_t bytes)
{
    fc_eid_t eid = {};
    feb_ERRID_ZTS_QUE_ER(&eid, CASD_HERE, routine, int(bytes));
    return cas::raise(E_MEMORY, cas::M_MEMORY, __FILE_NAME__, __LINE__);
}

sockaddr_un server_address(socklen_t *length)
{
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, CAS_SERVER_SOCKET);
    *length = socklen_t(strlen(CAS_SERVER_SOCKET) + 2);
    return a;
}

// Whether a daemon accepts connections on the server path now.
bool someone_listens()
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    socklen_t length;
    const sockaddr_un a = server_address(&length);
    const int rc = connect(probe, reinterpret_cast<const sockaddr *>(&a), length);
    const bool live = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(probe);
    return live;
}

int unix_server_failure(int fd, int code, int msgnum, const char *what, int error)
{
    fc_eid_t eid = {};
    feb_ERRID_ZTS_USVR_ER(&eid, CASD_HERE, CAS_SERVER_SOCKET);
    close(fd);
    return cas::raise(code, msgnum, what, error);
}

} // namespace

int cas__registry_init()
{
    memset(&CAS_REGISTRY, 0, sizeof CAS_REGISTRY);
    if (const int rc = pthread_mutex_init(&CAS_REGISTRY.mutex, nullptr); rc != 0) {
        fc_eid_t eid = {};
        feb_ERRID_ZTS_THRDI_ER(&eid, CASD_HERE, "pthread_mutex_init", "pthread_mutex_t",
                               &CAS_REGISTRY.mutex, int(sizeof CAS_REGISTRY.mutex));
        return cas::raise(E_THREAD, cas::M_THREAD, "pthread_mutex_init", rc);
    }
    const int size = cas__no_of_services > 0 ? cas__no_of_services : 1;
    CAS_REGISTRY.services = static_cast<cas__regy_entry_t *>(calloc(size_t(size), sizeof(cas__regy_entry_t)));
    if (CAS_REGISTRY.services == nullptr) {
        pthread_mutex_destroy(&CAS_REGISTRY.mutex);
        return queue_memory_failure("cas__registry_init", size_t(size) * sizeof(cas__regy_entry_t));
    }
    CAS_REGISTRY.size = size;
    return 0;
}

int cas__register_service(const cas__regy_entry_t *entry)
{
    static const char routine[] = "cas__register_service";
    RegistryLock hold;
    cas__registry_t &g = CAS_REGISTRY;
    if (g.count == g.size) {
        const size_t bytes = size_t(g.size + 1) * sizeof(cas__regy_entry_t);
        auto *grown = static_cast<cas__regy_entry_t *>(realloc(g.services, bytes));
        if (grown == nullptr)
            return queue_memory_failure(routine, bytes);
        g.services = grown;
        memset(&g.services[g.size], 0, sizeof(cas__regy_entry_t));
        ++g.size;
    }
    cas__regy_entry_t &slot = g.services[g.count];
    slot = *entry;
    slot.reqhandles = nullptr;
    if (entry->count > 0) {
        slot.reqhandles = static_cast<cas__svc_handler_t *>(
            calloc(size_t(entry->count), sizeof(cas__svc_handler_t)));
        if (slot.reqhandles == nullptr) {
            slot = cas__regy_entry_t{};
            return queue_memory_failure(routine, size_t(entry->count) * sizeof(cas__svc_handler_t));
        }
        memcpy(slot.reqhandles, entry->reqhandles, size_t(entry->count) * sizeof(cas__svc_handler_t));
    } else {
        slot.count = 0;
    }
    ++g.count;
    return 0;
}

int cas__register_cas() { return 0; }

int cas__register_services()
{
    for (int i = 0; i < cas__no_of_services; ++i) {
        const int rc = cas__services[i] == CAS_SVC_HBA ? cas__register_hba()
                       : cas__services[i] == CAS_SVC_CAS ? cas__register_cas() : 0;
        if (rc != 0)
            return rc; // the services after it are not registered
    }
    return 0;
}

int cas__select_service_handler(cas_xdata_t reply, cas__handler_t *handler)
{
    cas_header_desc &h = reply->header;
    *handler = nullptr;
    RegistryLock hold;
    const cas__registry_t &g = CAS_REGISTRY;
    for (int i = 0; i < g.count; ++i) {
        const cas__regy_entry_t &s = g.services[i];
        if (s.id != h.hdr_service)
            continue;
        for (int r = 0; r < s.count; ++r) {
            if (s.reqhandles[r].request == h.hdr_msgtype) {
                *handler = s.reqhandles[r].handler;
                h.hdr_rcode = 0;
                return 0;
            }
        }
        h.hdr_rcode = CAS_S_NO_REQUEST;
        return cas::raise(CAS_S_NO_REQUEST, cas::M_NO_REQUEST, h.hdr_msgtype, h.hdr_service);
    }
    h.hdr_rcode = CAS_S_NO_SERVICE;
    return cas::raise(CAS_S_NO_SERVICE, cas::M_NO_SERVICE, h.hdr_service);
}

int cas__make_unix_server()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return cas::raise(E_SOCKET, cas::M_SOCKET, "socket()", errno);
    socklen_t length;
    const sockaddr_un a = server_address(&length);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), length) != 0) {
        int error = errno;
        // A file left by a daemon that ended is taken over; a live daemon's is not.
        if (error == EADDRINUSE && !someone_listens()) {
            unlink(CAS_SERVER_SOCKET);
            error = bind(fd, reinterpret_cast<const sockaddr *>(&a), length) == 0 ? 0 : errno;
        }
        if (error != 0)
            return unix_server_failure(fd, E_SOCKET, cas::M_SOCKET, "bind()", error);
    }
    if (chmod(CAS_SERVER_SOCKET, 0666) != 0) {
        const int error = errno;
        unlink(CAS_SERVER_SOCKET);
        fc_eid_t eid = {};
        feb_ERRID_ZTS_USVR_ER(&eid, CASD_HERE, CAS_SERVER_SOCKET);
        close(fd);
        return cas::raise(E_DIRECTORY, cas::M_CHMOD, CAS_SERVER_SOCKET, error);
    }
    if (listen(fd, 128) != 0) {
        const int error = errno;
        unlink(CAS_SERVER_SOCKET);
        return unix_server_failure(fd, E_SOCKET, cas::M_SOCKET, "listen()", error);
    }
    if (pipe2(cas__wake_fd, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        unlink(CAS_SERVER_SOCKET);
        return unix_server_failure(fd, E_SOCKET, cas::M_SOCKET, "pipe()", error);
    }
    cas__unix_server_fd = fd;
    return 0;
}

int cas__make_tcp_server()
{
    auto failure = [](int fd, const char *routine, const char *call, int error) {
        fc_eid_t eid = {};
        feb_ERRID_ZTS_ISVR_ER(&eid, CASD_HERE, routine, error);
        if (fd >= 0)
            close(fd);
        return cas::raise(E_SOCKET, cas::M_SOCKET, call, error);
    };
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure(-1, "socket", "socket()", errno);
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return failure(fd, "setsockopt", "setsockopt()", errno);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(1101);
    servent se, *found = nullptr;
    char buf[1024];
    if (getservbyname_r("authd", "tcp", &se, buf, sizeof buf, &found) == 0 && found != nullptr)
        a.sin_port = uint16_t(found->s_port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
        return failure(fd, "bind", "bind()", errno);
    if (listen(fd, 128) != 0)
        return failure(fd, "listen", "listen()", errno);
    cas__tcp_server_fd = fd;
    return 0;
}

} // namespace zt::casd
