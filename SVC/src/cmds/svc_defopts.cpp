// The definition options' table and rules (see svc_defopts.h).
#include "svc_defopts.h"

#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>
#include <map>

namespace svccmd {

namespace {

argview text(char flag, char *buf, int size, int xerrno, int view = 1)
{
    return argview{size, buf, SVC_ARG_STRING, flag, 0, view, 0, size - 1, xerrno, nullptr};
}

argview number(char flag, void *buf, int size, long min, long max, int xerrno, int view = 1)
{
    return argview{size, buf, size == 2 ? SVC_ARG_SHORT : SVC_ARG_LONG, flag, 0, view, min, max, xerrno, nullptr};
}

// A flag that sets a field: in the update view with that field, the value set later.
argview flag(char letter, void *field = nullptr, int size = 1)
{
    return argview{size, field, SVC_ARG_FLAG, letter, 0, field ? 1 : 0, 0, 0, 0, nullptr};
}

} // namespace

DefOptions::DefOptions(bool change)
{
    memset(&rec, 0, sizeof rec);
    if (change)
        table.push_back(text('s', oldname, sizeof oldname, -9102, 0));
    table.push_back(text('s', rec.subsysname, sizeof rec.subsysname, -9102));
    table.push_back(text('t', rec.synonym, sizeof rec.synonym, -9103));
    table.push_back(text('a', rec.cmdargs, sizeof rec.cmdargs, -9104));
    table.push_back(text('p', rec.path, sizeof rec.path, -9105));
    argview uid = number('u', &rec.uid, 4, 0, 0, -9140);
    uid.namecvt = svccvtname2uid;
    table.push_back(uid);
    table.push_back(text('i', rec.standin, sizeof rec.standin, -9108));
    table.push_back(text('o', rec.standout, sizeof rec.standout, -9109));
    table.push_back(text('e', rec.standerr, sizeof rec.standerr, -9110));
    table.push_back(flag('R', &rec.action, 2));
    table.push_back(flag('O', &rec.action, 2));
    table.push_back(flag('d', &rec.display, 2));
    table.push_back(flag('D', &rec.display, 2));
    table.push_back(flag('q', &rec.multi, 2));
    table.push_back(flag('Q', &rec.multi, 2));
    table.push_back(number('I', &rec.svrkey, 4, 0, 0, 0));
    table.push_back(number('m', &rec.svrmtype, 4, 1, 0, -9118));
    table.push_back(flag('S'));
    table.push_back(number('n', &rec.signorm, 2, 0, 0, 0));
    table.push_back(number('f', &rec.sigforce, 2, 0, 0, 0));
    table.push_back(flag('K'));
    table.push_back(number('E', &rec.priority, 2, 0, 39, -9117));
    table.push_back(text('G', rec.grpname, sizeof rec.grpname, -9111));
    table.push_back(number('w', &rec.waittime, 2, 0, 0, 0));
    table.push_back(argview{0, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr});
}

int DefOptions::given(char letter) const
{
    int n = 0;
    for (const argview &a : table)
        if (a.size != 0 && a.flag == letter)
            n += a.newval;
    return n;
}

bool DefOptions::consistent() const
{
    auto both = [&](char a, char b) { return given(a) && given(b); };
    if (both('R', 'O') || both('d', 'D') || both('q', 'Q'))
        return false;
    if (!given('I') != !given('m'))
        return false;
    const int signals = (given('S') > 0) + (given('n') > 0) + (given('f') > 0);
    if (signals != 0 && signals != 3)
        return false;
    return (given('I') > 0) + (given('S') > 0) + (given('K') > 0) <= 1;
}

std::string DefOptions::refusal(int argc, char **argv, const char *letters, bool change) const
{
    auto opt = [](int letter) { return std::string("-") + static_cast<char>(letter); };
    // The options again, as parseopt took them, each value tried on a scratch copy of
    // its entry that shows no message of its own.
    const std::string spec = std::string("+:") + letters;
    std::map<char, int> seen;
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, spec.c_str())) != -1) {
        if (c == '?')
            return optopt == '-' || optopt == 0 ? "" : opt(optopt) + " is not an option";
        if (c == ':')
            return opt(optopt) + " takes a value";
        const argview *e = nullptr;
        int nth = seen[static_cast<char>(c)]++;
        for (const argview &a : table)
            if (a.size != 0 && a.flag == c && nth-- == 0) {
                e = &a;
                break;
            }
        if (e == nullptr)
            return opt(c) + (change && c == 's' ? " is given more than twice" : " is given twice");
        argview trial = *e;
        std::vector<char> scratch(static_cast<size_t>(e->size) + 1);
        trial.bufaddr = scratch.data();
        trial.xerrno = 0;
        if (cpydata(&trial, optarg) == 0) {
            if (e->xerrno != 0)
                return ""; // its own message said it
            const long max = e->max != 0 ? e->max : e->size == 2 ? SHRT_MAX : INT_MAX;
            const bool digits = optarg[0] != '\0' && strspn(optarg, "0123456789") == strlen(optarg);
            return opt(c) + " " + optarg + (digits ? ": out of range (" + std::to_string(e->min) + " to " +
                                                         std::to_string(max) + ")"
                                                   : ": not a number");
        }
    }
    if (optind < argc)
        return std::string("'") + argv[optind] + "' is no option (each value follows its option)";
    if (change) {
        if (oldname[0] == '\0')
            return "-s old_subsystem_name is missing";
        if (seen.size() == 1 && seen['s'] == 1)
            return "nothing to change: give an option besides -s";
    } else {
        static const struct {
            char letter;
            const char *shown;
        } required[] = {{'s', "subsystem_name"}, {'p', "subsystem_path"}, {'u', "userid"}};
        for (const auto &r : required)
            if (!given(r.letter))
                return opt(r.letter) + " " + r.shown + " is missing (svcadd needs -s, -p and -u)";
    }
    for (const char *pair : {"RO", "dD", "qQ"})
        if (given(pair[0]) && given(pair[1]))
            return opt(pair[0]) + " and " + opt(pair[1]) + " exclude each other";
    if (!given('I') != !given('m'))
        return "-I and -m go together";
    const int signals = (given('S') > 0) + (given('n') > 0) + (given('f') > 0);
    if (signals != 0 && signals != 3)
        return "-S, -n and -f go together";
    if ((given('I') > 0) + (given('S') > 0) + (given('K') > 0) > 1)
        return "at most one of -I, -S and -K";
    return "";
}

void DefOptions::apply_flags(SVCsubsys &t) const
{
    if (given('R'))
        t.action = 1;
    if (given('O'))
        t.action = 2;
    if (given('d'))
        t.display = 1;
    if (given('D'))
        t.display = 0;
    if (given('q'))
        t.multi = 1;
    if (given('Q'))
        t.multi = 0;
    if (given('I'))
        t.contact = 1;
    if (given('S')) {
        t.contact = 2;
        t.svrkey = 0;
    }
    if (given('K'))
        t.contact = 3;
}

bool keepable(const SVCsubsys &rec)
{
    const char *field = svc_unkeepable_field(&rec);
    if (field == nullptr)
        return true;
#define OPTION(f, letter, shown) {#f, letter, shown, offsetof(SVCsubsys, f), sizeof(SVCsubsys::f)}
    static const struct {
        const char *field;
        char option;
        const char *shown;
        size_t offset, size;
    } options[] = {
        OPTION(subsysname, 's', "subsystem_name"), OPTION(synonym, 't', "synonym_name"),
        OPTION(cmdargs, 'a', "command_arguments"), OPTION(path, 'p', "subsystem_path"),
        OPTION(standin, 'i', "stdin"),             OPTION(standout, 'o', "stdout"),
        OPTION(standerr, 'e', "stderr"),           OPTION(grpname, 'G', "group_name"),
    };
#undef OPTION
    for (const auto &o : options) {
        if (strcmp(o.field, field) != 0)
            continue;
        // The value as it was given, its control characters escaped for the terminal.
        const char *v = reinterpret_cast<const char *>(&rec) + o.offset;
        std::string shown;
        for (size_t i = 0; i < o.size && v[i] != '\0'; ++i) {
            const unsigned char c = static_cast<unsigned char>(v[i]);
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += c < 0x20 || c == 0x7f || c == '\\' ? hex : std::string(1, static_cast<char>(c));
        }
        const char *what = o.option == 'a' ? "a newline" : "a blank, a tab or a control character";
        printf("The %s (-%c \"%s\") holds %s, which the Service Controller cannot keep in its list of\n"
               "running subsystems: after a restart it could not take the subsystem over.\n",
               o.shown, o.option, shown.c_str(), what);
        fflush(stdout);
        return false;
    }
    return false;
}

void refused(int argc, char **argv, const std::string &why)
{
    if (why.empty())
        return;
    const char *name = argc > 0 && argv[0] ? strrchr(argv[0], '/') : nullptr;
    name = name ? name + 1 : argc > 0 && argv[0] ? argv[0] : "";
    printf("%s: %s\n", name, why.c_str());
    fflush(stdout);
}

void show(int code, const std::string &insert)
{
    svcerr(SVC_KIND_ANY, code, 1, insert.c_str(), nullptr, nullptr, nullptr);
}

std::string option_value(int argc, char **argv, const char *letters, char letter)
{
    std::string spec = std::string("+:") + letters, value;
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, spec.c_str())) != -1)
        if (c == letter && optarg != nullptr)
            value = optarg;
    return value;
}

} // namespace svccmd
