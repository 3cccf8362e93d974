// The upkeep of trace and core files over directory contents from outside (anyone who
// may write into a daemon's run or log directory chooses the names there). Each input
// describes the two directories; after the upkeep every file whose name lies outside
// the naming rules must still be there, unchanged, and no file may have appeared.
//
// Input: byte 0 bit 0 one directory for both; bytes 1-4 the limit and 5-6 the trace
// size (little-endian); then lines "<r|l><size class><name>", the name cut to 40
// characters with "/" and NUL made "_".
#include "working_space.h"

#include <CException.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

bool digits(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool saved(const std::string &rest)
{
    return digits(rest) && rest.size() <= 2 && (rest.size() == 1 || rest[0] != '0') &&
           std::stoi(rest) < 32;
}

// Names the upkeep may delete or move.
bool underTheRules(const std::string &n)
{
    if (n == "trace" || n == "core")
        return true;
    if (n.compare(0, 6, "trace.") == 0)
        return saved(n.substr(6));
    if (n.compare(0, 5, "core.") == 0) {
        const std::string rest = n.substr(5);
        const size_t dot = rest.find('.');
        return dot == std::string::npos ? saved(rest) : digits(rest.substr(0, dot));
    }
    return false;
}

std::map<std::string, std::string> contents(const std::string &dir)
{
    std::map<std::string, std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::string bytes;
        int fd = open((dir + "/" + n).c_str(), O_RDONLY);
        char buf[64];
        ssize_t got = fd >= 0 ? read(fd, buf, sizeof buf) : 0;
        if (got > 0)
            bytes.assign(buf, static_cast<size_t>(got));
        if (fd >= 0)
            close(fd);
        out[n] = bytes;
    }
    closedir(d);
    return out;
}

void write(const std::string &path, size_t size, uint32_t pid, const std::string &name)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    std::string bytes(size, 'x');
    bytes.replace(0, std::min(bytes.size(), name.size()), name.substr(0, bytes.size()));
    if (size >= 52)
        std::memcpy(&bytes[48], &pid, 4);
    (void)!::write(fd, bytes.data(), bytes.size());
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7 || size > 4096)
        return 0;
    const bool oneDir = data[0] & 1;
    int32_t limit;
    uint16_t traceSize;
    std::memcpy(&limit, data + 1, 4);
    std::memcpy(&traceSize, data + 5, 2);

    char tmpl[] = "/tmp/kitfuzz-XXXXXX";
    if (!mkdtemp(tmpl))
        return 0;
    const std::string top = tmpl, run = top + "/run", log = oneDir ? run : top + "/log";
    mkdir(run.c_str(), 0700);
    mkdir(log.c_str(), 0700);

    const std::string text(reinterpret_cast<const char *>(data + 7), size - 7);
    size_t at = 0;
    for (int files = 0; at < text.size() && files < 64; ++files) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.size() < 3)
            continue;
        std::string name = line.substr(2, 40);
        for (char &c : name)
            if (c == '/' || c == '\0')
                c = '_';
        if (name == "." || name == "..")
            continue;
        // Size classes: small, a page (a queryable trace), larger.
        static const size_t kSizes[] = {0, 17, 100, 4096, 5000, 70000};
        const size_t fileSize = kSizes[static_cast<unsigned char>(line[1]) % 6];
        write((line[0] == 'l' ? log : run) + "/" + name, fileSize,
              static_cast<unsigned char>(line[1]) * 7u, name);
    }

    const auto runBefore = contents(run), logBefore = oneDir ? runBefore : contents(log);
    try {
        kestiv_base::detail::manageWorkingSpace(run, log, limit, traceSize);
    } catch (const kestiv_base::CException &) {
        // a listing refused: nothing is promised beyond what was done
    }
    const auto runAfter = contents(run), logAfter = oneDir ? runAfter : contents(log);
    for (const auto *pair : {&runBefore, &logBefore}) {
        const auto &after = pair == &runBefore ? runAfter : logAfter;
        for (const auto &[name, bytes] : *pair)
            if (!underTheRules(name) && (after.count(name) == 0 || after.at(name) != bytes))
                std::abort(); // a file outside the rules was touched
        if (after.size() > pair->size())
            std::abort(); // files appeared
    }
    std::system(("rm -rf '" + top + "'").c_str());
    return 0;
}
