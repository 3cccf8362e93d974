// logquery and logpurge, one program: the name it is started under picks listing
// (GetRecords) or removing (DeleteRecords) audit records, as a class action on a set of
// nodes or as resource actions on the audit log resources of one subsystem in one
// command group. Every value put into a selection string is quoted (logcmd::quoted).
#include <errno.h>
#include <getopt.h>
#include <stddef.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <map>
#include <string>
#include <vector>

#include <cu_error.h>
#include <mc_api.h>

#include "logcmd.h"

using namespace logcmd;

namespace {

std::string prog;

// The DIZ daemon's answer to a query that selects nothing (2610-407).
constexpr zt_uint32_t kNoResources = 0x40008;

// The thread's current error message.
std::string currentError()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    cu_rel_error_1(e);
    return s;
}

void dizCallFailed(const char *function)
{
    fprintf(stderr, msg(kDizCall), prog.c_str(), function, currentError().c_str());
}

void responseError(const mc_errnum_t &e)
{
    fprintf(stderr, msg(kDizError), prog.c_str(), e.mc_error_msg ? e.mc_error_msg : "");
}

void usage(bool query)
{
    fputs(msg(query ? kUsageQuery : kUsagePurge), stdout);
}

// What both commands take from the command line.
struct Options {
    bool all = false, headings = true, longOutput = false, verbose = false, help = false;
    bool haveNodes = false, haveSelect = false;
    std::string nodesArg, select, subsystem;
    std::vector<std::string> nodes, operands;
};

std::vector<std::string> splitNodes(const std::string &s)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at <= s.size()) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos)
            comma = s.size();
        if (comma > at)
            v.push_back(s.substr(at, comma - at));
        at = comma + 1;
    }
    return v;
}

// The -s value converted; 0, or the status with its message printed.
int convert(const std::string &in, std::string *out)
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        char buf[128];
        snprintf(buf, sizeof buf, msg(kUnexpected), prog.c_str(), "gettimeofday");
        std::string line = buf;
        line += strerror(errno);
        line = line.substr(0, 126) + "\n";
        fputs(line.c_str(), stderr);
        return 2;
    }
    struct tm now;
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &now);
    int message = 0;
    const int status = convertSelect(in, now, out, &message);
    if (status != 0 && message != 0)
        fprintf(stderr, msg(message), prog.c_str());
    return status;
}

// The session scope: local without -a and -n, else by ZT_MANAGEMENT_SCOPE.
mc_session_opts_t scopeOf(const Options &o)
{
    if (!o.all && !o.haveNodes)
        return MC_SESSION_OPTS_LOCAL_SCOPE;
    const char *s = getenv("ZT_MANAGEMENT_SCOPE");
    if (s == nullptr)
        return MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE;
    if (!strcmp(s, "2") || !strcmp(s, "PeerDomain"))
        return MC_SESSION_OPTS_SR_SCOPE;
    if (!strcmp(s, "3") || !strcmp(s, "MgmtDomain"))
        return MC_SESSION_OPTS_DM_SCOPE;
    return MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE;
}

bool startSession(mc_session_opts_t scope, mc_sess_hndl_t *sess)
{
    zt_contact_t contact{};
    contact.type = ZT_CONTACT_ENV_VAR;
    if (mc_start_session_2(&contact, 1, scope, sess) != 0) {
        dizCallFailed("mc_start_session");
        return false;
    }
    return true;
}

// A single node name that names a local audit log subsystem is that subsystem.
// 0 or the status of a failure; *sess keeps the local session it started.
int subsystemFromNode(Options &o, mc_sess_hndl_t *sess)
{
    if (o.all || !o.subsystem.empty() || !o.haveNodes || o.nodesArg.find(',') != std::string::npos ||
        o.nodes.size() != 1)
        return 0;
    if (!startSession(MC_SESSION_OPTS_LOCAL_SCOPE, sess))
        return 1;
    const std::string select = "Name == '" + quoted(o.nodes[0]) + "'";
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_enumerate_resources_bp_1(*sess, &rsp, &count, const_cast<char *>("QOR.AuditLog"),
                                    const_cast<char *>(select.c_str())) != 0) {
        dizCallFailed("mc_enumerate_resources_bp");
        return 1;
    }
    if (rsp && count && rsp[0].mc_error.mc_errnum == 0 && rsp[0].mc_rsrc_handle_count > 0) {
        o.subsystem = o.nodes[0];
        o.nodes.clear();
        o.haveNodes = false;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return 0;
}

// One audit log resource acted on.
struct Target {
    std::string node;
    zt_resource_handle_t handle;
};

// The resources of the subsystem (on the listed nodes), each with its first node name.
// 0, 1 (a failure, printed) or -1 (none: message 20 printed).
int subsystemResources(mc_sess_hndl_t sess, const Options &o, std::vector<Target> *out)
{
    std::string select = "Name == '" + quoted(o.subsystem) + "'";
    if (o.haveNodes && !o.all) {
        select = "Name=='" + quoted(o.subsystem) + "'&&NodeNameList|<{";
        for (size_t i = 0; i < o.nodes.size(); ++i)
            select += (i ? ",'" : "'") + quoted(o.nodes[i]) + "'";
        select += "}";
    }
    char *attr = const_cast<char *>("NodeNameList");
    mc_query_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_query_p_select_bp_1(sess, &rsp, &count, const_cast<char *>("QOR.AuditLog"),
                               const_cast<char *>(select.c_str()), &attr, 1) != 0) {
        dizCallFailed("mc_query_p_select_bp");
        return 1;
    }
    int status = 0;
    for (zt_uint32_t i = 0; rsp && i < count; ++i) {
        if (rsp[i].mc_error.mc_errnum == kNoResources)
            continue;
        if (rsp[i].mc_error.mc_errnum != 0) {
            responseError(rsp[i].mc_error);
            status = 1;
            continue;
        }
        Target t{" ", rsp[i].mc_rsrc_hndl};
        for (zt_uint32_t k = 0; k < rsp[i].mc_attr_count; ++k) {
            const mc_attribute_t &a = rsp[i].mc_attrs[k];
            if (a.mc_at_dtype == ZT_CHAR_PTR_ARRAY && a.mc_at_value.ptr_array &&
                a.mc_at_value.ptr_array->element_count > 0 && a.mc_at_value.ptr_array->elements[0].ptr_char)
                t.node = a.mc_at_value.ptr_array->elements[0].ptr_char;
        }
        out->push_back(t);
    }
    if (rsp)
        mc_free_response_1(rsp);
    if (out->empty() && status == 0) {
        fprintf(stderr, msg(kNoSubsystem), prog.c_str(), o.subsystem.c_str());
        return -1;
    }
    return status;
}

// ---- listing ----

// The detail fields of one template, looked up once a run.
struct Template {
    bool ok = false;
    int insertCount = 0;
    std::vector<DetailField> detail;
};

struct QueryRun {
    Display *display;
    int *status;
    mc_sess_hndl_t sess;
    std::map<std::pair<std::string, zt_uint32_t>, Template> cache;
    std::string out;
};

Template &templateOf(QueryRun &q, const std::string &subsystem, zt_uint32_t id)
{
    auto key = std::make_pair(subsystem, id);
    auto found = q.cache.find(key);
    if (found != q.cache.end())
        return found->second;
    Template &t = q.cache[key];
    const std::string select =
        "Subsystem == \"" + quoted(subsystem) + "\" && TemplateId == " + std::to_string(id);
    char *attrs[2] = {const_cast<char *>("FieldDefinitions"), const_cast<char *>("InsertCount")};
    mc_query_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_query_p_select_bp_1(q.sess, &rsp, &count, const_cast<char *>("QOR.AuditLogTemplate"),
                               const_cast<char *>(select.c_str()), attrs, 2) != 0) {
        dizCallFailed("mc_query_p_select_bp");
        *q.status = 1;
        return t;
    }
    if (rsp && count) {
        if (rsp[0].mc_error.mc_errnum != 0) {
            responseError(rsp[0].mc_error);
            *q.status = 1;
        } else if (rsp[0].mc_attr_count >= 2) {
            const zt_array_t *defs = nullptr;
            for (zt_uint32_t k = 0; k < rsp[0].mc_attr_count; ++k) {
                const mc_attribute_t &a = rsp[0].mc_attrs[k];
                if (a.mc_at_name && !strcmp(a.mc_at_name, "FieldDefinitions") && a.mc_at_dtype == ZT_SD_PTR_ARRAY)
                    defs = a.mc_at_value.ptr_array;
                else if (a.mc_at_name && !strcmp(a.mc_at_name, "InsertCount") &&
                         (a.mc_at_dtype == ZT_UINT32 || a.mc_at_dtype == ZT_INT32))
                    t.insertCount = static_cast<int>(a.mc_at_value.val_uint32);
            }
            for (zt_uint32_t k = defs ? static_cast<zt_uint32_t>(t.insertCount) : 0; defs && k < defs->element_count;
                 ++k) {
                const zt_structured_data_t *d = defs->elements[k].ptr_sd;
                DetailField f;
                if (d && d->element_count >= 4 && d->elements[1].data_type == ZT_UINT32 &&
                    d->elements[3].data_type == ZT_CHAR_PTR) {
                    f.type = static_cast<int>(d->elements[1].value.val_uint32);
                    f.name = d->elements[3].value.ptr_char ? d->elements[3].value.ptr_char : "";
                }
                t.detail.push_back(f);
            }
            t.ok = true;
        }
    }
    if (rsp)
        mc_free_response_1(rsp);
    return t;
}

void showRecords(QueryRun &q, zt_structured_data_t **data, zt_uint32_t count, const std::string &node)
{
    for (zt_uint32_t k = 0; data && k < count; ++k) {
        const zt_structured_data_t *r = data[k];
        bool ok;
        if (q.display->longOutput() && r && r->element_count >= 6 && r->elements[1].data_type == ZT_CHAR_PTR &&
            r->elements[4].data_type == ZT_UINT32) {
            const Template &t = templateOf(q, r->elements[1].value.ptr_char ? r->elements[1].value.ptr_char : "",
                                           r->elements[4].value.val_uint32);
            if (!t.ok)
                continue;
            ok = q.display->show(r, node, &q.out, t.insertCount, t.detail);
        } else {
            ok = q.display->show(r, node, &q.out);
        }
        if (!ok)
            fprintf(stderr, msg(kBadRecord), prog.c_str());
        fputs(q.out.c_str(), stdout);
        q.out.clear();
    }
}

struct ResourceContext {
    QueryRun *run;
    std::string node;
};

void onResourceRecords(mc_sess_hndl_t, mc_action_rsp_t *rsp, void *arg)
{
    auto *c = static_cast<ResourceContext *>(arg);
    if (rsp->mc_error.mc_errnum != 0) {
        responseError(rsp->mc_error);
        *c->run->status = 1;
    } else {
        showRecords(*c->run, rsp->mc_data, rsp->mc_count, c->node);
    }
    mc_free_response_1(rsp);
}

void onClassRecords(mc_sess_hndl_t, mc_class_action_rsp_2_t *rsp, void *arg)
{
    auto *q = static_cast<QueryRun *>(arg);
    if (rsp->mc_error.mc_errnum != 0) {
        responseError(rsp->mc_error);
        *q->status = 1;
    } else {
        showRecords(*q, rsp->mc_data, rsp->mc_count, rsp->mc_node_name ? rsp->mc_node_name : " ");
    }
    mc_free_response_1(rsp);
}

// ---- removing ----

struct PurgeContext {
    int *status;
    bool printNode, verbose;
    std::string node;
};

void purged(PurgeContext &c, const mc_errnum_t &e, zt_structured_data_t **data, zt_uint32_t count,
            const std::string &node)
{
    if (e.mc_errnum != 0) {
        responseError(e);
        *c.status = 1;
        return;
    }
    if (!c.verbose)
        return;
    long long removed = 0;
    for (zt_uint32_t k = 0; data && k < count; ++k)
        if (data[k] && data[k]->element_count > 0 &&
            (data[k]->elements[0].data_type == ZT_UINT32 || data[k]->elements[0].data_type == ZT_INT32))
            removed += data[k]->elements[0].value.val_uint32;
    if (c.printNode)
        printf("%s: ", node.c_str());
    printf(msg(kDeleted), prog.c_str(), static_cast<int>(removed));
}

void onResourcePurged(mc_sess_hndl_t, mc_action_rsp_t *rsp, void *arg)
{
    auto *c = static_cast<PurgeContext *>(arg);
    purged(*c, rsp->mc_error, rsp->mc_data, rsp->mc_count, c->node);
    mc_free_response_1(rsp);
}

void onClassPurged(mc_sess_hndl_t, mc_class_action_rsp_2_t *rsp, void *arg)
{
    auto *c = static_cast<PurgeContext *>(arg);
    purged(*c, rsp->mc_error, rsp->mc_data, rsp->mc_count, rsp->mc_node_name ? rsp->mc_node_name : " ");
    mc_free_response_1(rsp);
}

// The structured data of an action's input: the selection, then (GetRecords) the
// detail flag.
struct Input {
    zt_structured_data_t sd;
    zt_structured_data_element_t second;
};

Input actionInput(const std::string &select, int detail)
{
    Input in{};
    in.sd.element_count = detail < 0 ? 1 : 2;
    in.sd.elements[0].data_type = ZT_CHAR_PTR;
    in.sd.elements[0].value.ptr_char = const_cast<char *>(select.c_str());
    in.second.data_type = ZT_UINT32;
    in.second.value.val_uint32 = detail < 0 ? 0 : static_cast<zt_uint32_t>(detail);
    return in;
}
static_assert(offsetof(Input, second) == offsetof(zt_structured_data_t, elements) + sizeof(zt_structured_data_element_t),
              "the second element follows the first");

// Sends one action per target in one command group and waits; 0 or 1.
template <class Context>
int perResource(mc_sess_hndl_t sess, const std::vector<Target> &targets, std::vector<Context> &contexts,
                mc_action_cb_t cb, const char *action, Input &in)
{
    mc_cmdgrp_hndl_t grp;
    if (mc_start_cmd_grp_1(sess, MC_CMD_GRP_OPTS_NONE, &grp) != 0) {
        dizCallFailed("mc_start_cmd_grp");
        return 1;
    }
    for (size_t i = 0; i < targets.size(); ++i)
        if (mc_invoke_action_ac_1(grp, cb, &contexts[i], targets[i].handle, const_cast<char *>(action), &in.sd) != 0) {
            dizCallFailed("mc_invoke_action_ac");
            mc_cancel_cmd_grp_1(grp);
            return 1;
        }
    if (mc_send_cmd_grp_wait_1(grp) != 0) {
        dizCallFailed("mc_send_cmd_grp_wait");
        return 1;
    }
    return 0;
}

std::vector<char *> nodeArgv(const Options &o)
{
    std::vector<char *> v;
    if (!o.all)
        for (const std::string &n : o.nodes)
            v.push_back(const_cast<char *>(n.c_str()));
    return v;
}

int parse(int argc, char **argv, bool query, Options *o)
{
    int status = 0;
    int c;
    opterr = 0; // an unknown option: the usage only
    // "--help" is an unknown long option (there are none), never read as letters.
    const struct option none[] = {{nullptr, 0, nullptr, 0}};
    while ((c = getopt_long(argc, argv, query ? "ahn:s:S:xl" : "ahn:s:S:V", none, nullptr)) != -1) {
        switch (c) {
        case 'a': o->all = true; break;
        case 'h': o->help = true; break;
        case 'n':
            o->haveNodes = true;
            o->nodesArg = optarg;
            o->nodes = splitNodes(optarg);
            break;
        case 's':
            o->haveSelect = true;
            if (status == 0)
                status = convert(optarg, &o->select);
            break;
        case 'S': o->subsystem = optarg; break;
        case 'x': o->headings = false; break;
        case 'l': o->longOutput = true; break;
        case 'V': o->verbose = true; break;
        default:
            if (status == 0)
                status = 3;
            break;
        }
    }
    for (int i = optind; i < argc; ++i)
        o->operands.push_back(argv[i]);
    if (status == 0 && o->all && o->haveNodes) {
        fprintf(stderr, msg(kAllAndNodes), prog.c_str());
        status = 5;
    }
    if (status == 0 && query && !(o->operands.size() == 1 && o->operands[0] == "*"))
        for (const std::string &op : o->operands)
            if (columnOf(op) < 0) {
                fprintf(stderr, msg(kBadOperand), prog.c_str(), op.c_str());
                status = 5;
                break;
            }
    if (status == 0 && !query && !o->haveSelect && !o->help)
        status = 5;
    return status;
}

int run(int argc, char **argv, bool query)
{
    Options o;
    int status = parse(argc, argv, query, &o);
    if (status != 0 || o.help) {
        usage(query);
        return status;
    }
    mc_sess_hndl_t sess = 0;
    bool open = false;
    status = subsystemFromNode(o, &sess);
    open = sess != 0;
    const mc_session_opts_t scope = scopeOf(o);
    if (status == 0 && open && scope != MC_SESSION_OPTS_LOCAL_SCOPE) {
        mc_end_session_1(sess);
        open = false;
    }
    if (status == 0 && !open) {
        open = startSession(scope, &sess);
        status = open ? 0 : 1;
    }
    if (status != 0) {
        if (open)
            mc_end_session_1(sess);
        return status;
    }
    const bool domain = scope != MC_SESSION_OPTS_LOCAL_SCOPE;
    std::vector<int> columns;
    if (o.operands.empty() || (o.operands.size() == 1 && o.operands[0] == "*"))
        columns = defaultColumns(domain, !o.operands.empty());
    else
        for (const std::string &op : o.operands)
            columns.push_back(columnOf(op));
    int nodeWidth = 13;
    if (o.haveNodes)
        for (const std::string &n : o.nodes)
            nodeWidth = std::max(nodeWidth, displayWidth(n) + 1);

    std::vector<Target> targets;
    if (!o.subsystem.empty()) {
        const int found = subsystemResources(sess, o, &targets);
        if (found != 0 || targets.empty()) {
            mc_end_session_1(sess);
            return found < 0 ? 0 : found;
        }
    }
    std::vector<char *> nodes = nodeArgv(o);
    if (query) {
        Display display(columns, o.longOutput, o.headings, time(nullptr), nodeWidth);
        QueryRun q{&display, &status, sess, {}, {}};
        Input in = actionInput(o.select, o.longOutput ? 1 : 0);
        if (!targets.empty()) {
            std::vector<ResourceContext> contexts;
            for (const Target &t : targets)
                contexts.push_back({&q, t.node});
            if (perResource(sess, targets, contexts, onResourceRecords, "GetRecords", in) != 0)
                status = 1;
        } else if (mc_invoke_class_action_bc_2(sess, onClassRecords, &q, const_cast<char *>("QOR.AuditLog"),
                                               const_cast<char *>("GetRecords"), nodes.empty() ? nullptr : nodes.data(),
                                               static_cast<zt_uint32_t>(nodes.size()), &in.sd) != 0) {
            dizCallFailed("mc_invoke_class_action_bc");
            status = 1;
        }
        fputs(display.closing().c_str(), stdout);
    } else {
        Input in = actionInput(o.select, -1);
        const bool printNode = o.all || !o.nodes.empty();
        if (!targets.empty()) {
            std::vector<PurgeContext> contexts;
            for (const Target &t : targets)
                contexts.push_back({&status, printNode, o.verbose, t.node});
            if (perResource(sess, targets, contexts, onResourcePurged, "DeleteRecords", in) != 0)
                status = 1;
        } else {
            PurgeContext c{&status, printNode, o.verbose, ""};
            if (mc_invoke_class_action_bc_2(sess, onClassPurged, &c, const_cast<char *>("QOR.AuditLog"),
                                            const_cast<char *>("DeleteRecords"), nodes.empty() ? nullptr : nodes.data(),
                                            static_cast<zt_uint32_t>(nodes.size()), &in.sd) != 0) {
                dizCallFailed("mc_invoke_class_action_bc");
                status = 1;
            }
        }
    }
    mc_end_session_1(sess);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    openCatalog();
    const char *slash = strrchr(argv[0], '/');
    prog = slash ? slash + 1 : argv[0];
    int status = 0;
    if (prog == "logquery")
        status = run(argc, argv, true);
    else if (prog == "logpurge")
        status = run(argc, argv, false);
    fflush(stdout);
    closeCatalog();
    return status;
}
