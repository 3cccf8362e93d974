// fdstackview: shows one error stack file of this node, found by a failure identifier
// or by name, as brief lines or full records, in file order, by relation (default),
// by process, or the one record of an identifier. The reading and printing live in
// fc_stackview.cpp; this file checks the options and turns results into exit codes.
#include <getopt.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fc_cmd.h"
#include "fc_cmd_msgs.h"
#include "fc_stackview.h"

namespace {

// Parses the options into Options, refuses bad combinations, opens the stack file and hands its
// descriptor either to fc_dump_stack or to fc_read_stack, whose table then goes to a display
// routine. A failed check or open returns at once, so later steps can rely on the earlier ones: at
// the open exactly one of -f and -s is set. The descriptor belongs to run, which closes it once
// after the view.
const fccmd::MsgSet &S = fccmd::fdstackview_set;

struct Options {
    bool all = false, dump = false, help = false, one = false, by_proc = false,
         by_rel = false;
    bool have_fid = false, have_name = false;
    std::string fid, name;
};

int run(int argc, char **argv, nl_catd cat, const fccmd::Debug &dbg)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    if (argc < 2) {
        say(stderr, 29);
        say(stderr, 1);
        return 10;
    }
    Options o;
    bool unknown = false, repeated = false;
    opterr = 0;
    int c;
    // A trailing -f or -s without its value also lands in the default case: getopt returns '?' and
    // leaves the letter in optopt, so the exit status is 12.
    while ((c = getopt(argc, argv, "+adf:hiprs:")) != -1) {
        // Marks an option as seen and reports a second use, as in -p -p, without ending the loop,
        // so that further mistakes are reported in the same run. Repeats of a, d, h and i change
        // nothing and pass.
        auto once = [&](bool &flag) {
            if (flag) {
                say(stderr, 30, {static_cast<char>(c)});
                repeated = true;
            }
            flag = true;
        };
        switch (c) {
        case 'a': o.all = true; break;
        case 'd': o.dump = true; break;
        case 'h': o.help = true; break;
        case 'i': o.one = true; break;
        case 'p': once(o.by_proc); break;
        case 'r': once(o.by_rel); break;
        case 'f':
            once(o.have_fid);
            o.fid = fccmd::kept(optarg, FC_EID_LEN);
            break;
        case 's':
            once(o.have_name);
            o.name = fccmd::kept(optarg, FC_PATH_BUF);
            break;
        default:
            say(stderr, 31, {static_cast<char>(optopt)});
            unknown = true;
            break;
        }
    }
    // Decided before help, so -h beside a bad option still fails; 12 outranks 26 when both
    // happened.
    if (unknown || repeated)
        return unknown ? 12 : 26;
    if (o.help) {
        say(stdout, 1);
        say(stdout, 2, {FC_STACK_DIR});
        return 2;
    }
    if (!o.have_fid && !o.have_name) {
        say(stderr, 42, {'f', 's'});
        say(stdout, 1);
        return 10;
    }
    // The first matching pair ends the run: -d -r -p reports only d and r. The relation default is
    // filled in later, so by_rel here means that -r was typed.
    const struct {
        bool a, b;
        char x, y;
    } exclusive[] = {{o.have_fid, o.have_name, 'f', 's'},
                     {o.dump, o.by_rel, 'd', 'r'},
                     {o.dump, o.by_proc, 'd', 'p'},
                     {o.by_proc, o.by_rel, 'p', 'r'},
                     {o.dump, o.one, 'd', 'i'}};
    for (const auto &e : exclusive)
        if (e.a && e.b) {
            say(stderr, 32, {e.x, e.y});
            say(stdout, 1);
            return 26;
        }
    if (o.one && !o.have_fid) {
        say(stderr, 33, {'i', 'f'});
        say(stdout, 1);
        return 10;
    }
    if (!o.by_proc && !o.by_rel && !o.dump)
        o.by_rel = true;

    int fd = -1;
    int rc = o.have_fid ? fc_open_stack_with_fid(dbg.on, dbg.file, &fd, o.fid.c_str(), cat)
                        : fc_open_stack_by_name(dbg.on, dbg.file, &fd, o.name.c_str());
    if (rc != FFDC_SUCCESS) {
        const char *what = o.have_fid ? o.fid.c_str() : o.name.c_str();
        switch (rc) {
        case FFDC_UNSUPPORTED: say(stderr, 34, {what}); return 11;
        case FFDC_NO_MEMORY: say(stderr, 27); return 18;
        case FFDC_FILE_MISSING: say(stderr, o.have_fid ? 41 : 38, {what}); return 20;
        case FFDC_FILE_ACCESS: say(stderr, o.have_fid ? 46 : 47, {what}); return 20;
        case FFDC_INV_FID: say(stderr, 36, {what}); return 27;
        case FFDC_INV_STACKNAME: say(stderr, 40, {what}); return 27;
        case FFDC_REMOTE_FID: say(stderr, 43, {what}); return 43;
        default:
            say(stderr, 39,
                {o.have_fid ? "fc_open_stack_with_fid" : "fc_open_stack_by_name", rc});
            return 99;
        }
    }

    // Reading first, then the view; each step's failures have their own routine name.
    const char *view = nullptr;
    fc_proc_table_t procs;
    fc_rel_table_t rels;
    // Tested first because -i alone also gets by_rel from the default above. The identifier limits
    // the dump to one record, where -d passes null.
    if (o.one) {
        rc = fc_dump_stack(dbg.on, dbg.file, o.all, o.fid.c_str(), 0, fd, cat);
    } else if (o.dump) {
        rc = fc_dump_stack(dbg.on, dbg.file, o.all, nullptr, 0, fd, cat);
    } else if (o.by_proc) {
        rc = fc_read_stack(dbg.on, dbg.file, 0, fd, cat, &procs, nullptr);
        if (rc == FFDC_SUCCESS) {
            view = "fc_display_recs_by_proc";
            rc = fc_display_recs_by_proc(dbg.on, dbg.file, &procs, o.all, cat);
        }
    } else {
        rc = fc_read_stack(dbg.on, dbg.file, 1, fd, cat, nullptr, &rels);
        if (rc == FFDC_SUCCESS) {
            view = "fc_display_recs_by_rel";
            rc = fc_display_recs_by_rel(dbg.on, dbg.file, &rels, o.all, cat);
        }
    }
    // Closed here because every case of the switch below returns.
    close(fd);
    switch (rc) {
    case FFDC_SUCCESS: return 0;
    case FFDC_LOCK: say(stderr, 44); return 22;
    case FFDC_FILE_CORRUPT: say(stderr, 45); return 24;
    case FFDC_NO_MEMORY: say(stderr, 27); return 18;
    default: say(stderr, 39, {view != nullptr ? view : "fc_read_stack", rc}); return 99;
    }
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle(), dbg);
}
