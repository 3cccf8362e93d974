// trusthosts: lists the trusted host list, adds or replaces one host's entry and removes
// one host's entry. The file and its records are the host-based authentication
// library's; -f names another list for this process only.
#include <ctype.h>
#include <getopt.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <cu_error.h>

#include "has_cpp.h"
#include "seccmd_msg.h"
#include "zt_thl_lists.h"

extern "C" {
// Parses and checks the whole command line before touching the list, then makes at most one change
// and, if that succeeded, prints the list when asked to. The work is done by library calls whose
// return codes become the exit code, mostly through report(), which also picks the message. The
// message object and the list's file name are globals shared by these functions; main sets them
// before the first action runs.
extern const char *const cu_mesgtbl_zthas_msg[zt::has::kMsgCount];
extern const char cu_badid_zthas_msg[];
}

namespace {

enum Msg {
    kEntry = 6, kUsage = 7, kContents = 8, kRemoved = 9, kDenied = 39, kFailed = 42,
    kLock = 43, kNoMemory = 44, kAccess = 45, kNoOptions = 46, kRepeated = 47,
    kNotFound = 48, kConflict = 49, kNeeds = 50, kBadMethod = 51, kBadOption = 53,
};

zt::seccmd::Messages *g_msgs;
// Used only to name the directory in report(). The library takes its path from the environment, so
// main must set both together.
std::string g_file = SEC_THL_DEFAULT_FILE;

// The message and exit code of a library routine's failure code.
int report(int rc, const char *routine, const char *caller, bool four_is_internal)
{
    switch (rc) {
    case 6: case 26: g_msgs->print(stderr, kNoMemory); return 6;
    case 12: g_msgs->print(stderr, kDenied); return 12;
    case 21: {
        // dirname may write into its argument, so it gets a copy and g_file stays whole.
        std::string copy = g_file;
        g_msgs->print(stderr, kAccess, dirname(copy.data()));
        return 21;
    }
    case 30: g_msgs->print(stderr, kLock); return 30;
    default:
        g_msgs->print(stderr, kFailed, routine, rc, caller);
        // Main exits with 4 for a wrong command line, so a 4 from the library is turned into 23
        // where the caller asks for it. The conversion and printing calls in list_hosts pass false
        // and keep their 4.
        return rc == 4 && four_is_internal ? 23 : rc;
    }
}

int add_host(const char *host, const char *identifier, unsigned int method)
{
    static const char caller[] = "trusthosts_add_host";
    sec_host_token_t token = nullptr;
    // The token is made before the old entry is deleted, so an identifier that is refused leaves
    // the list as it was.
    int rc = sec_set_host_token(identifier, method, &token);
    if (rc == 6) {
        g_msgs->print(stderr, kNoMemory);
        return 6;
    }
    if (rc != 0) {
        g_msgs->print(stderr, kFailed, "sec_set_host_token", rc, caller);
        return rc;
    }
    rc = sec_delete_host_token(host);
    // Code 16 means that the host had no entry, which is fine when adding: the same path serves a
    // new host and a replacement.
    if (rc != 0 && rc != 16) {
        sec_release_host_token(&token);
        return report(rc, "sec_delete_host_token", caller, true);
    }
    rc = sec_store_host_token(host, token);
    // Released whether or not the store worked; the token stays this function's own.
    sec_release_host_token(&token);
    return rc == 0 ? 0 : report(rc, "sec_store_host_token", caller, true);
}

int delete_host(const char *host)
{
    const int rc = sec_delete_host_token(host);
    if (rc == 0) {
        g_msgs->print(stdout, kRemoved, host);
        return 0;
    }
    if (rc == 16) {
        g_msgs->print(stderr, kNotFound, host);
        return 16;
    }
    return report(rc, "sec_delete_host_token", "trusthosts_delete_host", true);
}

int list_hosts()
{
    static const char caller[] = "trusthosts_display_thl";
    sec_thl_list_t *list = nullptr;
    int rc = sec_get_thl_list(&list);
    if (rc != 0)
        return report(rc, "sec_get_thl_list", caller, true);
    g_msgs->print(stdout, kContents);
    // The first entry that fails to convert or print ends the listing, and its code becomes the
    // result.
    for (const sec_thl_list_t *e = list; e != nullptr && rc == 0; e = e->thl_next) {
        char *name = nullptr;
        unsigned int length = 0;
        // The length includes the NUL, so the terminator is converted along with the name.
        rc = sec__conv_utf8_to_str(e->thl_host_name,
                                   static_cast<unsigned int>(strlen(e->thl_host_name) + 1), &name,
                                   &length);
        if (rc != 0) {
            rc = report(rc, "sec__conv_utf8_to_str", caller, false);
            break;
        }
        char *text = nullptr, *method = nullptr;
        // Copies only the descriptor, because the entry is const; the bytes are still the list's
        // and are not freed here.
        sec_buffer_desc token = e->thl_host_token;
        rc = sec_print_host_token(&token, &text, &method);
        if (rc == 0)
            g_msgs->print(stdout, kEntry, name, method, text);
        else
            rc = report(rc, "sec_print_host_token", "trusthosts_print_host_token", false);
        free(text);
        free(method);
        free(name);
    }
    sec_release_thl_list(list);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    zt::seccmd::Messages msgs(zt::seccmd::open_catalog("zthas.cat"), 1, cu_mesgtbl_zthas_msg,
                              zt::has::kMsgCount, cu_badid_zthas_msg);
    g_msgs = &msgs;
    if (const int rc = msgs.help_or_nothing(argc, argv, kUsage, kNoOptions); rc >= 0)
        return rc;
    bool a = false, d = false, l = false, errors = false;
    const char *file = nullptr, *method = nullptr, *host = nullptr;
    std::string identifier;
    bool have_identifier = false;
    // Silences getopt's own messages. An unknown option or a missing argument comes back as '?'
    // and takes the default case, which prints the catalog's message.
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "adf:hln:m:p:")) != -1;) {
        bool repeated = false;
        // For -f, -m and -n this points at the variable to fill, so the checks after the switch
        // serve all three.
        const char **value = nullptr;
        switch (c) {
        case 'a': repeated = a; a = true; break;
        case 'd': repeated = d; d = true; break;
        case 'l': repeated = l; l = true; break;
        case 'f': value = &file; break;
        case 'm': value = &method; break;
        case 'n': value = &host; break;
        case 'p':
            // The identifier skips the check below, so it may be empty or start with a dash. Its
            // own flag is needed because an empty string could not show that -p was given.
            repeated = have_identifier;
            have_identifier = true;
            identifier = optarg; // a copy: the command line stays as it was
            break;
        case 'h': g_msgs->print(stdout, kUsage); return 0;
        default:
            g_msgs->print(stderr, kBadOption);
            errors = true;
            continue;
        }
        if (value != nullptr) {
            // A variable already filled means the option came twice. The loop goes on after an
            // error, so one run reports several mistakes.
            repeated = *value != nullptr;
            if (!repeated && (optarg[0] == '\0' || optarg[0] == '-')) {
                g_msgs->print(stderr, kBadOption); // an argument that looks like an option is missing
                errors = true;
                continue;
            }
            *value = optarg;
        }
        if (repeated) {
            const char name[3] = {'-', static_cast<char>(c), '\0'};
            g_msgs->print(stderr, kRepeated, name);
            errors = true;
        }
    }
    unsigned int method_code = 0;
    if (!errors) {
        // Only the first rule broken is reported.
        if (!a && !d && !l) {
            g_msgs->print(stderr, kNoOptions);
            errors = true;
        } else if (a && d) {
            g_msgs->print(stderr, kConflict, "-a", "-d");
            errors = true;
        } else if (d && host == nullptr) {
            g_msgs->print(stderr, kNeeds, "-n", "-d");
            errors = true;
        } else if (a && (host == nullptr || method == nullptr || !have_identifier)) {
            // Names the first one missing in the order -n, -m, -p: `-a -n nodeB` alone complains
            // about -m.
            g_msgs->print(stderr, kNeeds, host == nullptr ? "-n" : method == nullptr ? "-m" : "-p", "-a");
            errors = true;
        } else if (a && !zt::seccmd::host_key_method(method, &method_code)) {
            g_msgs->print(stderr, kBadMethod, method);
            errors = true;
        }
    }
    if (errors) {
        g_msgs->print(stderr, kUsage);
        return 4;
    }
    if (file != nullptr) {
        // Must come before the first library call that looks up the list's path.
        setenv("ZTSEC_TESTING_THL_FILE", file, 1);
        g_file = file;
    }
    int rc = 0;
    if (a)
        rc = add_host(host, identifier.c_str(), method_code);
    else if (d)
        rc = delete_host(host);
    // Runs after the change, so -a or -d together with -l shows the new list; a failed change
    // skips the listing.
    if (rc == 0 && l)
        rc = list_hosts();
    return rc;
}
