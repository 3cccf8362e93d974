// hwcreds: keeps the user id and password of each hardware control point, one entry file
// per control point (named by its IPv4 address) in a directory only root may read, the
// password DES-encrypted under the directory's typed key, which the first store creates.
// No operand lists the entries, a host shows its entry, a host and a user id ask for the
// password twice and store the entry.
//
// A new entry is written into a file made exclusively under a unique name in the
// directory, synced and renamed over the entry, so a store never writes through a link
// and two stores never share a file; a name that does not resolve must be a plain file
// name, so that no entry lands outside the directory.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ztmss.h>

#include "hwcreds_entry.h"
#include "seccmd_msg.h"

extern "C" {
extern const char *const cu_mesgtbl_HCcmds_set[45];
extern const char cu_badid_HCcmds_set[];
}

namespace {

enum Msg {
    kUsage = 13, kPassword = 14, kCreated = 15, kUpdated = 16, kMismatch = 17, kFull = 18,
    kVerify = 19, kNotFound = 20, kUnresolved = 21, kArgCount = 22, kBadFlag = 23,
    kNotStored = 24, kPermissions = 25, kEcho = 26, kKeyError = 27, kEncryptError = 28,
};

constexpr const char kDirectory[] = "/etc/opt/nyl/system_config/";
constexpr const char kKeyFile[] = "/etc/opt/nyl/system_config/.key";
constexpr zt_uint32_t kKeyType = SEC_KT_DES_MD5;

const char *g_prog = "hwcreds";
zt::seccmd::Messages *g_msgs;

void say(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    // Every text's first insert is the program name; the others follow it.
    std::string fmt = g_msgs->text(n);
    va_list copy;
    va_copy(copy, ap);
    if (fmt.find("%1$") != std::string::npos) {
        // The program name is the first argument of the format.
        switch (n) {
        case kUnresolved:
        case kPermissions:
            fprintf(stderr, fmt.c_str(), g_prog, va_arg(copy, const char *));
            break;
        case kBadFlag:
            fprintf(stderr, fmt.c_str(), g_prog, va_arg(copy, int));
            break;
        default:
            fprintf(stderr, fmt.c_str(), g_prog);
        }
    } else {
        fputs(fmt.c_str(), stderr);
    }
    va_end(copy);
    va_end(ap);
    fflush(stderr);
}

// The entry's key: the dotted address of the first address of the host when it
// resolves, else the name as typed; empty when that name cannot name an entry file.
std::string entry_key(const char *host)
{
    struct in_addr addr;
    struct hostent *h = nullptr;
    if (inet_aton(host, &addr) != 0)
        h = gethostbyaddr(&addr, sizeof addr, AF_INET);
    else
        h = gethostbyname(host);
    if (h != nullptr && h->h_addrtype == AF_INET && h->h_addr_list[0] != nullptr) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text) != nullptr)
            return text;
    }
    return zt::hwcreds::usable_name(host) ? host : std::string();
}

// The user id of an entry, false when its file cannot be read.
bool read_entry(const std::string &key, std::string &user)
{
    const std::string path = std::string(kDirectory) + key;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    char bytes[500];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = read(fd, bytes, 499);
    close(fd);
    if (got < 0)
        return false;
    user = zt::hwcreds::user_of(bytes, static_cast<size_t>(got));
    return true;
}

int check_directory()
{
    struct stat st;
    if (lstat(kDirectory, &st) == 0) {
        if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0600) {
            say(kPermissions, kDirectory);
            return 4;
        }
        return 0;
    }
    // Made with its parents; the directory itself exactly 0600 whatever the umask.
    std::string path;
    for (const char *p = kDirectory + 1; *p; ++p)
        if (*p == '/') {
            path.assign(kDirectory, static_cast<size_t>(p - kDirectory));
            mkdir(path.c_str(), path.size() + 1 == sizeof kDirectory - 1 ? 0600 : 0755);
        }
    if (chmod(kDirectory, 0600) != 0 || lstat(kDirectory, &st) != 0 || !S_ISDIR(st.st_mode)) {
        say(kPermissions, kDirectory);
        return 4;
    }
    return 0;
}

int query(const char *host)
{
    const std::string key = entry_key(host);
    std::string user;
    if (key.empty() || !read_entry(key, user)) {
        say(kNotFound);
        return 1;
    }
    printf("%-15s   %s\n", key.c_str(), user.c_str());
    return 0;
}

int list()
{
    DIR *dir = opendir(kDirectory);
    if (dir == nullptr)
        return 0;
    std::vector<std::string> names;
    while (const struct dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string &x, const std::string &y) {
        return strcoll(x.c_str(), y.c_str()) < 0;
    });
    for (const std::string &name : names) {
        std::string user;
        if (read_entry(name, user))
            printf("%-15s   %s\n", name.c_str(), user.c_str());
    }
    return 0;
}

// A line of at most 255 characters without its line feed; false at the end of input.
bool read_line(std::string &line)
{
    char buffer[257];
    if (fgets(buffer, sizeof buffer, stdin) == nullptr)
        return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    explicit_bzero(buffer, sizeof buffer);
    return true;
}

// The password typed twice alike with echo off; 0, or the exit code after its message.
int read_password(std::string &password)
{
    struct termios saved, quiet;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        say(kEcho);
        return 1;
    }
    quiet = saved;
    quiet.c_lflag = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        say(kEcho);
        return 1;
    }
    int rc = 0;
    for (;;) {
        std::string again;
        say(kPassword);
        if (!read_line(password)) {
            rc = 1;
            break;
        }
        say(kVerify);
        if (!read_line(again)) {
            rc = 1;
            break;
        }
        const bool same = password == again;
        explicit_bzero(again.data(), again.size());
        if (same)
            break;
        say(kMismatch);
    }
    fputc('\n', stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (rc != 0) {
        explicit_bzero(password.data(), password.size());
        say(kNotStored); // the end of input: nothing to store
    }
    return rc;
}

int store(const char *host, const char *user)
{
    const std::string key = entry_key(host);
    if (key.empty()) {
        say(kUnresolved, host);
        return 1;
    }
    std::string password;
    if (int rc = read_password(password); rc != 0)
        return rc;
    sec_key_desc des{};
    if (sec_read_typed_key(kKeyFile, -1, &des) != 0) {
        sec_release_typed_key(&des);
        if (sec_generate_sym_key(kKeyType, &des) != 0 || sec_write_typed_key(kKeyFile, &des) != 0) {
            sec_release_typed_key(&des);
            explicit_bzero(password.data(), password.size());
            say(kKeyError);
            return 1;
        }
    }
    sec_buffer_desc in{static_cast<zt_int32_t>(password.size()), password.data()};
    sec_buffer_desc out{0, nullptr};
    const int enc = mss_des_encrypt_message(&des, &in, &out);
    sec_release_typed_key(&des);
    explicit_bzero(password.data(), password.size());
    if (enc != 0) {
        say(kEncryptError);
        return 1;
    }
    std::string record = std::string(user) + " ";
    record.append(static_cast<const char *>(out.value), static_cast<size_t>(out.length));
    mss__release_buffer(&out);

    const std::string path = std::string(kDirectory) + key;
    struct stat st;
    const bool existed = lstat(path.c_str(), &st) == 0;
    std::string temp = std::string(kDirectory) + "." + key + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    int rc = 0;
    if (fd < 0) {
        rc = errno == ENOSPC ? kFull : kNotStored;
    } else {
        const ssize_t wrote = fchmod(fd, 0400) == 0 ? write(fd, record.data(), record.size()) : -1;
        if (wrote != static_cast<ssize_t>(record.size()))
            rc = (wrote < 0 ? errno : ENOSPC) == ENOSPC ? kFull : kNotStored;
        else if (fsync(fd) != 0)
            rc = errno == ENOSPC ? kFull : kNotStored;
        if (close(fd) != 0 && rc == 0)
            rc = kNotStored;
        if (rc == 0 && rename(temp.c_str(), path.c_str()) != 0)
            rc = kNotStored;
        if (rc != 0)
            unlink(temp.c_str());
    }
    explicit_bzero(record.data(), record.size());
    if (rc != 0) {
        say(rc);
        return 1;
    }
    const int dir = open(kDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    say(existed ? kUpdated : kCreated);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0] != nullptr) {
        const char *slash = strrchr(argv[0], '/');
        g_prog = slash ? slash + 1 : argv[0];
    }
    zt::seccmd::Messages msgs(zt::seccmd::open_catalog("HCcmds.cat", true), 1,
                              cu_mesgtbl_HCcmds_set, 45, cu_badid_HCcmds_set);
    g_msgs = &msgs;
    if (zt::seccmd::asks_for_help(argc, argv)) {
        say(kUsage); // the usage, and the status of an argument error
        return 5;
    }
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "h")) != -1;) {
        if (c == 'h') {
            say(kUsage);
            return 0;
        }
        say(kBadFlag, optopt > ' ' && optopt < 0x7f ? optopt : '?');
        say(kArgCount);
        say(kUsage);
        return 5;
    }
    const int operands = argc - optind;
    if (operands > 2) {
        say(kArgCount);
        say(kUsage);
        return 5;
    }
    // An empty host names nothing: refused before the directory is looked at (or made).
    if (operands > 0 && argv[optind][0] == '\0') {
        say(kUnresolved, "");
        return 1;
    }
    if (int rc = check_directory(); rc != 0)
        return rc;
    if (operands == 0)
        return list();
    if (operands == 1)
        return query(argv[optind]);
    return store(argv[optind], argv[optind + 1]);
}
