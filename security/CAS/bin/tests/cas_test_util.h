// Helpers of the authentication daemon's tests: bytes from the independent Python encoder
// (cas_ref.py), commands run with their output and status, the thread's current error,
// private directories, and the users the tests run clients as.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <cu_error.h>

#ifndef CAS_TEST_DIR
#error "CAS_TEST_DIR names the folder of cas_ref.py"
#endif

namespace castest {

using Bytes = std::vector<unsigned char>;

inline std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result {
    int status = -1; // the exit status, or 128 + signal
    std::string out;
};

// Runs a shell command line, capturing its standard output.
inline Result run(const std::string &command)
{
    Result r;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

inline Bytes from_hex(const std::string &hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The bytes of a Python expression over cas_ref (for example "u32(0xB0A1, 5)").
inline Bytes py(const std::string &expression)
{
    const Result r = run("/usr/bin/python3 " CAS_TEST_DIR "/cas_ref.py hex " + quote(expression));
    if (r.status != 0)
        throw std::runtime_error("cas_ref.py failed on " + expression);
    return from_hex(r.out);
}

inline Bytes bytes_of(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return Bytes(b, b + n);
}

// The calling thread's current error: number, message number and formatted text.
struct Error {
    int number = 0;
    int msgnum = 0;
    std::string catalog;
    std::string text;
    std::vector<cu_error_arg_type_t> kinds;
    std::string first_string; // the first argument when it is a string
};

inline Error current_error()
{
    Error e;
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    if (err != nullptr) {
        e.number = err->cu_error_id;
        e.msgnum = err->cu_msg_num;
        e.catalog = err->cu_msg_cat ? err->cu_msg_cat : "";
        for (unsigned i = 0; i < err->cu_arg_cnt; ++i) {
            cu_error_arg_t a;
            memcpy(&a, &err->cu_args[i], sizeof a);
            e.kinds.push_back(a.cu_arg_type);
            if (i == 0 && a.cu_arg_type == CU_ERROR_ARG_CHAR_STR && a.cu_arg_value.cu_arg_char_str)
                e.first_string = a.cu_arg_value.cu_arg_char_str;
        }
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg);
        e.text = msg ? msg : "";
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(err);
    }
    return e;
}

// "2651-NNN" of a message number of ztcas.cat.
inline std::string message_id(int msgnum)
{
    char id[16];
    const int n = msgnum <= 25 ? msgnum - 1 : msgnum + 75;
    snprintf(id, sizeof id, "2651-%03d", n);
    return id;
}

class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/castest.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = templ;
        chmod(path_.c_str(), 0755);
    }
    ~TempDir() { run("rm -rf " + quote(path_)); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size())
        throw std::runtime_error("cannot write " + path);
    fclose(f);
    chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// The names in a directory other than "." and "..".
inline std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A local user made with useradd on the harnessed host (its /etc is private), and the
// setpriv prefix that runs a command as that user.
inline std::string test_user(const std::string &name)
{
    run("id -u " + name + " >/dev/null 2>&1 || useradd -M -U -s /bin/sh " + name +
        " >/dev/null 2>&1");
    return name;
}

inline std::string as_user(const std::string &name)
{
    return "setpriv --reuid=" + name + " --regid=" + name + " --clear-groups ";
}

inline void sleep_ms(int ms) { usleep(useconds_t(ms) * 1000); }

} // namespace castest
