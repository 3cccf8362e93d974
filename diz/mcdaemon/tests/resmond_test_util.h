// Helpers of the daemon's tests: socket pairs, a locale block as a client sends one,
// a child process whose exit status a test reads, and class databases written by dizcdb.
#ifndef RESMOND_TEST_UTIL_H
#define RESMOND_TEST_UTIL_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <locale.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <cu_locale.h>
#include <zt_pmsg.h>

namespace rsmtest {

struct SocketPair {
    int fd[2] = {-1, -1};
    explicit SocketPair(bool nonblocking = true)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
            throw std::runtime_error("socketpair");
        if (nonblocking)
            fcntl(fd[0], F_SETFL, fcntl(fd[0], F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void close_peer()
    {
        close(fd[1]);
        fd[1] = -1;
    }
    int ours() const { return fd[0]; }
    int peer() const { return fd[1]; }
};

// The process's locale as the protocol's locale block.
inline std::vector<char> locale_block()
{
    int cats = 0, items = 0, *cat_ids = nullptr, *item_ids = nullptr;
    char **cat_names = nullptr, **item_values = nullptr, *codeset = nullptr;
    if (cu_get_locale_info_1(&cats, &cat_ids, &cat_names, &items, &item_ids, &item_values, &codeset) != 0)
        throw std::runtime_error("cu_get_locale_info_1");
    uint32_t size = 0;
    int c = cats, i = items;
    zt_pmsg_size_protocol_locale_info_1(&c, cat_ids, cat_names, &i, item_ids, item_values, &size);
    std::vector<char> block(size);
    c = cats, i = items;
    zt_pmsg_build_protocol_locale_info_1(&c, cat_ids, cat_names, &i, item_ids, item_values, block.data(), size);
    cu_rel_locale_info_1(cat_ids, cat_names, item_ids, item_values, codeset);
    return block;
}

// Runs fn in a child process: its exit status (128 + signal when killed).
inline int in_child(const std::function<void()> &fn)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The checkout (the tests run with ZT_SOURCE_DIR set).
inline std::string source_dir()
{
    const char *s = getenv("ZT_SOURCE_DIR");
    return s != nullptr ? s : ".";
}

// A shell command's standard output.
inline std::string output_of(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes the class database of tests/cdb/test.json to `out`, after the Python statements
// `edit` ran on its description `d` (a dict, as json.load reads it): "" for the file as
// it is. Returns dizcdb's exit status.
inline int write_test_cdb(const std::string &out, const std::string &edit = "")
{
    const std::string dir = source_dir() + "/diz/mcdaemon/tests";
    const std::string script = out + ".py";
    std::ofstream(script) << "import json, sys\nsys.path.insert(0, '" << dir << "')\nfrom dizcdb import cdb\n"
                          << "d = json.load(open('" << dir << "/cdb/test.json'))\n"
                          << edit << "\nopen('" << out << "', 'wb').write(cdb.build(d))\n";
    const std::string cmd = "PYTHONDONTWRITEBYTECODE=1 python3 " + script;
    const int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// The text the test catalog gives 2610-371 (set 3, message 114) in place of the built-in
// one, so that a test tells a catalog text from the built-in default.
inline const char kTestCatalogText[] = "2610-371 (test catalog) %1$s gave %2$d.\n";

// A zt_diz.cat holding only that message, put where the "C" locale finds the daemon's
// catalog, by rename: a catalog the daemon holds open keeps its old file. 0 when done.
inline int install_test_catalog()
{
    const std::string src = "/tmp/zt_diz_test.msg";
    std::ofstream(src) << "$set 3\n114 2610-371 (test catalog) %1$s gave %2$d.\\n\n";
    for (const char *dir : {"/usr/lib/nls/msg/C", "/usr/share/locale/C/LC_MESSAGES"}) {
        const std::string cat = std::string(dir) + "/zt_diz.cat";
        const std::string cmd = "mkdir -p " + std::string(dir) + " && gencat " + cat + ".new " + src + " && mv " +
                                cat + ".new " + cat;
        if (system(cmd.c_str()) != 0)
            return -1;
    }
    return 0;
}

// A child dizclient (the scripted client over dizwire, diz/mcdaemon/tests/dizclient)
// running its steps, whose standard input says when a "wait" step goes on: its lines as
// they come, without the message sequence numbers.
class Dizclient {
public:
    explicit Dizclient(const std::string &steps)
    {
        int in[2], out[2];
        // Close-on-exec: a dizclient started later holds no end of this one's pipes.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("dizclient: pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string path = std::string(getenv("ZT_SOURCE_DIR")) + "/diz/mcdaemon/tests/dizclient";
            execl("/usr/bin/python3", "python3", path.c_str(), steps.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = fdopen(out[0], "r");
    }
    ~Dizclient() { finish(); }
    Dizclient(const Dizclient &) = delete;
    Dizclient &operator=(const Dizclient &) = delete;
    // The next line, "" at the end.
    std::string line()
    {
        char buf[2048];
        return fgets(buf, sizeof buf, from_) != nullptr ? std::regex_replace(buf, std::regex(" seq=\\d+"), "") : "";
    }
    // The next line holding `text` (the lines passed over added to *skipped), "" at the end.
    std::string next_with(const std::string &text, std::string *skipped)
    {
        for (std::string l = line(); !l.empty(); l = line()) {
            if (l.find(text) != std::string::npos)
                return l;
            *skipped += l;
        }
        return "";
    }
    // Ends the "wait" step.
    void go()
    {
        if (to_ >= 0)
            close(to_);
        to_ = -1;
    }
    // Lets it run to its end: the lines it printed from here on.
    std::string finish()
    {
        go();
        std::string rest, l;
        if (from_ != nullptr) {
            while (!(l = line()).empty())
                rest += l;
            fclose(from_);
            from_ = nullptr;
        }
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return rest;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE *from_ = nullptr;
};

} // namespace rsmtest

#endif
