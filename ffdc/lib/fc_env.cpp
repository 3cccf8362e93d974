// The failure data environment: five environment variables that tie a process tree to
// one error stack file and tell every routine the node's address. They travel to
// children by ordinary inheritance; a descendant takes the environment over by
// rewriting FFDCPID (and FFDCPNAME), keeping the creator's stack file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>
#include <vector>

#include <cu_sys_info.h>

#include "fc_lib_int.h"

namespace {

// Holds the whole FFDCSTACK=path string with its terminating zero; the path buffer below is sized
// from it.
constexpr size_t kStackBuf = 4096;
constexpr size_t kVarBuf = 4095;

// "Set" means present and non-empty.
const char *env_set(const char *name)
{
    const char *v = getenv(name);
    // An empty value counts as absent, so FFDCSTACK= neither blocks a create nor satisfies an
    // inherit.
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

// Buffers handed to putenv belong to the environment for the life of the process. The
// list keeps them owned here as well: a caller's later setenv or unsetenv of the same
// name drops them from the environment but must not make them look lost.
void keep_env_buffer(char *buf)
{
    static std::mutex m;
    // The vector is allocated once and not deleted, so no destructor runs at exit and the buffers
    // stay reachable while the environment still points to them.
    static std::vector<char *> *kept = new std::vector<char *>;
    std::lock_guard<std::mutex> guard(m);
    kept->push_back(buf);
}

// Yields 0 for a null pointer and for text that does not start with a number; reading stops at the
// first character that is not a digit, so 12x gives 12.
long env_number(const char *v) { return v != nullptr ? strtol(v, nullptr, 10) : 0; }

void trace_var(int dbg, const char *file, const char *me, const char *name)
{
    // Uses getenv directly, so the trace tells an empty variable from a missing one, which env_set
    // does not.
    const char *v = getenv(name);
    fc_trace(dbg, file, me, "%s: %s\n", name, v != nullptr ? v : "NULL");
}

} // namespace

// Accepts only a name directly inside the stack directory. FC_STACK_DIR/a.1 passes;
// FC_STACK_DIR/x/a.1, FC_STACK_DIR/.. and the bare directory with its slash do not.
bool fc_stack_name_ok(const char *name)
{
    static const char dir[] = FC_STACK_DIR "/";
    // sizeof dir counts the terminating zero, so one less compares the directory and its slash
    // exactly.
    if (name == nullptr || strncmp(name, dir, sizeof dir - 1) != 0)
        return false;
    const char *base = name + sizeof dir - 1;
    return base[0] != '\0' && strchr(base, '/') == nullptr && strcmp(base, ".") != 0 &&
           strcmp(base, "..") != 0;
}

// Works in two passes: all requested strings are built first, then printed or placed in the
// environment. A failure while building therefore leaves the environment as it was. It returns 0
// or an FC_ code and raises no message itself; that is left to the callers.
int fc_set_env_values(int debug_active, const char *debug_file, int which,
                      const char *proc_name, pid_t mypid, int display_only)
{
    static const char me[] = "fc_set_env_values";
    fc_trace(debug_active, debug_file, me,
             "Called with these params:\n which: %d\n proc_name: %s\n mypid: %d\n"
             " display_only: %d\n",
             which, proc_name ? proc_name : "NULL", static_cast<int>(mypid), display_only);
    if (which < 0 || which > 31)
        return FC_UNEXPECTED;

    // The order is relied on twice: the code below addresses the entries by index 0 to 4, and
    // display mode prints them in this order, FFDCSTACK first. A null buf means that the variable
    // was not requested or that its buffer has been handed on.
    struct Var {
        int bit;
        size_t size;
        char *buf;
    } vars[] = {{FC_ENV_STACK, kStackBuf, nullptr},
                {FC_ENV_ORIG, kVarBuf, nullptr},
                {FC_ENV_PID, kVarBuf, nullptr},
                {FC_ENV_ADDR, kVarBuf, nullptr},
                {FC_ENV_PNAME, kVarBuf, nullptr}};
    // Frees the buffers from the given index on. Entries that were not requested are null, which
    // free accepts.
    auto release = [&](size_t from) {
        for (size_t i = from; i < sizeof vars / sizeof vars[0]; ++i) {
            free(vars[i].buf);
            vars[i].buf = nullptr;
        }
    };
    for (auto &v : vars) {
        if (!(which & v.bit))
            continue;
        v.buf = static_cast<char *>(calloc(1, v.size));
        if (v.buf == nullptr) {
            release(0);
            return FC_NO_MEMORY;
        }
    }

    cu_proc_info_t info;
    // The lookup is made even when a name is given, so a process id without an entry ends the call
    // with FC_ENV_FAILED before anything is set.
    if (cu_get_proc_info_1(&info, static_cast<int>(mypid)) != 1) {
        release(0);
        return FC_ENV_FAILED;
    }
    const char *given = proc_name ? fc_last_component(proc_name) : nullptr;
    // A missing or empty name falls back to the command name from the process table. The pointer
    // refers to the caller's string or to info, so both must outlive its last use in the trace
    // below.
    const char *pname = (given != nullptr && given[0] != '\0') ? given : info.pi_comm;

    if (which & FC_ENV_STACK) {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        // The 11 bytes taken off are the 10 characters of FFDCSTACK= and a zero. The longest path
        // is then 4084 characters, and with the prefix and its zero it takes 4095 bytes of the
        // 4096.
        char path[kStackBuf - sizeof "FFDCSTACK="];
        // Process 1234 named myscript gets myscript.1234.20030203.040506 on 3 February 2003 at
        // 04:05:06 local time. Name, process id and second together make the file name distinct.
        snprintf(path, sizeof path, "%s/%s.%d.%4d%.2d%.2d.%.2d%.2d%.2d", FC_STACK_DIR, pname,
                 static_cast<int>(mypid), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
        // A missing file is the wanted answer here, since the name is meant for a new stack. An
        // existing one is reported as FC_STACK_EXIST instead of being shared by accident.
        int rc = fc_test_for_file(debug_active, debug_file, path);
        int code = 0;
        if (rc == FFDC_SUCCESS)
            code = FC_STACK_EXIST;
        else if (rc == FFDC_FILE_ACCESS || rc == FFDC_DIR_MISSING || rc == FFDC_DIR_ACCESS)
            code = FC_DIR_ACCESS;
        else if (rc != FFDC_FILE_MISSING && rc != FFDC_IS_DIR)
            code = FC_UNEXPECTED;
        if (code != 0) {
            release(0);
            return code;
        }
        snprintf(vars[0].buf, kStackBuf, "FFDCSTACK=%s", path);
    }
    if (which & FC_ENV_ORIG)
        snprintf(vars[1].buf, kVarBuf, "%s=%d", "FFDCORIG", static_cast<int>(mypid));
    if (which & FC_ENV_PID)
        snprintf(vars[2].buf, kVarBuf, "%s=%d", "FFDCPID", static_cast<int>(mypid));
    if (which & FC_ENV_ADDR) {
        char field[FC_ADDR_FIELD_LEN + 1];
        char type = 0;
        // This step can fail, so it has to come before the second pass, while all buffers are
        // still owned here and can be released.
        if (fc_get_ipaddr(debug_active, debug_file, field, &type) != FFDC_SUCCESS) {
            release(0);
            return FC_ENV_FAILED;
        }
        // The type character follows the address field with no separator, the same layout that
        // ends an identifier.
        snprintf(vars[3].buf, kVarBuf, "%s=%s%c", "FFDCADDR", field, type);
    }
    if (which & FC_ENV_PNAME)
        snprintf(vars[4].buf, kVarBuf, "%s=%s", "FFDCPNAME", pname);

    for (size_t i = 0; i < sizeof vars / sizeof vars[0]; ++i) {
        if (vars[i].buf == nullptr)
            continue;
        // A child process cannot change its parent's environment, so for a script the settings are
        // printed as NAME=value lines. The strings are not needed afterwards and are freed at
        // once.
        if (display_only == 1) {
            printf("%s\n", vars[i].buf);
            free(vars[i].buf);
            vars[i].buf = nullptr;
            continue;
        }
        // Must come before putenv, which stores the pointer itself and not a copy. From here on
        // the buffer must not be freed or reused.
        keep_env_buffer(vars[i].buf);
        if (putenv(vars[i].buf) != 0) {
            // This buffer is already on the kept list, so it is left out of the release, which
            // starts with the next entry. Variables placed in earlier rounds stay set.
            vars[i].buf = nullptr;
            release(i + 1);
            return FC_ENV_FAILED;
        }
        vars[i].buf = nullptr;
    }
    if (display_only == 1)
        fflush(stdout);

    if (debug_active == 1 && display_only != 1) {
        // Reads back what was just set; the outcome is only traced.
        if (which & FC_ENV_PID)
            fc_trace(debug_active, debug_file, "fc_debug_env_set", "FFDCPID %s\n",
                     env_number(getenv("FFDCPID")) == mypid ? "holds this process" : "differs");
        if (which & FC_ENV_ORIG)
            fc_trace(debug_active, debug_file, "fc_debug_env_set", "FFDCORIG %s\n",
                     env_number(getenv("FFDCORIG")) == mypid ? "holds this process" : "differs");
        if (which & FC_ENV_PNAME) {
            const char *v = getenv("FFDCPNAME");
            fc_trace(debug_active, debug_file, "fc_debug_env_set", "FFDCPNAME %s\n",
                     v != nullptr && strncmp(v, pname, strlen(v)) == 0 ? "set" : "differs");
        }
        if (which & FC_ENV_ADDR)
            trace_var(debug_active, debug_file, "fc_debug_env_set", "FFDCADDR");
        if (which & FC_ENV_STACK)
            trace_var(debug_active, debug_file, "fc_debug_env_set", "FFDCSTACK");
    }
    return 0;
}

// Starts a new environment only where there is none. FFDCADDR and FFDCPNAME alone do not stand in
// the way: a log-only setup leaves exactly these two, and they are simply set again.
int fc_create_env(int debug_active, const char *debug_file, const char *proc_name,
                  pid_t mypid, int display_only)
{
    static const char me[] = "fc_create_env";
    // Tested first because an existing stack is no failure for fc_init_main_1, which goes on to
    // inherit it when it sees this code.
    if (env_set("FFDCSTACK") != nullptr)
        return FC_ENV_EXIST;
    if (env_set("FFDCORIG") != nullptr || env_set("FFDCPID") != nullptr) {
        fc_trace(debug_active, debug_file, me, "Stack variables without a stack\n");
        return FC_ENV_CORRUPT;
    }
    return fc_set_env_values(debug_active, debug_file,
                             FC_ENV_STACK | FC_ENV_ORIG | FC_ENV_PID | FC_ENV_ADDR | FC_ENV_PNAME,
                             proc_name, mypid, display_only);
}

int fc_inherit_env(int debug_active, const char *debug_file, const char *proc_name,
                   pid_t mypid, int display_only)
{
    static const char me[] = "fc_inherit_env";
    if (env_set("FFDCSTACK") == nullptr)
        return FC_NO_FC_ENVIR;
    const char *pid = env_set("FFDCPID");
    if (env_set("FFDCORIG") == nullptr || pid == nullptr) {
        fc_trace(debug_active, debug_file, me, "Incomplete stack variables\n");
        return FC_ENV_CORRUPT;
    }
    // The process has already taken the environment over, or created it, so there is nothing to
    // rewrite.
    if (env_number(pid) == mypid)
        return FC_ENV_EXIST;
    // FFDCSTACK, FFDCORIG and FFDCADDR are left alone, which keeps the descendant on the creator's
    // file. If process 100 created the stack and 200 inherits it, FFDCORIG stays 100 and FFDCPID
    // becomes 200.
    int rc = fc_set_env_values(debug_active, debug_file, FC_ENV_PID | FC_ENV_PNAME, proc_name,
                               mypid, display_only);
    // Success has a code of its own, so that raise_env_result can report it with message 17.
    return rc != 0 ? rc : FC_INHERIT_SUCCESS;
}

namespace {

// The message of a create or inherit result; `step` names the routine for the
// unexpected ones.
int raise_env_result(int r, const char *step)
{
    switch (r) {
    case FC_INHERIT_SUCCESS: return fc_raise(r, 17);
    // Comes from the inherit step only, as fc_init_main_1 handles this result of a create itself.
    case FC_ENV_EXIST: return fc_raise(r, 24);
    case FC_NO_FC_ENVIR: return fc_raise(r, 23);
    case FC_ENV_FAILED: return fc_raise(r, 27);
    case FC_ENV_CORRUPT: return fc_raise(r, 25);
    case FC_NO_MEMORY: return fc_raise(r, 26);
    case FC_DIR_ACCESS: return fc_raise(r, 29, FC_STACK_DIR);
    case FC_STACK_EXIST: return fc_raise(r, 28, FC_STACK_DIR);
    default: return fc_raise(r, 30, step);
    }
}

} // namespace

// Creates a stack environment, inherits one, or sets only the address and the program name,
// depending on option_code. A create that meets an existing stack turns into an inherit, so a
// caller who asked to create must also be ready for the inherit results.
extern "C" ZT_EXPORT int fc_init_main_1(int option_code, const char *proc_name,
                                        pid_t pid_to_use, int display_only)
{
    static const char me[] = "fc_init_main_1";
    char dfile[FC_PATH_BUF];
    const int dbg = fc_debug_start(dfile);
    fc_trace(dbg, dfile, me, "Called with these params:\n option_code: %s%s%s (%d)\n"
             " proc_name: %s\n pid_to_use: %d\n display_only: %d\n",
             option_code == FC_LOG ? "FC_LOG" : "", (option_code & FC_STACK_CREAT) ? " FC_STACK_CREAT" : "",
             (option_code & FC_STACK_INHERIT) ? " FC_STACK_INHERIT" : "", option_code,
             proc_name ? proc_name : "NULL", static_cast<int>(pid_to_use), display_only);

    if (option_code < 0 || option_code > 3)
        return fc_raise(FC_UNKNOWN_OPTION, 20);
    if ((option_code & FC_STACK_CREAT) && (option_code & FC_STACK_INHERIT))
        return fc_raise(FC_INHERIT_INV, 22, "FC_STACK_CREATE", "FC_STACK_INHERIT",
                        "fc_init_main");

    bool disabled = false;
    // Presence alone counts, even with an empty value. A caller who asked only for FC_LOG loses
    // nothing and is not told.
    if (option_code != FC_LOG && getenv("FFDCSDISABLE") != nullptr) {
        fc_trace(dbg, dfile, me, "FFDCSDISABLE is present: only the log part is set\n");
        disabled = true;
        option_code = FC_LOG;
    }

    if (option_code != FC_LOG) {
        if (option_code & FC_STACK_CREAT) {
            const char *name = proc_name ? fc_last_component(proc_name) : nullptr;
            int r = fc_create_env(dbg, dfile, (name && name[0]) ? name : nullptr, pid_to_use,
                                  display_only);
            if (r == 0)
                return cu_set_no_error_1();
            // Every other failure ends the call; only an existing environment leads on to the
            // inherit step below.
            if (r != FC_ENV_EXIST)
                return raise_env_result(r, "fc_create_env");
            fc_trace(dbg, dfile, me, "An environment exists: inheriting it\n");
        }
        int r = fc_inherit_env(dbg, dfile, proc_name, pid_to_use, display_only);
        return raise_env_result(r, "fc_inherit_env");
    }

    int r = fc_set_env_values(dbg, dfile, FC_ENV_ADDR | FC_ENV_PNAME, proc_name, pid_to_use,
                              display_only);
    switch (r) {
    // The log part was set in both cases, but a caller who asked for a stack has to learn that
    // there is none.
    case 0: return disabled ? fc_raise(FC_STACK_DISABLED, 44) : cu_set_no_error_1();
    case FC_ENV_FAILED: return fc_raise(r, 27);
    case FC_NO_MEMORY: return fc_raise(r, 26);
    default: return fc_raise(r, 30, "fc_set_env_values");
    }
}

extern "C" ZT_EXPORT int fc_init_1(int option_code)
{
    return fc_init_main_1(option_code, nullptr, getpid(), 0);
}

// Succeeds only when the five variables are complete and FFDCPID names the given process. The
// result separates no environment from a damaged one, and the order of the tests decides which is
// reported.
extern "C" ZT_EXPORT int fc_test_stack_main_1(pid_t pid_to_check)
{
    static const char me[] = "fc_test_stack_main_1";
    char dfile[FC_PATH_BUF];
    const int dbg = fc_debug_start(dfile);
    for (const char *name : {"FFDCSTACK", "FFDCORIG", "FFDCPID", "FFDCADDR", "FFDCPNAME"})
        trace_var(dbg, dfile, me, name);

    const bool stack = env_set("FFDCSTACK") != nullptr;
    const bool orig = env_set("FFDCORIG") != nullptr;
    const char *pid = env_set("FFDCPID");
    const bool addr = env_set("FFDCADDR") != nullptr;
    const bool pname = env_set("FFDCPNAME") != nullptr;

    // The three stack variables must be all set or all unset. The tests below rely on this and
    // look at stack alone.
    if (stack != orig || stack != (pid != nullptr))
        return fc_raise(FC_ENV_CORRUPT, 25);
    // An address without a stack is what a log-only setup leaves behind, so it counts as no
    // environment, not as a corrupt one.
    if (addr && !stack)
        return fc_raise(FC_NO_FC_ENVIR, 1);
    if (!addr && stack)
        return fc_raise(FC_ENV_CORRUPT, 25);
    if (pname && !stack)
        return fc_raise(FC_NO_FC_ENVIR, 1);
    if (!pname && stack)
        return fc_raise(FC_ENV_CORRUPT, 25);
    // A child that has only received the variables does not own the environment yet: with
    // FFDCPID=100, a check for process 200 fails until 200 has inherited.
    if (!stack || env_number(pid) != pid_to_check)
        return fc_raise(FC_NO_FC_ENVIR, 1);
    return cu_set_no_error_1();
}

extern "C" ZT_EXPORT int fc_test_stack_1(void)
{
    return fc_test_stack_main_1(getpid());
}
