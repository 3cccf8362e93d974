// rmftestd as the daemon runs it on a harnessed node: its definition file (the staged
// one, with the properties and start command a test gives) and one line on its control
// socket. For the hosted tests and the benchmark: these are the system's paths.
#pragma once

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace rmftest {

inline const std::string kDefinitions = "/usr/sbin/kestiv/cfg/rmdefs";
inline const std::string kDefinition = kDefinitions + "/RMFTest.mdef";

// The staged definition written with the properties and start command given: "" when
// done, else what failed.
inline std::string writeDefinition(const std::string &properties, const std::string &start)
{
    std::ifstream in("/usr/lib/zt-test/cdb/RMFTest.mdef");
    std::ostringstream text;
    text << in.rdbuf();
    std::string def = text.str();
    const std::pair<std::string, std::string> fields[] = {{"Properties", properties}, {"StartCommand", start}};
    for (const auto &[key, value] : fields) {
        const size_t at = def.find("\t" + key + "=");
        if (at == std::string::npos)
            return "the staged RMFTest.mdef has no " + key;
        def.replace(at, def.find('\n', at) - at, "\t" + key + "=" + value);
    }
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir(kDefinitions.c_str(), 0755);
    std::ofstream(kDefinition) << def;
    return chmod(kDefinition.c_str(), 0644) == 0 ? "" : "cannot write " + kDefinition;
}

// The words of one probe session after "--" that define widgets W1 to Wn through the
// daemon, Size 2, 4, ...: each answered "record=errnum:0 class:Test.Widget handle:..."
// once its definition is committed.
inline std::vector<std::string> widgetDefinitions(int n)
{
    std::vector<std::string> words;
    for (int i = 1; i <= n; ++i)
        words.insert(words.end(), {"define-resource-bp", "Test.Widget",
                                   "Name=W" + std::to_string(i) + ",Size=" + std::to_string(2 * i)});
    return words;
}

// One command on rmftestd's control socket; its answer ("no connection" while nothing
// listens).
inline std::string control(const std::string &command)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/run/rmftestd.ctl");
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return "no connection";
    }
    const std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return "not sent";
    }
    std::string answer;
    char buf[128];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 60000) == 1) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

} // namespace rmftest
