// Helpers of the message security and host-based authentication tests: running the
// reference programs (openssl, python3, xxd, iconv) on bytes, hexadecimal, private
// temporary directories, keys from fixed bytes, and the thread's error object.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cu_error.h>
#include <ztmss.h>
#include <ztsec_has_int.h>
#include <ztsec_types.h>

namespace mss_test {

using Bytes = std::vector<unsigned char>;

inline std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

inline Bytes unhex(const std::string &s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A private directory removed with its contents at the end.
class TempDir {
public:
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/mss_test.XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            abort();
        path_ = buf.data();
    }
    ~TempDir()
    {
        const std::string cmd = "rm -rf '" + path_ + "'";
        (void)!system(cmd.c_str());
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline Bytes read_file(const std::string &path)
{
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back(static_cast<unsigned char>(c));
    fclose(f);
    return b;
}

// Runs argv with the bytes as standard input; returns standard output. The exit status
// goes to *status (must be 0 unless status is given).
inline Bytes run_argv(const std::vector<std::string> &argv, const Bytes &input = {},
                      int *status = nullptr)
{
    char in_name[] = "/tmp/mss_run_in.XXXXXX";
    const int in = mkstemp(in_name);
    if (in < 0)
        abort();
    if (!input.empty() && write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        abort();
    lseek(in, 0, SEEK_SET);
    unlink(in_name);
    int out[2];
    if (pipe(out) != 0)
        abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char *> a;
        for (auto &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(in);
    close(out[1]);
    Bytes result;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        result.insert(result.end(), buf, buf + n);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    const int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (status != nullptr)
        *status = code;
    else
        EXPECT_EQ(0, code) << argv[0] << " failed";
    return result;
}

inline Bytes run(std::initializer_list<std::string> args, const Bytes &input = {},
                 int *status = nullptr)
{
    return run_argv(std::vector<std::string>(args), input, status);
}

inline std::string run_text(std::initializer_list<std::string> args, const Bytes &input = {})
{
    const Bytes out = run(args, input);
    return trim(std::string(out.begin(), out.end()));
}

// Python 3 evaluating `code` with the extra arguments in sys.argv[1:]; its output.
inline std::string python(const std::string &code, std::initializer_list<std::string> args = {})
{
    std::vector<std::string> argv = {"python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const Bytes out = run_argv(argv);
    return trim(std::string(out.begin(), out.end()));
}

// A Python process holding fcntl.lockf's exclusive lock on a file (the file made
// writable first when chmod_first) from the moment the constructor returns until the
// destructor, with a minute as a backstop: a reader that fails while it lives gave up by
// itself, not because the lock went.
class LockHolder {
public:
    explicit LockHolder(const std::string &path, bool chmod_first = false)
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ready[1], 1);
            dup2(go[0], 0);
            close(go[1]);
            execlp("python3", "python3", "-c",
                   "import fcntl, os, select, sys\n"
                   "if sys.argv[2] == '1': os.chmod(sys.argv[1], 0o644)\n"
                   "f = open(sys.argv[1], 'r+b')\n"
                   "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                   "print('held', flush=True)\n"
                   "select.select([sys.stdin], [], [], 60)\n",
                   path.c_str(), chmod_first ? "1" : "0", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n')
            line_ += c;
        close(ready[0]);
    }
    ~LockHolder()
    {
        close(go_);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return line_ == "held"; }

private:
    pid_t pid_;
    int go_ = -1;
    std::string line_;
};

// The reference cipher: openssl enc without padding, the key and chaining value given.
inline Bytes openssl_enc(const std::string &cipher, const Bytes &key, const Bytes &iv,
                         const Bytes &data)
{
    if (cipher == "des-cbc")
        return run({"openssl", "enc", "-des-cbc", "-provider", "legacy", "-provider", "default",
                    "-nopad", "-K", hex(key), "-iv", hex(iv)},
                   data);
    return run({"openssl", "enc", "-" + cipher, "-nopad", "-K", hex(key), "-iv", hex(iv)}, data);
}

inline Bytes openssl_digest(const std::string &md, const Bytes &data)
{
    return run({"openssl", "dgst", "-" + md, "-binary"}, data);
}

// A typed key of the given type and value, its schedule built (by unmarshalling it).
inline sec_key_desc make_key(zt_uint32_t type, const Bytes &value, int version = -1)
{
    Bytes m(12);
    const zt_uint32_t words[] = {type, static_cast<zt_uint32_t>(version),
                                 static_cast<zt_uint32_t>(value.size())};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            m[4 * i + j] = static_cast<unsigned char>(words[i] >> (24 - 8 * j));
    m.insert(m.end(), value.begin(), value.end());
    sec_buffer_desc in = {static_cast<zt_int32_t>(m.size()), m.data()};
    sec_key_desc key = {};
    EXPECT_EQ(0, sec_unmarshal_typed_key(&in, &key));
    return key;
}

// An RSA pair with exponent 3 made by OpenSSL, in this library's forms: the private key
// (11, bits, n, d) and the public key (12, bits, n, 01 03), both as hexadecimal text.
inline std::pair<std::string, std::string> openssl_rsa_pair(int bits)
{
    static const char script[] = R"(
import re, subprocess, sys
bits = int(sys.argv[1]); k = bits // 8
pem = subprocess.run(['openssl', 'genpkey', '-algorithm', 'RSA', '-pkeyopt',
                      'rsa_keygen_bits:%d' % bits, '-pkeyopt', 'rsa_keygen_pubexp:3'],
                     capture_output=True, check=True).stdout
text = subprocess.run(['openssl', 'rsa', '-text', '-noout'], input=pem,
                      capture_output=True, check=True).stdout.decode()
def field(name):
    m = re.search(name + r':\s*\n((?:[ \t]+[0-9a-f:]+\n)+)', text)
    return int(re.sub(r'[^0-9a-f]', '', m.group(1)), 16)
n, d = field('modulus'), field('privateExponent')
print((bytes([0x11]) + bits.to_bytes(2, 'big') + n.to_bytes(k, 'big') + d.to_bytes(k, 'big')).hex())
print((bytes([0x12]) + bits.to_bytes(2, 'big') + n.to_bytes(k, 'big') + bytes([1, 3])).hex())
)";
    const std::string out = python(script, {std::to_string(bits)});
    const size_t nl = out.find('\n');
    return {out.substr(0, nl), out.substr(nl + 1)};
}

// The calling thread's current error: its number, message number, catalog and text.
struct Error {
    int code = 0;
    int msgnum = 0;
    std::string catalog, text;
};

inline Error current_error()
{
    Error e;
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    e.code = err->cu_error_id;
    e.msgnum = err->cu_msg_num;
    e.catalog = err->cu_msg_cat ? err->cu_msg_cat : "";
    char *msg = nullptr;
    cu_get_errmsg_1(err, &msg);
    e.text = msg;
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(err);
    return e;
}

// Expects the status and that the thread's error carries the message number `number`
// (for example "2650-507") in its text.
#define EXPECT_MSS_FAIL(status, expected_code, number)                                    \
    do {                                                                                   \
        const int got_ = (status);                                                         \
        EXPECT_EQ((expected_code), got_);                                                  \
        const ::mss_test::Error e_ = ::mss_test::current_error();                          \
        EXPECT_EQ((expected_code), e_.code) << e_.text;                                    \
        EXPECT_NE(std::string::npos, e_.text.find(number)) << e_.text;                     \
    } while (0)

inline void expect_no_error()
{
    const Error e = current_error();
    EXPECT_EQ(0, e.code) << e.text;
}

} // namespace mss_test
