// testrm: the resource manager TestRM of the test database, written directly on
// libresmgrapi, serving TestClass with tables of its own. Its resources come from a file
// (one "NAME [VALUE]" a line); each has the persistent attributes Name, NodeIDs (this
// node, unless a define names others) and Value and the dynamic Status (a state), Count
// (a counter), Level (a quantity) and Tick (a quantum). Count and Level travel in the
// daemon's shared memory cells, Status and Tick as notifications. The action Bump adds
// its input By to Value. Selections and match sets are evaluated with libclutil's
// expressions. A control socket, root's alone, changes values and behaviour while it
// runs (see usage()).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cu_cluster.h>
#include <cu_expr.h>
#include <cu_locale.h>
#include <cu_rsrc_hndl.h>
#include <rm_api.h>
#include <tr_trace.h>

namespace {

// Printed when an argument is wrong. The defaults it names are set in main and the control lines
// are carried out in do_line, so a change in either place has to be repeated here.
const char kUsage[] =
    "usage: testrm [--resources FILE] [--control PATH] [--trace FILE] [--trace-levels SPEC]\n"
    "              [--report-signals]\n"
    "  --resources FILE   the resources, one \"NAME [VALUE]\" a line (default\n"
    "                     /var/zt/cfg/testrm.resources; none when it does not exist); root's\n"
    "                     regular file that nobody else may write\n"
    "  --control PATH     the control socket (default /run/testrm.ctl)\n"
    "  --trace FILE       the trace file (default /var/zt/<cluster>/log/mc/testrm.trace)\n"
    "  --trace-levels S   trace levels (default \"_RMA:Method=1,_TRM:Calls=1\")\n"
    "  --report-signals   print the SigBlk and SigIgn lines of the process's status first\n"
    "Control lines (answered \"ok\" or \"error TEXT\"):\n"
    "  set R ATTR N       Value, Status, Count, Level or Tick of resource R\n"
    "  tick R [N]         N occurrences (default 1) of R's Tick, a quantum: one\n"
    "                     notification of value 1 each\n"
    "  rate R N           raise R's Count by N a second (0: no longer)\n"
    "  moved R            tell the daemon that R moved (NotifyResourceMoved)\n"
    "  count N            keep N resources: R1 to RN are added, the newest beyond N go\n"
    "  define R [VALUE]   add resource R     undefine R   remove it (the daemon is told)\n"
    "  sleep METHOD S     the method waits S seconds before it answers (0: no longer)\n"
    "  matchset add R     report R as entering every match set after a change (new R:\n"
    "                     as a new resource; remove R: leaving)\n"
    "  list               one line a resource, then ok\n"
    "  exit               quiesce the library and end\n";

// Bounds both a line of the resources file and a line on the control socket.
constexpr size_t kMaxLine = 256;
// Checked wherever a resource can be added: the file, the daemon's define, and the control lines
// define and count.
constexpr size_t kMaxResources = 100000;
constexpr const char *kComponent = "_TRM";

// Attribute identifiers of TestClass, in its database order.
enum : int32_t { P_NAME = 0, P_NODEIDS = 1, P_VALUE = 2, P_COUNT = 3 };
// These numbers overlap the persistent ones: 0 is Name there and Status here. An identifier has a
// meaning only together with the function it goes to, persistent_value or dynamic_value, and the
// set it is kept in, enabled or monitored.
enum : int32_t { D_STATUS = 0, D_COUNT = 1, D_LEVEL = 2, D_TICK = 3, D_COUNT_ALL = 4 };
constexpr int32_t kActionBump = 0;
// A new resource has status 0, which is neither of the two, until a method or the control line set
// changes it.
constexpr int32_t kStatusOnline = 1, kStatusOffline = 2;

// One level for each category. The trace library is given this array at registration, and note()
// reads it from several threads, hence the atomic load there.
tr_detail_level_t trace_levels[1];
tr_category_description_t trace_categories[] = {{0, const_cast<char *>("Calls"), 1, 0}};

// One record of the component _TRM (Calls): what a method was asked and did.
__attribute__((format(printf, 1, 2))) void note(const char *format, ...)
{
    // Leaves before any formatting when the category is off. A relaxed load is enough, as the
    // level guards no other data.
    if (__atomic_load_n(&trace_levels[0], __ATOMIC_RELAXED) == 0)
        return;
    va_list ap;
    va_start(ap, format);
    tr_record_vprintf_1(kComponent, format, ap);
    va_end(ap);
}

struct Resource {
    // The resource's identity in three places: the key of st.resources, the time words of its
    // handle, and the token the library gets for it. Numbers start at 1 and are not used again, so
    // no token is null and an old one cannot mean a newer resource.
    uint64_t seq = 0;
    std::string name;
    int32_t value = 0;
    std::vector<uint64_t> node_ids; // laid out as a zt_array_t: count word, then the ids
    int32_t status = 0, level = 0, tick = 0;
    uint64_t count = 0;
    uint64_t rate = 0;               // Count's rise a second
    // At a rate of 3 a second each 100 ms bring 0.3; after the fourth the sum is 1.2, so Count
    // rises by 1 and 0.2 stays here.
    double rise = 0;                 // the part of a unit not yet added
    // Null means not bound, and the report functions then do nothing.
    rm_lib_token_t rcp = nullptr;    // the library's RCP while bound
    // Filled by the enable method and emptied on unbinding, so a later binding starts without
    // subscriptions.
    std::set<int32_t> enabled;       // persistent attributes whose changes are reported
    std::set<int32_t> monitored;     // dynamic attributes monitored
    // Points into node_ids and therefore holds only until that vector is changed or the resource
    // is removed. Callers use it under st.mu.
    zt_array_t *nodes() { return reinterpret_cast<zt_array_t *>(node_ids.data()); }
};

// The expression belongs to the match set, but there is no destructor: code that replaces or
// erases an entry has to call cu_free_expr_1 first.
struct MatchSet {
    void *expr = nullptr;
    rm_match_set_monitor_opts_t opts = 0;
    // Who belonged at the last evaluation. Changes are found by comparing with it, so it must be
    // kept up even when nothing is reported.
    std::set<uint64_t> members; // resource sequence numbers
};

// Everything the methods and the control socket share, under `mu`.
struct State {
    std::mutex mu;
    // Ordered by number, so the last entry is the newest resource, on which the control line count
    // relies. The unique_ptr keeps each object at its address while the map changes.
    std::map<uint64_t, std::unique_ptr<Resource>> resources; // by sequence number
    // Plain pointers into the objects owned above; both maps have to change together.
    std::map<std::string, Resource *> names;
    uint64_t next_seq = 1;
    std::map<uint64_t, MatchSet> match_sets;
    // Keyed by the names the methods pass to maybe_sleep, which are the library's method names and
    // not always those of the functions here.
    std::map<std::string, int> sleeps;
    // The rccp token is null until BindRCCP has stored it, and the notifications to the daemon
    // about changes wait for that.
    rm_lib_token_t lib = nullptr, rccp = nullptr;
    diz_resource_class_id_t class_id = 1;
} st;

// The tables serve both ways. The library calls our functions through them, and we call its
// services, such as the Notify functions, through the defaults they were filled with.
rm_RMCP_methods_t rmcp_m;
rm_RCCP_methods_t rccp_m;
rm_RCP_methods_t rcp_m;
// Only the addresses of these two are used, as tokens that the library hands back; their values
// mean nothing.
int rmcp_token, rccp_token;

// Fills the structure from the library's table of common errors. The strings are borrowed and not
// copied, so the result can live on a method's stack and needs no release.
cu_error_t common(int id)
{
    const rm_common_error_t *c = rm_get_common_error(id);
    cu_error_t e{};
    e.cu_error_id = c->rm_error_id;
    e.cu_ffdc_id = const_cast<char *>("");
    e.cu_msg_cat = const_cast<char *>(c->rm_msg_cat);
    e.cu_msg_set = c->rm_msg_set;
    e.cu_msg_num = c->rm_msg_num;
    e.cu_msg_default = const_cast<char *>(c->rm_msg_default);
    return e;
}

// Must be called before the caller locks st.mu, which it takes itself and which is not recursive.
// The lock is gone again before the wait, so a sleeping method holds up neither the other methods
// nor the control socket.
void maybe_sleep(const char *method)
{
    int s = 0;
    {
        std::lock_guard<std::mutex> g(st.mu);
        auto it = st.sleeps.find(method);
        if (it != st.sleeps.end())
            s = it->second;
    }
    if (s > 0) {
        note("%s sleeps %d s", method, s);
        sleep(static_cast<unsigned>(s));
    }
}

// TestClass is subdivided: each resource lives on this node, and its handle says so (the
// fixed bit, this node's identifier in the first two identifier words, high word first, as
// the utility library's generator lays them out), so that a daemon of another node sends a
// command for it here. The resource's number stands in the generator's time words, which
// keeps its handle across restarts of testrm.
uint64_t node_id = 0;

// For node 0x0102030405060708 and resource 7 the words are 0x01020304, 0x05060708, 7 and 0: the
// node has its high word first, the number its low word first. by_handle has to undo the same
// order.
zt_resource_handle_t handle_of(const Resource &r)
{
    const zt_resource_id_t id = {static_cast<zt_uint32_t>(node_id >> 32), static_cast<zt_uint32_t>(node_id),
                                 static_cast<zt_uint32_t>(r.seq), static_cast<zt_uint32_t>(r.seq >> 32)};
    return cu_gen_resource_handle_ext_1(id, 0, st.class_id, 1);
}

// Returns null for a handle of another class, a handle without the fixed bit, or one of another
// node. Without the node check, resource 7 of another node would be taken for our own number 7.
Resource *by_handle(const zt_resource_handle_t *h)
{
    if (h == nullptr || cu_get_resource_class_id_1(h) != st.class_id || !(h->header & CU_RSRC_FIXED) ||
        h->id.id1 != static_cast<zt_uint32_t>(node_id >> 32) || h->id.id2 != static_cast<zt_uint32_t>(node_id))
        return nullptr;
    // Puts the number together again: id3 = 2 and id4 = 1 give 0x100000002. The cast comes before
    // the shift, which would not fit in 32 bits.
    auto it = st.resources.find(static_cast<uint64_t>(h->id.id4) << 32 | h->id.id3);
    return it == st.resources.end() ? nullptr : it->second.get();
}

// The pointer holds until the resource is removed, so it must not be kept beyond the lock under
// which it was found.
Resource *by_name(const std::string &name)
{
    auto it = st.names.find(name);
    return it == st.names.end() ? nullptr : it->second;
}

// The token is a sequence number in the shape of a pointer and is never dereferenced. A late call
// for a removed resource thus finds nothing, where a real pointer would dangle.
Resource *by_token(rm_object_handle_t tok)
{
    auto it = st.resources.find(reinterpret_cast<uintptr_t>(tok));
    return it == st.resources.end() ? nullptr : it->second.get();
}

// Does not look whether the name is taken; callers do that first, since a second resource of the
// same name would take over the entry in names. Match sets are not told either, which is left to
// update_match_sets.
Resource *add_resource(const std::string &name, int32_t value)
{
    auto r = std::make_unique<Resource>();
    r->seq = st.next_seq++;
    r->name = name;
    r->value = value;
    // A resource of this manager lives on its node (its handle names the node too).
    r->node_ids = {1, node_id};
    // Taken before the move, after which r no longer owns anything.
    Resource *p = r.get();
    st.names[name] = p;
    st.resources[p->seq] = std::move(r);
    return p;
}

// ---- Selections ---------------------------------------------------------------------

// Variable ids of a selection: the selectable persistent attributes and the variety the
// daemon's selections name.
int validate_name(void *, char *name, unsigned, unsigned struct_id, cu_validate_data_t *out)
{
    // The id is the index into the array of values that matches() passes, and the type says which
    // member of the value is filled there. A new variable needs an entry in both places, in the
    // same order.
    static const struct {
        const char *name;
        zt_data_type_t type;
        uint32_t id;
    } vars[] = {{"Name", ZT_CHAR_PTR, 0}, {"NodeIDs", ZT_UINT64_ARRAY, 1}, {"Value", ZT_INT32, 2},
                {"Variety", ZT_UINT32, 3}};
    // Any other structure identifier is refused, whatever the name.
    if (struct_id != 0xFFFFFFFFu)
        return 1;
    for (const auto &v : vars)
        if (strcmp(name, v.name) == 0) {
            out->type = v.type;
            out->id = v.id;
            return 0;
        }
    // A refused name makes the compilation fail, and the daemon's request is then answered with
    // RM_CERR_BAD_DATA.
    return 1;
}

// Gives null both for a missing selection and for one that does not compile. Otherwise the caller
// owns the expression and frees it with cu_free_expr_1.
void *compile(const char *selection)
{
    void *expr = nullptr;
    if (selection == nullptr || cu_comp_expr_1(selection, CU_EXPR_CLIENT_FORM, validate_name, nullptr, &expr) != 0)
        return nullptr;
    return expr;
}

// An expression that cannot be evaluated counts as no match, so a faulty one never brings a
// resource in.
bool matches(void *expr, Resource &r)
{
    zt_value_t v[4];
    v[0].ptr_char = const_cast<char *>(r.name.c_str());
    v[1].ptr_array = r.nodes();
    v[2].val_int32 = r.value;
    // Variety is not an attribute kept per resource here: it has the value 1 for all of them.
    v[3].val_uint32 = 1;
    int truth = 0;
    return cu_exec_expr_1(expr, CU_EXPR_CLIENT_FORM, v, 4, &truth) == 0 && truth != 0;
}

// Tells the daemon how r's membership of each match set changed (st.mu held); `gone`:
// r is being removed.
void update_match_sets(Resource &r, bool gone, rm_match_set_change_type_t enter)
{
    std::vector<rm_match_set_change_t> changes;
    for (auto &[id, ms] : st.match_sets) {
        // With the selection Value > 5, a change from 3 to 7 gives was false and now true, an
        // entry. From 7 to 8 both are true and nothing is sent. A resource being removed counts as
        // outside without being evaluated.
        const bool was = ms.members.count(r.seq) != 0;
        const bool now = !gone && matches(ms.expr, r);
        if (was == now)
            continue;
        if (now) {
            // The membership is recorded even if this set did not ask for additions; otherwise the
            // later removal, which it may have asked for, would not be noticed.
            ms.members.insert(r.seq);
            if (ms.opts & RM_MATCH_SET_ADD)
                changes.push_back({id, enter});
        } else {
            ms.members.erase(r.seq);
            if (ms.opts & RM_MATCH_SET_REMOVE)
                changes.push_back({id, RM_MATCH_SET_CHANGE_REMOVE});
        }
    }
    // Stops here when no class is bound, but the memberships above are already up to date.
    if (changes.empty() || st.rccp == nullptr)
        return;
    zt_resource_handle_t h = handle_of(r);
    // One call carries this resource's changes in all match sets.
    const int rc = rccp_m.NotifyMatchSetsChanged(&rccp_token, st.rccp, &h, changes.data(),
                                                 static_cast<unsigned>(changes.size()));
    note("NotifyMatchSetsChanged %s %zu rc=%#x", r.name.c_str(), changes.size(), rc);
}

// The pointer is dead after this call. The daemon hears of the match sets first and then of the
// removal, both while the resource still exists to supply its handle and name; tell is false when
// the daemon itself asked for the removal.
void remove_resource(Resource *r, bool tell)
{
    update_match_sets(*r, true, RM_MATCH_SET_CHANGE_REMOVE);
    if (tell && st.rccp != nullptr) {
        zt_resource_handle_t h = handle_of(*r);
        // The service takes an array of pointers to handles, so a single handle needs this extra
        // pointer.
        zt_resource_handle_t *hp = &h;
        const int rc = rccp_m.NotifyResourcesUndefined(&rccp_token, st.rccp, &hp, 1);
        note("NotifyResourcesUndefined %s rc=%#x", r->name.c_str(), rc);
    }
    // The name goes first, because the string used as key belongs to the object that the next line
    // destroys.
    st.names.erase(r->name);
    st.resources.erase(r->seq);
}

// ---- Attribute values ---------------------------------------------------------------

bool persistent_value(Resource &r, int32_t id, rm_attribute_value_t *v)
{
    // Also set when the function ends in false, so v is to be used only after true.
    v->rm_attribute_id = id;
    switch (id) {
    case P_NAME:
        v->rm_data_type = ZT_CHAR_PTR;
        // Points into the resource without a copy. The value has to be handed to the library while
        // st.mu is still held.
        v->rm_value.ptr_char = const_cast<char *>(r.name.c_str());
        return true;
    case P_NODEIDS:
        v->rm_data_type = ZT_UINT64_ARRAY;
        v->rm_value.ptr_array = r.nodes();
        return true;
    case P_VALUE:
        v->rm_data_type = ZT_INT32;
        v->rm_value.val_int32 = r.value;
        return true;
    }
    return false;
}

// The counterpart for the dynamic attributes. Three of them are 32-bit integers, which is set up
// front, and Count alone changes the type to 64 bits unsigned.
bool dynamic_value(Resource &r, int32_t id, rm_attribute_value_t *v)
{
    v->rm_attribute_id = id;
    v->rm_data_type = ZT_INT32;
    switch (id) {
    case D_STATUS:
        v->rm_value.val_int32 = r.status;
        return true;
    case D_COUNT:
        v->rm_data_type = ZT_UINT64;
        v->rm_value.val_uint64 = r.count;
        return true;
    case D_LEVEL:
        v->rm_value.val_int32 = r.level;
        return true;
    case D_TICK:
        v->rm_value.val_int32 = r.tick;
        return true;
    }
    return false;
}

// The daemon is told of a changed attribute when it asked to be (st.mu held): a
// persistent one by notification, a dynamic one by notification (Status, Tick) or in its
// cell (Count, Level), both through the library's service.
void report_persistent(Resource &r, int32_t id)
{
    rm_attribute_value_t v;
    // An unbound resource, or an attribute nobody enabled, is no error: the change is simply not
    // sent, and the value itself is already stored by the caller.
    if (r.rcp == nullptr || r.enabled.count(id) == 0 || !persistent_value(r, id, &v))
        return;
    // The first argument is the same token that BindRCP gave the library for this resource.
    const int rc = rcp_m.NotifyPersistentResourceAttrsModified(reinterpret_cast<void *>(r.seq), r.rcp, &v, 1);
    note("NotifyPersistentResourceAttrsModified %s %d rc=%#x", r.name.c_str(), id, rc);
}

// Does not compare with the value sent before: a call for a monitored attribute is a notification
// even when nothing changed. The control line tick depends on that.
void report_dynamic(Resource &r, int32_t id)
{
    rm_attribute_value_t v;
    if (r.rcp == nullptr || r.monitored.count(id) == 0 || !dynamic_value(r, id, &v))
        return;
    const int rc = rcp_m.NotifyDynamicResourceAttrsModified(reinterpret_cast<void *>(r.seq), r.rcp, &v, 1);
    note("NotifyDynamicResourceAttrsModified %s %d rc=%#x", r.name.c_str(), id, rc);
}

void set_status(Resource &r, int32_t status)
{
    r.status = status;
    report_dynamic(r, D_STATUS);
}

// What the library hands over lies in the daemon's message: on 8 bytes, as the structures
// of a 64-bit manager want them (a sanitizer build stops at any other; this one says so).
bool misplaced(const void *p, const char *what)
{
    // Only looks at the address. The callers turn a true result into RM_CERR_BAD_DATA, so a
    // misplaced structure shows in the trace and in the answer.
    if (reinterpret_cast<uintptr_t>(p) % 8 == 0)
        return false;
    note("MISALIGNED %s %p", what, p);
    return true;
}

// A structured data element of the given type, or null.
const zt_structured_data_element_t *element(const zt_structured_data_t *sd, uint32_t i, zt_data_type_t type)
{
    // A missing structure, an index past its end and another type all give null, which lets a
    // caller treat an input as optional.
    if (sd == nullptr || i >= sd->element_count || sd->elements[i].data_type != type)
        return nullptr;
    return &sd->elements[i];
}

// ---- The RMCP's methods -------------------------------------------------------------

void BindRCCP(rm_object_handle_t, rm_bind_RCCP_response_t *rsp, rm_bind_RCCP_data_t *classes, unsigned n)
{
    maybe_sleep("BindRCCP");
    // One error serves all refused classes of the request; it lies on the stack until the last
    // answer is given.
    cu_error_t e = common(RM_CERR_CLASS_ID);
    for (unsigned i = 0; i < n; ++i) {
        note("BindRCCP %u", classes[i].rm_class_id);
        if (classes[i].rm_class_id == st.class_id) {
            {
                // The lock covers just the stored token. The answer goes out after it is released,
                // and by then the token is there for any notification that follows.
                std::lock_guard<std::mutex> g(st.mu);
                st.rccp = classes[i].rm_lib_token;
            }
            // Accepting a class hands the library our token and both tables, the class's methods
            // and those of its resources. Later calls for the class or a resource go through them.
            rsp->BindRCCPResponse(rsp, classes[i].rm_lib_token, &rccp_token, &rccp_m, &rcp_m);
        } else {
            rsp->BindRCCPErrorResponse(rsp, classes[i].rm_lib_token, &e);
        }
    }
    // Ends the request after an answer for each class. Methods that answer item by item need this
    // last call; those with a single answer, such as SimpleResponse, do without it.
    rsp->ResponseComplete(rsp);
}

void UnbindRCCP(rm_object_handle_t, rm_unbind_RCCP_response_t *rsp, rm_object_handle_t *tokens, unsigned n)
{
    maybe_sleep("UnbindRCCP");
    for (unsigned i = 0; i < n; ++i) {
        if (tokens[i] != &rccp_token)
            continue;
        // The request names our token, but the answer must name the library's, which was kept when
        // the class was bound.
        rm_lib_token_t rccp;
        {
            std::lock_guard<std::mutex> g(st.mu);
            rccp = st.rccp;
        }
        note("UnbindRCCP TestClass");
        rsp->UnbindRCCPResponse(rsp, rccp, nullptr);
    }
    rsp->ResponseComplete(rsp);
}

const char *conn_state(rm_conn_changed_t s)
{
    // Whatever is neither disconnected nor connected is traced as recovery-complete.
    return s == RM_DIZ_DISCONNECTED ? "disconnected" : s == RM_DIZ_CONNECTED ? "connected" : "recovery-complete";
}

void RmcpConnectionChanged(rm_object_handle_t, rm_conn_changed_t s) { note("ConnectionChanged RMCP %s", conn_state(s)); }

// The error is only traced, by level and identifier; nothing is changed or repeated because of it.
void AsyncError(rm_object_handle_t, rm_async_error_level_t level, int id, cu_error_t *)
{
    note("AsyncError %u %#x", level, id);
}

// ---- The class's methods ------------------------------------------------------------

void ClassConnectionChanged(rm_object_handle_t, rm_conn_changed_t s)
{
    note("ConnectionChanged TestClass %s", conn_state(s));
}

void BindRCP(rm_object_handle_t, rm_bind_RCP_response_t *rsp, rm_bind_RCP_data_t *d, unsigned n)
{
    maybe_sleep("BindRCP");
    cu_error_t e = common(RM_CERR_NO_RESOURCE);
    // Held over the whole request, so no resource can be removed between finding it and answering
    // for it.
    std::lock_guard<std::mutex> g(st.mu);
    for (unsigned i = 0; i < n; ++i) {
        Resource *r = by_handle(d[i].p_resource_handle);
        note("BindRCP %s", r != nullptr ? r->name.c_str() : "(none)");
        // An unknown handle gets its own error and the loop goes on, so one removed resource does
        // not keep the others from being bound.
        if (r == nullptr) {
            rsp->BindRCPErrorResponse(rsp, d[i].rm_lib_token, &e);
            continue;
        }
        // From here on changes of this resource can be reported. The token given in return is its
        // sequence number.
        r->rcp = d[i].rm_lib_token;
        rsp->BindRCPResponse(rsp, d[i].rm_lib_token, reinterpret_cast<void *>(r->seq));
    }
    rsp->ResponseComplete(rsp);
}

// The library's RCPs of our tokens, also of resources undefined while bound.
std::map<uintptr_t, rm_lib_token_t> unbound_rcps;

// A token may belong to a live resource or to one removed while it was bound. The second kind is
// looked up in unbound_rcps, so that the library still gets its answer; a token found in neither
// place is passed over.
void UnbindRCP(rm_object_handle_t, rm_unbind_RCP_response_t *rsp, rm_object_handle_t *t, unsigned n)
{
    maybe_sleep("UnbindRCP");
    std::lock_guard<std::mutex> g(st.mu);
    note("UnbindRCP %u", n);
    for (unsigned i = 0; i < n; ++i) {
        Resource *r = by_token(t[i]);
        rm_lib_token_t rcp = nullptr;
        if (r != nullptr) {
            rcp = r->rcp;
            r->rcp = nullptr;
            // The subscriptions end with the binding, or the next one would receive reports it did
            // not ask for.
            r->enabled.clear();
            r->monitored.clear();
        } else if (auto it = unbound_rcps.find(reinterpret_cast<uintptr_t>(t[i])); it != unbound_rcps.end()) {
            rcp = it->second;
            // An entry serves for one unbinding and is then dropped, so the map does not grow with
            // old tokens.
            unbound_rcps.erase(it);
        }
        if (rcp != nullptr)
            rsp->UnbindRCPResponse(rsp, rcp, nullptr);
    }
    rsp->ResponseComplete(rsp);
}

void EnumerateResources(rm_object_handle_t, rm_enum_resources_response_t *rsp)
{
    maybe_sleep("EnumerateResources");
    std::lock_guard<std::mutex> g(st.mu);
    note("EnumerateResources %zu", st.resources.size());
    for (auto &[seq, r] : st.resources) {
        // The handle is made on the stack for each answer. Resources appear in order of their
        // numbers, the oldest first.
        zt_resource_handle_t h = handle_of(*r);
        rsp->EnumerateResourcesResponse(rsp, &h);
    }
    rsp->ResponseComplete(rsp);
}

void EnumerateSelectResources(rm_object_handle_t, rm_enum_resources_response_t *rsp, const char *selection)
{
    maybe_sleep("EnumerateSelectResources");
    // Compiled before the lock is taken, since it needs none of the shared state.
    void *expr = compile(selection);
    note("EnumerateSelectResources %s%s", selection != nullptr ? selection : "", expr ? "" : " (invalid)");
    if (expr == nullptr) {
        cu_error_t e = common(RM_CERR_BAD_DATA);
        // Reports the error and ends the request in one, so ResponseComplete must not follow.
        rsp->ResponseCompleteError(rsp, &e);
        return;
    }
    {
        std::lock_guard<std::mutex> g(st.mu);
        for (auto &[seq, r] : st.resources)
            if (matches(expr, *r)) {
                zt_resource_handle_t h = handle_of(*r);
                rsp->EnumerateResourcesResponse(rsp, &h);
            }
    }
    // Freed here because the expression serves this one request, unlike that of a match set.
    cu_free_expr_1(expr, 0);
    rsp->ResponseComplete(rsp);
}

void StartMonitoringMatchSet(rm_object_handle_t, rm_enum_resources_response_t *rsp, zt_uint64_t id,
                             rm_match_set_monitor_opts_t opts, const char *selection)
{
    maybe_sleep("StartMonitoringMatchSet");
    // No selection (a registration without one) is a match set of every resource, as the
    // framework's managers keep it.
    const bool all = selection == nullptr || selection[strspn(selection, " ")] == '\0';
    // The expression "1" is true for every resource. It stands in for a null, empty or blank
    // selection, which compile would otherwise refuse or fail on.
    void *expr = compile(all ? "1" : selection);
    note("StartMonitoringMatchSet %llu %u %s%s", static_cast<unsigned long long>(id), opts,
         selection != nullptr ? selection : "", expr ? "" : " (invalid)");
    if (expr == nullptr) {
        cu_error_t e = common(RM_CERR_BAD_DATA);
        rsp->ResponseCompleteError(rsp, &e);
        return;
    }
    std::lock_guard<std::mutex> g(st.mu);
    // Creates the entry or finds one already registered under this identifier; starting a set
    // again replaces its selection and options.
    MatchSet &ms = st.match_sets[id];
    // A new entry has a null expression; that of an earlier registration would be lost if it were
    // not freed here.
    if (ms.expr != nullptr)
        cu_free_expr_1(ms.expr, 0);
    ms.expr = expr;
    ms.opts = opts;
    // The members are counted afresh, as those of an earlier selection would make
    // update_match_sets miss or invent changes.
    ms.members.clear();
    // The first members are recorded and answered under one lock. No change can come between the
    // list and the first notification, which starts from exactly these members.
    for (auto &[seq, r] : st.resources)
        if (matches(expr, *r)) {
            ms.members.insert(seq);
            zt_resource_handle_t h = handle_of(*r);
            rsp->EnumerateResourcesResponse(rsp, &h);
        }
    rsp->ResponseComplete(rsp);
}

// An identifier that is not registered is answered as a success too, so stopping twice does no
// harm.
void StopMonitoringMatchSet(rm_object_handle_t, rm_simple_response_t *rsp, zt_uint64_t id)
{
    maybe_sleep("StopMonitoringMatchSet");
    std::lock_guard<std::mutex> g(st.mu);
    note("StopMonitoringMatchSet %llu", static_cast<unsigned long long>(id));
    auto it = st.match_sets.find(id);
    if (it != st.match_sets.end()) {
        cu_free_expr_1(it->second.expr, 0);
        st.match_sets.erase(it);
    }
    rsp->SimpleResponse(rsp, nullptr);
}

void ValidateResourceHandles(rm_object_handle_t, rm_validate_handles_response_t *rsp, zt_resource_handle_t *h,
                             unsigned n)
{
    maybe_sleep("ValidateResourceHandles");
    cu_error_t e = common(RM_CERR_NO_RESOURCE);
    std::lock_guard<std::mutex> g(st.mu);
    note("ValidateResourceHandles %u", n);
    // A null error says that the handle is valid. Each handle gets an answer, in the order of the
    // request.
    for (unsigned i = 0; i < n; ++i)
        rsp->ValidateResourceHandlesResponse(rsp, &h[i], by_handle(&h[i]) != nullptr ? nullptr : &e);
    rsp->ResponseComplete(rsp);
}

void DefineResource(rm_object_handle_t, rm_define_resource_response_t *rsp, zt_structured_data_t *,
                    rm_attribute_value_t *values, unsigned n)
{
    maybe_sleep("DefineResource");
    std::string name;
    int32_t value = 0;
    // The first word is held free for the count, which is known after the loop: two identifiers a
    // and b end as {2, a, b}.
    std::vector<uint64_t> nodes = {0};
    // One unknown attribute or wrong type refuses the whole define. The loop still runs to its
    // end, but nothing is added.
    bool bad = false;
    for (unsigned i = 0; i < n; ++i) {
        const rm_attribute_value_t &v = values[i];
        if (v.rm_attribute_id == P_NAME && v.rm_data_type == ZT_CHAR_PTR && v.rm_value.ptr_char != nullptr)
            name = v.rm_value.ptr_char;
        else if (v.rm_attribute_id == P_VALUE && v.rm_data_type == ZT_INT32)
            value = v.rm_value.val_int32;
        else if (v.rm_attribute_id == P_NODEIDS && v.rm_data_type == ZT_UINT64_ARRAY && v.rm_value.ptr_array != nullptr)
            for (uint32_t k = 0; k < v.rm_value.ptr_array->element_count; ++k)
                nodes.push_back(v.rm_value.ptr_array->elements[k].val_uint64);
        else
            bad = true;
    }
    nodes[0] = nodes.size() - 1;
    std::lock_guard<std::mutex> g(st.mu);
    note("DefineResource %s", name.c_str());
    // The first reason that applies is the one answered: bad data, then a name already in use,
    // then the limit on resources.
    int err = 0;
    if (misplaced(values, "values") || bad || name.empty())
        err = RM_CERR_BAD_DATA;
    else if (by_name(name) != nullptr)
        err = RM_CERR_CONSTRAINT;
    else if (st.resources.size() >= kMaxResources)
        err = RM_CERR_RSRC_LIMIT;
    if (err != 0) {
        cu_error_t e = common(err);
        rsp->DefineResourceResponse(rsp, nullptr, &e);
        return;
    }
    Resource *r = add_resource(name, value);
    // Without NodeIDs in the request the list made by add_resource stays, which is this node
    // alone. Identifiers that are given change the attribute only: the handle still names this
    // node.
    if (nodes[0] > 0)
        r->node_ids = nodes;
    // Comes after the node identifiers are in place, as a selection may test NodeIDs.
    update_match_sets(*r, false, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC);
    zt_resource_handle_t h = handle_of(*r);
    rsp->DefineResourceResponse(rsp, &h, nullptr);
}

void UndefineResources(rm_object_handle_t, rm_undefine_resources_response_t *rsp, zt_structured_data_t *,
                       zt_resource_handle_t *h, unsigned n)
{
    maybe_sleep("UndefineResources");
    cu_error_t e = common(RM_CERR_NO_RESOURCE);
    std::lock_guard<std::mutex> g(st.mu);
    for (unsigned i = 0; i < n; ++i) {
        Resource *r = by_handle(&h[i]);
        note("UndefineResources %s", r != nullptr ? r->name.c_str() : "(none)");
        if (r == nullptr) {
            rsp->UndefineResourcesResponse(rsp, &h[i], &e);
            continue;
        }
        // Keeps the library's token for the unbinding still to come. by_token will no longer find
        // the resource then, and UnbindRCP could not answer.
        if (r->rcp != nullptr)
            unbound_rcps[r->seq] = r->rcp;
        // The false leaves out NotifyResourcesUndefined: the daemon asked for this removal and
        // learns of it from the answer.
        remove_resource(r, false);
        rsp->UndefineResourcesResponse(rsp, &h[i], nullptr);
    }
    rsp->ResponseComplete(rsp);
}

void RefreshConfig(rm_object_handle_t, rm_simple_response_t *rsp)
{
    maybe_sleep("RefreshConfig");
    note("RefreshConfig");
    // There is no configuration to read again while running, so the request succeeds at once.
    rsp->SimpleResponse(rsp, nullptr);
}

// ---- The resources' methods ---------------------------------------------------------

void GetAttributeValues(rm_object_handle_t tok, rm_attribute_value_response_t *rsp, zt_int32_t *ids, unsigned n)
{
    maybe_sleep("GetAttributeValues");
    cu_error_t e = common(RM_CERR_ATTR_ID);
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    note("GetAttributeValues %s %u", r != nullptr ? r->name.c_str() : "(gone)", n);
    // Each identifier gets an answer of its own. For a resource that is gone they all turn into
    // errors, but the request still ends normally.
    for (unsigned i = 0; i < n; ++i) {
        rm_attribute_value_t v;
        if (r != nullptr && persistent_value(*r, ids[i], &v))
            rsp->AttributeValueResponse(rsp, &v);
        else
            rsp->AttributeValueErrorResponse(rsp, ids[i], &e);
    }
    rsp->ResponseComplete(rsp);
}

// Value is the one attribute that can be set. Name and NodeIDs answer RM_CERR_READ_ONLY, Value
// with another type RM_CERR_DATA_TYPE, and any other identifier RM_CERR_ATTR_ID.
void SetAttributeValues(rm_object_handle_t tok, rm_attribute_id_response_t *rsp, rm_attribute_value_t *v, unsigned n)
{
    maybe_sleep("SetAttributeValues");
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    note("SetAttributeValues %s %u", r != nullptr ? r->name.c_str() : "(gone)", n);
    for (unsigned i = 0; i < n; ++i) {
        // Kept per value, so a refused one neither stops the rest nor undoes those already set.
        int err = 0;
        if (r == nullptr)
            err = RM_CERR_UNDEFINED;
        else if (misplaced(v, "values"))
            err = RM_CERR_BAD_DATA;
        else if (v[i].rm_attribute_id == P_VALUE && v[i].rm_data_type == ZT_INT32)
            r->value = v[i].rm_value.val_int32;
        else if (v[i].rm_attribute_id == P_NAME || v[i].rm_attribute_id == P_NODEIDS)
            err = RM_CERR_READ_ONLY;
        else if (v[i].rm_attribute_id == P_VALUE)
            err = RM_CERR_DATA_TYPE;
        else
            err = RM_CERR_ATTR_ID;
        cu_error_t e = common(err);
        rsp->AttributeIdResponse(rsp, v[i].rm_attribute_id, err != 0 ? &e : nullptr);
        // A successful change is announced after its answer, first to those who enabled
        // notification and then to the match sets, whose selection may depend on Value.
        if (err == 0) {
            report_persistent(*r, P_VALUE);
            update_match_sets(*r, false, RM_MATCH_SET_CHANGE_ADD_ATTR_CHG);
        }
    }
    rsp->ResponseComplete(rsp);
}

void InvokeAction(rm_object_handle_t tok, rm_action_response_t *rsp, zt_int32_t action, zt_structured_data_t *input)
{
    maybe_sleep("InvokeAction");
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    note("InvokeAction %s %d", r != nullptr ? r->name.c_str() : "(gone)", action);
    // Worked out once because it is needed twice: to refuse the action and to choose the error,
    // where it goes before an unknown action and a resource that is gone.
    const bool astray = input != nullptr && misplaced(input, "input");
    if (action != kActionBump || r == nullptr || astray) {
        cu_error_t e = common(astray ? RM_CERR_BAD_DATA : action != kActionBump ? RM_CERR_NO_ACTION : RM_CERR_UNDEFINED);
        rsp->ActionErrorResponse(rsp, action, &e);
        rsp->ResponseComplete(rsp);
        return;
    }
    const zt_structured_data_element_t *by = element(input, 0, ZT_INT32);
    r->value += by != nullptr ? by->value.val_int32 : 1; // By, or 1 without an input
    // The structure has room for one element in itself, so this single result needs no allocation.
    zt_structured_data_t out{};
    out.element_count = 1;
    out.elements[0].data_type = ZT_INT32;
    // The answer carries the new value: with Value 5 and By 3 it is 8.
    out.elements[0].value.val_int32 = r->value;
    rsp->ActionResponse(rsp, action, &out);
    rsp->ResponseComplete(rsp);
    // Runs after the answer is complete, so the caller has its result before the change is
    // announced.
    report_persistent(*r, P_VALUE);
    update_match_sets(*r, false, RM_MATCH_SET_CHANGE_ADD_ATTR_CHG);
}

void EnablePersNotification(rm_object_handle_t tok, rm_attribute_value_response_t *rsp, zt_int32_t *ids, unsigned n)
{
    maybe_sleep("EnablePersResourceAttrsNotification");
    cu_error_t e = common(RM_CERR_ATTR_ID);
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    note("EnablePersResourceAttrsNotification %s %u", r != nullptr ? r->name.c_str() : "(gone)", n);
    for (unsigned i = 0; i < n; ++i) {
        rm_attribute_value_t v;
        if (r != nullptr && persistent_value(*r, ids[i], &v)) {
            // Recording the subscription and answering with the current value happen under one
            // lock, so a later notification always follows on from the value given here.
            r->enabled.insert(ids[i]);
            rsp->AttributeValueResponse(rsp, &v);
        } else {
            rsp->AttributeValueErrorResponse(rsp, ids[i], &e);
        }
    }
    rsp->ResponseComplete(rsp);
}

void DisablePersNotification(rm_object_handle_t tok, rm_attribute_id_response_t *rsp, zt_int32_t *ids, unsigned n)
{
    maybe_sleep("DisablePersResourceAttrsNotification");
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    note("DisablePersResourceAttrsNotification %s %u", r != nullptr ? r->name.c_str() : "(gone)", n);
    for (unsigned i = 0; i < n; ++i) {
        // An attribute that was not enabled, or a resource that is gone, is answered as a success:
        // in both cases no reports will come.
        if (r != nullptr)
            r->enabled.erase(ids[i]);
        rsp->AttributeIdResponse(rsp, ids[i], nullptr);
    }
    rsp->ResponseComplete(rsp);
}

void StartMonitoring(rm_object_handle_t tok, rm_attribute_value_response_t *rsp, rm_monitoring_data_t *a, unsigned n)
{
    maybe_sleep("StartMonitoringResourceAttrs");
    cu_error_t e = common(RM_CERR_ATTR_ID);
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    for (unsigned i = 0; i < n; ++i) {
        note("StartMonitoringResourceAttrs %s %d", r != nullptr ? r->name.c_str() : "(gone)", a[i].rm_attribute_id);
        rm_attribute_value_t v;
        // Takes dynamic identifiers only. A persistent one of the same number would be read as the
        // dynamic attribute of that number.
        if (r != nullptr && dynamic_value(*r, a[i].rm_attribute_id, &v)) {
            // From now on report_dynamic sends this attribute; the answer below gives the daemon
            // the value it starts from.
            r->monitored.insert(a[i].rm_attribute_id);
            rsp->AttributeValueResponse(rsp, &v);
        } else {
            rsp->AttributeValueErrorResponse(rsp, a[i].rm_attribute_id, &e);
        }
    }
    rsp->ResponseComplete(rsp);
}

void StopMonitoring(rm_object_handle_t tok, rm_attribute_id_response_t *rsp, zt_int32_t *ids, unsigned n)
{
    maybe_sleep("StopMonitoringResourceAttrs");
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    for (unsigned i = 0; i < n; ++i) {
        note("StopMonitoringResourceAttrs %s %d", r != nullptr ? r->name.c_str() : "(gone)", ids[i]);
        // The erase does nothing for an attribute that is not monitored, so stopping twice is
        // answered like stopping once.
        if (r != nullptr)
            r->monitored.erase(ids[i]);
        rsp->AttributeIdResponse(rsp, ids[i], nullptr);
    }
    rsp->ResponseComplete(rsp);
}

// The common part of Online, Offline and Reset, which differ in the final status. The method's
// name serves both as the key for a configured sleep and as the text in the trace.
void control(const char *method, rm_object_handle_t tok, rm_simple_response_t *rsp, int32_t status)
{
    maybe_sleep(method);
    std::lock_guard<std::mutex> g(st.mu);
    Resource *r = by_token(tok);
    note("%s %s", method, r != nullptr ? r->name.c_str() : "(gone)");
    if (r == nullptr) {
        cu_error_t e = common(RM_CERR_UNDEFINED);
        rsp->SimpleResponse(rsp, &e);
        return;
    }
    // The answer goes out before the new status is reported, so the daemon learns that the request
    // succeeded before it sees its effect.
    rsp->SimpleResponse(rsp, nullptr);
    set_status(*r, status);
}

// The Online record names the nodes it was given, the Offline record its option.
void Online(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_uint64_t *nodes, unsigned count,
            zt_structured_data_t *)
{
    std::string m = "Online nodes=" + std::to_string(count);
    // A space, "0x", 16 digits and the NUL take 20 bytes.
    char id[24];
    // The list may be null, in which case the count alone is traced.
    for (unsigned i = 0; nodes != nullptr && i < count; ++i) {
        snprintf(id, sizeof id, " 0x%016llx", static_cast<unsigned long long>(nodes[i]));
        m += id;
    }
    note("%s", m.c_str());
    control("Online", tok, rsp, kStatusOnline);
}
void Offline(rm_object_handle_t tok, rm_simple_response_t *rsp, rm_offline_opts_t option, zt_structured_data_t *)
{
    // The option is traced and has no other effect: whatever it says, the resource goes offline.
    note("Offline option=%u", static_cast<unsigned>(option));
    control("Offline", tok, rsp, kStatusOffline);
}
void Reset(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_structured_data_t *)
{
    // A reset resource ends offline and has to be brought online again.
    control("Reset", tok, rsp, kStatusOffline);
}

void install_tables()
{
    // The defaults come first, because they fill the whole table and would wipe out functions set
    // before. They also bring the library's services that this manager calls but does not replace,
    // such as DispatchRequests and the Notify functions.
    rm_get_default_RMCP_methods(&rmcp_m);
    rm_get_default_RCCP_methods(&rccp_m);
    rm_get_default_RCP_methods(&rcp_m);
    rmcp_m.BindRCCP = BindRCCP;
    rmcp_m.UnbindRCCP = UnbindRCCP;
    rmcp_m.ConnectionChanged = RmcpConnectionChanged;
    rmcp_m.AsyncError = AsyncError;
    rccp_m.ConnectionChanged = ClassConnectionChanged;
    rccp_m.BindRCP = BindRCP;
    rccp_m.UnbindRCP = UnbindRCP;
    rccp_m.EnumerateResources = EnumerateResources;
    rccp_m.EnumerateSelectResources = EnumerateSelectResources;
    rccp_m.StartMonitoringMatchSet = StartMonitoringMatchSet;
    rccp_m.StopMonitoringMatchSet = StopMonitoringMatchSet;
    rccp_m.ValidateResourceHandles = ValidateResourceHandles;
    rccp_m.DefineResource = DefineResource;
    rccp_m.UndefineResources = UndefineResources;
    rccp_m.RefreshConfig = RefreshConfig;
    rcp_m.GetAttributeValues = GetAttributeValues;
    rcp_m.SetAttributeValues = SetAttributeValues;
    rcp_m.InvokeAction = InvokeAction;
    rcp_m.EnablePersResourceAttrsNotification = EnablePersNotification;
    rcp_m.DisablePersResourceAttrsNotification = DisablePersNotification;
    rcp_m.StartMonitoringResourceAttrs = StartMonitoring;
    rcp_m.StopMonitoringResourceAttrs = StopMonitoring;
    rcp_m.Online = Online;
    rcp_m.Offline = Offline;
    rcp_m.Reset = Reset;
}

// ---- The resources file -------------------------------------------------------------

bool valid_name(const std::string &s)
{
    // With blanks excluded as well, a name is always one word, in the resources file as on a
    // control line.
    if (s.empty() || s.size() > 63)
        return false;
    // The cast is needed because isalnum is not defined for negative values, which a plain char
    // can have.
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

bool parse_int(const std::string &s, long long lo, long long hi, long long *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would be
    // taken for an error.
    errno = 0;
    const long long v = strtoll(s.c_str(), &end, 10);
    // The end pointer catches text after the number, such as "12x". The result is stored only when
    // all checks have passed, so the caller's default survives a failure.
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Reads the resources; false (with the reason on stderr) for a file that is not root's
// regular file writable by root alone, or a wrong line. A file that does not exist holds
// no resources.
bool load_resources(const std::string &path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO before the type is checked, and O_NOFOLLOW
    // refuses a symbolic link as the last part of the path.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        fprintf(stderr, "testrm: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    struct stat sb;
    // Asks about the open descriptor, not the path, so the file that is checked is the one that is
    // read. The mask 022 covers writing by group and others: 0644 passes, 0664 does not.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != 0 || (sb.st_mode & 022) != 0) {
        fprintf(stderr, "testrm: %s: not a regular file of root's that only root may write\n", path.c_str());
        close(fd);
        return false;
    }
    // The stream takes over the descriptor, and fclose below closes both.
    FILE *f = fdopen(fd, "r");
    char line[kMaxLine + 2];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        ++number;
        const size_t len = strlen(line);
        // The newline counts: 255 characters with a newline are accepted, 256 with one are not.
        // The buffer is larger than the limit so that a longer line shows itself.
        if (len > kMaxLine || (len == kMaxLine && line[len - 1] != '\n' && !feof(f))) {
            fprintf(stderr, "testrm: %s:%d: line too long\n", path.c_str(), number);
            ok = false;
            break;
        }
        // Words that are missing leave their strings empty, which is how a line without a value is
        // recognized. A third word makes the line wrong.
        std::istringstream in(line);
        std::string name, value, extra;
        in >> name >> value >> extra;
        if (name.empty() || name[0] == '#')
            continue;
        long long v = 0;
        if (!valid_name(name) || (!value.empty() && !parse_int(value, INT32_MIN, INT32_MAX, &v)) || !extra.empty()) {
            fprintf(stderr, "testrm: %s:%d: expected \"NAME [VALUE]\"\n", path.c_str(), number);
            // Ends the loop. The resources added so far stay in the tables, which does not matter
            // since main then ends the program.
            ok = false;
        } else if (by_name(name) != nullptr) {
            fprintf(stderr, "testrm: %s:%d: %s twice\n", path.c_str(), number, name.c_str());
            ok = false;
        } else if (st.resources.size() >= kMaxResources) {
            fprintf(stderr, "testrm: %s: more than %zu resources\n", path.c_str(), kMaxResources);
            ok = false;
        } else {
            // No match set exists yet, so there is nothing to update.
            add_resource(name, static_cast<int32_t>(v));
        }
    }
    fclose(f);
    return ok;
}

// ---- The control socket -------------------------------------------------------------

std::string do_line(const std::string &line, bool *exit_now)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    if (w.empty())
        return "error empty line";
    // Stays 0 when define comes without a value, which is then the new resource's Value.
    long long n = 0;
    // Held for the whole line, so a control line is one step for the library's methods and the
    // ticker. Its notifications are sent under the lock too.
    std::lock_guard<std::mutex> g(st.mu);
    if (w[0] == "set" && w.size() == 4) {
        Resource *r = by_name(w[1]);
        if (r == nullptr)
            return "error no resource " + w[1];
        // Count is unsigned with 64 bits, but parse_int works with signed numbers, so its range
        // here is 0 to INT64_MAX. The other attributes take the 32-bit range.
        const bool count = w[2] == "Count";
        if (!parse_int(w[3], count ? 0 : INT32_MIN, count ? INT64_MAX : INT32_MAX, &n))
            return "error bad number " + w[3];
        if (w[2] == "Value") {
            r->value = static_cast<int32_t>(n);
            report_persistent(*r, P_VALUE);
            update_match_sets(*r, false, RM_MATCH_SET_CHANGE_ADD_ATTR_CHG);
        } else if (w[2] == "Status") {
            set_status(*r, static_cast<int32_t>(n));
        } else if (count) {
            r->count = static_cast<uint64_t>(n);
            report_dynamic(*r, D_COUNT);
        } else if (w[2] == "Level") {
            r->level = static_cast<int32_t>(n);
            report_dynamic(*r, D_LEVEL);
        } else if (w[2] == "Tick") {
            r->tick = static_cast<int32_t>(n);
            report_dynamic(*r, D_TICK);
        } else {
            return "error no attribute " + w[2];
        }
        return "ok";
    }
    if (w[0] == "tick" && (w.size() == 2 || w.size() == 3)) {
        Resource *r = by_name(w[1]);
        if (r == nullptr)
            return "error no resource " + w[1];
        n = 1;
        if (w.size() == 3 && !parse_int(w[2], 1, 100000, &n))
            return "error bad number " + w[2];
        // An occurrence is no state: Tick keeps what `set` gave it.
        const int32_t kept = r->tick;
        // The 1 is there just for the notifications. Nobody else can read it, as the lock is held
        // until the old value is back.
        r->tick = 1;
        for (long long i = 0; i < n; ++i)
            report_dynamic(*r, D_TICK);
        r->tick = kept;
        return "ok";
    }
    if (w[0] == "rate" && w.size() == 3) {
        Resource *r = by_name(w[1]);
        if (r == nullptr)
            return "error no resource " + w[1];
        if (!parse_int(w[2], 0, 1000000000, &n))
            return "error bad number " + w[2];
        r->rate = static_cast<uint64_t>(n);
        // Drops the fraction gathered at the old rate, so the new one starts from a whole count.
        r->rise = 0;
        return "ok";
    }
    if (w[0] == "moved" && w.size() == 2) {
        Resource *r = by_name(w[1]);
        if (r == nullptr)
            return "error no resource " + w[1];
        zt_resource_handle_t h = handle_of(*r);
        const int rc = rccp_m.NotifyResourceMoved(&rccp_token, st.rccp, &h, 1, 2);
        note("NotifyResourceMoved %s rc=%#x", r->name.c_str(), rc);
        // The library's return code goes back to the client, so a test sees a refused notification
        // without reading the trace.
        return rc == 0 ? "ok" : "error the library answered " + std::to_string(rc);
    }
    if (w[0] == "count" && w.size() == 2) {
        if (!parse_int(w[1], 0, kMaxResources, &n))
            return "error bad number " + w[1];
        // The total counts, not just the names R1 and so on. With resources A and R2, count 4
        // passes over R2 and adds R1 and R3.
        for (uint64_t k = 1; st.resources.size() < static_cast<size_t>(n); ++k)
            if (by_name("R" + std::to_string(k)) == nullptr)
                update_match_sets(*add_resource("R" + std::to_string(k), 0), false, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC);
        // The highest number is the newest resource, whatever its name, so those read from the
        // file go last.
        while (st.resources.size() > static_cast<size_t>(n))
            remove_resource(std::prev(st.resources.end())->second.get(), true);
        return "ok";
    }
    if (w[0] == "define" && (w.size() == 2 || w.size() == 3)) {
        if (!valid_name(w[1]) || (w.size() == 3 && !parse_int(w[2], INT32_MIN, INT32_MAX, &n)))
            return "error expected define NAME [VALUE]";
        if (by_name(w[1]) != nullptr)
            return "error " + w[1] + " exists";
        if (st.resources.size() >= kMaxResources)
            return "error too many resources";
        update_match_sets(*add_resource(w[1], static_cast<int32_t>(n)), false, RM_MATCH_SET_CHANGE_ADD_NEW_RSRC);
        return "ok";
    }
    if (w[0] == "undefine" && w.size() == 2) {
        Resource *r = by_name(w[1]);
        if (r == nullptr)
            return "error no resource " + w[1];
        // As in UndefineResources, the library's token is kept for the unbinding that follows.
        // Here the daemon did not ask for the removal, so it is told.
        if (r->rcp != nullptr)
            unbound_rcps[r->seq] = r->rcp;
        remove_resource(r, true);
        return "ok";
    }
    if (w[0] == "sleep" && w.size() == 3) {
        if (!parse_int(w[2], 0, 3600, &n))
            return "error bad number " + w[2];
        // Any method name is accepted. One that no method passes to maybe_sleep has no effect.
        if (n == 0)
            st.sleeps.erase(w[1]);
        else
            st.sleeps[w[1]] = static_cast<int>(n);
        return "ok";
    }
    if (w[0] == "matchset" && w.size() == 3 && (w[1] == "add" || w[1] == "new" || w[1] == "remove")) {
        Resource *r = by_name(w[2]);
        if (r == nullptr)
            return "error no resource " + w[2];
        const bool add = w[1] != "remove";
        const rm_match_set_change_type_t type = w[1] == "add"   ? RM_MATCH_SET_CHANGE_ADD_ATTR_CHG
                                                : w[1] == "new" ? RM_MATCH_SET_CHANGE_ADD_NEW_RSRC
                                                                : RM_MATCH_SET_CHANGE_REMOVE;
        std::vector<rm_match_set_change_t> changes;
        // The change is forced into each set whatever its selection and options say, and recorded
        // as membership. A resource added to a set it does not match is therefore seen as leaving
        // at its next evaluation.
        for (auto &[id, ms] : st.match_sets) {
            if (add)
                ms.members.insert(r->seq);
            else
                ms.members.erase(r->seq);
            changes.push_back({id, type});
        }
        if (changes.empty())
            return "error no match set";
        zt_resource_handle_t h = handle_of(*r);
        const int rc = rccp_m.NotifyMatchSetsChanged(&rccp_token, st.rccp, &h, changes.data(),
                                                     static_cast<unsigned>(changes.size()));
        note("NotifyMatchSetsChanged %s %zu rc=%#x", r->name.c_str(), changes.size(), rc);
        return rc == 0 ? "ok" : "error the library answered " + std::to_string(rc);
    }
    if (w[0] == "list" && w.size() == 1) {
        std::string out;
        for (auto &[seq, r] : st.resources)
            out += r->name + " Value=" + std::to_string(r->value) + " Status=" + std::to_string(r->status) +
                   " Count=" + std::to_string(r->count) + " Level=" + std::to_string(r->level) +
                   " Tick=" + std::to_string(r->tick) + (r->rcp != nullptr ? " bound" : "") + "\n";
        // The final "ok" without a newline tells the client that the list is over; Client::say
        // adds the newline.
        return out + "ok";
    }
    // Only sets the flag. The answer is still sent, and the main loop ends afterwards.
    if (w[0] == "exit" && w.size() == 1) {
        *exit_now = true;
        return "ok";
    }
    return "error unknown line: " + w[0];
}

int make_control_socket(const std::string &path)
{
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // A name as long as the field is refused too, since its NUL would not fit.
    if (path.size() >= sizeof a.sun_path) {
        fprintf(stderr, "testrm: %s: name too long\n", path.c_str());
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A stale socket of an earlier run goes; anything else under that name stays.
    struct stat sb;
    // lstat looks at the name itself, so a symbolic link to a socket is not taken for a stale one
    // and stays.
    if (lstat(path.c_str(), &sb) == 0) {
        if (!S_ISSOCK(sb.st_mode)) {
            fprintf(stderr, "testrm: %s exists and is no socket\n", path.c_str());
            return -1;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // bind creates the file with the rights the umask leaves, so they are narrow from the first
    // moment and not just after the chmod. The umask belongs to the whole process and is put back
    // at once.
    const mode_t old = umask(077);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 4) == 0;
    umask(old);
    if (!ok || chmod(path.c_str(), 0600) != 0) {
        fprintf(stderr, "testrm: %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// One client at a time, each for at most 10 s without a line; a line of more than
// kMaxLine bytes ends the connection.
struct Client {
    // -1 means that no client is connected, which is also what lets accept_client take the next
    // one.
    int fd = -1;
    // Bytes received that do not yet make a whole line; they wait for the next read.
    std::string in;
    // Can be called without a client. It also clears the unfinished line, which must not become
    // the start of the next client's first one.
    void drop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        in.clear();
    }
    void say(const std::string &s)
    {
        const std::string out = s + "\n";
        size_t done = 0;
        // The socket does not block, so a long answer may go out in pieces, each after a wait for
        // room. After 10 s without room, or on an error, the rest is given up.
        while (done < out.size()) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 10000) != 1)
                break;
            const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
};

void accept_client(int listener, Client &c)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The connection is accepted first and then closed, so a second client sees at once that it is
    // refused instead of waiting in the queue. The user comes from the kernel's record of the
    // peer.
    if (c.fd >= 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        close(fd); // root's alone, and one at a time
        return;
    }
    c.fd = fd;
}

// Reads what the client sent and answers each whole line; true when a line said exit.
bool serve_client(Client &c)
{
    char buf[512];
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) {
        // 0 means that the client has closed. EAGAIN and EINTR only mean that there is nothing to
        // read now, and the connection stays.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            c.drop();
        return false;
    }
    c.in.append(buf, static_cast<size_t>(n));
    bool exit_now = false;
    // One read may bring several lines or part of one. After "count 5\nli" the first line is
    // answered and "li" stays for later. The search stops once the client is dropped or a line
    // said exit.
    for (size_t nl; c.fd >= 0 && !exit_now && (nl = c.in.find('\n')) != std::string::npos;) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The limit for a complete line; the check after the loop is for one whose newline has not
        // come yet, which could otherwise grow without end.
        if (line.size() > kMaxLine) {
            c.say("error line too long");
            c.drop();
            return false;
        }
        c.say(do_line(line, &exit_now));
    }
    if (c.fd >= 0 && c.in.size() > kMaxLine) {
        c.say("error line too long");
        c.drop();
    }
    return exit_now;
}

void report_signals()
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0)
            fputs(line, stdout);
    if (f != nullptr)
        fclose(f);
    // Flushed because standard output may be a pipe, where a reader would otherwise wait until the
    // program ends.
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::string resources = "/var/zt/cfg/testrm.resources", ctl = "/run/testrm.ctl", trace, levels =
                                                                                               "_RMA:Method=1,_TRM:Calls=1";
    bool signals = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last falls through to the usage text.
        const bool more = i + 1 < argc;
        if (a == "--report-signals")
            signals = true;
        else if (a == "--resources" && more)
            resources = argv[++i];
        else if (a == "--control" && more)
            ctl = argv[++i];
        else if (a == "--trace" && more)
            trace = argv[++i];
        else if (a == "--trace-levels" && more)
            levels = argv[++i];
        else {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    // First of all, before this process changes anything: what it inherited.
    if (signals)
        report_signals();
    if (geteuid() != 0) {
        fprintf(stderr, "testrm: must run as root\n");
        return 1;
    }
    cu_assume_utf8_1();
    // Comes before the resources are loaded: add_resource puts the node into each of them, and
    // handle_of builds the handles from it.
    if (cu_get_node_id_1(&node_id) != 0) {
        fprintf(stderr, "testrm: this node has no node identifier\n");
        return 1;
    }
    // Without a cluster the name stays empty, no trace file is set, and the manager runs on.
    if (trace.empty()) {
        cu_cluster_info_t info{};
        if (cu_get_cluster_info_1(&info) == 0)
            trace = std::string("/var/zt/") + info.cu_cluster_ID + "/log/mc/testrm.trace";
    }
    tr_set_size_1(1 << 20);
    if (!trace.empty())
        tr_set_filename_1(trace.c_str());
    // Registered before the levels are set, since the default levels name this component.
    tr_register_component_1(kComponent, trace_levels, trace_categories, 1);
    // 10 to 16: the levels given are wrong; anything else is the trace file's, and a
    // manager without its trace still serves.
    if (const int rc = tr_set_trace_levels_1(levels.c_str()); rc >= 10 && rc <= 16) {
        fprintf(stderr, "testrm: bad trace levels %s\n", levels.c_str());
        return 2;
    } else if (rc != 0) {
        fprintf(stderr, "testrm: no trace (%d)\n", rc);
    }
    // Still without the lock, as the dispatchers and the ticker do not exist yet.
    if (!load_resources(resources))
        return 2;

    // The library's threads and ours take no asynchronous signals: the main thread reads
    // them from a descriptor.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGHUP);
    // New threads inherit this mask, so it has to be set before rm_init and before our own threads
    // start. A thread made earlier could still be interrupted by one of these signals.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int sfd = signalfd(-1, &sigs, SFD_CLOEXEC | SFD_NONBLOCK);
    const int listener = make_control_socket(ctl);
    if (sfd < 0 || listener < 0)
        return 1;

    // rm_init is given the table, so it has to be complete before that call.
    install_tables();
    rm_lib_token_t lib = nullptr;
    if (const int rc = rm_init("TestRM", 1, &rmcp_token, &rmcp_m, &lib); rc != 0) {
        cu_error_t *e = nullptr;
        char *msg = nullptr;
        cu_get_error_1(&e);
        cu_get_errmsg_1(e, &msg);
        fprintf(stderr, "testrm: rm_init: %#x %s\n", rc, msg != nullptr ? msg : "");
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(e);
        // The control socket was made before rm_init and has to be removed on this way out.
        unlink(ctl.c_str());
        return 1;
    }
    {
        std::lock_guard<std::mutex> g(st.mu);
        st.lib = lib;
        rmcp_m.GetResourceClassId(lib, "TestClass", &st.class_id);
    }
    note("started with %zu resources", st.resources.size());
    std::vector<std::thread> dispatchers;
    // With four threads, a method that was told to sleep holds up one of them while the others go
    // on serving requests.
    for (int i = 0; i < 4; ++i)
        dispatchers.emplace_back([lib] { rmcp_m.DispatchRequests(lib, RM_DISPATCH_ASSIGN_THREAD); });

    // Counts with a rate rise every 100 ms by the time that really passed.
    std::atomic<bool> done{false};
    std::thread ticker([&done] {
        timespec last;
        clock_gettime(CLOCK_MONOTONIC, &last);
        while (!done.load()) {
            usleep(100000);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanoseconds' difference may be negative and the sum is still right: from 1.9 s
            // to 2.0 s it is 1 - 0.9 = 0.1.
            const double dt = static_cast<double>(now.tv_sec - last.tv_sec) + (now.tv_nsec - last.tv_nsec) / 1e9;
            last = now;
            // Locked after the pause, so the ticker holds the lock only while it adds.
            std::lock_guard<std::mutex> g(st.mu);
            for (auto &[seq, r] : st.resources) {
                if (r->rate == 0)
                    continue;
                // At a rate of 15 and 0.1 s the sum is 1.5: Count rises by 1 and 0.5 is kept,
                // which makes 2.0 the next time. Cutting off the fraction each time would lose a
                // third of the rate.
                r->rise += static_cast<double>(r->rate) * dt;
                const auto whole = static_cast<uint64_t>(r->rise);
                r->rise -= static_cast<double>(whole);
                r->count += whole;
                // Reports at each round for a resource with a rate, also when no whole unit was
                // added.
                report_dynamic(*r, D_COUNT);
            }
        }
    });

    Client client;
    while (!done.load()) {
        pollfd p[3] = {{sfd, POLLIN, 0}, {listener, POLLIN, 0}, {client.fd, POLLIN, 0}};
        // Without a client the third entry is left out of the call and its revents stay 0. The
        // timeout doubles as the client's idle limit.
        const int n = poll(p, client.fd >= 0 ? 3 : 2, 10000);
        if (n == 0 && client.fd >= 0)
            client.drop(); // idle for 10 s
        if (n <= 0)
            continue;
        if (p[0].revents & POLLIN) {
            signalfd_siginfo si;
            // SIGHUP is read and ignored; SIGTERM and SIGINT end the loop.
            if (read(sfd, &si, sizeof si) == sizeof si && si.ssi_signo != SIGHUP)
                done = true;
        }
        // Served before a new connection is accepted, so a client that has just closed makes room
        // for one waiting in the same round.
        if (client.fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR)) && serve_client(client))
            done = true;
        if (p[1].revents & POLLIN)
            accept_client(listener, client);
    }
    note("ending");
    // The ticker goes first, so it sends no more reports while the library is being quiesced. It
    // sees the flag after its current pause.
    ticker.join();
    client.drop();
    close(listener);
    unlink(ctl.c_str());
    // Makes the dispatchers' calls return, so it must come before they are joined.
    rm_quiesce(lib);
    for (std::thread &t : dispatchers)
        t.join();
    int rc;
    // The library may still be finishing its work after rm_quiesce, so the call is repeated every
    // 10 ms until it gives another answer.
    while ((rc = rm_term(lib)) == RM_ERR_NOT_QUIESCED)
        usleep(10000);
    {
        std::lock_guard<std::mutex> g(st.mu);
        // Freed after the library has ended, when no method can evaluate these expressions any
        // more.
        for (auto &[id, ms] : st.match_sets)
            cu_free_expr_1(ms.expr, 0);
        st.match_sets.clear();
    }
    tr_term();
    return rc == 0 ? 0 : 1;
}
