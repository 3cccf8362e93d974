// Stand-in of the distributed DIZ node tables (see dms_ddiz_later.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "dms_ddiz_later.h"
#include "dmsrm_errors.h"

namespace dmsrm {

// The table operations here write no table: each passes its own name and the node or group to
// result, which asks ddizFails for the outcome, leaves a trace record and returns 0 or -1. The
// failure file is opened anew for each question and nothing is remembered, so an edit of it takes
// effect at the next call. initializeDistributedDIZInfo only traces.
bool ddizFails(const char *op)
{
    // Only a file root made and alone may write: the daemon runs as root.
    const int fd = open(kDdizFailFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string text;
    // Checked on the open descriptor, so the file examined is the one read. Mode 0644 passes, 0664
    // does not; a refused file leaves text empty, and the answer is false.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
        st.st_size < 4096) {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0)
            text.assign(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The whole line must equal op: "addNode" or a trailing blank does not match
        // "addNodeRESMOND".
        if (text.compare(start, end - start, op) == 0 && strlen(op) == end - start)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

int result(const char *op, const char *what)
{
    if (ddizFails(op)) {
        dmsrminfo_trace("%s: %s failed (stand-in)", op, what ? what : "");
        return -1;
    }
    dmsrminfo_trace("%s: %s (stand-in)", op, what ? what : "");
    return 0;
}

} // namespace

int addNodeRESMOND(ManagedNodeRccp *, const char *hostname)
{
    return result("addNodeRESMOND", hostname);
}

int removeNodeRESMOND(ManagedNodeRccp *, const char *hostname)
{
    return result("removeNodeRESMOND", hostname);
}

int updateNodeRESMOND(ManagedNodeRccp *, const char *oldHostname, zt_uint64_t, const char *newHostname, zt_uint64_t)
{
    // A null name becomes "", since std::string must not be built from null.
    const std::string what = std::string(oldHostname ? oldHostname : "") + " -> " + (newHostname ? newHostname : "");
    return result("updateNodeRESMOND", what.c_str());
}

int updateDIZNodeInfo(ManagedNodeRccp *, int, zt_uint64_t, const char *hostname)
{
    return result("updateDIZNodeInfo", hostname);
}

int addNodeGroupRESMOND(const char *name)
{
    return result("addNodeGroupRESMOND", name);
}

int removeNodeGroupRESMOND(const char *name)
{
    return result("removeNodeGroupRESMOND", name);
}

int updateNodeGroupRESMOND(const char *name, const char *)
{
    return result("updateNodeGroupRESMOND", name);
}

int sendAllNodeGroupsRESMOND()
{
    return result("sendAllNodeGroupsRESMOND", "");
}

void initializeDistributedDIZInfo(ManagedNodeRccp *)
{
    dmsrminfo_trace("initializeDistributedDIZInfo (stand-in)");
}

} // namespace dmsrm
