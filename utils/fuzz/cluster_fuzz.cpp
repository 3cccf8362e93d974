// The cluster files (nodedef.cfg, clusters) line by line, as the cluster functions read
// them: the first line as a node definition, every line as a registry server and as a
// cluster entry. Whatever a line holds, the fields come out terminated within their size.
#include <cu_cluster.h>
#include <cu_error.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cu_internal.h"

namespace {

void terminated(const char *field, size_t size)
{
    if (memchr(field, '\0', size) == nullptr)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    for (bool first = true; at <= text.size(); first = false) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        line = line.c_str(); // a line read as text ends at a NUL
        if (first) {
            cu_cluster_info_t info;
            memset(&info, 0x55, sizeof info);
            if (cu_parse_nodedef_line(line.c_str(), &info) == 0) {
                terminated(info.cu_cluster_ID, sizeof info.cu_cluster_ID);
                terminated(info.cu_cluster_name, sizeof info.cu_cluster_name);
            }
        }
        cu_registry_server_address_t entry{};
        cu_parse_registry_line(line.c_str(), &entry);
        terminated(entry.cu_ip_address, sizeof entry.cu_ip_address);
        cu_cluster_id_t id;
        memset(id, 0x55, sizeof id);
        if (cu_parse_clusters_line(line.c_str(), "IW", id) == 0)
            terminated(id, sizeof id);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    cu_set_no_error_1(); // not left current past the run (see cdef_fuzz.cpp)
    return 0;
}
