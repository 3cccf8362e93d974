// fdinit: sets up a failure data environment on behalf of the calling script. The
// library runs in display-only mode and prints each NAME=value setting; the script
// takes them over, so this command's own environment never matters.
#include <getopt.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include <cu_error.h>
#include <ffdc.h>

#include "fc_cmd.h"
#include "fc_cmd_lib.h"
#include "fc_cmd_msgs.h"

namespace {

const fccmd::MsgSet &S = fccmd::fdinit_set;

// The stack file is named NAME.PID.YYYYMMDD.hhmmss in one directory entry: with the
// longest process id (7 digits) that leaves this much of an entry's 255 bytes for the
// name.
constexpr int kMaxProcessName = 255 - static_cast<int>(sizeof ".4194304.20261227.005614" - 1);

int run(int argc, char **argv, nl_catd cat)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    bool help = false, log_only = false, have_t = false, have_p = false;
    char stack_mode = 0, t_mode = 0;
    long pid = 0;
    std::string name;
    // Message 6 shows two characters; where there is no second (an unknown option, an
    // empty value) it shows the first alone, never a zero byte on a terminal.
    auto unknown = [&](char letter, char second) {
        std::string text = fccmd::format(cat, S, 6, {letter, second != '\0' ? second : '\x01'});
        if (second == '\0')
            text.erase(std::remove(text.begin(), text.end(), '\x01'), text.end());
        fwrite(text.data(), 1, text.size(), stderr);
        say(stderr, 1);
        return 12;
    };
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+hln:p:s:t:")) != -1) {
        auto repeated = [&](char letter) {
            say(stderr, 5, {letter});
            say(stderr, 1);
            return 26;
        };
        auto mode_of = [&](char letter, char *mode) {
            char first = optarg[0];
            if (first != 'c' && first != 'i')
                return unknown(letter, first);
            *mode = first;
            return 0;
        };
        switch (c) {
        case 'h': help = true; break;
        case 'l':
            if (log_only)
                return repeated('l');
            log_only = true;
            break;
        case 'n':
            if (pid != 0)
                return repeated('n');
            pid = strtol(optarg, nullptr, 10);
            break;
        case 'p':
            if (have_p) {
                say(stderr, 17, {"fdinit:main()"});
                return 99;
            }
            have_p = true;
            name = optarg;
            break;
        case 's':
            if (stack_mode != 0)
                return repeated('s');
            if (int rc = mode_of('s', &stack_mode); rc != 0)
                return rc;
            break;
        case 't':
            if (have_t)
                return repeated('t');
            have_t = true;
            if (int rc = mode_of('t', &t_mode); rc != 0)
                return rc;
            break;
        default: return unknown(static_cast<char>(optopt), '\0');
        }
    }
    if (optind < argc) { // the command takes no operand
        say(stderr, 1);
        return 12;
    }
    if (have_t) {
        say(stderr, 1);
        return 11;
    }
    if (help) {
        say(stdout, 1);
        say(stdout, 2);
        return 2;
    }
    // A name no stack file can carry is refused before anything is set up (the library
    // would only fail on it midway, as an unexpected failure). The last path component
    // is the name recorded.
    if (have_p) {
        const size_t slash = name.find_last_of('/');
        const std::string recorded = slash == std::string::npos ? name : name.substr(slash + 1);
        if (recorded.size() > static_cast<size_t>(kMaxProcessName)) {
            say(stderr, 19, {static_cast<int>(std::min<size_t>(recorded.size(), INT_MAX)), kMaxProcessName});
            return 12;
        }
    }
    const int option = stack_mode == 'c' ? FC_STACK_CREAT : stack_mode == 'i' ? FC_STACK_INHERIT
                                                                              : FC_LOG;
    int rc = fc_init_main_1(option, have_p ? name.c_str() : nullptr, static_cast<pid_t>(pid), 1);
    if (rc == FC_SUCCESS || rc == FC_INHERIT_SUCCESS) {
        cu_set_no_error_1();
        return rc;
    }
    const int number = fccmd::library_error();
    switch (number) {
    case FC_ENV_EXIST: say(stderr, 11); break;
    case FC_NO_FC_ENVIR: say(stderr, 10); break;
    case FC_ENV_FAILED: say(stderr, 14); break;
    case FC_ENV_CORRUPT: say(stderr, 12); break;
    case FC_NO_MEMORY: say(stderr, 13); break;
    case FC_DIR_ACCESS: say(stderr, 16, {FC_STACK_DIR}); break;
    case FC_STACK_EXIST: say(stderr, 15, {FC_STACK_DIR}); break;
    case FC_STACK_DISABLED: say(stderr, 18); break;
    default: say(stderr, 17, {"fc_init_stack"}); break;
    }
    say(stdout, 4);
    return number;
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle());
}
