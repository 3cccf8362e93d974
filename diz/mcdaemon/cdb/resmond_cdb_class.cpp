// One class section into its control block. The areas are copied first; every offset is
// then followed only after its range has been checked against the area it points into,
// and every text must end inside the string area. Values of pointer types become blocks
// of their own, each made once per (offset, type): the same list or value named by two
// definitions is one block, never relocated twice.
#include <algorithm>
#include <map>
#include <utility>

#include <cu_rsrc_hndl.h>

#include "mc_cdb_file.h"
#include "resmond_cdb_internal.h"
#include "resmond_log.h"
#include "resmond_trace.h"

// Turns one class section of the image into a control block that no longer needs the image. load()
// copies the fixed part and the data areas first, then builds the definitions from them, so the
// later steps depend on the areas and counters set by the earlier ones. Definitions refer to
// names, values, variety lists and structured data by offset, and the helpers resolve each offset
// against the copied area, keeping what they made in maps for the next reference. Every failed
// check throws through rsm_cdb_fail. The blocks belong to the arena, so a half-built class needs
// no cleanup here.
RSM_SOURCE("diz/mcdaemon/cdb/resmond_cdb_class");

namespace {

// Message numbers that node_name_list() puts in place of the ones from the section, for both
// NodeIDs and NodeNameList.
constexpr uint16_t kMsgNodeIDsDescr = 179;
constexpr uint16_t kMsgNodeIDsDisplay = 178;
constexpr uint16_t kMsgNodeNameListDescr = 181;
constexpr uint16_t kMsgNodeNameListDisplay = 180;
constexpr uint32_t kPublic = 32; // MC_RSRC_PATTR_PUBLIC
// The two dynamic attribute kinds that set RSM_CLASS_OBSERVED on the class, which
// load_class_mgr_map() later passes on to its manager.
constexpr uint32_t kCounter = 0, kQuantity = 1;
constexpr uint16_t kMaxVarieties = 64;

// Default of every NodeNameList. It is static and shared between classes, not an arena block, so
// it must be neither written nor freed.
const zt_array_t kEmptyArray = {0, 0, {}};

// The range test comes first because the type indexes the table; a type above the maximum counts
// as no pointer type.
bool pointer_type(uint32_t type) { return type <= ZT_DATA_TYPE_MAX && (cu_dtc_table_1[type] & CU_DTC_POINTER); }

// The format must take exactly one %s, filled with the name.
void trace(const char *format, const char *name)
{
    if (rsm_trc(TRC_CONFIG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, format, name);
}

// Serves one section and one load() call. The maps go away with the loader, while the blocks they
// point to stay in the arena.
class class_loader {
public:
    explicit class_loader(rsm_bytes section) : section_(section) {}

    rsrc_class_ctrl_t *load()
    {
        // A section shorter than the fixed part fails here, before any block is made.
        const auto f = section_.record<cdb_class_fixed>(0, "class fixed part");
        c_ = rsm_cdb_new<rsrc_class_ctrl_t>();
        memcpy(c_->fixed, &f, sizeof f);
        c_->props = f.props;
        c_->class_id = f.class_id;
        c_->descr_msg = f.descr_msg;
        c_->display_msg = f.display_msg;
        c_->locator_id = f.locator_id;
        // -1 means that no NodeIDs attribute has been found. Zero could not say that, being the
        // identifier of the first attribute.
        c_->nodeids_id = -1;

        // The string area runs from its offset to the end of the section.
        if (f.strings.off != CDB_NONE) {
            // Checked before the subtraction below, which would wrap for an offset past the end.
            // An offset equal to the size is allowed and gives an empty area.
            if (f.strings.off > section_.size())
                rsm_cdb_fail("string area beyond the section");
            strings_ = copy(section_.sub(f.strings.off, section_.size() - f.strings.off, "string area"));
        }
        // The variety, structured data and valid value areas are kept in members because the
        // definitions below look up offsets in them. The further data and the 8-byte entries are
        // only handed to the control block.
        varieties_ = area(f.varieties, f.variety_size, "variety area");
        const rsm_bytes further = area(f.further, f.further_size, "further data area");
        sd_ = area(f.sd_area, f.sd_size, "structured data area");
        vv_ = area(f.vv_area, f.vv_size, "valid value area");
        // array() returns a view into the image, so the entries are copied to outlive it.
        const rsm_bytes entries8 =
            f.n_entries8 != 0 ? copy(array(f.entries8, f.n_entries8, 8, "8-byte entries")) : rsm_bytes();
        c_->string_area = reinterpret_cast<const char *>(strings_.data());
        c_->string_size = static_cast<uint32_t>(strings_.size());
        c_->variety_area = varieties_.data();
        c_->variety_size = static_cast<uint32_t>(varieties_.size());
        c_->further_area = further.data();
        c_->further_size = static_cast<uint32_t>(further.size());
        c_->sd_area = sd_.data();
        c_->sd_size = static_cast<uint32_t>(sd_.size());
        c_->vv_area = vv_.data();
        c_->vv_size = static_cast<uint32_t>(vv_.size());
        c_->entries8 = entries8.data();
        c_->n_entries8 = f.n_entries8;

        // Needs strings_ to be set. Without a string area it is empty, so a name offset other than
        // CDB_NONE fails its range check.
        c_->name = text(f.name.off, "class name");
        if (c_->name == nullptr)
            rsm_cdb_fail("a class without a name");
        c_->second_name = text(f.second_name.off, "second class name");
        c_->handle = cu_gen_resource_handle_ext_1({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, c_->class_id, 0);
        rst_init(&c_->rh_tree, RST_HANDLE);
        if (rsm_trc(TRC_CONFIG))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "    Load resource class %s, ID=%d\n", c_->name, c_->class_id);

        // An argument slot without an offset stays null.
        for (int i = 0; i < 5; ++i)
            c_->args[i] = sd_def(f.args[i].off);
        c_->class_actions = actions(f.class_actions, f.n_class_actions, "class actions");
        c_->n_class_actions = f.n_class_actions;
        c_->actions = actions(f.actions, f.n_actions, "resource actions");
        c_->n_actions = f.n_actions;
        // The last argument tells resource attributes from class attributes: only the resource
        // ones count towards highest_variety and are searched for NodeIDs.
        c_->class_pattrs = pattrs(f.class_pattrs, f.n_class_pattrs, false);
        c_->n_class_pattrs = f.n_class_pattrs;
        c_->class_dattrs = dattrs(f.class_dattrs, f.n_class_dattrs, false);
        c_->n_class_dattrs = f.n_class_dattrs;
        c_->pattrs = pattrs(f.pattrs, f.n_pattrs, true);
        c_->n_pattrs = f.n_pattrs;
        c_->dattrs = dattrs(f.dattrs, f.n_dattrs, true);
        c_->n_dattrs = f.n_dattrs;
        c_->errors = errors(f.errors, f.n_errors);
        c_->n_errors = f.n_errors;
        // Can only be checked here, since highest_variety grows while the resource attributes
        // load. A highest variety of 64 passes, 65 makes the section damaged.
        if (c_->highest_variety > kMaxVarieties)
            rsm_cdb_fail("more than 64 varieties");
        return c_;
    }

private:
    // The block is one zero byte longer than the area, so even an empty area gets a block. The
    // returned view leaves that byte out, so a text running up to it still fails its check.
    rsm_bytes copy(rsm_bytes from)
    {
        auto *to = static_cast<uint8_t *>(rsm_cdb_alloc(from.size() + 1));
        memcpy(to, from.data(), from.size());
        return rsm_bytes(to, from.size());
    }

    // A data area of the section, copied.
    rsm_bytes area(const cdb_slot &s, uint32_t size, const char *what)
    {
        // Without an offset the size field is ignored and the area is empty; any later reference
        // into it then fails its range check.
        if (s.off == CDB_NONE)
            return {};
        return copy(section_.sub(s.off, size, what));
    }

    // An array of count records of the section (empty without entries), read while the
    // class loads: its definitions become native ones.
    rsm_bytes array(const cdb_slot &s, uint32_t count, uint32_t size, const char *what)
    {
        // A count of zero makes the offset irrelevant, so it is not looked at.
        if (count == 0)
            return {};
        if (s.off == CDB_NONE)
            rsm_cdb_fail(std::string(what) + ": a count without an offset");
        // The product is taken in 64 bits so that a large count cannot wrap to a small range.
        // Three records of 8 bytes need 24 bytes from the offset on.
        return section_.sub(s.off, uint64_t{count} * size, what);
    }

    const char *text(uint32_t off, const char *what)
    {
        // The result points into the copied string area; no block of its own is made. CDB_NONE
        // gives null, which callers use for optional texts.
        if (off == CDB_NONE)
            return nullptr;
        return strings_.text(off, what);
    }

    // For definitions that must have a name: a missing one makes the image damaged, so callers can
    // use the result without a null check.
    const char *name(uint32_t off, const char *what)
    {
        const char *n = text(off, what);
        if (n == nullptr)
            rsm_cdb_fail(std::string(what) + " without a name");
        return n;
    }

    // A value of the type held in 8 bytes: scalars as they are, pointer types from the
    // string area into blocks of their own.
    zt_value_t value(uint32_t type, uint64_t raw, const char *what)
    {
        // Must come before the type is used, because array_value() indexes the base type table
        // with it.
        if (type > ZT_DATA_TYPE_MAX)
            rsm_cdb_fail(std::string(what) + ": data type " + std::to_string(type));
        zt_value_t v;
        memcpy(&v, &raw, sizeof v);
        if (!pointer_type(type))
            return v;
        // For a pointer type the low 32 bits of the raw value are an offset into the string area:
        // 0x40 means the bytes at 64. CDB_NONE there stands for a null pointer.
        const auto off = static_cast<uint32_t>(raw);
        if (off == CDB_NONE) {
            v.ptr_char = nullptr;
            return v;
        }
        // The type is part of the key because the same bytes give different blocks when read as a
        // text, a binary or an array.
        const auto key = std::make_pair(off, type);
        if (auto at = values_.find(key); at != values_.end())
            return at->second;
        switch (type) {
        case ZT_CHAR_PTR:
            // Texts are not copied again: the value points into the string area, which lives as
            // long as the class.
            v.ptr_char = const_cast<char *>(strings_.text(off, what));
            break;
        case ZT_BINARY_PTR:
        case ZT_SBS_PTR: {
            // Stored as a 4-byte length and then the bytes, and kept in that form in the block.
            // Length 5 takes 9 bytes; length 2 would take 6 and is raised to the minimum of 8.
            const auto length = strings_.record<uint32_t>(off, what);
            if (type == ZT_SBS_PTR && static_cast<int32_t>(length) < 0)
                rsm_cdb_fail(std::string(what) + ": a negative length");
            const rsm_bytes bytes = strings_.sub(uint64_t{off} + 4, length, what);
            auto *b = static_cast<uint8_t *>(rsm_cdb_alloc(std::max<size_t>(8, 4 + size_t{length})));
            memcpy(b, &length, 4);
            memcpy(b + 4, bytes.data(), length);
            v.ptr_binary = reinterpret_cast<zt_binary_t *>(b);
            break;
        }
        case ZT_RSRC_HANDLE_PTR:
            // The handle is copied out of the string area, so its offset there need not be
            // aligned.
            v.ptr_rsrc_handle = rsm_cdb_new<zt_resource_handle_t>();
            *v.ptr_rsrc_handle = strings_.record<zt_resource_handle_t>(off, what);
            break;
        case ZT_SD_PTR:
            v.ptr_sd = sd_value(off, what);
            break;
        default:
            // The pointer types not named above are taken as arrays of their base type.
            v.ptr_array = array_value(type, off, what);
            break;
        }
        // Stored only once the block is complete. Building it may have come back here for its
        // elements and added entries of their own.
        values_[key] = v;
        return v;
    }

    // The block has an 8-byte head and 16 bytes an element, with room for at least one: three
    // elements take 56 bytes, none take 24. Elements go through value() again, and refusing
    // structured data among them keeps that recursion from going deeper and deeper on a damaged
    // image.
    zt_structured_data_t *sd_value(uint32_t off, const char *what)
    {
        const uint32_t count = strings_.record<uint32_t>(off, what); // {u32 count, u32 pad}
        const rsm_bytes elements = strings_.sub(uint64_t{off} + 8, uint64_t{count} * 16, what);
        auto *sd = static_cast<zt_structured_data_t *>(
            rsm_cdb_alloc(8 + 16 * std::max<size_t>(1, count)));
        sd->element_count = count;
        for (uint32_t i = 0; i < count; ++i) {
            const auto e = elements.record<cdb_sd_value_element>(16 * uint64_t{i}, what);
            // Elements never nest structured data.
            if (e.data_type == ZT_SD_PTR || e.data_type == ZT_SD_PTR_ARRAY)
                rsm_cdb_fail(std::string(what) + ": structured data inside structured data");
            sd->elements[i].data_type = static_cast<zt_data_type_t>(e.data_type);
            sd->elements[i].value = value(e.data_type, e.value, what);
        }
        return sd;
    }

    // Elements are 8 bytes each after an 8-byte head, converted one by one by value() with the
    // base type, so an array of texts becomes an array of pointers. An empty array is a block with
    // a count of zero, not a null pointer.
    zt_array_t *array_value(uint32_t type, uint32_t off, const char *what)
    {
        const uint32_t count = strings_.record<uint32_t>(off, what);
        const rsm_bytes elements = strings_.sub(uint64_t{off} + 8, uint64_t{count} * 8, what);
        auto *a = static_cast<zt_array_t *>(rsm_cdb_alloc(8 + 8 * std::max<size_t>(1, count)));
        a->element_count = count;
        const auto base = static_cast<uint32_t>(cu_dtc_base_types_1[type]);
        for (uint32_t i = 0; i < count; ++i)
            a->elements[i] = value(base, elements.record<uint64_t>(8 * uint64_t{i}, what), what);
        return a;
    }

    // The list is made once per offset, whoever refers to it first. `resource` does not change the
    // list, only whether it counts towards highest_variety.
    const rsm_varieties *variety_list(uint32_t off, bool resource)
    {
        if (off == CDB_NONE)
            return nullptr;
        const rsm_varieties *v = nullptr;
        if (auto at = varieties_made_.find(off); at != varieties_made_.end()) {
            v = at->second;
        } else {
            const uint32_t count = varieties_.record<cdb_list_head>(off, "variety list").count;
            const rsm_bytes ranges = varieties_.sub(uint64_t{off} + 8, uint64_t{count} * CDB_VARIETY_RANGE, "varieties");
            auto *made = static_cast<rsm_varieties *>(rsm_cdb_alloc(sizeof(rsm_varieties) + ranges.size()));
            made->count = count;
            // The ranges are copied as they stand in the area, without conversion.
            memcpy(made->range, ranges.data(), ranges.size());
            varieties_made_[off] = v = made;
        }
        // Runs for a list found in the map too, since its first user may have been an action or a
        // class attribute that did not count it.
        if (resource)
            for (uint32_t i = 0; i < v->count; ++i)
                if (v->range[i].last > c_->highest_variety)
                    c_->highest_variety = static_cast<uint16_t>(std::min<uint32_t>(v->range[i].last, 0xFFFF));
        return v;
    }

    // A valid value list; its values are of the base type of `type`.
    const rsm_valid_values *valid_values(uint32_t off, uint32_t type)
    {
        if (off == CDB_NONE)
            return nullptr;
        if (type > ZT_DATA_TYPE_MAX)
            rsm_cdb_fail("valid values of data type " + std::to_string(type));
        // An array attribute lists the valid values of its elements, so the base type decides how
        // each entry is read.
        const uint32_t base = cu_dtc_has(type, CU_DTC_ARRAY) ? static_cast<uint32_t>(cu_dtc_base_types_1[type]) : type;
        // Keyed by the base type, so an attribute of a type and one of its array type share a list
        // at the same offset.
        const auto key = std::make_pair(off, base);
        if (auto at = vv_made_.find(key); at != vv_made_.end())
            return at->second;
        const uint32_t count = vv_.record<cdb_list_head>(off, "valid value list").count;
        const rsm_bytes entries = vv_.sub(uint64_t{off} + 8, uint64_t{count} * CDB_VV_ENTRY, "valid values");
        auto *made = static_cast<rsm_valid_values *>(rsm_cdb_alloc(sizeof(rsm_valid_values) +
                                                                   sizeof(rsm_valid_value) * count));
        made->count = count;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = uint64_t{i} * CDB_VV_ENTRY;
            made->entry[i].value = value(base, entries.record<uint64_t>(at, "valid value"), "valid value");
            // The 16 bytes after the 8-byte value are kept unconverted.
            memcpy(made->entry[i].words, entries.data() + at + 8, 16);
        }
        vv_made_[key] = made;
        return made;
    }

    // Describes the fields of structured data, unlike sd_value(), which builds the data itself.
    // The offset alone is the key, as the element types stand in the definition.
    const rsm_sd_def *sd_def(uint32_t off)
    {
        if (off == CDB_NONE)
            return nullptr;
        if (auto at = sd_made_.find(off); at != sd_made_.end())
            return at->second;
        const uint32_t count = sd_.record<cdb_list_head>(off, "structured data definition").count;
        const rsm_bytes elements =
            sd_.sub(uint64_t{off} + 8, uint64_t{count} * sizeof(cdb_sd_element), "structured data elements");
        auto *made = static_cast<rsm_sd_def *>(rsm_cdb_alloc(sizeof(rsm_sd_def) + sizeof(rsm_sd_element) * count));
        made->count = count;
        // Can be stored before the elements are filled, because filling them never leads back to
        // sd_def(); a failure abandons the loader and its maps.
        sd_made_[off] = made;
        for (uint32_t i = 0; i < count; ++i) {
            const auto e = elements.record<cdb_sd_element>(uint64_t{i} * sizeof(cdb_sd_element), "element");
            rsm_sd_element &to = made->element[i];
            memcpy(to.words, &e, sizeof e);
            to.name = name(e.name.off, "structured data element");
            to.data_type = static_cast<zt_data_type_t>(e.data_type);
            to.has_valid_values = e.has_valid_values;
            // With any other flag value the offset is not followed and the pointer stays null.
            if (e.has_valid_values == 1)
                to.valid_values = valid_values(e.valid_values.off, e.data_type);
        }
        return made;
    }

    // An array of count definitions of the section: each record copied out, its words
    // kept, then filled in.
    template <class File, class Def, class Fill>
    Def *definitions(const cdb_slot &s, uint16_t count, const char *what, Fill fill)
    {
        // Shared by actions, errors and attributes: the range of the whole array is checked once,
        // then `fill` turns each record into its native definition. No records give a null
        // pointer, so users must go by the count.
        const rsm_bytes a = array(s, count, sizeof(File), what);
        if (count == 0)
            return nullptr;
        auto *defs = rsm_cdb_new<Def>(count);
        for (uint16_t i = 0; i < count; ++i) {
            const auto r = a.record<File>(uint64_t{i} * sizeof(File), what);
            // The copy below fills the definition's words exactly, so a change to either layout
            // has to be made in both.
            static_assert(sizeof r == sizeof defs[i].words);
            memcpy(defs[i].words, &r, sizeof r);
            fill(defs[i], r, i);
        }
        return defs;
    }

    rsm_action_def *actions(const cdb_slot &s, uint16_t count, const char *what)
    {
        return definitions<cdb_action, rsm_action_def>(s, count, what, [&](rsm_action_def &d, const cdb_action &r,
                                                                           uint16_t i) {
            // Actions carry no identifier of their own; the position in the array is the
            // identifier.
            d.id = i;
            d.name = name(r.name.off, "action");
            d.permissions = r.permissions;
            // Passed as false, so varieties named only by actions do not raise highest_variety.
            d.varieties = variety_list(r.varieties.off, false);
            d.input = sd_def(r.input.off);
            d.response = sd_def(r.response.off);
        });
    }

    rsm_error_def *errors(const cdb_slot &s, uint16_t count)
    {
        return definitions<cdb_error, rsm_error_def>(s, count, "errors", [&](rsm_error_def &d, const cdb_error &r,
                                                                            uint16_t i) {
            d.id = i;
            d.name = name(r.name.off, "error");
            d.varieties = variety_list(r.varieties.off, false);
            d.input = sd_def(r.input.off);
        });
    }

    rsm_pattr_def *pattrs(const cdb_slot &s, uint16_t count, bool resource)
    {
        return definitions<cdb_pattr, rsm_pattr_def>(s, count, "persistent attributes", [&](rsm_pattr_def &d,
                                                                                           const cdb_pattr &r,
                                                                                           uint16_t i) {
            d.eye = r.word0;
            d.props = r.props;
            d.name = name(r.name.off, "persistent attribute");
            // Traced before the checks below, so the last name in the trace of a damaged image is
            // the attribute that failed.
            trace(resource ? "        Load persistent Resource attribute %s\n"
                           : "        Load persistent Class attribute %s\n",
                  d.name);
            d.descr_msg = r.descr_msg;
            d.display_msg = r.display_msg;
            d.group_msg = r.group_msg;
            d.group_id = r.group_id;
            // The identifier must equal the position, so that a definition can be found by
            // indexing: the third record must carry 2.
            if (r.id != i)
                rsm_cdb_fail(std::string("persistent attribute ") + d.name + ": identifier " + std::to_string(r.id));
            d.id = i;
            d.data_type = static_cast<zt_data_type_t>(r.data_type);
            d.dflt = value(r.data_type, r.dflt, "default value");
            d.varieties = variety_list(r.varieties.off, resource);
            d.valid_values = valid_values(r.valid_values.off, r.data_type);
            d.sd = sd_def(r.sd.off);
            // Only the first match of a class is taken. It comes last because node_name_list()
            // copies the properties, group and varieties set above.
            if (resource && c_->nodeids_id < 0 && strcmp(d.name, "NodeIDs") == 0 && d.data_type == ZT_UINT64_ARRAY)
                node_name_list(d);
        });
    }

    // NodeIDs becomes private with the daemon's texts, and NodeNameList takes its place for
    // the clients: the same nodes by name.
    void node_name_list(rsm_pattr_def &ids)
    {
        c_->nodeids_id = ids.id;
        rsm_pattr_def &n = c_->node_name_list;
        n.eye = RSM_NODE_NAME_LIST_EYE;
        // Takes the properties before the public bit is removed from NodeIDs below. With the two
        // steps swapped, the result here would be the same only because the bit is added again.
        n.props = ids.props | kPublic;
        n.name = "NodeNameList";
        n.descr_msg = kMsgNodeNameListDescr;
        n.display_msg = kMsgNodeNameListDisplay;
        n.group_msg = ids.group_msg;
        n.group_id = ids.group_id;
        n.dflt.ptr_array = const_cast<zt_array_t *>(&kEmptyArray);
        n.id = RSM_NODE_NAME_LIST_ID;
        n.data_type = ZT_CHAR_PTR_ARRAY;
        // Both attributes share one variety list, so they exist for the same varieties.
        n.varieties = ids.varieties;
        ids.props &= ~kPublic;
        ids.descr_msg = kMsgNodeIDsDescr;
        ids.display_msg = kMsgNodeIDsDisplay;
    }

    rsm_dattr_def *dattrs(const cdb_slot &s, uint16_t count, bool resource)
    {
        return definitions<cdb_dattr, rsm_dattr_def>(s, count, "dynamic attributes", [&](rsm_dattr_def &d,
                                                                                        const cdb_dattr &r,
                                                                                        uint16_t i) {
            // Cleared after the record's words were copied in, so what the image holds in this
            // word is dropped.
            d.words[4] = 0; // the daemon's word
            d.name = name(r.name.off, "dynamic attribute");
            trace(resource ? "        Load dynamic Resource attribute %s\n" : "        Load dynamic Class attribute %s\n",
                  d.name);
            // Both expressions are optional and stay null without an offset.
            d.expression = text(r.expression.off, "expression");
            d.rearm_expression = text(r.rearm.off, "re-arm expression");
            d.data_type = static_cast<zt_data_type_t>(r.data_type);
            d.value = value(r.data_type, r.value, "dynamic attribute value");
            d.varieties = variety_list(r.varieties.off, resource);
            d.valid_values = valid_values(r.valid_values.off, r.data_type);
            d.sd = sd_def(r.sd.off);
            d.var_type = r.var_type;
            // The index is a bit number in the instances' value bitmaps.
            if (r.index >= count)
                rsm_cdb_fail(std::string("dynamic attribute ") + d.name + ": index " + std::to_string(r.index));
            // The index may differ from the position kept in `id`; it only has to be below the
            // number of attributes in the same array.
            d.index = r.index;
            d.id = i;
            if (r.var_type == kCounter || r.var_type == kQuantity)
                c_->flags |= RSM_CLASS_OBSERVED;
        });
    }

    // section_ views the image itself, the other four view arena copies.
    rsm_bytes section_, strings_, varieties_, sd_, vv_;
    rsrc_class_ctrl_t *c_ = nullptr;
    // What has been made so far, by offset and, where the type changes the result, by type as
    // well.
    std::map<std::pair<uint32_t, uint32_t>, zt_value_t> values_;
    std::map<uint32_t, const rsm_varieties *> varieties_made_;
    std::map<std::pair<uint32_t, uint32_t>, const rsm_valid_values *> vv_made_;
    std::map<uint32_t, const rsm_sd_def *> sd_made_;
};

} // namespace

// The loader is a temporary; the returned block stays valid until rsm_cdb_unload().
rsrc_class_ctrl_t *rsm_cdb_load_class(rsm_bytes section) { return class_loader(section).load(); }
