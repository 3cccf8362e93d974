// Cluster identity: the current cluster's id, name and node number, cluster ids by name,
// the registry servers and the library version, all read from the small text files
// under /var/zt. Every word is checked against the field it goes into, and a directory
// name that comes from the environment or a file must name one directory of /var/zt.
#include <cu_cluster.h>
#include <cu_error.h>

#include "cu_internal.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char kCurrentCluster[] = "/var/zt/cfg/current_cluster";
constexpr const char kClusters[] = "/var/zt/cfg/clusters";
constexpr size_t kWordMax = 63;   // the 64-byte fields hold 63 characters and the NUL
constexpr size_t kPathMax = 255;  // longest nodedef.cfg path

// Texts of the cluster functions' errors.
constexpr const char kNoPointerFile[] = "Invalid current cluster pointer file\n";
constexpr const char kCorruptPointerFile[] = "Corrupt current cluster pointer file\n";
constexpr const char kNoNodedef[] = "Invalid current cluster pointer \n";
constexpr const char kBadNodedef[] = "Error parsing config file\n";
constexpr const char kBadClusters[] = "Error parsing cluster config file\n";
constexpr const char kNoSuchCluster[] = "No such cluster defined\n";
constexpr const char kNoClusterInfo[] = "Could get current cluster info\n";
constexpr const char kNoRslFile[] = "Cannot open RSL file\n";
constexpr const char kNoMemory[] = "Memory allocation failed\n";

int fail(int errnum, const char *text)
{
    return cu_set_error_1(errnum, nullptr, nullptr, 0, 0, text);
}

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_read(const std::string &path)
{
    return File(fopen(path.c_str(), "re"));
}

// Reads one line without its newline; false at the end of the file.
bool read_line(FILE *f, std::string &line)
{
    line.clear();
    int c;
    while ((c = getc(f)) != EOF) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            ++i;
        size_t start = i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A decimal int word, as %d reads it; false when it holds no number or overflows.
bool parse_int(std::string_view word, int &value)
{
    std::string text(word);
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool copy_word(std::string_view word, char *field)
{
    if (word.size() > kWordMax)
        return false;
    memcpy(field, word.data(), word.size());
    field[word.size()] = '\0';
    return true;
}

// A name that stands for one directory directly under /var/zt.
bool is_directory_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string nodedef_path(std::string_view directory)
{
    std::string path = "/var/zt/";
    path.append(directory);
    path.append("/cfg/nodedef.cfg");
    return path;
}

// The current cluster's directory name, or the error already raised. `no_line` is the
// text for a pointer file without a usable first line.
int current_cluster(std::string &directory, const char *no_line)
{
    const char *env = getenv("ZT_CLUSTER_NAME");
    if (env != nullptr && env[0] != '\0') {
        if (strlen(env) > kWordMax || !is_directory_name(env))
            return fail(CU_EFAILURE, kNoNodedef);
        directory = env;
        return 0;
    }
    File f = open_read(kCurrentCluster);
    if (!f)
        return fail(CU_EFAILURE, kNoPointerFile);
    std::string line;
    if (!read_line(f.get(), line) || line.empty())
        return fail(CU_EFAILURE, no_line);
    // A longer name would be cut to another cluster's name: take it as corrupt.
    if (line.size() > kWordMax || !is_directory_name(line))
        return fail(CU_EFAILURE, kCorruptPointerFile);
    directory = line;
    return 0;
}

// The first line of a cluster directory's nodedef.cfg, or the error already raised.
int nodedef_first_line(std::string_view directory, std::string &line)
{
    std::string path = nodedef_path(directory);
    File f;
    if (path.size() <= kPathMax)
        f = open_read(path);
    if (!f)
        return fail(CU_EFAILURE, kNoNodedef);
    if (!read_line(f.get(), line))
        line.clear();
    return 0;
}

// Node number, two unused words, cluster id and cluster name from the first line.
int read_cluster_facts(std::string_view directory, cu_cluster_info_t *info)
{
    std::string line;
    if (int rc = nodedef_first_line(directory, line))
        return rc;
    return cu_parse_nodedef_line(line.c_str(), info);
}

int cluster_info(cu_cluster_info_t *info, bool substitute_iw)
{
    if (info == nullptr)
        return fail(CU_EFAILURE, kNoClusterInfo);
    std::string directory;
    if (int rc = current_cluster(directory, kCorruptPointerFile))
        return rc;
    if (int rc = read_cluster_facts(directory, info))
        return rc;
    if (substitute_iw && strcmp(info->cu_cluster_name, "IW") != 0 &&
        strchr(info->cu_cluster_ID, '-') != nullptr) {
        if (int rc = read_cluster_facts("IW", info))
            return rc;
    }
    return cu_set_no_error_1();
}

} // namespace

int cu_parse_nodedef_line(const char *line, cu_cluster_info_t *info)
{
    std::vector<std::string_view> w = split_words(line);
    int number;
    if (w.size() < 5 || !parse_int(w[0], number))
        return fail(CU_EFAILURE, kBadNodedef);
    cu_cluster_info_t facts{};
    facts.cu_node_number = number;
    if (!copy_word(w[3], facts.cu_cluster_ID) || !copy_word(w[4], facts.cu_cluster_name))
        return fail(CU_EFAILURE, kBadNodedef);
    *info = facts;
    return 0;
}

void cu_parse_registry_line(const char *line, cu_registry_server_address_t *entry)
{
    std::vector<std::string_view> w = split_words(line);
    if (w.empty() || !copy_word(w[0], entry->cu_ip_address))
        return;
    int port;
    if (w.size() > 1 && parse_int(w[1], port))
        entry->cu_port_number = port;
}

int cu_parse_clusters_line(const char *line, const char *name, char *cluster_id)
{
    std::vector<std::string_view> w = split_words(line);
    if (w.size() < 2 || name == nullptr || w[1] != name)
        return -1;
    if (!copy_word(w[0], cluster_id))
        return fail(CU_EFAILURE, kBadClusters);
    return 0;
}

extern "C" {

ZT_EXPORT int cu_get_cluster_info_1(cu_cluster_info_t *info)
{
    return cluster_info(info, true);
}

ZT_EXPORT int cu_get_tsgs_cluster_info_1(cu_cluster_info_t *info)
{
    return cluster_info(info, false);
}

ZT_EXPORT int cu_get_node_number_1(const char *cluster, int *node_number)
{
    std::string directory;
    if (cluster != nullptr && cluster[0] != '\0')
        directory = cluster;
    else if (int rc = current_cluster(directory, kNoPointerFile))
        return rc;
    std::string line;
    if (int rc = nodedef_first_line(directory, line))
        return rc;
    std::vector<std::string_view> w = split_words(line);
    int number;
    if (w.empty() || !parse_int(w[0], number) || node_number == nullptr)
        return fail(CU_EFAILURE, kBadNodedef);
    *node_number = number;
    return cu_set_no_error_1();
}

ZT_EXPORT int cu_get_cluster_ID_1(const char *name, char *cluster_id)
{
    File f = open_read(kClusters);
    if (!f || cluster_id == nullptr)
        return fail(CU_EFAILURE, kBadClusters);
    std::string line;
    while (read_line(f.get(), line)) {
        int rc = cu_parse_clusters_line(line.c_str(), name, cluster_id);
        if (rc >= 0)
            return rc;
    }
    cluster_id[0] = '\0';
    return fail(CU_EINVALIDNAME, kNoSuchCluster);
}

ZT_EXPORT int cu_get_registry_server_list_1(const char *name, cu_registry_server_list_t *list)
{
    if (list == nullptr)
        return fail(CU_EFAILURE, kNoClusterInfo);
    cu_cluster_id_t id;
    if (name == nullptr) {
        cu_cluster_info_t info;
        if (cu_get_cluster_info_1(&info) != 0)
            return fail(CU_EFAILURE, kNoClusterInfo);
        memcpy(id, info.cu_cluster_ID, sizeof id);
    } else if (cu_get_cluster_ID_1(name, id) != 0) {
        return fail(CU_EINVALIDNAME, kNoSuchCluster);
    }
    // The id names the directory: from a file, so it must name one directory.
    std::string path = nodedef_path(id);
    File f;
    if (is_directory_name(id) && path.size() <= kPathMax)
        f = open_read(path);
    if (!f)
        return fail(CU_EINVALIDNAME, kNoRslFile);

    // Lines counted in pieces of at most 511 bytes, as the entries are sized.
    int lines = 0;
    char piece[512];
    while (fgets(piece, sizeof piece, f.get()) != nullptr)
        ++lines;
    f.reset();
    list->cu_list_size = lines > 0 ? lines - 1 : 0;
    list->cu_server_list = nullptr;
    if (list->cu_list_size > 0) {
        list->cu_server_list = static_cast<cu_registry_server_address_t *>(
            calloc(static_cast<size_t>(list->cu_list_size), sizeof(cu_registry_server_address_t)));
        if (list->cu_server_list == nullptr)
            return fail(CU_EFAILURE, kNoMemory);
    }

    f = open_read(path);
    std::string line;
    if (!f || !read_line(f.get(), line))
        return fail(CU_EFAILURE, kBadNodedef);
    // Each entry: address word, port, two unused numbers. A line that does not parse
    // leaves its entry zero-filled, and an address too long for its field is left out.
    for (int i = 0; i < list->cu_list_size && read_line(f.get(), line); ++i)
        cu_parse_registry_line(line.c_str(), &list->cu_server_list[i]);
    return cu_set_no_error_1();
}

ZT_EXPORT void cu_free_registry_server_list_1(cu_registry_server_list_t *list)
{
    if (list != nullptr)
        free(list->cu_server_list);
}

ZT_EXPORT int cu_get_version_1(const char **text, const cu_vrmf_t **vrmf)
{
    static const char version_text[] = "2.2.1.10";
    static const cu_vrmf_t version = {2, 2, 1, 10};
    if (text != nullptr)
        *text = version_text;
    if (vrmf != nullptr)
        *vrmf = &version;
    return cu_set_no_error_1();
}

} // extern "C"
