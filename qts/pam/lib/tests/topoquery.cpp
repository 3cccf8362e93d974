// topoquery: a test program over libtopoapi that runs its queries and prints events, one
// line per item as key=value, for scripts to compare (the configuration in the form of
// tpsvclient's "config"). Test stage only (/usr/lib/zt-test).
//
//   topoquery config               the configuration, as "tpsvclient config" prints it
//   topoquery queries              every count, conversion and walk of the table
//   topoquery name HOST            the adapter of a host name
//   topoquery route NODE           the route from the segment (both readers) and from the daemon
//   topoquery keys                 the key segment's sequence and the keys' types and versions
//   topoquery events [--nodes | --adapters | --network N] [--name NAME] [--count N]
//                    [--seconds S] subscribes and prints every event (and the new
//                                  configuration after an update)
// A failed call prints "error call=NAME errno=N"; the exit status is 0, or 1 when the
// library could not be initialised (or an event read failed), 2 for a usage error.
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <topoapi.h>

namespace {

std::string ip(Hb_IP_address a)
{
    in_addr in;
    in.s_addr = a;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

// A value as tpsvclient writes it: in double quotes when it holds blanks, quotes or "=".
std::string kv(const char *key, const std::string &value)
{
    bool plain = !value.empty();
    for (char c : value)
        if (c == ' ' || c == '\t' || c == '"' || c == '=' || c == '\\')
            plain = false;
    if (plain)
        return std::string(key) + "=" + value;
    if (value.empty())
        return std::string(key) + "=";
    std::string out = std::string(key) + "=\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
std::string kv(const char *key, long value)
{
    return kv(key, std::to_string(value));
}

void line(const std::vector<std::string> &fields)
{
    std::string text;
    for (const std::string &f : fields)
        text += (text.empty() ? "" : " ") + f;
    printf("%s\n", text.c_str());
    fflush(stdout);
}

bool failed(const char *call)
{
    line({"error", kv("call", call), kv("errno", hb_get_errno())});
    return false;
}

// The table's dimensions, which no query names: the first node number and network
// offset that the conversion refuses as out of range (4) rather than unconfigured.
int max_nodes()
{
    Hb_Adapter_Number a;
    for (int n = 0; n < 2049; ++n)
        if (hb_get_adapter_number_by_node_number(static_cast<Hb_Node_Number>(n), 0, &a) != Hb_Success &&
            hb_get_errno() == HB_E_INVALID_ARGUMENT)
            return n;
    return 2049;
}
int adapters_per_node()
{
    Hb_Adapter_Number a;
    for (int k = 0; k < 16; ++k)
        if (hb_get_adapter_number_by_node_number(0, k, &a) != Hb_Success && hb_get_errno() == HB_E_INVALID_ARGUMENT)
            return k;
    return 16;
}

// Every configured adapter in ascending number.
std::vector<Hb_Adapter_Number> adapters()
{
    std::vector<Hb_Adapter_Number> out;
    Hb_Adapter_Number a;
    Hb_Cursor c;
    for (Hb_Rc rc = hb_get_first_configured_adapter_number(&a, &c); rc == Hb_Success;
         rc = hb_get_next_configured_adapter_number(&a, &c))
        out.push_back(a);
    return out;
}

std::vector<Hb_Network_Number> networks()
{
    std::vector<Hb_Network_Number> out;
    Hb_Network_Number n;
    Hb_Cursor c;
    for (Hb_Rc rc = hb_get_first_configured_network_number(&n, &c); rc == Hb_Success;
         rc = hb_get_next_configured_network_number(&n, &c))
        out.push_back(n);
    return out;
}

// The network whose walk holds the adapter (-1: none).
int network_of(Hb_Adapter_Number adapter)
{
    for (Hb_Network_Number n : networks()) {
        Hb_Adapter_Number a;
        Hb_Cursor c;
        for (Hb_Rc rc = hb_get_first_configured_adapter_in_network(n, &a, &c); rc == Hb_Success;
             rc = hb_get_next_configured_adapter_in_network(n, &a, &c))
            if (a == adapter)
                return n;
    }
    return -1;
}

bool print_config()
{
    Hb_Node_Number local;
    int count, nets;
    if (hb_get_my_node_number(&local) != Hb_Success)
        return failed("hb_get_my_node_number");
    if (hb_get_number_of_configured_adapters(&count) != Hb_Success)
        return failed("hb_get_number_of_configured_adapters");
    if (hb_get_number_of_configured_networks(&nets) != Hb_Success)
        return failed("hb_get_number_of_configured_networks");
    const int per = adapters_per_node();
    line({"config", kv("local_node", local), kv("adapters", count), kv("max_nodes", max_nodes()),
          kv("adapters_per_node", per), kv("networks", nets)});
    for (Hb_Adapter_Number a : adapters()) {
        Hb_IP_address address = 0;
        char type[9] = {};
        hb_get_adapter_address_by_number(a, &address);
        hb_get_adapter_type_by_number(a, type);
        line({"adapter", kv("number", a), kv("node", a / per), kv("offset", a % per), kv("address", ip(address)),
              kv("network", network_of(a)), kv("type", type)});
    }
    for (Hb_Network_Number n : networks()) {
        char name[48] = {}, type[16] = {};
        hb_get_network_name_by_number(n, name);
        hb_get_network_type_by_number(n, type);
        line({"network", kv("offset", n), kv("name", name), kv("type", type)});
    }
    return true;
}

bool print_queries()
{
    int nodes;
    if (hb_get_number_of_configured_nodes(&nodes) != Hb_Success)
        return failed("hb_get_number_of_configured_nodes");
    line({"nodes", kv("count", nodes)});
    Hb_Node_Number n;
    Hb_Cursor c;
    for (Hb_Rc rc = hb_get_first_configured_node_number(&n, &c); rc == Hb_Success;
         rc = hb_get_next_configured_node_number(&n, &c)) {
        int in_node = 0;
        hb_get_number_of_configured_adapters_in_node(n, &in_node);
        std::string list;
        Hb_Adapter_Number a;
        Hb_Cursor k;
        for (Hb_Rc r = hb_get_first_configured_adapter_in_node(n, &a, &k); r == Hb_Success;
             r = hb_get_next_configured_adapter_in_node(n, &a, &k))
            list += (list.empty() ? "" : ",") + std::to_string(a);
        line({"node", kv("number", n), kv("adapters", in_node), kv("list", list)});
    }
    for (Hb_Adapter_Number a : adapters()) {
        Hb_Node_Number node = -1;
        Hb_IP_address address = 0;
        Hb_Adapter_Number back = 0xFFFF;
        char host[1025] = {};
        hb_get_node_number_by_adapter_number(a, &node);
        hb_get_adapter_address_by_number(a, &address);
        hb_get_adapter_number_by_address(address, &back);
        const bool named = hb_get_adapter_name_by_number(a, host) == Hb_Success;
        line({"adapter", kv("number", a), kv("node", node), kv("by_address", back),
              kv("host", named ? std::string(host) : "errno" + std::to_string(hb_get_errno()))});
    }
    for (Hb_Network_Number net : networks()) {
        char name[48] = {};
        Hb_Network_Number back = -1;
        hb_get_network_name_by_number(net, name);
        hb_get_network_number_by_name(name, &back);
        line({"network", kv("offset", net), kv("by_name", back)});
    }
    return true;
}

bool print_name(const char *host)
{
    Hb_Adapter_Number a = 0;
    const Hb_Rc rc = hb_get_adapter_number_by_name(host, &a);
    line({"name", kv("host", host), kv("adapter", a), kv("errno", rc == Hb_Success ? 0 : hb_get_errno())});
    return true;
}

void print_route(const char *call, Hb_Node_Number node,
                 Hb_Rc (*read)(Hb_Node_Number, Hb_Source_Route *, uint16_t *))
{
    Hb_Source_Route r = {};
    uint16_t hops = 0;
    if (read(node, &r, &hops) != Hb_Success) {
        line({call, kv("node", node), kv("errno", hb_get_errno())});
        return;
    }
    std::string path;
    for (int k = 0; k < hops && k < 11; ++k)
        path += (k ? "," : "") + ip(r.address[k]);
    line({call, kv("node", node), kv("hops", hops), kv("path", path)});
}

std::string key_text(const sec_key_desc &k)
{
    char text[40];
    snprintf(text, sizeof text, "0x%08x/%d", k.type, k.version);
    return k.length != 0 ? text : "none";
}

bool print_keys()
{
    Hb_Sequence_Number seq;
    if (hb_get_security_sequence(&seq) != Hb_Success)
        return failed("hb_get_security_sequence");
    Hb_Security_Status current, previous;
    Hb_Key_Cache cache;
    if (hb_get_security_infomation(&current, &previous, &cache) != Hb_Success) {
        hb_free_security_info_keys(&current, &previous, &cache);
        return failed("hb_get_security_infomation");
    }
    std::string list;
    for (uint32_t i = 0; i < cache.keyCacheCount && i < 10; ++i)
        list += (i ? "," : "") + key_text(cache.keyCache[i]);
    line({"keys", kv("sequence", static_cast<long>(seq)), kv("on", current.securityOn),
          kv("current", key_text(current.key)), kv("previous_on", previous.securityOn),
          kv("previous", key_text(previous.key)), kv("cache", list)});
    hb_free_security_info_keys(&current, &previous, &cache);
    return true;
}

void print_event(Hb_Events e, const char *name, Hb_Group &g)
{
    std::vector<std::string> f = {"event", kv("events", e), kv("name", name)};
    if (e == Hb_Config_Update) {
        line(f);
        print_config();
        return;
    }
    if (e == Hb_FFDC_Event) {
        char id[43] = {};
        hb_get_FFDC_id(&g, id);
        f.push_back(kv("ffdc", id));
        line(f);
        return;
    }
    if (g.Hb_group_type == Hb_Node_Group) {
        std::string list;
        Hb_Node_Number n;
        for (Hb_Rc rc = hb_get_first_node(&g, &n); rc == Hb_Success; rc = hb_get_next_node(&g, &n))
            list += (list.empty() ? "" : ",") + std::to_string(n);
        f.push_back(kv("nodes", list));
    } else {
        std::string list;
        Hb_Adapter_Identifier id;
        for (Hb_Rc rc = hb_get_first_adapter(&g, &id); rc == Hb_Success; rc = hb_get_next_adapter(&g, &id)) {
            char item[48];
            snprintf(item, sizeof item, "%u:0x%x%s", id.Hb_adapter_number, id.Hb_incarnation,
                     id.Hb_died_because_removed ? ":removed" : "");
            list += (list.empty() ? "" : ",") + std::string(item);
        }
        f.push_back(kv("adapters", list));
        Hb_Group_Identifier gid;
        if (hb_get_group_id(&g, &gid) == Hb_Success)
            f.push_back(kv("leader", gid.Hb_adapter_number));
    }
    Hb_Group_Status status;
    if (hb_get_group_status(&g, &status) == Hb_Success)
        f.push_back(kv("status", status));
    char id[43] = {};
    if (hb_get_FFDC_id(&g, id) == Hb_Success)
        f.push_back(kv("ffdc", id));
    line(f);
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

int events(int argc, char **argv)
{
    enum { all_nodes, all_adapters, network } what = all_adapters;
    int net = 0, count = -1;
    double seconds = -1;
    const char *name = "topoquery";
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--nodes")
            what = all_nodes;
        else if (a == "--adapters")
            what = all_adapters;
        else if (a == "--network" && more)
            what = network, net = atoi(argv[++i]);
        else if (a == "--name" && more)
            name = argv[++i];
        else if (a == "--count" && more)
            count = atoi(argv[++i]);
        else if (a == "--seconds" && more)
            seconds = atof(argv[++i]);
        else
            return 2;
    }
    static Hb_Subscription_Group sg;
    Hb_Rc rc = hb_empty_subscription_group(&sg);
    if (rc == Hb_Success)
        rc = what == all_nodes      ? hb_add_all_nodes_to_subscription_group(&sg)
             : what == all_adapters ? hb_add_all_adapters_to_subscription_group(&sg)
                                    : hb_add_network_to_subscription_group(&sg, static_cast<Hb_Network_Number>(net));
    if (rc != Hb_Success || hb_subscribe(name, &sg, Hb_All_Events) != Hb_Success) {
        failed("hb_subscribe");
        return 1;
    }
    line({"subscribed", kv("name", name)});
    static Hb_Group g;
    const double end = seconds >= 0 ? now() + seconds : 0;
    for (int seen = 0; count < 0 || seen < count; ++seen) {
        timeval limit = {1000000, 0};
        if (seconds >= 0) {
            const double left = end - now();
            if (left <= 0)
                return 0;
            limit = {static_cast<time_t>(left), static_cast<suseconds_t>((left - static_cast<long>(left)) * 1e6)};
        }
        Hb_Events e = 0;
        char got[32] = {};
        if (hb_get_event_message(&limit, &e, got, &g) != Hb_Success) {
            if (hb_get_errno() == HB_E_TIMEOUT)
                return 0;
            failed("hb_get_event_message");
            if (hb_get_errno() != HB_E_BAD_MESSAGE)
                return 1;
            continue;
        }
        print_event(e, got, g);
    }
    return 0;
}

int usage()
{
    fprintf(stderr, "usage: topoquery config | queries | name HOST | route NODE | keys | events [OPTIONS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    int fd;
    if (hb_get_socket_descriptor(&fd) != Hb_Success) {
        failed("hb_init");
        return 1;
    }
    if (cmd == "config" && argc == 2)
        return print_config() ? 0 : 1;
    if (cmd == "queries" && argc == 2)
        return print_queries() ? 0 : 1;
    if (cmd == "name" && argc == 3)
        return print_name(argv[2]) ? 0 : 1;
    if (cmd == "route" && argc == 3) {
        const auto node = static_cast<Hb_Node_Number>(atoi(argv[2]));
        print_route("read_route", node, hb_read_route);
        print_route("read_ip_route", node, hb_read_ip_route);
        print_route("get_route", node, hb_get_route);
        return 0;
    }
    if (cmd == "keys" && argc == 2) {
        print_keys();
        return 0;
    }
    if (cmd == "events")
        return events(argc - 2, argv + 2);
    return usage();
}
