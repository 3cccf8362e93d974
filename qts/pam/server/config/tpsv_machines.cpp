// The machines-list reader. Every line is read whole into an 80-byte line (a line that
// does not end within it, the last one without its newline too, is an error) and sorted
// into one kind by its start; each value is checked against its field and its range
// before it is stored, so a bad list is reported line by line and never cut or indexed
// out of range. Errors are counted and the reading goes on, so one run names them all.
#include <tpsv_assert.h>
#include <tpsv_end.h>
#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_security.h>
#include <tpsv_tunable.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_nim_tables.h>
#include <tpsv_print.h>
#include <tpsv_refresh_config.h>
#include <tpsv_state.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

// Reads the machines list into the new-configuration records. read_machines opens it through
// find_and_open_machlist_file, takes the instance and id from the header, decides whether a
// refresh has anything to do, and only then calls initialize_refresh and sorts the remaining lines
// to Reading's methods. A Network Name line moves CurAdap to the next offset, and the type,
// adapter and per-network keyword lines after it are stored there, so line order matters. A
// Reading.errors above 0 gives the result 3, and a refresh is then undone; otherwise 0 means a
// list read, 1 an open, header or id failure, and 10 nothing to do.
uint32_t newInstance = 0;
// Also the offset the next Network Name line gets. It becomes TPSV_MAX_OFFSETS + 1 when the list
// names more networks than fit.
int defined_offsets = 0;
int max_node = -1;
int tsEnvironment = TS_ENV_SCAFFOLD;
int is_migration_refresh = 0;
// Set when a refresh reads the security status error; read_machines then does not call secStatus
// for that list.
int securityErrorMustExit = 0;
int machines_security_on = 0;

namespace {

FILE *fp = nullptr;

constexpr int kLineRoom = 80; // a line's characters, its newline included
constexpr int kHeaderAttempts = 4;

long offset_number()
{
    return static_cast<long>(CurAdap);
}

void close_list()
{
    if (fp != nullptr)
        fclose(fp);
    fp = nullptr;
}

// ---- lines --------------------------------------------------------------------------

enum class Got { Line, TooLong, End };

// Reads one line into line (without its newline). A line whose 80 characters hold no
// newline is too long: line then holds those 80 characters and the rest of the line is
// skipped (*eof tells whether that met the end of the file).
Got read_line(FILE *f, std::string &line, bool *eof)
{
    line.clear();
    *eof = false;
    int c = EOF;
    // The newline needs one of the 80 places: 79 characters and a newline pass, while 80
    // characters leave the loop before their newline is seen and are too long.
    while (static_cast<int>(line.size()) < kLineRoom) {
        c = getc(f);
        if (c == EOF)
            break;
        if (c == '\n')
            return Got::Line;
        line.push_back(static_cast<char>(c));
    }
    // Characters without a newline at the end of the file are not End; they fall through to
    // TooLong with *eof set.
    if (c == EOF && line.empty())
        return Got::End;
    if (c != EOF) {
        while ((c = getc(f)) != EOF && c != '\n') {
        }
    }
    *eof = c == EOF;
    return Got::TooLong;
}

bool starts_with(const std::string &s, const char *prefix, size_t at = 0)
{
    const size_t n = strlen(prefix);
    return s.size() >= at + n && s.compare(at, n, prefix) == 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A decimal value after optional blanks and sign, ending the text (no trailing blank).
bool parse_integer(const char *text, long long &value)
{
    while (is_blank(*text))
        ++text;
    const char *p = text;
    if (*p == '+' || *p == '-')
        ++p;
    // strtoll alone would skip other white space and take text without digits as 0. With this
    // check and the one on end, " -5" gives -5, while "5 " and "0x10" are refused; errno catches a
    // value out of range.
    if (*p < '0' || *p > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    value = strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// The blank-separated words of a text.
std::vector<std::string> words_of(const char *text)
{
    std::vector<std::string> w;
    const char *p = text;
    while (*p != '\0') {
        // Only space and tab separate words; a carriage return stays part of its word. Trailing
        // blanks leave start equal to p, and no empty word is added.
        while (is_blank(*p))
            ++p;
        const char *start = p;
        while (*p != '\0' && !is_blank(*p))
            ++p;
        if (p > start)
            w.emplace_back(start, static_cast<size_t>(p - start));
    }
    return w;
}

template <size_t N> void set_text(char (&field)[N], const std::string &text)
{
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A word that does not fit a field of N bytes.
template <size_t N> bool too_long(const char (&)[N], const std::string &word)
{
    return word.size() > N - 1;
}

// ---- the reading ----------------------------------------------------------------------

struct Reading {
    int refresh;
    // Counts the errors that refuse the whole list. Some bad values, such as a bad tunable, are
    // only reported and do not add to it.
    int errors = 0;
    int pins_seen = 0;
    bool stop = false;
    // A module definition is spread over three lines; its name and path wait here until the
    // parameters line files the entry.
    char pending_name[64] = "";
    char pending_path[128] = "";
    char pending_para[64] = "";

    void parse_error(const std::string &line)
    {
        print_error("read_machines", 264, progname, offset_number(), line.c_str());
        ++errors;
    }

    void line_too_long(const std::string &line);
    void tunable(const std::string &line);
    void keyword(const std::string &line);
    void network_name(const std::string &line);
    void network_type(const std::string &line);
    void adapter(const std::string &line);
    void security(const std::string &line, const char *value);
};

// No part of the line is used, and the count makes the list refused even if the line was a
// comment.
void Reading::line_too_long(const std::string &line)
{
    print_imsg(626, progname, offset_number(), line.c_str());
    ++errors;
    fc_eid_t eid;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_LONGLINE_ER, FFDC_ERROR, &eid, nullptr, 1,
                 static_cast<int>(strnlen(machlist, sizeof machlist)), machlist);
}

// A tunable value: an integer of at least 1 (the caller's check for other ranges).
bool positive(const char *text, int &out)
{
    long long v = 0;
    if (!parse_integer(text, v) || v < 1 || v > 0x7FFFFFFF)
        return false;
    out = static_cast<int>(v);
    return true;
}

// The daemon-wide tunables at the start of a line.
void Reading::tunable(const std::string &line)
{
    // The numbers added to l are the lengths of the keywords, 13 for TS_Frequency=. A bad value is
    // reported without adding to errors, so the list can still be accepted.
    const char *l = line.c_str();
    int v = 0;
    if (starts_with(line, "TS_Frequency=")) {
        if (positive(l + 13, v))
            new_ts_tunables.frequency = v;
        else
            print_error("read_machines", 123, progname, offset_number(), l);
    } else if (starts_with(line, "TS_Sensitivity=")) {
        if (positive(l + 15, v))
            new_ts_tunables.sensitivity = v;
        else
            print_error("read_machines", 124, progname, offset_number(), l);
    } else if (starts_with(line, "TS_FixedPriority=")) {
        long long p = 0;
        if (parse_integer(l + 17, p) && p >= -0x7FFFFFFFLL && p <= 0x7FFFFFFF &&
            tpsv_sched_chk_fixed_prio_val(static_cast<int>(p)) == 0) {
            new_ts_tunables.fixed_priority = static_cast<int>(p);
        } else {
            // Unlike the other tunables, a bad priority is replaced by a default. The three
            // numbers stand unless tpsv_sched_get_fixed_prio changes them, and the message shows
            // the range and the default.
            int def = 30, lo = 1, hi = 80;
            tpsv_sched_get_fixed_prio(&def, &lo, &hi);
            new_ts_tunables.fixed_priority = def;
            print_error("read_machines", 125, progname, offset_number(), l, lo, hi, def);
        }
    } else if (starts_with(line, "TS_LogLength=")) {
        if (positive(l + 13, v))
            new_ts_tunables.log_length = v;
        else
            print_error("read_machines", 126, progname, offset_number(), l);
    }
}

void Reading::security(const std::string &line, const char *value)
{
    // Only the start of the value is compared, so text after on, off or error is ignored. An
    // unknown value gives a message and leaves machines_security_on as it was.
    if (strncmp(value, "on", 2) == 0) {
        machines_security_on = 1;
    } else if (strncmp(value, "off", 3) == 0) {
        machines_security_on = 0;
    } else if (strncmp(value, "error", 5) == 0) {
        // A refresh only notes the error and reads on; at start-up the daemon logs it, closes the
        // list and exits.
        if (refresh) {
            securityErrorMustExit = 1;
            return;
        }
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SECMODE_ER, FFDC_ERROR, &eid, nullptr, 1,
                     static_cast<int>(strnlen(userlogpath, sizeof userlogpath)), userlogpath);
        print_error("read_machines", 240, progname, offset_number(), eid);
        close_list();
        tpsv_exit(-1);
    } else {
        print_imsg(770, progname, offset_number(), value);
    }
    (void)line;
}

void Reading::keyword(const std::string &line)
{
    // Values of a network go to CurAdap, so their lines have to follow that network's Network Name
    // line.
    const char *l = line.c_str();
    const size_t at = 2; // after "*!"
    static const struct {
        const char *word;
        int bit;
    } pins[] = {{"TS_PinText", 1}, {"TS_PinData", 2}, {"TS_PinStack", 4}};
    for (const auto &p : pins) {
        if (!starts_with(line, p.word, at))
            continue;
        if (pins_seen & p.bit)
            print_error("read_machines", 265, progname, l);
        else
            new_ts_tunables.pinRequest |= p.bit;
        pins_seen |= p.bit;
    }
    const auto value_of = [&](const char *word) { return l + at + strlen(word); };
    int v = 0;
    if (starts_with(line, "TS_Sensitivity=", at)) {
        if (positive(value_of("TS_Sensitivity="), v))
            new_ts_tunables.per_offset_sensitivity[CurAdap] = v;
        else
            print_error("read_machines", 124, progname, offset_number(), l);
    } else if (starts_with(line, "TS_Frequency=", at)) {
        if (positive(value_of("TS_Frequency="), v))
            new_ts_tunables.per_offset_frequency[CurAdap] = v;
        else
            print_error("read_machines", 123, progname, offset_number(), l);
    } else if (starts_with(line, "NIM_parameters=", at)) {
        set_text(new_netparameters[CurAdap], value_of("NIM_parameters="));
    } else if (starts_with(line, "NIM_pathname=", at)) {
        set_text(new_nim_pathname[CurAdap], value_of("NIM_pathname="));
    } else if (starts_with(line, "NIM_Src_Routing=", at)) {
        // Only a value starting with 0 turns source routing off; an empty or other value turns it
        // on.
        new_net_src_routing_enabled[CurAdap] = *value_of("NIM_Src_Routing=") == '0' ? 0 : 1;
    } else if (starts_with(line, "NIM_adapter_name=", at)) {
        set_text(pending_name, value_of("NIM_adapter_name="));
    } else if (starts_with(line, "NIM_adapter_pathname=", at)) {
        set_text(pending_path, value_of("NIM_adapter_pathname="));
    } else if (starts_with(line, "NIM_adapter_parameters=", at)) {
        set_text(pending_para, value_of("NIM_adapter_parameters="));
        // The parameters line completes a definition, so it has to come after the name and path
        // lines. The pending texts are not cleared, and a following definition replaces them line
        // by line.
        new_nim_adapter_add_entry(pending_name, pending_path, pending_para);
    } else if (starts_with(line, "Local_adapter", at)) {
        const std::vector<std::string> w = words_of(value_of("Local_adapter"));
        char interface_name[8] = "", module[64] = "";
        if (!w.empty())
            set_text(interface_name, w[0]);
        if (w.size() > 1)
            set_text(module, w[1]);
        // Missing words are filed as empty strings; the interface name is cut to 7 characters and
        // the module name to 63.
        new_nim_local_adapter_add_entry(interface_name, module);
    } else if (starts_with(line, "TS_realm", at)) {
        // The value still begins with its = sign here. An unknown realm is reported and tsRealm
        // stays as it was; a known one also decides which error templates later adapter lines use.
        const char *value = value_of("TS_realm");
        if (strncmp(value, "=MIRVA", 6) == 0) {
            tsRealm = TS_REALM_MIRVA;
        } else if (strncmp(value, "=WOLQ", 5) == 0) {
            tsRealm = TS_REALM_WOLQ;
        } else if (strncmp(value, "=CLUSTER", 8) == 0) {
            tsRealm = TS_REALM_CLUSTER;
        } else {
            const char *shown = strchr(value, '=') != nullptr ? strchr(value, '=') + 1 : value;
            print_imsg(743, progname, 0L, shown);
        }
    } else if (starts_with(line, "TS_environment", at)) {
        if (strncmp(value_of("TS_environment"), "=PELMORAN", 9) == 0)
            tsEnvironment = TS_ENV_PELMORAN;
    } else if (starts_with(line, "TS_EnableIPAT", at)) {
        new_ts_tunables.enable_ipat = 1;
    } else if (starts_with(line, "TS_MigrateToTamrix", at)) {
        is_migration_refresh = 1;
    } else if (starts_with(line, "TS_MIRVA_version=", at)) {
        long long m = 0;
        if (parse_integer(value_of("TS_MIRVA_version="), m) && m >= -0x7FFFFFFFLL && m <= 0x7FFFFFFF)
            new_ts_tunables.mirva_version = static_cast<int>(m);
    } else if (starts_with(line, "Service Address=", at)) {
        const char *text = value_of("Service Address=");
        in_addr a;
        GSid_array &list = new_service_list[CurAdap];
        // Room is tested before adding, so addresses beyond what the list holds are dropped with
        // only a trace line. The instance is 0 until a Node of Service Address line sets it.
        if (inet_pton(AF_INET, text, &a) == 1 && list.last_id + 1 < TPSV_MAX_GROUP) {
            add_id_to_GSid_array(list, GSid_t{a.s_addr, 0});
            ccst_printf("read_machines", "converted address=%s(%x)\n", text, ntohl(a.s_addr));
        } else {
            ccst_printf("read_machines", "unsucessfully converted address=%s\n", text);
        }
    } else if (starts_with(line, "Node of Service Address=", at)) {
        long long node = 0;
        // -1 is allowed and is stored in the unsigned instance as 0xFFFFFFFF. The number goes to
        // the address added last, so this line has to follow its Service Address line.
        if (!parse_integer(value_of("Node of Service Address="), node) || node < -1 || node > 0x7FFFFFFF) {
            print_error("read_machines", 264, progname, offset_number(), l);
        } else if (!GSid_array_is_empty(new_service_list[CurAdap])) {
            GSid_array &list = new_service_list[CurAdap];
            ccst_printf("read_machines", "Node number: %d\n", static_cast<int>(node));
            list.id[list.last_id].instance = static_cast<uint32_t>(node);
        }
    } else if (starts_with(line, "TpSvSeCStatus=", at)) {
        security(line, value_of("TpSvSeCStatus="));
    }
}

void Reading::network_name(const std::string &line)
{
    const std::vector<std::string> w = words_of(line.c_str() + strlen("Network Name"));
    const std::string name = w.empty() ? std::string() : w[0];
    // Tested before CurAdap is set, so no per-offset array is indexed past its end. stop ends the
    // reading here, and defined_offsets at the limit plus 1 shows that the list named too many
    // networks.
    if (defined_offsets >= TPSV_MAX_OFFSETS) {
        char detail[48] = {};
        set_text(detail, name);
        int limit = TPSV_MAX_OFFSETS;
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_OFF_LIMIT_ER, FFDC_ERROR, &eid, nullptr, 2,
                     static_cast<int>(sizeof detail), detail, 4, &limit);
        print_error("read_machines", 60, progname, offset_number(), name.c_str(), static_cast<long>(limit), eid);
        defined_offsets = TPSV_MAX_OFFSETS + 1;
        stop = true;
        return;
    }
    CurAdap = defined_offsets++;
    set_text(new_netname[CurAdap], name);
    // A missing or overlong name would leave an offset that looks unused, or one that
    // two networks share: the list is refused.
    if (name.empty() || too_long(new_netname[CurAdap], name))
        parse_error(line);
    print_imsg(767, progname, offset_number(), new_netname[CurAdap]);
    // Names have to be unique because a refresh matches old and new networks by name. The break
    // reports a name once, however often it came before.
    for (int o = 0; o < CurAdap; ++o) {
        if (strcmp(new_netname[o], new_netname[CurAdap]) != 0)
            continue;
        char detail[48] = {};
        set_text(detail, new_netname[CurAdap]);
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_DUPNETNAME_ER, FFDC_ERROR, &eid, nullptr, 1,
                     static_cast<int>(strlen(detail)), detail);
        print_error("read_machines", 251, progname, offset_number(), new_netname[CurAdap], eid);
        ++errors;
        break;
    }
}

void Reading::network_type(const std::string &line)
{
    const std::vector<std::string> w = words_of(line.c_str() + strlen("Network Type"));
    if (w.empty())
        return;
    set_text(new_nettype[CurAdap], w[0]);
    if (too_long(new_nettype[CurAdap], w[0]))
        parse_error(line);
}

int by_realm(int wolq, int mirva, int cluster)
{
    return tsRealm == TS_REALM_MIRVA ? mirva : tsRealm == TS_REALM_CLUSTER ? cluster : wolq;
}

// The address of a dotted address or a host name; false after 2523-056.
bool resolve(const std::string &text, uint32_t &address, std::string &name)
{
    in_addr a;
    // For a dotted address the host name is looked up only when info or debug printing is on, and
    // it is cut at its first dot: a.b.c becomes a. A failed lookup is no error; name keeps the
    // text it came with.
    if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
        address = a.s_addr;
        if (print_info_flag || print_debug_flag) {
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_addr = a;
            char host[NI_MAXHOST];
            if (getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                            NI_NAMEREQD) == 0) {
                name = host;
                const size_t dot = name.find('.');
                if (dot != std::string::npos)
                    name.resize(dot);
            }
        }
        return true;
    }
    addrinfo hints = {};
    // AF_INET makes the copy into a sockaddr_in below fit, and naming one socket type avoids
    // getting the same address back once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(text.c_str(), nullptr, &hints, &res);
    if (rc == EAI_AGAIN) {
        print_imsg(588, progname, offset_number(), text.c_str(), static_cast<long>(rc));
        rc = getaddrinfo(text.c_str(), nullptr, &hints, &res);
    }
    if (rc == 0 && res != nullptr) {
        sockaddr_in sa;
        memcpy(&sa, res->ai_addr, sizeof sa);
        address = sa.sin_addr.s_addr;
        freeaddrinfo(res);
        return true;
    }
    if (res != nullptr)
        freeaddrinfo(res);
    print_error("read_machines", 57, progname, offset_number(), text.c_str(), static_cast<long>(rc));
    return false;
}

void Reading::adapter(const std::string &line)
{
    const std::vector<std::string> w = words_of(line.c_str());
    // A line of nothing but blanks also ends here as an error, as read_machines skips just the
    // empty ones.
    if (w.size() < 3) {
        parse_error(line);
        return;
    }
    const std::string &node_text = w[0], &interface_name = w[1], &address_text = w[2];
    const std::string device = w.size() > 3 ? w[3] : std::string();
    // A line with one of these in place of the address is passed over without an error, before the
    // node number is checked or the node is entered in refresh_nodes_map.
    if (address_text == "." || address_text == "*" || address_text == "-")
        return;
    long long node = -1;
    adapter_config_t fields;
    // The range has to be tested before the cast and before the node marks its place in the map.
    // parse_integer comes first, since node is meaningful only when it succeeds.
    if (!parse_integer(node_text.c_str(), node) || node < 0 || node >= TPSV_MAX_NODES ||
        too_long(fields.type, interface_name) || too_long(fields.name, address_text) ||
        too_long(fields.devName, device)) {
        parse_error(line);
        return;
    }
    const int n = static_cast<int>(node);
    // A full network is reported here as a bad line, because adapter_info_array_t_insert would
    // assert.
    if (entries_in_one_offset(new_configuration, CurAdap) >= TPSV_MAX_ADAPTERS_PER_OFFSET) {
        parse_error(line);
        return;
    }
    add_node_to_bitmap(n, refresh_nodes_map);

    // Counted, but the line is not given up: its address is still checked, so one run reports
    // those errors too. The record is filed as well, in a list that is refused at the end.
    if (get_adapter_config_t_by_node(new_configuration, CurAdap, n) != nullptr) {
        char type[10] = {};
        set_text(type, interface_name);
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", by_realm(TS_QVNODEDUP_ER, TS_MVNODEDUP_ER, TS_ZTNODEDUP_ER),
                     FFDC_ERROR, &eid, nullptr, 2, 10, type, 4, &n);
        print_error("read_machines", 56, progname, offset_number(), line.c_str(), eid);
        ++errors;
    }

    uint32_t address = 0;
    std::string name = address_text;
    // Without an address there is no record to file. The log detail is a fixed 15 bytes, filled up
    // with zeros.
    if (!resolve(address_text, address, name)) {
        char text[15] = {};
        memcpy(text, address_text.data(), address_text.size() < 15 ? address_text.size() : 15);
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_IPADDR_ER, FFDC_ERROR, &eid, nullptr, 2, 15, text, 4, &n);
        print_error("read_machines", 59, progname, offset_number(), address_text.c_str(), offset_number(),
                    static_cast<long>(n), eid);
        ++errors;
        return;
    }

    char dotted[16];
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    // Covers the networks read so far and the current one; the new record is filed only afterwards
    // and cannot match itself. The break ends one network's search, so an address is reported at
    // most once per network.
    for (int o = 0; o <= CurAdap; ++o) {
        int cursor = 0;
        for (const adapter_config_t *r = get_first_adapter_config_t(new_configuration, o, cursor); r != nullptr;
             r = get_next_adapter_config_t(new_configuration, o, cursor)) {
            if (r->addr != address)
                continue;
            const int other = r->node_number;
            char text[15] = {};
            memcpy(text, dotted, strnlen(dotted, 15));
            fc_eid_t eid;
            print_errlog(__FILE_NAME__, __LINE__, "1.1", by_realm(TS_QVIPDUP_ER, TS_MVIPDUP_ER, TS_ZTIPDUP_ER),
                         FFDC_ERROR, &eid, nullptr, 2, 4, &other, 15, text);
            print_error("read_machines", 58, progname, offset_number(), static_cast<long>(other), dotted, eid);
            ++errors;
            break;
        }
    }

    print_imsg(589, progname, offset_number(), static_cast<long>(n), offset_number(), interface_name.c_str(), dotted);
    if (n > max_node)
        max_node = n;
    fill_and_insert_adapter_config_t(new_configuration, CurAdap, n, address, interface_name.c_str(), name.c_str(),
                                     device.c_str());
}

// ---- the header -----------------------------------------------------------------------

// "<key><digits>" with optional blanks before the number and after it; the number fits
// 32 bits.
bool header_value(const std::string &line, const char *key, uint32_t &out)
{
    if (!starts_with(line, key))
        return false;
    // Trailing blanks are removed because parse_integer refuses them: "*configId= 12 " gives 12.
    // The upper limit is tested before the value is narrowed, and out changes only on success.
    std::string rest = line.substr(strlen(key));
    while (!rest.empty() && is_blank(rest.back()))
        rest.pop_back();
    long long v = 0;
    if (!parse_integer(rest.c_str(), v) || v < 0 || v > 0xFFFFFFFFLL)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Reads one header line of the list; reports one that is not there, with a dump of what
// was read of it.
bool header_line(const char *key, uint32_t &out, int not_converted, int not_found)
{
    std::string line;
    bool eof = false;
    const Got g = read_line(fp, line, &eof);
    if (g == Got::Line && header_value(line, key, out))
        return true;
    const long rc = g == Got::End ? -1 : 0;
    // ferror tells a failed read, where errno is worth reporting, from a line that is missing or
    // malformed.
    if (ferror(fp) != 0)
        print_imsg(739, progname, offset_number(), __FILE_NAME__, static_cast<long>(__LINE__), "fscanf", rc,
                   static_cast<long>(errno));
    else
        print_imsg(738, progname, offset_number(), __FILE_NAME__, static_cast<long>(__LINE__), "fscanf", rc);
    print_imsg(not_converted, progname, offset_number(), static_cast<const void *>(line.data()));
    dump_mem(line.data(), line.size());
    print_error("read_machines", not_found, progname, offset_number());
    return false;
}

// The back-level form: the instance and the id in a file of their own.
bool read_instance_file(uint32_t &instance, uint32_t &id)
{
    const char *path = getenv("HB_MACHINES_INST");
    FILE *f = path != nullptr ? fopen(path, "r") : nullptr;
    if (f == nullptr) {
        const char *shown = path != nullptr ? path : "";
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_MACHLIST_ER, FFDC_ERROR, &eid, nullptr, 1,
                     static_cast<int>(strlen(shown) < 100 ? strlen(shown) : 100), shown);
        print_error("read_machines", 52, progname, offset_number(), shown, eid);
        return false;
    }
    std::string line;
    bool eof = false;
    // The two lines have to come in this order, and here their keys carry no star. instance may
    // already be changed when the id line fails.
    bool ok = read_line(f, line, &eof) == Got::Line && header_value(line, "InstanceNumber=", instance);
    if (!ok)
        print_info_routine("read_machines", "Could not read the instance number from file %s\n", path);
    if (ok) {
        ok = read_line(f, line, &eof) == Got::Line && header_value(line, "configId=", id);
        if (!ok)
            print_info_routine("read_machines", "Could not read the instance Id from file %s\n", path);
    }
    fclose(f);
    if (ok) {
        tsRealm = TS_REALM_MIRVA;
        new_ts_tunables.enable_ipat = 1;
        print_imsg(757, progname, offset_number(), path);
    }
    return ok;
}

// Opens the list and reads its header, at most four times in a row: 0 with the list
// open after its header, else the reader's result.
int read_header(uint32_t &id)
{
    // Each attempt opens the list anew. A list that cannot be opened ends the loop at once; only a
    // bad header is tried again.
    for (int attempt = 0; attempt < kHeaderAttempts; ++attempt) {
        if (find_and_open_machlist_file("r") != 0)
            return 1;
        std::string line;
        bool eof = false;
        // The instance line first; without one, the back-level instance file.
        const long start = ftell(fp);
        const Got g = read_line(fp, line, &eof);
        if (g == Got::Line && header_value(line, "*InstanceNumber=", newInstance)) {
            if (header_line("*configId=", id, 741, 154))
                return 0;
        } else if (getenv("HB_MACHINES_INST") != nullptr) {
            if (read_instance_file(newInstance, id)) {
                // The line read above belongs to the body of the list, so the reading goes back to
                // before it.
                fseek(fp, start, SEEK_SET); // the list then has no header lines
                return 0;
            }
        } else {
            // The same line is read again through header_line for its messages and dump; the
            // result is not used and the attempt counts as failed.
            fseek(fp, start, SEEK_SET);
            header_line("*InstanceNumber=", newInstance, 740, 153);
        }
        close_list();
    }
    return 1;
}

} // namespace

int find_and_open_machlist_file(const char *mode)
{
    // HB_MACHINES_LIST wins, then machines.lst in HB_RUNDIR, then machines.lst in the working
    // directory. A slash is added only when missing: /run/x gives /run/x/machines.lst.
    const char *list = getenv("HB_MACHINES_LIST");
    std::string path;
    if (list != nullptr) {
        path = list;
    } else {
        print_imsg(585, progname, offset_number(), "HB_MACHINES_LIST");
        const char *rundir = getenv("HB_RUNDIR");
        if (rundir != nullptr) {
            path = rundir;
            if (path.empty() || path.back() != '/')
                path += '/';
            path += "machines.lst";
        } else {
            print_imsg(585, progname, offset_number(), "HB_RUNDIR");
            path = "machines.lst";
        }
    }
    snprintf(machlist, sizeof machlist, "%s", path.c_str());
    print_imsg(586, progname, offset_number(), machlist);
    // A path that does not fit is not opened under a cut name.
    fp = path.size() < sizeof machlist ? fopen(machlist, mode) : nullptr;
    if (fp != nullptr) {
        // The name is removed only after the open; the stream stays readable until it is closed.
        if (unlink_flag)
            unlink(machlist);
        return 0;
    }
    fc_eid_t eid;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_MACHLIST_ER, FFDC_ERROR, &eid, nullptr, 1,
                 static_cast<int>(strnlen(machlist, 100)), machlist);
    print_error("find_and_open_machlist_file", 52, progname, offset_number(), machlist, eid);
    return -1;
}

int read_machines(int refresh)
{
    if (is_in_quiescent_state())
        return 10;
    // Has to come before read_header, which sets it to 1 when the instance file is used.
    new_ts_tunables.enable_ipat = 0;

    uint32_t id = 0;
    if (const int r = read_header(id); r != 0)
        return r;

    if (!refresh) {
        machinesId = machinesIdTmp = id;
    } else if (id != machinesId) {
        // A changed id refuses the refresh for WOLQ, and for CLUSTER unless the present id is 1:
        // from 1 to 5 passes, from 7 to 5 does not. tsRealm does not yet reflect a realm line of
        // this list, as its body is still unread. An accepted id goes only to machinesIdTmp.
        if (tsRealm == TS_REALM_WOLQ || (tsRealm == TS_REALM_CLUSTER && machinesId != 1)) {
            fc_eid_t eid;
            print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_REFRESH_ER, FFDC_ERROR, &eid, nullptr, 0);
            print_error("read_machines", 155, progname, offset_number(), static_cast<unsigned long>(id),
                        static_cast<unsigned long>(machinesId), eid);
            close_list();
            return 1;
        }
        machinesIdTmp = id;
    }
    // initialize_refresh has not run yet, so an unchanged list can end here without an undo.
    if (refresh && newInstance == machinesInst && secCheckLatestKey()) {
        print_imsg(717, progname, offset_number());
        close_list();
        return 10;
    }

    // From here on the former configuration is set aside, so a refresh that fails has to go
    // through undo_initialize_refresh.
    initialize_refresh();
    max_node = -1;
    if (!refresh) {
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            adapter_enabled[o] = adapter_control[o] = 0;
            if (am_group.is_entry_allocated(o))
                am_group[o].in_use = 0;
        }
    }
    defined_offsets = 0;
    securityErrorMustExit = 0;
    machines_security_on = 0;

    Reading r;
    r.refresh = refresh;
    std::string line;
    bool eof = false;
    // stop is tested before the read, so nothing more is taken from the list once the network
    // limit is hit.
    for (Got g; !r.stop && (g = read_line(fp, line, &eof)) != Got::End;) {
        if (g == Got::TooLong) {
            r.line_too_long(line);
            if (eof)
                break;
            continue;
        }
        if (line.empty())
            continue;
        // The order of the tests matters: lines starting with *! have to be recognized before
        // other lines starting with a star are skipped as comments. What fits no kind is taken for
        // an adapter line, where too few words or a bad node number is a parse error.
        if (starts_with(line, "TS_Frequency=") || starts_with(line, "TS_Sensitivity=") ||
            starts_with(line, "TS_FixedPriority=") || starts_with(line, "TS_LogLength="))
            r.tunable(line);
        else if (starts_with(line, "*!"))
            r.keyword(line);
        else if (starts_with(line, "Network Name"))
            r.network_name(line);
        else if (starts_with(line, "Network Type"))
            r.network_type(line);
        else if (line[0] == '*')
            continue;
        else
            r.adapter(line);
    }
    close_list();
    // Reported only: without other errors the list is still accepted.
    if (max_node == -1)
        print_error("read_machines", 61, progname, offset_number());

    // At start-up there is no earlier configuration to go back to, so only a refresh is undone.
    if (r.errors > 0) {
        if (refresh)
            undo_initialize_refresh();
        return 3;
    }
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const adapter_config_t *mine = get_adapter_config_t_by_node(new_configuration, o, my_node_number);
        if (mine == nullptr)
            continue;
        char dotted[16];
        inet_ntop(AF_INET, &mine->addr, dotted, sizeof dotted);
        print_imsg(587, progname, static_cast<long>(o), static_cast<long>(o), mine->name, dotted);
    }
    // Reached only for an accepted list, so secStatus is not called for a refused one.
    if (!securityErrorMustExit)
        secStatus(refresh, machines_security_on);
    CurAdap = 0;
    return 0;
}
