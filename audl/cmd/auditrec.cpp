// auditrec: records one message through libauditrec from a script. Every parameter of
// audl_init, audl_set_error_log_info and audl_rec is an option; the words after the
// options are the message's inserts. Those words become nine string inserts of a format
// that may hold only string conversions, so no word can make the format read anything
// but a string.
#include <getopt.h>
#include <locale.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <audl.h>
#include <cu_error.h>
#include <cu_locale.h>

#include "auditrec_check.h"

namespace {

constexpr int kAbsent = -666;
constexpr int kBadArguments = 200;

void usage(const char *prog)
{
    printf("\nLog an entry using AUDL C API\n\nusage: %s -MISCmsnftci[AD] [fields]\n\t-M default message\n\t-I numeric "
           "message id\n\t-S numeric message set\n\t-C message catalog name\n\t-s sccs ID\n\t-n line number\n\t-f file "
           "name\n\t-t numeric message type\n\t-c component ID\n\t-l LPP ID\n\t-A ORX Error template ID\n\t-D Detailed "
           "Data file\n\t[fields] - list of field values in message\n\nReturns:\n\to AUDL C API error code on AUDL "
           "error\n\to 200: invalid arguments\n\nPrints: \n\to Nothing on success\n\to On error:\n\t\to message from "
           "AUDL API if present\n\t\to bad argument message\n\n",
           prog);
}

// The thread's current error message, printed when there is one.
void print_current_error()
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    if (err && err->cu_error_id != 0) {
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg);
        printf("%s\n", msg ? msg : "");
        cu_rel_errmsg_1(msg);
    }
    cu_rel_error_1(err);
}

void print_env_error(zt_audl_ptr env)
{
    cu_error_t *err = audl_get_error(env);
    if (err && err->cu_error_id != 0) {
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg);
        printf("%s\n", msg ? msg : "");
        cu_rel_errmsg_1(msg);
    }
}

} // namespace

int main(int argc, char **argv)
{
    setenv("ZT_TR_TRACE_LEVELS", "", 1);
    setenv("ZT_TR_FILENAME", "", 1);
    setenv("ZT_TR_TRACE_LEVELS", "_AUD:*=8", 1);
    setenv("ZT_TR_FILENAME", "/var/log/nyl/auditrec.trc", 1);
    setlocale(LC_ALL, "");

    const char *defaultMsg = nullptr, *catalog = nullptr, *sccs = nullptr, *file = nullptr, *comp = nullptr,
               *lpp = nullptr, *detail = nullptr;
    int msgId = kAbsent, msgSet = kAbsent, line = kAbsent, type = kAbsent, templateId = kAbsent;
    int options = 0;
    int c;
    // The option parser's report, of option letters only: a word such as "--help" is a long
    // option (there are none), ignored like any unknown option, never read as letters.
    opterr = 0;
    const struct option none[] = {{nullptr, 0, nullptr, 0}};
    while ((c = getopt_long(argc, argv, ":M:I:S:C:A:D:s:n:f:t:c:l:h", none, nullptr)) != -1) {
        ++options;
        switch (c) {
        case 'M': defaultMsg = optarg; break;
        case 'I': msgId = atoi(optarg); break;
        case 'S': msgSet = atoi(optarg); break;
        case 'C': catalog = optarg; break;
        case 'A': templateId = atoi(optarg); break;
        case 'D': detail = optarg; break;
        case 's': sccs = optarg; break;
        case 'n': line = atoi(optarg); break;
        case 'f': file = optarg; break;
        case 't': type = atoi(optarg); break;
        case 'c': comp = optarg; break;
        case 'l': lpp = optarg; break;
        case 'h': usage(argv[0]); return 0;
        case ':': fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], optopt); break;
        default:
            if (optopt)
                fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], optopt);
            break;
        }
    }

    if (type == AUDL_ERROR_MSG || type == AUDL_WARNING_MSG || type == AUDL_INFO_MSG) {
        if (argc <= (type == AUDL_INFO_MSG ? 10 : 12)) {
            printf("Missing some parameter : try %s -h for usage\n", argv[0]);
            return kBadArguments;
        }
    } else {
        printf("%d is not a valid message type\n", type);
        return kBadArguments;
    }

    struct Required {
        bool missing;
        const char *text;
    } const required[] = {
        {defaultMsg == nullptr, "Missing parameter defaultMessage\n"},
        {msgId == kAbsent, "Missing parameter messageID\n"},
        {msgSet == kAbsent, "Missing parameter messageSet\n"},
        {catalog == nullptr, "Missing parameter messageCat\n"},
        {line == kAbsent, "Missing parameter lineNum\n"},
        {sccs == nullptr, "Missing parameter sccsID\n"},
        {lpp == nullptr, "Missing parameter lppID\n"},
        {comp == nullptr, "Missing parameter componentID\n"},
        {file == nullptr, "Missing parameter fileName\n"},
        {type != AUDL_INFO_MSG && templateId == kAbsent, "Missing parameter ORXTemplateID\n"},
        {type != AUDL_INFO_MSG && detail == nullptr, "Missing parameter DetailedDataFile\n"},
    };
    for (const Required &r : required)
        if (r.missing) {
            fputs(r.text, stdout);
            return kBadArguments;
        }

    // The format the library will fill: for a record, the catalog's text of -I when it
    // has one; an error-log record always takes -M.
    std::string format = defaultMsg;
    if (type == AUDL_INFO_MSG) {
        const char *locale = setlocale(LC_MESSAGES, nullptr);
        const nl_catd cat = cu_catopen_1(locale ? locale : "C", catalog, NL_CAT_LOCALE);
        if (cat != reinterpret_cast<nl_catd>(-1)) {
            format = catgets(cat, msgSet, msgId, defaultMsg);
            catclose(cat);
        }
    }
    if (!auditrec::validFormat(format.c_str())) {
        printf("%s is not a valid message format\n", format.c_str());
        return kBadArguments;
    }

    zt_audl_ptr env = nullptr;
    int rc = audl_init(&env, comp, lpp, catalog, msgSet);
    if (rc != 0) {
        print_current_error();
        return rc;
    }
    if (type != AUDL_INFO_MSG) {
        rc = audl_set_error_log_info(env, static_cast<zt_uint32_t>(templateId), detail, strlen(detail));
        if (rc != 0) {
            print_env_error(env);
            audl_fini(env);
            return rc;
        }
    }
    const char *inserts[auditrec::kInserts];
    for (int i = 0; i < auditrec::kInserts; ++i) {
        const int at = 1 + options + i;
        inserts[i] = at < argc ? argv[at] : "";
    }
    rc = audl_rec(env, file, line, sccs, type, msgId, defaultMsg, inserts[0], inserts[1], inserts[2], inserts[3],
                  inserts[4], inserts[5], inserts[6], inserts[7], inserts[8]);
    if (rc != 0)
        print_env_error(env);
    // Closed although the process ends: nothing is left for a leak check to report.
    audl_fini(env);
    return rc;
}
