// fdtest: tells by its exit status whether the calling script (the parent process)
// owns a failure data environment.
#include <getopt.h>
#include <unistd.h>

#include <ffdc.h>

#include "fc_cmd.h"
#include "fc_cmd_lib.h"
#include "fc_cmd_msgs.h"

namespace {

// Asks fc_test_stack_main_1 about the parent's process id and returns 0 when it succeeds,
// otherwise the library's error number. Arguments are checked first; -q silences the answer but
// not complaints about the arguments, and it does not change the status.
const fccmd::MsgSet &S = fccmd::fdtest_set;

int run(int argc, char **argv, nl_catd cat)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    // One argument at most: -h -q is refused here with 11, while -hq passes as a single argument
    // and shows the help.
    if (argc > 2) {
        say(stderr, 6);
        say(stderr, 1);
        say(stdout, 5);
        return 11;
    }
    bool help = false, quiet = false;
    int unknown = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+hq")) != -1) {
        if (c == 'h')
            help = true;
        else if (c == 'q')
            quiet = true;
        else
            unknown = optopt;
    }
    if (unknown == 0 && optind < argc) { // the command takes no operand
        say(stderr, 1);
        say(stdout, 5);
        return 12;
    }
    if (unknown != 0) {
        say(stderr, 7, {static_cast<char>(unknown)});
        say(stderr, 1);
        say(stdout, 5);
        return 12;
    }
    if (help) {
        say(stdout, 1);
        say(stdout, 2);
        return 2;
    }
    if (fc_test_stack_main_1(getppid()) == FC_SUCCESS) {
        cu_set_no_error_1();
        if (!quiet)
            say(stdout, 3);
        return 0;
    }
    const int number = fccmd::library_error();
    if (!quiet) {
        // Having no environment is a normal answer, so it goes to standard output; other failures
        // go to standard error, followed by message 5 on standard output.
        if (number == FC_NO_FC_ENVIR) {
            say(stdout, 4);
        } else {
            if (number == FC_ENV_CORRUPT)
                say(stderr, 8);
            else
                say(stderr, 9, {"fc_test_stack"});
            say(stdout, 5);
        }
    }
    return number;
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle());
}
