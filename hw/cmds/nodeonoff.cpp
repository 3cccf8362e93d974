// nodeonoff: powers nodes of the management domain on and off, reboots them, asks their
// power state, through the domain server's class action "PowerAction" of
// "QOR.NodeHwCtrl" over one local DIZ session. The hosts come from -a (every managed
// node), -N (the expanded members of node groups), -n, or the node list file that
// NODEONOFF_LIST names (which then replaces the others). One line per host as the answers
// arrive; exit status 0 when every host was answered without an error, else 1.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cu_error.h>
#include <mc_api.h>

#include "nodelist.h"

extern "C" {
// Gathers host names, hands them as one array to a single class action and prints the answers from
// a callback. main parses the options, settles which source of hosts counts, opens the session and
// a command group, and fills the list through collect and appendNew. answer is registered with the
// action and reports trouble through g_status, which becomes the exit status. Errors met before
// the group is sent end the process at once; a failed send or an error in an answer only sets the
// status, so the cleanup at the end still runs.
extern const char *const cu_mesgtbl_HCcmds_set[45];
extern const char cu_badid_HCcmds_set[];
}

namespace {

// Stands until main replaces it with the last path component of argv[0].
const char *g_prog = "nodeonoff";
bool g_verbose = false;
// Only ever raised to 1, so a later good answer cannot hide an earlier error.
int g_status = 0;

// The values are indexes into the built-in message table, which hwcreds shares from 13 on;
// changing one selects another text.
enum Msg {
    kUsage = 1,
    kNoFlags = 2,
    kNeedsArgument = 3,
    kUnknownFlag = 4,
    kNoGroup = 5,
    kMultipleFlags = 6,
    kNoHosts = 7,
    kMultipleCommands = 8,
    kNoCommand = 9,
    kNoMemory = 10,
    kNoListFile = 11,
    kCannotOpen = 12,
};

const char *text(int n)
{
    // The table has 45 entries, so 44 is the last index; 0 and anything out of range give the
    // bad-id text.
    return (n >= 1 && n <= 44) ? cu_mesgtbl_HCcmds_set[n] : cu_badid_HCcmds_set;
}

// A message of the built-in table with the program name and the inserts, on standard
// error. The name goes into the text as it is (a "%" doubled), the inserts after it move
// down by one.
void vmessage(int n, va_list ap)
{
    std::string fmt = text(n);
    std::string name;
    // The name becomes part of a printf format, so a single "%" in it would be read as a
    // conversion.
    for (const char *p = g_prog; *p; ++p)
        name += (*p == '%') ? "%%" : std::string(1, *p);
    const size_t at = fmt.find("%1$s");
    if (at != std::string::npos)
        fmt.replace(at, 4, name);
    // The name is already text and takes no argument, so the first vararg must answer to %1$.
    // Going upwards matters: %2$ becomes %1$ before %3$ becomes %2$; downwards, every insert would
    // end as %1$. Four is enough for kCannotOpen, which passes three inserts after the name.
    for (int i = 2; i <= 4; ++i) {
        const std::string from = "%" + std::to_string(i) + "$";
        const std::string to = "%" + std::to_string(i - 1) + "$";
        for (size_t p = fmt.find(from); p != std::string::npos; p = fmt.find(from, p + to.size()))
            fmt.replace(p, from.size(), to);
    }
    vfprintf(stderr, fmt.c_str(), ap);
}

void message(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    vmessage(n, ap);
    va_end(ap);
}

[[noreturn]] void fail(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    vmessage(n, ap);
    va_end(ap);
    // Leaves without ending a session or freeing anything; the exiting process gives that up.
    exit(1);
}

// The thread's error object's message, on standard error.
void printCallError()
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    char *msg = nullptr;
    cu_get_errmsg_1(err, &msg);
    fprintf(stderr, "%s: %s\n", g_prog, msg ? msg : "");
    // Released only after the text has been printed, the message first and then the error object
    // it was made from.
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(err);
}

// The same, then the end.
[[noreturn]] void failCall()
{
    printCallError();
    exit(1);
}

void appendNew(std::vector<std::string> &list, const std::string &name)
{
    // The first occurrence keeps its place, so hosts stay in the order in which they were named.
    if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end())
        list.push_back(name);
}

// The string values of attribute of each resource of the enumeration (every value, a
// list's elements each).
void collect(mc_sess_hndl_t sess, const char *cls, const char *select, const char *attribute,
             std::vector<std::string> &list, bool keepDuplicates, bool groups)
{
    // Works in two steps: the enumeration yields resource handles, then each handle is queried for
    // the one attribute.
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_enumerate_resources_bp_1(sess, &rsp, &count, const_cast<char *>(cls), const_cast<char *>(select)) != 0)
        failCall();
    // Records that a resource was found, not that it had values. A group without members therefore
    // passes the check at the end, and main reports the empty list instead.
    bool any = false;
    for (zt_uint32_t i = 0; i < count; ++i) {
        if (rsp[i].mc_error.mc_errnum != 0) {
            fprintf(stderr, "%s: %s\n", g_prog, rsp[i].mc_error.mc_error_msg ? rsp[i].mc_error.mc_error_msg : "");
            exit(1);
        }
        for (zt_uint32_t h = 0; h < rsp[i].mc_rsrc_handle_count; ++h) {
            any = true;
            mc_query_rsp_t *q = nullptr;
            char *names[] = {const_cast<char *>(attribute)};
            if (mc_query_p_handle_bp_1(sess, &q, rsp[i].mc_rsrc_handles[h], names, 1) != 0)
                failCall();
            for (zt_uint32_t a = 0; q && q->mc_error.mc_errnum == 0 && a < q->mc_attr_count; ++a) {
                const mc_attribute_t &at = q->mc_attrs[a];
                if (at.mc_at_dtype == ZT_CHAR_PTR && at.mc_at_value.ptr_char) {
                    // keepDuplicates governs plain string values only, such as the Hostname read
                    // for -a; the elements of a list go through appendNew whatever it says.
                    if (keepDuplicates)
                        list.push_back(at.mc_at_value.ptr_char);
                    else
                        appendNew(list, at.mc_at_value.ptr_char);
                } else if (at.mc_at_dtype == ZT_CHAR_PTR_ARRAY && at.mc_at_value.ptr_array) {
                    const zt_array_t *arr = at.mc_at_value.ptr_array;
                    for (zt_uint32_t e = 0; e < arr->element_count; ++e)
                        if (arr->elements[e].ptr_char)
                            appendNew(list, arr->elements[e].ptr_char);
                }
            }
            if (q)
                mc_free_response_1(q);
        }
    }
    if (rsp)
        mc_free_response_1(rsp);
    if (groups && !any)
        fail(kNoGroup);
}

void printValue(const zt_structured_data_element_t &e)
{
    switch (e.data_type) {
    case ZT_INT32:
        printf("%d\n", e.value.val_int32);
        break;
    case ZT_UINT32:
        printf("%u\n", e.value.val_uint32);
        break;
    case ZT_INT64:
        // The casts match the argument to %lld and %llu however the 64-bit types are defined on
        // the platform.
        printf("%lld\n", static_cast<long long>(e.value.val_int64));
        break;
    case ZT_UINT64:
        printf("%llu\n", static_cast<unsigned long long>(e.value.val_uint64));
        break;
    case ZT_FLOAT32:
        printf("%f\n", e.value.val_float32);
        break;
    case ZT_FLOAT64:
        printf("%f\n", e.value.val_float64);
        break;
    case ZT_CHAR_PTR:
        printf("%s\n", e.value.ptr_char ? e.value.ptr_char : "NULL");
        break;
    default:
        // Arrays and other types without a case above are named, not expanded.
        printf("other aggregate\n");
    }
}

// Receives the command word through arg and owns the response, which it frees as its last act.
void answer(mc_sess_hndl_t, mc_class_action_rsp_1_t *rsp, void *arg)
{
    const char *command = static_cast<const char *>(arg);
    if (rsp->mc_error.mc_errnum != 0) {
        fprintf(stderr, "%s: %s\n", g_prog, rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "");
        g_status = 1;
    }
    for (zt_uint32_t i = 0; i < rsp->mc_count; ++i) {
        const zt_structured_data_t *sd = rsp->mc_data[i];
        // Elements 0 to 2 are read below without further checks: the host, a return code and a
        // result text. Shorter data is passed over here and shows up only in the verbose dump.
        if (!sd || sd->element_count < 3)
            continue;
        printf("%s ", sd->elements[0].value.ptr_char ? sd->elements[0].value.ptr_char : "");
        const char *result = sd->elements[2].value.ptr_char;
        // A result text wins over the code. With host "n1", code 0, an empty text and the command
        // "on", the line reads "n1 on complete rc=0".
        if (result && *result)
            printf("%s\n", result);
        else
            printf("%s complete rc=%d\n", command, static_cast<int>(sd->elements[1].value.val_uint32));
    }
    if (g_verbose) {
        printf("\nresource class: %s\n", rsp->mc_class_name ? rsp->mc_class_name : "");
        printf("response for: %s\n", command);
        printf("\tmc_errnum = 0x%08x\n\tmc_ffdc_id =\n\tmc_error_msg =\n", rsp->mc_error.mc_errnum);
        for (zt_uint32_t i = 0; i < rsp->mc_count; ++i) {
            const zt_structured_data_t *sd = rsp->mc_data[i];
            printf("\tSD value is %s\n", sd && sd->element_count ? ":" : " NULL");
            // Tests sd again because a null entry gets its NULL line and then no elements.
            for (zt_uint32_t e = 0; sd && e < sd->element_count; ++e) {
                printf("\t\tElement %u: type=%d, value=", e, sd->elements[e].data_type);
                printValue(sd->elements[e]);
            }
        }
        printf("\n");
    }
    // Standard output is fully buffered on a pipe or file; without the flush the lines would not
    // appear as the answers arrive.
    fflush(stdout);
    mc_free_response_1(rsp);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0]) {
        const char *slash = strrchr(argv[0], '/');
        g_prog = slash ? slash + 1 : argv[0];
    }
    if (argc < 2) {
        message(kUsage);
        return 1;
    }
    // "--help" is a request for the usage, never the option letters "-", "h", ...
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            message(kUsage);
            return 1;
        }
    }
    bool all = false;
    const char *hosts = nullptr, *groups = nullptr;
    // Silences getopt's own messages. Together with the leading ":" in the option string, which
    // makes an option without its argument return ':' and not '?', it lets the two cases print
    // texts from the table.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, ":ahvn:N:")) != -1) {
        switch (c) {
        case 'a':
            all = true;
            break;
        case 'v':
            g_verbose = true;
            break;
        case 'n':
            // A repeated -n is refused, not merged and not allowed to replace the first; -N is
            // treated alike.
            if (hosts)
                fail(kMultipleFlags, 'n');
            hosts = optarg;
            break;
        case 'N':
            if (groups)
                fail(kMultipleFlags, 'N');
            groups = optarg;
            break;
        case 'h':
            message(kUsage);
            return 1;
        case ':':
            // fail does not return, so control cannot run on into the default case.
            fail(kNeedsArgument, optopt);
        default:
            fail(kUnknownFlag, optopt);
        }
    }
    // getopt has consumed the options, so optind stands at the first operand, the command.
    if (optind >= argc)
        fail(kNoCommand);
    const char *command = argv[optind];
    if (optind + 1 < argc && argv[optind + 1][0] != '-')
        fail(kMultipleCommands, argv[optind + 1]);

    std::string hostText, groupText;
    const char *listFile = getenv("NODEONOFF_LIST");
    if (listFile || (!all && !hosts && !groups)) {
        // Reached without the variable only when none of -a, -n and -N was given.
        if (!listFile)
            fail(kNoFlags);
        // A value of blanks alone counts as empty, and leading blanks do not become part of the
        // path.
        while (*listFile == ' ' || *listFile == '\t')
            ++listFile;
        if (!*listFile)
            fail(kNoListFile);
        FILE *f = fopen(listFile, "r");
        if (!f) {
            // Saved at once, because the calls that build and print the message may change errno.
            const int e = errno;
            fail(kCannotOpen, listFile, strerror(e), static_cast<long>(e));
        }
        hostText = hwcmds::readNodeListFile(f);
        fclose(f);
        // Clears -a so that the branch below reads the host text; groupText is still empty, so no
        // group is queried either.
        all = false;
        groups = nullptr;
    } else if (!all) {
        // With -a this branch is not entered, and lists given by -n or -N go unused.
        if (groups)
            groupText = hwcmds::commasToBlanks(groups);
        if (hosts)
            hostText = hwcmds::commasToBlanks(hosts);
    }

    zt_contact_t contact{};
    contact.type = ZT_CONTACT_LOCAL;
    mc_sess_hndl_t sess;
    if (mc_start_session_1(&contact, 1, MC_SESSION_OPTS_LOCAL_SCOPE, &sess) != 0)
        failCall();
    mc_cmdgrp_hndl_t grp;
    if (mc_start_cmd_grp_1(sess, 0, &grp) != 0)
        failCall();

    std::vector<std::string> list;
    if (all) {
        collect(sess, "QOR.ManagedNode", nullptr, "Hostname", list, true, false);
    } else {
        const std::vector<std::string> names = hwcmds::splitBlanks(groupText);
        // A -N value of only commas or blanks leaves no names and so no query; the closing step
        // below also relies on at least one name.
        if (!names.empty()) {
            std::string select = "Name IN{";
            for (const std::string &g : names)
                select += "\"" + g + "\",";
            // Overwrites the last comma: groups a and b build Name IN{"a","b", and end as Name
            // IN{"a","b"}.
            select.back() = '}';
            collect(sess, "QOR.NodeGroup", select.c_str(), "ExpMemberList", list, false, true);
        }
        // Hosts come after the group members, and a host that is already in the list as a member
        // is not added again.
        for (const std::string &h : hwcmds::splitBlanks(hostText))
            appendNew(list, h);
    }
    if (list.empty())
        fail(kNoHosts);

    std::vector<char *> ptrs;
    // The pointers lead into the strings of list, so list must not change or go away until the
    // action is done.
    for (std::string &h : list)
        ptrs.push_back(h.data());
    zt_array_t *arr = static_cast<zt_array_t *>(calloc(1, sizeof(zt_array_t) + ptrs.size() * sizeof(zt_value_t)));
    if (!arr)
        fail(kNoMemory);
    arr->element_count = static_cast<zt_uint32_t>(ptrs.size());
    for (size_t i = 0; i < ptrs.size(); ++i)
        arr->elements[i].ptr_char = ptrs[i];
    // The structure has room for one element of its own; two more make the three set below.
    // alignas lets the raw bytes be used as that structure.
    alignas(zt_structured_data_t) unsigned char buf[sizeof(zt_structured_data_t) +
                                                    2 * sizeof(zt_structured_data_element_t)];
    memset(buf, 0, sizeof(buf));
    auto *sd = reinterpret_cast<zt_structured_data_t *>(buf);
    sd->element_count = 3;
    // The action's input by position: the command word, the array of hosts and the verbose flag as
    // 0 or 1.
    sd->elements[0].data_type = ZT_CHAR_PTR;
    sd->elements[0].value.ptr_char = const_cast<char *>(command);
    sd->elements[1].data_type = ZT_CHAR_PTR_ARRAY;
    sd->elements[1].value.ptr_array = arr;
    sd->elements[2].data_type = ZT_INT32;
    sd->elements[2].value.val_int32 = g_verbose ? 1 : 0;
    // The command is passed twice, in the input data and as the callback's argument; it points
    // into argv and so outlives the answers.
    if (mc_invoke_class_action_ac_1(grp, answer, const_cast<char *>(command), const_cast<char *>("QOR.NodeHwCtrl"),
                                    const_cast<char *>("PowerAction"), sd) != 0)
        failCall();
    if (mc_send_cmd_grp_wait_1(grp) != 0) {
        printCallError();
        // Does not leave here, so the session is still ended and the array freed.
        g_status = 1;
    }
    mc_end_session_1(sess);
    // Freed after the session has ended, when the action can no longer need it.
    free(arr);
    return g_status;
}
