// The command runner. Everything a command needs (argument vector, environment, groups,
// code set) is built in the daemon's process. The command then runs as the grandchild
// of the daemon: a helper made by clone with no exit signal (which therefore only a wait
// with __WALL collects, and which sends no SIGCHLD) makes it with vfork, reports its
// number and its end through a pipe, and collects it once the runner has let go of the
// number, which can thus never be reused under a signal the runner sends. From the clone
// to the exec both processes make nothing but system calls: no allocation, no lock that
// another thread of the daemon might have held at the clone.
#include "command_line.h"

#include <CCommand.h>
#include <CException.h>
#include <CTraceComponent.h>

#include <cu_iconv.h>
#include <zt_safefile.h>

#include <cxxabi.h>
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

extern char **environ;

namespace kestiv_base {

namespace {

// Trace points of "_SDK" (category 0 "Errors", 1 "Info").
enum : unsigned int {
    kCatErrors = 0,
    kCatInfo = 1,
    kTpThreadRunBegins = 36,
    kTpThreadRunEnds = 37,
    kTpThreadRunFailedWhat = 38,
    kTpWaitBegins = 39,
    kTpWaitEnds = 40,
    kTpWaitFailed = 41,
    kTpThreadBegins = 42,
    kTpThreadStarted = 43,
    kTpThreadFailed = 44,
    kTpUserBegins = 45,
    kTpUserWaitEnds = 46,
    kTpUserWaitFailed = 47,
    kTpUserThreadStarted = 49,
    kTpWaitCompletionBegins = 51,
    kTpWaitCompletionEnds = 52,
    kTpStop = 53,
    kTpInterrupt = 55,
    kTpContinue = 57,
    kTpQuit = 59,
    kTpKill = 61,
    kTpDoCommandDone = 63,
    kTpReported = 64,
    kTpThreadRunFailed = 65,
    kTpBeforeCapture = 67,
    kTpAfterCapture = 68,
    kTpAbandoned = 69,
};

constexpr unsigned int kMinBuffer = 64;
constexpr int kEnvLine = 4095;
const char kEnvironmentFile[] = "/etc/environment";
const char kUserDefaultPath[] = ":/usr/ucb:/bin:/usr/bin";
const char kDefaultShell[] = "/bin/sh";
// The destructor's patience: the killed command, then its capture, then the thread.
constexpr int kKillGraceMs = 2000;
constexpr int kAbortGraceMs = 5000;
constexpr int kReapGraceMs = 2000;
// After the leftovers of an ended command got SIGKILL: the time their pipes have to close.
constexpr int kLeftoverDrainMs = 500;

template <class F> class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(f) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F f_;
};

// Clean-ups run during a cancellation's unwinding: they must not act on a second one.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() { pthread_setcancelstate(old_, nullptr); }
    NoCancel(const NoCancel &) = delete;
    NoCancel &operator=(const NoCancel &) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A pipe whose ends lie above the standard descriptors, so that the child's dup2 onto 1
// and 2 never overwrites one of them (a daemon often runs with 0 to 2 closed).
void makePipe(int p[2])
{
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0)
        throw CPipeError(errno);
    for (int i = 0; i < 2; ++i) {
        if (raw[i] > 2) {
            p[i] = raw[i];
            continue;
        }
        p[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
        const int e = errno;
        close(raw[i]);
        if (p[i] < 0) {
            if (i == 1)
                closeFd(p[0]);
            else
                close(raw[1]);
            throw CPipeError(e);
        }
    }
}

std::string nameOf(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

// Adds NAME=VALUE (or an entry that carries its own "=VALUE") to an environment list;
// an entry of the same name is replaced only when replace is set.
void addToEnvList(std::vector<std::string> &list, const std::string &name, const char *value,
                  bool replace)
{
    std::string entry = name.find('=') != std::string::npos ? name : name + "=" + (value ? value : "");
    const std::string key = nameOf(entry);
    for (std::string &e : list) {
        if (nameOf(e) == key) {
            if (replace)
                e = std::move(entry);
            return;
        }
    }
    list.push_back(std::move(entry));
}

const char *findEnv(const std::vector<std::string> &list, const char *name)
{
    const size_t n = strlen(name);
    for (const std::string &e : list)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=')
            return e.c_str() + n + 1;
    return nullptr;
}

// /etc/environment: NAME=VALUE lines; comments, lines without "=", lines longer than
// 4095 characters and the line "LC_MESSAGES=C@lft" are skipped. A missing file adds
// nothing.
void loadEnvFromFile(std::vector<std::string> &list)
{
    int fd = zt::open_regular_for_read(kEnvironmentFile, false);
    if (fd < 0)
        return;
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) >= 0) {
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        if (n > kEnvLine || line[0] == '#' || !strchr(line, '=') || strcmp(line, "LC_MESSAGES=C@lft") == 0)
            continue;
        addToEnvList(list, line, nullptr, true);
    }
    std::free(line);
    fclose(f);
}

// The code set a process running with this environment takes from setlocale(LC_ALL,
// ""): LC_ALL, else LC_CTYPE, else LANG, else the C locale's. Kept per locale name: the
// locale data is read once, and the C library's newlocale keeps a little memory for
// good on every call while LOCPATH is set.
std::string codesetOf(const std::vector<std::string> &env)
{
    const char *name = "C";
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char *v = findEnv(env, var); v && *v) {
            name = v;
            break;
        }
    static std::mutex lock;
    static std::map<std::string, std::string> known;
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = known.find(name); it != known.end())
        return it->second;
    locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (!l) // setlocale would fail and keep the C locale the process starts with
        l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    if (!l)
        throw CNoMemory();
    std::string cs = nl_langinfo_l(CODESET, l);
    freelocale(l);
    if (known.size() < 64)
        known.emplace(name, cs);
    return cs;
}

std::vector<char *> pointersTo(std::vector<std::string> &texts)
{
    std::vector<char *> v;
    v.reserve(texts.size() + 1);
    for (std::string &t : texts)
        v.push_back(t.data());
    v.push_back(nullptr);
    return v;
}

// Closes the descriptors lo to hi (up to the open-file limit where the kernel lacks
// close_range).
void closeRange(unsigned int lo, unsigned int hi)
{
    if (lo > hi || syscall(SYS_close_range, lo, hi, 0) == 0)
        return;
    struct rlimit rl;
    const unsigned long limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                                    ? static_cast<unsigned long>(rl.rlim_cur)
                                    : 2000;
    for (unsigned long fd = lo; fd <= hi && fd < limit; ++fd)
        close(static_cast<int>(fd));
}

int64_t monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace

std::vector<std::string> detail::parseCmdLine(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    auto space = [&](size_t k) { return isspace(static_cast<unsigned char>(line[k])) != 0; };
    for (;;) {
        while (i < n && space(i))
            ++i;
        if (i >= n)
            break;
        std::string word;
        while (i < n && !space(i)) {
            if (line[i] == '\'' || line[i] == '"') {
                const char quote = line[i++];
                size_t end = line.find(quote, i);
                if (end == std::string::npos)
                    end = n;
                word.append(line, i, end - i);
                i = end < n ? end + 1 : n;
            } else {
                word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

namespace {

// What the command's process executes, all built before it exists.
struct Prepared {
    bool asUser = false;
    bool debugChild = false;
    std::vector<gid_t> groups;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<std::string> argvText, envText, candidates;
    std::vector<char *> argv, envp, shellArgv; // shellArgv: a script without "#!"
    std::string codeset;
};

} // namespace

struct CCommand::Data {
    CTraceComponent *trace = nullptr;
    unsigned int bufferSize = kMinBuffer;
    std::vector<char> outBuf, errBuf; // bufferSize + 4 each

    std::string command;
    std::vector<std::string> env;
    bool haveEnv = false;
    struct passwd pw = {};
    std::vector<char> pwBuf;

    pthread_mutex_t mutex;
    pthread_cond_t cond; // on the monotonic clock
    bool busy = false;
    bool runnerOwns = false;    // a run on the object's thread owns the busy flag
    bool threadStarted = false; // a thread was started and not waited for
    pid_t child = 0;            // the command's process while it is not collected
    int completion = 0;
    unsigned int capture = 3;
    int userMode = 2; // 1 the named user, 2 the daemon's own

    cu_iconv_t conv = nullptr;
    cu_iconv_t reverse = nullptr; // UTF-8 to a code set, for iconvStr
    int convFailed = 0;
    std::vector<char> convOut, convErr;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int statusPipe[2] = {-1, -1}; // helper to runner: the command's number, then its end
    int goPipe[2] = {-1, -1};     // runner to helper: closed when it may collect the command
    pid_t helper = 0;             // the helper while it is not collected
    int abortFd = -1; // the destructor's word to the capture: give up
    int leftoverGraceMs = -1; // setLeftoverGrace
};

namespace {

// A run on the calling thread waits on the condition until the busy flag clears or the
// deadline (ms from now, -1 none) passes.
bool waitNotBusy(pthread_cond_t *cond, pthread_mutex_t *mutex, const bool &busy, int ms)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    while (busy) {
        int rc = ms < 0 ? pthread_cond_wait(cond, mutex) : pthread_cond_timedwait(cond, mutex, &deadline);
        if (rc == ETIMEDOUT)
            return !busy;
    }
    return true;
}

class Locked {
public:
    explicit Locked(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Locked() { pthread_mutex_unlock(m_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pthread_mutex_t *m_;
};

// The command's process, from clone to exec: system calls only. Exit codes: 253 its
// descriptors could not be set up, 254 no home directory, 255 the identity could not be
// taken or nothing could be executed.
[[noreturn]] void childMain(Prepared &p, int outW, int errW, unsigned int capture)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            sigaction(s, &dfl, nullptr); // the library's own signals refuse: harmless
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    while (p.debugChild)
        sleep(1); // for a debugger to attach

    // 0, and any stream not captured, read and write /dev/null: a closed descriptor
    // would become the first file the command opens.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null < 3)
        null = fcntl(null, F_DUPFD, 3); // above the descriptors it is copied onto
    if (null < 0 || dup2(null, 0) < 0 || dup2((capture & 1) ? outW : null, 1) < 0 ||
        dup2((capture & 2) ? errW : null, 2) < 0)
        _exit(CCOMMAND_PREPARE_FAILED);
    closeRange(3, ~0u);

    if (p.asUser) {
        // Raw calls: the library's wrappers would try to reach the daemon's other threads.
        if (syscall(SYS_setgroups, p.groups.size(), p.groups.data()) != 0 ||
            syscall(SYS_setgid, p.gid) != 0 || syscall(SYS_setuid, p.uid) != 0)
            _exit(CCOMMAND_CANNOT_RUN);
        setpgid(0, 0);
        if (chdir(p.home.c_str()) != 0)
            _exit(CCOMMAND_NO_HOME);
    }
    for (const std::string &c : p.candidates) {
        execve(c.c_str(), p.argv.data(), p.envp.data());
        if (errno == ENOEXEC && !p.asUser) {
            p.shellArgv[1] = const_cast<char *>(c.c_str());
            execve(kDefaultShell, p.shellArgv.data(), p.envp.data());
        }
        if (errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ENOEXEC)
            break;
    }
    _exit(CCOMMAND_CANNOT_RUN);
}


// Closes every descriptor but a and b.
void closeAllExcept(int a, int b)
{
    if (a > b)
        std::swap(a, b);
    if (a > 0)
        closeRange(0, static_cast<unsigned int>(a) - 1);
    closeRange(static_cast<unsigned int>(a) + 1, static_cast<unsigned int>(b) - 1);
    closeRange(static_cast<unsigned int>(b) + 1, ~0u);
}

void writeAll(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

bool readAll(int fd, void *data, size_t n)
{
    char *p = static_cast<char *>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The helper, a copy of the daemon with every signal blocked: makes the command, tells
// the runner its number (or the error) and, when it has ended, how; collects it when
// the runner closes the go pipe.
[[noreturn]] void helperMain(Prepared &p, int outW, int errW, unsigned int capture, int statusW, int goR)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr); // SIGCHLD ignored would let the kernel collect it
    const pid_t command = vfork();
    if (command == 0)
        childMain(p, outW, errW, capture);
    int32_t message[2] = {command, command < 0 ? errno : 0};
    closeAllExcept(statusW, goR); // the daemon's descriptors, the capture pipes above all
    writeAll(statusW, message, sizeof message);
    if (command < 0)
        _exit(0);
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(command), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    message[0] = info.si_code;
    message[1] = info.si_status;
    writeAll(statusW, message, sizeof message);
    for (char byte;;) {
        const ssize_t r = read(goR, &byte, 1);
        if (r == 0 || (r < 0 && errno != EINTR))
            break;
    }
    waitpid(command, nullptr, 0);
    _exit(0);
}

} // namespace

// ---- construction --------------------------------------------------------------------

CCommand::CCommand(unsigned int bufferSize) : CRunnable(0, 0, 1, 0), pItsData(nullptr)
{
    std::unique_ptr<Data> d;
    try {
        d.reset(new Data);
        d->bufferSize = std::max(bufferSize, kMinBuffer);
        d->outBuf.resize(d->bufferSize + 4);
        d->errBuf.resize(d->bufferSize + 4);
        long pwSize = sysconf(_SC_GETPW_R_SIZE_MAX);
        d->pwBuf.resize(pwSize > 0 ? static_cast<size_t>(pwSize) : 16384);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    d->trace = CTraceManager::newComponent("_SDK", nullptr, 0);
    if (int rc = pthread_mutex_init(&d->mutex, nullptr); rc != 0) {
        CTraceManager::deleteComponent(d->trace);
        throw CPthreadMutexError(rc);
    }
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        rc = pthread_cond_init(&d->cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (rc != 0) {
        pthread_mutex_destroy(&d->mutex);
        CTraceManager::deleteComponent(d->trace);
        throw CPthreadCondError(rc);
    }
    d->abortFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->abortFd < 0) {
        const int e = errno;
        pthread_cond_destroy(&d->cond);
        pthread_mutex_destroy(&d->mutex);
        CTraceManager::deleteComponent(d->trace);
        throw CPipeError(e);
    }
    pItsData = d.release();
}

CCommand::~CCommand()
{
    Data &d = *pItsData;
    bool stillBusy, owned;
    {
        Locked hold(&d.mutex);
        if (d.busy) {
            if (d.child > 0)
                kill(d.child, SIGKILL);
            if (!waitNotBusy(&d.cond, &d.mutex, d.busy, kKillGraceMs)) {
                // The run may have learnt its command's number only meanwhile (it reads
                // it from the helper), or something else holds the pipes open (a process
                // the command left behind): the command is killed, and capturing stops.
                if (d.child > 0)
                    kill(d.child, SIGKILL);
                const uint64_t one = 1;
                if (write(d.abortFd, &one, sizeof one) < 0) {
                }
                waitNotBusy(&d.cond, &d.mutex, d.busy, kAbortGraceMs);
            }
        }
        stillBusy = d.busy;
        owned = d.runnerOwns;
        d.busy = true; // no run starts any more
    }
    if (d.threadStarted || (stillBusy && owned)) {
        // Cancels a thread that still runs (its clean-ups end the command and clear the
        // flags, the owner's too), or just waits for one that has finished: nothing uses
        // the state after it.
        syncStop();
        d.threadStarted = false;
        if (owned)
            stillBusy = false;
    }
    if (stillBusy) {
        // A waiting run on another thread has not ended: its state stays allocated.
        d.trace->recordId(kCatErrors, 1, kTpAbandoned);
        return;
    }
    closeFd(d.abortFd);
    if (d.reverse)
        cu_iconv_close_1(d.reverse);
    pthread_cond_destroy(&d.cond);
    pthread_mutex_destroy(&d.mutex);
    CTraceManager::deleteComponent(d.trace);
    delete pItsData;
    pItsData = nullptr;
}

// ---- runs ----------------------------------------------------------------------------

void CCommand::setBusy()
{
    Data &d = *pItsData;
    Locked hold(&d.mutex);
    if (d.busy)
        throw CCommandRunning();
    d.busy = true;
    d.runnerOwns = false;
}

void CCommand::resetBusy(int force)
{
    Data &d = *pItsData;
    Locked hold(&d.mutex);
    if (force || !d.runnerOwns) {
        d.busy = false;
        d.runnerOwns = false;
        pthread_cond_broadcast(&d.cond);
    }
}

void cancel_parent(void *command)
{
    static_cast<CCommand *>(command)->resetBusy(0);
}

void cancel_child(void *command)
{
    static_cast<CCommand *>(command)->resetBusy(1);
}

void CCommand::copyParms(const char *command, char *const *env, const char *user)
{
    Data &d = *pItsData;
    if (user) {
        struct passwd *found = nullptr;
        int rc;
        for (;;) {
            rc = getpwnam_r(user, &d.pw, d.pwBuf.data(), d.pwBuf.size(), &found);
            if (rc == EINTR)
                continue;
            if (rc == ERANGE && d.pwBuf.size() < (1u << 20)) {
                d.pwBuf.resize(d.pwBuf.size() * 2);
                continue;
            }
            break;
        }
        if (rc != 0)
            throw CGetpwnamError(rc);
        if (!found)
            throw CCommandNoUserName();
    }
    try {
        d.command = command;
        d.env.clear();
        d.haveEnv = env != nullptr;
        for (char *const *e = env; e && *e; ++e)
            d.env.emplace_back(*e);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
}

void CCommand::startRun(const char *command, char *const *env, const char *user, int *completion,
                        unsigned int capture, bool wait)
{
    Data &d = *pItsData;
    const bool asUser = user != nullptr;
    if (!command)
        throw CCommandInvalid();
    setBusy();
    // Clears the flag when this caller leaves, also by an exception or a cancellation,
    // unless a thread of the object has taken the run over.
    ScopeExit parent([this] { cancel_parent(this); });
    d.trace->recordString(kCatInfo, 1, asUser ? kTpUserBegins : (wait ? kTpWaitBegins : kTpThreadBegins),
                          command);
    d.capture = capture & 3;
    d.userMode = asUser ? 1 : 2;
    d.completion = 0;
    const unsigned int failed = wait ? (asUser ? kTpUserWaitFailed : kTpWaitFailed) : kTpThreadFailed;
    try {
        copyParms(command, env, user);
        if (wait) {
            doCommand();
            if (completion)
                *completion = d.completion;
            d.trace->recordInt32(kCatErrors, 1, asUser ? kTpUserWaitEnds : kTpWaitEnds, d.completion);
            return;
        }
        {
            Locked hold(&d.mutex);
            d.runnerOwns = true;
        }
        if (d.threadStarted) {
            // The previous run's thread has cleared the flag and is ending: let it.
            d.threadStarted = false;
            try {
                join(nullptr);
            } catch (const CException &) {
            }
        }
        try {
            start(nullptr);
        } catch (...) {
            Locked hold(&d.mutex);
            d.runnerOwns = false;
            throw;
        }
        d.threadStarted = true;
        d.trace->recordId(kCatErrors, 1, asUser ? kTpUserThreadStarted : kTpThreadStarted);
    } catch (const CException &e) {
        d.trace->recordString(kCatErrors, 1, failed, e.what());
        throw;
    }
}

void CCommand::runCommandWait(const char *command, char *const *env, int *completion,
                              unsigned int capture)
{
    startRun(command, env, nullptr, completion, capture, true);
}

void CCommand::runCommand(const char *command, char *const *env, unsigned int capture)
{
    startRun(command, env, nullptr, nullptr, capture, false);
}

void CCommand::runUserCommandWait(const char *command, char *const *env, const char *user,
                                  int *completion, unsigned int capture)
{
    if (command && !user)
        throw CCommandNoUserName();
    startRun(command, env, user, completion, capture, true);
}

void CCommand::runUserCommand(const char *command, char *const *env, const char *user,
                              unsigned int capture)
{
    if (command && !user)
        throw CCommandNoUserName();
    startRun(command, env, user, nullptr, capture, false);
}

// The cancellation unwind carries no C++ object: catching it by reference is the
// language's way to see it, and the null-reference check must not object to that.
__attribute__((no_sanitize("null"))) void *CCommand::run(void *)
{
    Data &d = *pItsData;
    // The last thing the thread does with the object, also when it is cancelled.
    ScopeExit child([this] { cancel_child(this); });
    d.trace->recordId(kCatInfo, 1, kTpThreadRunBegins);
    try {
        doCommand();
        d.trace->recordId(kCatInfo, 1, kTpDoCommandDone);
        commandComplete(d.completion);
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (std::exception &e) {
        d.trace->recordId(kCatErrors, 1, kTpThreadRunFailed);
        d.trace->recordString(kCatErrors, 1, kTpThreadRunFailedWhat, e.what());
        commandError(e);
    }
    d.trace->recordId(kCatInfo, 1, kTpReported);
    d.trace->recordId(kCatInfo, 1, kTpThreadRunEnds);
    return nullptr;
}

// ---- the command's process -----------------------------------------------------------

void stub_doCommandCleanup(void *command)
{
    NoCancel hold;
    CCommand::Data &d = *static_cast<CCommand *>(command)->pItsData;
    for (int *fd : {&d.outPipe[0], &d.outPipe[1], &d.errPipe[0], &d.errPipe[1], &d.statusPipe[0],
                    &d.statusPipe[1], &d.goPipe[0]})
        closeFd(*fd);
    if (d.conv)
        cu_iconv_close_1(d.conv);
    d.conv = nullptr;
    {
        // A run given up: its command ends now. Its number is still reserved (the helper
        // collects it only once the go pipe closes), so the signal reaches no stranger.
        Locked lock(&d.mutex);
        if (d.child > 0)
            kill(d.child, SIGKILL);
        d.child = 0;
    }
    closeFd(d.goPipe[1]);
    if (d.helper <= 0)
        return;
    for (int waited = 0;; waited += 10) {
        const pid_t r = waitpid(d.helper, nullptr, WNOHANG | __WALL);
        if (r == d.helper || (r < 0 && errno != EINTR)) {
            d.helper = 0;
            return;
        }
        if (waited >= kReapGraceMs)
            return; // stuck in the kernel: left behind
        sleepMs(10);
    }
}

void CCommand::doCommand()
{
    Data &d = *pItsData;
    d.convFailed = 0;
    ScopeExit cleanup([this] { stub_doCommandCleanup(this); });

    Prepared p;
    try {
        p.debugChild = getenv("DEBUG_CHILD") != nullptr;
        if (d.userMode == 1) {
            p.asUser = true;
            p.uid = d.pw.pw_uid;
            p.gid = d.pw.pw_gid;
            p.home = d.pw.pw_dir ? d.pw.pw_dir : "";
            int n = 32;
            for (;;) {
                p.groups.resize(static_cast<size_t>(n));
                int got = n;
                if (getgrouplist(d.pw.pw_name, d.pw.pw_gid, p.groups.data(), &got) >= 0) {
                    p.groups.resize(static_cast<size_t>(got));
                    break;
                }
                n = got > n ? got : n * 2;
            }
            std::vector<std::string> &list = p.envText;
            loadEnvFromFile(list);
            addToEnvList(list, "PATH", kUserDefaultPath, false);
            const char *shell = d.pw.pw_shell && *d.pw.pw_shell ? d.pw.pw_shell : kDefaultShell;
            addToEnvList(list, "HOME", p.home.c_str(), true);
            addToEnvList(list, "SHELL", d.pw.pw_shell ? d.pw.pw_shell : "", true);
            addToEnvList(list, "LOGNAME", d.pw.pw_name, true);
            addToEnvList(list, "USER", d.pw.pw_name, true);
            for (const std::string &e : d.env)
                addToEnvList(list, e, nullptr, true);
            const char *slash = strrchr(shell, '/');
            p.argvText = {slash ? slash + 1 : shell, "-c", d.command};
            p.candidates = {shell};
        } else {
            for (char **e = environ; e && *e; ++e)
                p.envText.emplace_back(*e);
            // As putenv would: NAME=VALUE replaces, a bare NAME removes.
            for (const std::string &e : d.env) {
                if (e.find('=') == std::string::npos) {
                    std::erase_if(p.envText, [&](const std::string &x) { return nameOf(x) == e; });
                    continue;
                }
                addToEnvList(p.envText, e, nullptr, true);
            }
            p.argvText = detail::parseCmdLine(d.command);
            if (!p.argvText.empty()) {
                const std::string word = p.argvText[0];
                if (word.find('/') != std::string::npos) {
                    p.candidates = {word};
                    if (word[0] == '/')
                        p.argvText[0] = word.substr(word.rfind('/') + 1);
                } else if (!word.empty()) {
                    const char *path = findEnv(p.envText, "PATH");
                    std::string dirs = path ? path : "/bin:/usr/bin";
                    for (size_t b = 0;;) {
                        size_t e = dirs.find(':', b);
                        std::string dir = dirs.substr(b, e == std::string::npos ? std::string::npos : e - b);
                        p.candidates.push_back((dir.empty() ? "." : dir) + "/" + word);
                        if (e == std::string::npos)
                            break;
                        b = e + 1;
                    }
                }
            }
        }
        if (d.capture)
            p.codeset = codesetOf(p.envText);
        p.argv = pointersTo(p.argvText);
        p.envp = pointersTo(p.envText);
        p.shellArgv = {const_cast<char *>(kDefaultShell), nullptr};
        p.shellArgv.insert(p.shellArgv.end(), p.argv.begin() + (p.argv.size() > 1 ? 1 : 0), p.argv.end());
        if (p.shellArgv.back() != nullptr)
            p.shellArgv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }

    if (d.capture & 1)
        makePipe(d.outPipe);
    if (d.capture & 2)
        makePipe(d.errPipe);
    if (d.capture) {
        // Opened before the command exists, so that a code set we cannot convert leaves
        // no process behind.
        if (int rc = cu_iconv_open_1(p.codeset.c_str(), CU_ICONV_NO_LOCK, &d.conv); rc != 0) {
            d.conv = nullptr;
            throw CPipeError(rc);
        }
    }
    uint64_t stale;
    while (read(d.abortFd, &stale, sizeof stale) > 0) {
    }

    makePipe(d.statusPipe);
    makePipe(d.goPipe);

    // No signal reaches the new processes: the helper keeps them blocked, the command
    // resets every action before it lets them in.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const long helper = syscall(SYS_clone, 0UL, nullptr, nullptr, nullptr, 0UL);
    if (helper == 0)
        helperMain(p, d.outPipe[1], d.errPipe[1], d.capture, d.statusPipe[1], d.goPipe[0]);
    const int cloneErrno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (helper < 0)
        throw CForkError(cloneErrno);
    d.helper = static_cast<pid_t>(helper);
    for (int *fd : {&d.outPipe[1], &d.errPipe[1], &d.statusPipe[1], &d.goPipe[0]})
        closeFd(*fd);

    int32_t message[2];
    if (!readAll(d.statusPipe[0], message, sizeof message))
        throw CForkError(ECHILD);
    if (message[0] < 0)
        throw CForkError(message[1]);
    {
        Locked hold(&d.mutex);
        d.child = message[0];
    }

    if (d.capture)
        readPipe();

    // The end, as the helper saw it (without collecting the command yet).
    const bool ended = readAll(d.statusPipe[0], message, sizeof message);
    {
        Locked hold(&d.mutex);
        // With a leftover grace the run's group ends with it, also what no longer held the
        // pipes (its number is still reserved: the leader is not collected yet).
        if (ended && d.leftoverGraceMs >= 0 && d.userMode == 1 && d.child > 0)
            kill(-d.child, SIGTERM);
        d.child = 0;
    }
    closeFd(d.goPipe[1]); // the helper may collect the command now
    int rc;
    do {
        rc = waitpid(d.helper, nullptr, __WALL);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno != ECHILD)
        throw CWaitpidError(errno);
    d.helper = 0;
    if (!ended)
        d.completion = CCOMMAND_CANNOT_RUN; // the helper was ended before it could tell
    else if (message[0] == CLD_EXITED)
        d.completion = message[1];
    else
        d.completion = 128 + message[1]; // killed: a failure, never 0
}

// ---- capture -------------------------------------------------------------------------

void stub_readPipeCleanup(void *command)
{
    CCommand::Data &d = *static_cast<CCommand *>(command)->pItsData;
    std::vector<char>().swap(d.convOut);
    std::vector<char>().swap(d.convErr);
}

namespace {

struct Stream {
    int *fd;
    char *raw;          // the read buffer
    std::vector<char> *converted;
    size_t carried = 0; // an incomplete character kept from the last piece
    size_t length = 0;  // of this piece's raw text
    int convertedLength = 0;
    bool final = false; // the stream has ended: nothing more will complete a character
};

} // namespace

void CCommand::readPipe()
{
    Data &d = *pItsData;
    ScopeExit cleanup([this] { stub_readPipeCleanup(this); });
    try {
        const size_t size = size_t(d.conv->cui_maximum_multiplier) * d.bufferSize + 1;
        d.convOut.assign(size, '\0');
        d.convErr.assign(size, '\0');
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    Stream streams[2] = {{d.outPipe, d.outBuf.data(), &d.convOut}, {d.errPipe, d.errBuf.data(), &d.convErr}};

    // Converts a stream's piece into its converted buffer; an output that fills the
    // buffer is handed on at once and the conversion goes on. False on failure.
    auto convert = [&](Stream &s) {
        char *in = s.raw;
        unsigned int left = static_cast<unsigned int>(s.length);
        char *out = s.converted->data();
        unsigned int room = static_cast<unsigned int>(s.converted->size() - 1);
        auto handOn = [&] {
            *out = '\0';
            const int n = static_cast<int>(out - s.converted->data());
            char empty[1] = {'\0'};
            if (&s == &streams[0])
                outputCapture(s.converted->data(), n, empty, 0);
            else
                outputCapture(empty, 0, s.converted->data(), n);
            out = s.converted->data();
            room = static_cast<unsigned int>(s.converted->size() - 1);
        };
        int rc;
        while ((rc = cu_iconv_buf_1(d.conv, &in, &left, &out, &room)) == CU_ICONV_NO_ROOM)
            handOn();
        if (rc != 0)
            return false;
        if (left > 0 && s.final) {
            // The stream ended inside a character: its bytes go as they are (escaped).
            in[left] = '\0';
            for (int attempt = 0;; ++attempt) {
                unsigned int inLength = left + 1, outLength = room + 1;
                rc = cu_iconv_str_1(d.conv, 0, in, &inLength, &out, &outLength);
                if (rc == 0) {
                    out += outLength - 1;
                    room -= outLength - 1;
                    break;
                }
                if (rc != CU_ICONV_NO_ROOM || attempt > 0)
                    return false;
                handOn();
            }
            left = 0;
        }
        *out = '\0';
        s.convertedLength = static_cast<int>(out - s.converted->data());
        memmove(s.raw, in, left);
        s.carried = left;
        return true;
    };

    // With a leftover grace, the helper's word that the command has ended is watched too:
    // from then on what still holds the pipes is what the command left behind.
    enum class Leftovers { none, watching, terminated, killed };
    Leftovers leftovers = d.leftoverGraceMs >= 0 && d.userMode == 1 ? Leftovers::watching : Leftovers::none;
    int64_t due = -1; // when the leftovers' next step is due (monotonic ms)
    auto signalGroup = [&d](int signal) {
        Locked hold(&d.mutex);
        if (d.child > 0)
            kill(-d.child, signal); // the group keeps its number while its leader is uncollected
    };

    while (*streams[0].fd >= 0 || *streams[1].fd >= 0) {
        struct pollfd fds[4] = {{*streams[0].fd, POLLIN, 0},
                                {*streams[1].fd, POLLIN, 0},
                                {d.abortFd, POLLIN, 0},
                                {leftovers == Leftovers::watching ? d.statusPipe[0] : -1, POLLIN, 0}};
        const int timeout = due < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, due - monotonicMs()));
        if (poll(fds, 4, timeout) < 0)
            continue; // interrupted: wait again
        if (fds[2].revents) {
            closeFd(d.outPipe[0]);
            closeFd(d.errPipe[0]);
            break;
        }
        if (fds[3].revents) {
            // The end message stays in the pipe for doCommand.
            leftovers = Leftovers::terminated;
            signalGroup(SIGTERM);
            due = monotonicMs() + d.leftoverGraceMs;
        } else if (due >= 0 && monotonicMs() >= due) {
            if (leftovers == Leftovers::terminated) {
                leftovers = Leftovers::killed;
                signalGroup(SIGKILL);
                due = monotonicMs() + kLeftoverDrainMs;
            } else {
                // Held by a process outside the group: what it writes now is not read.
                closeFd(d.outPipe[0]);
                closeFd(d.errPipe[0]);
                break;
            }
        }
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            Stream &s = streams[i];
            s.length = 0;
            if (*s.fd < 0 || !fds[i].revents)
                continue;
            const size_t room = d.bufferSize - s.carried - 1;
            ssize_t n = read(*s.fd, s.raw + s.carried, room);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closeFd(*s.fd);
                s.final = true;
                n = 0;
            }
            s.length = s.carried + static_cast<size_t>(n);
            any |= s.length > 0;
        }
        if (!any)
            continue;
        for (Stream &s : streams) {
            s.convertedLength = 0;
            (*s.converted)[0] = '\0';
            if (s.length > 0 && (d.convFailed || !convert(s))) {
                d.convFailed = 1;
            }
        }
        if (d.convFailed) {
            // The piece is not delivered and capturing ends; the command goes on with no
            // reader.
            closeFd(d.outPipe[0]);
            closeFd(d.errPipe[0]);
            break;
        }
        if (d.trace->getDetailLevel(kCatInfo) == 1)
            d.trace->recordId(kCatInfo, 1, kTpBeforeCapture);
        outputCapture(d.convOut.data(), streams[0].convertedLength, d.convErr.data(),
                      streams[1].convertedLength);
        d.trace->recordId(kCatInfo, 1, kTpAfterCapture);
    }
}

// ---- control -------------------------------------------------------------------------

int CCommand::waitCompletion(int *completion)
{
    Data &d = *pItsData;
    d.trace->recordId(kCatInfo, 1, kTpWaitCompletionBegins);
    int result = -1, code = 0;
    {
        Locked hold(&d.mutex);
        if (d.busy) {
            waitNotBusy(&d.cond, &d.mutex, d.busy, -1);
            code = d.completion;
            if (completion)
                *completion = code;
            result = 0;
        }
    }
    d.trace->recordMultInt32(kCatInfo, 1, kTpWaitCompletionEnds, 2, result, code);
    return result;
}

int CCommand::isComplete()
{
    Data &d = *pItsData;
    Locked hold(&d.mutex);
    return d.busy ? 0 : 1;
}

void CCommand::lock()
{
    if (int rc = pthread_mutex_lock(&pItsData->mutex); rc != 0)
        throw CPthreadMutexError(rc);
}

void CCommand::unlock()
{
    if (int rc = pthread_mutex_unlock(&pItsData->mutex); rc != 0)
        throw CPthreadMutexError(rc);
}

void CCommand::signalCommand(int signal, unsigned int before, unsigned int after)
{
    Data &d = *pItsData;
    d.trace->recordId(kCatInfo, 1, before);
    {
        Locked hold(&d.mutex);
        if (d.busy && d.child > 0)
            kill(d.child, signal);
    }
    d.trace->recordId(kCatInfo, 1, after);
}

void CCommand::stopCommand()
{
    signalCommand(SIGSTOP, kTpStop, kTpStop + 1);
}

void CCommand::interruptCommand()
{
    signalCommand(SIGINT, kTpInterrupt, kTpInterrupt + 1);
}

void CCommand::continueCommand()
{
    signalCommand(SIGCONT, kTpContinue, kTpContinue + 1);
}

void CCommand::quitCommand()
{
    signalCommand(SIGCONT, kTpQuit, kTpQuit + 1);
}

void CCommand::killCommand()
{
    signalCommand(SIGKILL, kTpKill, kTpKill + 1);
}

bool CCommand::signalCommandGroup(int signal)
{
    Data &d = *pItsData;
    Locked hold(&d.mutex);
    if (!d.busy || d.child <= 0)
        return false;
    kill(d.child, signal); // also before it has made its group
    if (d.userMode == 1)
        kill(-d.child, signal);
    return true;
}

void CCommand::setLeftoverGrace(int graceMs)
{
    pItsData->leftoverGraceMs = graceMs;
}

int CCommand::iconvOpenU2S(const char *codeset)
{
    Data &d = *pItsData;
    if (d.reverse)
        cu_iconv_close_1(d.reverse);
    d.reverse = nullptr;
    const int rc = cu_iconv_open_1(codeset, CU_ICONV_FROM_UTF8, &d.reverse);
    if (rc != 0)
        d.reverse = nullptr;
    return rc;
}

int CCommand::iconvStr(const char *text, char **converted)
{
    Data &d = *pItsData;
    if (!d.reverse || !text || !converted)
        return CU_ICONV_INVALID;
    unsigned int inLength = 0, outLength = 0;
    *converted = nullptr;
    return cu_iconv_str_1(d.reverse, 0, const_cast<char *>(text), &inLength, converted, &outLength);
}

void CCommand::outputCapture(char *, int, char *, int) {}

void CCommand::commandComplete(int) {}

void CCommand::commandError(std::exception &) {}

} // namespace kestiv_base
