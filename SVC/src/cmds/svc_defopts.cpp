// The definition options' table and rules (see svc_defopts.h).
#include "svc_defopts.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>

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
