// A scripted libgr_sv for the samples' tests: the real header's calls and records, no
// daemon. Every call appends one line to the log and answers the rc its script names
// (GR_SV_OK when the script names none); gr_sv_dispatch reads notification lines from
// the descriptor it handed out and builds the records the real library would build.
//
// Environment (all optional):
//   GR_SV_SCRIPT_LOG    file the call lines are appended to (standard error without it)
//   GR_SV_SCRIPT        answers: entries "<call> <rc>[x<count>|x*]" separated by ';' or
//                       newlines, taken in order per call ("gr_sv_setup 19;gr_sv_setup 0");
//                       "@<path>" reads them from a file. Unscripted, a call answers
//                       GR_SV_OK, or GR_SV_NO_INIT when it needs the set-up first
//   GR_SV_SCRIPT_INPUT  FIFO the notification lines come from (opened read-write, so the
//                       test may close and reopen its end); GR_SV_SCRIPT_FD an inherited
//                       descriptor instead
//   GR_SV_SCRIPT_NODE   the node number (1)
//
// A notification line: a kind, then key=value words. Kinds: nphase, approved, rejected,
// announce, delayed, subscription, responsiveness, and close (the daemon went away:
// dispatch fails with GR_SV_NOT_OK and drops every membership). Keys:
//   token=N  (default: the newest membership)  proto=N  summary=N  tl=N
//   phases=N phase=N by=I/N changed=N current=I/N,... changing=I/N,... list=I/N,...
//   leave=reason:code,...  expel=phase:flag  attrs=group,source,ver,cver,batch,np,rnp,
//   vote,merge,tl,rtl  cur=V prop=V src=V msg=V
//   delayed: rc=N and the request: inst= name= attrs= | phases= tl= code= | list=
//   dphase= flag= | value=V | group= ctrl=
//   subscription: type=N state=V full=... changing=... reasons=1,2,... ips=a.b.c.d,...
//   cips=... block=flag:entry_length:e1/e2/... (repeatable; entries ints or addresses)
//   responsiveness: type=N interval=N limit=N
// A value V is parts joined by '+': i:N (a 32-bit integer in host order), s:text
// (%HH escapes), x:hexdigits, z:N (N zero bytes). A word "-" as a list means empty.
#include "gr_sv_script.h"

#include <gr_sv.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Control runs in two directions over one shared Script record. Calls from the sample draw an rc
// through answer(), log their arguments and, where they join, subscribe or end, edit the table of
// memberships. gr_sv_dispatch runs the other way: it reads text from the input descriptor, cuts it
// into lines, and run_line builds records in an Arena and passes them to the callback stored at
// set-up, join or subscribe. A test therefore needs a set-up before dispatch, and a join or
// subscribe before lines that address a membership. The state has no lock, and a callback may call
// back into the library while a dispatch is running.
int gr_sv_library_version = 10;
int gr_sv_compiled_version = 0;
int gr_sv_runtime_version = 0;

namespace {

// The callbacks of one token. gr_sv_join fills the four provider ones and gr_sv_subscribe the
// subscription one, so a line whose kind does not fit the membership finds a null callback and
// run_line passes over it after logging it.
struct Membership {
    bool subscriber = false;
    gr_sv_n_phase_cb_t *n_phase = nullptr;
    gr_sv_approved_cb_t *approved = nullptr;
    gr_sv_rejected_cb_t *rejected = nullptr;
    gr_sv_announcement_cb_t *announcement = nullptr;
    gr_sv_subscription_cb_t *subscription = nullptr;
};

struct Script {
    // Set once by load(): later changes to the log, script and input variables have no effect.
    bool loaded = false;
    // Null sends the log to standard error, both before load() and when the file cannot be opened.
    FILE *log = nullptr;
    // Per call, the answers still to give; a count of -1 repeats for ever.
    std::map<std::string, std::deque<std::pair<int, int>>> answers;
    // -1 while there is no input; gr_sv_dispatch then answers GR_SV_NOT_OK.
    int input = -1;
    bool set_up = false;
    gr_sv_responsiveness_cb_t *responsiveness = nullptr;
    gr_sv_delayed_error_cb_t *delayed_error = nullptr;
    std::map<gr_sv_token_t, Membership> members;
    // A quit or a lost daemon does not reset it, so a stale token cannot reach a later membership.
    gr_sv_token_t next_token = 0;
    // The default token of notification lines, -1 for none. A goodbye or unsubscribe does not move
    // it back, so after the newest membership ends, lines for an older one have to name their
    // token.
    gr_sv_token_t newest = -1;
    std::string pending;  // bytes of an unfinished line
};

Script &script() {
    static Script s;
    return s;
}

// Adds to the queues instead of replacing them: answers given earlier through gr_sv_script_answer
// come out first.
void add_answers(Script &s, const std::string &text) {
    size_t at = 0;
    // at may equal the size, which yields one last empty entry; end + 1 then passes the size and
    // ends the loop.
    while (at <= text.size()) {
        size_t end = text.find_first_of(";\n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(at, end - at);
        at = end + 1;
        char call[64];
        char rc[32];
        // The widths keep both words inside their arrays. Entries with fewer than two words are
        // skipped, so blank lines in a script file are allowed.
        if (sscanf(entry.c_str(), " %63s %31s", call, rc) != 2)
            continue;
        int count = 1;
        std::string r = rc;
        size_t x = r.find('x');
        if (x != std::string::npos) {
            // "gr_sv_join 5x3" gives rc 5 with count 3, "gr_sv_join 5x*" gives count -1, and a
            // bare "gr_sv_join 5" keeps count 1.
            count = r.substr(x + 1) == "*" ? -1 : atoi(r.c_str() + x + 1);
            r = r.substr(0, x);
        }
        s.answers[call].push_back({atoi(r.c_str()), count});
    }
}

// Runs from answer(), and directly from the logging calls that have no scripted answer, so that
// the log is open before their line is written.
void load() {
    Script &s = script();
    if (s.loaded)
        return;
    s.loaded = true;
    if (const char *path = getenv("GR_SV_SCRIPT_LOG")) {
        s.log = fopen(path, "a");
        if (s.log)
            setvbuf(s.log, nullptr, _IOLBF, 0);
    }
    if (const char *text = getenv("GR_SV_SCRIPT")) {
        // An "@" file that cannot be opened leaves the text empty and adds no answers.
        if (text[0] == '@') {
            std::string all;
            if (FILE *f = fopen(text + 1, "r")) {
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                    all.append(buf, n);
                fclose(f);
            }
            add_answers(s, all);
        } else {
            add_answers(s, text);
        }
    }
    // O_RDWR makes this process a writer too, so open does not wait for the test, and a read does
    // not meet end of file when the test closes its end. The FIFO wins when both input variables
    // are set.
    if (const char *fifo = getenv("GR_SV_SCRIPT_INPUT"))
        s.input = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    else if (const char *fd = getenv("GR_SV_SCRIPT_FD"))
        s.input = atoi(fd);
}

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Does not call load() itself, so the caller must have done so for the line to reach the log file.
// The flush lets a test read the log while the sample still runs.
void log_line(const char *format, ...) {
    Script &s = script();
    FILE *out = s.log ? s.log : stderr;
    va_list ap;
    va_start(ap, format);
    vfprintf(out, format, ap);
    va_end(ap);
    fputc('\n', out);
    fflush(out);
}

// The scripted answer of the call's next use; unscripted, GR_SV_OK, or GR_SV_NO_INIT
// for a call that needs the set-up before it.
gr_sv_rc_t answer(const char *call) {
    // Must come first: the queues are filled from the environment here.
    load();
    auto &queue = script().answers[call];
    if (queue.empty()) {
        // These calls answer GR_SV_OK before the set-up. gr_sv_dispatch still tests set_up itself
        // and then gives GR_SV_NOT_OK, not GR_SV_NO_INIT.
        static const char *const without_setup[] = {"gr_sv_setup", "gr_sv_get_ffdc_id", "gr_sv_dispatch",
                                                    "gr_sv_query_group_list", "gr_sv_query_group_info"};
        for (const char *c : without_setup)
            if (strcmp(c, call) == 0)
                return GR_SV_OK;
        return script().set_up ? GR_SV_OK : GR_SV_NO_INIT;
    }
    // A scripted rc is given whether or not the set-up was done.
    int rc = queue.front().first;
    // A count of 2 goes to 1 on the first use and to 0 on the second, when the entry is dropped
    // and the next one takes over. A count of -1 fails the first test, so the entry stays at the
    // front and hides what follows it.
    if (queue.front().second > 0 && --queue.front().second == 0)
        queue.pop_front();
    return static_cast<gr_sv_rc_t>(rc);
}

// A value as the log shows it: its length, its leading integer and its bytes escaped.
std::string show(int length, const char *bytes) {
    std::string out = "len=" + std::to_string(length);
    // Values shorter than 4 bytes get no int word. memcpy is used since the bytes need not be
    // aligned for an int32_t.
    if (length >= 4 && bytes) {
        int32_t word;
        memcpy(&word, bytes, 4);
        out += " int=" + std::to_string(word);
    }
    out += " text=";
    for (int i = 0; bytes && i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Space and backslash are escaped as well, so a value stays one word of the log line and
        // an escape cannot be confused with the bytes themselves: the bytes "a b" print as len=3
        // text=a\x20b.
        if (c > ' ' && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Gives %s something to print for a null pointer. An empty string still prints as empty, so the
// log tells the two apart.
const char *text(const char *s) { return s ? s : "(none)"; }

std::string show_attributes(const gr_sv_group_attributes_t *a) {
    if (!a)
        return "attrs=(none)";
    char buf[512];
    snprintf(buf, sizeof(buf), "group=%s source=%s ver=%d cver=%d batch=%d phases=%d rphases=%d vote=%d merge=%d tl=%d rtl=%d",
             text(a->gs_group_name), text(a->gs_source_group_name), a->gs_version, a->gs_client_version,
             a->gs_batch_control, a->gs_num_phases, a->gs_source_reflection_num_phases, a->gs_group_default_vote,
             a->gs_merge_control, a->gs_time_limit, a->gs_source_reflection_time_limit);
    return buf;
}

// Writes each member as instance/node, the form provider() reads, so a list in the log can be
// compared with one in a notification line. An empty list or a null array gives "-".
std::string show_members(const gr_sv_membership_t &m) {
    std::string out;
    for (uint32_t i = 0; m.gs_providers && i < m.gs_count; i++) {
        if (i)
            out += ',';
        out += std::to_string(m.gs_providers[i]._gs_provider_info._gs_instance_number) + "/" +
               std::to_string(m.gs_providers[i]._gs_provider_info._gs_node_number);
    }
    return out.empty() ? "-" : out;
}

// ---- Building records from a line -------------------------------------------------

// Everything one notification's records point to, freed after its callback.
struct Arena {
    // Lists rather than vectors hold what is built piece by piece: a std::list keeps its elements
    // in place when more are added, and the records point into earlier elements.
    std::list<std::vector<char>> bytes;
    std::list<gr_sv_membership_t> lists;
    std::list<std::vector<gr_sv_provider_t>> members;
    std::list<gr_sv_state_value_t> values;
    std::list<gr_sv_group_attributes_t> attributes;
    std::list<std::string> texts;
    std::list<gr_sv_special_block_t> blocks;
    std::list<std::vector<gr_sv_ip_addr>> addresses;
    std::list<gr_sv_adapter_ip_membership_t> ip_lists;
    // A vector may move while it grows, so run_line takes its data() after the last reason is in;
    // build_proposal does the same with leave_codes.
    std::vector<gr_sv_adapter_death_t> reasons;
    gr_sv_leave_array_t leave{};
    std::vector<gr_sv_leave_info_t> leave_codes;
    gr_sv_expel_info_t expel{};
    gr_sv_provider_message_t message{};
    gr_sv_special_data_t special{};
    // Starts zeroed, so a key missing from the line leaves its pointer null.
    gr_sv_proposal_t proposal{};
    gr_sv_proposal_info_t request{};
};

// Returns one part more than there are separators, empty parts included: "a,,b" gives three parts
// and "" gives one empty part. attributes() relies on this to keep its fields in position.
std::vector<std::string> split(const std::string &s, char by) {
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        size_t end = s.find(by, at);
        out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return out;
        at = end + 1;
    }
}

std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // Both digits must be present; a % too near the end is copied as it stands. Escapes are
        // how a text gets a space, which would otherwise end the word: "a%20b" gives "a b".
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Appends the parts in order: "i:1+s:ab+z:2" gives 4 + 2 + 2 = 8 bytes. Parts without a colon in
// second place, such as a lone "-", and parts of another type add nothing.
std::vector<char> value_bytes(const std::string &v) {
    std::vector<char> out;
    for (const std::string &part : split(v, '+')) {
        if (part.size() < 2 || part[1] != ':')
            continue;
        std::string body = part.substr(2);
        switch (part[0]) {
        case 'i': {
            int32_t n = static_cast<int32_t>(strtol(body.c_str(), nullptr, 0));
            const char *p = reinterpret_cast<const char *>(&n);
            out.insert(out.end(), p, p + 4);
            break;
        }
        case 's': {
            // Unescaped after the split at '+', so %2B in the text is a plus sign and does not
            // start a new part.
            std::string t = unescape(body);
            out.insert(out.end(), t.begin(), t.end());
            break;
        }
        case 'x':
            for (size_t i = 0; i + 1 < body.size(); i += 2)
                out.push_back(static_cast<char>(strtol(body.substr(i, 2).c_str(), nullptr, 16)));
            break;
        case 'z':
            out.insert(out.end(), static_cast<size_t>(atoi(body.c_str())), '\0');
            break;
        }
    }
    return out;
}

struct Line {
    std::string kind;
    // A multimap because block may be repeated; equal keys keep the order of the line, which
    // build_special relies on when it chains them.
    std::multimap<std::string, std::string> fields;
    // Tells a key that is present but empty from a missing one: for lists and values the first
    // gives the callback an empty record, the second a null pointer.
    bool has(const char *k) const { return fields.count(k) > 0; }
    std::string get(const char *k, const char *fallback = "") const {
        auto it = fields.find(k);
        return it == fields.end() ? fallback : it->second;
    }
    // The fallback serves a missing key; a key with an empty value counts as 0. Base 0 reads 0x10
    // as 16 and 010 as 8.
    long num(const char *k, long fallback = 0) const {
        auto it = fields.find(k);
        return it == fields.end() ? fallback : strtol(it->second.c_str(), nullptr, 0);
    }
};

Line parse(const std::string &text) {
    Line line;
    bool first = true;
    for (const std::string &word : split(text, ' ')) {
        // Repeated spaces give empty words. Dropping them makes the kind the first real word and
        // leaves it empty for a blank line.
        if (word.empty())
            continue;
        if (first) {
            line.kind = word;
            first = false;
            continue;
        }
        size_t eq = word.find('=');
        // The split is at the first '=', so a value may hold further ones. A bare word becomes a
        // key with an empty value.
        if (eq == std::string::npos)
            line.fields.insert({word, ""});
        else
            line.fields.insert({word.substr(0, eq), word.substr(eq + 1)});
    }
    return line;
}

// "3/2" is instance 3 on node 2. A number that is missing stays 0.
gr_sv_provider_t provider(const std::string &s) {
    gr_sv_provider_t p{};
    int instance = 0, node = 0;
    sscanf(s.c_str(), "%d/%d", &instance, &node);
    p._gs_provider_info._gs_instance_number = static_cast<int16_t>(instance);
    p._gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    return p;
}

// The returned record lives in the arena. An empty string or "-" gives a record with count 0 and a
// null array, not a null record.
gr_sv_membership_t *members(Arena &a, const std::string &s) {
    auto &list = a.members.emplace_back();
    if (s != "-" && !s.empty())
        for (const std::string &m : split(s, ','))
            list.push_back(provider(m));
    // data() is taken here, after the last push_back, because growth may move the array.
    return &a.lists.emplace_back(gr_sv_membership_t{static_cast<uint32_t>(list.size()), list.empty() ? nullptr : list.data()});
}

gr_sv_state_value_t *value(Arena &a, const std::string &s) {
    auto &bytes = a.bytes.emplace_back(value_bytes(s));
    return &a.values.emplace_back(gr_sv_state_value_t{static_cast<int32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()});
}

// The string object stays in its list node, so the pointer holds until the arena is destroyed,
// even for short texts stored inside the object.
char *own_text(Arena &a, const std::string &s) { return a.texts.emplace_back(s).data(); }

gr_sv_group_attributes_t *attributes(Arena &a, const std::string &s) {
    std::vector<std::string> f = split(s, ',');
    // Fields left out at the end count as empty. "grp,,3" gives group grp, no source group,
    // version 3 and the fallbacks for the rest: client version 1, batch 0, phases 1 and 1, vote 1,
    // merge 0, both time limits 0.
    f.resize(11);
    gr_sv_group_attributes_t &g = a.attributes.emplace_back();
    g.gs_group_name = own_text(a, f[0]);
    // An empty source field becomes a null pointer, while an empty group name stays an empty
    // string.
    g.gs_source_group_name = f[1].empty() ? nullptr : own_text(a, f[1]);
    auto n = [&](int i, int fallback) { return f[i].empty() ? fallback : atoi(f[i].c_str()); };
    g.gs_version = static_cast<int16_t>(n(2, 1));
    // The fixed mark that sample_utility.h calls SAMPLE_ATTRIBUTES_MARK, not the sizeof of this
    // build.
    g.gs_sizeof_group_attributes = 40;
    g.gs_client_version = static_cast<int16_t>(n(3, 1));
    g.gs_batch_control = static_cast<gr_sv_batch_ctrl_t>(n(4, 0));
    g.gs_num_phases = static_cast<gr_sv_num_phases_t>(n(5, 1));
    g.gs_source_reflection_num_phases = static_cast<gr_sv_num_phases_t>(n(6, 1));
    g.gs_group_default_vote = static_cast<gr_sv_vote_value_t>(n(7, 1));
    g.gs_merge_control = static_cast<gr_sv_merge_ctrl_t>(n(8, 0));
    g.gs_time_limit = static_cast<gr_sv_time_limit_t>(n(9, 0));
    g.gs_source_reflection_time_limit = static_cast<gr_sv_time_limit_t>(n(10, 0));
    return &g;
}

gr_sv_adapter_ip_membership_t *ip_list(Arena &a, const std::string &s) {
    auto &entries = a.addresses.emplace_back();
    // As in members(), "-" or an empty string yields count 0 and a null array. The addresses are
    // kept in network byte order.
    if (s != "-" && !s.empty())
        for (const std::string &dotted : split(s, ',')) {
            gr_sv_ip_addr ip{};
            inet_pton(AF_INET, dotted.c_str(), &ip.ip4);
            entries.push_back(ip);
        }
    return &a.ip_lists.emplace_back(
        gr_sv_adapter_ip_membership_t{static_cast<uint32_t>(entries.size()), entries.empty() ? nullptr : entries.data()});
}

// Serves the nphase, approved and rejected kinds. Optional parts are attached when their key is
// present, so a test chooses between a missing part and an empty one.
void build_proposal(Arena &a, const Line &l) {
    gr_sv_proposal_t &p = a.proposal;
    p.gs_phase_info.gs_num_phases = static_cast<uint16_t>(l.num("phases", 1));
    p.gs_phase_info.gs_phase_number = static_cast<uint16_t>(l.num("phase", 1));
    p.gs_proposed_by = provider(l.get("by", "0/0"));
    p.gs_whats_changed = static_cast<gr_sv_updates_t>(l.num("changed"));
    if (l.has("current"))
        p.gs_current_providers = members(a, l.get("current"));
    if (l.has("changing"))
        p.gs_changing_providers = members(a, l.get("changing"));
    if (l.has("leave")) {
        for (const std::string &e : split(l.get("leave"), ',')) {
            if (e == "-" || e.empty())
                continue;
            gr_sv_leave_info_t info{};
            sscanf(e.c_str(), "%u:%u", &info.gs_voluntary_or_failure, &info.gs_voluntary_leave_code);
            a.leave_codes.push_back(info);
        }
        // "leave=-" still attaches a record, with count 0 and a null array.
        a.leave = {static_cast<uint32_t>(a.leave_codes.size()), a.leave_codes.empty() ? nullptr : a.leave_codes.data()};
        p.gs_leave_info = &a.leave;
    }
    if (l.has("expel")) {
        std::string e = l.get("expel");
        size_t colon = e.find(':');
        // atoi stops at the colon, so "2:ab" gives phase 2 and a flag of length 2. Without a colon
        // the flag stays null and its length 0.
        a.expel.gs_deactivate_phase = atoi(e.c_str());
        if (colon != std::string::npos) {
            // Counted like the library's copy, without a terminating zero after it.
            auto &flag = a.bytes.emplace_back();
            std::string t = unescape(e.substr(colon + 1));
            flag.assign(t.begin(), t.end());
            a.expel.gs_expel_flag_length = static_cast<int32_t>(flag.size());
            a.expel.gs_expel_flag = flag.empty() ? nullptr : flag.data();
        }
        p.gs_expel_info = &a.expel;
    }
    if (l.has("cur"))
        p.gs_current_state_value = value(a, l.get("cur"));
    if (l.has("prop"))
        p.gs_proposed_state_value = value(a, l.get("prop"));
    if (l.has("src"))
        p.gs_source_state_value = value(a, l.get("src"));
    if (l.has("msg")) {
        // The message borrows the bytes of a value record, which stay in the arena.
        gr_sv_state_value_t *v = value(a, l.get("msg"));
        a.message = {v->gs_length, v->gs_state};
        p.gs_provider_message = &a.message;
    }
    if (l.has("attrs"))
        p.gs_new_group_attributes = attributes(a, l.get("attrs"));
}

// Fills the member of the request that fits the protocol. The caller passes the same protocol it
// puts into the notification, so the receiver can pick the matching member. A protocol without a
// case leaves the request zeroed.
void build_request(Arena &a, const Line &l, int protocol) {
    auto &info = a.request._gs_protocol_info;
    auto phases = static_cast<gr_sv_num_phases_t>(l.num("phases", 1));
    auto tl = static_cast<gr_sv_time_limit_t>(l.num("tl"));
    switch (protocol) {
    case GR_SV_JOIN:
        info._gs_join_request.gs_group_attributes = l.has("attrs") ? attributes(a, l.get("attrs")) : nullptr;
        info._gs_join_request.gs_provider_instance = static_cast<int16_t>(l.num("inst"));
        // Without name= the local name is an empty string, whereas the expel flag below becomes
        // null when its key is missing.
        info._gs_join_request.gs_provider_local_name = own_text(a, unescape(l.get("name")));
        break;
    case GR_SV_LEAVE:
        info._gs_leave_request = {phases, tl, static_cast<uint32_t>(l.num("code"))};
        break;
    case GR_SV_EXPEL: {
        gr_sv_membership_t *list = members(a, l.get("list", "-"));
        info._gs_expel_request.gs_num_phases = phases;
        info._gs_expel_request.gs_time_limit = tl;
        // The list record is copied, but its array remains in the arena.
        info._gs_expel_request.gs_expel_list = *list;
        info._gs_expel_request.gs_deactivate_phase = static_cast<int32_t>(l.num("dphase"));
        info._gs_expel_request.gs_deactivate_flag = l.has("flag") ? own_text(a, unescape(l.get("flag"))) : nullptr;
        break;
    }
    case GR_SV_STATE_VALUE_CHANGE:
        info._gs_state_change_request = {phases, tl, *value(a, l.get("value"))};
        break;
    case GR_SV_PROVIDER_MESSAGE: {
        gr_sv_state_value_t *v = value(a, l.get("value"));
        info._gs_message_request = {phases, tl, {v->gs_length, v->gs_state}};
        break;
    }
    case GR_SV_SUBSCRIPTION:
        info._gs_subscribe_request.gs_subscription_control = static_cast<gr_sv_subscription_ctrl_t>(l.num("ctrl"));
        info._gs_subscribe_request.gs_subscription_group = own_text(a, l.get("group"));
        break;
    case GR_SV_GROUP_ATTRIBUTE_CHANGE:
        info._gs_attribute_change_request.gs_num_phases = phases;
        info._gs_attribute_change_request.gs_time_limit = tl;
        info._gs_attribute_change_request.gs_group_attributes = l.has("attrs") ? attributes(a, l.get("attrs")) : nullptr;
        break;
    default:
        break;
    }
}

void build_special(Arena &a, const Line &l) {
    gr_sv_special_block_t *previous = nullptr;
    auto range = l.fields.equal_range("block");
    for (auto it = range.first; it != range.second; ++it) {
        std::vector<std::string> f = split(it->second, ':');
        f.resize(3);
        gr_sv_special_block_t &b = a.blocks.emplace_back();
        b.gs_special_flag = static_cast<uint32_t>(strtoul(f[0].c_str(), nullptr, 0));
        b.gs_special_length = atoi(f[1].c_str());
        // The distance between entries: the given length, but at least the 4 bytes copied for
        // each. With "1:8:5/6" the data grows to 16 bytes, with 5 at offset 0, 6 at offset 8 and
        // zeros between; a length of 0 puts the entries 4 bytes apart.
        size_t entry = b.gs_special_length > 4 ? static_cast<size_t>(b.gs_special_length) : 4;
        auto &data = a.bytes.emplace_back();
        int count = 0;
        if (!f[2].empty())
            for (const std::string &e : split(f[2], '/')) {
                data.resize((count + 1) * entry, '\0');
                uint32_t word;
                // A dot marks an address, stored in network byte order; a plain number is stored
                // in host order.
                if (e.find('.') != std::string::npos)
                    inet_pton(AF_INET, e.c_str(), &word);
                else
                    word = static_cast<uint32_t>(strtol(e.c_str(), nullptr, 0));
                memcpy(data.data() + count * entry, &word, 4);
                count++;
            }
        b.gs_special_num_entries = count;
        // Taken after the loop, since each resize may move the data.
        b.gs_special = data.empty() ? nullptr : data.data();
        if (previous)
            previous->gs_next_special_block = &b;
        else
            a.special.gs_special_data = &b;
        // The head joins the flags of the blocks and counts the blocks: flags 1 and 4 give gs_flag
        // 5 and gs_length 2.
        a.special.gs_flag |= b.gs_special_flag;
        a.special.gs_length++;
        previous = &b;
    }
}

// Forgets the tokens but not the set-up: after a lost daemon the sample must still call gr_sv_quit
// before another gr_sv_setup can succeed.
void drop_memberships(Script &s) {
    s.members.clear();
    s.newest = -1;
}

// Runs one notification line; an rc other than GR_SV_OK ends the dispatch.
gr_sv_rc_t run_line(Script &s, const std::string &text) {
    Line l = parse(text);
    if (l.kind.empty())
        return GR_SV_OK;
    // Logged before the callback runs, so the calls a callback makes follow the line that caused
    // them.
    log_line("notify %s", text.c_str());
    if (l.kind == "close") {
        drop_memberships(s);
        return GR_SV_NOT_OK;
    }
    // Destroyed when this function returns, so a callback must copy whatever it wants to keep.
    Arena a;
    if (l.kind == "responsiveness") {
        gr_sv_responsiveness_notification_t n{};
        n.gs_notification_type = GR_SV_RESPONSIVENESS_NOTIFICATION;
        n.gs_responsiveness_information.gs_responsiveness_type = static_cast<gr_sv_responsiveness_type_t>(l.num("type", 1));
        n.gs_responsiveness_information.gs_responsiveness_interval = static_cast<uint32_t>(l.num("interval", 3600));
        n.gs_responsiveness_information.gs_responsiveness_response_time_limit =
            static_cast<gr_sv_time_limit_t>(l.num("limit", 10));
        if (s.responsiveness)
            log_line("responsiveness answer=%d", s.responsiveness(&n));
        return GR_SV_OK;
    }
    if (l.kind == "delayed") {
        gr_sv_delayed_error_notification_t n{};
        n.gs_notification_type = GR_SV_DELAYED_ERROR_NOTIFICATION;
        // Passed on without a look-up, so an error can also be delivered for a membership that has
        // already ended.
        n.gs_request_token = static_cast<gr_sv_token_t>(l.num("token", s.newest));
        n.gs_protocol_type = static_cast<gr_sv_request_t>(l.num("proto"));
        n.gs_delayed_return_code = static_cast<gr_sv_rc_t>(l.num("rc"));
        build_request(a, l, n.gs_protocol_type);
        n.gs_failing_request = &a.request;
        if (s.delayed_error)
            s.delayed_error(&n);
        return GR_SV_OK;
    }
    const gr_sv_token_t token = static_cast<gr_sv_token_t>(l.num("token", s.newest));
    auto member = s.members.find(token);
    // Reached for an ended or unknown token and, through the default of -1, when there is no
    // membership yet. The rc ends the dispatch.
    if (member == s.members.end()) {
        log_line("dispatch unknown token=%d", token);
        return GR_SV_BAD_MEMBER_TOKEN;
    }
    // A copy: the callback may end the membership (a goodbye, a quit).
    const Membership m = member->second;
    const auto protocol = static_cast<gr_sv_request_t>(l.num("proto"));
    const auto summary = static_cast<gr_sv_summary_code_t>(l.num("summary"));
    if (l.kind == "nphase" || l.kind == "approved" || l.kind == "rejected") {
        // The three kinds share one proposal and differ in the record around it and in the
        // callback; the time limit goes with nphase alone.
        build_proposal(a, l);
        if (l.kind == "nphase") {
            gr_sv_n_phase_notification_t n{GR_SV_N_PHASE_NOTIFICATION, token, protocol, summary,
                                           static_cast<gr_sv_time_limit_t>(l.num("tl")), &a.proposal};
            if (m.n_phase)
                m.n_phase(&n);
        } else if (l.kind == "approved") {
            gr_sv_approved_notification_t n{GR_SV_APPROVED_NOTIFICATION, token, protocol, summary, &a.proposal};
            if (m.approved)
                m.approved(&n);
        } else {
            gr_sv_rejected_notification_t n{GR_SV_REJECTED_NOTIFICATION, token, protocol, summary, &a.proposal};
            if (m.rejected)
                m.rejected(&n);
        }
    } else if (l.kind == "announce") {
        gr_sv_announcement_notification_t n{GR_SV_ANNOUNCEMENT_NOTIFICATION, token, summary,
                                            l.has("list") ? members(a, l.get("list")) : nullptr};
        if (m.announcement)
            m.announcement(&n);
    } else if (l.kind == "subscription") {
        // Zeroed first, so parts without a key reach the callback as null pointers.
        gr_sv_subscription_notification_t n{};
        n.gs_notification_type = GR_SV_SUBSCRIPTION_NOTIFICATION;
        n.gs_subscriber_token = token;
        n.gs_subscription_type = static_cast<gr_sv_subscription_type_t>(l.num("type"));
        if (l.has("state"))
            n.gs_state_value = value(a, l.get("state"));
        if (l.has("full"))
            n.gs_full_membership = members(a, l.get("full"));
        if (l.has("changing"))
            n.gs_changing_membership = members(a, l.get("changing"));
        if (l.has("block")) {
            build_special(a, l);
            n.gs_subscription_special_data = &a.special;
        }
        if (l.has("ips"))
            n.gs_full_ip_membership = ip_list(a, l.get("ips"));
        if (l.has("cips"))
            n.gs_changing_ip_membership = ip_list(a, l.get("cips"));
        if (l.has("reasons")) {
            for (const std::string &r : split(l.get("reasons"), ','))
                a.reasons.push_back(static_cast<gr_sv_adapter_death_t>(atoi(r.c_str())));
            n.gs_reason_flags = a.reasons.data();
        }
        if (m.subscription)
            m.subscription(&n);
    } else {
        // An unknown kind is logged and the dispatch goes on. The token is checked earlier, so
        // without a membership such a line answers GR_SV_BAD_MEMBER_TOKEN instead.
        log_line("dispatch unknown kind=%s", l.kind.c_str());
    }
    return GR_SV_OK;
}

// A new membership under the next token, written through out.
gr_sv_token_t add_member(const Membership &m, gr_sv_token_t *out) {
    Script &s = script();
    // The first token is 0, so 0 is a valid token and -1 stands for none.
    const gr_sv_token_t token = s.next_token++;
    s.members[token] = m;
    s.newest = token;
    if (out)
        *out = token;
    return token;
}

// A goodbye or an unsubscribe: the membership ends when the answer is GR_SV_OK.
gr_sv_rc_t end_member(const char *call, gr_sv_token_t token) {
    gr_sv_rc_t rc = answer(call);
    log_line("%s token=%d rc=%d", call, token, rc);
    // A scripted failure keeps the membership, so notifications can still reach it. Erasing a
    // token that is not in the table does nothing, and the answer remains GR_SV_OK.
    if (rc == GR_SV_OK)
        script().members.erase(token);
    return rc;
}

}  // namespace

extern "C" {

// For gtest programs: the descriptor dispatch reads (a pipe the test writes).
void gr_sv_script_set_input(int fd) { script().input = fd; }
// For gtest programs: one more scripted answer of a call.
void gr_sv_script_answer(const char *call, int rc) { script().answers[call].push_back({rc, 1}); }

gr_sv_rc_t gr_sv_setup(int compiled_version, int argcount, gr_sv_descriptor_t *descriptor,
                       gr_sv_socket_ctrl_t socket_control, gr_sv_responsiveness_t *r, char *deactivate_script,
                       gr_sv_responsiveness_cb_t *responsiveness_cb, gr_sv_delayed_error_cb_t *delayed_error_cb,
                       gr_sv_query_cb_t *) {
    Script &s = script();
    gr_sv_rc_t rc = answer("gr_sv_setup");
    // A second set-up is refused until gr_sv_quit clears set_up; a scripted failure keeps its own
    // rc.
    if (rc == GR_SV_OK && s.set_up)
        rc = GR_SV_EXISTS;
    log_line("gr_sv_setup version=%d argc=%d socket=%d resp=%d/%u/%d script=%s rc=%d", compiled_version, argcount,
             socket_control, r ? r->gs_responsiveness_type : -1, r ? r->gs_responsiveness_interval : 0,
             r ? r->gs_responsiveness_response_time_limit : 0, text(deactivate_script), rc);
    // A refused set-up leaves the callbacks, versions and descriptor of an earlier one as they
    // were.
    if (rc != GR_SV_OK)
        return rc;
    s.set_up = true;
    // Dispatch reads what is there and returns: the descriptor must not block.
    if (s.input >= 0)
        fcntl(s.input, F_SETFL, fcntl(s.input, F_GETFL) | O_NONBLOCK);
    s.responsiveness = responsiveness_cb;
    s.delayed_error = delayed_error_cb;
    gr_sv_compiled_version = compiled_version;
    // The lower of the two versions: 7 stays 7, and 12 becomes 10.
    gr_sv_runtime_version = compiled_version < 10 ? compiled_version : 10;
    // The descriptor that gr_sv_dispatch reads, or -1 without an input. A test must hand over its
    // own before this call, because O_NONBLOCK is applied here.
    if (descriptor)
        *descriptor = s.input;
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_quit(void) {
    Script &s = script();
    // There is no answer() here to load the environment, so a quit cannot be scripted to fail.
    load();
    log_line("gr_sv_quit rc=0");
    s.set_up = false;
    drop_memberships(s);
    // Also ends a running dispatch when a callback quits: its loop finds no further line and
    // returns GR_SV_OK. Scripted answers and the token sequence carry on into the next set-up.
    s.pending.clear();
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_get_ffdc_id(char *buffer) {
    gr_sv_rc_t rc = answer("gr_sv_get_ffdc_id");
    log_line("gr_sv_get_ffdc_id rc=%d", rc);
    // No length is passed, so the caller's buffer must have room for the bound of 43 bytes,
    // terminating zero included. With another rc it is left untouched.
    if (rc == GR_SV_OK && buffer)
        snprintf(buffer, 43, "%s", "ScriptedFailureIdentifier000000000000000");
    return rc;
}

gr_sv_rc_t gr_sv_dispatch(gr_sv_dispatch_flag_t flag) {
    Script &s = script();
    gr_sv_rc_t rc = answer("gr_sv_dispatch");
    log_line("gr_sv_dispatch flag=%d rc=%d", flag, rc);
    // A scripted failure reads nothing, so the lines wait for a later dispatch.
    if (rc != GR_SV_OK)
        return rc;
    if (!s.set_up || s.input < 0)
        return GR_SV_NOT_OK;
    if (flag == GR_SV_BLOCKING) {
        struct pollfd p = {s.input, POLLIN, 0};
        // Waits without a time limit, and again when a signal interrupts it.
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
    char buf[4096];
    // Reads until the non-blocking descriptor has nothing more, which read reports as an error and
    // the break below takes. A line cut between two reads is joined in pending.
    while (true) {
        ssize_t n = read(s.input, buf, sizeof(buf));
        if (n > 0) {
            s.pending.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {  // the writer closed: as a lost daemon
            drop_memberships(s);
            return GR_SV_NOT_OK;
        }
        if (errno == EINTR)
            continue;
        break;
    }
    size_t end;
    // Runs complete lines; text after the last newline waits for a later dispatch.
    while ((end = s.pending.find('\n')) != std::string::npos) {
        std::string line = s.pending.substr(0, end);
        // Removed before it runs, since the callback may call gr_sv_quit, which clears pending, or
        // dispatch again, which must not meet this line a second time.
        s.pending.erase(0, end + 1);
        rc = run_line(s, line);
        // The lines behind a failing one stay in pending for a later dispatch.
        if (rc != GR_SV_OK)
            return rc;
    }
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_join(gr_sv_token_t *provider_token, gr_sv_proposal_info_t *proposal) {
    gr_sv_rc_t rc = answer("gr_sv_join");
    const gr_sv_join_request_t *r = proposal ? &proposal->_gs_protocol_info._gs_join_request : nullptr;
    // Still -1 in the log when the join fails; provider_token is then not written.
    gr_sv_token_t token = -1;
    if (rc == GR_SV_OK && r) {
        Membership m;
        m.n_phase = r->gs_n_phase_protocol_callback;
        m.approved = r->gs_protocol_approved_callback;
        m.rejected = r->gs_protocol_rejected_callback;
        m.announcement = r->gs_announcement_callback;
        // The token works at once, but the approval has to come as a notification line from the
        // test.
        token = add_member(m, provider_token);
    }
    log_line("gr_sv_join token=%d instance=%d name=%s %s rc=%d", token, r ? r->gs_provider_instance : -1,
             text(r ? r->gs_provider_local_name : nullptr), show_attributes(r ? r->gs_group_attributes : nullptr).c_str(),
             rc);
    return rc;
}

// Logs the request and keeps the membership, which ends with gr_sv_goodbye, gr_sv_quit or a lost
// daemon. The test sends the notifications of the leave itself.
gr_sv_rc_t gr_sv_leave(gr_sv_token_t token, gr_sv_proposal_info_t *proposal) {
    gr_sv_rc_t rc = answer("gr_sv_leave");
    const gr_sv_leave_request_t *r = proposal ? &proposal->_gs_protocol_info._gs_leave_request : nullptr;
    log_line("gr_sv_leave token=%d phases=%d tl=%d code=%u rc=%d", token, r ? r->gs_num_phases : -1,
             r ? r->gs_time_limit : -1, r ? r->gs_leave_code : 0, rc);
    return rc;
}

// Removes nobody; the outcome is up to the lines the test sends.
gr_sv_rc_t gr_sv_expel(gr_sv_token_t token, gr_sv_proposal_info_t *proposal) {
    gr_sv_rc_t rc = answer("gr_sv_expel");
    const gr_sv_expel_request_t *r = proposal ? &proposal->_gs_protocol_info._gs_expel_request : nullptr;
    log_line("gr_sv_expel token=%d phases=%d tl=%d list=%s dphase=%d flag=%s rc=%d", token, r ? r->gs_num_phases : -1,
             r ? r->gs_time_limit : -1, r ? show_members(r->gs_expel_list).c_str() : "-",
             r ? r->gs_deactivate_phase : -1, text(r ? r->gs_deactivate_flag : nullptr), rc);
    return rc;
}

}  // extern "C"

// A state change and a provider message: the same layout, a counted value after the
// phases and the time limit.
static_assert(sizeof(gr_sv_state_change_request_t) == sizeof(gr_sv_message_request_t));
// The assertion above compares sizes alone; reading a message through the state-change record also
// needs its length and pointer in the same places.
static gr_sv_rc_t value_request(const char *call, gr_sv_token_t token, const gr_sv_proposal_info_t *proposal) {
    gr_sv_rc_t rc = answer(call);
    const gr_sv_state_change_request_t *r = proposal ? &proposal->_gs_protocol_info._gs_state_change_request : nullptr;
    log_line("%s token=%d phases=%d tl=%d %s rc=%d", call, token, r ? r->gs_num_phases : -1, r ? r->gs_time_limit : -1,
             r ? show(r->gs_new_state.gs_length, r->gs_new_state.gs_state).c_str() : "-", rc);
    return rc;
}

extern "C" {

gr_sv_rc_t gr_sv_change_state_value(gr_sv_token_t token, gr_sv_proposal_info_t *proposal) {
    return value_request("gr_sv_change_state_value", token, proposal);
}

gr_sv_rc_t gr_sv_send_message(gr_sv_token_t token, gr_sv_proposal_info_t *proposal) {
    return value_request("gr_sv_send_message", token, proposal);
}

// The new attributes are logged, not stored; a later line has to bring them back through attrs=.
gr_sv_rc_t gr_sv_change_attributes(gr_sv_token_t token, gr_sv_proposal_info_t *proposal) {
    gr_sv_rc_t rc = answer("gr_sv_change_attributes");
    const gr_sv_attribute_change_request_t *r =
        proposal ? &proposal->_gs_protocol_info._gs_attribute_change_request : nullptr;
    log_line("gr_sv_change_attributes token=%d phases=%d tl=%d %s rc=%d", token, r ? r->gs_num_phases : -1,
             r ? r->gs_time_limit : -1, show_attributes(r ? r->gs_group_attributes : nullptr).c_str(), rc);
    return rc;
}

// A null state or message prints as "-", while an empty one prints its len=0 inside the brackets,
// so the log shows which was passed. A vote starts no further phase by itself.
gr_sv_rc_t gr_sv_vote(gr_sv_token_t token, gr_sv_vote_value_t vote, gr_sv_state_value_t *state,
                      gr_sv_provider_message_t *message, gr_sv_vote_value_t default_vote) {
    gr_sv_rc_t rc = answer("gr_sv_vote");
    log_line("gr_sv_vote token=%d vote=%d default=%d state=[%s] message=[%s] rc=%d", token, vote, default_vote,
             state ? show(state->gs_length, state->gs_state).c_str() : "-",
             message ? show(message->gs_length, message->gs_message).c_str() : "-", rc);
    return rc;
}

gr_sv_rc_t gr_sv_goodbye(gr_sv_token_t token) { return end_member("gr_sv_goodbye", token); }

gr_sv_rc_t gr_sv_subscribe(gr_sv_token_t *subscriber_token, gr_sv_proposal_info_t *proposal) {
    gr_sv_rc_t rc = answer("gr_sv_subscribe");
    const gr_sv_subscribe_request_t *r = proposal ? &proposal->_gs_protocol_info._gs_subscribe_request : nullptr;
    gr_sv_token_t token = -1;
    if (rc == GR_SV_OK && r) {
        Membership m;
        m.subscriber = true;
        // The provider callbacks stay null, so an nphase or announce line sent to this token
        // reaches no callback.
        m.subscription = r->gs_subscription_callback;
        token = add_member(m, subscriber_token);
    }
    log_line("gr_sv_subscribe token=%d group=%s ctrl=%d rc=%d", token, text(r ? r->gs_subscription_group : nullptr),
             r ? r->gs_subscription_control : -1, rc);
    return rc;
}

gr_sv_rc_t gr_sv_unsubscribe(gr_sv_token_t token) { return end_member("gr_sv_unsubscribe", token); }

// Nothing follows the rc: gr_sv_setup does not keep its query callback, so no query result is
// delivered.
gr_sv_rc_t gr_sv_query_group_list(void) {
    gr_sv_rc_t rc = answer("gr_sv_query_group_list");
    log_line("gr_sv_query_group_list rc=%d", rc);
    return rc;
}

gr_sv_rc_t gr_sv_query_group_info(gr_sv_group_name_t group) {
    gr_sv_rc_t rc = answer("gr_sv_query_group_info");
    log_line("gr_sv_query_group_info group=%s rc=%d", text(group), rc);
    return rc;
}

// Does what the library does: the test checks what the samples keep of a copy.
void gr_sv_copy_group_attributes(gr_sv_group_attributes_t *target, const gr_sv_group_attributes_t *source) {
    // This call has no rc to script, so it loads the environment itself before logging.
    load();
    *target = *source;
    target->gs_sizeof_group_attributes = 40;
    // The copies belong to the caller, who releases them with free. Names that target held before
    // are overwritten, not released.
    target->gs_group_name = strdup(source->gs_group_name);
    target->gs_source_group_name = strdup(source->gs_source_group_name);
    log_line("gr_sv_copy_group_attributes group=%s", source->gs_group_name);
}

gr_sv_rc_t gr_sv_get_node_number(int *node_number) {
    gr_sv_rc_t rc = answer("gr_sv_get_node_number");
    // The node variable is read at each call, unlike those load() keeps, so a test may change it
    // on the way. The output is written on GR_SV_OK alone.
    if (rc == GR_SV_OK && node_number) {
        const char *node = getenv("GR_SV_SCRIPT_NODE");
        *node_number = node ? atoi(node) : 1;
    }
    log_line("gr_sv_get_node_number rc=%d", rc);
    return rc;
}

gr_sv_rc_t gr_sv_get_limits(gr_sv_limits *limits) {
    gr_sv_rc_t rc = answer("gr_sv_get_limits");
    // Filled on every rc but GR_SV_NO_INIT, so a scripted error can still hand out limits.
    if (limits && rc != GR_SV_NO_INIT)
        *limits = {2048, 256, 32};
    log_line("gr_sv_get_limits rc=%d", rc);
    return rc;
}

// info is not written whatever the rc, so the caller finds in it what it put there; the other
// adapter look-ups below do the same with their output.
gr_sv_rc_t gr_sv_get_adapter_info(gr_sv_adapter_info *info) {
    gr_sv_rc_t rc = answer("gr_sv_get_adapter_info");
    log_line("gr_sv_get_adapter_info rc=%d", rc);
    (void)info;
    return rc;
}

gr_sv_rc_t gr_sv_get_adapter_info_by_addr(gr_sv_ip_addr *address, gr_sv_adapter_info *info) {
    gr_sv_rc_t rc = answer("gr_sv_get_adapter_info_by_addr");
    char dotted[INET_ADDRSTRLEN] = "-";
    if (address)
        inet_ntop(AF_INET, &address->ip4, dotted, sizeof(dotted));
    log_line("gr_sv_get_adapter_info_by_addr address=%s rc=%d", dotted, rc);
    (void)info;
    return rc;
}

}  // extern "C"

// The lookups by member id: a logged line and the scripted answer.
static gr_sv_rc_t member_lookup(const char *call, gr_sv_token_t token, const gr_sv_provider_t *member) {
    gr_sv_rc_t rc = answer(call);
    // The member is wrapped as a list of one to reuse show_members, which only reads it, so the
    // const_cast changes nothing.
    log_line("%s token=%d member=%s rc=%d", call, token,
             member ? show_members(gr_sv_membership_t{1, const_cast<gr_sv_provider_t *>(member)}).c_str() : "-", rc);
    return rc;
}

extern "C" {

gr_sv_rc_t gr_sv_get_adapter_info_by_id(gr_sv_token_t token, gr_sv_provider_t *member, gr_sv_adapter_info *) {
    return member_lookup("gr_sv_get_adapter_info_by_id", token, member);
}

gr_sv_rc_t gr_sv_get_ipaddr_by_id(gr_sv_token_t token, gr_sv_provider_t *member, gr_sv_ip_addr *) {
    return member_lookup("gr_sv_get_ipaddr_by_id", token, member);
}

// The debug calls do nothing and write no log line, so they do not disturb a test that compares
// the log.
void gr_sv_set_debug_level(int) {}
void gr_sv_set_debug_file(const char *) {}
int gr_sv_debugging(int) { return 0; }
void gr_sv_debug(int, const char *, ...) {}

const char *gr_sv_get_protocol_name(gr_sv_request_t protocol) {
    // One buffer serves every call: the next call overwrites the text, so a caller that needs two
    // names at once must copy the first.
    static char buf[32];
    snprintf(buf, sizeof(buf), "protocol %d", protocol);
    return buf;
}

}  // extern "C"
