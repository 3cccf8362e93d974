// Helpers of the DIZ client library's tests: private directories, cases run in a child
// process (trace settings and the catalog search path are fixed once per process), the
// calling thread's error as values, and trace files read back by the trace facility's
// independent reader (trace/tests/trfile.py, through mc_trace_dump.py).
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <cu_error.h>

namespace mctest {

inline std::string env(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr ? v : "";
}

class TempDir {
public:
    explicit TempDir(const std::string &base = "")
    {
        std::string root = base;
        if (root.empty())
            root = env("TMPDIR").empty() ? "/tmp" : env("TMPDIR");
        std::string tmpl = root + "/mctest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            abort();
        path_ = buf.data();
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs fn (returning 0 for success, else a code naming the check that failed) in a
// child process; the child's exit status, or 128 + the signal that ended it.
template <class F> int in_child(F &&fn)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int rc = fn();
        fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 255;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The calling thread's current error, copied out.
struct Error {
    int number = 0;
    std::string catalog;
    int set = 0;
    int msgnum = 0;
    std::string default_text;
    std::string text;      // cu_get_errmsg_1: the catalog's text, or the default one
    std::string formatted; // the default text with the inserts: what no catalog gives
    std::vector<cu_error_arg_t> args;
    std::vector<std::string> string_args;
};

inline Error current_error()
{
    Error out;
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    out.number = e->cu_error_id;
    out.catalog = e->cu_msg_cat != nullptr ? e->cu_msg_cat : "";
    out.set = e->cu_msg_set;
    out.msgnum = e->cu_msg_num;
    out.default_text = e->cu_msg_default != nullptr ? e->cu_msg_default : "";
    for (zt_uint32_t i = 0; i < e->cu_arg_cnt; ++i) {
        out.args.push_back(e->cu_args[i]);
        if (e->cu_args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR)
            out.string_args.push_back(e->cu_args[i].cu_arg_value.cu_arg_char_str);
    }
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    out.text = msg;
    cu_rel_errmsg_1(msg);
    if (e->cu_msg_default != nullptr) {
        cu_fmt_errmsg_1(e->cu_msg_default, e->cu_args, e->cu_arg_cnt, &msg);
        out.formatted = msg;
        cu_rel_errmsg_1(msg);
    }
    cu_rel_error_1(e);
    return out;
}

// One record of a trace file: its component, identifier and type (3 data, 1 identifier
// only, 14 error), the blocks of a data record, and of an error record its number, line,
// function text and source file name.
struct Record {
    std::string component;
    zt_uint32_t id = 0;
    int type = 0;
    std::vector<std::string> blocks;
    long errnum = 0, line = 0;
    std::string function, source;
};

inline std::string unhex(const std::string &h)
{
    std::string out;
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Every record of the file, oldest first; an unreadable file gives none.
inline std::vector<Record> read_trace(const std::string &file)
{
    std::vector<Record> out;
    const std::string cmd = "python3 '" + env("ZT_SOURCE_DIR") + "/diz/revuro/tests/mc_trace_dump.py' '" +
                            file + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    pclose(p);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        Record r;
        f >> r.component >> r.id >> r.type;
        std::string field;
        if (r.type == 14) {
            std::string fn, src;
            f >> r.errnum >> r.line >> fn >> src;
            r.function = unhex(fn);
            r.source = unhex(src);
        } else {
            while (f >> field)
                r.blocks.push_back(unhex(field));
        }
        out.push_back(r);
    }
    return out;
}

// The bytes of a value as a data block carries them.
template <class T> std::string bytes_of(const T &v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
inline std::string cstr(const char *s) { return std::string(s, strlen(s) + 1); }

} // namespace mctest
