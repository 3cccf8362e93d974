// The host key files and the first trusted host list, checked and made at start-up. A
// new key pair is written into two temporary files made exclusively (no symbolic link
// followed anywhere in their paths), locked, synced, given their final modes (private
// 0400, public 0444) and only then renamed into place, so a start after a crash sees no
// key files or a complete pair. The first list names the local host under every name an
// IPv4 address of its interfaces resolves to, with the configured public key.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cu_host.h>
#include <ia64compat.h>
#include <zt_safefile.h>
#include <ztsec_has.h>
#include <ztsec_has_int.h>

#include "../common/cas_internal.h"
#include "casd.h"
#include "casd_errlog.h"

namespace zt::casd {

namespace {

// Checks the host's key pair and trusted host list at daemon start and makes what is not there
// yet. cas__setup_has tests the pair, then the list, and lets the two results decide what is made;
// keys come before the list, because the list records the public key. Helpers return 0 for success
// and pass other results upward, where an E_ARGS from the library becomes E_INTERNAL. Token and
// KeyFile release their token and descriptor on every return path. PRIVATE and PUBLIC, 0 and 1,
// also serve as indexes into the arrays of test results.
enum Which { PRIVATE, PUBLIC };

// "/var/x/key" gives "/var/x", "/key" gives "/", and a bare "key" gives "." for the current
// directory.
std::string directory_of(const char *path)
{
    const std::string p(path);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

// The temporary lies in the same directory as the final file, so the later rename stays within one
// file system and can replace the name in one step. The cut keeps the result at 4091 + 4 = 4095
// characters, or 4096 bytes with the terminating zero, which is PATH_MAX on Linux.
std::string temporary(const char *path) { return std::string(path).substr(0, 4091) + ".tmp"; }

// A library routine's bad-argument result means a fault of ours.
int internal_if_args(int rc) { return rc == E_ARGS ? E_INTERNAL : rc; }

// The key-file tests' results other than present or absent, as the daemon reports them.
int key_test_failure(int rc, const char *file, const char *routine)
{
    fc_eid_t eid = {};
    const std::string dir = directory_of(file);
    // The log record names the whole file, the raised message its directory. The default case
    // raises nothing and returns rc as it came, for cas__setup_has to pass through
    // internal_if_args.
    switch (rc) {
    case 6:
        feb_ERRID_KEYF_STAT_ER(&eid, CASD_HERE, file, routine, rc);
        return cas::raise(E_CONFIG, cas::M_KEYF_STAT);
    case 12:
        feb_ERRID_KEYF_ACC_ER(&eid, CASD_HERE, file);
        return cas::raise(E_DENIED, cas::M_KEYF_ACCESS, dir.c_str());
    case 21:
        feb_ERRID_KEYF_CFG_ER(&eid, CASD_HERE, file);
        return cas::raise(E_CONFIG, cas::M_NO_PRIVATE, dir.c_str());
    default:
        // This builder reads the routine from the thread's current error, so it has to run before
        // anything replaces the error the test left.
        feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, routine);
        return rc;
    }
}

// An open or rename of a key file that failed with errno.
int open_rename_errcheck(int error, Which which, const char *path, const char *call,
                         const char *routine)
{
    // The error comes in as a value, so nothing called here can disturb it through errno. The path
    // is the temporary file after a failed open and the final name after a failed rename.
    fc_eid_t eid = {};
    const std::string dir = directory_of(path);
    const bool q = which == PRIVATE;
    switch (error) {
    case ENOENT: case ENOTDIR: case EROFS: case ELOOP:
        q ? feb_ERRID_KEYF_QDIR_ER(&eid, CASD_HERE, path) : feb_ERRID_KEYF_PDIR_ER(&eid, CASD_HERE, path);
        return cas::raise(E_CONFIG, q ? cas::M_QKEY_DIR : cas::M_PKEY_DIR, dir.c_str());
    case EACCES: case EPERM:
        q ? feb_ERRID_KEYF_QCREA_ER(&eid, CASD_HERE, path) : feb_ERRID_KEYF_PCREA_ER(&eid, CASD_HERE, path);
        return cas::raise(E_CONFIG, q ? cas::M_QKEY_CREATE : cas::M_PKEY_CREATE, dir.c_str());
    case ENOSPC: case EDQUOT:
        q ? feb_ERRID_KEYF_QSPC_ER(&eid, CASD_HERE, path) : feb_ERRID_KEYF_PSPC_ER(&eid, CASD_HERE, path);
        return cas::raise(E_CONFIG, q ? cas::M_QKEY_SPACE : cas::M_PKEY_SPACE, dir.c_str());
    default:
        // The call's name and errno are passed explicitly, as a failed system call leaves no
        // message for feb_ERRID_CASD_INT_ER to read them from.
        feb_ERRID_CASD_INT_ER_full(&eid, CASD_HERE, call, error, routine);
        return cas::raise(E_INTERNAL, cas::M_D_INTERNAL, call, error, routine);
    }
}

// Tests one ssh key file. Unlike the daemon's own key files these are never made here, so each
// result but 0 ends the start with a failure.
int test_ssh_keyfile(const char *file)
{
    static const char routine[] = "cas__test_ssh_keyfiles";
    const int rc = sec__test_file(file);
    fc_eid_t eid = {};
    switch (rc) {
    case 0: return 0;
    case 6:
        feb_ERRID_KEYF_STAT_ER(&eid, CASD_HERE, file, routine, rc);
        return cas::raise(E_CONFIG, cas::M_KEYF_STAT);
    case 12:
    case 21:
        feb_ERRID_KEYF_ACC_ER(&eid, CASD_HERE, file);
        return cas::raise(E_CONFIG, cas::M_KEYF_ACCESS, directory_of(file).c_str());
    default:
        feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, routine);
        return internal_if_args(rc);
    }
}

// 0 keys present, 1 keys to be made, else a failure.
int test_hba_keyfiles(const char *priv, const char *pub, const char *priv_tmp, const char *pub_tmp)
{
    static const char routine[] = "cas__test_hba_keyfiles";
    bool present[2];
    const char *files[2] = {priv, pub};
    // The loop stops at the first file with a result other than 0 or 1, so trouble with the
    // private file is reported ahead of trouble with the public one.
    for (int i = 0; i < 2; ++i) {
        const int rc = sec__test_file_and_size(files[i]);
        if (rc != 0 && rc != 1)
            return key_test_failure(rc, files[i], routine);
        present[i] = rc == 0;
    }
    bool temp[2];
    const char *temps[2] = {priv_tmp, pub_tmp};
    for (int i = 0; i < 2; ++i) {
        const int rc = sec__test_file_and_size(temps[i]);
        // 21 is a failure for a key file above but is accepted for a temporary: such a leftover
        // merely counts as not present.
        if (rc != 0 && rc != 1 && rc != 21) {
            fc_eid_t eid = {};
            feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, routine);
            return rc;
        }
        temp[i] = rc == 0;
    }
    fc_eid_t eid = {};
    // Neither key file exists, so temporaries left by an earlier start are of no use and the pair
    // is made from nothing.
    if (!present[PRIVATE] && !present[PUBLIC]) {
        unlink(priv_tmp);
        unlink(pub_tmp);
        return 1;
    }
    // A public file without its private one cannot be completed, since the private key cannot be
    // derived from it. This is left to the administrator and not replaced.
    if (!present[PRIVATE]) {
        feb_ERRID_KEYF_CFG_ER(&eid, CASD_HERE, priv);
        return cas::raise(E_CONFIG, cas::M_NO_PRIVATE, directory_of(priv).c_str());
    }
    if (!present[PUBLIC]) {
        // The private file is renamed first, so a crash between the two renames leaves a private
        // file beside a complete public temporary. That trace is what allows a new pair; without
        // it a missing public file is a configuration failure.
        if (!temp[PUBLIC]) {
            feb_ERRID_KEYF_CFG_ER(&eid, CASD_HERE, pub);
            return cas::raise(E_CONFIG, cas::M_NO_PUBLIC, directory_of(pub).c_str());
        }
        unlink(priv_tmp); // a replacement of the pair was cut short: make it anew
        return 1;
    }
    return 0;
}

// Owns one host token and releases it on destruction. Copying is disabled because two owners would
// release the same token twice. out() gives the library the slot to fill and is meant for one call
// per Token, since a second fill would lose the first token.
class Token {
public:
    Token() = default;
    ~Token() { sec_release_host_token(&t_); }
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;
    sec_host_token_t *out() { return &t_; }
    sec_host_token_t get() const { return t_; }
    // A token counts as usable when it exists, has a value and is longer than 8; one with a length
    // of exactly 8 is refused.
    bool usable() const { return t_ != nullptr && t_->length > 8 && t_->value != nullptr; }

private:
    sec_host_token_t t_ = nullptr;
};

int gen_keys(Token &priv, Token &pub)
{
    static const char routine[] = "cas__hba_gen_keys";
    // The configured method is copied once, so the value checked is the value used. Anything but
    // the two known methods is refused before the library is called.
    const zt_uint32_t method = cas__hba_key_generation_method;
    if (method != kKeygenRsa512 && method != kKeygenRsa1024)
        return cas::raise(E_ARGS, cas::M_KEYGEN, method);
    const int rc = sec_generate_rsa_localhost_token(method, priv.out(), pub.out());
    fc_eid_t eid = {};
    switch (rc) {
    case 0:
        // A result of 0 alone is not enough: both tokens must also be usable, or key files without
        // a proper key would be written.
        if (priv.usable() && pub.usable())
            return 0;
        feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, routine);
        return cas::raise(E_INTERNAL, cas::M_D_INTERNAL, "sec_generate_rsa_localhost_token", 0, routine);
    case 4:
        feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, routine);
        return E_INTERNAL;
    case 6: feb_ERRID_HID_MEM_ERR(&eid, CASD_HERE, routine); return rc;
    case 23: feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, routine); return rc;
    default: return rc;
    }
}

// One new temporary key file, locked for writing.
struct KeyFile {
    Which which;
    std::string temp;
    int fd = -1;
    // Closes the descriptor on return paths that do no clean-up of their own. Code that closes fd
    // itself must set it to -1, or a second close could hit a descriptor opened meanwhile by
    // another thread.
    ~KeyFile()
    {
        if (fd >= 0)
            close(fd);
    }
};

int open_has_keyfile(KeyFile &f, mode_t mode)
{
    static const char routine[] = "cas__open_has_keyfile";
    // O_EXCL makes the open fail when the name exists, so a file that gets past this point was
    // created by this call.
    f.fd = zt::open_no_symlinks(f.temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    if (f.fd >= 0)
        return 0;
    if (errno == EEXIST)
        return 1; // someone else is making keys now: this start stops here
    return open_rename_errcheck(errno, f.which, f.temp.c_str(), "open", routine);
}

int lock_keyfile(KeyFile &f)
{
    static const char routine[] = "cas__create_init_hba_keyfiles";
    const int rc = sec__writelock_file(f.fd, routine);
    fc_eid_t eid = {};
    // Result 30 has its own lock record, separate for each key; other failures go to the internal
    // record. The result is returned unchanged, and the caller removes the temporaries.
    if (rc == 30)
        f.which == PRIVATE ? feb_ERRID_KEYF_QLCK_ER(&eid, CASD_HERE, f.temp.c_str())
                           : feb_ERRID_KEYF_PLCK_ER(&eid, CASD_HERE, f.temp.c_str());
    else if (rc != 0)
        feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, routine);
    return rc;
}

int record_hba_keys(KeyFile &f, const Token &token)
{
    static const char routine[] = "cas__record_hba_keys";
    // Both the name and the open descriptor are passed; the descriptor is the one that was locked
    // before.
    const int rc = sec__record_hostid_token(token.get(), f.temp.c_str(), f.fd);
    fc_eid_t eid = {};
    if (rc == 21) {
        f.which == PRIVATE ? feb_ERRID_KEYF_QSPC_ER(&eid, CASD_HERE, f.temp.c_str())
                           : feb_ERRID_KEYF_PSPC_ER(&eid, CASD_HERE, f.temp.c_str());
        return cas::raise(E_CONFIG, f.which == PRIVATE ? cas::M_QKEY_SPACE : cas::M_PKEY_SPACE,
                          directory_of(f.temp.c_str()).c_str());
    }
    if (rc == 23) {
        feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, routine);
        return rc;
    }
    return 0; // other results count as written; the files are verified below
}

int create_init_hba_keyfiles(const char *priv, const char *pub)
{
    static const char routine[] = "cas__create_init_hba_keyfiles";
    KeyFile q{PRIVATE, temporary(priv)}, p{PUBLIC, temporary(pub)};
    // Leftovers of an earlier start would make the exclusive opens below fail with EEXIST.
    unlink(q.temp.c_str());
    unlink(p.temp.c_str());
    // The keys are generated before any file is created, so a failure there leaves no temporaries
    // to remove.
    Token qt, pt;
    int rc = gen_keys(qt, pt);
    if (rc != 0)
        return rc;
    // Becomes true right after this call has created the public temporary. The lambda captures by
    // reference and so sees the change.
    bool made_public = false;
    auto remove_temps = [&] {
        if (q.fd >= 0)
            close(q.fd);
        if (p.fd >= 0)
            close(p.fd);
        // Without this the KeyFile destructors would close the same descriptors again.
        q.fd = p.fd = -1;
        unlink(q.temp.c_str());
        if (made_public)
            unlink(p.temp.c_str());
    };
    // Never readable by others, whatever the file-creation mask: 0600, then 0400.
    if ((rc = open_has_keyfile(q, 0600)) != 0)
        return rc;
    if ((rc = open_has_keyfile(p, 0644)) != 0) {
        remove_temps(); // the private one is ours; the public one, when it exists, is not
        return rc;
    }
    made_public = true;
    // The || stops at the first failure, so rc holds the result of the step that failed and the
    // public file is not locked after the private one could not be.
    if ((rc = lock_keyfile(q)) != 0 || (rc = lock_keyfile(p)) != 0) {
        remove_temps();
        return rc;
    }
    if ((rc = record_hba_keys(q, qt)) != 0 || (rc = record_hba_keys(p, pt)) != 0) {
        sec__unlock_file(q.fd, routine);
        sec__unlock_file(p.fd, routine);
        remove_temps();
        return rc;
    }
    // The contents are synced before the renames, so that a final name does not come to stand for
    // a file whose data never reached the disk.
    fsync(q.fd);
    fsync(p.fd);
    sec__unlock_file(q.fd, routine);
    sec__unlock_file(p.fd, routine);
    // fchmod sets the modes exactly, whereas the mode given to open is reduced by the
    // file-creation mask. It comes after the writing, when no one needs write permission any more.
    const bool moded = fchmod(q.fd, 0400) == 0 && fchmod(p.fd, 0444) == 0;
    close(q.fd);
    close(p.fd);
    q.fd = p.fd = -1;
    fc_eid_t eid = {};
    // The check goes by name, after closing, and so covers what a later start would find. It also
    // catches the results record_hba_keys counted as written.
    if (!moded || sec__test_file_and_size(q.temp.c_str()) != 0 ||
        sec__test_file_and_size(p.temp.c_str()) != 0) {
        feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, routine);
        remove_temps();
        return cas::raise(E_INTERNAL, cas::M_D_INTERNAL, "cas__verify_init_hba_keyfiles", 0, routine);
    }
    // errno is taken right after each rename, before another call can change it. The private file
    // goes first, an order test_hba_keyfiles relies on to recognise a replacement that was cut
    // short.
    const int qerr = rename(q.temp.c_str(), priv) == 0 ? 0 : errno;
    const int perr = rename(p.temp.c_str(), pub) == 0 ? 0 : errno;
    if (qerr != 0 || perr != 0) {
        // When both renames fail, the private one alone is reported.
        rc = qerr != 0 ? open_rename_errcheck(qerr, PRIVATE, priv, "rename", routine)
                       : open_rename_errcheck(perr, PUBLIC, pub, "rename", routine);
        remove_temps();
        // One rename may have succeeded, so both final names go too. The next start then finds
        // neither file and makes a new pair, not half of one.
        unlink(priv);
        unlink(pub);
        return rc;
    }
    if (const int dir = zt::open_no_symlinks(directory_of(priv).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        fsync(dir); // the renames themselves
        close(dir);
    }
    // A last test under the final names. On failure both are removed, for the same reason as after
    // a failed rename.
    if (sec__test_file_and_size(priv) != 0 || sec__test_file_and_size(pub) != 0) {
        unlink(priv);
        unlink(pub);
        return cas::raise(E_INTERNAL, cas::M_D_INTERNAL, "sec__test_file_and_size", 0, routine);
    }
    return 0;
}

int open_has_thlfile(const char *list)
{
    static const char routine[] = "cas__open_has_thlfile";
    const int fd = zt::open_no_symlinks(list, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved at once, because building the directory string and writing the record may change
        // errno.
        const int error = errno;
        if (error == EEXIST)
            return 1;
        fc_eid_t eid = {};
        const std::string dir = directory_of(list);
        switch (error) {
        case ENOENT: case ENOTDIR: case EROFS: case ELOOP:
            feb_ERRID_THL_DIR_ER(&eid, CASD_HERE, list);
            return cas::raise(E_CONFIG, cas::M_THL_DIR, dir.c_str());
        case EACCES: case EPERM:
            feb_ERRID_THL_CREAT_ER(&eid, CASD_HERE, list);
            return cas::raise(E_CONFIG, cas::M_THL_CREATE, dir.c_str());
        case ENOSPC: case EDQUOT:
            feb_ERRID_THL_SPC_ER(&eid, CASD_HERE, list);
            return cas::raise(E_CONFIG, cas::M_THL_SPACE, dir.c_str());
        default:
            feb_ERRID_CASD_INT_ER_full(&eid, CASD_HERE, "open", error, routine);
            return cas::raise(E_INTERNAL, cas::M_D_INTERNAL, "open", error, routine);
        }
    }
    // Sets the mode exactly, whatever the file-creation mask took away at creation. The file is
    // still empty here; its entries come from sec_store_host_token.
    fchmod(fd, 0444);
    close(fd);
    return 0;
}

// Callers pass errno as an argument, so its value is fixed before the logging here can change it.
int interface_failure(const char *call, int error, const char *routine)
{
    fc_eid_t eid = {};
    cas__log_failure(&eid, nullptr, __FILE_NAME__, __LINE__, "1.1", "%s failed in %s: errno %d",
                     call, routine, error);
    return cas::raise(E_SOCKET, cas::M_D_INTERNAL, call, error, routine);
}

// Every interface record of the host: the buffer grows until the whole list fits.
int list_interfaces(int sock, std::vector<char> &buffer, size_t *bytes, const char *routine)
{
    // SIOCGIFCONF cuts a list that is too long without an error, so a list is accepted only if one
    // more record would have fitted. With records of 40 bytes, 50 of them give 2000 + 40 <= 2048
    // and are taken; 51 give 2040 + 40 = 2080, and the call is repeated with 4096 bytes. At
    // 1048576 bytes the growth ends and the list is taken as it is.
    for (size_t size = 2048;; size *= 2) {
        buffer.assign(size, 0);
        ifconf ifc = {};
        ifc.ifc_len = int(size);
        ifc.ifc_buf = buffer.data();
        // The request is retried only when a signal interrupted it; any other error ends the
        // search.
        int rc;
        while ((rc = ia64compat_SIOCGIFCONF(sock, SIOCGIFCONF, &ifc)) != 0 && errno == EINTR) {
        }
        if (rc != 0)
            return interface_failure("ioctl(1)", errno, routine);
        if (size_t(ifc.ifc_len) + sizeof(ifreq) <= size || size >= (1u << 20)) {
            *bytes = size_t(ifc.ifc_len);
            return 0;
        }
    }
}

int record_hba_thl_entry(const char *list, const Token &pub)
{
    static const char routine[] = "cas__record_hba_thl_entry";
    int sock;
    // The socket carries no traffic; it serves as the handle for the two interface requests.
    while ((sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0 && errno == EINTR) {
    }
    if (sock < 0)
        return interface_failure("socket", errno, routine);
    std::vector<char> buffer;
    size_t bytes = 0;
    int rc = list_interfaces(sock, buffer, &bytes, routine);
    bool created = false;
    // Stops at the first nonzero rc, so an error from listing the interfaces skips the loop and a
    // failed store ends it. The bound leaves out an incomplete record at the end.
    for (size_t at = 0; rc == 0 && at + sizeof(ifreq) <= bytes; at += sizeof(ifreq)) {
        ifreq r;
        memcpy(&r, buffer.data() + at, sizeof r);
        // The flags request works on a copy because ifreq keeps flags and address in the same
        // union: the answer would overwrite the address that is read from r below.
        ifreq flags = r;
        int f;
        while ((f = ioctl(sock, SIOCGIFFLAGS, &flags)) != 0 && errno == EINTR) {
        }
        // The flags are not looked at: an interface that is down counts too.
        if (f != 0) {
            if (errno == EADDRNOTAVAIL || errno == ENODEV || errno == ENXIO)
                continue; // gone since the list was taken
            rc = interface_failure("ioctl(2)", errno, routine);
            break;
        }
        if (r.ifr_addr.sa_family != AF_INET)
            continue;
        sockaddr_in in;
        memcpy(&in, &r.ifr_addr, sizeof in);
        hostent *he = nullptr;
        // An address with no name is passed over and is no failure, as the list is kept by host
        // name.
        if (cu_gethostbyaddr_1(&in.sin_addr, 4, AF_INET, &he) != 0 || he == nullptr ||
            he->h_name == nullptr || *he->h_name == '\0')
            continue;
        // The file is created only when the first name is found. If no address resolves, rc stays
        // 0 and no file is made, and the caller's test of the list then decides.
        if (!created) {
            if ((rc = open_has_thlfile(list)) != 0)
                break;
            created = true;
        }
        rc = sec_store_host_token(he->h_name, pub.get());
    }
    close(sock);
    return rc;
}

int create_init_hba_thlfile(const char *list)
{
    static const char routine[] = "cas__create_init_hba_thlfile";
    Token pub;
    int rc = sec_get_localhost_token(2, pub.out());
    fc_eid_t eid = {};
    switch (rc) {
    case 0: break;
    // Cases that leave the switch with break keep rc nonzero and end in the shared exit below;
    // this one first turns the result into E_INTERNAL.
    case 4: feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, routine); rc = E_INTERNAL; break;
    case 6: feb_ERRID_KEYF_STAT_ER(&eid, CASD_HERE, cas__hba_public_key_fname, routine, rc); return rc;
    case 12: feb_ERRID_KEYF_ACC_ER(&eid, CASD_HERE, cas__hba_public_key_fname); break;
    case 21: feb_ERRID_KEYF_CFG_ER(&eid, CASD_HERE, cas__hba_public_key_fname); break;
    case 26: feb_ERRID_I18N_MEM_ERR(&eid, CASD_HERE, routine); break;
    case 30: feb_ERRID_KEYF_PLCK_ER(&eid, CASD_HERE, cas__hba_public_key_fname); break;
    default: feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, routine); break;
    }
    if (rc != 0) {
        unlink(list);
        return rc;
    }
    if (!pub.usable()) {
        feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, routine);
        return cas::raise(E_INTERNAL, cas::M_D_INTERNAL, "sec_get_localhost_token", 0, routine);
    }
    // A list that stopped part-way is removed, as it would name only some of the host's names. The
    // next start then finds the keys present and the list absent, and makes just the list.
    if ((rc = record_hba_thl_entry(list, pub)) != 0) {
        unlink(list);
        return internal_if_args(rc);
    }
    if (sec__test_file_and_size(list) != 0) {
        feb_ERRID_ARG_INT_ER(&eid, CASD_HERE, routine);
        return cas::raise(E_INTERNAL, cas::M_D_INTERNAL, "sec__test_file_and_size", 0, routine);
    }
    return 0;
}

} // namespace

int cas__setup_has()
{
    static const char routine[] = "cas__setup_has";
    const char *priv = cas__hba_private_key_fname, *pub = cas__hba_public_key_fname;
    const char *list = cas__hba_trusted_host_list_fname;
    // With ssh keys this is the whole set-up: both files are tested, private first, and the
    // trusted host list is neither tested nor made.
    if (cas__hba_using_ssh_keys) {
        int rc = test_ssh_keyfile(priv);
        if (rc == 0)
            rc = test_ssh_keyfile(pub);
        return rc;
    }
    // The temporary strings live until the end of this full expression, so their c_str() pointers
    // are valid for the call but must not be kept after it.
    const int keys = test_hba_keyfiles(priv, pub, temporary(priv).c_str(), temporary(pub).c_str());
    if (keys != 0 && keys != 1)
        return internal_if_args(keys);
    const int found = sec__test_file_and_size(list);
    fc_eid_t eid = {};
    // For the list, 6 and 12 are raised under their own numbers, whereas the key tests turn 6 into
    // E_CONFIG and 12 into E_DENIED.
    if (found == 6 || found == 12) {
        feb_ERRID_THL_ACC_ER(&eid, CASD_HERE, list);
        return cas::raise(found, cas::M_THL_ACCESS, directory_of(list).c_str());
    }
    if (found != 0 && found != 1 && found != 21) {
        feb_ERRID_CASD_INT_ER(&eid, CASD_HERE, routine);
        return internal_if_args(found);
    }
    // New keys beside an existing list would not match the keys it was made for.
    if (keys == 1 && found != 1) {
        feb_ERRID_KEYF_CFG_ER(&eid, CASD_HERE, priv);
        return cas::raise(E_CONFIG, cas::M_NO_PRIVATE, directory_of(priv).c_str());
    }
    if (keys == 1) {
        if (const int rc = create_init_hba_keyfiles(priv, pub); rc != 0)
            return internal_if_args(rc);
    }
    // Reached with the key pair in place, either found or just made. When the list test gave 0 or
    // 21, the list is left as it is and the set-up succeeds.
    if (found == 1)
        return internal_if_args(create_init_hba_thlfile(list));
    return 0;
}

} // namespace zt::casd
