// fdshowid: shows a failure identifier to the calling script's client in the standard
// identifier message 2615-000 on standard output.
#include <getopt.h>

#include <ffdc.h>

#include "fc_cmd.h"
#include "fc_cmd_lib.h"
#include "fc_cmd_msgs.h"

namespace {

// Checks the options, passes the first operand to fc_display_fid_main_1 and turns the outcome into
// the exit status: 0, or the library's own error number. Option errors and help return before that
// call, and an unknown option wins over help, so -h -x ends with 12.
const fccmd::MsgSet &S = fccmd::fdshowid_set;

int run(int argc, char **argv, nl_catd cat)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    if (argc < 2) {
        say(stderr, 3);
        say(stderr, 1);
        return 10;
    }
    bool help = false, quiet = false, unknown = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+hq")) != -1) {
        if (c == 'h') {
            help = true;
        } else if (c == 'q') {
            quiet = true;
        } else {
            say(stderr, 4, {static_cast<char>(optopt)});
            unknown = true;
        }
    }
    if (unknown) {
        say(stderr, 1);
        return 12;
    }
    if (help) {
        say(stdout, 1);
        say(stdout, 2);
        return 2;
    }
    // Null when only options were given: for -q alone optind is 2 and argc is 2. The library call
    // then decides the outcome, since the argc test above catches only a bare command.
    const char *fid = optind < argc ? argv[optind] : nullptr;
    if (fc_display_fid_main_1(fid, 0) == FC_SUCCESS) {
        cu_set_no_error_1();
        return 0;
    }
    const int number = fccmd::library_error();
    if (!quiet) {
        if (number == FC_EID_INV)
            say(stderr, 5);
        else
            say(stderr, 6, {"fc_display_fid"});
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
