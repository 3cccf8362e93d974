// The holders of a port, from /proc/net/udp, udp6, tcp and tcp6 (their local address and
// port, state, user and inode) and the /proc/<pid>/fd links that name the inode.
#include "cu_port_holders.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kMostSockets = 4;
constexpr int kMostProcesses = 4;
constexpr unsigned kListen = 0x0A; // a TCP socket's state in /proc/net/tcp

// The processes holding the socket of inode, "pid 123 (nc)" each, as far as /proc lets
// the caller read their descriptors.
std::string socket_owners(unsigned long inode)
{
    std::string out;
    const std::string want = "socket:[" + std::to_string(inode) + "]";
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return out;
    int found = 0;
    while (dirent *e = readdir(proc)) {
        if (found == kMostProcesses || !isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        const std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR *d = opendir(fds.c_str());
        if (d == nullptr)
            continue;
        bool holds = false;
        while (dirent *f = readdir(d)) {
            char link[64];
            const ssize_t n = readlinkat(dirfd(d), f->d_name, link, sizeof link - 1);
            if (n > 0 && want.compare(0, std::string::npos, link, static_cast<size_t>(n)) == 0) {
                holds = true;
                break;
            }
        }
        closedir(d);
        if (!holds)
            continue;
        char comm[64] = "";
        if (FILE *c = fopen((std::string("/proc/") + e->d_name + "/comm").c_str(), "r")) {
            if (fgets(comm, sizeof comm, c) == nullptr)
                comm[0] = '\0';
            fclose(c);
        }
        comm[strcspn(comm, "\n")] = '\0';
        // The name is the process's own choice: only printable characters reach a log.
        for (char *p = comm; *p != '\0'; ++p)
            if (*p < ' ' || *p > '~')
                *p = '?';
        out += std::string(found++ > 0 ? ", " : "") + "pid " + e->d_name + " (" + comm + ")";
    }
    closedir(proc);
    return out;
}

} // namespace

std::string cu_port_holders(const char *protocol, int port)
{
    const bool tcp = strcmp(protocol, "tcp") == 0;
    std::string out;
    int sockets = 0;
    for (const char *six : {"", "6"}) {
        const std::string table = std::string("/proc/net/") + (tcp ? "tcp" : "udp") + six;
        FILE *f = fopen(table.c_str(), "r");
        if (f == nullptr)
            continue;
        char line[512];
        if (fgets(line, sizeof line, f) == nullptr) { // the heading
            fclose(f);
            continue;
        }
        while (sockets < kMostSockets && fgets(line, sizeof line, f) != nullptr) {
            // "  sl: local:PORT remote:PORT st queues tr:when retrnsmt uid timeout inode ..."
            char local[64];
            unsigned local_port = 0, state = 0;
            unsigned long uid = 0, inode = 0;
            if (sscanf(line, " %*d: %63[0-9A-Fa-f]:%x %*s %x %*s %*s %*s %lu %*s %lu", local, &local_port, &state,
                       &uid, &inode) != 5 ||
                static_cast<int>(local_port) != port || (tcp && state != kListen))
                continue;
            const std::string owners = socket_owners(inode);
            out += std::string(sockets++ > 0 ? "; " : "") + "uid " + std::to_string(uid) +
                   (owners.empty() ? "" : " (" + owners + ")");
        }
        fclose(f);
    }
    return out;
}
