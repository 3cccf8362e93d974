// Definition queries answered from the class database, class by class of the block's
// definition-query list: each record is laid out in a scratch buffer (fixed part, data
// area of the protocol values, variety lists, strings) and copied behind the envelope.
// Display texts come from the class's catalog in the client's locale, opened once per
// class; the synthesized NodeNameList and the NodeIDs it stands for take theirs from the
// daemon's own set.
#include <nl_types.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resmond_engine.h"
#include "resmond_log.h"
#include "resmond_trace.h"
#include "zt_pmsg.h"

// Turns each entry of the block's definition-query list into response records. cmd_qdef_answer
// makes one ClassAnswer per class and picks a builder by the low byte of the query code; the
// builder looks definitions up by id, fills Rec buffers and leaves them in the answer's out list.
// Nothing reaches the response before emit, because every envelope states how many records the
// class has and how large its own is. Builders append protocol values first, then variety lists,
// then strings, and the offsets they store in the fixed part depend on that growing buffer.
RSM_SOURCE("diz/mcdaemon/engine/resmond_qdef");

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kNoDescriptions = 0x4000F;
constexpr int kMsgNoDescriptions = 131; // 2610-414
// The value catopen returns on failure, so one comparison covers both a catalog that was not
// opened and one that could not be.
const nl_catd kClosed = reinterpret_cast<nl_catd>(-1);
const char kNoText[] = "description is not available";

// A range test: it holds only while the protocol numbers all types with out-of-line data between
// these two. base_type leans on the numbering in the same way, taking each array type to stand 11
// above its element type.
bool pointer_type(uint32_t t) { return t >= ZT_CHAR_PTR && t <= ZT_SD_PTR_ARRAY; }
// An array type's element type (valid values are listed by it).
uint32_t base_type(uint32_t t) { return t >= ZT_INT32_ARRAY && t <= ZT_SD_PTR_ARRAY ? t - 11 : t; }

// One record after the envelope: its bytes from 0 (0-55 left to the envelope), grown as
// parts are appended; offsets count from the record's start.
struct Rec {
    // Appending may move the bytes, so positions are kept as offsets and never as pointers across
    // a call that grows the record.
    std::vector<uint8_t> b;
    // Start and length of the data area; they stay none and 0 when no pointer-type value was
    // stored, and emit copies them to the envelope as they are.
    uint32_t data_at = kNone, data_len = 0;
    explicit Rec(uint32_t fixed) : b(fixed, 0) {}
    // The address is taken inside the call, after the arguments have been evaluated. That is what
    // lets callers write w32(60, str(s)): str may move the buffer, and the store still lands in
    // the current one. memcpy is used because some fields, such as those in 20-byte elements, need
    // not be aligned for their type.
    void w32(uint32_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
    void w16(uint32_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
    uint32_t size() const { return static_cast<uint32_t>(b.size()); }
    // Pads with zeros to the next multiple of 8: a size of 101 becomes 104, and 104 stays 104.
    void align() { b.resize((b.size() + 7) & ~size_t{7}, 0); }
    // A string (null: none) at the end.
    uint32_t str(const char *s)
    {
        if (s == nullptr)
            return kNone;
        const uint32_t at = size();
        // The terminating null is copied too, so an empty string takes one byte and has a real
        // offset, unlike a null one, which yields kNone.
        b.insert(b.end(), s, s + strlen(s) + 1);
        return at;
    }
    uint32_t str(const std::string *s) { return s == nullptr ? kNone : str(s->c_str()); }
    // The variety list as 8-byte {first, last} entries: {offset, count}.
    void varieties(const rsm_varieties *v, uint32_t off_at, uint32_t count_at)
    {
        // A missing list and an empty one look the same to the client: offset none, count 0.
        if (v == nullptr || v->count == 0) {
            w32(off_at, kNone);
            w32(count_at, 0);
            return;
        }
        // Strings or a value may have left the size uneven; the offset must be taken after the
        // padding, or it would point at the padding.
        align();
        w32(off_at, size());
        w32(count_at, v->count);
        for (uint32_t i = 0; i < v->count; ++i) {
            // The offset is read before the resize, since it is the old end that becomes the new
            // entry's start.
            const uint32_t at = size();
            b.resize(at + 8);
            w32(at, v->range[i].first);
            w32(at + 4, v->range[i].last);
        }
    }
    // A value into its 8-byte slot: pointer types in protocol form in the data area (the
    // first call opens it; a value the protocol has no form for goes as its type's empty
    // value).
    void value(uint32_t slot_at, uint32_t type, const zt_value_t &given)
    {
        // Other types carry their value in the slot itself, all 8 bytes of it, and leave the data
        // area untouched.
        if (!pointer_type(type)) {
            memcpy(&b[slot_at], &given, 8);
            return;
        }
        const zt_value_t &v = cdbi_protocol_value(static_cast<zt_data_type_t>(type), given);
        // The conversion writes into space that already exists, so the size is asked first and the
        // record is grown by that much before building.
        uint32_t need = 0;
        if (zt_pmsg_size_conv_protocol_value_1(0, 0, static_cast<zt_data_type_t>(type), &v, &need) != 0)
            LOG_ASSERT(type, 0, "a database value without a protocol form");
        align();
        // Only the first pointer-type value sets the start; later ones extend the same area.
        // Nothing else may be appended between two values of one record, as it would end up inside
        // the area.
        if (data_at == kNone)
            data_at = size();
        const uint32_t at = size();
        b.resize(at + need, 0);
        zt_pmsg_value_t slot;
        // Positions passed to the build call count from the data area, not from the record. With
        // the area opened at 144 and a second value starting at 168, next begins at 24 and the
        // room offered is 24 + need.
        uint32_t next = at - data_at;
        if (zt_pmsg_build_conv_protocol_value_1(nullptr, 0, static_cast<zt_data_type_t>(type), &v, &slot, &b[data_at],
                                                size() - data_at, &next) != 0)
            LOG_ASSERT(type, need, "a database value not converted");
        // Cuts the record back to where the build left next, so bytes that were reserved and not
        // used do not count.
        b.resize(data_at + next);
        // Measured from the area's start to the current end, so it covers all values so far and
        // the padding between them.
        data_len = size() - data_at;
        // The slot was built in a local and is stored last, when the buffer no longer moves.
        memcpy(&b[slot_at], &slot, 8);
    }
};

// The texts of one class in the client's locale (mode 1), else none.
class Texts {
public:
    Texts(const rsm_ctb *b, const rsrc_class_ctrl_t *k, uint16_t mode) : b_(b), k_(k), mode_(mode)
    {
        // Any other mode, or a class without a catalog, leaves cat_ closed; in mode 1 get then
        // falls back to kNoText.
        if (mode_ == 1 && k->catalog != nullptr)
            cat_ = cat_open_loc_cat(b->trk_msg_locale, k->catalog);
    }
    ~Texts()
    {
        if (cat_ != kClosed)
            catclose(cat_);
        if (daemon_ != kClosed)
            catclose(daemon_);
    }
    // The destructor closes the catalogs, so a copy would close them twice.
    Texts(const Texts &) = delete;
    Texts &operator=(const Texts &) = delete;
    bool on() const { return mode_ == 1; }
    // The class catalog's message, or the default when it has none.
    const std::string *get(uint32_t number)
    {
        // Null outside mode 1, which Rec::str turns into offset none: the client gets no text
        // instead of a default one.
        if (!on())
            return nullptr;
        // Number 0 stands for no message and goes straight to the default, without a catalog
        // lookup.
        const char *t = cat_ != kClosed && number != 0 ? catgets(cat_, k_->msg_set, static_cast<int>(number), kNoText)
                                                       : kNoText;
        return keep(t);
    }
    // The daemon's own message of set 3, its built-in text the default.
    const std::string *daemon(uint32_t number)
    {
        if (!on())
            return nullptr;
        // Opened on first use, and the attempt is remembered whether or not it worked, so a
        // missing catalog is not looked for again with every text.
        if (!daemon_tried_) {
            daemon_ = cat_open_loc_cat(b_->trk_msg_locale, "zt_diz.cat");
            daemon_tried_ = true;
        }
        // The number indexes the built-in table, so it is checked against the table's bounds
        // first; 0 and anything past the end take the bad-id text.
        const char *dflt = number >= 1 && number < static_cast<uint32_t>(RSM_MESSAGE_COUNT) ? cu_mesgtbl_resmond_set[number]
                                                                                             : cu_badid_resmond_set;
        return keep(daemon_ != kClosed ? catgets(daemon_, 3, static_cast<int>(number), dflt) : dflt);
    }

private:
    const std::string *keep(const char *t)
    {
        // The text is copied, so it does not depend on the catalog's storage. The returned pointer
        // holds only until the next get or daemon call, because a push may move the strings;
        // callers pass it to Rec::str at once.
        kept_.push_back(t);
        return &kept_.back();
    }
    const rsm_ctb *b_;
    const rsrc_class_ctrl_t *k_;
    uint16_t mode_;
    nl_catd cat_ = kClosed, daemon_ = kClosed;
    bool daemon_tried_ = false;
    std::vector<std::string> kept_ = std::vector<std::string>();
};

// What one class's answer shares: the block, the class, its texts and error.
struct ClassAnswer {
    rsm_ctb *b;
    const rsrc_class_ctrl_t *k;
    const uint8_t *rec; // the definition query record
    Texts texts;
    rsm_ced *ced = nullptr;
    uint32_t records = 1;
    std::vector<Rec> out = std::vector<Rec>();
    ClassAnswer(rsm_ctb *block, const rsrc_class_ctrl_t *klass, const rsm_qdl_entry &e, const uint8_t *r)
        : b(block), k(klass), rec(r), texts(block, klass, e.mode)
    {
        // In mode 2 the client is told through an error that descriptions are not available. The
        // one ced is attached to each envelope of the class, so it is freed only with the
        // ClassAnswer, after emit.
        if (e.mode == 2)
            ced = mcp_make_ced(b->trk_msg_locale, kMsgNoDescriptions, "s", k->name != nullptr ? k->name : "");
    }
    ~ClassAnswer() { free(ced); }
    ClassAnswer(const ClassAnswer &) = delete;
    ClassAnswer &operator=(const ClassAnswer &) = delete;
    uint32_t u32(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, rec + at, 4);
        return v;
    }
    // The records made, behind their envelopes; the last one marked last when asked.
    void emit(bool last)
    {
        // The query is answered through target 0 alone.
        const rsm_ctb_target &t = b->trk_targets[0];
        for (size_t i = 0; i < out.size(); ++i) {
            Rec &r = out[i];
            // Done before the envelope is asked for, as the size passed must be the padded one.
            // data_len was fixed earlier and does not take in this padding.
            r.align();
            auto *o = static_cast<uint8_t *>(mcprsp_d_common(b, u32(4), t.client_cmd_id,
                                                              static_cast<uint32_t>(out.size()), r.size(),
                                                              ced != nullptr ? kNoDescriptions : 0, nullptr, ced, 1, 0));
            // The record's own first 56 bytes are dropped in favour of the envelope. Each record
            // must therefore be at least that long; the smallest fixed part used here is 76.
            memcpy(o + 56, r.b.data() + 56, r.size() - 56);
            // Only the final record of the final class carries the flag, for example the third of
            // three when last is set.
            const uint32_t flags = last && i + 1 == out.size() ? RSM_RSP_LAST : 0;
            memcpy(o + 12, &flags, 4);
            memcpy(o + 20, &r.data_at, 4);
            memcpy(o + 24, &r.data_len, 4);
        }
        b->trk_targets[0].flags |= TGT_ANSWERED;
    }
};

const char *class_name(const rsrc_class_ctrl_t *k) { return k->name != nullptr ? k->name : ""; }

const rsm_pattr_def *pattr_of(const rsrc_class_ctrl_t *k, char level, uint32_t id)
{
    // This id is no index into the tables. It exists only for resource attributes, and only in a
    // class that has NodeIDs to derive it from; elsewhere the lookup yields null.
    if (id == static_cast<uint32_t>(RSM_NODE_NAME_LIST_ID))
        return level == 'p' && k->nodeids_id >= 0 ? &k->node_name_list : nullptr;
    // Ids are indexes into the table of their level, so the same number names different attributes
    // at 'P' and at the resource level.
    if (level == 'P')
        return id < k->n_class_pattrs ? &k->class_pattrs[id] : nullptr;
    return id < k->n_pattrs ? &k->pattrs[id] : nullptr;
}
const rsm_dattr_def *dattr_of(const rsrc_class_ctrl_t *k, char level, uint32_t id)
{
    if (level == 'D')
        return id < k->n_class_dattrs ? &k->class_dattrs[id] : nullptr;
    return id < k->n_dattrs ? &k->dattrs[id] : nullptr;
}
const rsm_action_def *action_of(const rsrc_class_ctrl_t *k, bool class_actions, uint32_t id)
{
    if (class_actions)
        return id < k->n_class_actions ? &k->class_actions[id] : nullptr;
    return id < k->n_actions ? &k->actions[id] : nullptr;
}

// The identifiers the record asks for: count at 28, from 32.
std::vector<uint32_t> ids_of(const ClassAnswer &a)
{
    // Ids are 4 bytes each, so the third one is read at 32 + 8 = 40. No ids gives an empty list,
    // which each builder treats in its own way.
    std::vector<uint32_t> ids(a.u32(28));
    for (uint32_t i = 0; i < ids.size(); ++i)
        ids[i] = a.u32(32 + 4 * i);
    return ids;
}

void query_qdef_rsrc_class(ClassAnswer &a)
{
    const rsrc_class_ctrl_t *k = a.k;
    // Collected before the record is made, because the number of manager entries decides the size
    // of the fixed part: with two maps it is 116 + 24 = 140 bytes, and strings start there.
    std::vector<const class_mgr_map_t *> maps;
    for (uint32_t i = 0; i < CDB_number_cmmaps; ++i)
        if (class_mgr_maps[i].class_id == k->class_id)
            maps.push_back(&class_mgr_maps[i]);
    const uint32_t m = static_cast<uint32_t>(maps.size());
    Rec r(116 + 12 * m);
    r.w32(56, k->props);
    r.w16(64, k->class_id);
    r.w32(80, k->n_class_pattrs);
    r.w32(84, k->n_class_dattrs);
    // Counts the synthesized NodeNameList as one more attribute when the class has NodeIDs.
    r.w32(88, k->n_pattrs + (k->nodeids_id >= 0 ? 1u : 0u));
    r.w32(92, k->n_dattrs);
    r.w32(96, k->n_actions);
    r.w32(100, k->n_class_actions);
    r.w32(104, k->n_errors);
    r.w32(112, m);
    r.w32(60, r.str(class_name(k)));
    r.w32(68, r.str(a.texts.get(k->display_msg)));
    r.w32(72, r.str(a.texts.get(k->descr_msg)));
    const char *locator = nullptr;
    // 0xFFFF or an id outside the table means no locator, and the name goes out as none. A class
    // located by NodeIDs is reported as located by NodeNameList.
    if (k->locator_id != 0xFFFF && k->locator_id < k->n_pattrs)
        locator = static_cast<int32_t>(k->locator_id) == k->nodeids_id ? "NodeNameList" : k->pattrs[k->locator_id].name;
    r.w32(76, r.str(locator));
    for (uint32_t i = 0; i < m; ++i) {
        // An unknown manager keeps its entry with an empty name, so the entries still match the
        // count at 112.
        const rsrc_mgr_ctrl_t *rm = rsm_manager(maps[i]->rm_id);
        r.w32(116 + 12 * i, r.str(rm != nullptr && rm->rm_name != nullptr ? rm->rm_name : ""));
        r.w32(120 + 12 * i, maps[i]->first_key);
        r.w32(124 + 12 * i, maps[i]->last_key);
    }
    a.out.push_back(std::move(r));
}

void query_qdef_pattr(ClassAnswer &a)
{
    const char level = static_cast<char>(a.rec[20]);
    for (uint32_t id : ids_of(a)) {
        const rsm_pattr_def *d = pattr_of(a.k, level, id);
        if (d == nullptr)
            LOG_ASSERT(a.k->class_id, id, "definition of an attribute the class does not have");
        // NodeNameList, and at the resource level NodeIDs, are the daemon's texts.
        const bool own = id == static_cast<uint32_t>(RSM_NODE_NAME_LIST_ID) ||
                         (level == 'p' && static_cast<int32_t>(id) == a.k->nodeids_id);
        // One record per id, in the order asked. An id the class does not have stops at the
        // assertion above, and d is used from here on without another check.
        Rec r(104);
        r.w32(56, d->props);
        r.w32(76, static_cast<uint32_t>(d->id));
        r.w32(80, d->group_id);
        r.w32(84, d->data_type);
        r.value(96, d->data_type, d->dflt);
        r.varieties(d->varieties, 88, 92);
        r.w32(60, r.str(d->name));
        r.w32(64, r.str(own ? a.texts.daemon(d->display_msg) : a.texts.get(d->display_msg)));
        r.w32(68, r.str(a.texts.get(d->group_msg)));
        r.w32(72, r.str(own ? a.texts.daemon(d->descr_msg) : a.texts.get(d->descr_msg)));
        a.out.push_back(std::move(r));
    }
}

// The file layout gives dynamic attributes no message numbers: their texts are the
// default text. Bytes 40-55 of the definition hold the minimum and maximum.
void query_qdef_dattr(ClassAnswer &a)
{
    const char level = static_cast<char>(a.rec[20]);
    for (uint32_t id : ids_of(a)) {
        const rsm_dattr_def *d = dattr_of(a.k, level, id);
        if (d == nullptr)
            LOG_ASSERT(a.k->class_id, id, "definition of an attribute the class does not have");
        Rec r(152);
        r.w32(56, d->words[1]);
        r.w32(76, static_cast<uint32_t>(d->id));
        r.w32(80, 0);
        r.w32(84, d->data_type);
        r.w32(88, d->var_type);
        r.value(104, d->data_type, d->value);
        // Minimum and maximum exist only for types held in the slot; for pointer types both places
        // say none.
        if (pointer_type(d->data_type)) {
            r.w32(112, kNone);
            r.w32(120, kNone);
        } else {
            memcpy(&r.b[112], &d->words[10], 8);
            memcpy(&r.b[120], &d->words[12], 8);
        }
        r.varieties(d->varieties, 92, 96);
        r.w32(144, kNone);
        r.w32(60, r.str(d->name));
        // Message 0 yields the default text in mode 1 and none otherwise. Each call appends its
        // own copy, so the offsets differ although the texts are equal.
        r.w32(64, r.str(a.texts.get(0)));
        r.w32(68, r.str(a.texts.get(0)));
        r.w32(72, r.str(a.texts.get(0)));
        r.w32(132, r.str(a.texts.get(0)));
        r.w32(140, kNone);
        r.w32(128, r.str(d->expression));
        r.w32(136, r.str(d->rearm_expression));
        a.out.push_back(std::move(r));
    }
}

// The structured data definition a usage names (and its owner's name).
const rsm_sd_def *sd_of(const rsrc_class_ctrl_t *k, uint32_t usage, uint32_t id, const char **owner)
{
    *owner = nullptr;
    // Usages 0 to 3 pick an attribute by level, and 4 to 7 an action: 4 and 5 are input and
    // response of a resource action, 6 and 7 those of a class action. 8 is an error's input, and 9
    // to 13 map to args[0] to args[4]. An unknown id or usage gives null instead of an assertion.
    switch (usage) {
    case 0:
    case 1:
        if (const rsm_pattr_def *d = pattr_of(k, usage == 0 ? 'P' : 'p', id)) {
            *owner = d->name;
            return d->sd;
        }
        return nullptr;
    case 2:
    case 3:
        if (const rsm_dattr_def *d = dattr_of(k, usage == 2 ? 'D' : 'd', id)) {
            *owner = d->name;
            return d->sd;
        }
        return nullptr;
    case 4:
    case 5:
    case 6:
    case 7:
        if (const rsm_action_def *d = action_of(k, usage >= 6, id)) {
            *owner = d->name;
            return usage % 2 == 0 ? d->input : d->response;
        }
        return nullptr;
    case 8: return id < k->n_errors ? k->errors[id].input : nullptr;
    default: return usage <= 13 ? k->args[usage - 9] : nullptr;
    }
}

void query_qdef_sd(ClassAnswer &a)
{
    const uint32_t usage = a.u32(24);
    std::vector<uint32_t> ids = ids_of(a);
    // Usages from 9 on need no id, so an empty list must still produce one record.
    if (ids.empty())
        ids.push_back(0);
    for (uint32_t id : ids) {
        const char *owner;
        const rsm_sd_def *sd = sd_of(a.k, usage, usage >= 9 ? usage - 9 : id, &owner);
        // No definition is a valid answer: the record goes out with 0 elements.
        const uint32_t m = sd != nullptr ? sd->count : 0;
        Rec r(76 + 20 * m);
        r.w32(56, usage >= 9 ? 0 : id);
        r.w32(64, usage);
        r.w32(72, m);
        r.w32(60, r.str(owner));
        for (uint32_t i = 0; i < m; ++i) {
            const rsm_sd_element &e = sd->element[i];
            // Elements are 20 bytes from 76 on, so element 2 starts at 116.
            const uint32_t at = 76 + 20 * i;
            r.w32(at, r.str(e.name));
            r.w32(at + 4, r.str(a.texts.get(0)));
            r.w32(at + 8, r.str(a.texts.get(0)));
            r.w32(at + 12, e.data_type);
            r.w32(at + 16, i);
        }
        a.out.push_back(std::move(r));
    }
}

// One valid value entry: {low, high, label, element index, data type, 0}.
struct VvEntry {
    uint32_t type;
    zt_value_t low;
    // The raw upper bound, copied bit for bit because its meaning depends on type; 0 for pointer
    // types.
    uint64_t high;
    uint32_t label_msg;
    // Index of the structured data element the value belongs to, 0 for a plain attribute.
    uint32_t element;
};

void vv_record(ClassAnswer &a, uint32_t id, uint32_t usage, uint32_t type, const std::vector<VvEntry> &entries)
{
    const uint32_t n = static_cast<uint32_t>(entries.size());
    // Without entries there is still room for one blank entry, so the record has 80 + 32 = 112
    // bytes while the count at 76 says 0.
    Rec r(80 + 32 * (n > 0 ? n : 1));
    r.w32(56, id);
    r.w32(60, usage);
    r.w32(64, type);
    r.w32(68, kNone);
    r.w32(76, n);
    // Zero would read as an offset, so the blank entry's label is set to none explicitly.
    if (n == 0)
        r.w32(80 + 16, kNone);
    for (uint32_t i = 0; i < n; ++i) {
        const VvEntry &e = entries[i];
        const uint32_t at = 80 + 32 * i;
        r.value(at, e.type, e.low);
        if (!pointer_type(e.type))
            memcpy(&r.b[at + 8], &e.high, 8);
        r.w32(at + 20, e.element);
        r.w32(at + 24, e.type);
    }
    // Labels wait for a second pass: a string appended between two values would be counted into
    // the data area by the next value() call.
    for (uint32_t i = 0; i < n; ++i)
        r.w32(80 + 32 * i + 16, a.texts.on() ? r.str(a.texts.get(entries[i].label_msg)) : kNone);
    a.out.push_back(std::move(r));
}

void vv_entries(const rsm_valid_values *l, uint32_t type, uint32_t element, std::vector<VvEntry> *out)
{
    // Appends to the list without clearing it, so a caller can gather several elements; a null
    // list adds nothing.
    for (uint32_t i = 0; l != nullptr && i < l->count; ++i) {
        const rsm_valid_value &v = l->entry[i];
        uint64_t high;
        memcpy(&high, &v.words[0], 8);
        out->push_back({type, v.value, pointer_type(type) ? 0 : high, v.words[2] & 0xFFFF, element});
    }
}

void vv_sd_form(ClassAnswer &a, uint32_t id, uint32_t usage, const rsm_sd_def *sd)
{
    std::vector<VvEntry> entries;
    for (uint32_t i = 0; sd != nullptr && i < sd->count; ++i)
        if (sd->element[i].has_valid_values == 1)
            vv_entries(sd->element[i].valid_values, base_type(sd->element[i].data_type), i, &entries);
    // All elements' values share one record, told apart by element index. Its type is ZT_SD_PTR
    // even when the attribute is an array of structured data.
    vv_record(a, id, usage, ZT_SD_PTR, entries);
}

void query_qdef_vv(ClassAnswer &a)
{
    const uint32_t usage = a.u32(24);
    std::vector<uint32_t> ids = ids_of(a);
    if (ids.empty())
        ids.push_back(0);
    for (uint32_t id : ids) {
        // Usages are numbered differently from those in sd_of: 4 is a resource action's input, 5 a
        // class action's, 6 an error's, and 7 to 11 stand for args[0] to args[4]. Attributes must
        // exist, while an unknown action or error gives a record without entries.
        if (usage <= 3) {
            uint32_t type;
            const rsm_valid_values *list;
            const rsm_sd_def *sd;
            if (usage <= 1) {
                const rsm_pattr_def *d = pattr_of(a.k, usage == 0 ? 'P' : 'p', id);
                if (d == nullptr)
                    LOG_ASSERT(a.k->class_id, id, "valid values of an attribute the class does not have");
                type = d->data_type, list = d->valid_values, sd = d->sd;
            } else {
                const rsm_dattr_def *d = dattr_of(a.k, usage == 2 ? 'D' : 'd', id);
                if (d == nullptr)
                    LOG_ASSERT(a.k->class_id, id, "valid values of an attribute the class does not have");
                type = d->data_type, list = d->valid_values, sd = d->sd;
            }
            if (type == ZT_SD_PTR || type == ZT_SD_PTR_ARRAY) {
                vv_sd_form(a, id, usage, sd);
            } else {
                std::vector<VvEntry> entries;
                vv_entries(list, base_type(type), 0, &entries);
                vv_record(a, id, usage, type, entries);
            }
        } else if (usage == 4 || usage == 5) {
            const rsm_action_def *d = action_of(a.k, usage == 5, id);
            vv_sd_form(a, id, usage, d != nullptr ? d->input : nullptr);
        } else if (usage == 6) {
            vv_sd_form(a, id, usage, id < a.k->n_errors ? a.k->errors[id].input : nullptr);
        } else {
            vv_sd_form(a, 0, usage, usage <= 11 ? a.k->args[usage - 7] : nullptr);
        }
    }
}

void query_qdef_action(ClassAnswer &a)
{
    const bool class_actions = a.u32(16) != 0;
    const std::vector<uint32_t> ids = ids_of(a);
    const uint32_t n = static_cast<uint32_t>(ids.size());
    // All actions asked for share one record, 40 bytes each after the first 64: two make 144. With
    // none asked, the size stays that of one entry.
    Rec r(n == 0 ? 104 : 64 + 40 * n);
    r.w16(56, a.k->class_id);
    r.w32(60, n);
    std::vector<const rsm_action_def *> defs;
    for (uint32_t i = 0; i < n; ++i) {
        const rsm_action_def *d = action_of(a.k, class_actions, ids[i]);
        if (d == nullptr)
            LOG_ASSERT(a.k->class_id, ids[i], "definition of an action the class does not have");
        // Kept for the second loop, which appends the strings after every variety list is in
        // place.
        defs.push_back(d);
        const uint32_t at = 64 + 40 * i;
        r.w32(at, d->words[0]);
        r.w32(at + 20, static_cast<uint32_t>(d->id));
        r.w32(at + 32, d->words[1]);
        r.w32(at + 36, d->permissions);
        r.varieties(d->varieties, at + 24, at + 28);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = 64 + 40 * i;
        r.w32(at + 4, r.str(defs[i]->name));
        r.w32(at + 8, r.str(a.texts.get(0)));
        r.w32(at + 12, r.str(a.texts.get(0)));
        r.w32(at + 16, r.str(a.texts.get(0)));
    }
    a.out.push_back(std::move(r));
}

} // namespace

// Works through the rest of the list in one call, one ClassAnswer per entry, so each class's
// catalogs are closed before the next class begins.
void cmd_qdef_answer(rsm_ctb *b)
{
    auto *l = static_cast<rsm_qdl *>(b->trk_local_rhcl);
    const auto *rec = static_cast<const uint8_t *>(b->trk_xcb->pieces[0].addr);
    uint32_t code;
    memcpy(&code, rec + 4, 4);
    while (l->next < l->count) {
        // The cursor moves on before the entry is handled, so it never points at one already
        // taken.
        const rsm_qdl_entry &e = l->e[l->next++];
        const rsrc_class_ctrl_t *k = rsm_class(e.class_id);
        if (k == nullptr)
            LOG_ASSERT(e.class_id, code, "definition query of a class that is gone");
        ClassAnswer a(b, k, e, rec);
        switch (code & 0xFF) {
        case 0x10: query_qdef_rsrc_class(a); break;
        case 0x11: query_qdef_pattr(a); break;
        case 0x12: query_qdef_dattr(a); break;
        case 0x14: query_qdef_sd(a); break;
        case 0x15: query_qdef_vv(a); break;
        case 0x16: query_qdef_action(a); break;
        default: LOG_ASSERT(code, e.class_id, "definition query of an unknown kind");
        }
        // Both counters drop before emit, since emit's argument is whether this class was the last
        // one pending. The checks keep a counter at 0 from going below it.
        if (b->trk_targets[0].pending > 0)
            b->trk_targets[0].pending -= 1;
        if (b->trk_pending > 0)
            b->trk_pending -= 1;
        a.emit(b->trk_pending == 0);
        if (rsm_trc(TRC_QUERY))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "query: definition 0x%x of class %u, %zu records\n", code,
                               e.class_id, a.out.size());
    }
}
