// resrefresh: asks the resource managers of each class named by -c to refresh their
// configuration; prints nothing on success.
#include <string>
#include <vector>

#include "mccli_cmd.h"

// Collects the class names of repeated -c options, then refreshes them in command-line order
// within one session. A word left after the options rejects the command before any session starts.
int main(int argc, char **argv)
{
    mccli::start(argv[0]);
    std::vector<std::string> classes;
    std::string out_delim = "::";
    bool help = false, k = false, parsed = true;
    mccli::Options o(argc, argv, "c:D:ehI:kTV");
    for (int c; parsed && (c = o.next()) != -1;) {
        switch (c) {
        case 'c':
            // An empty class name stops option reading and skips the leftover-word check. Classes
            // collected earlier are still refreshed unless -h was seen, and the exit code stays at
            // least 4.
            if (*o.arg() == '\0') {
                mccli_operand_error(o.arg());
                parsed = false;
            } else {
                classes.emplace_back(o.arg());
            }
            break;
        case 'D': out_delim = o.arg(); break;
        case 'e': // accepted; nothing is printed that it would change
        case 'I': break;
        case 'h': help = true; break;
        case 'k': k = true; break;
        default: mccli::flag_error(o, &help); break;
        }
    }
    if (parsed && o.index() < argc) {
        mccli_operand_error(argv[o.index()]);
        return mccli_get_exitcode();
    }
    if (help || classes.empty()) {
        mccli::usage(MCCLI_SET_RESREFRESH);
        return mccli_get_exitcode();
    }
    mc_sess_hndl_t sess;
    if (!mccli::begin_phase2(out_delim, &sess))
        return mccli_get_exitcode();
    for (const std::string &cls : classes) {
        mccli_set_operand(cls.c_str());
        mccli_set_operand_class(cls.c_str());
        // The refresh is the left operand of &&, so it runs with or without -k; -k only decides
        // whether a failure ends the loop.
        if (mccli_refresh(sess, cls.c_str()) != 0 && k)
            break;
    }
    mccli_end_session(sess);
    return mccli_get_exitcode();
}
