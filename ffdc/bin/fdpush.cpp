// fdpush: records one incident into the calling script's error stack and shows the new
// failure identifier. The description's default text is a printf format filled with
// the -o parameters; before anything is recorded the format is read by the same
// argument builder the stack writer uses, so that it cannot ask for a parameter the
// script did not give or for one that is not a text.
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <fc_stack.h>
#include <ffdc.h>

#include "fc_cmd.h"
#include "fc_cmd_lib.h"
#include "fc_cmd_msgs.h"

namespace {

const fccmd::MsgSet &S = fccmd::fdpush_set;

// Both variadic calls below spell out their parameters as FC_V8(0) to FC_V8(24), which is v[0] to
// v[31], so a change here needs those lists and the null padding changed with it.
constexpr int kMaxParams = 32;
// The check reads at most three arguments per conversion (width, precision, value),
// so a format of at most kMaxParams conversions never reads past what it is given.
constexpr int kMaxConversions = kMaxParams;

// The ellipsis exists only to obtain the va_list that cu_set_error_args_1 takes. After a return of
// 0 the caller releases the array with cu_rel_error_args_1.
int build_args(const char *format, cu_error_arg_t **args, unsigned *count, ...)
{
    va_list ap;
    va_start(ap, count);
    int rc = cu_set_error_args_1(format, ap, args, count);
    va_end(ap);
    return rc;
}

// True when the format reads only text arguments among the first `given`.
bool format_fits(const char *format, const std::vector<std::string> &params)
{
    // "%%" is stepped over as a pair, so "100%% of %s" counts one conversion. A lone '%' at the
    // end counts as one too.
    int conversions = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%')
            ++p;
        else
            ++conversions;
    }
    if (conversions > kMaxConversions)
        return false;
    // Slots past the given parameters stay null. The caller must hold params to kMaxParams
    // entries, as run does when it splits the -o text.
    const char *v[kMaxParams] = {};
    for (size_t i = 0; i < params.size(); ++i)
        v[i] = params[i].c_str();
#define FC_V8(i) v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5], v[i + 6], v[i + 7]
#define FC_N8 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    cu_error_arg_t *args = nullptr;
    unsigned count = 0;
    // The 32 slots of v and 64 nulls make 96 arguments, three for each of the 32 conversions
    // allowed above.
    if (build_args(format, &args, &count, FC_V8(0), FC_V8(8), FC_V8(16), FC_V8(24), FC_N8,
                   FC_N8, FC_N8, FC_N8, FC_N8, FC_N8, FC_N8, FC_N8) != 0)
        return false;
    // "%s %s" with one parameter gives a count of 2 against 1 and is refused; "%d" has a count
    // that fits but fails on its type.
    bool ok = count <= params.size();
    for (unsigned i = 0; i < count; ++i)
        ok = ok && args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR;
    cu_rel_error_args_1(args, count);
    return ok;
}

// Returns the exit status: 12 for bad usage or an unfit format, 2 for help, 26 when -f was dropped
// in favour of -d, 0 for success, otherwise the library's error code.
int run(int argc, char **argv, nl_catd cat)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    std::string assoc, catalog, detail, file, product, params_text, resource, source,
        version;
    // These start values also mean "not given": number() reports a repeated option by finding the
    // variable changed from them.
    long msg_set = -1, msg_number = -1, position = 0;
    bool help = false, quiet = false, error = false;
    opterr = 0;
    int c;
    // The leading '+' ends the scan at the first operand, so a description is never searched for
    // options. An unknown letter or a missing argument comes back as '?' and reaches the default
    // case through optopt.
    while ((c = getopt(argc, argv, "+a:c:d:f:hl:m:n:o:p:qr:s:v:")) != -1) {
        const char name[] = {'-', static_cast<char>(c), '\0'};
        auto text = [&](std::string &value, size_t keep) {
            if (!value.empty()) {
                say(stderr, 5, {name});
                error = true;
            }
            value = fccmd::kept(optarg, keep);
        };
        auto number = [&](long &value, long unset) {
            if (value != unset) {
                say(stderr, 5, {name});
                error = true;
            }
            value = strtol(optarg, nullptr, 10);
        };
        switch (c) {
        case 'a': text(assoc, FC_EID_LEN); break;
        case 'c': text(catalog, FC_PATH_BUF); break;
        case 'd': text(detail, 1023); break;
        case 'f': text(file, FC_PATH_BUF); break;
        case 'l': text(product, 46); break;
        case 'o': text(params_text, 1023); break;
        case 'r': text(resource, 46); break;
        case 's': text(source, 46); break;
        case 'v': text(version, 46); break;
        case 'm': number(msg_set, -1); break;
        case 'n': number(msg_number, -1); break;
        case 'p': number(position, 0); break;
        case 'h': help = true; break;
        case 'q':
            if (quiet) {
                say(stderr, 5, {name});
                error = true;
            }
            quiet = true;
            break;
        default:
            say(stderr, 4, {static_cast<char>(optopt)});
            error = true;
            break;
        }
    }
    // Checked only after the whole scan, so each bad option gets its own message, and an error
    // wins over -h.
    if (error) {
        say(stderr, 1);
        say(stdout, 3);
        return 12;
    }
    if (help) {
        say(stdout, 1);
        say(stdout, 2);
        return 2;
    }
    const std::string description = optind < argc ? fccmd::kept(argv[optind], 1023) : "";
    bool dropped = false;
    // The detail text wins over the file. -q silences the message, but dropped still turns a
    // successful exit status into 26.
    if (!detail.empty() && !file.empty()) {
        file.clear();
        dropped = true;
        if (!quiet)
            say(stderr, 6);
    }
    std::vector<std::string> params;
    // Empty pieces are skipped: "a,,b" gives "a" and "b", so the second %s takes "b". Pieces after
    // the 32nd parameter are ignored.
    for (size_t pos = 0; pos <= params_text.size() && params.size() < kMaxParams;) {
        size_t comma = params_text.find(',', pos);
        if (comma == std::string::npos)
            comma = params_text.size();
        if (comma > pos)
            params.push_back(params_text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    // This must come before the push, which receives the same description and parameters.
    if (!description.empty() && !format_fits(description.c_str(), params)) {
        say(stderr, 25);
        say(stdout, 3);
        return 12;
    }

    // The pointers borrow from params, which must not change until the push has returned.
    const char *v[kMaxParams] = {};
    for (size_t i = 0; i < params.size(); ++i)
        v[i] = params[i].c_str();
    // Zeroed so that the test of fid[0] after the push can tell whether an identifier was made.
    fc_eid_t fid = {};
    int rc = fc_push_stack_cmd_1(&fid, assoc.c_str(), resource.c_str(), product.c_str(),
                                 source.c_str(), version.c_str(), static_cast<int>(position),
                                 nullptr, detail.c_str(), file.c_str(), catalog.c_str(),
                                 static_cast<int>(msg_set), static_cast<int>(msg_number),
                                 description.c_str(), FC_V8(0), FC_V8(8), FC_V8(16), FC_V8(24));
#undef FC_V8
#undef FC_N8
    int status = dropped ? 26 : 0;
    if (rc != FC_SUCCESS) {
        int extra = 0;
        // Fetched outside the quiet test because it is also the exit status, replacing 26 if that
        // was set; -q suppresses only the messages.
        status = fccmd::library_error(&extra);
        const char *stack = getenv("FFDCSTACK") != nullptr ? getenv("FFDCSTACK") : "";
        if (!quiet) {
            switch (status) {
            case FC_NO_FC_ENVIR: say(stderr, 8); break;
            case FC_ENV_CORRUPT: say(stderr, 9); break;
            case FC_DIR_ACCESS: say(stderr, 10, {FC_STACK_DIR}); break;
            case FC_STACK_ACCESS: say(stderr, 11, {stack}); break;
            case FC_STACK_LOCK: say(stderr, 15, {stack}); break;
            case FC_STACK_IS_DIR: say(stderr, 12, {stack, FC_STACK_DIR}); break;
            case FC_DETAIL_BOTH: say(stderr, 20); break;
            case FC_NO_RESOURCE: say(stderr, 17, {'r'}); break;
            case FC_NO_SOURCE_INFO: say(stderr, 7); break;
            case FC_NO_DEFAULT_MSG: say(stderr, 18); break;
            case FC_NO_MSG_INFO: say(stderr, 19); break;
            case FC_COPY_FAILED: say(stderr, 22, {file, FC_DUMP_DIR}); break;
            case FC_NO_DETAILS: say(stderr, 24); break;
            case FC_NO_UNIQUE_EID: say(stderr, 21); break;
            case FC_NO_SPACE:
                say(stderr, 14, {FC_STACK_DIR, extra != 0 ? extra : FC_STACK_MIN_SIZE});
                break;
            case FC_IO_FAILED: say(stderr, 16, {stack, extra}); break;
            case FC_REC_TRUNCATED: say(stderr, 23, {FC_STACK_REC_MAX}); break;
            default: say(stderr, 13, {"fc_call_push_stack"}); break;
            }
        }
    } else {
        cu_set_no_error_1();
    }
    // Tests the identifier and not rc, so one that was filled in despite an error status is still
    // shown, and that status is still returned.
    if (fid[0] != '\0') {
        fc_display_fid_main_1(fid, 0);
        cu_set_no_error_1();
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle());
}
