// Helpers of the library's tests: rmwire (the protocol's independent Python reading) as
// a source of expected bytes, class databases written by the daemon's dizcdb, error
// texts, and the node's cluster files and directories as the library finds them.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <cu_error.h>

#include "rm_shm.h"

// The daemon's test helpers: source_dir, read_all and write_test_cdb (dizcdb).
#include "resmond_test_util.h"

namespace rmtest {

using rsmtest::read_all;
using rsmtest::source_dir;
using rsmtest::write_test_cdb;

inline std::string from_hex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The bytes of each rmwire expression, in one Python process; "error: ..." lines become
// an exception naming the expression.
inline std::vector<std::string> rmwire(const std::vector<std::string> &expressions)
{
    const std::string in = "/tmp/rmwire_in." + std::to_string(getpid());
    {
        std::ofstream f(in);
        for (const std::string &e : expressions)
            f << e << "\n";
    }
    const std::string cmd = "PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=" + source_dir() +
                            "/diz/rmgrapi/tests python3 -m rmwire < " + in;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        throw std::runtime_error("popen");
    std::vector<std::string> out;
    char line[1 << 16];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        if (s.rfind("error:", 0) == 0)
            throw std::runtime_error(expressions.at(out.size()) + ": " + s);
        out.push_back(from_hex(s));
    }
    pclose(p);
    unlink(in.c_str());
    if (out.size() != expressions.size())
        throw std::runtime_error("rmwire answered " + std::to_string(out.size()) + " lines");
    return out;
}

// The text of an error object, and of the thread's current error (its id in *id).
inline std::string error_text(cu_error_t *e)
{
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m;
    cu_rel_errmsg_1(m);
    return s;
}
inline std::string thread_message(int *id = nullptr)
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    if (id != nullptr)
        *id = e->cu_error_id;
    std::string s = error_text(e);
    cu_rel_error_1(e);
    return s;
}

// The node as the library finds it: cluster "IW" (its identifier too), the directories
// of the class database and the lock files.
inline void node_setup()
{
    for (const char *d : {"/var/zt", "/var/zt/cfg", "/var/zt/IW", "/var/zt/IW/cfg", "/var/zt/IW/lck",
                          "/var/zt/IW/lck/mc", "/var/zt/IW/soc", "/var/zt/IW/soc/mc"})
        mkdir(d, 0755);
    std::ofstream("/var/zt/cfg/current_cluster") << "IW\n";
    std::ofstream("/var/zt/IW/cfg/nodedef.cfg") << "1 node1 node1 IW IW\n";
}

constexpr const char *kCdb = "/var/zt/IW/cfg/mc.cdb";

} // namespace rmtest

namespace rmtest {

// The bytes of the test database after `edit`, written by dizcdb into the build tree.
inline std::string test_cdb_image(const std::string &edit = "")
{
    // A name of its own: tests run side by side, and in the harness each has pid 2.
    const char *b = getenv("ZT_BINARY_DIR");
    std::string path = std::string(b != nullptr ? b : "/tmp") + "/rmtest.XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    close(fd);
    if (write_test_cdb(path, edit) != 0)
        throw std::runtime_error("dizcdb: " + edit);
    std::string image = read_all(path);
    unlink(path.c_str());
    return image;
}

} // namespace rmtest

namespace rmtest {

// A segment as resmond makes it for manager `name` of cluster "IW": private, mode 0660
// (or `mode`), its red zone written; its identifier, -1 on failure. The caller removes it.
inline int make_segment(uint32_t pages, const char *name, int mode = 0660)
{
    const long page = sysconf(_SC_PAGESIZE);
    const int id = shmget(IPC_PRIVATE, pages * page, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0)
        return -1;
    auto *p = static_cast<char *>(shmat(id, nullptr, 0));
    if (p == reinterpret_cast<char *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return -1;
    }
    memcpy(p, RM_SHM_MAGIC, RM_SHM_MAGIC_LEN);
    memcpy(p + 32, &RM_SHM_VERSION_WORD, 4);
    strncpy(p + RM_SHM_CLUSTER_AT, "IW", RM_SHM_FIELD_LEN);
    strncpy(p + RM_SHM_NAME_AT, name, RM_SHM_FIELD_LEN);
    for (uint32_t at = RM_SHM_COUNTDOWN_AT, n = (page - RM_SHM_COUNTDOWN_AT) / 4; n > 0; at += 4, --n)
        memcpy(p + at, &n, 4);
    shmdt(p);
    return id;
}

} // namespace rmtest
