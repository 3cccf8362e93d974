// fdreport: reports the incident a failure identifier names and follows the chain of
// associated identifiers, on whichever node each was recorded: an error stack through
// fdstackview, the error log through errview, the system log through fdsyslogfind and
// fdlogscan. Another node's programs run through the remote shell. No argument is
// ever interpreted by a shell on this node, and every word the remote shell sees is
// quoted, so an identifier or a locale value cannot become a command. The remote shell
// ends with status 0 whenever it reached the node, so the remote command line writes
// each program's status as a tagged line after its output, which is taken off before the
// output is read. The remote shell daemon serves a bounded number of connections a
// minute (inetd: 256, then it stops the service for minutes), so the runs of one step
// that do not depend on each other share one connection.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fc_cmd.h"
#include "fc_cmd_msgs.h"

extern char **environ;

namespace {

const fccmd::MsgSet &S = fccmd::fdreport_set;

constexpr size_t kLine = 512; // lines of up to 511 characters
constexpr const char *kStackView = "/usr/sbin/kestiv/bin/fdstackview";
constexpr const char *kErrView = "/usr/bin/errview";
constexpr const char *kSyslogFind = "/usr/sbin/kestiv/bin/fdsyslogfind";
constexpr const char *kLogScan = "/usr/sbin/kestiv/bin/fdlogscan";
constexpr const char *kRsh = "/usr/bin/rsh";
constexpr size_t kRemoteCommand = 999; // the longest command Debian's rshd accepts

// What the decoder tells about one identifier.
struct FidInfo {
    bool local = true;
    std::string addr;              // the making node's address when it is another node
    std::string start, end;        // MMDDhhmmYY around the identifier's time
    int location = -1;
    zt_uint32_t templ = 0;
    int facility = 0, priority = 0;
};

// Which environment settings lead a program: the user's locale, or LC_ALL=C for output
// that is parsed.
enum class Lang { user, c };

std::string shell_quote(const std::string &word)
{
    std::string q = "'";
    for (char ch : word) {
        if (ch == '\'')
            q += "'\\''";
        else
            q += ch;
    }
    return q + "'";
}

// The locale assignments in effect, in a fixed order, held to 511 characters.
std::vector<std::pair<std::string, std::string>> locale_settings()
{
    static const char *const names[] = {"LANG",       "LC_COLLATE", "LC_CTYPE",
                                        "LC_MONETARY", "LC_NUMERIC", "LC_TIME",
                                        "LC_MESSAGES", "LC_ALL"};
    std::vector<std::pair<std::string, std::string>> out;
    size_t total = 0;
    for (const char *n : names) {
        const char *v = getenv(n);
        if (v == nullptr)
            continue;
        const size_t len = strlen(n) + 1 + strlen(v) + (out.empty() ? 0 : 1);
        if (total + len > 511)
            break;
        total += len;
        out.emplace_back(n, v);
    }
    return out;
}

// The tag of the status lines of one run: drawn at random, so that the end of an
// output that was cut short cannot pass for a status line.
std::string status_tag()
{
    unsigned char r[8] = {};
    if (getentropy(r, sizeof r) != 0) {
        const unsigned long long t = static_cast<unsigned long long>(time(nullptr)) ^
                                     (static_cast<unsigned long long>(getpid()) << 32);
        memcpy(r, &t, sizeof r);
    }
    char text[2 * sizeof r + 1];
    for (size_t k = 0; k < sizeof r; ++k)
        snprintf(text + 2 * k, 3, "%02x", r[k]);
    return std::string("fdreport-") + text;
}

// One program a step runs: the locale it runs in, the program and its arguments.
struct Run {
    Lang lang;
    const char *prog;
    std::vector<std::string> args;
};

class Runner {
public:
    explicit Runner(bool detailed)
        : detailed_(detailed), locale_(locale_settings()), tag_(status_tag())
    {
    }
    bool detailed() const { return detailed_; }

    // Starts the runs in order on the node, the standard output of all of them on
    // out_fd, input and the programs' error output on /dev/null: here each run is a
    // process of its own started with the program's arguments (only the first one is
    // started: callers here run one at a time), through the remote shell all of them go
    // in one remote command, each run's output followed by its status line (see split).
    // The remote shell's own complaints (a refused connection) reach standard error.
    // -1 when it cannot be started.
    pid_t spawn(const FidInfo &node, const std::vector<Run> &runs, int out_fd) const
    {
        std::vector<std::string> argv, envv;
        const bool remote = !node.local;
        if (!remote) {
            const Run &r = runs.front();
            argv.push_back(r.prog);
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            for (char **e = environ; *e != nullptr; ++e)
                if (r.lang != Lang::c || strncmp(*e, "LC_ALL=", 7) != 0)
                    envv.push_back(*e);
            if (r.lang == Lang::c)
                envv.push_back("LC_ALL=C");
        } else {
            argv = {kRsh, node.addr, remote_command(runs)};
            for (char **e = environ; *e != nullptr; ++e)
                envv.push_back(*e);
        }
        std::vector<char *> av, ev;
        for (std::string &s : argv)
            av.push_back(s.data());
        av.push_back(nullptr);
        for (std::string &s : envv)
            ev.push_back(s.data());
        ev.push_back(nullptr);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(out_fd >= 0 ? out_fd : null, 1);
            if (!remote)
                dup2(null, 2);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
        return pid;
    }

    // True when the program ended with status 0.
    static bool finish(pid_t pid)
    {
        if (pid < 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Runs the program with its output in a fresh temporary file (already unlinked, so
    // nothing is left behind); the file is returned positioned at its start, or null
    // when the step failed.
    FILE *to_file(const FidInfo &node, Lang lang, const char *prog,
                  const std::vector<std::string> &args) const
    {
        return to_files(node, {{lang, prog, args}}).front();
    }

    // The same for several runs on one node, in order: on another node one connection
    // of the remote shell serves them all (its daemon takes a bounded number a minute).
    std::vector<FILE *> to_files(const FidInfo &node, const std::vector<Run> &runs) const
    {
        std::vector<bool> ok;
        std::vector<FILE *> files = capture(node, runs, &ok);
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i] != nullptr && !ok[i]) {
                fclose(files[i]);
                files[i] = nullptr;
            }
        return files;
    }

    // Runs the program and hands each output line to line(); returns the lines read.
    // Another node's output is read once it is complete, its status line taken off.
    template <typename F>
    int through_pipe(const FidInfo &node, Lang lang, const char *prog,
                     const std::vector<std::string> &args, bool *ok, F line) const
    {
        *ok = false;
        if (!node.local) {
            std::vector<bool> oks;
            FILE *f = capture(node, {{lang, prog, args}}, &oks).front();
            *ok = oks.front();
            return f != nullptr ? each_line(f, line) : 0;
        }
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return 0;
        pid_t pid = spawn(node, {{lang, prog, args}}, p[1]);
        close(p[1]);
        FILE *f = fdopen(p[0], "r");
        int n = 0;
        if (f != nullptr)
            n = each_line(f, line);
        else
            close(p[0]);
        *ok = finish(pid);
        return n;
    }

private:
    // Hands each line of f to line() and closes f; returns the lines read.
    template <typename F> static int each_line(FILE *f, F line)
    {
        int n = 0;
        char buf[kLine];
        while (fgets(buf, sizeof buf, f) != nullptr) {
            ++n;
            line(buf, n);
        }
        fclose(f);
        return n;
    }

    // The remote command of the runs: each the program and its arguments quoted, led by
    // its locale, its error output discarded, then its status line. The remote shell
    // daemon refuses a longer command than kRemoteCommand outright, and quoting can make
    // the locale settings four times their length: an assignment that does not fit
    // (before every run in the user's locale) is left out, and the program then runs in
    // the node's default for it.
    std::string remote_command(const std::vector<Run> &runs) const
    {
        std::vector<std::string> commands;
        size_t fixed = 0, user_runs = 0;
        for (const Run &r : runs) {
            std::string command = shell_quote(r.prog);
            for (const std::string &a : r.args)
                command += " " + shell_quote(a);
            // The newline first: the status line stays a line of its own after an
            // output whose last line has no end.
            command += " 2>/dev/null; printf '\\n%s %d\\n' " + tag_ + " \"$?\"";
            if (r.lang == Lang::c)
                command = "LC_ALL=C " + command;
            else
                ++user_runs;
            fixed += command.size() + (commands.empty() ? 0 : 2);
            commands.push_back(command);
        }
        std::string lead;
        for (const auto &[n, v] : locale_) {
            std::string assignment = n + "=" + shell_quote(v) + " ";
            if (fixed + (lead.size() + assignment.size()) * user_runs <= kRemoteCommand)
                lead += assignment;
        }
        std::string out;
        for (size_t i = 0; i < runs.size(); ++i)
            out += (i ? "; " : "") + (runs[i].lang == Lang::c ? "" : lead) + commands[i];
        return out;
    }

    // The runs' outputs, each in a fresh temporary file positioned at its start, and in
    // ok whether each program ended with status 0. Null for a run whose output there is
    // none of to read: no file, or on another node an output without its status line
    // (the remote shell was refused or lost the connection, and what it wrote is not
    // the program's).
    std::vector<FILE *> capture(const FidInfo &node, const std::vector<Run> &runs,
                                std::vector<bool> *ok) const
    {
        ok->assign(runs.size(), false);
        std::vector<FILE *> files(runs.size(), nullptr);
        if (node.local) {
            for (size_t i = 0; i < runs.size(); ++i) {
                int fd = fresh_file();
                if (fd < 0)
                    continue;
                const bool ended = finish(spawn(node, {runs[i]}, fd));
                files[i] = opened_at_start(fd);
                (*ok)[i] = ended && files[i] != nullptr;
            }
            return files;
        }
        int fd = fresh_file();
        if (fd < 0)
            return files;
        const bool ended = finish(spawn(node, runs, fd));
        std::string out;
        if (ended && read_all(fd, &out)) {
            std::vector<std::string> parts;
            std::vector<int> statuses;
            split(out, &parts, &statuses);
            for (size_t i = 0; i < parts.size() && i < runs.size(); ++i) {
                int part = fresh_file();
                if (part < 0 || !write_all(part, parts[i])) {
                    if (part >= 0)
                        close(part);
                    continue;
                }
                files[i] = opened_at_start(part);
                (*ok)[i] = files[i] != nullptr && statuses[i] == 0;
            }
        }
        close(fd);
        return files;
    }

    // Cuts a remote output into the runs' outputs at their status lines
    // "\n<tag> <status>\n" (the tag is drawn anew for each fdreport, so no program's
    // output holds it); an output cut short ends at the last whole status line.
    void split(const std::string &out, std::vector<std::string> *parts,
               std::vector<int> *statuses) const
    {
        const std::string lead = "\n" + tag_ + " ";
        size_t from = 0;
        for (;;) {
            const size_t at = out.find(lead, from);
            if (at == std::string::npos)
                return;
            const size_t digits = at + lead.size(), end = out.find('\n', digits);
            if (end == std::string::npos || end == digits || end - digits > 3 ||
                out.find_first_not_of("0123456789", digits) != end)
                return;
            parts->push_back(out.substr(from, at - from));
            statuses->push_back(atoi(out.c_str() + digits));
            from = end + 1;
        }
    }

    // A temporary file, already unlinked; -1 when none can be made.
    static int fresh_file()
    {
        char path[] = "/tmp/fdreport.XXXXXX";
        int fd = mkostemp(path, O_CLOEXEC);
        if (fd >= 0)
            unlink(path);
        return fd;
    }

    static FILE *opened_at_start(int fd)
    {
        FILE *f = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
        if (f == nullptr)
            close(fd);
        return f;
    }

    static bool read_all(int fd, std::string *out)
    {
        if (lseek(fd, 0, SEEK_SET) != 0)
            return false;
        char buf[8192];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            out->append(buf, static_cast<size_t>(n));
        }
    }

    static bool write_all(int fd, const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool detailed_;
    std::vector<std::pair<std::string, std::string>> locale_;
    std::string tag_;
};

bool starts_with(const char *line, const char *prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}

std::string chomp(const char *line)
{
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// An address that can stand for a node: not unspecified, multicast or broadcast.
bool node_address_ok(const unsigned char *addr, bool ipv6)
{
    if (ipv6) {
        static const unsigned char none[16] = {};
        return memcmp(addr, none, 16) != 0 && addr[0] != 0xff;
    }
    return addr[0] != 0 && addr[0] < 224;
}

std::string mmddhhmmyy(time_t t)
{
    struct tm tm = {};
    localtime_r(&t, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%.2d%.2d%.2d%.2d%.2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_year % 100);
    return buf;
}

int fc_locate_node_for_fid(const fccmd::Debug &dbg, const std::string &fid, FidInfo *info)
{
    static const char me[] = "fc_locate_node_for_fid";
    if (fid.size() != FC_EID_LEN)
        return fccmd::trace_ret(dbg.on, dbg.file, me, FFDC_INV_FID);
    char files[FC_CANDIDATES * FC_NAME_SLOT] = {};
    int local = 0, version = 0, location = 0, facility = 0, priority = 0, ipv6 = 0;
    zt_uint32_t templ = 0;
    struct timeval when = {};
    unsigned char addr[16] = {};
    int rc = fc_decode_eid_2(dbg.on, dbg.file, fid.c_str(), &local, &version, &location, files,
                             FC_CANDIDATES, &templ, &facility, &priority, &when, addr, &ipv6);
    if (rc == FFDC_UNSUPPORTED || rc == FFDC_INV_FID || rc == FFDC_FILE_MISSING)
        return fccmd::trace_ret(dbg.on, dbg.file, me, rc);
    if (rc >= FFDC_INV_PARAMCOMBO && rc <= FFDC_INV_PARAM2)
        return fccmd::trace_ret(dbg.on, dbg.file, me, FFDC_FAILURE);
    if (rc != FFDC_SUCCESS)
        return fccmd::trace_ret(dbg.on, dbg.file, me, FFDC_INV_FID);
    info->local = local == 1;
    if (!info->local) {
        // The address goes to the remote shell: it must be a node's address.
        char text[INET6_ADDRSTRLEN] = "";
        if (!node_address_ok(addr, ipv6 != 0) ||
            inet_ntop(ipv6 ? AF_INET6 : AF_INET, addr, text, sizeof text) == nullptr)
            return fccmd::trace_ret(dbg.on, dbg.file, me, FFDC_INV_FID);
        info->addr = text;
    }
    info->start = mmddhhmmyy(when.tv_sec);
    info->end = mmddhhmmyy(when.tv_sec + 120);
    info->location = location;
    info->templ = templ;
    info->facility = facility;
    info->priority = priority;
    return fccmd::trace_ret(dbg.on, dbg.file, me, FFDC_SUCCESS);
}

// The node answers when both the host lookup and one echo request succeed.
bool fc_ping_node(const Runner &run, const std::string &addr)
{
    const FidInfo here;
    return Runner::finish(run.spawn(here, {{Lang::user, "/usr/bin/host", {addr}}}, -1)) &&
           Runner::finish(run.spawn(here, {{Lang::user, "/usr/sbin/ping", {"-c", "1", addr}}}, -1));
}

// Shows a program's saved output under the identifier's heading; nothing for none.
void fc_display_cmd_output(FILE *f, bool dashes, const std::string &fid, nl_catd cat)
{
    char buf[kLine];
    bool first = true;
    while (fgets(buf, sizeof buf, f) != nullptr) {
        if (first) {
            if (dashes)
                fccmd::print(stdout, cat, S, 8);
            fccmd::print(stdout, cat, S, 7, {fid});
            first = false;
        }
        fputs(fccmd::printable(buf).c_str(), stdout); // output of other programs, from records
    }
    fflush(stdout);
}

// The sequence number of the error-log entry whose ERROR ID is fid, and the
// associated identifier it names.
bool fc_scan_errview_output(FILE *f, const std::string &fid, std::string *seq,
                            std::string *assoc)
{
    enum { want_seq, want_errid, want_id_line, want_ref, want_ref_line } state = want_seq;
    std::string number;
    bool matched = false;
    char buf[kLine];
    while (fgets(buf, sizeof buf, f) != nullptr) {
        switch (state) {
        case want_seq: {
            const char *colon = strchr(buf, ':');
            if (colon != nullptr && std::string(buf, static_cast<size_t>(colon - buf)) == "Sequence Number") {
                std::string rest = chomp(colon + 1);
                size_t b = rest.find_first_not_of(" \t");
                size_t e = rest.find_last_not_of(" \t");
                number = b == std::string::npos ? "" : rest.substr(b, e - b + 1);
                if (number.size() > 31)
                    number.resize(31);
                state = want_errid;
            }
            break;
        }
        case want_errid:
            if (starts_with(buf, "ERROR ID"))
                state = want_id_line;
            else if (starts_with(buf, "LABEL:"))
                state = want_seq;
            break;
        case want_id_line:
            if (strncmp(buf, fid.c_str(), FC_EID_LEN) == 0) {
                matched = true;
                *seq = number;
                state = want_ref;
            } else {
                state = want_seq;
            }
            break;
        case want_ref:
            if (starts_with(buf, "REFERENCE CODE"))
                state = want_ref_line;
            else if (starts_with(buf, "LABEL:"))
                return true;
            break;
        case want_ref_line:
            if (strncmp(buf, std::string(FC_EID_LEN, ' ').c_str(), FC_EID_LEN) != 0)
                *assoc = chomp(buf).substr(0, FC_EID_LEN);
            return true;
        }
    }
    return matched;
}

int fc_get_errlog_entry(const Runner &run, const FidInfo &info, const std::string &fid,
                        std::string *assoc, nl_catd cat)
{
    char templ[16];
    snprintf(templ, sizeof templ, "%x", info.templ);
    FILE *f = run.to_file(info, Lang::c, kErrView,
                          {"-a", "-j", templ, "-s", info.start, "-e", info.end});
    if (f == nullptr)
        return FFDC_FAILURE;
    std::string seq;
    bool found = fc_scan_errview_output(f, fid, &seq, assoc);
    fclose(f);
    if (!found)
        return FFDC_FAILURE;
    std::vector<std::string> args = {"-l", seq};
    if (run.detailed())
        args.push_back("-a");
    f = run.to_file(info, Lang::user, kErrView, args);
    if (f == nullptr)
        return FFDC_FAILURE;
    fc_display_cmd_output(f, !run.detailed(), fid, cat);
    fclose(f);
    return FFDC_SUCCESS;
}

int fc_get_stack_entry(const Runner &run, const FidInfo &info, const std::string &fid,
                       std::string *assoc, nl_catd cat)
{
    std::vector<std::string> args;
    if (run.detailed())
        args.push_back("-a");
    args.insert(args.end(), {"-i", "-f", fid});
    // Once more in the C locale, where the association's heading is known: both runs
    // are independent, so another node's remote shell is reached once for the two.
    std::vector<FILE *> files =
        run.to_files(info, {{Lang::user, kStackView, args}, {Lang::c, kStackView, {"-a", "-i", "-f", fid}}});
    FILE *f = files[0];
    if (f == nullptr) {
        if (files[1] != nullptr)
            fclose(files[1]);
        return FFDC_FAILURE;
    }
    fc_display_cmd_output(f, true, fid, cat);
    fclose(f);
    f = files[1];
    if (f == nullptr)
        return FFDC_FAILURE;
    char buf[kLine];
    while (fgets(buf, sizeof buf, f) != nullptr) {
        if (!starts_with(buf, "Associated FFDC Error Identifier:"))
            continue;
        if (fgets(buf, sizeof buf, f) != nullptr) {
            std::string line = chomp(buf);
            if (line.size() == FC_EID_LEN + 2)
                *assoc = line.substr(2);
        }
        break;
    }
    fclose(f);
    return FFDC_SUCCESS;
}

int fc_get_syslog_entry(const Runner &run, const FidInfo &info, const std::string &fid,
                        std::string *assoc, nl_catd cat)
{
    // fc_find_syslog_logfile: the log that the identifier's selector is written to.
    std::string logfile;
    bool ok = false, have = false;
    run.through_pipe(info, Lang::c, kSyslogFind, {fid.substr(1, 6), "/etc/syslog.conf"}, &ok,
                     [&](const char *line, int n) {
                         if (n != 1)
                             return;
                         if (const char *tab = strchr(line, '\t'); tab != nullptr) {
                             logfile = fccmd::kept(chomp(tab + 1).c_str(), FC_PATH_BUF);
                             have = true;
                         }
                     });
    if (!ok || !have)
        return FFDC_FAILURE;

    // fc_scan_syslog_logfile
    fccmd::print(stdout, cat, S, 8);
    fccmd::print(stdout, cat, S, 7, {fid});
    std::string stamp, resource;
    const int lines = run.through_pipe(
        info, Lang::user, kLogScan, {fid, logfile}, &ok, [&](const char *line, int n) {
            if (strncmp(line, "\tReference ID: ", 15) == 0) {
                const char *blank = strrchr(line, ' ');
                std::string ref = chomp(blank + 1);
                if (!ref.empty())
                    *assoc = ref.substr(0, FC_EID_LEN);
            }
            if (run.detailed()) {
                fputs(line, stdout);
                return;
            }
            if (n == 1) {
                stamp = std::string(line).substr(0, 15);
                const char *p = line;
                for (int blanks = 0; p != nullptr && blanks < 4; ++blanks) {
                    p = strchr(p, ' ');
                    if (p != nullptr)
                        ++p;
                }
                const char *bracket = p != nullptr ? strchr(p, '[') : nullptr;
                if (bracket != nullptr)
                    resource = std::string(p, static_cast<size_t>(bracket - p)).substr(0, 31);
            } else if (n == 7) {
                std::vector<char> text(line, line + strlen(line) + 1);
                fc_truncate_description(text.data(), 32);
                fccmd::print(stdout, cat, S, 10, {stamp, resource, chomp(text.data())});
            }
        });
    fflush(stdout);
    return lines > 0 ? FFDC_SUCCESS : FFDC_FAILURE;
}

int run(int argc, char **argv, nl_catd cat, const fccmd::Debug &dbg)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    if (argc < 2) {
        say(stderr, 12, {""});
        say(stdout, 1);
        return 10;
    }
    bool detailed = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+ah")) != -1) {
        if (c == 'a') {
            detailed = true;
        } else if (c == 'h') {
            say(stdout, 1);
            say(stdout, 2);
            return 2;
        } else {
            say(stderr, 11, {static_cast<char>(optopt)});
            return 12;
        }
    }
    const std::string start = optind < argc ? fccmd::kept(argv[optind], FC_EID_LEN) : "";
    const Runner runner(detailed);
    std::string fid = start;
    std::vector<std::string> seen;
    bool first = true;
    for (;;) {
        if (!first) {
            say(stdout, 4);
            fflush(stdout);
        }
        // fc_is_fid_in_list
        if (fid.empty()) {
            say(stderr, 15, {"fc_is_fid_in_list", FFDC_INV_PARAM3});
            return 99;
        }
        bool again = false;
        for (const std::string &s : seen)
            again = again || s == fid;
        if (again) {
            say(stdout, 4);
            say(stdout, 5, {start});
            return 0;
        }
        try {
            seen.push_back(fid); // fc_store_fid
        } catch (const std::bad_alloc &) {
            say(stderr, 17, {start});
            return 18;
        }
        // Ends the report for an identifier that cannot be followed: an error for the
        // first, a status line for a later one.
        auto cannot = [&](int msgnum, int first_exit) {
            if (first) {
                say(stderr, msgnum, {fid});
                return first_exit;
            }
            say(stdout, 3, {fid});
            return 0;
        };
        FidInfo info;
        int rc = fc_locate_node_for_fid(dbg, fid, &info);
        switch (rc) {
        case FFDC_SUCCESS: break;
        case FFDC_UNSUPPORTED: return cannot(13, 11);
        case FFDC_INV_FID: return cannot(12, 27);
        case FFDC_FILE_MISSING: return cannot(14, 20);
        default: say(stderr, 15, {"fc_locate_node_for_fid", rc}); return 99;
        }
        if (!info.local && !fc_ping_node(runner, info.addr)) {
            if (first) {
                say(stderr, 16, {fid, info.addr});
                return 27;
            }
            say(stdout, 6, {fid, info.addr});
            return 0;
        }
        std::string assoc;
        const char *routine = nullptr;
        switch (info.location) {
        case FC_EID_LOC_TEMPLATE:
            routine = "fc_get_errlog_entry";
            rc = fc_get_errlog_entry(runner, info, fid, &assoc, cat);
            break;
        case FC_EID_LOC_STACK:
            routine = "fc_get_stack_entry";
            rc = fc_get_stack_entry(runner, info, fid, &assoc, cat);
            break;
        case FC_EID_LOC_SELECTOR:
            routine = "fc_get_syslog_entry";
            rc = fc_get_syslog_entry(runner, info, fid, &assoc, cat);
            break;
        default: say(stdout, 13, {fid}); return first ? 27 : 0;
        }
        switch (rc) {
        case FFDC_SUCCESS: break;
        case FFDC_FAILURE: say(stdout, 3, {fid}); return first ? 27 : 0;
        case FFDC_INV_FID:
            say(stderr, 12, {fid});
            say(stdout, 3, {fid});
            return first ? 27 : 0;
        default: say(stderr, 15, {routine, rc}); return 99;
        }
        if (assoc.empty()) {
            say(stdout, 4);
            say(stdout, 5, {start});
            return 0;
        }
        fid = assoc;
        first = false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle(), dbg);
}
