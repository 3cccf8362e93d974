// dizcall: one DIZ call a run, with typed values, for the tests of the node's resource
// managers (test stage only, /usr/lib/zt-test/dizcall).
//
//   dizcall [--scope local|sr|dm|N] [--nodes N1,N2] [--host HOST] CALL ARG...
//
//   define CLASS ATTR...          undefine H
//   enumerate CLASS [SEL]         validate H...
//   query CLASS SEL LIST          query-d CLASS SEL LIST   (SEL '' all, or h:H one handle)
//   set CLASS SEL ATTR...         set h:H ATTR...
//   class-get CLASS LIST          class-get-d CLASS LIST   class-set CLASS ATTR...
//   action H NAME SD              class-action CLASS NAME SD   (SD: sd:{...} or - none)
//   refresh CLASS                 online H   offline H   reset H
//   watch CLASS SEL EXPR [--rearm EXPR] [--events N] [--timeout S] [--attrs LIST]
//
// ATTR is NAME=TYPE:TEXT (dizcall_values.h: u32:5, i32:-1, u64:7, str:a b, u32[]:1,2,
// str[]:A=b,C=d, sd:{E;E}, sd[]:{...}|{...}, h:W0,W1,W2,W3,W4,W5); LIST is comma-separated
// names; H is a handle's six words as dizcall prints them (with or without "h:").
//
// Output, one record of the response after another: "error=N" (0 for success), then
// "message=TEXT" for an error, "handle=W0,...,W5" for each resource a record names, and
// "attr=NAME:TYPE:TEXT" (TYPE the data type's number, TEXT as a value is written) for each
// attribute; watch prints the registration's record, then "event=flags:F handle:H
// node:NAME error:E" and the event's attr= lines for each event, until N events (1) came
// or S seconds (60) passed; --attrs names persistent attributes each event also carries
// (the DIZ daemon's copies, kept current by the manager's notifications). A failed library call prints "result=RC" and "message=TEXT".
// Exit status: 0 when every record had error 0 (watch: N events came), 1 otherwise, 2 for a
// bad command line, 3 when the session or the call failed.
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <mc_api.h>

#include "dizcall_values.h"

using namespace dizcall;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: dizcall [--scope local|sr|dm|N] [--nodes N1,N2] [--host HOST] CALL ARG...\n"
            "  define CLASS ATTR... | undefine H | enumerate CLASS [SEL] | validate H...\n"
            "  query CLASS SEL LIST | query-d CLASS SEL LIST | set CLASS SEL ATTR... | set h:H ATTR...\n"
            "  class-get CLASS LIST | class-get-d CLASS LIST | class-set CLASS ATTR...\n"
            "  action H NAME SD | class-action CLASS NAME SD | refresh CLASS\n"
            "  online H | offline H | reset H | watch CLASS SEL EXPR [--rearm EXPR] [--events N] [--timeout S]\n"
            "        [--attrs LIST]\n");
    return 2;
}

std::string currentError()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    cu_rel_error_1(e);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::string oneLine(const char *text)
{
    std::string s = text ? text : "";
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    for (char &c : s)
        if (c == '\n')
            c = ' ';
    return s;
}

bool g_allOk = true;

void error(const mc_errnum_t &e)
{
    printf("error=%u\n", e.mc_errnum);
    if (e.mc_errnum != 0) {
        printf("message=%s\n", oneLine(e.mc_error_msg).c_str());
        g_allOk = false;
    }
}

void handle(const zt_resource_handle_t &h)
{
    printf("handle=%s\n", handleText(h).c_str());
}

void attrs(const mc_attribute_t *a, zt_uint32_t n)
{
    for (zt_uint32_t i = 0; a && i < n; ++i)
        printf("attr=%s:%d:%s\n", a[i].mc_at_name ? a[i].mc_at_name : "(null)", static_cast<int>(a[i].mc_at_dtype),
               printed(a[i].mc_at_dtype, a[i].mc_at_value).c_str());
}

void failed(const mc_error_attr_t *a, zt_uint32_t n)
{
    for (zt_uint32_t i = 0; a && i < n; ++i) {
        printf("failed=%s\n", a[i].mc_at_name ? a[i].mc_at_name : "(null)");
        error(a[i].mc_error);
    }
}

void results(zt_structured_data_t *const *d, zt_uint32_t n)
{
    for (zt_uint32_t i = 0; d && i < n; ++i) {
        zt_value_t v;
        v.ptr_sd = d[i];
        printf("result=%s\n", d[i] ? printed(ZT_SD_PTR, v).c_str() : "(null)");
    }
}

// A call's library result: 0 goes on, anything else is reported.
bool called(int rc)
{
    if (rc == 0)
        return true;
    printf("result=%d\nmessage=%s\n", rc, currentError().c_str());
    return false;
}

struct Names {
    explicit Names(Arena &arena, const std::string &list)
    {
        if (list.empty())
            return;
        for (const std::string &n : splitTop(list, ','))
            ptrs.push_back(arena.text(unescape(n)));
    }
    zt_char_t **data() { return ptrs.empty() ? nullptr : ptrs.data(); }
    zt_uint32_t size() const { return static_cast<zt_uint32_t>(ptrs.size()); }
    std::vector<zt_char_t *> ptrs;
};

bool parseAttrs(Arena &arena, char **words, int count, std::vector<mc_attribute_t> &out)
{
    for (int i = 0; i < count; ++i) {
        const std::string w = words[i];
        const size_t eq = w.find('=');
        Value v;
        if (eq == std::string::npos || eq == 0 || !parseTyped(arena, w.substr(eq + 1), &v)) {
            fprintf(stderr, "dizcall: %s: not NAME=TYPE:TEXT\n", words[i]);
            return false;
        }
        mc_attribute_t a{};
        a.mc_at_name = arena.text(w.substr(0, eq));
        a.mc_at_dtype = v.type;
        a.mc_at_value = v.value;
        out.push_back(a);
    }
    return true;
}

bool parseH(const std::string &word, zt_resource_handle_t *h)
{
    const std::string text = word.rfind("h:", 0) == 0 ? word.substr(2) : word;
    if (!parseHandle(text, h)) {
        fprintf(stderr, "dizcall: %s: not a handle (W0,W1,W2,W3,W4,W5)\n", word.c_str());
        return false;
    }
    return true;
}

bool parseSd(Arena &arena, const std::string &word, zt_structured_data_t **sd)
{
    *sd = nullptr;
    if (word == "-")
        return true;
    Value v;
    if (!parseTyped(arena, word, &v) || v.type != ZT_SD_PTR) {
        fprintf(stderr, "dizcall: %s: not sd:{...}\n", word.c_str());
        return false;
    }
    *sd = v.value.ptr_sd;
    return true;
}

// ---- watch ----

struct Watch {
    int wanted = 1;
    int seen = 0;
};

void onEvent(mc_sess_hndl_t, mc_event_2_t *e, void *arg)
{
    auto *w = static_cast<Watch *>(arg);
    printf("event=flags:%u handle:%s node:%s error:%u\n", e->mc_event_flags, handleText(e->mc_rsrc_hndl).c_str(),
           e->mc_node_name ? e->mc_node_name : "", e->mc_error.mc_errnum);
    attrs(e->mc_attrs, e->mc_attr_count);
    fflush(stdout);
    ++w->seen;
    mc_free_response_1(e);
}

int watch(mc_sess_hndl_t sess, Arena &arena, int argc, char **argv)
{
    if (argc < 3)
        return usage();
    Watch w;
    const char *rearm = nullptr;
    const char *returned = "";
    int timeout = 60;
    for (int i = 3; i < argc; ++i) {
        if (!strcmp(argv[i], "--events") && i + 1 < argc)
            w.wanted = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--rearm") && i + 1 < argc)
            rearm = argv[++i];
        else if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeout = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--attrs") && i + 1 < argc)
            returned = argv[++i];
        else
            return usage();
    }
    mc_reg_rsp_t *rsp = nullptr;
    const mc_reg_opts_t opts = rearm ? MC_REG_OPTS_REARM_EVENT : MC_REG_OPTS_NONE;
    Names returnedNames(arena, returned);
    if (!called(mc_reg_event_select_bp_2(sess, &rsp, opts, arena.text(argv[0]), *argv[1] ? arena.text(argv[1]) : nullptr,
                                         returnedNames.data(), returnedNames.size(), arena.text(argv[2]),
                                         rearm ? arena.text(rearm) : nullptr, onEvent, &w)))
        return 3;
    error(rsp->mc_error);
    printf("regid=%u\n", static_cast<unsigned int>(rsp->mc_registration_id));
    const bool registered = rsp->mc_error.mc_errnum == 0;
    mc_free_response_1(rsp);
    fflush(stdout);
    if (!registered)
        return 1;
    int fd = -1;
    if (!called(mc_get_descriptor_1(sess, &fd)))
        return 3;
    const time_t end = time(nullptr) + timeout;
    while (w.seen < w.wanted) {
        const time_t now = time(nullptr);
        if (now >= end)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>((end - now) * 1000)) <= 0)
            continue;
        if (!called(mc_dispatch_1(sess, MC_DISPATCH_OPTS_WAIT)))
            return 3;
    }
    mc_free_descriptor_1(sess, fd);
    printf("events=%d\n", w.seen);
    return w.seen >= w.wanted ? 0 : 1;
}

// ---- the calls ----

int call(mc_sess_hndl_t sess, const std::string &name, int argc, char **argv, Arena &arena,
         std::vector<zt_char_t *> &nodes)
{
    zt_uint32_t count = 0;
    if (name == "define" && argc >= 1) {
        std::vector<mc_attribute_t> a;
        if (!parseAttrs(arena, argv + 1, argc - 1, a))
            return 2;
        mc_define_rsrc_rsp_t *r = nullptr;
        if (!called(mc_define_resource_bp_1(sess, &r, arena.text(argv[0]), a.empty() ? nullptr : a.data(),
                                            static_cast<zt_uint32_t>(a.size()), nullptr)))
            return 3;
        error(r->mc_error);
        if (r->mc_error.mc_errnum == 0)
            handle(r->mc_rsrc_hndl);
        mc_free_response_1(r);
    } else if (name == "undefine" && argc == 1) {
        zt_resource_handle_t h;
        if (!parseH(argv[0], &h))
            return 2;
        mc_undefine_rsrc_rsp_t *r = nullptr;
        if (!called(mc_undefine_resource_bp_1(sess, &r, h, nullptr)))
            return 3;
        error(r->mc_error);
        handle(r->mc_rsrc_hndl);
        mc_free_response_1(r);
    } else if (name == "enumerate" && (argc == 1 || argc == 2)) {
        mc_enumerate_rsp_t *r = nullptr;
        const char *sel = argc == 2 && *argv[1] ? argv[1] : nullptr;
        if (!called(mc_enumerate_resources_bp_1(sess, &r, &count, arena.text(argv[0]),
                                                sel ? arena.text(sel) : nullptr)))
            return 3;
        for (zt_uint32_t i = 0; i < count; ++i) {
            error(r[i].mc_error);
            for (zt_uint32_t k = 0; r[i].mc_rsrc_handles && k < r[i].mc_rsrc_handle_count; ++k)
                handle(r[i].mc_rsrc_handles[k]);
        }
        mc_free_response_1(r);
    } else if ((name == "query" || name == "query-d") && argc == 3) {
        Names list(arena, argv[2]);
        const bool dyn = name == "query-d";
        mc_query_rsp_t *r = nullptr;
        if (std::string(argv[1]).rfind("h:", 0) == 0) {
            zt_resource_handle_t h;
            if (!parseH(argv[1], &h))
                return 2;
            if (!called(dyn ? mc_query_d_handle_bp_1(sess, &r, h, list.data(), list.size())
                            : mc_query_p_handle_bp_1(sess, &r, h, list.data(), list.size())))
                return 3;
            count = 1;
        } else {
            zt_char_t *sel = *argv[1] ? arena.text(argv[1]) : nullptr;
            if (!called(dyn ? mc_query_d_select_bp_1(sess, &r, &count, arena.text(argv[0]), sel, list.data(),
                                                     list.size())
                            : mc_query_p_select_bp_1(sess, &r, &count, arena.text(argv[0]), sel, list.data(),
                                                     list.size())))
                return 3;
        }
        for (zt_uint32_t i = 0; i < count; ++i) {
            error(r[i].mc_error);
            handle(r[i].mc_rsrc_hndl);
            attrs(r[i].mc_attrs, r[i].mc_attr_count);
        }
        mc_free_response_1(r);
    } else if (name == "set" && argc >= 2) {
        const bool byHandle = std::string(argv[0]).rfind("h:", 0) == 0;
        const int first = byHandle ? 1 : 2;
        if (argc <= first)
            return usage();
        std::vector<mc_attribute_t> a;
        if (!parseAttrs(arena, argv + first, argc - first, a))
            return 2;
        mc_set_rsp_t *r = nullptr;
        if (byHandle) {
            zt_resource_handle_t h;
            if (!parseH(argv[0], &h))
                return 2;
            if (!called(mc_set_handle_bp_1(sess, &r, h, a.data(), static_cast<zt_uint32_t>(a.size()))))
                return 3;
            count = 1;
        } else if (!called(mc_set_select_bp_1(sess, &r, &count, arena.text(argv[0]),
                                              *argv[1] ? arena.text(argv[1]) : nullptr, a.data(),
                                              static_cast<zt_uint32_t>(a.size())))) {
            return 3;
        }
        for (zt_uint32_t i = 0; i < count; ++i) {
            error(r[i].mc_error);
            handle(r[i].mc_rsrc_hndl);
            failed(r[i].mc_error_attrs, r[i].mc_attr_count);
        }
        mc_free_response_1(r);
    } else if ((name == "class-get" || name == "class-get-d") && argc == 2) {
        Names list(arena, argv[1]);
        mc_class_query_rsp_t *r = nullptr;
        if (!called(name == "class-get" ? mc_class_query_p_bp_1(sess, &r, arena.text(argv[0]), list.data(), list.size())
                                        : mc_class_query_d_bp_1(sess, &r, arena.text(argv[0]), list.data(),
                                                                list.size())))
            return 3;
        error(r->mc_error);
        attrs(r->mc_attrs, r->mc_attr_count);
        mc_free_response_1(r);
    } else if (name == "class-set" && argc >= 2) {
        std::vector<mc_attribute_t> a;
        if (!parseAttrs(arena, argv + 1, argc - 1, a))
            return 2;
        mc_class_set_rsp_t *r = nullptr;
        if (!called(mc_class_set_bp_1(sess, &r, arena.text(argv[0]), a.data(), static_cast<zt_uint32_t>(a.size()))))
            return 3;
        error(r->mc_error);
        failed(r->mc_error_attrs, r->mc_attr_count);
        mc_free_response_1(r);
    } else if (name == "action" && argc == 3) {
        zt_resource_handle_t h;
        zt_structured_data_t *in = nullptr;
        if (!parseH(argv[0], &h) || !parseSd(arena, argv[2], &in))
            return 2;
        mc_action_rsp_t *r = nullptr;
        if (!called(mc_invoke_action_bp_1(sess, &r, &count, h, arena.text(argv[1]), in)))
            return 3;
        for (zt_uint32_t i = 0; i < count; ++i) {
            error(r[i].mc_error);
            handle(r[i].mc_rsrc_hndl);
            results(r[i].mc_data, r[i].mc_count);
        }
        mc_free_response_1(r);
    } else if (name == "class-action" && argc == 3) {
        zt_structured_data_t *in = nullptr;
        if (!parseSd(arena, argv[2], &in))
            return 2;
        mc_class_action_rsp_2_t *r = nullptr;
        if (!called(mc_invoke_class_action_bp_2(sess, &r, &count, arena.text(argv[0]), arena.text(argv[1]),
                                                nodes.empty() ? nullptr : nodes.data(),
                                                static_cast<zt_uint32_t>(nodes.size()), in)))
            return 3;
        for (zt_uint32_t i = 0; i < count; ++i) {
            error(r[i].mc_error);
            if (r[i].mc_node_name)
                printf("node=%s\n", r[i].mc_node_name);
            results(r[i].mc_data, r[i].mc_count);
        }
        mc_free_response_1(r);
    } else if (name == "validate" && argc >= 1) {
        std::vector<zt_resource_handle_t> hs(static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i)
            if (!parseH(argv[i], &hs[static_cast<size_t>(i)]))
                return 2;
        mc_rsrc_hndl_rsp_t *r = nullptr;
        if (!called(mc_validate_rsrc_hndl_bp_1(sess, &r, &count, hs.data(), static_cast<zt_uint32_t>(hs.size()))))
            return 3;
        for (zt_uint32_t i = 0; i < count; ++i) {
            error(r[i].mc_error);
            handle(r[i].mc_rsrc_hndl);
        }
        mc_free_response_1(r);
    } else if (name == "refresh" && argc == 1) {
        mc_class_name_rsp_t *r = nullptr;
        if (!called(mc_refresh_config_bp_1(sess, &r, &count, arena.text(argv[0]))))
            return 3;
        for (zt_uint32_t i = 0; i < count; ++i)
            error(r[i].mc_error);
        mc_free_response_1(r);
    } else if ((name == "online" || name == "offline" || name == "reset") && argc == 1) {
        zt_resource_handle_t h;
        if (!parseH(argv[0], &h))
            return 2;
        mc_rsrc_hndl_rsp_t *r = nullptr;
        const int rc = name == "online" ? mc_online_bp_2(sess, &r, h, nodes.empty() ? nullptr : nodes.data(),
                                                         static_cast<zt_uint32_t>(nodes.size()), nullptr)
                       : name == "offline" ? mc_offline_bp_2(sess, &r, MC_OFFLINE_OPTS_NONE, h, nullptr)
                                           : mc_reset_bp_2(sess, &r, h, nullptr);
        if (!called(rc))
            return 3;
        error(r->mc_error);
        handle(r->mc_rsrc_hndl);
        mc_free_response_1(r);
    } else if (name == "watch") {
        return watch(sess, arena, argc, argv);
    } else {
        return usage();
    }
    return g_allOk ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    Arena arena;
    mc_session_opts_t scope = 0;
    std::vector<zt_char_t *> nodes;
    const char *host = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string o = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string v = argv[++i];
        if (o == "--scope") {
            if (v == "local")
                scope = MC_SESSION_OPTS_LOCAL_SCOPE;
            else if (v == "sr")
                scope = MC_SESSION_OPTS_SR_SCOPE;
            else if (v == "dm")
                scope = MC_SESSION_OPTS_DM_SCOPE;
            else
                scope = static_cast<mc_session_opts_t>(strtoul(v.c_str(), nullptr, 0));
        } else if (o == "--nodes") {
            for (const std::string &n : splitTop(v, ','))
                nodes.push_back(arena.text(unescape(n)));
        } else if (o == "--host") {
            host = argv[i];
        } else {
            return usage();
        }
    }
    if (i >= argc)
        return usage();
    const std::string name = argv[i++];
    zt_contact_t contact{};
    if (host) {
        contact.type = ZT_CONTACT_IP;
        contact.point.IP_point.name = const_cast<zt_char_t *>(host);
    } else {
        contact.type = ZT_CONTACT_LOCAL;
    }
    mc_sess_hndl_t sess = 0;
    if (!called(mc_start_session_2(&contact, 1, scope, &sess))) {
        fflush(stdout);
        return 3;
    }
    const int status = call(sess, name, argc - i, argv + i, arena, nodes);
    mc_end_session_1(sess);
    fflush(stdout);
    return status;
}
