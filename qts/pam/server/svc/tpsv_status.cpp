// The status report, in its long form (catalog texts, for people) and its key-value
// form (fixed texts, for programs). Both only read the daemon's state of the moment.
// Every line fits the requester's 137 columns: names are shown within their fields and
// a client list is laid out 64 columns wide.
#include <tpsv_catalog.h>
#include <tpsv_client.h>
#include <cu_clock.h>
#include <tpsv_config_records.h>
#include <tpsv_format.h>
#include <tpsv_nim_control.h>
#include <tpsv_security.h>
#include <tpsv_tunable.h>
#include <tpsv_globals.h>
#include <tpsv_lookup.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_packet.h>
#include <tpsv_print.h>
#include <tpsv_refresh_config.h>
#include <tpsv_state.h>
#include <tpsv_svc.h>

#include <dae.h>

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>

// Builds the report in one pass over the daemon's state: svc_status prints the header, then
// adapters, clients, tunables, security, memory, refresh state and reachability. Form 1 goes
// through put_catalog and numbered messages, form 0 through put and fixed keys, and both end in
// tpsv_status_sink, so replacing that pointer redirects the whole text. The key-value lines are an
// interface to other programs, so their spelling and punctuation matter. The flush pointer is
// called after the header and once more at the end.
int (*tpsv_status_sink)(const char *text) = dae_inform_puts;
int (*tpsv_status_flush)() = dae_inform_flush;

namespace {

// The widest client command name the long form shows, so that one client still fits a
// 64-column line ("%*s(%6d) " adds 9).
constexpr int kClientNameWidth = 55;
// The key-value form's client line keeps within 137 columns.
constexpr int kClientNameKeyValue = 95;

void put(const char *format, ...) __attribute__((format(printf, 1, 2)));
void put(const char *format, ...)
{
    // Longer text is cut at 1023 characters by vsnprintf, never overrun.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    tpsv_status_sink(text);
}

// Catalog message n filled with typed arguments.
template <class... A> std::string catalog_text(int n, A... args)
{
    // The extra element keeps the array from having size zero when a message takes no arguments;
    // the count passed on leaves it out.
    const tpsv_fmt::Arg a[sizeof...(A) + 1] = {tpsv_fmt::make_arg(args)...};
    char text[1024];
    tpsv_fmt::format(text, sizeof text, getmsg_tpsv_daemon(n), a, static_cast<int>(sizeof...(A)));
    return text;
}

template <class... A> void put_catalog(int n, A... args)
{
    tpsv_status_sink(catalog_text(n, args...).c_str());
}

std::string dotted(uint32_t address)
{
    char text[16];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The subsystem name as the controller knows it, asked until one answer came.
const std::string &subsystem_name()
{
    static std::string name;
    static bool known = false;
    if (!known) {
        // The name comes back as allocated memory, so it is copied and freed. A null answer is not
        // remembered, and the next report asks again.
        if (char *n = dae_subsysname()) {
            name = n;
            free(n);
            known = true;
        }
    }
    return name;
}

// The first 8 characters of the monitored-adapter entry of the address, "..." for none.
std::string interface_name_of(uint32_t address)
{
    const uint16_t index = mon_adapters_index_by_address(address);
    const char *type = index != 65535 ? mon_adapters_type(index) : nullptr;
    if (type == nullptr)
        return "...";
    // strnlen stops at 8 characters, so a name that fills the field without a terminator is still
    // read within bounds.
    return std::string(type, strnlen(type, 8));
}

node_bitmap reachable_bitmap()
{
    node_bitmap b;
    clear_bitmap(b);
    array_to_bitmap(TPSV_MAX_NODES, last_reachable_nodes, b);
    return b;
}

void adapter_long(int k)
{
    server_state &s = am_group[k];
    const char *name = netname[k];
    // last_node and last_id are last indexes, not counts. A new record with last_node -1 therefore
    // shows 1 defined, and one with last_node 3 shows 5.
    const int defd = s.all_nodes.last_node + 2, mbrs = s.my_group.last_id + 1;
    const std::string ifname = interface_name_of(s.myself.address);
    if (adapter_enabled[k]) {
        // Any group status other than stable shows as U; D is kept for a disabled adapter.
        const char state = s.my_gstatus == Hb_Group_Stable ? 'S' : 'U';
        // The precision in each text field cuts long names, so the columns stay aligned; with
        // numbers that fit their fields the line is 64 columns wide.
        put("%-14.14s [%2d] %4d %4d  %c %-15.15s %-15.15s\n", name, k, defd, mbrs, state, dotted(s.my_id.address).c_str(),
            dotted(s.my_gid.address).c_str());
        // The configured address gets a line of its own just when the adapter runs under a
        // different one.
        if (s.my_id.address != s.myself.defined)
            put("%-14.14s [%2d]             (%-15.15s)\n", name, k, dotted(s.myself.defined).c_str());
        // A non-zero instance prints as ten columns, such as 0x0000002a, so the six blanks after
        // it put the group's instance right under the group's address.
        put("%-14.14s [%2d] %-12.12s %#8.8x      %#8.8x\n", name, k, ifname.c_str(), s.my_id.instance,
            s.my_gid.instance);
    } else {
        put("%-14.14s [%2d] %4d %4d  %c %-15.15s\n", name, k, defd, mbrs, 'D', dotted(s.myself.address).c_str());
        put("%-14.14s [%2d] %-12.12s\n", name, k, ifname.c_str());
    }
    put_catalog(816, static_cast<int>(s.Thbeat_send_interval.tv_sec), s.FIBRILLATE);
    // The keys in adapter_key_value name these slots: 0 and 1 sent, 2 and 3 received, 4 and 5 send
    // errors, 6 dropped, 7 and 8 missed heartbeats, current and total. The messages take them in
    // another order, so a change of slot must be followed in both forms.
    long long c[9] = {};
    long pid = 0;
    // When no statistics are found for the address, the whole block is left out rather than shown
    // as zeros.
    if (nim_statistics_by_address(s.myself.address, c, &pid)) {
        put_catalog(817, c[8], c[7]);
        put_catalog(843, c[0], c[1], c[4], c[5]);
        put_catalog(844, c[2], c[3], c[6]);
        put_catalog(845, pid);
    }
}

void adapter_key_value(int k)
{
    server_state &s = am_group[k];
    const char *n = netname[k];
    const int defd = s.all_nodes.last_node + 2, mbrs = s.my_group.last_id + 1;
    const std::string ifname = interface_name_of(s.myself.address);
    put("Network_Name:%s,Indx:%d\n", n, k);
    if (adapter_enabled[k]) {
        const char state = s.my_gstatus == Hb_Group_Stable ? 'S' : 'U';
        put("Network_Name:%s,Defd:%d\nNetwork_Name:%s,Mbrs:%d\nNetwork_Name:%s,St:%c\n", n, defd, n, mbrs, n, state);
        put("Network_Name:%s,Adapter_ID_Addr:%s\nNetwork_Name:%s,Adapter_ID_Inst:%#8.8x\n", n,
            dotted(s.my_id.address).c_str(), n, s.my_id.instance);
        put("Network_Name:%s,Group_ID_Addr:%s\nNetwork_Name:%s,Group_ID_Inst:%#8.8x\n", n,
            dotted(s.my_gid.address).c_str(), n, s.my_gid.instance);
        if (s.my_id.address != s.myself.defined)
            put("Network_Name:%s,Adapter_IP_defined:%s\n", n, dotted(s.myself.defined).c_str());
        put("Network_Name:%s,Interface_Name:%s\n", n, ifname.c_str());
    } else {
        // A disabled adapter uses the keys Nodes_Defined and Nodes_In_Group where an enabled one
        // uses Defd and Mbrs, so a reading program has to know both pairs.
        put("Network_Name:%s,Nodes_Defined:%d\nNetwork_Name:%s,Nodes_In_Group:%d\nNetwork_Name:%s,St:%c\n", n, defd, n,
            mbrs, n, 'D');
        put("Network_Name:%s,Adapter_ID_Addr:%s\nNetwork_Name:%s,Interface_Name:%s\n", n,
            dotted(s.myself.address).c_str(), n, ifname.c_str());
    }
    put("Network_Name:%s,HB_Interval:%d\nNetwork_Name:%s,Sensitivity:%d\n", n, static_cast<int>(s.Thbeat_send_interval.tv_sec),
        n, s.FIBRILLATE);
    long long c[9] = {};
    long pid = 0;
    if (nim_statistics_by_address(s.myself.address, c, &pid)) {
        // The statistics lines have a period after the network name and a blank after the colon,
        // unlike the comma form above; parsers depend on this.
        put("Network_Name:%s. Missed_hbs_total: %lld\nNetwork_Name:%s. Missed_hbs_curr: %lld\n", n, c[8], n, c[7]);
        put("Network_Name:%s. Pack_sent: %lld\nNetwork_Name:%s. Pack_icmp_sent: %lld\n", n, c[0], n, c[1]);
        put("Network_Name:%s. Pack_error_sent: %lld\nNetwork_Name:%s. Pack_mbuf_err: %lld\n", n, c[4], n, c[5]);
        put("Network_Name:%s. Pack_rcvd: %lld\nNetwork_Name:%s. Pack_icmp_rcvd: %lld\n", n, c[2], n, c[3]);
        put("Network_Name:%s. Pack_dropped: %lld\n", n, c[6]);
        put("Network_Name:%s. PID:%d\n", n, static_cast<int>(pid));
    }
}

void clients(int form)
{
    const std::vector<tpsv_client_brief> list = mon_clients_brief();
    // With no clients nothing is printed in either form, so a missing Num_Local_Client means zero.
    if (list.empty())
        return;
    const int n = static_cast<int>(list.size());
    if (form == 0) {
        put("Num_Local_Client:%d\n", n);
        // The fixed text takes 13 and 18 columns; with 95 for the name and a ten-digit process id
        // the line reaches 136.
        for (const tpsv_client_brief &c : list)
            put("Local_Client:%.*s,Local_Client_PID:%d\n", kClientNameKeyValue, c.command.c_str(),
                static_cast<int>(c.pid));
        return;
    }
    int w = 0;
    for (const tpsv_client_brief &c : list)
        w = std::max(w, static_cast<int>(std::min<size_t>(c.command.size(), kClientNameWidth)));
    // Each client takes the widest name plus 9 columns. For a width of 7 that makes 64 / 16 = 4
    // per line, and for the largest width, 55, exactly 1, so the remainders below never divide by
    // zero.
    const int per_line = std::max(1, 64 / (w + 9));
    if (n == 1)
        put_catalog(818);
    else
        put_catalog(819, n);
    for (int i = 1; i <= n; ++i) {
        const tpsv_client_brief &c = list[static_cast<size_t>(i - 1)];
        const std::string name = c.command.substr(0, kClientNameWidth);
        put(i % per_line == 0 ? "%*s(%6d)\n" : "%*s(%6d) ", w, name.c_str(), static_cast<int>(c.pid));
    }
    // Closes a last line that is not full: 6 clients at 4 per line leave 2 on the second line,
    // while after 8 the loop has already written the newline.
    if (n % per_line != 0)
        put("\n");
}

} // namespace

void svc_status_print_adapter(int form)
{
    if (form == 1)
        put_catalog(815);
    // CurAdap is shared by the daemon, so the caller's value is put back after the loop; otherwise
    // the caller would go on with the last reported offset.
    const int saved = CurAdap;
    for (int k = 0; k < TPSV_MAX_OFFSETS; ++k) {
        if (!adapter_control[k])
            continue;
        CurAdap = k;
        if (form == 1)
            adapter_long(k);
        else
            adapter_key_value(k);
    }
    CurAdap = saved;
}

void svc_status_print_node_reachability_bitmap()
{
    const node_bitmap up = reachable_bitmap();
    put("Num_Node_Config:%d\n", configured_nodes_bitmap.num_set);
    put("Num_Node_Up:%d\n", up.num_set);
    const int highest = up.last_set;
    // One line covers 200 nodes, which is 25 whole bytes or 50 hex digits, so a line starts on a
    // byte boundary. With 250 as the highest node, the first line holds bytes 0 to 24 and the
    // second bytes 25 to 31. If no node is up and highest is negative, no line is printed.
    for (int s = 0; highest >= 0 && s <= highest; s += 200) {
        std::string bytes;
        const int last_byte = std::min(highest, s + 199) / 8;
        for (int b = s / 8; b <= last_byte; ++b) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02X", up.bitmap[b]);
            bytes += hex;
        }
        put("Reachable_Node_%04d:%s\n", s, bytes.c_str());
    }
}

void svc_status_print_node_reachability_info()
{
    const node_bitmap up = reachable_bitmap();
    node_bitmap down;
    clear_bitmap(down);
    // Down means configured but not reachable. A reachable node that is not configured still
    // counts as up, so the two counts need not add up to the number configured.
    for (int n = first_node_in_bitmap(configured_nodes_bitmap); n < TPSV_MAX_NODES;
         n = next_node_in_bitmap(configured_nodes_bitmap, n))
        if (!node_is_in_bitmap(n, up))
            add_node_to_bitmap(n, down);
    put_catalog(838, up.num_set, down.num_set);
    // The shorter list is shown, and the up list on a tie. If one side is empty, that is the side
    // chosen, and the function returns after the counts: with 12 up and 0 down no nodes are
    // listed.
    const bool list_up = up.num_set <= down.num_set;
    const node_bitmap &shown = list_up ? up : down;
    if (shown.num_set == 0)
        return;
    // The loop below stops at the first null entry, so the array must start out zeroed. The
    // strings that nodes_to_string leaves here belong to this function, which frees each one after
    // printing it.
    char *lines[20] = {};
    nodes_to_string(shown, lines);
    for (int i = 0; lines[i] != nullptr; ++i) {
        // The first line goes into message 839 for up or 840 for down; further lines are just
        // indented.
        if (i == 0)
            put_catalog(list_up ? 839 : 840, static_cast<const char *>(lines[i]));
        else
            put("    %s\n", lines[i]);
        ccst_free(lines[i]);
    }
}

void svc_status(int form)
{
    const std::string &subsystem = subsystem_name();
    if (form == 1)
        put_catalog(814, subsystem.c_str(), static_cast<const char *>(group_name), static_cast<int>(getpid()));
    else
        put("Subsystem:%s\nGroup:%s\nPID:%d\nStatus:active\n", subsystem.c_str(), group_name, static_cast<int>(getpid()));
    tpsv_status_flush();

    svc_status_print_adapter(form);

    if (defined_offsets > TPSV_MAX_OFFSETS) {
        if (form == 1)
            put_catalog(842);
        else
            put("Limit_Exceed\n");
    }

    clients(form);

    // In the tunables -1 stands for not set; the report then shows 1 for the frequency and
    // FIBRILLATE for the sensitivity.
    const int frequency = new_ts_tunables.frequency != -1 ? new_ts_tunables.frequency : 1;
    const int sensitivity = new_ts_tunables.sensitivity != -1 ? new_ts_tunables.sensitivity : FIBRILLATE;
    if (form == 1) {
        put_catalog(823, static_cast<int>(machinesInst));
        put_catalog(824, frequency, sensitivity);
    } else {
        put("Configuration_Instance:%d\nDefault_HB_Interval:%d\nDefault_Sensitivity:%d\n", static_cast<int>(machinesInst),
            frequency, sensitivity);
    }

    // Looks for node 0's address offset by offset and reports the first known one; the break keeps
    // it to a single line even if several networks have one.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const uint32_t cws = lookup_adapter_address(0, o);
        if (cws == UNKNOWN_IP_ADDR)
            continue;
        if (form == 1)
            put_catalog(825, dotted(cws).c_str());
        else
            put("Control_Workstation_IP:%s\n", dotted(cws).c_str());
        break;
    }

    const int key_version = secSVCStatus();
    if (key_version >= 1) {
        if (form == 1)
            put_catalog(826, key_version);
        else
            put("Daemon_Employs_Security:%d\n", key_version);
    } else {
        // The key differs from the one used when a key version is present, so a program has to
        // look for both names.
        if (form == 1)
            put_catalog(827);
        else
            put("Daemon_Employs_DCE_Security:0\n");
    }

    int pin_flags = 0;
    long text_size = 0, static_size = 0, dynamic_size = 0;
    tpsv_pin_mem_status(&pin_flags, &text_size, &static_size, &dynamic_size);
    if (form == 1) {
        // Message 836 takes four texts at fixed positions, so a part that does not apply is passed
        // as an empty string. With pin_flags 5, bits 1 and 4 are set: messages 833 and 835 are
        // filled in and the other two are empty.
        const std::string none = pin_flags == 0 ? catalog_text(832) : "";
        const std::string text = (pin_flags & 1) ? catalog_text(833) : "";
        const std::string data = (pin_flags & 2) ? catalog_text(834) : "";
        const std::string stack = (pin_flags & 4) ? catalog_text(835) : "";
        put_catalog(836, none.c_str(), text.c_str(), data.c_str(), stack.c_str(), text_size, static_size, dynamic_size,
                    static_cast<long>(memchunks.load()));
    } else {
        // Some of these keys are followed by an equals sign and others by a colon, and a reading
        // program has to accept both.
        put("Pin_flags=%d\nText_segment_size=%d\nStatic_data_segment_size:%d\nDynamic_data_segment_size=%d\n"
            "Num_Outstanding_Malloc:%d\n",
            pin_flags, static_cast<int>(text_size), static_cast<int>(static_size), static_cast<int>(dynamic_size),
            memchunks.load());
    }

    rusage use;
    // If the call fails, the usage lines are left out and the report goes on.
    if (getrusage(RUSAGE_SELF, &use) == 0) {
        if (form == 1)
            put_catalog(837, static_cast<long>(use.ru_utime.tv_sec), static_cast<long>(use.ru_stime.tv_sec),
                        static_cast<long>(use.ru_majflt), static_cast<long>(use.ru_nswap));
        else
            put("User_Time:%d\nSystem_Time:%d\nNum_Page_Faults:%d\nNum_Swapped_Out:%d\n",
                static_cast<int>(use.ru_utime.tv_sec), static_cast<int>(use.ru_stime.tv_sec),
                static_cast<int>(use.ru_majflt), static_cast<int>(use.ru_nswap));
    }

    const bool quiescent = is_in_quiescent_state() != 0;
    if (form == 1) {
        // The long form mentions a quiet period or grace period just while it lasts, whereas the
        // key-value form always writes the key, with 0 for no.
        if (quiescent) {
            put_catalog(828);
            put_catalog(831, static_cast<int>(newInstance));
        }
    } else if (quiescent) {
        put("In_Refresh_Quies_Period:1,Next_Configuration_Instance:%d\n", static_cast<int>(newInstance));
    } else {
        put("In_Refresh_Quies_Period:0\n");
    }

    if (form == 1) {
        if (is_in_refresh_grace_period)
            put_catalog(829);
    } else {
        put("In_Refresh_Grace_Period:%d\n", is_in_refresh_grace_period ? 1 : 0);
    }

    if (hbSimDeath) {
        timeval now;
        GET_TIME_OF_DAY(now);
        const long period = static_cast<long>(Tsimdeath_interval.tv_sec);
        // Time since Tsimdeath is taken from the period and held at zero: with a period of 60
        // seconds, 45 seconds gone leaves 15, and 70 gone shows 0 instead of -10.
        const long remaining = std::max(0L, period - static_cast<long>(now.tv_sec - Tsimdeath.tv_sec));
        if (form == 1)
            put_catalog(830, static_cast<int>(period), static_cast<int>(remaining));
        else
            put("In_Simu_Down:1\nSimu_own_Period:%d\nSimu_Down_Remain:%d\n", static_cast<int>(period),
                static_cast<int>(remaining));
    } else if (form == 0) {
        put("In_Simu_Down:0\n");
    }

    const unsigned long invalid = numInvalidMesg;
    // A zero count prints nothing in either form, so programs must read a missing Invalid_Mesg as
    // zero.
    if (invalid > 0) {
        if (form == 1)
            put_catalog(841, static_cast<long>(invalid));
        else
            put("Invalid_Mesg:%d\n", static_cast<int>(invalid));
    }

    if (form == 1)
        svc_status_print_node_reachability_info();
    else
        svc_status_print_node_reachability_bitmap();
    // Sends what was written since the flush after the header; without it the rest of the report
    // could stay in the stream.
    tpsv_status_flush();
}
