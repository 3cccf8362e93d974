// The processing of dispatched work (rmi_proc.h). A routine runs in a dispatcher thread
// with the work's response prepared; it answers from the library what the library
// knows (unknown classes, attributes not monitored, a group that stops at its first
// error) and hands the rest to the manager's method. The manager's arguments live in
// the work's first argument buffer until the work is freed. A failure of the library
// itself sets RMI_WF_LIB_FAILED and completes the response without the manager.
#include <stdlib.h>
#include <string.h>

#include "rmi_objects.h"
#include "rmi_packet.h"
#include "rmi_proc.h"
#include "rmi_response.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_trace.h"
#include "rmi_work.h"

// Carries each dispatched work item to its processing routine and from there to a method of the
// manager. rmi_init_work_process_routine_mappings fills rmi_proc_maps and must run before
// rmi_dispatch_work_item, which prepares the response, runs the routine chosen by proc_type and
// then reports the work as completed. Routines take their input from the command, from the packet
// or, for internal work, from the work's own arguments. Those for binding and attribute lists
// settle what they can entry by entry, mark the session's bit as requested, and pass only the
// remaining entries on in one call. The others mostly forward their arguments in place.
RMI_SOURCE("diz/rmgrapi/rmi_proc.cpp");

// Written by rmi_init_work_process_routine_mappings and read by each dispatch; before that its
// routine pointers are null, so work would pass through unprocessed.
rmi_proc_maps_t rmi_proc_maps;

namespace {

// Copies the value out because fields of a command or packet need not be aligned for T. The caller
// must pass an offset at which a whole T lies within the buffer.
template <class T> T get(const uint8_t *p, uint32_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

// A call into the manager, between its two Method records (its table and slot).
enum : uint32_t { kRMCP = 0, kRCCP = 1, kRCP = 2 };
// Use it as a named local in the same scope as the manager's call: a temporary would be gone
// before the call starts.
struct method_call : rmi_method_trace {
    method_call(uint32_t table, uint32_t slot) : rmi_method_trace(RMI_TRC_METHOD_CALL, table, slot) {}
};

// The response lives inside the work as raw storage, so R has to be the type that belongs to the
// work's proc_type; nothing checks the cast.
template <class R> R *rsp_as(rmi_work *w) { return reinterpret_cast<R *>(&w->rsp); }

bool is_rccp(const rmi_work *w) { return w->object->magic == RMI_MAGIC_RCCP; }
rmi_rccp *rccp_of(rmi_work *w) { return static_cast<rmi_rccp *>(w->object); }
rmi_rcp *rcp_of(rmi_work *w) { return static_cast<rmi_rcp *>(w->object); }
// Whatever is not a class is taken for a resource here, so this must not be called for work whose
// object is the rmi_rmcp.
rmi_rccp *class_of(rmi_work *w) { return is_rccp(w) ? rccp_of(w) : rcp_of(w)->rccp; }
// Each session owns a bit in the bound, pending, enabled and monitoring masks. With mask 0x02 and
// bound 0x03, this session and one other hold the object.
uint8_t bit_of(const rmi_work *w) { return w->session->mask; }

int complete(rmi_work *w, rmi_err_ctx *ctx) { return rmi_send_work_rsp(w, true, ctx); }

// The flag is set before the response goes out, so that the send already sees it. The result is 0
// because the failure is answered through the response and not through the return code; the
// outcome of the send is dropped.
int lib_failed(rmi_work *w, rmi_err_ctx *ctx)
{
    w->flags |= RMI_WF_LIB_FAILED;
    complete(w, ctx);
    return 0;
}

// Both group flags: an earlier command of this target failed and the group stops.
bool skipped(const rmi_work *w)
{
    return (w->flags & (RMI_WF_STOP_ON_ERROR | RMI_WF_FAILED_RSP)) == (RMI_WF_STOP_ON_ERROR | RMI_WF_FAILED_RSP);
}

// The 32-bit elements of a command at `at` with their count at `count_at`, or the
// internal work's argument list.
struct words {
    const uint8_t *first;
    uint32_t count;
    // Element i sits at byte 4 * i and is copied out, so the list may start at any address.
    uint32_t operator[](uint32_t i) const { return get<uint32_t>(first, 4 * i); }
};
words words_of(rmi_work *w, uint32_t count_at, uint32_t at)
{
    // Internal work has no command to read, so both offsets are ignored and the count comes from
    // argc.
    if (w->kind == RMI_WORK_INTERNAL)
        return {static_cast<const uint8_t *>(w->args.data), w->argc};
    return {w->command + at, get<uint32_t>(w->command, count_at)};
}

// ---- Classes and resources ------------------------------------------------------------

// The class of an identifier (beyond the table: none).
rmi_rccp *class_by_id(uint32_t id)
{
    // A slot within the table may be empty as well, so callers have to test for null in either
    // case.
    rmi_rmcp *rmcp = rmi_API.rmcp;
    return id < rmcp->n_slots ? rmcp->rccps[id] : nullptr;
}

} // namespace

// Sorts the requested classes into those answered here and those the manager must bind. For a
// session with bit 0x02, a class with bound 0x03 gets an entry without an error, one with bound
// 0x01 is shared at once, and one with bound 0 goes on the manager's list. The list is sized for n
// entries, the case in which the manager gets them all.
int rmi_proc_bind_rccp(rmi_work *w, rmi_err_ctx *ctx)
{
    rmi_rmcp *rmcp = rmi_API.rmcp;
    auto *rsp = rsp_as<rm_bind_RCCP_response_t>(w);
    const uint32_t n = get<uint32_t>(w->command, 8);
    if (rmi_alloc_arg_buffer(&w->arg1, RMI_ARG_BIND_RCCP, n, ctx) != 0)
        return lib_failed(w, ctx);
    auto *list = static_cast<rm_bind_RCCP_data_t *>(w->arg1.data);
    uint32_t listed = 0;
    const uint8_t bit = bit_of(w);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t id = get<uint16_t>(w->command, RM_CMD_CLASSES_AT + 2 * i);
        rmi_rccp *c = class_by_id(id);
        int rc = 0;
        if (c == nullptr) {
            // An unknown class spoils only its own entry; the loop goes on with the next one.
            const cu_error_t e = rmi_common_cu_error(RM_CERR_CLASS_ID);
            rc = rmi_rsp_error_entry(w, id, &e, ctx);
        } else if (c->bound & bit) {
            // Bound already for this session: nothing changes, and the connection is
            // not counted twice.
            rc = rmi_rsp_error_entry(w, id, nullptr, ctx);
        } else if (c->bound != 0) {
            // Bound for another session: this one shares it without the manager.
            c->pending |= bit;
            // The manager bound this class earlier, so the token it gave then is handed to the
            // response again.
            rc = rsp->BindRCCPResponse(rsp, c, c->token, nullptr, nullptr);
        } else {
            // The request is marked before the manager is called, since it may answer from within
            // the call.
            c->pending |= bit;
            list[listed++] = {id, c};
        }
        if (rc != 0)
            return lib_failed(w, ctx);
    }
    // With nothing left for the manager, nobody else would complete the response.
    if (listed == 0)
        return complete(w, ctx);
    method_call m(kRMCP, 1);
    rmcp->methods.BindRCCP(rmcp->token, rsp, list, listed);
    return 0;
}

// The mirror of rmi_proc_bind_rccp: the manager hears of an unbind only when the last session lets
// go of the class. Internal work brings its class ids as an array of 16-bit values in args, a
// command carries them in its body.
int rmi_proc_unbind_rccp(rmi_work *w, rmi_err_ctx *ctx)
{
    rmi_rmcp *rmcp = rmi_API.rmcp;
    auto *rsp = rsp_as<rm_unbind_RCCP_response_t>(w);
    const bool internal = w->kind == RMI_WORK_INTERNAL;
    const uint32_t n = internal ? w->argc : get<uint32_t>(w->command, 8);
    if (rmi_alloc_arg_buffer(&w->arg1, RMI_ARG_HANDLES, n, ctx) != 0)
        return lib_failed(w, ctx);
    auto *list = static_cast<rm_object_handle_t *>(w->arg1.data);
    uint32_t listed = 0;
    const uint8_t bit = bit_of(w);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t id = internal ? static_cast<const uint16_t *>(w->args.data)[i]
                                     : get<uint16_t>(w->command, RM_CMD_CLASSES_AT + 2 * i);
        rmi_rccp *c = class_by_id(id);
        int rc = 0;
        if (c == nullptr) {
            const cu_error_t e = rmi_common_cu_error(RM_CERR_CLASS_ID);
            rc = rmi_rsp_error_entry(w, id, &e, ctx);
        } else if ((c->bound & bit) == 0) {
            // Unbinding a class that this session does not hold means the two sides disagree about
            // the state, so it fails the whole command and not just the entry.
            RMI_INTERNAL(ctx);
            return lib_failed(w, ctx);
        } else {
            c->pending |= bit;
            // Looks for other holders. With bound 0x03 and bit 0x01 the test gives 0x02, so the
            // entry is answered here; with bound 0x01 it gives 0 and the class token goes on the
            // list.
            if (c->bound & static_cast<uint8_t>(~bit))
                rc = rsp->UnbindRCCPResponse(rsp, c, nullptr);
            else
                list[listed++] = c->token;
        }
        if (rc != 0)
            return lib_failed(w, ctx);
    }
    if (listed == 0)
        return complete(w, ctx);
    method_call m(kRMCP, 3);
    rmcp->methods.UnbindRCCP(rmcp->token, rsp, list, listed);
    return 0;
}

// Creates a library object for each entry before the manager is called, because the manager needs
// it as the token for its answers. There is no sharing between sessions at this point, so all n
// entries go to the manager, even when n is 0.
int rmi_proc_bind_rcp(rmi_work *w, rmi_err_ctx *ctx)
{
    rmi_rccp *c = rccp_of(w);
    auto *rsp = rsp_as<rm_bind_RCP_response_t>(w);
    const uint32_t n = get<uint32_t>(w->command, 8);
    if (rmi_alloc_arg_buffer(&w->arg1, RMI_ARG_BIND_RCP, n, ctx) != 0)
        return lib_failed(w, ctx);
    auto *list = static_cast<rm_bind_RCP_data_t *>(w->arg1.data);
    for (uint32_t i = 0; i < n; ++i) {
        rmi_rcp *r = nullptr;
        if (rmi_create_rcp(&r, 0, c, ctx) != 0) {
            // The ones made for this command go again: nobody will answer for them.
            pthread_mutex_lock(&c->mutex);
            // Only entries below i were filled in, so the loop must stop there. The class mutex is
            // held while the objects are destroyed.
            for (uint32_t k = 0; k < i; ++k)
                rmi_destroy_rcp(static_cast<rmi_rcp *>(list[k].rm_lib_token));
            pthread_mutex_unlock(&c->mutex);
            return lib_failed(w, ctx);
        }
        // Entries have a fixed size, so entry i is found by its stride alone.
        uint8_t *entry = w->command + RM_CMD_BIND_RCP_AT + sizeof(rm_bind_rcp_entry) * i;
        r->pending |= bit_of(w);
        // The handle is not copied: it points into the command and is good only as long as that
        // buffer is.
        r->handle = reinterpret_cast<zt_resource_handle_t *>(entry);
        r->daemon_token = get<uint32_t>(entry, offsetof(rm_bind_rcp_entry, daemon_token));
        // The second member is the rm_lib_token, the same pointer that the cleanup above casts
        // back to rmi_rcp.
        list[i] = {r->handle, r};
    }
    method_call m(kRCCP, 1);
    c->methods.BindRCP(c->token, rsp, list, n);
    return 0;
}

// Works like the unbinding of classes, but on the resources of one class, which are looked up by
// token. Internal work supplies the tokens in args.
int rmi_proc_unbind_rcp(rmi_work *w, rmi_err_ctx *ctx)
{
    rmi_rccp *c = rccp_of(w);
    auto *rsp = rsp_as<rm_unbind_RCP_response_t>(w);
    const words tokens = words_of(w, 8, RM_CMD_WORDS_AT);
    if (rmi_alloc_arg_buffer(&w->arg1, RMI_ARG_HANDLES, tokens.count, ctx) != 0)
        return lib_failed(w, ctx);
    auto *list = static_cast<rm_object_handle_t *>(w->arg1.data);
    uint32_t listed = 0;
    const uint8_t bit = bit_of(w);
    for (uint32_t i = 0; i < tokens.count; ++i) {
        rmi_rcp *r = rmi_find_rcp_by_token(0, c, tokens[i]);
        // An unknown token and a resource this session has not bound are treated alike: the
        // command ends as a failure of the library.
        if (r == nullptr || (r->bound & bit) == 0) {
            RMI_INTERNAL(ctx);
            return lib_failed(w, ctx);
        }
        r->pending |= bit;
        // While another session still holds the resource, the manager keeps it and only this
        // session gets its answer.
        if (r->bound & static_cast<uint8_t>(~bit)) {
            if (rsp->UnbindRCPResponse(rsp, r, nullptr) != 0)
                return lib_failed(w, ctx);
        } else {
            list[listed++] = r->token;
        }
    }
    if (listed == 0)
        return complete(w, ctx);
    method_call m(kRCCP, 3);
    c->methods.UnbindRCP(c->token, rsp, list, listed);
    return 0;
}

// ---- Attribute lists ------------------------------------------------------------------

namespace {

enum attr_op { kEnable, kDisable, kStart, kStop };

// One loop serves four commands on a class or a resource. Enable and disable work on the
// persistent attributes (enabling, enabled), start and stop on the dynamic ones (starting,
// monitoring). Each id is refused, answered at once or listed for the manager, and the list goes
// out in a single call at the end.
int attr_list(rmi_work *w, attr_op op, rmi_err_ctx *ctx)
{
    rmi_object *o = w->object;
    rmi_rccp *c = class_of(w);
    const bool dynamic = op == kStart || op == kStop;
    const uint16_t count = dynamic ? o->n_dattrs : o->n_pattrs;
    // Start: {interval, id} pairs from 16; stop: ids from 16; enable, disable: ids from 12.
    words ids{};
    const uint8_t *pairs = nullptr;
    uint32_t n;
    if (op == kStart) {
        n = get<uint32_t>(w->command, 12);
        pairs = w->command + sizeof(rm_cmd_monitor);
    } else {
        // Only these list forms can come from internal work; a start is read from the command in
        // any case.
        ids = op == kStop ? words_of(w, 12, sizeof(rm_cmd_monitor)) : words_of(w, 8, RM_CMD_WORDS_AT);
        n = ids.count;
    }
    if (rmi_alloc_arg_buffer(&w->arg1, op == kStart ? RMI_ARG_MONITOR : RMI_ARG_ATTR_IDS, n, ctx) != 0)
        return lib_failed(w, ctx);
    // Both pointers view the same buffer. Only the one that fits the operation may be written, as
    // the buffer was allocated for that element type.
    auto *id_list = static_cast<zt_int32_t *>(w->arg1.data);
    auto *mon_list = static_cast<rm_monitoring_data_t *>(w->arg1.data);
    uint32_t listed = 0;
    const uint8_t bit = bit_of(w);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t id;
        int32_t interval = 0;
        if (op == kStart) {
            const rm_monitor_entry e = get<rm_monitor_entry>(pairs, sizeof(rm_monitor_entry) * i);
            id = static_cast<int32_t>(e.id);
            // Only the low 16 bits count, and they are signed: 0x0001003C gives 60 and 0x0000FFFF
            // gives -1.
            interval = static_cast<int16_t>(e.interval & 0xFFFF);
        } else {
            id = static_cast<int32_t>(ids[i]);
        }
        enum { kRefuse, kAtOnce, kList } what;
        // The mutex covers the look at the masks and the mark in one step, so two works cannot
        // both decide on the same old state. It is released before any response method is called.
        pthread_mutex_lock(&c->mutex);
        // Ids from 0x80000000 up turn negative in the cast and are refused here, as is id ==
        // count; the arrays are indexed only after this test.
        if (id < 0 || id >= count) {
            what = kRefuse;
        } else {
            // A reference, so that the mark below lands in the array that belongs to the
            // operation.
            uint8_t &requested = dynamic ? o->dattrs[id].starting : o->pattrs[id].enabling;
            const uint8_t active = dynamic ? o->dattrs[id].monitoring : o->pattrs[id].enabled;
            // Enable and start reach the manager only while no session has the attribute active;
            // if one has, the entry is refused.
            if (op == kEnable || op == kStart) {
                what = active != 0 ? kRefuse : kList;
            } else if ((active & bit) == 0) {
                what = kRefuse;
            } else {
                // With active 0x03 and bit 0x01, another session remains (0x02) and the manager
                // has to keep going, so the answer is given here. With active 0x01 this was the
                // last user and the manager is told to stop.
                what = (active & static_cast<uint8_t>(~bit)) ? kAtOnce : kList;
            }
            if (what != kRefuse)
                requested |= bit;
        }
        pthread_mutex_unlock(&c->mutex);
        int rc = 0;
        if (what == kRefuse) {
            // The same error covers an id out of range and an attribute in the wrong state.
            const cu_error_t e = rmi_common_cu_error(RM_CERR_ATTR_ID);
            rc = rmi_rsp_error_entry(w, static_cast<uint32_t>(id), &e, ctx);
        } else if (what == kAtOnce) {
            // Only disable and stop can end up here, and both have the id response, so the cast
            // fits.
            auto *r = rsp_as<rm_attribute_id_response_t>(w);
            rc = r->AttributeIdResponse(r, id, nullptr);
        } else if (op == kStart) {
            mon_list[listed++] = {id, interval};
        } else {
            id_list[listed++] = id;
        }
        if (rc != 0)
            return lib_failed(w, ctx);
    }
    if (listed == 0)
        return complete(w, ctx);
    // Two views of one response: enable and start report values, disable and stop report ids. The
    // switches below have to pair each operation with the right one.
    auto *vr = rsp_as<rm_attribute_value_response_t>(w);
    auto *ir = rsp_as<rm_attribute_id_response_t>(w);
    const rm_object_handle_t tok = o->token;
    if (is_rccp(w)) {
        rm_RCCP_methods_t &m = rccp_of(w)->methods;
        // The braces of each case end the trace object with its call; without them the later
        // labels would jump past its initialization, which does not compile.
        switch (op) {
        case kEnable: { method_call t(kRCCP, 37); m.EnablePersClassAttrsNotification(tok, vr, id_list, listed); break; }
        case kDisable: { method_call t(kRCCP, 39); m.DisablePersClassAttrsNotification(tok, ir, id_list, listed); break; }
        case kStart: { method_call t(kRCCP, 41); m.StartMonitoringClassAttrs(tok, vr, mon_list, listed); break; }
        case kStop: { method_call t(kRCCP, 43); m.StopMonitoringClassAttrs(tok, ir, id_list, listed); break; }
        }
    } else {
        rm_RCP_methods_t &m = *rcp_of(w)->methods;
        switch (op) {
        case kEnable: { method_call t(kRCP, 9); m.EnablePersResourceAttrsNotification(tok, vr, id_list, listed); break; }
        case kDisable: { method_call t(kRCP, 11); m.DisablePersResourceAttrsNotification(tok, ir, id_list, listed); break; }
        case kStart: { method_call t(kRCP, 13); m.StartMonitoringResourceAttrs(tok, vr, mon_list, listed); break; }
        case kStop: { method_call t(kRCP, 15); m.StopMonitoringResourceAttrs(tok, ir, id_list, listed); break; }
        }
    }
    return 0;
}

} // namespace

int rmi_proc_enable_per_attr_notification(rmi_work *w, rmi_err_ctx *ctx) { return attr_list(w, kEnable, ctx); }
int rmi_proc_disable_per_attr_notification(rmi_work *w, rmi_err_ctx *ctx) { return attr_list(w, kDisable, ctx); }
int rmi_proc_start_monitor_attrs(rmi_work *w, rmi_err_ctx *ctx) { return attr_list(w, kStart, ctx); }
int rmi_proc_stop_monitor_attrs(rmi_work *w, rmi_err_ctx *ctx) { return attr_list(w, kStop, ctx); }

// ---- Match sets -----------------------------------------------------------------------

int rmi_proc_start_monitor_match_set(rmi_work *w, rmi_err_ctx *ctx)
{
    // Reserves a slot in the class's table of match sets under its mutex, then gives the manager
    // the slot's index. The index is used in place of a pointer because a later growth may move
    // the table.
    rmi_rccp *c = rccp_of(w);
    int rc = 0;
    uint32_t index = 0;
    pthread_mutex_lock(&c->mutex);
    // The table starts empty and grows by 10 slots: capacity 0 becomes 10, and with 10 used it
    // becomes 20.
    if (c->match_sets == nullptr || c->ms_used >= c->ms_capacity) {
        const uint32_t grown = c->ms_capacity + 10;
        // The result goes to a separate pointer, so that the old table survives a failed realloc.
        auto *t = static_cast<rmi_match_set *>(realloc(c->match_sets, sizeof(rmi_match_set) * grown));
        if (t == nullptr) {
            rc = RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
        } else {
            // realloc leaves the added part unset, while the search below relies on state 0 for a
            // free slot.
            for (uint32_t i = c->ms_capacity; i < grown; ++i)
                t[i] = rmi_match_set{};
            c->match_sets = t;
            c->ms_capacity = grown;
        }
    }
    if (rc == 0) {
        while (index < c->ms_capacity && c->match_sets[index].state != 0)
            ++index;
        // Reached only when ms_used and the slot states disagree, as a full table was grown above.
        if (index == c->ms_capacity) {
            rc = RMI_INTERNAL(ctx);
        } else {
            // State 1 takes the slot. It cannot be stopped yet: rmi_proc_stop_monitor_match_set
            // accepts only state 3.
            c->match_sets[index] = {1, w->session, rm_get_u64(get<rm_u64>(w->command, 8))};
            c->ms_used += 1;
            // Kept with the work, so that the slot can be found again from the work alone.
            w->arg2.word[0] = index;
        }
    }
    pthread_mutex_unlock(&c->mutex);
    if (rc != 0)
        return lib_failed(w, ctx);
    auto *rsp = rsp_as<rm_enum_resources_response_t>(w);
    const uint32_t options = get<uint32_t>(w->command, offsetof(rm_cmd_match_set, options));
    // The selection string follows the fixed part of the command and is passed in place, so it
    // must end in a null byte there.
    const char *selection = reinterpret_cast<const char *>(w->command + sizeof(rm_cmd_match_set));
    method_call m(kRCCP, 9);
    c->methods.StartMonitoringMatchSet(c->token, rsp, index, options, selection);
    return 0;
}

int rmi_proc_stop_monitor_match_set(rmi_work *w, rmi_err_ctx *ctx)
{
    // Finds the slot, moves it from state 3 to state 2 and asks the manager to stop. RM_NONE
    // stands for not found.
    rmi_rccp *c = rccp_of(w);
    uint32_t index = RM_NONE;
    pthread_mutex_lock(&c->mutex);
    // Internal work names the slot by its index; the bound and the state are still checked, since
    // the slot may have changed after the work was made.
    if (w->kind == RMI_WORK_INTERNAL) {
        const uint32_t i = w->arg2.word[0];
        if (c->match_sets != nullptr && i < c->ms_capacity && c->match_sets[i].state == 3)
            index = i;
    } else {
        const uint64_t id = rm_get_u64(get<rm_u64>(w->command, 8));
        // A command knows only the id. The session is compared too, so that equal ids of two
        // sessions are not mixed up.
        for (uint32_t i = 0; c->match_sets != nullptr && i < c->ms_capacity && index == RM_NONE; ++i)
            if (c->match_sets[i].state == 3 && c->match_sets[i].id == id && c->match_sets[i].session == w->session)
                index = i;
    }
    if (index != RM_NONE) {
        // Once the state is 2, a second stop for the same set no longer finds it, so the manager
        // is asked only once.
        c->match_sets[index].state = 2;
        w->arg2.word[0] = index;
    }
    pthread_mutex_unlock(&c->mutex);
    if (index == RM_NONE) {
        RMI_INTERNAL(ctx);
        return lib_failed(w, ctx);
    }
    auto *rsp = rsp_as<rm_simple_response_t>(w);
    method_call m(kRCCP, 11);
    c->methods.StopMonitoringMatchSet(c->token, rsp, index);
    return 0;
}

// ---- Notifications of the daemon and the library's own ------------------------------

int rmi_proc_async_error(rmi_work *w, rmi_err_ctx *)
{
    // Gathers the arguments from one of two sources. A notification has its level in the packet
    // and its error in arg2; the library's own work has level and id in arg2 words next to the
    // error. If neither applies, the manager gets zeros and no error.
    rmi_rmcp *rmcp = rmi_API.rmcp;
    rm_async_error_level_t level = 0;
    int id = 0;
    cu_error_t *error = nullptr;
    if (w->kind == RMI_WORK_NOTIFICATION) {
        level = get<uint32_t>(w->packet, offsetof(rm_ctl_async_error, level));
        error = static_cast<cu_error_t *>(w->arg2.data);
        // The id is taken from the error itself and is 0 when there is none.
        id = error != nullptr ? error->cu_error_id : 0;
    } else if (w->arg2.type == RMI_ARG_ASYNC) {
        level = w->arg2.word[0];
        id = static_cast<int>(w->arg2.word[1]);
        error = static_cast<cu_error_t *>(w->arg2.data);
    }
    method_call m(kRMCP, 12);
    rmcp->methods.AsyncError(rmcp->token, level, id, error);
    return 0;
}

int rmi_proc_connection_changed(rmi_work *w, rmi_err_ctx *)
{
    // A notification carries no state of its own: its arrival stands for a completed recovery.
    // Other work brings the state in arg2. The call then goes to the class or to the rmi_rmcp,
    // whichever the work's object is; a resource is passed over.
    const rm_conn_changed_t state =
        w->kind == RMI_WORK_NOTIFICATION ? rm_conn_changed_t{RM_DIZ_RECOVERY_COMPLETE} : w->arg2.word[0];
    if (is_rccp(w)) {
        rmi_rccp *c = rccp_of(w);
        method_call m(kRCCP, 50);
        c->methods.ConnectionChanged(c->token, state);
    } else if (w->object->magic == RMI_MAGIC_RMCP) {
        auto *rmcp = static_cast<rmi_rmcp *>(w->object);
        method_call m(kRMCP, 5);
        rmcp->methods.ConnectionChanged(rmcp->token, state);
    }
    return 0;
}

int rmi_proc_message_received(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    const rm_ctl_message n = get<rm_ctl_message>(w->packet, 0);
    // The data follows the header and is passed without a copy; a length of 0 gives a null
    // pointer, not one past the header.
    void *data = n.length != 0 ? w->packet + sizeof n : nullptr;
    method_call m(kRCCP, 45);
    c->methods.MessageReceived(c->token, static_cast<int>(n.value1), static_cast<int>(n.value2), data, n.length);
    return 0;
}

int rmi_proc_send_message_error(rmi_work *w, rmi_err_ctx *)
{
    // Work of another kind has no packet layout to read here, so it ends without a call.
    if (w->kind != RMI_WORK_NOTIFICATION)
        return 0;
    rmi_rccp *c = rccp_of(w);
    const rm_ctl_message_error n = get<rm_ctl_message_error>(w->packet, 0);
    void *data = n.length != 0 ? w->packet + sizeof n : nullptr;
    method_call m(kRCCP, 48);
    c->methods.SendMessageError(c->token, static_cast<int>(n.value), data, n.length,
                                static_cast<cu_error_t *>(w->arg2.data));
    return 0;
}

// ---- The other commands ---------------------------------------------------------------

int rmi_proc_validate_rsrc_hndls(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    // Handles are passed as they lie in the command. Judging them is left to the manager, even if
    // the count is 0.
    auto *handles = reinterpret_cast<zt_resource_handle_t *>(w->command + RM_CMD_VALIDATE_HANDLES_AT);
    method_call m(kRCCP, 13);
    c->methods.ValidateResourceHandles(c->token, rsp_as<rm_validate_handles_response_t>(w), handles,
                                       get<uint32_t>(w->command, 8));
    return 0;
}

int rmi_proc_enum_rsrcs(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    method_call m(kRCCP, 5);
    c->methods.EnumerateResources(c->token, rsp_as<rm_enum_resources_response_t>(w));
    return 0;
}

int rmi_proc_enum_select_rsrcs(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    method_call m(kRCCP, 7);
    // The selection string is used in place, as with match sets.
    c->methods.EnumerateSelectResources(c->token, rsp_as<rm_enum_resources_response_t>(w),
                                        reinterpret_cast<const char *>(w->command + RM_CMD_SELECTION_AT));
    return 0;
}

int rmi_proc_define_rsrc(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    const uint32_t n = get<uint32_t>(w->command, offsetof(rm_cmd_define, count));
    // The values follow the fixed part of the command; an empty list is passed as null.
    auto *values = n != 0 ? reinterpret_cast<rm_attribute_value_t *>(w->command + sizeof(rm_cmd_define)) : nullptr;
    // The options field of the command is read below as a pointer, so it must hold an address of
    // this process by the time the routine runs. The same goes for the value fields of the
    // actions, resets and access lists further down.
    method_call m(kRCCP, 15);
    c->methods.DefineResource(c->token, rsp_as<rm_define_resource_response_t>(w),
                              get<zt_structured_data_t *>(w->command, offsetof(rm_cmd_define, options)), values, n);
    return 0;
}

int rmi_proc_undefine_rsrcs(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    // Unlike the values of a definition, the handle pointer is not null for a count of 0, so the
    // count decides.
    auto *handles = reinterpret_cast<zt_resource_handle_t *>(w->command + sizeof(rm_cmd_undefine));
    method_call m(kRCCP, 17);
    c->methods.UndefineResources(c->token, rsp_as<rm_undefine_resources_response_t>(w),
                                 get<zt_structured_data_t *>(w->command, offsetof(rm_cmd_undefine, options)), handles,
                                 get<uint32_t>(w->command, offsetof(rm_cmd_undefine, count)));
    return 0;
}

int rmi_proc_refresh_config(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    method_call m(kRCCP, 19);
    c->methods.RefreshConfig(c->token, rsp_as<rm_simple_response_t>(w));
    return 0;
}

int rmi_proc_perform_integrity_check(rmi_work *w, rmi_err_ctx *)
{
    rmi_rccp *c = rccp_of(w);
    const rm_cmd_integrity cmd = get<rm_cmd_integrity>(w->command, 0);
    method_call m(kRCCP, 21);
    c->methods.PerformIntegrityChecks(c->token, rsp_as<rm_integrity_check_response_t>(w),
                                      static_cast<int>(cmd.value1), static_cast<int>(cmd.value2));
    return 0;
}

int rmi_proc_invoke_action(rmi_work *w, rmi_err_ctx *)
{
    auto *rsp = rsp_as<rm_action_response_t>(w);
    // Read before the group check, because the answer to a skipped command has to name its action.
    const auto action = static_cast<zt_int32_t>(get<uint32_t>(w->command, offsetof(rm_cmd_word_value, word)));
    // The manager is left out, so this path must give both the error entry and the completion
    // itself.
    if (skipped(w)) {
        rsp->ActionErrorResponse(rsp, action, &rmi_ECMDGRP);
        rsp->ResponseComplete(rsp);
        return 0;
    }
    auto *input = get<zt_structured_data_t *>(w->command, offsetof(rm_cmd_word_value, value));
    if (is_rccp(w)) {
        method_call m(kRCCP, 27);
        rccp_of(w)->methods.InvokeClassAction(w->object->token, rsp, action, input);
    } else {
        method_call m(kRCP, 5);
        rcp_of(w)->methods->InvokeAction(w->object->token, rsp, action, input);
    }
    return 0;
}

int rmi_proc_get_attr_values(rmi_work *w, rmi_err_ctx *)
{
    auto *rsp = rsp_as<rm_attribute_value_response_t>(w);
    const uint32_t n = get<uint32_t>(w->command, 8);
    auto *ids = reinterpret_cast<zt_int32_t *>(w->command + RM_CMD_WORDS_AT);
    // A skipped command still answers for each requested id, so that no attribute is left without
    // a result.
    if (skipped(w)) {
        for (uint32_t i = 0; i < n; ++i)
            rsp->AttributeValueErrorResponse(rsp, get<zt_int32_t>(w->command, RM_CMD_WORDS_AT + 4 * i), &rmi_ECMDGRP);
        rsp->ResponseComplete(rsp);
        return 0;
    }
    if (is_rccp(w)) {
        method_call m(kRCCP, 23);
        rccp_of(w)->methods.GetClassAttributeValues(w->object->token, rsp, ids, n);
    } else {
        method_call m(kRCP, 1);
        rcp_of(w)->methods->GetAttributeValues(w->object->token, rsp, ids, n);
    }
    return 0;
}

int rmi_proc_set_attr_values(rmi_work *w, rmi_err_ctx *)
{
    auto *rsp = rsp_as<rm_attribute_id_response_t>(w);
    const uint32_t n = get<uint32_t>(w->command, offsetof(rm_cmd_set_attrs, count));
    // The pointer is null for a count of 0; the loop below then does not run, so it is not
    // followed.
    auto *values = n != 0 ? reinterpret_cast<rm_attribute_value_t *>(w->command + sizeof(rm_cmd_set_attrs)) : nullptr;
    if (skipped(w)) {
        // The ids are taken from the value entries, as the command has no separate list of them.
        for (uint32_t i = 0; i < n; ++i)
            rsp->AttributeIdResponse(rsp, values[i].rm_attribute_id, &rmi_ECMDGRP);
        rsp->ResponseComplete(rsp);
        return 0;
    }
    if (is_rccp(w)) {
        method_call m(kRCCP, 25);
        rccp_of(w)->methods.SetClassAttributeValues(w->object->token, rsp, values, n);
    } else {
        method_call m(kRCP, 3);
        rcp_of(w)->methods->SetAttributeValues(w->object->token, rsp, values, n);
    }
    return 0;
}

namespace {

// The simple answer of a skipped command; true when it was skipped.
bool skip_simple(rmi_work *w)
{
    // The caller has to return at once when this gives true, because the answer is already out and
    // a manager's call would give a second one. A simple response is a single answer, so no
    // ResponseComplete follows.
    if (!skipped(w))
        return false;
    auto *rsp = rsp_as<rm_simple_response_t>(w);
    rsp->SimpleResponse(rsp, &rmi_ECMDGRP);
    return true;
}

} // namespace

int rmi_proc_online(rmi_work *w, rmi_err_ctx *)
{
    if (skip_simple(w))
        return 0;
    const rm_cmd_online cmd = get<rm_cmd_online>(w->command, 0);
    // The node list starts after the fixed part of the command and has cmd.count elements; it is
    // passed in place.
    auto *nodes = reinterpret_cast<zt_uint64_t *>(w->command + sizeof(rm_cmd_online));
    method_call m(kRCP, 17);
    rcp_of(w)->methods->Online(w->object->token, rsp_as<rm_simple_response_t>(w), nodes, cmd.count,
                               get<zt_structured_data_t *>(w->command, offsetof(rm_cmd_online, options)));
    return 0;
}

int rmi_proc_offline(rmi_work *w, rmi_err_ctx *)
{
    if (skip_simple(w))
        return 0;
    method_call m(kRCP, 19);
    rcp_of(w)->methods->Offline(w->object->token, rsp_as<rm_simple_response_t>(w),
                                get<uint32_t>(w->command, offsetof(rm_cmd_word_value, word)),
                                get<zt_structured_data_t *>(w->command, offsetof(rm_cmd_word_value, value)));
    return 0;
}

int rmi_proc_reset(rmi_work *w, rmi_err_ctx *)
{
    if (skip_simple(w))
        return 0;
    method_call m(kRCP, 21);
    rcp_of(w)->methods->Reset(w->object->token, rsp_as<rm_simple_response_t>(w),
                              get<zt_structured_data_t *>(w->command, offsetof(rm_cmd_value, value)));
    return 0;
}

int rmi_proc_inject_error(rmi_work *w, rmi_err_ctx *)
{
    if (skip_simple(w))
        return 0;
    method_call m(kRCP, 7);
    rcp_of(w)->methods->InjectError(w->object->token, rsp_as<rm_simple_response_t>(w),
                                    static_cast<int>(get<uint32_t>(w->command, offsetof(rm_cmd_word_value, word))),
                                    get<zt_structured_data_t *>(w->command, offsetof(rm_cmd_word_value, value)));
    return 0;
}

int rmi_proc_get_control_log(rmi_work *w, rmi_err_ctx *ctx)
{
    auto *rsp = rsp_as<rm_get_control_log_response_t>(w);
    // A skipped request is just completed: it gets no entry carrying the group error, unlike the
    // other skipped commands.
    if (skipped(w))
        return complete(w, ctx);
    method_call m(kRCP, 23);
    rcp_of(w)->methods->GetControlLog(w->object->token, rsp, get<uint32_t>(w->command, 8));
    return 0;
}

int rmi_proc_get_acl(rmi_work *w, rmi_err_ctx *)
{
    // Reading and setting access lists does not look at the group flags, so these commands reach
    // the manager even after an earlier failure in their group.
    auto *rsp = rsp_as<rm_get_acl_response_t>(w);
    if (is_rccp(w)) {
        method_call m(kRCCP, 52);
        rccp_of(w)->methods.GetClassACL(w->object->token, rsp);
    } else {
        method_call m(kRCP, 27);
        rcp_of(w)->methods->GetResourceACL(w->object->token, rsp);
    }
    return 0;
}

int rmi_proc_set_acl(rmi_work *w, rmi_err_ctx *)
{
    auto *rsp = rsp_as<rm_simple_response_t>(w);
    // Fetched once for both branches, since the command looks the same for a class and a resource.
    auto *acl = get<zt_binary_t *>(w->command, offsetof(rm_cmd_value, value));
    if (is_rccp(w)) {
        method_call m(kRCCP, 54);
        rccp_of(w)->methods.SetClassACL(w->object->token, rsp, acl);
    } else {
        method_call m(kRCP, 29);
        rcp_of(w)->methods->SetResourceACL(w->object->token, rsp, acl);
    }
    return 0;
}

int rmi_proc_get_new_rsrc_acl(rmi_work *w, rmi_err_ctx *)
{
    // Only classes have this list, so the object is taken as a class without a check; the same
    // holds for setting it.
    method_call m(kRCCP, 56);
    rccp_of(w)->methods.GetNewResourceACL(w->object->token, rsp_as<rm_get_acl_response_t>(w));
    return 0;
}

int rmi_proc_set_new_rsrc_acl(rmi_work *w, rmi_err_ctx *)
{
    method_call m(kRCCP, 58);
    rccp_of(w)->methods.SetNewResourceACL(w->object->token, rsp_as<rm_simple_response_t>(w),
                                          get<zt_binary_t *>(w->command, offsetof(rm_cmd_value, value)));
    return 0;
}

// No daemon code leads here: the type is kept for the table's sake.
int rmi_proc_coordinator_elected(rmi_work *w, rmi_err_ctx *)
{
    method_call m(kRCCP, 29);
    rccp_of(w)->methods.CoordinatorElected(w->object->token, rsp_as<rm_simple_response_t>(w));
    return 0;
}

// ---- The table and the dispatch ----------------------------------------------------

namespace {

// Control notifications 0x1000-0x1006, then commands 0x4000-0x4024; 0: no processing.
constexpr uint8_t kCodeMap[44] = {
    0, 3, 4, 1, 5, 6, 2,
    0, 7, 8, 9, 0, 0, 10, 11, 0, 0, 0, 12, 13, 14, 15, 16, 17, 18, 0, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
    29, 30, 31, 32, 33, 0, 35, 36,
};

} // namespace

uint32_t rmi_pkt_to_proc_type(uint16_t code)
{
    // Both kinds of code share one table: the first 7 entries are for control notifications, the
    // commands come after them. Command index 1 reads entry 8 and gives type 7, the validation of
    // handles; control index 3 gives type 1, the asynchronous error. The bounds 36 and 6 keep the
    // lookup within the 44 entries.
    const uint16_t index = rm_code_index(code);
    if ((code & RM_CODE_COMMAND) && index <= 36)
        return kCodeMap[index + 7];
    if ((code & RM_CODE_CONTROL) && index <= 6)
        return kCodeMap[index];
    // Type 0 has no routine, so work for an unknown code is dispatched without processing.
    return 0;
}

void rmi_init_work_process_routine_mappings(void)
{
    rmi_proc_maps_t &m = rmi_proc_maps;
    memcpy(m.code_map, kCodeMap, sizeof kCodeMap);
    m.flags = rmi_proc_flags;
    // The position in this list is the processing type, so the order must agree with the numbers
    // in kCodeMap; inserting a routine in the middle would shift all later ones. The null entries
    // at 3 and 4 belong to types that the map does produce but that need no routine here.
    static const rmi_proc_fn routines[RMI_PROC_TYPES] = {
        nullptr, rmi_proc_async_error, rmi_proc_connection_changed, nullptr, nullptr, rmi_proc_message_received,
        rmi_proc_send_message_error, rmi_proc_validate_rsrc_hndls, rmi_proc_bind_rccp, rmi_proc_unbind_rccp,
        rmi_proc_enum_rsrcs, rmi_proc_enum_select_rsrcs, rmi_proc_bind_rcp, rmi_proc_unbind_rcp,
        rmi_proc_define_rsrc, rmi_proc_undefine_rsrcs, rmi_proc_refresh_config, rmi_proc_perform_integrity_check,
        rmi_proc_invoke_action, rmi_proc_get_attr_values, rmi_proc_set_attr_values, rmi_proc_online,
        rmi_proc_offline, rmi_proc_reset, rmi_proc_get_control_log, rmi_proc_get_acl, rmi_proc_set_acl,
        rmi_proc_get_new_rsrc_acl, rmi_proc_set_new_rsrc_acl, rmi_proc_inject_error,
        rmi_proc_enable_per_attr_notification, rmi_proc_disable_per_attr_notification,
        rmi_proc_start_monitor_attrs, rmi_proc_stop_monitor_attrs, rmi_proc_coordinator_elected,
        rmi_proc_start_monitor_match_set, rmi_proc_stop_monitor_match_set,
    };
    for (int t = 0; t < RMI_PROC_TYPES; ++t) {
        m.routine[t] = routines[t];
        // A null initializer tells the dispatcher that the type has no response to prepare.
        m.rsp_init[t] = rmi_has_response(static_cast<uint32_t>(t)) ? rmi_init_response : nullptr;
    }
}

// Runs one work item from start to end: prepare the response, call the routine, report completion.
// The result is that of the routine, or 0 when none ran. Each work gets a fresh error context, so
// no error carries over from the item before.
int rmi_dispatch_work_item(rmi_work *w)
{
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
    // A type beyond the table falls back to 0 and is thus never used as an index.
    const uint32_t type = w->proc_type < RMI_PROC_TYPES ? w->proc_type : 0;
    bool ready = true;
    if (rmi_proc_fn init = rmi_proc_maps.rsp_init[type]) {
        if (init(w, &ctx) != 0) {
            // Without a prepared response the routine must not run, because it would call methods
            // through unset storage. The work is marked as failed and no response is expected from
            // it.
            w->flags |= RMI_WF_LIB_FAILED;
            w->flags &= static_cast<uint16_t>(~RMI_WF_RSP_EXPECTED);
            ready = false;
        } else {
            w->flags |= RMI_WF_RSP_EXPECTED;
        }
    } else {
        // Cleared explicitly, so that a flag set earlier does not make the work wait for a
        // response it cannot have.
        w->flags &= static_cast<uint16_t>(~RMI_WF_RSP_EXPECTED);
    }
    int rc = 0;
    if (ready && rmi_proc_maps.routine[type] != nullptr)
        rc = rmi_proc_maps.routine[type](w, &ctx);
    // Reached on each path, also after a failed preparation or without a routine, so that the work
    // is accounted for in every case.
    rmi_dispatched_work_method_completed(w);
    return rc;
}
