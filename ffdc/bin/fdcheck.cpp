// fdcheck: tests whether this node could hold error stacks and dump files: both
// directories present, usable by every user (shared and sticky, mode 1777, as the
// installation makes them and the library's file modes assume), room for a file while
// 5 percent of the file system stays free, and stack use not disabled.
#include <getopt.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <fc_stack.h>

#include "fc_cmd.h"
#include "fc_cmd_msgs.h"

namespace {

const fccmd::MsgSet &S = fccmd::fdcheck_set;

struct DirCheck {
    const char *dir;
    int requested, minimum;
    const char *routine;                      // named in message 13
    int space_status, missing_status, access_status;
    int space_msg, missing_msg, access_msg;
};

// The directory itself: present as a directory, shared and sticky, and open to this
// user for creating files. 0 when it is, else the status of the condition found.
int usable(const DirCheck &d)
{
    struct stat st;
    if (stat(d.dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return d.missing_status;
    if ((st.st_mode & 01777) != 01777 || access(d.dir, W_OK | X_OK) != 0)
        return d.access_status;
    return 0;
}

int run(int argc, char **argv, nl_catd cat, const fccmd::Debug &dbg)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    bool quiet = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+hq")) != -1) {
        if (c == 'h') {
            say(stdout, 1);
            say(stdout, 2);
            return 2;
        }
        if (c == 'q') {
            quiet = true;
            continue;
        }
        say(stderr, 12, {static_cast<char>(optopt)});
        return 12;
    }
    if (optind < argc) { // the command takes no operand
        say(stderr, 1);
        return 12;
    }
    auto status_msg = [&](int num, std::initializer_list<fccmd::Arg> args) {
        if (!quiet)
            say(stdout, num, args);
    };
    const DirCheck checks[] = {
        {FC_DUMP_DIR, 1024, 1024, "fc_test_dump_directory", 40, 32, 24, 9, 8, 7},
        {FC_STACK_DIR, FC_STACK_SIZE, FC_STACK_MIN_SIZE, "fc_test_stack_directory", 40, 19,
         20, 6, 5, 4},
    };
    int status = 0;
    for (const DirCheck &d : checks) {
        const std::string probe = std::string(d.dir) + "/fdcheck";
        int size = 0;
        int rc = fc_determine_max_fsize(dbg.on, dbg.file, probe.c_str(), d.requested, d.minimum,
                                        &size);
        if (rc == FFDC_SUCCESS || rc == FFDC_NO_SPACE) {
            if (int bad = usable(d); bad != 0)
                rc = bad == d.missing_status ? FFDC_DIR_MISSING : FFDC_DIR_ACCESS;
        }
        switch (rc) {
        case FFDC_SUCCESS: break;
        case FFDC_NO_SPACE:
            status = d.space_status;
            if (d.space_msg == 6)
                status_msg(6, {d.dir, FC_STACK_MIN_SIZE});
            else
                status_msg(d.space_msg, {d.dir});
            break;
        case FFDC_DIR_MISSING:
        case FFDC_DIR_STALE:
            status = d.missing_status;
            status_msg(d.missing_msg, {d.dir});
            break;
        case FFDC_DIR_ACCESS:
            status = d.access_status;
            status_msg(d.access_msg, {d.dir});
            break;
        case FFDC_FAILURE: say(stderr, 14, {d.dir}); return 41;
        default: say(stderr, 13, {d.routine, rc}); return 99;
        }
    }
    if (getenv("FFDCSDISABLE") != nullptr) {
        status = 42;
        status_msg(3, {});
    }
    status_msg(status != 0 ? 10 : 11, {});
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle(), dbg);
}
