// The clients' listening socket: creation, modes, admission and the daemon-side user
// check with its group and password caches.
#include <grsv_supp_conn_socket.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <vector>

#include <zt_safefile.h>

#include <grsv_current_time.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// The socket error of a refused user (SOCK_ERROR's protection violation).
constexpr int kProtectionViolation = 149;

int qgsd_socket_maxconn = -1;
gid_t grsvuserGroupId = static_cast<gid_t>(-1);
bool grsvd_is_widely_open = false;
bool grsvd_auth_by_daemon = false;

// The free-socket word (never traced); empty when none was configured.
constexpr size_t kMinFreeWord = 8;
constexpr size_t kMaxFreeWord = 64;
char freeSocketWord[kMaxFreeWord + 1];
size_t freeSocketWordLength = 0;

// Whether text is the configured word: the time taken does not depend on where they
// differ. An absent text or no word never matches.
bool is_free_socket_word(const char *text)
{
    if (text == nullptr || freeSocketWordLength == 0)
        return false;
    const size_t n = strnlen(text, kMaxFreeWord + 1);
    unsigned diff = static_cast<unsigned>(n != freeSocketWordLength);
    for (size_t i = 0; i < kMaxFreeWord; ++i) {
        const unsigned char a = i < n ? static_cast<unsigned char>(text[i]) : 0;
        diff |= a ^ static_cast<unsigned char>(freeSocketWord[i]);
    }
    return diff == 0;
}

const char *error_text(int err)
{
    return strerror(err);
}

// A refusal or failure line of level with its label; the pending identifier is then
// forgotten (the line made its own record).
TraceStream &labelled(TraceLevel level, long label)
{
    return _traceStream << level << TraceLabel(label, nullptr) << GRSV_HERE;
}

// A reentrant look-up (lookUp(entry, buffer, size, &result), the C library's result)
// into a buffer of the recommended size, or 300 bytes when the system names none. An
// entry too big for it (a group of many members) is looked up again in a larger buffer
// rather than taken for a missing one. The buffer that holds the entry found, or null
// with *err the look-up's error (0 for no such entry).
template <typename Entry, typename LookUp>
std::unique_ptr<char[]> look_up(long recommended, Entry *entry, LookUp lookUp, int *err)
{
    const size_t first = recommended > 0 ? static_cast<size_t>(recommended) : 300;
    *err = ERANGE;
    for (size_t size = first; size <= (size_t{1} << 20); size *= 2) {
        std::unique_ptr<char[]> buffer(new char[size]);
        *entry = {};
        Entry *result = nullptr;
        errno = 0;
        const int rc = lookUp(entry, buffer.get(), size, &result);
        if (rc == ERANGE)
            continue;
        *err = rc != 0 ? rc : errno;
        if (rc != 0 || result == nullptr)
            return nullptr;
        return buffer;
    }
    return nullptr;
}

// ---- the group and password caches

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entries of one database found so far, each with the buffer that holds its
// strings, and the status of the database's file when it was last looked at.
template <typename Entry> struct AuthCache {
    using LookUp = int (*)(unsigned id, Entry *entry, char *buffer, size_t size, Entry **result);
    using IdOf = unsigned (*)(const Entry &entry);
    AuthCache(const char *file_, const char *found, const char *loaded, LookUp lookUp_, int sizeName_, IdOf idOf_)
        : file(file_), foundText(found), loadedText(loaded), lookUp(lookUp_), sizeName(sizeName_), idOf(idOf_)
    {
    }

    const char *file;
    const char *foundText;  // "... (EGID=" or "... (EUID="
    const char *loadedText; // "... (GID=" or "... (UID="
    LookUp lookUp;
    int sizeName; // the sysconf name of the recommended buffer size
    IdOf idOf;

    std::vector<Entry> list;
    std::vector<std::unique_ptr<char[]>> buffers;
    int count = 0;
    int slots = 0;
    uint32_t last_check_time = 0;
    struct stat last_statbuf = {};
    long lookUpSize = 0;

    void erase()
    {
        for (int i = 0; i < count; ++i)
            buffers[static_cast<size_t>(i)].reset();
        count = 0;
    }

    // A changed file (or none) erases what was cached; at most once every 600 s.
    void revalidate()
    {
        const uint32_t now = grsv_current_time().sec;
        if (last_check_time == 0) {
            last_statbuf.st_mtime = -1;
            last_statbuf.st_ctime = -1;
        } else if (now - last_check_time <= 600) {
            return;
        }
        struct stat st = {};
        const bool readable = stat(file, &st) == 0;
        // To the nanosecond, and a file put in its place: the databases' tools replace
        // the file, often within the second of the last look.
        if (last_check_time == 0 || !readable || !same_time(st.st_mtim, last_statbuf.st_mtim) ||
            !same_time(st.st_ctim, last_statbuf.st_ctim) || st.st_ino != last_statbuf.st_ino ||
            st.st_dev != last_statbuf.st_dev)
            erase();
        last_statbuf = st;
        last_check_time = now != 0 ? now : 1;
    }

    Entry *append(const Entry &entry, std::unique_ptr<char[]> buffer)
    {
        if (count == slots) {
            slots += 16;
            list.resize(static_cast<size_t>(slots));
            buffers.resize(static_cast<size_t>(slots));
        }
        _traceStream << TRACE_DEBUG << GRSV_HERE << loadedText << idOf(entry) << ") is loaded to slot " << count
                     << endl;
        list[static_cast<size_t>(count)] = entry;
        buffers[static_cast<size_t>(count)] = std::move(buffer);
        return &list[static_cast<size_t>(count++)];
    }

    Entry *get(unsigned id)
    {
        revalidate();
        for (int i = 0; i < count; ++i)
            if (idOf(list[static_cast<size_t>(i)]) == id) {
                _traceStream << TRACE_DEBUG << GRSV_HERE << foundText << id << ") is found at slot " << i << endl;
                return &list[static_cast<size_t>(i)];
            }
        if (lookUpSize == 0)
            lookUpSize = sysconf(sizeName) > 0 ? sysconf(sizeName) : 300;
        Entry entry;
        int err = 0;
        std::unique_ptr<char[]> buffer = look_up(
            lookUpSize, &entry,
            [&](Entry *e, char *b, size_t n, Entry **r) { return lookUp(id, e, b, n, r); }, &err);
        // A failed look-up is not remembered.
        return buffer != nullptr ? append(entry, std::move(buffer)) : nullptr;
    }
};

AuthCache<group> etc_group{
    "/etc/group",
    "UserAuth: group (EGID=",
    "UserAuth: A user group (GID=",
    [](unsigned id, group *e, char *b, size_t n, group **r) { return getgrgid_r(id, e, b, n, r); },
    _SC_GETGR_R_SIZE_MAX,
    [](const group &e) { return static_cast<unsigned>(e.gr_gid); }};
AuthCache<passwd> etc_passwd{
    "/etc/passwd",
    "UserAuth: User (EUID=",
    "UserAuth: An user (UID=",
    [](unsigned id, passwd *e, char *b, size_t n, passwd **r) { return getpwuid_r(id, e, b, n, r); },
    _SC_GETPW_R_SIZE_MAX,
    [](const passwd &e) { return static_cast<unsigned>(e.pw_uid); }};

// The group of that name: its id, or false (err the look-up's error, 0 for none).
bool find_group_by_name(const char *name, gid_t *gid, int *err)
{
    group entry;
    if (look_up(sysconf(_SC_GETGR_R_SIZE_MAX), &entry,
                [&](group *e, char *b, size_t n, group **r) { return getgrnam_r(name, e, b, n, r); }, err) == nullptr)
        return false;
    *gid = entry.gr_gid;
    return true;
}

[[noreturn]] void stop(const char *expression)
{
    grsv_send_ffdc_and_wait(1, 3);
    ha_assert(expression, __FILE__, __LINE__, __DATE__);
}

} // namespace

bool grsv_load_free_socket_word(const char *path)
{
    freeSocketWordLength = 0;
    memset(freeSocketWord, 0, sizeof freeSocketWord);
    const int fd = zt::open_no_symlinks(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    char text[kMaxFreeWord + 2] = {};
    ssize_t got = -1;
    const bool fit = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 077) == 0;
    if (fit)
        got = read(fd, text, sizeof text);
    close(fd);
    if (!fit) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Free socket file [" << path
                     << "] is not root's alone (0600); not used." << endl;
        return false;
    }
    size_t n = 0;
    while (got > 0 && n < static_cast<size_t>(got) && text[n] != '\n' && text[n] != '\0')
        ++n;
    const bool whole_line = got > 0 && (n == static_cast<size_t>(got) || text[n] == '\n');
    if (!whole_line || n < kMinFreeWord || n > kMaxFreeWord) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Free socket file [" << path
                     << "] holds no word of 8 to 64 characters; not used." << endl;
        memset(text, 0, sizeof text);
        return false;
    }
    memcpy(freeSocketWord, text, n);
    freeSocketWordLength = n;
    memset(text, 0, sizeof text);
    return true;
}

bool grsv_socket_widely_open()
{
    return grsvd_is_widely_open;
}

bool grsv_socket_auth_by_daemon()
{
    return grsvd_auth_by_daemon;
}

int grsv_auth_cached_groups()
{
    return etc_group.count;
}

int grsv_auth_cached_users()
{
    return etc_passwd.count;
}

SSuppConnSocket *SSuppConnSocket::InitSuppConnSocket()
{
    const char *path = getenv("QGSD_SUPP_SOCK");
    if (path == nullptr)
        ha_assert("QGSD_SUPP_SOCK not specified.", __FILE__, __LINE__, __DATE__);
    if (qgsd_socket_maxconn < 0) {
        const char *maxconn = getenv("QGSD_SOCKET_MAXCONN");
        if (maxconn != nullptr) {
            const long v = strtol(maxconn, nullptr, 10);
            qgsd_socket_maxconn = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
        }
        if (qgsd_socket_maxconn < 0)
            qgsd_socket_maxconn = 128;
        _traceStream << TRACE_FYI << GRSV_HERE << "Max. socket connections = " << qgsd_socket_maxconn << endl;
    }

    int fd = -1;
    auto *acceptor = new SockAcpt(path, &fd, 1);
    grsvd_is_widely_open = false;
    grsvd_auth_by_daemon = false;

    if (is_free_socket_word(getenv("QGSD_FREE_SOCKET"))) {
        grsvd_is_widely_open = true;
        if (fd < 0 || chmod(path, 0666) != 0) {
            const int e = fd < 0 ? EBADF : errno;
            labelled(TRACE_ERROR, 11) << "chmod of socket[" << path << "] to all-access, error[" << e << " "
                                      << error_text(e) << "]" << endl;
            stop("Unable to chmod of socket");
        }
    } else {
        if (fd < 0 || chmod(path, 0600) != 0) {
            const int e = fd < 0 ? EBADF : errno;
            labelled(TRACE_FYI, 11) << "chmod of socket[" << path << "] to root-only error[" << e << " "
                                    << error_text(e) << "]" << endl;
            stop("Unable to chmod of socket");
        }
        const char *groupName = getenv("QGSD_GRSVUSER_GROUP");
        if (groupName == nullptr)
            groupName = "grsvuser";
        gid_t gid = 0;
        int err = 0;
        if (!find_group_by_name(groupName, &gid, &err)) {
            _traceStream << TRACE_WARNING << GRSV_HERE << "group [" << groupName
                         << "] not defined;  root-only access to grsv.  error[" << err << " " << error_text(err)
                         << "]" << endl;
            grsv_clear_ffdc_if_exist();
        } else {
            grsvuserGroupId = gid;
            if (chown(path, static_cast<uid_t>(-1), gid) != 0) {
                const int e = errno;
                labelled(TRACE_WARNING, 11) << "chown of socket[" << path << "] to " << static_cast<unsigned>(gid)
                                            << " error[" << e << " " << error_text(e) << "]" << endl;
                grsv_clear_ffdc_if_exist();
            } else {
                mode_t mode = 0660;
                if (getenv("QGSD_AUTH_BY_DAEMON") != nullptr) {
                    grsvd_auth_by_daemon = true;
                    mode = 0666;
                }
                if (chmod(path, mode) != 0) {
                    const int e = errno;
                    labelled(TRACE_WARNING, 11) << "chmod of socket[" << path << "] to everyone error[" << e << " "
                                                << error_text(e) << "]" << endl;
                    grsv_clear_ffdc_if_exist();
                }
            }
        }
    }

    if (acceptor->Listen(qgsd_socket_maxconn) != Sock_Success) {
        const int e = errno;
        labelled(TRACE_ERROR, 11) << "LISTENing on server socket[" << e << " " << error_text(e) << "]" << endl;
        stop("Unable to listen socket");
    }
    // A readable event whose connection went away meanwhile must not block the
    // dispatcher in accept.
    SockLocal::setblockmode(fd, 0);
    return new SSuppConnSocket(fd, acceptor);
}

SSuppConnSocket::SSuppConnSocket(long sock_fd, SockAcpt *acceptor_)
    : QgsTSocket(sock_fd), acceptor(acceptor_), numberRequests(0), goodRequests(0), badRequests(0)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE;
    WriteData(_traceStream);
}

SSuppConnSocket::~SSuppConnSocket()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Deleting supplicant connection socket: ";
    WriteData(_traceStream);
    delete acceptor;
}

void SSuppConnSocket::WriteData(TraceStream &ts)
{
    ts << "SSuppConnSocket[socketFd: " << socketFd << "\ntotal requests[[" << numberRequests << "] good[ "
       << goodRequests << "]/bad[ " << badRequests << "]]]" << endl;
}

TraceStream &operator<<(TraceStream &ts, SSuppConnSocket &s)
{
    s.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SSuppConnSocket &s)
{
    s.WriteData(_traceStream);
    return os;
}

void SSuppConnSocket::HandleInput()
{
    ++numberRequests;
    SOCK_ERROR sockErr = SOCK_NO_ERROR;
    // One attempt: a transient failure waits for the next readable event.
    const int result = AddSupplicant(sockErr);
    if (result < 1) {
        ++badRequests;
        _traceStream << TRACE_FYI << GRSV_HERE << "Could not initialize supplicant, error: " << result
                     << "[request #" << numberRequests << "/good: " << goodRequests << "/bad: " << badRequests << "]"
                     << " sockError=" << static_cast<int>(sockErr) << endl;
    } else {
        ++goodRequests;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Added supplicant on descriptor: " << result << "[request #"
                     << numberRequests << "/good: " << goodRequests << "/bad: " << badRequests << "]" << endl;
    }
}

int SSuppConnSocket::AddSupplicant(SOCK_ERROR &sockErr)
{
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    int known = 0;
    int fd = -1;
    sockErr = SOCK_NO_ERROR;
    acceptor->AcceptAndGetUserID(&fd, &uid, &gid, &known);
    sockErr = static_cast<SOCK_ERROR>(acceptor->Error());
    if (fd < 0) {
        if (sockErr == SOCK_ERROR_WOULD_BLOCK || sockErr == SOCK_ERROR_TRY_AGAIN || sockErr == SOCK_ERROR_INTERRUPT) {
            _traceStream << TRACE_FYI << GRSV_HERE << "WARN: Accepting client ... sockerr=" << static_cast<int>(sockErr)
                         << endl;
            return 0;
        }
        // Over the client bounds: the acceptor has warned (at most once a minute); a
        // record for each such connection would let one user flood the failure log.
        if (sockErr == SOCK_ERROR_CONN_REFUSE)
            return -SOCK_ERROR_CONN_REFUSE;
        labelled(TRACE_WARNING, 12) << "ERROR: Accepting client connection: " << static_cast<int>(sockErr) << endl;
        grsv_clear_ffdc_if_exist();
        return sockErr == SOCK_NO_ERROR ? -SOCK_ERROR_WOULD_BLOCK : -static_cast<int>(sockErr);
    }
    if (grsvd_auth_by_daemon) {
        const int rc = AuthenticateTheUser(uid, gid, known);
        if (rc != 0) {
            SockLocal::close(fd);
            return rc;
        }
        if (known)
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Supplicant with EUID=" << static_cast<unsigned>(uid)
                         << " / EGID=" << static_cast<unsigned>(gid) << " is connected at " << fd << endl;
    } else if (!known) {
        labelled(TRACE_FYI, 12) << "Client's uid/gid can not be obtained, or client socket permission is not "
                                   "correctly set. Connection refused."
                                << endl;
        grsv_clear_ffdc_if_exist();
        SockLocal::close(fd);
        return -SOCK_ERROR_CONN_REFUSE;
    }
    SockLocal::setblockmode(fd, 0);
    // It registers itself with the client registry under its descriptor.
    new SSupplicant(fd, uid, gid, known);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Accepting supplicant on fd: " << fd << endl;
    return fd;
}

int SSuppConnSocket::AuthenticateTheUser(unsigned int uid, unsigned int gid, int idAvailable)
{
    if (grsvd_is_widely_open)
        return 0;
    auto refuse = [](int rc) {
        _traceStream << endl;
        grsv_clear_ffdc_if_exist();
        return rc;
    };
    if (!idAvailable) {
        labelled(TRACE_FYI, 12) << "Client's uid/gid can not be obtained, or client socket permission is not "
                                   "correctly set. Connection refused.";
        return refuse(-SOCK_ERROR_CONN_REFUSE);
    }
    if (uid == 0 || gid == grsvuserGroupId)
        return 0;
    const passwd *user = etc_passwd.get(uid);
    if (user == nullptr) {
        labelled(TRACE_FYI, 12) << "No user for EUID=" << uid << " is found. Connection refused.";
        return refuse(-kProtectionViolation);
    }
    if (user->pw_gid == grsvuserGroupId)
        return 0;
    const group *users = etc_group.get(grsvuserGroupId);
    if (users == nullptr) {
        labelled(TRACE_FYI, 12) << "No info for group " << static_cast<unsigned>(grsvuserGroupId)
                                << " found. Connection refused.";
        return refuse(-kProtectionViolation);
    }
    if (users->gr_mem == nullptr) {
        labelled(TRACE_FYI, 12) << "User " << uid << " is not a supplementary user of group "
                                << static_cast<unsigned>(grsvuserGroupId) << ". Connection refused. ";
        return refuse(-kProtectionViolation);
    }
    for (int i = 0; users->gr_mem[i] != nullptr; ++i) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "UserAuth: Supplementary [" << i << "] = (" << users->gr_mem[i]
                     << ")" << endl;
        if (user->pw_name != nullptr && strcmp(user->pw_name, users->gr_mem[i]) == 0) {
            if (TRACEABLE(TRACE_DEBUG))
                _traceStream << TRACE_DEBUG << GRSV_HERE << "UserAuth: User (" << user->pw_name << ", UID=" << uid
                             << ") is accepted." << endl;
            return 0;
        }
    }
    labelled(TRACE_FYI, 12) << "User " << (user->pw_name != nullptr ? user->pw_name : "") << " is not a supplementary user of group "
                            << static_cast<unsigned>(grsvuserGroupId) << ". Connection refused. ";
    return refuse(-kProtectionViolation);
}

void SSuppConnSocket::cleanup_user_authentication_cache()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "UserAuth: Cleanup user authentication cache area" << endl;
    etc_group.erase();
    etc_passwd.erase();
}
