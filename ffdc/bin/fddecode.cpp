// fddecode: explains failure identifiers: which node made each, when, and where its
// incident report lies (error-log template, error stack files of this node, or the
// system log's facility and priority). It reads nothing but the identifiers and, for
// this node's stack identifiers, the names in the stack directory.
#include <stddef.h>
#define SYSLOG_NAMES // the system's facility and priority name tables
#include <syslog.h>

#include <arpa/inet.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "fc_cmd.h"
#include "fc_cmd_msgs.h"

namespace {

const fccmd::MsgSet &S = fccmd::fddecode_set;

// Codes are compared exactly as the table stores them, so the caller must pass the same encoding.
// Several names can share one code; the first in table order is shown. A null name closes the
// table.
const char *code_name(const CODE *table, int value)
{
    for (const CODE *c = table; c->c_name != nullptr; ++c)
        if (c->c_val == value)
            return c->c_name;
    return "unknown";
}

// "TZ=value" of at most 15 characters, or empty.
std::string tz_prefix()
{
    const char *tz = getenv("TZ");
    if (tz == nullptr || tz[0] == '\0')
        return "";
    // The limit covers the whole string: the three characters of "TZ=" leave 12 for the zone
    // itself.
    return fccmd::kept((std::string("TZ=") + tz).c_str(), 15);
}

int run(int argc, char **argv, nl_catd cat, const fccmd::Debug &dbg)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    if (argc < 2) {
        say(stderr, 19);
        say(stdout, 1);
        return 10;
    }
    opterr = 0;
    // One call is enough because -h is the only option: the answer is help, the end of the
    // options, or a letter to refuse. The "+" stops at the first operand, so nothing after the
    // identifier list is read as an option.
    int c = getopt(argc, argv, "+h");
    if (c == 'h') {
        say(stdout, 1);
        say(stdout, 2);
        return 2;
    }
    if (c != -1) {
        say(stderr, 18, {static_cast<char>(optopt)});
        return 12;
    }
    if (optind >= argc)
        return 0;
    // A list with no identifier in it (empty, or commas alone) is no argument at all.
    if (strspn(argv[optind], ",") == strlen(argv[optind])) {
        say(stderr, 19);
        say(stdout, 1);
        return 10;
    }

    const std::string tz = tz_prefix();
    const time_t now = time(nullptr);
    bool invalid = false;
    std::string list = argv[optind];
    size_t pos = 0;
    // With "A,,B" (size 4) pos runs 0, 2, 3 and then 5, which ends the loop; the empty item at 2
    // is skipped.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string id = list.substr(pos, comma - pos);
        pos = comma + 1;
        if (id.empty())
            continue;
        if (id.size() != FC_EID_LEN) {
            say(stderr, 21, {id});
            invalid = true;
            continue;
        }
        // Slots of FC_NAME_SLOT bytes side by side, one name in each. Zeroed afresh for every
        // identifier, so an empty first byte marks the end of the names and none is left from the
        // identifier before.
        char files[FC_CANDIDATES * FC_NAME_SLOT] = {};
        int local = 0, version = 0, location = 0, facility = 0, priority = 0, ipv6 = 0;
        zt_uint32_t templ = 0;
        struct timeval when = {};
        unsigned char addr[16] = {};
        int rc = fc_decode_eid_2(dbg.on, dbg.file, id.c_str(), &local, &version, &location,
                                 files, FC_CANDIDATES, &templ, &facility, &priority, &when,
                                 addr, &ipv6);
        if (rc == FFDC_UNSUPPORTED) {
            say(stderr, 22, {id});
            invalid = true;
            continue;
        }
        // These codes fault the call and not the identifier, so the command stops here. The test
        // relies on FFDC_INV_PARAM9 being the lowest number of the range and FFDC_INV_PARAM2 the
        // highest.
        if (rc >= FFDC_INV_PARAM9 && rc <= FFDC_INV_PARAM2) {
            say(stderr, 23, {"fc_decode_eid_2", rc});
            return 99;
        }
        // FFDC_FILE_MISSING goes on to be explained: node and time are still shown, and a stack
        // identifier of this node without names ends in message 11.
        if (rc != FFDC_SUCCESS && rc != FFDC_FILE_MISSING) {
            say(stderr, 21, {id});
            invalid = true;
            continue;
        }
        // A time well ahead of this node's clock is no identifier it could have seen.
        if (when.tv_sec > now + 3600) {
            say(stderr, 21, {id});
            invalid = true;
            continue;
        }
        say(stdout, 3, {id});
        if (local == 1) {
            say(stdout, 4);
        } else {
            char text[INET6_ADDRSTRLEN] = "";
            inet_ntop(ipv6 ? AF_INET6 : AF_INET, addr, text, sizeof text);
            say(stdout, 5, {text});
        }
        time_t secs = when.tv_sec;
        struct tm tm = {};
        char stamp[81] = "";
        if (localtime_r(&secs, &tm) != nullptr)
            strftime(stamp, sizeof stamp, "%c %Z", &tm);
        say(stdout, 6, {stamp});
        switch (location) {
        case FC_EID_LOC_TEMPLATE:
            say(stdout, 7, {templ});
            // struct tm counts months from 0 and years from 1900: 5 March 2027, 14:07 goes out as
            // 3, 5, 14, 7 and 27 (127 % 100).
            say(stdout, local == 1 ? 12 : 13,
                {tz, templ, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_year % 100,
                 id});
            break;
        case FC_EID_LOC_STACK:
            if (local != 1) {
                say(stdout, 8);
            } else if (files[0] == '\0') {
                say(stdout, 11);
            } else if (files[FC_NAME_SLOT] == '\0') {
                say(stdout, 9, {FC_STACK_DIR, files});
            } else {
                say(stdout, 16);
                // The index is tested first: a full table has no empty slot to stop at, and the
                // next read would lie past its end.
                for (int i = 0; i < FC_CANDIDATES && files[i * FC_NAME_SLOT] != '\0'; ++i)
                    say(stdout, 17, {FC_STACK_DIR, files + i * FC_NAME_SLOT});
            }
            break;
        case FC_EID_LOC_SELECTOR:
            say(stdout, local == 1 ? 14 : 15,
                {code_name(facilitynames, facility), code_name(prioritynames, priority)});
            break;
        default: say(stdout, 24, {id}); break;
        }
    }
    return invalid ? 27 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    fccmd::Debug dbg;
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle(), dbg);
}
