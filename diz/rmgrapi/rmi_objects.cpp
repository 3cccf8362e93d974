// Making, finding and destroying the control point objects. Objects that fail half-way
// are freed before the error is returned, so a table never holds a part-made object; a
// lookup with a bad target never faults: unknown type, identifiers beyond a table and
// free slots all give null with the not-found flag.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "rmi_methods.h"
#include "rmi_objects.h"
#include "rmi_trace.h"

// Builds the tree of control points: one manager object with a table of classes indexed by class
// id, each class with a growing table of resources indexed by token. The create functions fill an
// object completely before they put it in its table, and the destroy functions take the tree down
// from the leaves. The lookups turn wire targets or library tokens back into objects. A class
// mutex guards that class's resource table, while the table of classes is read and changed here
// without a lock, so callers must guard it.
RMI_SOURCE("diz/rmgrapi/rmi_objects.cpp");

namespace {

// A count of 0 still allocates one element, so a null result means that memory ran out. No
// constructor runs: T must be valid as all zero bytes, and the memory goes back through free.
template <class T> T *alloc_zeroed(size_t count = 1) { return static_cast<T *>(calloc(count == 0 ? 1 : count, sizeof(T))); }

// One half of a matched pair overridden and the other left at its default.
template <class F, class G> bool half_pair(F a, F def_a, G b, G def_b) { return (a == def_a) != (b == def_b); }

// Only adds the bit. A row keeps the exclusivity it copied from rmi_proc_flags even when the
// manager's flags do not ask for it.
void mark(uint8_t *row, int type, rm_method_flags_t flags)
{
    if (flags.rm_no_interleave)
        row[type] |= RMI_PROC_EXCLUSIVE;
}

// The magic records which derived type the object is, and rmi_copy_object_to_target casts by it.
// The row lies inside the object itself, so it needs no release of its own.
void init_base(rmi_object *o, uint32_t magic, uint8_t *row)
{
    o->magic = magic;
    o->token = nullptr;
    o->session = nullptr;
    o->proc_flags = row;
}

// The attribute tables of an RCCP (its class attributes) or an RCP (the resources').
bool make_attrs(rmi_object *o, const rmi_cdb_class *c, bool class_level)
{
    // The same code serves both kinds of object; class_level only selects which two attribute
    // lists of the class definition are read.
    const rmi_attr_level p = class_level ? RMI_CLASS_PATTRS : RMI_RSRC_PATTRS;
    const rmi_attr_level d = class_level ? RMI_CLASS_DATTRS : RMI_RSRC_DATTRS;
    o->n_pattrs = c->counts[p];
    o->n_dattrs = c->counts[d];
    // An object without attributes keeps a null table and a count of 0, so range checks against
    // the count reject each identifier before the table is touched.
    o->pattrs = o->n_pattrs ? alloc_zeroed<rmi_pattr>(o->n_pattrs) : nullptr;
    o->dattrs = o->n_dattrs ? alloc_zeroed<rmi_dattr>(o->n_dattrs) : nullptr;
    // A table that was obtained stays attached to the object; the caller releases it with
    // destroy_base.
    if ((o->n_pattrs && o->pattrs == nullptr) || (o->n_dattrs && o->dattrs == nullptr))
        return false;
    for (uint32_t i = 0; i < o->n_pattrs; ++i)
        o->pattrs[i].data_type = static_cast<uint8_t>(rmi_cdb_attr_type(c, p, i));
    for (uint32_t i = 0; i < o->n_dattrs; ++i) {
        o->dattrs[i].data_type = static_cast<uint8_t>(rmi_cdb_attr_type(c, d, i));
        o->dattrs[i].var_type = static_cast<uint8_t>(rmi_cdb_attr_var_type(c, d, i));
        // Set explicitly because the zero left by calloc would look like a real index.
        o->dattrs[i].cell_index = RM_NONE;
    }
    return true;
}

// Releases what the base part owns but not the object; the caller frees that afterwards. It also
// copes with a half-finished make_attrs, since free accepts null.
void destroy_base(rmi_object *o)
{
    o->magic = 0;
    free(o->pattrs);
    free(o->dattrs);
    o->pattrs = nullptr;
    o->dattrs = nullptr;
    o->n_pattrs = o->n_dattrs = 0;
}

// RMI_HERE supplies the file, version and line arguments, so the trace and the error name the
// place of the failed allocation and not this helper.
int no_memory(rmi_err_ctx *ctx, const char *file, const char *version, int line, size_t size)
{
    rmi_trace_no_memory(file, version, line, size);
    return rmi_set_error_condition(RMI_CODE_ID, ctx, 0, file, version, line, "", RM_CERR_NO_MEMORY, 2);
}

} // namespace

int rmi_create_rmcp(rmi_rmcp **out, rm_object_handle_t token, const rm_RMCP_methods_t *methods, rmi_cdb *cdb,
                    uint32_t class_key, rmi_err_ctx *ctx)
{
    const rm_RMCP_methods_t &m = methods != nullptr ? *methods : rmi_default_RMCP_methods;
    const rm_RMCP_methods_t &d = rmi_default_RMCP_methods;
    // Checked before anything is allocated. A manager's own BindRCCP with the default UnbindRCCP
    // is refused; both its own or both default pass.
    if (half_pair(m.BindRCCP, d.BindRCCP, m.UnbindRCCP, d.UnbindRCCP))
        return RMI_ERROR(ctx, 0, RM_ERR_METHOD_PAIR);
    auto *r = alloc_zeroed<rmi_rmcp>();
    rmi_rccp **table = r != nullptr ? alloc_zeroed<rmi_rccp *>(cdb->table_size) : nullptr;
    // A null table stands for either failure, as the table is not attempted without the object;
    // free accepts the null object.
    if (table == nullptr) {
        free(r);
        return no_memory(ctx, RMI_HERE, sizeof(rmi_rmcp) + cdb->table_size * sizeof(void *));
    }
    // The default row must be in place before the mark calls below, or this copy would wipe out
    // their bits.
    memcpy(r->rmcp_flags, rmi_proc_flags[RM_TARGET_RMCP], RMI_PROC_TYPES);
    init_base(r, RMI_MAGIC_RMCP, r->rmcp_flags);
    r->token = token;
    r->cdb = cdb;
    r->class_key = class_key;
    r->conn = RM_DIZ_DISCONNECTED;
    // Copied by value, so the caller's method table need not outlive this call.
    r->methods = m;
    r->rccps = table;
    r->n_slots = cdb->table_size;
    mark(r->rmcp_flags, 8, m.BindRCCPFlags);
    mark(r->rmcp_flags, 9, m.UnbindRCCPFlags);
    mark(r->rmcp_flags, 1, m.AsyncErrorFlags);
    *out = r;
    return 0;
}

// Gives the existing object when the class already has one, so repeated calls yield the same
// pointer and leave its methods and resources untouched.
int rmi_create_rccp(rmi_rccp **out, rmi_rmcp *rmcp, rmi_cdb *cdb, uint16_t class_id, rmi_err_ctx *ctx)
{
    // The id is checked against both tables because it indexes both; a class missing from the
    // definitions is refused the same way.
    if (class_id >= rmcp->n_slots || class_id >= cdb->table_size || cdb->classes[class_id] == nullptr)
        return RMI_ERROR(ctx, 0, RM_CERR_CLASS_ID);
    if (rmcp->rccps[class_id] != nullptr) {
        *out = rmcp->rccps[class_id];
        return 0;
    }
    auto *c = alloc_zeroed<rmi_rccp>();
    if (c == nullptr)
        return no_memory(ctx, RMI_HERE, sizeof(rmi_rccp));
    memcpy(c->class_flags, rmi_proc_flags[RM_TARGET_RCCP], RMI_PROC_TYPES);
    memcpy(c->rcp_flags, rmi_proc_flags[RM_TARGET_RCP], RMI_PROC_TYPES);
    init_base(c, RMI_MAGIC_RCCP, c->class_flags);
    c->cls = cdb->classes[class_id];
    c->class_id = class_id;
    // The defaults apply until rmi_copy_methods_to_rccp replaces them.
    c->methods = rmi_default_RCCP_methods;
    c->rcp_methods = rmi_default_RCP_methods;
    c->rmcp = rmcp;
    // The mutex does not exist yet at this point, so undoing takes only the attribute tables and
    // the object.
    if (!make_attrs(c, c->cls, true)) {
        destroy_base(c);
        free(c);
        return no_memory(ctx, RMI_HERE, 0);
    }
    pthread_mutex_init(&c->mutex, nullptr);
    // Stored last, once the mutex and attributes are ready, so a lookup cannot meet an unfinished
    // class.
    rmcp->rccps[class_id] = c;
    *out = c;
    if (rmi_tr_on(RMI_TR_OBJECT))
        rmi_db_trace(kRmiSource, __LINE__, "RCCP of class %u made", class_id);
    return 0;
}

// A nonzero locked means that the caller already holds the class mutex; it is then neither taken
// nor released here. On failure, out is left unwritten.
int rmi_create_rcp(rmi_rcp **out, int locked, rmi_rccp *rccp, rmi_err_ctx *ctx)
{
    if (!locked)
        pthread_mutex_lock(&rccp->mutex);
    int rc = 0;
    // The table grows only when full. If realloc fails, the old table is still valid and still
    // attached to the class.
    if (rccp->n_rcps == rccp->rcp_capacity) {
        const uint32_t grown = rccp->rcp_capacity + RMI_RCP_GROWTH;
        auto *t = static_cast<rmi_rcp **>(realloc(rccp->rcps, grown * sizeof(rmi_rcp *)));
        if (t == nullptr) {
            rc = no_memory(ctx, RMI_HERE, grown * sizeof(rmi_rcp *));
        } else {
            // realloc leaves the added part undefined, and a null entry is what marks a free slot.
            // The hint then points at the first new slot.
            memset(t + rccp->rcp_capacity, 0, RMI_RCP_GROWTH * sizeof(rmi_rcp *));
            rccp->hint = rccp->rcp_capacity;
            rccp->rcps = t;
            rccp->rcp_capacity = grown;
        }
    }
    uint32_t slot = rccp->hint;
    // The hint is only a first guess. After slots 1 and 3 are freed it is 1; the next resource
    // takes 1 and moves it to 2, which is occupied, so the following one scans from 0 and finds 3.
    if (rc == 0 && (slot >= rccp->rcp_capacity || rccp->rcps[slot] != nullptr)) {
        for (slot = 0; slot < rccp->rcp_capacity && rccp->rcps[slot] != nullptr; ++slot) {
        }
        // The count promised a free slot but the scan found none, so count and table disagree;
        // this is reported instead of writing past the end.
        if (slot == rccp->rcp_capacity) {
            rmi_trace_internal(RMI_HERE, slot);
            rc = RMI_INTERNAL(ctx);
        }
    }
    rmi_rcp *p = rc == 0 ? alloc_zeroed<rmi_rcp>() : nullptr;
    if (rc == 0 && p == nullptr)
        rc = no_memory(ctx, RMI_HERE, sizeof(rmi_rcp));
    if (p != nullptr) {
        // The flags are copied but the methods are shared by pointer. Methods installed in the
        // class later reach this resource, whereas later flag changes reach only resources made
        // afterwards.
        memcpy(p->flags, rccp->rcp_flags, RMI_PROC_TYPES);
        init_base(p, RMI_MAGIC_RCP, p->flags);
        // The token is the table index, which is why slots are not moved. A token can be given out
        // again after its resource is destroyed.
        p->rcp_token = slot;
        p->rccp = rccp;
        p->methods = &rccp->rcp_methods;
        if (!make_attrs(p, rccp->cls, false)) {
            destroy_base(p);
            free(p);
            rc = no_memory(ctx, RMI_HERE, 0);
        } else {
            rccp->rcps[slot] = p;
            rccp->n_rcps += 1;
            rccp->hint = slot + 1;
            *out = p;
        }
    }
    if (!locked)
        pthread_mutex_unlock(&rccp->mutex);
    return rc;
}

// Takes no lock, so the caller must hold the class mutex or be the sole user of the class.
void rmi_destroy_rcp(rmi_rcp *rcp)
{
    rmi_rccp *c = rcp->rccp;
    c->rcps[rcp->rcp_token] = nullptr;
    // Lowering the hint makes the freed slot the next one used and keeps free slots from lying
    // below it.
    if (rcp->rcp_token < c->hint)
        c->hint = rcp->rcp_token;
    c->n_rcps -= 1;
    destroy_base(rcp);
    free(rcp);
}

void rmi_destroy_rccp(rmi_rccp *rccp)
{
    // The resources go first, because rmi_destroy_rcp still writes to this class's table, hint and
    // count.
    for (uint32_t i = 0; i < rccp->rcp_capacity; ++i)
        if (rccp->rcps[i] != nullptr)
            rmi_destroy_rcp(rccp->rcps[i]);
    free(rccp->rcps);
    free(rccp->match_sets);
    // Nobody may hold or wait for the mutex now. The manager's table entry is not cleared here;
    // rmi_destroy_rmcp frees that whole table after its loop.
    pthread_mutex_destroy(&rccp->mutex);
    destroy_base(rccp);
    free(rccp);
}

void rmi_destroy_rmcp(rmi_rmcp *rmcp)
{
    for (uint32_t i = 0; i < rmcp->n_slots; ++i)
        if (rmcp->rccps[i] != nullptr)
            rmi_destroy_rccp(rmcp->rccps[i]);
    free(rmcp->rccps);
    destroy_base(rmcp);
    free(rmcp);
}

// Installs the manager's callbacks for a class and its resources, with the defaults in place of a
// null table.
int rmi_copy_methods_to_rccp(rmi_rccp *rccp, const rm_RCCP_methods_t *rccp_methods,
                             const rm_RCP_methods_t *rcp_methods, rmi_err_ctx *ctx)
{
    const rm_RCCP_methods_t &c = rccp_methods != nullptr ? *rccp_methods : rmi_default_RCCP_methods;
    const rm_RCP_methods_t &r = rcp_methods != nullptr ? *rcp_methods : rmi_default_RCP_methods;
    const rm_RCCP_methods_t &dc = rmi_default_RCCP_methods;
    const rm_RCP_methods_t &dr = rmi_default_RCP_methods;
    // All pairs are tested before the first assignment, so a refused call leaves the methods and
    // flags as they were.
    if (half_pair(c.BindRCP, dc.BindRCP, c.UnbindRCP, dc.UnbindRCP) ||
        half_pair(c.StartMonitoringMatchSet, dc.StartMonitoringMatchSet, c.StopMonitoringMatchSet,
                  dc.StopMonitoringMatchSet) ||
        half_pair(c.StartMonitoringClassAttrs, dc.StartMonitoringClassAttrs, c.StopMonitoringClassAttrs,
                  dc.StopMonitoringClassAttrs) ||
        half_pair(c.EnablePersClassAttrsNotification, dc.EnablePersClassAttrsNotification,
                  c.DisablePersClassAttrsNotification, dc.DisablePersClassAttrsNotification) ||
        half_pair(r.StartMonitoringResourceAttrs, dr.StartMonitoringResourceAttrs, r.StopMonitoringResourceAttrs,
                  dr.StopMonitoringResourceAttrs) ||
        half_pair(r.EnablePersResourceAttrsNotification, dr.EnablePersResourceAttrsNotification,
                  r.DisablePersResourceAttrsNotification, dr.DisablePersResourceAttrsNotification))
        return RMI_ERROR(ctx, 0, RM_ERR_METHOD_PAIR);
    rccp->methods = c;
    rccp->rcp_methods = r;
    // The number is the index into the flag row. Some occur in both lists, such as 19 for reading
    // attribute values, and do not clash because classes and resources have separate rows.
    const struct {
        int type;
        rm_method_flags_t flags;
    } class_level[] = {
        {12, c.BindRCPFlags}, {13, c.UnbindRCPFlags}, {10, c.EnumerateResourcesFlags},
        {11, c.EnumerateSelectResourcesFlags}, {35, c.StartMonitoringMatchSetFlags},
        {36, c.StopMonitoringMatchSetFlags}, {7, c.ValidateResourceHandlesFlags}, {14, c.DefineResourceFlags},
        {15, c.UndefineResourcesFlags}, {16, c.RefreshConfigFlags}, {17, c.PerformIntegrityChecksFlags},
        {19, c.GetClassAttributeValuesFlags}, {20, c.SetClassAttributeValuesFlags},
        {32, c.StartMonitoringClassAttrsFlags}, {33, c.StopMonitoringClassAttrsFlags}, {5, c.MessageReceivedFlags},
        {6, c.SendMessageErrorFlags},
    },
      resource_level[] = {
          {19, r.GetAttributeValuesFlags}, {20, r.SetAttributeValuesFlags}, {18, r.InvokeActionFlags},
          {32, r.StartMonitoringResourceAttrsFlags}, {33, r.StopMonitoringResourceAttrsFlags}, {21, r.OnlineFlags},
          {22, r.OfflineFlags}, {24, r.GetControlLogFlags},
      };
    for (const auto &e : class_level)
        mark(rccp->class_flags, e.type, e.flags);
    for (const auto &e : resource_level)
        mark(rccp->rcp_flags, e.type, e.flags);
    return 0;
}

// The lock covers only the table read. The pointer is used after the unlock, so the caller must
// ensure that the resource is not destroyed meanwhile.
rmi_rcp *rmi_find_rcp_by_token(int locked, rmi_rccp *rccp, uint32_t token)
{
    if (!locked)
        pthread_mutex_lock(&rccp->mutex);
    rmi_rcp *p = token < rccp->rcp_capacity ? rccp->rcps[token] : nullptr;
    if (!locked)
        pthread_mutex_unlock(&rccp->mutex);
    return p;
}

// A null result has two meanings: with not_found false the target names no object at all, with
// true it names one that does not exist.
rmi_object *rmi_find_obj_from_target(rmi_rmcp *rmcp, const rm_target *target, bool *not_found)
{
    *not_found = false;
    switch (target->type) {
    case RM_TARGET_NONE: return nullptr;
    case RM_TARGET_RMCP: return rmcp;
    case RM_TARGET_RCCP:
    case RM_TARGET_RCP: {
        rmi_rccp *c = target->class_id < rmcp->n_slots ? rmcp->rccps[target->class_id] : nullptr;
        rmi_object *o = c;
        // The class mutex is taken inside this call, so the caller must not already hold it.
        if (c != nullptr && target->type == RM_TARGET_RCP)
            o = rmi_find_rcp_by_token(0, c, target->rcp_token);
        *not_found = o == nullptr;
        return o;
    }
    default:
        rmi_trace_internal(RMI_HERE, target->type);
        *not_found = true;
        return nullptr;
    }
}

// The reverse of rmi_find_obj_from_target. A null object leaves the target zeroed, and a magic
// that is neither class nor resource is taken as the manager.
void rmi_copy_object_to_target(const rmi_object *object, rm_target *target)
{
    *target = rm_target{};
    if (object == nullptr)
        return;
    if (object->magic == RMI_MAGIC_RCCP) {
        target->type = RM_TARGET_RCCP;
        target->class_id = static_cast<const rmi_rccp *>(object)->class_id;
    } else if (object->magic == RMI_MAGIC_RCP) {
        const auto *p = static_cast<const rmi_rcp *>(object);
        target->type = RM_TARGET_RCP;
        target->class_id = p->rccp->class_id;
        target->rcp_token = p->rcp_token;
    } else {
        target->type = RM_TARGET_RMCP;
    }
}

rmi_rccp *rmi_lookup_rccp(rmi_rmcp *rmcp, rm_lib_token_t token)
{
    // Without the null test, a null token would match the first empty slot.
    if (rmcp == nullptr || token == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < rmcp->n_slots; ++i)
        if (rmcp->rccps[i] == token)
            return rmcp->rccps[i];
    return nullptr;
}

// Searches the classes in turn and holds one class mutex at a time. The caller must hold none of
// them, and has to keep the table of classes stable.
rmi_rcp *rmi_lookup_rcp(rmi_rmcp *rmcp, rm_lib_token_t token)
{
    if (rmcp == nullptr || token == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < rmcp->n_slots; ++i) {
        rmi_rccp *c = rmcp->rccps[i];
        if (c == nullptr)
            continue;
        pthread_mutex_lock(&c->mutex);
        rmi_rcp *found = nullptr;
        for (uint32_t t = 0; t < c->rcp_capacity && found == nullptr; ++t)
            if (c->rcps[t] == token)
                found = c->rcps[t];
        pthread_mutex_unlock(&c->mutex);
        if (found != nullptr)
            return found;
    }
    return nullptr;
}
