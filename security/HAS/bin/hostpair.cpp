// hostpair: generates this host's key pair for host-based authentication into the private
// and public key files, lists the generation methods, and shows the local host's
// identifier token.
//
// The private key is never readable by others at any moment: a new key file is created
// exclusively (no symbolic link followed) with mode 0600, and with -f an existing one is
// replaced by such a new file in its directory, renamed over it once the key is in it and
// synced, while the old file is write-locked. The final modes are 0400 and 0444.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <cu_error.h>

#include "has_cpp.h"
#include "seccmd_msg.h"

extern "C" {
extern const char *const cu_mesgtbl_zthas_msg[zt::has::kMsgCount];
extern const char cu_badid_zthas_msg[];
}

namespace {

enum Msg {
    kUsage = 1, kMethods = 2, kMethodList = 3, kDefault = 4, kToken = 5,
    kNoOptions = 20, kRepeated = 21, kConflict = 22, kBadOption = 23, kBadMethod = 24,
    kPvtExists = 25, kPubExists = 26, kPvtDenied = 27, kPubDenied = 28, kPvtNoSpace = 29,
    kPubNoSpace = 30, kPvtConfig = 31, kPubConfig = 32, kPvtLock = 33, kPubLock = 34,
    kFailed = 35, kNoMemory = 36, kPubAccess = 38,
};

constexpr const char kDefaultMethod[] = "rsa1024";

zt::seccmd::Messages *g_msgs;

std::string directory_of(const std::string &path)
{
    std::string copy = path;
    return dirname(copy.data());
}

// One key file being written: the file at its path (the one locked), and with -f the new
// file that replaces it.
struct KeyFile {
    KeyFile(bool is_private_file, std::string file, mode_t mode)
        : is_private(is_private_file), path(std::move(file)), final_mode(mode)
    {
    }
    bool is_private;
    std::string path;
    mode_t final_mode;
    int fd = -1;          // the file the key goes into
    int old_fd = -1;      // -f: the file replaced, held locked
    zt::has::Replacement replacement;
    bool replacing = false;

    int msg(int private_msg, int public_msg) const { return is_private ? private_msg : public_msg; }
};

// Opens or creates one key file; 0 or the exit code after its message.
int open_keyfile(KeyFile &kf, bool force)
{
    static const char caller[] = "hostpair_open_keyfile";
    const char *path = kf.path.c_str();
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            if (!force) {
                g_msgs->print(stderr, kf.msg(kPvtExists, kPubExists));
                return 4;
            }
            kf.old_fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (kf.old_fd < 0 && errno == ENOENT)
                continue; // gone meanwhile
            if (kf.old_fd < 0 && (errno == EACCES || errno == EPERM)) {
                g_msgs->print(stderr, kf.msg(kPvtDenied, kPubDenied));
                return 12;
            }
            if (kf.old_fd < 0) {
                g_msgs->print(stderr, kFailed, "open", errno, caller);
                return 23;
            }
            const int err = kf.replacement.open_beside(path, 0600, &st);
            if (err != 0) {
                sec__close_file(&kf.old_fd);
                errno = err;
            } else {
                kf.fd = kf.replacement.fd();
                kf.replacing = true;
                return 0;
            }
        } else if (errno == ENOENT) {
            kf.fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (kf.fd >= 0)
                return 0;
            if (errno == EEXIST)
                continue; // made meanwhile
        } else if (errno == EACCES) {
            g_msgs->print(stderr, kf.msg(kPvtDenied, kPubDenied));
            return 12;
        }
        const int err = errno;
        const std::string dir = directory_of(kf.path);
        switch (err) {
        case ENOENT: case ENOTDIR: case EROFS: case ELOOP: case ENAMETOOLONG:
            g_msgs->print(stderr, kf.msg(kPvtConfig, kPubConfig), dir.c_str());
            return 21;
        case EACCES: case EPERM:
            g_msgs->print(stderr, kf.msg(kPvtDenied, kPubDenied));
            return 12;
        case ENOSPC: case EDQUOT:
            g_msgs->print(stderr, kf.msg(kPvtNoSpace, kPubNoSpace), dir.c_str());
            return 21;
        default:
            g_msgs->print(stderr, kFailed, "open", err, caller);
            return 23;
        }
    }
    // Five attempts each met a file that came or went meanwhile.
    g_msgs->print(stderr, kFailed, "open", EAGAIN, caller);
    return 23;
}

// Closes a key file: a replacement that was not committed is removed with its new file;
// a file this run created keeps its final mode.
void close_keyfile(KeyFile &kf)
{
    if (kf.replacing) {
        kf.fd = -1; // the replacement's own descriptor, closed with its file removed
    } else if (kf.fd >= 0) {
        fchmod(kf.fd, kf.final_mode);
        sec__close_file(&kf.fd);
    }
    if (kf.old_fd >= 0)
        sec__close_file(&kf.old_fd);
}

int lock_keyfile(KeyFile &kf)
{
    const int fd = kf.replacing ? kf.old_fd : kf.fd;
    const int rc = sec__writelock_file(fd, "hostpair_open_and_lock_kfiles");
    if (rc == 30) {
        g_msgs->print(stderr, kf.msg(kPvtLock, kPubLock));
        return 30;
    }
    if (rc != 0) {
        g_msgs->print(stderr, kFailed, "sec__writelock_file", rc, "hostpair_open_and_lock_kfiles");
        return 23;
    }
    return 0;
}

// Records the token, gives the file its final mode and, with -f, puts it in place.
int record(KeyFile &kf, sec_host_token_t token)
{
    static const char caller[] = "hostpair_make_hostid_keys";
    const char *written = kf.replacing ? kf.replacement.name() : kf.path.c_str();
    int rc = sec__record_hostid_token(token, written, kf.fd);
    if (rc == 0 && fchmod(kf.fd, kf.final_mode) != 0)
        rc = zt::has::internal("fchmod", errno, caller);
    if (rc == 0 && kf.replacing)
        rc = kf.replacement.commit(caller);
    else if (rc == 0 && fsync(kf.fd) != 0)
        rc = zt::has::internal("fsync", errno, caller);
    if (rc == 21) {
        g_msgs->print(stderr, kf.msg(kPvtNoSpace, kPubNoSpace), directory_of(kf.path).c_str());
        return 21;
    }
    if (rc != 0) {
        g_msgs->print(stderr, kFailed, "sec__record_hostid_token", rc, caller);
        return 23;
    }
    if (kf.replacing) {
        kf.replacing = false; // committed, its descriptor closed
        kf.fd = -1;
    }
    return 0;
}

int make_keys(const char *method_text, const std::string &pvt, const std::string &pub,
              bool force)
{
    unsigned int method = 0;
    if (!zt::seccmd::host_key_method(method_text, &method)) {
        g_msgs->print(stderr, kBadMethod, method_text);
        return 4;
    }
    sec_host_token_t private_token = nullptr, public_token = nullptr;
    int rc = sec_generate_rsa_localhost_token(method, &private_token, &public_token);
    if (rc == 6) {
        g_msgs->print(stderr, kNoMemory);
        return 6;
    }
    if (rc != 0) {
        g_msgs->print(stderr, kFailed, "sec_generate_rsa_localhost_token", rc,
            "hostpair_gen_private_public_keys");
        return 23;
    }
    KeyFile files[2] = {{true, pvt, 0400}, {false, pub, 0444}};
    rc = open_keyfile(files[0], force);
    if (rc == 0) {
        rc = open_keyfile(files[1], force);
        if (rc == 0) {
            rc = lock_keyfile(files[0]);
            if (rc == 0)
                rc = lock_keyfile(files[1]);
            if (rc == 0)
                rc = record(files[0], private_token);
            if (rc == 0)
                rc = record(files[1], public_token);
        }
    }
    for (KeyFile &kf : files)
        close_keyfile(kf);
    sec_release_host_token(&private_token);
    sec_release_host_token(&public_token);
    return rc;
}

int print_token(const std::string &pub)
{
    setenv("ZTSEC_TESTING_PUBK_FILE", pub.c_str(), 1);
    char *text = nullptr, *method = nullptr;
    const int rc = sec_print_localhost_token(&text, &method);
    if (rc == 0) {
        g_msgs->print(stdout, kToken, text, method);
        free(text);
        free(method);
        return 0;
    }
    switch (rc) {
    case 6: g_msgs->print(stderr, kNoMemory); break;
    case 12: g_msgs->print(stderr, kPubDenied); break;
    case 21: g_msgs->print(stderr, kPubAccess, directory_of(pub).c_str()); break;
    case 30: g_msgs->print(stderr, kPubLock); break;
    default: g_msgs->print(stderr, kFailed, "sec_print_localhost_token", rc, "hostpair_print_host_token");
    }
    return rc == 4 ? 23 : rc;
}

} // namespace

int main(int argc, char **argv)
{
    zt::seccmd::Messages msgs(zt::seccmd::open_catalog("zthas.cat"), 1, cu_mesgtbl_zthas_msg,
                              zt::has::kMsgCount, cu_badid_zthas_msg);
    g_msgs = &msgs;
    if (const int rc = msgs.help_or_nothing(argc, argv, kUsage, kNoOptions); rc >= 0)
        return rc;
    bool d = false, f = false, i = false, n = false, errors = false;
    const char *method = nullptr, *pub = nullptr, *pvt = nullptr;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "dfhim:np:q:")) != -1;) {
        bool repeated = false;
        switch (c) {
        case 'd': repeated = d; d = true; break;
        case 'f': repeated = f; f = true; break;
        case 'i': repeated = i; i = true; break;
        case 'n': repeated = n; n = true; break;
        case 'm': repeated = method != nullptr; method = optarg; break;
        case 'p': repeated = pub != nullptr; pub = optarg; break;
        case 'q': repeated = pvt != nullptr; pvt = optarg; break;
        case 'h': g_msgs->print(stdout, kUsage); return 0;
        default:
            g_msgs->print(stderr, kBadOption);
            errors = true;
            continue;
        }
        if (repeated) {
            const char name[3] = {'-', static_cast<char>(c), '\0'};
            g_msgs->print(stderr, kRepeated, name);
            errors = true;
        }
    }
    if (!errors) {
        if (!d && !i && !n) {
            g_msgs->print(stderr, kNoOptions);
            errors = true;
        } else if (i && n) {
            g_msgs->print(stderr, kConflict, "-i", "-n");
            errors = true;
        } else if (i && d) {
            g_msgs->print(stderr, kConflict, "-d", "-i");
            errors = true;
        } else if (n && d) {
            g_msgs->print(stderr, kConflict, "-d", "-n");
            errors = true;
        }
    }
    if (errors) {
        g_msgs->print(stderr, kUsage);
        return 4;
    }
    const std::string pvt_path = pvt ? pvt : SEC_PVTK_DEFAULT_FILE;
    const std::string pub_path = pub ? pub : SEC_PUBK_DEFAULT_FILE;
    if (i) {
        g_msgs->print(stdout, kMethods);
        g_msgs->print(stdout, kMethodList);
        g_msgs->print(stdout, kDefault, kDefaultMethod);
        return 0;
    }
    if (n)
        return make_keys(method ? method : kDefaultMethod, pvt_path, pub_path, f);
    return print_token(pub_path);
}
