// The files the daemon reads, each through its reader: byte 0 chooses the file, the rest
// is its content. 0: the class database, loaded from an in-memory image with every check
// of start-up (then each class's names looked up again, so that every decoded pointer is
// followed once, and every value the daemon puts into answers and instances in protocol
// form converted as it converts them: a loaded database whose value does not convert
// would end the daemon later) and unloaded; 1: a resource manager definition file. The definition
// files named by a database are not read here. 2: the access control file, its stanzas
// against the classes of test.json (its messages go nowhere). 3: a segment's key file line.
// 4: a node table file, byte 1 its table type (1 to 4), taken in twice (the second time
// as a reload beside the first) with every map built.
#include <stdio.h>
#include <stdint.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <vector>

#include <zt_pmsg.h>

#include "resmond_cdb.h"
#include "resmond_dcfg.h"
#include "resmond_intake.h"
#include "resmond_nodes.h"
#include "resmond_rm.h"
#include "rm_def_parse.h"

namespace {

enum : uint8_t { kClassDatabase = 0, kDefinition = 1, kAclFile = 2, kKeyFile = 3, kNodeTable = 4 };

int no_definition(const char *, rsrc_manager_t **result, diz_rminfo_err_t *)
{
    *result = nullptr;
    return 0;
}

// A definition's value in protocol form, as definition queries and new instances build
// it (a value without one given as its type's empty value): it must convert.
void converts(zt_data_type_t type, const zt_value_t &given)
{
    if (type < ZT_CHAR_PTR || type > ZT_SD_PTR_ARRAY)
        return;
    const zt_value_t &v = cdbi_protocol_value(type, given);
    uint32_t need = 0;
    if (zt_pmsg_size_conv_protocol_value_1(0, 0, type, &v, &need) != 0)
        abort();
    std::vector<uint8_t> area(need > 0 ? need : 1);
    zt_pmsg_value_t slot;
    uint32_t next = 0;
    if (zt_pmsg_build_conv_protocol_value_1(nullptr, 0, type, &v, &slot, area.data(), need, &next) != 0)
        abort();
}

zt_data_type_t base_of(zt_data_type_t t)
{
    return t >= ZT_INT32_ARRAY && t <= ZT_SD_PTR_ARRAY ? static_cast<zt_data_type_t>(t - 11) : t;
}

void each_valid_value(const rsm_valid_values *l, zt_data_type_t type)
{
    for (uint32_t i = 0; l != nullptr && i < l->count; ++i)
        converts(type, l->entry[i].value);
}

void sd_values(const rsm_sd_def *sd)
{
    for (uint32_t i = 0; sd != nullptr && i < sd->count; ++i)
        each_valid_value(sd->element[i].valid_values, base_of(sd->element[i].data_type));
}

void values_convert(const rsrc_class_ctrl_t *c)
{
    for (const rsm_sd_def *sd : c->args)
        sd_values(sd);
    for (uint16_t i = 0; i < c->n_actions; ++i)
        sd_values(c->actions[i].input), sd_values(c->actions[i].response);
    for (uint16_t i = 0; i < c->n_class_actions; ++i)
        sd_values(c->class_actions[i].input), sd_values(c->class_actions[i].response);
    for (uint16_t i = 0; i < c->n_errors; ++i)
        sd_values(c->errors[i].input);
    // An attribute's own value (a persistent one's default, a dynamic one's first), its
    // valid values and its structured data's.
    auto attrs = [](const auto *defs, uint16_t n, auto value_of) {
        for (uint16_t i = 0; i < n; ++i) {
            converts(defs[i].data_type, value_of(defs[i]));
            each_valid_value(defs[i].valid_values, base_of(defs[i].data_type));
            sd_values(defs[i].sd);
        }
    };
    auto dflt = [](const rsm_pattr_def &d) { return d.dflt; };
    auto first = [](const rsm_dattr_def &d) { return d.value; };
    attrs(c->pattrs, c->n_pattrs, dflt);
    attrs(c->class_pattrs, c->n_class_pattrs, dflt);
    attrs(c->dattrs, c->n_dattrs, first);
    attrs(c->class_dattrs, c->n_class_dattrs, first);
}

void look_everything_up()
{
    for (uint32_t id = 0; id <= CDB_max_class_id; ++id) {
        const rsrc_class_ctrl_t *c = rsm_class(id);
        if (c == nullptr)
            continue;
        cdbi_get_class_id(c->name);
        for (uint16_t i = 0; i < c->n_pattrs; ++i)
            cdbi_get_pattr_p(id, c->pattrs[i].name, 'p');
        for (uint16_t i = 0; i < c->n_class_pattrs; ++i)
            cdbi_get_pattr_p(id, c->class_pattrs[i].name, 'P');
        for (uint16_t i = 0; i < c->n_dattrs; ++i)
            cdbi_get_dattr_p(id, c->dattrs[i].name, 'd');
        for (uint16_t i = 0; i < c->n_class_dattrs; ++i)
            cdbi_get_dattr_p(id, c->class_dattrs[i].name, 'D');
        for (uint16_t i = 0; i < c->n_actions; ++i) {
            const rsm_action_def *a = cdbi_get_action_p(id, c->actions[i].name, 'r');
            if (a->input != nullptr && a->input->count > 0)
                cdbi_get_sd_field_id(a->input, a->input->element[a->input->count - 1].name);
        }
        cdbi_get_pattr_p(id, "NodeNameList", 'p');
        values_convert(c);
    }
    for (uint32_t id = 0; id <= CDB_max_rm_id; ++id)
        if (const rsrc_mgr_ctrl_t *m = rsm_manager(id))
            cdbi_get_rm_id(m->rm_name);
}

// The classes of test.json, loaded for the access control files.
void load_test_classes()
{
    std::string image;
    if (FILE *f = fopen(RESMOND_TEST_CDB, "rb")) {
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            image.append(buf, n);
        fclose(f);
    }
    rsm_read_rm_def = no_definition;
    if (rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), "test") != 0)
        abort();
}

// Each table type in the domain record that holds it, its maps built and every node's
// name read back.
void take_table(const uint8_t *data, size_t size, uint32_t type)
{
    static bool records = (rsm_init_domain_records(), true);
    (void)records;
    domain_info_t *d = &cluster_domain_info[type == RSM_TABLE_PEER ? 0 : type == RSM_TABLE_MCP ? 2 : 1];
    const bool groups = type == RSM_TABLE_GROUPS;
    for (int pass = 0; pass < 2; ++pass) {
        rsm_cfgt *t = nullptr;
        if (dcfg_load_bytes(data, size, type, &t) != 0)
            break;
        if (groups) {
            dcfg_free_table(d->ngn_cfgt);
            d->ngn_cfgt = t;
            map_node_group_names(d);
            continue;
        }
        if (d->cfgt == nullptr) {
            d->cfgt = t;
        } else {
            d->new_cfgt = t;
            uint32_t found, changed;
            mark_and_copy(d, &found, &changed);
            if (!dcfg_numbers_unique(t)) {
                dcfg_free_table(t);
                d->new_cfgt = nullptr;
                break;
            }
            clean_common(d);
        }
        map_node_IDs(d);
        if (type != RSM_TABLE_MCP)
            map_node_names(d);
        for (uint32_t n = 0; n < d->node_tab_size; ++n)
            if (d->node_tab[n] != nullptr && d->node_tab[n]->node_number != n)
                abort();
        size_t text = 0;
        for (uint32_t n = 0; n < d->node_tab_size; ++n)
            text += strlen(get_node_name_from_number(static_cast<int>(d->domain_index), n));
        if (text > (size + 32) * d->node_tab_size)
            abort();
    }
    dcfg_clear_record(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0];
    data += 1, size -= 1;
    if (kind == kClassDatabase) {
        rsm_read_rm_def = no_definition;
        if (rsm_cdb_load_image(data, size, "fuzz") == 0) {
            look_everything_up();
            rsm_cdb_unload();
        }
    } else if (kind == kAclFile) {
        load_test_classes();
        fflush(stderr);
        const int saved = dup(2), null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (acl_read_image(reinterpret_cast<const char *>(data), size) == 0)
            acl_dump();
        acl_free_all();
        dup2(saved, 2);
        close(saved);
        close(null);
        rsm_cdb_unload();
    } else if (kind == kDefinition) {
        // fmemopen refuses an empty buffer: an empty file is one without lines.
        FILE *in = size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fopen("/dev/null", "r");
        if (in == nullptr)
            return 0;
        rsrc_manager_t *def = nullptr;
        diz_rminfo_err_t err;
        diz_parse_rm_info(in, "Fuzz", &def, &err);
        free(def);
        fclose(in);
    } else if (kind == kNodeTable) {
        if (size >= 1 && data[0] >= RSM_TABLE_MANAGED && data[0] <= RSM_TABLE_PEER)
            take_table(data + 1, size - 1, data[0]);
    } else if (kind == kKeyFile) {
        long id, bytes;
        shm_parse_key_line(reinterpret_cast<const char *>(data), size, &id, &bytes);
        if (bytes < 0 || bytes > INT32_MAX)
            abort();
    }
    return 0;
}
