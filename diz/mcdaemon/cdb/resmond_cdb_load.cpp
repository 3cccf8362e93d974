// The class database from an image of mc.cdb: the header and its checksum, the section
// table, then the sections by kind in a fixed order (managers, classes, observation
// classes, map entries), each checked against its own length before anything in it is
// followed. Identifiers out of range or given twice, references to what does not exist
// and a class bound twice make the image damaged like a bad checksum: the caller records
// it, and nothing of the image stays loaded.
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "mc_cdb_file.h"
#include "resmond_cdb_internal.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_trace.h"
#include "rm_def_parse.h"

// Builds the daemon's tables of managers, classes, observation classes and map entries from one
// image, and takes them down again. load() checks the header and the section table, then walks the
// table once for each step of copy_control, so that a section can refer to what earlier steps
// loaded. The tables are globals, indexed by identifier for managers and classes and filled in
// order for the other two kinds. A failed check anywhere throws, and rsm_cdb_load_image() turns
// that into a full unload and -1.
RSM_SOURCE("diz/mcdaemon/cdb/resmond_cdb_load");

char CDB_version[32];
uint16_t CDB_max_rm_id, CDB_max_class_id;
rsrc_mgr_ctrl_t **rsrc_mgr_ctrl_ptrs;
rsrc_class_ctrl_t **rsrc_class_ctrl_ptrs;
rsrc_var_class_ctrl_t **rsrc_variable_class_ctrl_ptrs;
uint32_t CDB_number_rvclass;
class_mgr_map_t *class_mgr_maps;
uint32_t CDB_number_cmmaps;
// Manager definitions are read through this pointer, so the reader can be exchanged. It returns 0
// on success, and the definition must come from malloc, since load_rsrc_manager() frees it.
int (*rsm_read_rm_def)(const char *, rsrc_manager_t **, diz_rminfo_err_t *) = diz_get_rm_info;

namespace {

// Never destroyed: what it holds stays reachable until the daemon ends.
std::vector<void *> &arena = *new std::vector<void *>;
// The sections of the two kinds counted by the first walk, before the second loads them.
uint32_t counted_rvclass, counted_cmmaps;

const char *section_name(uint32_t type)
{
    switch (type) {
    case DSECT_RSRC_MGR: return "DSECT_RSRC_MGR";
    case DSECT_VAR_CLASS: return "DSECT_VAR_CLASS";
    case DSECT_CLASS: return "DSECT_CLASS";
    // Only reached for DSECT_CMMAP, as the callers pass types from copy_control.
    default: return "DSECT_CMMAP";
    }
}

void trace_config(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_config(const char *format, ...)
{
    if (!rsm_trc(TRC_CONFIG))
        return;
    va_list a;
    va_start(a, format);
    tr_record_vprintf_1(RSM_TRACE_COMPONENT, format, a);
    va_end(a);
}

// The definition fields and the strings behind the block; empty without a definition.
void load_rsrc_manager(rsm_bytes s)
{
    const auto r = s.record<cdb_rm_section>(0, "manager section");
    // Name offsets count from byte 24 of the section, not from its start.
    const char *name = s.sub(24, s.size() - 24, "manager names").text(r.name, "manager name");
    // The range test guards the index, and a filled slot means that the identifier was given
    // twice.
    if (r.id > CDB_max_rm_id || rsrc_mgr_ctrl_ptrs[r.id] != nullptr)
        rsm_cdb_fail("manager identifier " + std::to_string(r.id) + " out of range or twice");

    rsrc_manager_t *def = nullptr;
    diz_rminfo_err_t err;
    const int rc = rsm_read_rm_def(name, &def, &err);
    if (rc != 0) {
        // An unreadable definition does not make the image damaged: it is recorded, and the
        // manager is loaded with its name and identifiers but without properties, commands or
        // class key.
        RSM_RECORD(RSM_ER_107, static_cast<unsigned>(rc), static_cast<unsigned>(err.rre_errno),
                   static_cast<unsigned>(err.rre_error_line), static_cast<unsigned>(err.rre_error_position), name);
        trace_config("    Cannot load resource manager %s\n        err=%d, errno=%d, errlin=%d, errpos=%d\n"
                     "        errnam=%s\n",
                     name, rc, err.rre_errno, static_cast<int>(err.rre_error_line),
                     static_cast<int>(err.rre_error_position), err.rre_error_name);
        def = nullptr;
    }
    uint16_t props = def != nullptr ? def->rm_props : 0;
    // Stays empty unless AutoStart is set. A condition whose file is missing is still kept,
    // although the bit is cleared.
    const char *condition = "";
    if (def != nullptr && (props & RM_PROPS_AUTOSTART)) {
        condition = def->rm_condition_name;
        // AutoStart waits for its condition's file; a refresh looks again.
        if (condition[0] != '\0' && access(condition, F_OK) != 0) {
            props &= static_cast<uint16_t>(~RM_PROPS_AUTOSTART);
            trace_config("    Resource manager %s: AutoStart cleared, no file %s\n", name, condition);
        }
    }
    const char *strings[] = {name, def != nullptr ? def->rm_start_cmd : "", "",
                             def != nullptr ? def->rm_user_name : "", condition};
    // The structure and its strings share one block, the strings starting right behind the
    // structure, so freeing the block releases both.
    auto *m = static_cast<rsrc_mgr_ctrl_t *>(rsm_cdb_alloc(sizeof(rsrc_mgr_ctrl_t) + diz_rm_strings_size(strings)));
    diz_rm_put_strings(m, reinterpret_cast<char *>(m + 1), strings);
    m->rm_stop_cmd = nullptr; // the daemon never stops a manager by command
    m->rm_cbID = r.cbid;
    m->rm_ID = r.id;
    m->rm_props = props;
    if (def != nullptr) {
        m->rm_start_time = def->rm_start_time;
        m->rm_classkey = def->rm_classkey;
    }
    // The block is zeroed, and 0 is a valid descriptor, so the unused ones have to be set to -1.
    m->rm_fd = m->rm_pipe_fd = m->rm_shm_id = -1;
    m->rm_conn = nullptr;
    free(def);
    rsrc_mgr_ctrl_ptrs[r.id] = m;
    trace_config("    Load resource manager %s, ID=%d, ClassKey=%d, Properties=0x%x, StartTime=%d\n"
                 "        StartCommand=%s\n        UserName=%s, StartCondition=%s\n",
                 m->rm_name, m->rm_ID, m->rm_classkey, m->rm_props, m->rm_start_time, m->rm_start_cmd,
                 m->rm_user_name, m->rm_condition_name);
}

void load_rsrc_class(rsm_bytes s)
{
    // Read straight from its place in the section, so a bad identifier is refused before any part
    // of the class is built.
    const uint16_t id = s.record<uint16_t>(208, "class identifier");
    if (id > CDB_max_class_id || rsrc_class_ctrl_ptrs[id] != nullptr)
        rsm_cdb_fail("class identifier " + std::to_string(id) + " out of range or twice");
    rsrc_class_ctrl_ptrs[id] = rsm_cdb_load_class(s);
}

// Counting gets a walk of its own because the table is allocated once at its final size.
void count_rsrc_variable_class(rsm_bytes) { counted_rvclass += 1; }

void load_rsrc_variable_class(rsm_bytes s)
{
    // Allocated by the first section of the kind, so the pointer stays null when the image has
    // none.
    if (rsrc_variable_class_ctrl_ptrs == nullptr)
        rsrc_variable_class_ctrl_ptrs = rsm_cdb_new<rsrc_var_class_ctrl_t *>(counted_rvclass);
    const auto h = s.record<cdb_var_class>(0, "observation class");
    const rsm_bytes from = s.sub(40, h.string_size, "observation class strings");
    // The references follow the 40-byte head and the strings. With 24 bytes of strings and 3
    // references they take the 12 bytes from 64 on.
    const rsm_bytes refs = s.sub(uint64_t{40} + h.string_size, uint64_t{h.refs} * 4, "attribute references");
    auto *v = rsm_cdb_new<rsrc_var_class_ctrl_t>();
    memcpy(v->header, &h, sizeof h);
    v->observe_interval = h.observe;
    v->report_interval = h.report;
    auto *copy = static_cast<uint8_t *>(rsm_cdb_alloc(from.size() + 1));
    memcpy(copy, from.data(), from.size());
    const rsm_bytes strings(copy, from.size());
    v->name = h.name.off != CDB_NONE ? strings.text(h.name.off, "observation class name") : nullptr;
    v->compat_name = h.compat.off != CDB_NONE ? strings.text(h.compat.off, "compatibility name") : nullptr;
    for (uint32_t i = 0; i < h.refs; ++i) {
        const auto ref = refs.record<uint32_t>(uint64_t{i} * 4, "attribute reference");
        // A reference packs the class into the upper 16 bits, the class-level mark into bit 15 and
        // the attribute into the rest: 0x00038002 is dynamic class attribute 2 of class 3.
        const uint32_t class_id = ref >> 16;
        const bool class_level = ref & 0x8000;
        const uint32_t index = ref & 0x7FFF;
        rsrc_class_ctrl_t *c = rsm_class(class_id);
        if (c == nullptr)
            rsm_cdb_fail("observation class: no class " + std::to_string(class_id));
        // The limit depends on which of the two arrays is meant. The index must be checked before
        // the write below, and the classes must already be loaded.
        if (index >= (class_level ? c->n_class_dattrs : c->n_dattrs))
            rsm_cdb_fail("observation class: no dynamic attribute " + std::to_string(index));
        (class_level ? c->class_dattrs : c->dattrs)[index].var_class = v;
    }
    // The count grows only with a finished entry, so it also serves as the next free position.
    rsrc_variable_class_ctrl_ptrs[CDB_number_rvclass++] = v;
    trace_config("    Load resource var class %s, compat name %s, obsv interval %d, reporting interval %d\n",
                 v->name != nullptr ? v->name : "", v->compat_name != nullptr ? v->compat_name : "No_compat_name",
                 v->observe_interval, v->report_interval);
}

void count_class_mgr_map(rsm_bytes) { counted_cmmaps += 1; }

void load_class_mgr_map(rsm_bytes s)
{
    if (class_mgr_maps == nullptr)
        class_mgr_maps = rsm_cdb_new<class_mgr_map_t>(counted_cmmaps);
    // Only the first CDB_MAP_MIN bytes are required and copied; a field behind them reads as zero.
    const auto m = s.record<cdb_map>(0, "map section", CDB_MAP_MIN);
    class_mgr_maps[CDB_number_cmmaps++] = {m.class_id, m.rm_id, m.first_key, m.last_key};
    trace_config("    Load class to manager map: classID=%d,rmID=%d,1st=%d,last=%d\n", m.class_id, m.rm_id,
                 m.first_key, m.last_key);
    rsrc_class_ctrl_t *c = rsm_class(m.class_id);
    rsrc_mgr_ctrl_t *rm = rsm_manager(m.rm_id);
    if (c == nullptr || rm == nullptr)
        rsm_cdb_fail("map entry of a missing class or manager");
    // Points into the image until it is copied further down. The catalog offset counts from the
    // map's string area, not from the section.
    const char *catalog = nullptr;
    if (m.strings != CDB_NONE && m.catalog != CDB_NONE) {
        if (m.strings > s.size())
            rsm_cdb_fail("map string area beyond its section");
        catalog = s.sub(m.strings, s.size() - m.strings, "map strings").text(m.catalog, "catalog name");
    }
    // The entry binds only when the manager's class key lies in its range: keys 2 to 5 take a
    // manager with key 3 and leave one with key 7 alone. A manager without a definition has key 0.
    // The entry stays in class_mgr_maps either way.
    if (rm->rm_classkey < m.first_key || rm->rm_classkey > m.last_key)
        return;
    // Several entries may name the same class, but only one may match its manager's key.
    if (c->rm != nullptr)
        rsm_cdb_fail(std::string("class ") + c->name + " bound twice");
    c->rm = rm;
    // The name is opened under the catalog folders: one that leaves them gives none.
    if (catalog != nullptr && strchr(catalog, '/') == nullptr) {
        const size_t n = strlen(catalog) + 1;
        char *copy = static_cast<char *>(rsm_cdb_alloc(n));
        memcpy(copy, catalog, n);
        c->catalog = copy;
    }
    c->msg_set = m.msg_set;
    // The flag was set while the class's dynamic attributes loaded; one observed class is enough
    // to mark the manager.
    if (c->flags & RSM_CLASS_OBSERVED)
        rm->rm_conn_flags |= RSM_RM_OBSERVED;
    trace_config("        Class %s mapped to RM %s, catalog=%s, msg_set=%d\n", c->name, rm->rm_name,
                 c->catalog != nullptr ? c->catalog : "", c->msg_set);
}

struct copy_step {
    uint32_t type;
    void (*load)(rsm_bytes);
};
// The order matters: observation classes refer to classes, and map entries to both classes and
// managers. The two kinds whose number the header does not supply appear twice, to be counted and
// then loaded. Type 0 ends the list.
const copy_step copy_control[] = {
    {DSECT_RSRC_MGR, load_rsrc_manager},       {DSECT_CLASS, load_rsrc_class},
    {DSECT_VAR_CLASS, count_rsrc_variable_class}, {DSECT_VAR_CLASS, load_rsrc_variable_class},
    {DSECT_CMMAP, count_class_mgr_map},        {DSECT_CMMAP, load_class_mgr_map},
    {0, nullptr},
};

void load(rsm_bytes image, const char *path)
{
    cdb_header h;
    // The failing cases need no break, as rsm_cdb_fail() does not return.
    switch (cdb_check_header(image.data(), image.size(), &h)) {
    case CDB_HEADER_SOUND: break;
    case CDB_HEADER_SHORT: rsm_cdb_fail("header of " + std::to_string(image.size()) + " bytes");
    case CDB_HEADER_SIZE:
        rsm_cdb_fail("size word " + std::to_string(h.size) + " for " + std::to_string(image.size()) + " bytes");
    case CDB_HEADER_CHECKSUM: rsm_cdb_fail("checksum");
    }
    // The size word leaves out 4 bytes of the file: a size of 1000 means 1004 bytes. Image bytes
    // past that end are not used.
    const uint64_t end = uint64_t{h.size} + 4;
    trace_config("cfgdata: Checksum OK for CDB %s\n", path);

    const rsm_bytes file = image.sub(0, end, "file");
    const rsm_bytes table =
        file.sub(CDB_SECTION_TABLE, uint64_t{h.sections} * sizeof(cdb_section_entry), "section table");
    // Called after the table's range has been checked, because it is given the image without a
    // length.
    if (!cdb_sections_apart(image.data(), h.sections))
        rsm_cdb_fail("sections overlapping the section table or one another");
    CDB_max_rm_id = h.max_rm_id;
    CDB_max_class_id = h.max_class_id;
    // One slot more than the highest identifier, since identifiers start at 0: a maximum of 5
    // needs 6 slots. Empty slots are null.
    rsrc_mgr_ctrl_ptrs = rsm_cdb_new<rsrc_mgr_ctrl_t *>(size_t{CDB_max_rm_id} + 1);
    rsrc_class_ctrl_ptrs = rsm_cdb_new<rsrc_class_ctrl_t *>(size_t{CDB_max_class_id} + 1);
    CDB_number_rvclass = CDB_number_cmmaps = 0;
    counted_rvclass = counted_cmmaps = 0;
    for (const copy_step *step = copy_control; step->type != 0; ++step) {
        trace_config("cfgdata: Processing data sections of type %s\n", section_name(step->type));
        for (uint32_t i = 0; i < h.sections; ++i) {
            const auto e = table.record<cdb_section_entry>(uint64_t{i} * sizeof(cdb_section_entry), "section entry");
            // Sections of a type that copy_control does not list are passed over without an error.
            if (e.type == step->type)
                step->load(file.sub(e.offset, e.length, "section"));
        }
    }
}

} // namespace

// Throwing lets the nested helpers stop the whole load without handing an error code back through
// each of them.
void rsm_cdb_fail(const std::string &why) { throw rsm_cdb_damaged{why}; }

void *rsm_cdb_alloc(size_t size)
{
    // A size of zero still gives a block of its own. Callers must not free the result, since the
    // arena does.
    void *p = resmond_malloc_clear(size == 0 ? 1 : size);
    arena.push_back(p);
    return p;
}

rsrc_class_ctrl_t *rsm_class(uint32_t id)
{
    // Null covers three cases: nothing loaded, an identifier out of range and an unused slot.
    return rsrc_class_ctrl_ptrs != nullptr && id <= CDB_max_class_id ? rsrc_class_ctrl_ptrs[id] : nullptr;
}

rsrc_mgr_ctrl_t *rsm_manager(uint32_t id)
{
    return rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id ? rsrc_mgr_ctrl_ptrs[id] : nullptr;
}

// Returns 0 when loaded and -1 when damaged. A database loaded earlier has to be unloaded first,
// because load() overwrites the table pointers without releasing what the classes and managers
// hold outside the arena.
int rsm_cdb_load_image(const uint8_t *image, size_t size, const char *path)
{
    try {
        load(rsm_bytes(image, size), path);
        return 0;
    } catch (const rsm_cdb_damaged &d) {
        trace_config("cfgdata: Damaged CDB %s: %s\n", path, d.why.c_str());
        // Runs whichever check failed, even the header's, so after -1 the tables are empty.
        rsm_cdb_unload();
        return -1;
    }
}

void rsm_cdb_unload()
{
    // The identifier is 32 bits wide so that the loop also ends when the highest class identifier
    // is 65535. The handle tree and node maps lie outside the arena but are reached through arena
    // blocks, so they must go before the arena does.
    for (uint32_t id = 0; rsrc_class_ctrl_ptrs != nullptr && id <= CDB_max_class_id; ++id)
        if (rsrc_class_ctrl_t *c = rsrc_class_ctrl_ptrs[id]) {
            rst_clean(&c->rh_tree);
            free(c->node_maps[0]);
            free(c->node_maps[1]);
        }
    // The manager area's state is one block of its own (its lists are empty by then).
    for (uint32_t id = 0; rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id; ++id)
        if (rsrc_mgr_ctrl_t *m = rsrc_mgr_ctrl_ptrs[id])
            free(m->rm_conn);
    for (void *p : arena)
        free(p);
    arena.clear();
    // With the pointers null, rsm_class() and rsm_manager() give null for every identifier, and a
    // second unload finds nothing to free.
    rsrc_mgr_ctrl_ptrs = nullptr;
    rsrc_class_ctrl_ptrs = nullptr;
    rsrc_variable_class_ctrl_ptrs = nullptr;
    class_mgr_maps = nullptr;
    CDB_max_rm_id = CDB_max_class_id = 0;
    CDB_number_rvclass = CDB_number_cmmaps = 0;
}
