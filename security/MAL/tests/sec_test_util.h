// Helpers of the security services tests: a private directory per test program with a
// copy of the test mechanism module and a configuration file (ZT_SEC_CONFIG points at it
// before the library's first call), the module's control entry, error object queries and
// length-framed buffers over a socket.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <cu_error.h>
#include <ztsec.h>

namespace sectest {

using Bytes = std::vector<unsigned char>;

inline std::string make_temp_dir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/sectestXXXXXX";
    std::vector<char> p(pattern.begin(), pattern.end());
    p.push_back('\0');
    if (mkdtemp(p.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    return p.data();
}

inline void remove_tree(const std::string &dir)
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Writes the file beside its place and renames it there, so every write is a new file.
inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(tmp.c_str(), mode);
    if (rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("rename " + path);
}

// The module copied with mode 0755 whatever the umask of the build was.
inline std::string copy_module(const std::string &dir, const char *name = "testmech.so")
{
    std::ifstream in(TESTMECH_PATH, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = dir + "/" + name;
    write_file(path, bytes, 0755);
    return path;
}

// The module's own handle (the library's load of the same file gives the same one).
struct Module {
    void *handle = nullptr;
    int (*control)(const char *, int) = nullptr;
    void (*set_name)(const char *) = nullptr;

    explicit Module(const std::string &path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW);
        if (handle == nullptr)
            throw std::runtime_error(dlerror());
        control = reinterpret_cast<int (*)(const char *, int)>(dlsym(handle, "testmech_control"));
        set_name = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "testmech_set_name"));
    }
};

// The thread's current error: number and message number.
inline int error_id()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    const int id = e != nullptr ? e->cu_error_id : -1;
    cu_rel_error_1(e);
    return id;
}

inline int error_msg()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    const int n = e != nullptr ? e->cu_msg_num : -1;
    cu_rel_error_1(e);
    return n;
}

inline std::string error_text()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    std::string text = msg != nullptr ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
    return text;
}

inline Bytes bytes_of(const sec_buffer_desc &b)
{
    const unsigned char *p = static_cast<const unsigned char *>(b.value);
    return b.value != nullptr && b.length > 0 ? Bytes(p, p + b.length) : Bytes();
}

// A buffer over the bytes (not owned).
inline sec_buffer_desc view(Bytes &b)
{
    return sec_buffer_desc{zt_int32_t(b.size()), b.empty() ? nullptr : b.data()};
}

// Frames on a stream socket: a 4-byte length, then the bytes.
inline void send_frame(int fd, const Bytes &b)
{
    const uint32_t n = uint32_t(b.size());
    if (write(fd, &n, 4) != 4 || (n > 0 && write(fd, b.data(), n) != ssize_t(n)))
        throw std::runtime_error("send_frame");
}

inline bool read_all(int fd, void *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = read(fd, static_cast<char *>(p) + done, n - done);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

inline Bytes recv_frame(int fd)
{
    uint32_t n = 0;
    if (!read_all(fd, &n, 4) || n > (1u << 24))
        throw std::runtime_error("recv_frame");
    Bytes b(n);
    if (n > 0 && !read_all(fd, b.data(), n))
        throw std::runtime_error("recv_frame");
    return b;
}

inline std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

} // namespace sectest
