// identcheck: which local user a security network identifier maps to under a mechanism,
// by the map files and the translator the mechanism's module registers, optionally with
// every entry considered. It reads the security configuration and loads the module with
// libtrust's own configuration code (compiled in), and applies the entries one by one
// with libidentmap's rule routines, printing as it goes. Text from outside (identifiers,
// map entries, names from the configuration) is printed with its control characters
// escaped.
#include <getopt.h>
#include <nl_types.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <cu_error.h>
#include <ztidm.h>

#include "idm_internal.h"
#include "sec_internal.h"

namespace {

// Messages of "ztidm.cat" by number.
enum : int {
    // These numbers index both set 1 of the catalog and the built-in table, so a changed value
    // picks another text. Each text also fixes which inserts its callers must pass, in number and
    // type.
    M_USAGE = 1,
    M_CONFIG = 25,
    M_MEMORY = 26,
    M_INTERNAL = 27,
    M_LOAD = 28,
    M_TRANSLATE_INTERNAL = 30,
    M_TRANSLATE_OTHER = 31,
    M_APPLY_OTHER = 32,
    M_APPLY_INTERNAL = 33,
    M_MAPFILES = 34,
    M_NO_ARGUMENT = 35,
    M_BAD_DETAIL = 36,
    M_TWO_DETAILS = 37,
    M_TWO_MECHS = 38,
    M_DETAIL_MISSING = 39,
    M_BAD_OPTION = 40,
    M_EXCLUSIVE = 41,
    M_NO_MODULE = 42,
    M_DLOPEN = 43,
    M_NO_INIT = 44,
    M_NO_TRANSLATOR = 45,
    M_NO_MECH = 56,
    M_EMPTY_ID = 57,
    M_TWO_IDS = 58,
};

// Longest mechanism mnemonic kept from -m; parse() cuts a longer argument to its first 32
// characters, and the cut form is what gets looked up.
constexpr size_t kMnemonicMax = 32;
// These paths serve as inserts for M_CONFIG; the reading itself is done by sec__read_config, so
// changing them here alters the message and not the file that is read.
constexpr const char *kConfigLocal = "/var/zt/cfg/ztsec.cfg";
constexpr const char *kConfigDefault = "/usr/sbin/kestiv/cfg/ztsec.cfg";
// Named in the M_MAPFILES message when idm__native_read_mapfiles finds no file; that routine is
// not given this list.
constexpr const char *kMapFiles[] = {"/var/zt/cfg/ztsec_map.local", "/var/zt/cfg/ztsec_map.global",
                                     "/usr/sbin/kestiv/cfg/ztsec_map.global"};

// (nl_catd)-1 is also what catopen returns on failure, so text() handles "not opened yet" and
// "could not be opened" with one test.
nl_catd catalog = reinterpret_cast<nl_catd>(-1);

// LC_MESSAGES comes first, then LANG, then "C"; an empty variable counts as unset. With LANG=en_US
// alone the catalog is /usr/lib/nls/msg/en_US/ztidm.cat.
void open_catalog()
{
    const char *lang = getenv("LC_MESSAGES");
    if (lang == nullptr || *lang == '\0')
        lang = getenv("LANG");
    if (lang == nullptr || *lang == '\0')
        lang = "C";
    // The locale name becomes part of a path: a name with a "/" is not a locale.
    if (strchr(lang, '/') != nullptr)
        lang = "C";
    // Because the name holds slashes, catopen takes it as a path and does not search NLSPATH.
    const std::string path = std::string("/usr/lib/nls/msg/") + lang + "/ztidm.cat";
    catalog = catopen(path.c_str(), 0);
}

// A number outside 1 to SEC_IDM_MSG_COUNT - 1 gets the bad-number text instead of reading beyond
// the table.
const char *text(int number)
{
    const char *fallback = number > 0 && number < SEC_IDM_MSG_COUNT ? cu_mesgtbl_ztidm_msg[number]
                                                                    : cu_badid_ztidm_msg;
    if (catalog == reinterpret_cast<nl_catd>(-1))
        return fallback;
    // catgets hands back the fallback when the catalog lacks the message, so an incomplete
    // translation still prints something usable.
    return catgets(catalog, 1, number, fallback);
}

// Outside text as it is printed: control characters (C0, DEL, and C1 in their UTF-8 form)
// come out as \xHH, as traceview prints them, so no identifier or file can send the
// terminal an escape sequence or forge a line of output.
std::string shown(const char *s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Two hex digits per byte, high half first: ESC, 0x1B, has halves 1 and 11 and comes out as
    // \x1b.
    auto escape = [&out](unsigned char b) {
        out += '\\';
        out += 'x';
        out += hex[b >> 4];
        out += hex[b & 15];
    };
    for (size_t i = 0; s[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Reading one byte ahead stays inside the string: s[i] is not NUL here, so s[i + 1] is at
        // worst the terminator.
        const auto next = static_cast<unsigned char>(s[i + 1]);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the pair C2 9B becomes \xc2\x9b.
        // Other pairs after C2, such as C2 A9, are printable and pass unchanged.
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(c);
            escape(next);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The 0 tells the compiler that the arguments come as a va_list: it can check the format string
// but not the inserts.
__attribute__((format(printf, 2, 0))) void vsay(FILE *to, const char *format, va_list ap)
{
    vfprintf(to, format, ap);
}

// A catalog message with its inserts, on the stream given.
void say(FILE *to, int number, ...)
{
    va_list ap;
    va_start(ap, number);
    vsay(to, text(number), ap);
    va_end(ap);
}

// Prints the specific message, then the usage, both on stderr, and ends the process with status 4;
// parse() relies on it not returning.
[[noreturn]] void usage_error(int number, ...)
{
    va_list ap;
    va_start(ap, number);
    vsay(stderr, text(number), ap);
    va_end(ap);
    fputs(text(M_USAGE), stderr);
    exit(4);
}

// low prints the outcome alone, medium adds the entry that decided and any invalid rules, high
// also shows entries that were bypassed or did not match.
enum class Detail { low, medium, high };

// With list set, mechanism stays empty and identifier null. Otherwise parse() guarantees a
// non-empty identifier, which points into argv and is not owned.
struct Options {
    Detail detail = Detail::low;
    bool list = false;
    std::string mechanism;
    const char *identifier = nullptr;
};

// Returns only for a usable combination: either -i, or -m with exactly one non-empty operand.
// Everything else exits from here.
Options parse(int argc, char **argv)
{
    if (argc < 2)
        usage_error(M_NO_ARGUMENT);
    // "--help" is taken as an unknown option: the usage alone, that option's status.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            // The scan knows nothing of option arguments, so "-m --help" ends here too; after "--"
            // the word is an ordinary operand.
            fputs(text(M_USAGE), stderr);
            exit(4);
        }
    Options o;
    bool detail_seen = false, mech_seen = false;
    opterr = 1; // the option parser names an unknown option itself
    int ch;
    while ((ch = getopt(argc, argv, "d:him:")) != -1) {
        switch (ch) {
        case 'h':
            fputs(text(M_USAGE), stdout);
            exit(0);
        case 'i':
            o.list = true;
            break;
        case 'd':
            if (detail_seen)
                usage_error(M_TWO_DETAILS);
            detail_seen = true;
            // getopt takes the next word as the value whatever it looks like: in "-d -m unix"
            // optarg is "-m", which means the detail was left out.
            if (optarg[0] == '-')
                usage_error(M_DETAIL_MISSING);
            if (strcmp(optarg, "l") == 0)
                o.detail = Detail::low;
            else if (strcmp(optarg, "m") == 0)
                o.detail = Detail::medium;
            else if (strcmp(optarg, "h") == 0)
                o.detail = Detail::high;
            else // the message shows one character: a control character as "?"
                usage_error(M_BAD_DETAIL, static_cast<unsigned char>(optarg[0]) < 0x20 || optarg[0] == 0x7F
                                              ? '?'
                                              : optarg[0]);
            break;
        case 'm':
            if (mech_seen)
                usage_error(M_TWO_MECHS);
            mech_seen = true;
            if (optarg[0] == '-')
                usage_error(M_NO_ARGUMENT);
            // The string owns a copy of at most kMnemonicMax characters, so it does not depend on
            // argv.
            o.mechanism.assign(optarg, strnlen(optarg, kMnemonicMax));
            break;
        // getopt returns '?' both for an unknown letter and for a missing option argument.
        default:
            usage_error(M_BAD_OPTION);
        }
    }
    if (o.list && mech_seen)
        usage_error(M_EXCLUSIVE);
    if (!o.list && !mech_seen)
        usage_error(M_NO_ARGUMENT);
    // optind is read after the loop, when getopt has left it at the first operand.
    const int operands = argc - optind;
    if (operands > 1)
        usage_error(M_TWO_IDS);
    if (!o.list) {
        if (operands == 0)
            usage_error(M_NO_ARGUMENT);
        if (argv[optind][0] == '\0')
            usage_error(M_EMPTY_ID);
        o.identifier = argv[optind];
    }
    return o;
}

// Gives the caller the command's status 23 to return; the routine's own rc appears just in the
// message.
int internal(const char *function, int rc, const char *routine)
{
    say(stderr, M_INTERNAL, function, rc, routine);
    return 23;
}

// The message number of the thread's current error.
int error_msgnum(const char **insert = nullptr)
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    const int n = e != nullptr ? e->cu_msg_num : 0;
    if (insert != nullptr) {
        *insert = "";
        // The text wanted is the third argument of the error. If there are fewer, or it is not a
        // string, the insert stays "" so that callers can print it without a null test.
        if (e != nullptr && e->cu_arg_cnt >= 3 && e->cu_args[2].cu_arg_type == CU_ERROR_ARG_CHAR_STR &&
            e->cu_args[2].cu_arg_value.cu_arg_char_str != nullptr) {
            // The error object is released below, so the text is copied into storage that outlives
            // the call. The next call that finds such an insert overwrites it.
            static std::string kept;
            kept = e->cu_args[2].cu_arg_value.cu_arg_char_str;
            *insert = kept.c_str();
        }
    }
    cu_rel_error_1(e);
    return n;
}

// Loads the module of the mnemonic into its slot: 0, or the command's result.
int load_module(const std::string &mnemonic, sec_mpm_slot **out)
{
    // Works in three steps: find the configuration record and reserve its slot under the state
    // mutex, attach the slot to a local service token, then load the module under the slot's write
    // lock. *out is set on success alone.
    sec_mpm_slot *slot = nullptr;
    // The mutex covers reading, searching and reserving together, because the record list belongs
    // to the shared state and record points into it.
    pthread_mutex_lock(&SEC_STATE.mutex);
    int rc = sec__read_config();
    const sec_config_record *record = nullptr;
    if (rc == 0)
        for (const sec_config_record *r = SEC_STATE.records; r != nullptr; r = r->next)
            if (mnemonic == r->mnemonic) {
                // The first record with the mnemonic wins; a later duplicate is not reached.
                record = r;
                break;
            }
    if (rc == 0 && record != nullptr)
        rc = sec__reserve_mpm(record, &slot);
    pthread_mutex_unlock(&SEC_STATE.mutex);
    if (rc == SEC_S_MEMORY_ERR) {
        say(stderr, M_MEMORY);
        return 6;
    }
    if (rc == SEC_S_CONFIG_ERR) {
        say(stderr, M_CONFIG, kConfigLocal, kConfigDefault);
        return rc;
    }
    if (rc != 0)
        return internal("sec__read_config", rc, "main");
    // Tested after the rc checks: a failed read also leaves record null, and must not be reported
    // as an unknown mechanism.
    if (record == nullptr) {
        say(stderr, M_NO_MECH, shown(mnemonic.c_str()).c_str());
        return 4;
    }
    // The command's own service token, as the library's routines keep one per caller.
    sec_service_token svc = {};
    svc.magic = SEC_SVC_MAGIC;
    svc.flags = SEC_SVC_VALID;
    pthread_mutex_init(&svc.mutex, nullptr);
    pthread_mutex_lock(&svc.mutex);
    sec_mech_record *mech = sec__check_mech_data(&svc, slot);
    if (mech == nullptr) {
        pthread_mutex_unlock(&svc.mutex);
        say(stderr, M_MEMORY);
        return 6;
    }
    struct stat sb;
    // A missing or empty file is caught before the loader is tried, and gets the M_NO_MODULE
    // message directly.
    if (stat(slot->path, &sb) != 0 || sb.st_size == 0) {
        say(stderr, M_NO_MODULE, shown(slot->path).c_str());
        rc = 22;
    } else {
        // Loading changes the slot, so the state test and the load sit under one write lock; a
        // slot already loaded is left as it is.
        sec__lock_write(&slot->lock);
        rc = (slot->state & SEC_SLOT_LOADED) ? 0 : sec__load_mpm(slot);
        sec__unlock_write(&slot->lock);
        if (rc != 0) {
            const char *loader = "";
            // Taken before anything else can replace the thread's error object, since its message
            // number decides which of the three texts is printed.
            const int msg = error_msgnum(&loader);
            const std::string path = shown(slot->path);
            if (msg == SM_MPM_INIT)
                say(stderr, M_NO_INIT, path.c_str());
            else if (msg == SM_MPM_DLOPEN)
                say(stderr, M_DLOPEN, shown(loader).c_str(), path.c_str());
            else
                say(stderr, M_NO_MODULE, path.c_str());
            rc = 22;
        }
    }
    // The records hung on the local token are freed here on success and on a failed load; next is
    // saved first because free ends the life of m.
    for (sec_mech_record *m = svc.mechs; m != nullptr;) {
        sec_mech_record *next = m->next;
        free(m);
        m = next;
    }
    pthread_mutex_unlock(&svc.mutex);
    pthread_mutex_destroy(&svc.mutex);
    // A second line naming the mechanism follows the specific message above; the result is 22 in
    // these cases.
    if (rc != 0) {
        say(stderr, M_LOAD, shown(mnemonic.c_str()).c_str());
        return rc;
    }
    *out = slot;
    return 0;
}

// Leaves the line open, with a trailing space, so the caller must finish it. An entry without a
// right side is a denial and prints as "!alice@node1", one with it as "alice@node1=bob".
void print_entry(const sec_idm_native_entry_t &e)
{
    if (e.rhmap != nullptr)
        printf("\t %s=%s ", shown(e.lhmap).c_str(), shown(e.rhmap).c_str());
    else
        printf("\t !%s ", shown(e.lhmap).c_str());
}

// Prints under the mutex because it walks the shared record list.
int list_mechanisms()
{
    pthread_mutex_lock(&SEC_STATE.mutex);
    const int rc = sec__read_config();
    if (rc == 0) {
        printf("identcheck: Security mechanisms supported by the ZtSec library on this\nnode:\n");
        for (const sec_config_record *r = SEC_STATE.records; r != nullptr; r = r->next)
            printf("\t %s\n", shown(r->mnemonic).c_str());
    }
    pthread_mutex_unlock(&SEC_STATE.mutex);
    if (rc == SEC_S_MEMORY_ERR) {
        say(stderr, M_MEMORY);
        return 6;
    }
    if (rc == SEC_S_CONFIG_ERR) {
        say(stderr, M_CONFIG, kConfigLocal, kConfigDefault);
        return rc;
    }
    return rc == 0 ? 0 : internal("sec__read_config", rc, "main");
}

// Tries the entries in list order and stops at the first that matches or at a hard error. The
// value returned becomes the exit status.
int check(const Options &o)
{
    sec_mpm_slot *slot = nullptr;
    int rc = load_module(o.mechanism, &slot);
    if (rc != 0)
        return rc;
    const char *mnemonic = o.mechanism.c_str();
    idm_map_stamp stamp = {};
    zt_uint32_t count = 0;
    sec_idm_native_entry_t *entries = nullptr;
    rc = idm__native_read_mapfiles(mnemonic, &stamp, &count, &entries);
    if (rc == IDM_S_NO_FILE) {
        say(stderr, M_MAPFILES, kMapFiles[0], kMapFiles[1], kMapFiles[2]);
        return 21;
    }
    if (rc != 0)
        return internal("idm__native_read_mapfiles", rc, "main");
    sec_idm_native_translator translator = nullptr;
    sec_idm_native_cleanup cleanup = nullptr;
    _sec_idm_get_translator(mnemonic, &translator, &cleanup);
    // Both are required: without the cleanup, what the translator puts into rule and nid could not
    // be released.
    if (translator == nullptr || cleanup == nullptr) {
        idm__native_release_entry_list(count, entries);
        say(stderr, M_NO_TRANSLATOR);
        return 38;
    }
    const bool verbose = o.detail != Detail::low;
    const bool high = o.detail == Detail::high;
    const char *id = o.identifier;
    const std::string id_shown = shown(id);
    // NO_MATCH is the answer when there are no entries and the loop does not run.
    int result = SEC_IDM_T_NO_MATCH;
    bool finished = false;
    for (zt_uint32_t i = 0; i < count && !finished; ++i) {
        const sec_idm_native_entry_t &e = entries[i];
        // Both start zeroed on each pass, so the cleanup below sees nothing left over from the
        // previous entry.
        sec_idm_native_rule_t rule = {};
        sec_idm_native_id_t nid = {};
        const int tr = translator(&entries[i], id, &rule, &nid);
        switch (tr) {
        case SEC_IDM_T_OK: {
            char *mapped = nullptr;
            const int applied = idm__native_apply_rule(&rule, &nid, &mapped);
            if (applied == 0) {
                // A matching rule without a mapping value is a denial. It is told apart first
                // because there is no mapped name to hand to shown().
                const bool denial = rule.mapping.value == nullptr;
                if (verbose)
                    print_entry(e);
                // Both formats of each pair take the same inserts; the verbose one continues the
                // line that print_entry left open.
                if (denial)
                    printf(verbose ? "denies a mapping for %s\n"
                                   : "identcheck: Mapping explicitly denied for %s\n", id_shown.c_str());
                else
                    printf(verbose ? "maps %s to %s\n" : "identcheck: %s maps to %s\n", id_shown.c_str(),
                           shown(mapped).c_str());
                // A denial is a definite answer, so it gives status 0 just as a mapping does.
                result = 0;
                finished = true;
            } else if (applied == SEC_IDM_T_NO_MATCH) {
                if (high) {
                    print_entry(e);
                    printf("did not yield a map\n");
                }
                // Kept for this pass only: if no later entry finishes the loop, the code after it
                // sets the result again.
                result = applied;
            } else if (applied == SEC_IDM_T_ARGS) {
                say(stderr, M_APPLY_INTERNAL);
                result = 23;
                finished = true;
            } else if (applied == SEC_IDM_T_MEMORY) {
                say(stderr, M_MEMORY);
                result = 6;
                finished = true;
            } else {
                say(stderr, M_APPLY_OTHER, applied);
                result = 23;
                finished = true;
            }
            free(mapped);
            break;
        }
        case SEC_IDM_T_NO_MATCH:
            if (high) {
                print_entry(e);
                printf("did not yield a map\n");
            }
            result = tr;
            break;
        // A bypassed entry does not end the search; the following ones are still tried.
        case SEC_IDM_T_BYPASS:
            if (high) {
                print_entry(e);
                printf("Entry bypassed because localhost keyword cannot be resolved.\n");
            }
            result = tr;
            break;
        // An invalid rule spoils just its own entry, so it is shown from medium detail on and the
        // loop continues.
        case SEC_IDM_T_BAD_RULE:
            if (verbose) {
                print_entry(e);
                printf("is an invalid rule\n");
            }
            result = tr;
            break;
        // The identifier is the same for all entries, so trying more is pointless. It is printed
        // at every detail level, since it is the final answer.
        case SEC_IDM_T_BAD_ID:
            printf("\t %s is an invalid network identifier\n", id_shown.c_str());
            result = tr;
            finished = true;
            break;
        case SEC_IDM_T_ARGS:
            say(stderr, M_TRANSLATE_INTERNAL);
            result = 23;
            finished = true;
            break;
        case SEC_IDM_T_MEMORY:
            say(stderr, M_MEMORY);
            result = 6;
            finished = true;
            break;
        default:
            say(stderr, M_TRANSLATE_OTHER, tr);
            result = 23;
            finished = true;
        }
        // Every case breaks to this point, including the failures and those that set finished, so
        // each translator call is paired with one cleanup.
        cleanup(&rule, &nid);
    }
    // Released after the loop because e refers into this array while entries are printed.
    idm__native_release_entry_list(count, entries);
    // Every entry passed over (or none at all): nothing maps the identifier.
    if (!finished) {
        printf("identcheck: No mapping found for security network identifier %s\n", id_shown.c_str());
        // Overrides a BYPASS or BAD_RULE left by the last entry, so the status does not depend on
        // which entry came last.
        result = SEC_IDM_T_NO_MATCH;
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // The catalog is opened first because parse() may print a message and exit; sec__init_once
    // comes before either command, as both lock SEC_STATE.mutex.
    open_catalog();
    const Options o = parse(argc, argv);
    sec__init_once();
    const int rc = o.list ? list_mechanisms() : check(o);
    fflush(stdout);
    return rc;
}
