// The process-wide state of resmond_globals.h and the per-cluster paths.
#include "resmond_globals.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

// Defines the state that the daemon's areas share and two path helpers: one places a relative name
// under the directory of the current cluster_id, the other creates a directory together with its
// missing parents.
uint32_t resmond_flags;
uint64_t node_ID;
char str_node_ID[24];
uint32_t node_number_SR;
char str_node_number_SR[16];
uint32_t node_number_DD;
char cluster_id[64] = "IW";
char cluster_name[64] = "IW";
const char *local_node_names[2];
int str_node_ID_LOCALHOST_len_diff;
const char *peer_group_name = "diz_peers";
uint32_t shm_alloc_size;
uint32_t daemon_port_number;
void *daemon_locale_info;
uint32_t daemon_locale_info_len;
zt_resource_handle_t invalid_resource_handle;
clock_t base_time, base_utime, base_stime;
long resmond_pagesize, resmond_clk_tck;

std::string rsm_cluster_path(const char *rel)
{
    // cluster_id is read at each call, so a path built earlier keeps the old cluster; with "IW",
    // rel "cfg" gives /var/zt/IW/cfg.
    return std::string("/var/zt/") + cluster_id + "/" + rel;
}

int rsm_make_directory(const std::string &path, unsigned mode)
{
    if (access(path.c_str(), W_OK | X_OK) == 0)
        return 0;
    // Starting at 1 skips the root slash: /var/zt/IW tries /var, then /var/zt. Any other failure
    // only ends the loop; the mkdir below then yields the error returned.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            break;
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    return 0;
}
