// fdlogevent: records an incident of a script to the system log through the library
// and shows its failure identifier. It maps the event name to its code, finds an
// error-log template id in a header of #define lines, and packs typed detail data.
// The script's message text reaches the system log as data, never as a format.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <ffdc.h>
#include <zt_safefile.h>

#include "fc_cmd.h"
#include "fc_cmd_lib.h"
#include "fc_cmd_msgs.h"
#include "fdlogevent_pack.h"

namespace {

const fccmd::MsgSet &S = fccmd::fdlogevent_set;

// The index in the table is returned as the event code, so the names must stand in the order of
// the library's codes: FFDC_STATE gives 2. An unknown or absent name is reported, even under -q,
// and the command goes on with FFDC_DEBUG.
int fc_convert_event(const std::string &name, nl_catd cat)
{
    static const char *const names[] = {"FFDC_EMERG", "FFDC_ERROR", "FFDC_STATE", "FFDC_PERF",
                                        "FFDC_TRACE", "FFDC_RECOV", "FFDC_DEBUG"};
    for (int i = 0; i < 7; ++i)
        if (name == names[i])
            return i;
    fccmd::print(stderr, cat, S, 12, {name});
    return FFDC_DEBUG;
}

// The template id of `label` in a header of "#define LABEL value" lines.
bool fc_get_template_code(const std::string &header, const std::string &label, bool quiet,
                          nl_catd cat, zt_uint32_t *id)
{
    // No header was named, so there is nothing to report; the caller's id stays as it was.
    if (header.empty())
        return false;
    // Only a regular file: a FIFO or a device would keep the command waiting.
    const int fd = zt::open_regular_for_read(header.c_str(), false);
    // Once fdopen succeeds the stream owns the descriptor and fclose ends both; only when it fails
    // is the descriptor closed by hand.
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            close(fd);
        if (!quiet) {
            fccmd::print(stderr, cat, S, 7, {header});
            perror(" ");
        }
        return false;
    }
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        // Pieces at single blanks; a tab separates nothing.
        char *rest = line;
        const char *key = strsep(&rest, " ");
        const char *name = rest != nullptr ? strsep(&rest, " ") : nullptr;
        const char *value = rest != nullptr ? strsep(&rest, " ") : nullptr;
        // For "#define LABEL 0x1A2B" the value is read as hexadecimal, with or without the 0x, and
        // gives 6699; strtoul stops at the line end. The first matching line wins.
        if (key != nullptr && name != nullptr && value != nullptr && strcmp(key, "#define") == 0 &&
            label == name) {
            *id = static_cast<zt_uint32_t>(strtoul(value, nullptr, 16));
            found = true;
        }
    }
    fclose(f);
    if (!found && !quiet)
        fccmd::print(stderr, cat, S, 8, {label, header});
    return found;
}

// An empty value stands for an option not given. keep is the length limit handed to fccmd::kept
// when the value is stored.
struct Option {
    char letter;
    std::string value;
    size_t keep;
};

int run(int argc, char **argv, nl_catd cat)
{
    auto say = [&](FILE *out, int num, std::initializer_list<fccmd::Arg> args = {}) {
        fccmd::print(out, cat, S, num, args);
    };
    if (fccmd::usage_asked(argc, argv, cat, S, stderr))
        return 12;
    // Each letter that takes a value in the getopt string needs a row here: without one the option
    // is refused as unknown, and value() would answer with the row of 'a'.
    Option opts[] = {{'a', "", FC_EID_LEN}, {'b', "", 946},  {'d', "", 899},
                     {'e', "", 16},         {'f', "", 4095}, {'i', "", 4095},
                     {'l', "", 46},         {'p', "", 46},   {'r', "", 16},
                     {'s', "", 46},         {'t', "", 46},   {'v', "", 46},
                     {'x', "", 255},        {'y', "", 255}};
    auto value = [&](char letter) -> std::string & {
        for (Option &o : opts)
            if (o.letter == letter)
                return o.value;
        return opts[0].value; // not reached: every letter is in the table
    };
    bool help = false, quiet = false, error = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "+a:b:d:e:f:hi:l:p:qr:s:t:v:x:y:")) != -1) {
        const char name[] = {'-', static_cast<char>(c), '\0'};
        if (c == 'h') {
            help = true;
            continue;
        }
        // Mistakes are only noted in this loop, so one run reports them all before the command
        // gives up with 12.
        if (c == 'q') {
            if (quiet) {
                say(stderr, 5, {name});
                error = true;
            }
            quiet = true;
            continue;
        }
        Option *o = nullptr;
        for (Option &x : opts)
            if (x.letter == c)
                o = &x;
        // getopt answers '?' for an unknown letter or a missing value; no row has that letter, and
        // optopt tells which option it was.
        if (o == nullptr) {
            say(stderr, 4, {static_cast<char>(optopt)});
            error = true;
            continue;
        }
        if (!o->value.empty()) {
            say(stderr, 5, {name});
            error = true;
        }
        o->value = fccmd::kept(optarg, o->keep);
    }
    // Tested before help, so -h beside a faulty option still ends in 12.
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

    const int event = fc_convert_event(value('e'), cat);
    std::string &detail = value('d');
    std::string file = value('f');
    bool dropped = false;
    // The file gives way to detail data given directly. Logging goes on, and dropped turns an
    // otherwise good end into status 26.
    if (!detail.empty() && !file.empty()) {
        file.clear();
        dropped = true;
        if (!quiet)
            say(stderr, 13);
    }
    const int position = static_cast<int>(strtol(value('p').c_str(), nullptr, 10));
    zt_uint32_t templ = 0;
    const bool have_template = fc_get_template_code(value('i'), value('t'), quiet, cat, &templ);

    unsigned char data[FC_DETAIL_AREA] = {};
    size_t data_len = 0;
    bool cut = false;
    // Detail data is packed only under a template found in the header; otherwise the text is left
    // out and cut stays false.
    if (have_template && !detail.empty()) {
        fc_pack_notes notes;
        data_len = fc_convert_detail_data(detail.c_str(), value('x').c_str(),
                                          value('y').c_str(), data, &cut, &notes);
        if (!quiet)
            for (const auto &n : notes) {
                if (n.first == 11)
                    say(stderr, 11, {n.second});
                else
                    say(stderr, n.first);
            }
    }
    const bool with_data = have_template && !detail.empty();
    // Without a template neither kind of detail goes to the library.
    if (!have_template)
        file.clear();

    // An empty text stays empty (the library then reports that none was given);
    // any other text is one argument of a fixed format.
    const std::string &text = value('b');
    const char *format = text.empty() ? "" : "%s";
    // Zeroed so that its first byte tells afterwards whether an identifier was made.
    fc_eid_t fid = {};
    int rc = fc_log_error_1(&fid, value('a').c_str(), value('r').c_str(), value('l').c_str(),
                            value('s').c_str(), value('v').c_str(), position, nullptr, event,
                            have_template ? templ : 0, with_data ? data : nullptr,
                            with_data ? static_cast<int>(data_len) : 0, file.c_str(),
                            format, text.c_str());
    int status = 0;
    if (rc != FC_SUCCESS) {
        const int number = fccmd::library_error();
        // -q silences the message only; the status is set either way.
        switch (number) {
        case FC_DETAIL_BOTH: status = number; if (!quiet) say(stderr, 13); break;
        case FC_NO_RESOURCE: status = number; if (!quiet) say(stderr, 19); break;
        case FC_NO_SOURCE_INFO: status = number; if (!quiet) say(stderr, 18); break;
        case FC_COPY_FAILED:
            status = number;
            if (!quiet)
                say(stderr, 16, {file, FC_DUMP_DIR});
            break;
        case FC_NO_SYSLOG_MSG: status = number; if (!quiet) say(stderr, 14); break;
        // Trouble with the details alone leaves status at 0, so the end is decided below by
        // dropped and cut.
        case FC_NO_DETAILS:
        case FC_DETAIL_LEN: break;
        case FC_NO_UNIQUE_EID: status = number; if (!quiet) say(stderr, 22); break;
        case 38: // the system log could not be written
            status = number;
            if (!quiet)
                say(stderr, 15);
            break;
        default:
            status = 99;
            if (!quiet)
                say(stderr, 17, {"fc_log_error", number});
            break;
        }
    } else {
        cu_set_no_error_1();
    }
    // A failure above keeps its own number. Otherwise a dropped file outranks cut data: with both,
    // 26 is returned and not 36.
    if (status == 0)
        status = dropped ? 26 : cut ? 36 : 0;
    // Tested apart from rc: an identifier filled in before a failure is still shown to the script.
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
    // The catalog lives here so that it outlasts run, which is given only its handle.
    fccmd::Catalog cat;
    return run(argc, argv, cat.handle());
}
