// The three record actions over the log. A retrieval holds the log's read lock for its
// whole walk and streams its answers ten records at a time; additions and deletions hold
// the write lock and write the map back before they answer. Record values are handed to
// the answer from the map where they lie; only arrays of strings, binaries and handles
// (and arrays the map holds unaligned) are rebuilt per record.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include <rmf.h>

#include "AuditLogTemplateRccp.h"
#include "AuditRMMessages.h"
#include "RecordActions.h"

using namespace kestiv_rmf;

namespace auditrm {

namespace {

enum : unsigned int { kTraceGet = 600, kTraceDelete = 601, kTraceAdd = 602 };

struct ComField {
    const char *name;
    zt_data_type_t type;
    zt_uint32_t id;
};
// Sorted by name.
const ComField comFields[] = {
    {"Category", ZT_UINT32, FIELD_CATEGORY}, {"SequenceNumber", ZT_INT64, FIELD_SEQ},
    {"Subsystem", ZT_CHAR_PTR, FIELD_SUBSYSTEM}, {"TemplateId", ZT_UINT32, FIELD_TEMPLATE},
    {"Time", ZT_INT64, FIELD_TIME},
};

// Traces first, then hands e to the response. It does not take e over: callers pass the pointer of
// a temporary OwnedError, which lives until the whole call expression ends, so e is valid
// throughout. __LINE__ and __FILE__ are those of this helper, so traceId and what tell the callers
// apart.
void answerError(RMActionResponse *response, int action, cu_error_t *e, unsigned int traceId, const char *what)
{
    rmsk::traceError(traceId, what, __LINE__, __FILE__, e);
    response->actionErrorResponse(action, e);
}

// The thread's current error (the expression compiler's), answered.
void answerCurrentError(RMActionResponse *response, int action, unsigned int traceId, const char *what)
{
    // hold owns the error fetched here, and it must outlive answerError, which still reads e for
    // the trace and the answer.
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    OwnedError hold(e);
    answerError(response, action, e, traceId, what);
}

// Always sets *ss, to null for an unknown subsystem number. The result is null if the subsystem is
// unknown, or its template is missing or not an AuditLogTemplateRcp. With a non-null result *ss is
// non-null too, so callers test the template alone.
AuditLogTemplateRcp *templateOf(AuditLogRccp *cls, const CommonValues &c, AuditLogRcp **ss)
{
    *ss = cls->subsystemAt(c.subsystem);
    return *ss ? dynamic_cast<AuditLogTemplateRcp *>((*ss)->templateAt(c.templateId)) : nullptr;
}

// A record whose fields lead outside it is passed over (it never came from AddRecord).
bool readable(AuditLog &log, uint32_t off, const AuditLogTemplateRcp &t)
{
    const RecordHeader r = log.record(off);
    // The length test comes first, so fieldsSound only sees a body long enough for the fixed part
    // of the shape. The end passed to it is exclusive: header plus body length, counted from off.
    return r.bodyLength >= t.shape().minBody() &&
           fieldsSound(log.base(), off, off + kRecHeaderSize + r.bodyLength, t.shape());
}

// Catalog texts of one request: each number looked up once, found or not.
class RequestTexts {
public:
    // The returned pointers stay valid as long as this object, since a std::map never moves its
    // nodes when others are added. One record's answer may therefore hold several of them at once.
    // The subsystem is part of the key, so equal numbers of two subsystems are looked up
    // separately.
    RequestTexts(int language) : itsLanguage(language) {}
    const char *text(AuditLogRcp *ss, zt_uint32_t number, const char *fallback)
    {
        const auto key = std::make_pair(ss, number);
        auto it = itsTexts.find(key);
        if (it == itsTexts.end())
            it = itsTexts.emplace(key, ss->getMessage(itsLanguage, static_cast<int>(number), fallback)).first;
        return it->second.c_str();
    }

private:
    int itsLanguage;
    std::map<std::pair<AuditLogRcp *, zt_uint32_t>, std::string> itsTexts;
};

} // namespace

Selection::~Selection()
{
    if (compiled)
        cu_free_expr_1(compiled, 0);
}

int resolveFieldNameGbl(void *, char *name, unsigned int, unsigned int structId, cu_validate_data_t *out)
{
    if (structId != 0xFFFFFFFFu)
        return -1;
    const ComField *end = comFields + sizeof comFields / sizeof comFields[0];
    // lower_bound gives the first name not below the one sought, so a miss lands on a neighbour or
    // on end. "Severity" lands on "Subsystem" and is refused by the strcmp; a name after "Time"
    // gives end, which must be tested before f->name is read.
    const ComField *f = std::lower_bound(comFields, end, name,
                                         [](const ComField &a, const char *n) { return strcmp(a.name, n) < 0; });
    if (f == end || strcmp(f->name, name) != 0)
        return -1;
    out->type = f->type;
    out->id = f->id;
    return 0;
}

// Runs once for each name the compiler meets and, besides answering type and id, notes the
// position in the Selection. The id is the position in the subsystem's field table, not in any one
// template; recordMatches relies on that when it passes the template's variable map.
int resolveFieldName(void *arg, char *name, unsigned int, unsigned int structId, cu_validate_data_t *out)
{
    auto *scope = static_cast<SelectionScope *>(arg);
    if (structId != 0xFFFFFFFFu)
        return -1;
    const int position = scope->ss->findField(name);
    if (position < 0)
        return -1;
    const Field f = scope->ss->fieldAt(position);
    out->type = f.type;
    out->id = static_cast<zt_uint32_t>(position);
    Selection &sel = *scope->selection;
    // The vector grows only as far as the highest position named. Naming position 9 first makes
    // ten entries with the last one true; naming 6 afterwards sets one more entry and leaves limit
    // at 10.
    if (static_cast<size_t>(position) >= sel.positions.size())
        sel.positions.resize(static_cast<size_t>(position) + 1, false);
    sel.positions[static_cast<size_t>(position)] = true;
    sel.limit = std::max(sel.limit, position + 1);
    return 0;
}

int compileSelection(const char *text, AuditLogRcp *ss, Selection &sel)
{
    text = skipBlanks(text);
    if (!text || !*text)
        return 0;
    if (!ss)
        return cu_comp_expr_1(text, 0, resolveFieldNameGbl, nullptr, &sel.compiled);
    // The scope may live on the stack because the resolver needs it only while the text compiles.
    // What lasts, the positions and the limit, is written into sel.
    SelectionScope scope{ss, &sel};
    return cu_comp_expr_1(text, 0, resolveFieldName, &scope, &sel.compiled);
}

// The slot count is the template's common and own slots capped at 256, then raised to sel.limit.
// With 300 fields and a selection naming position 299, the cap gives 256 and the limit of 300
// wins.
bool recordMatches(const unsigned char *f, uint32_t off, const AuditLogTemplateRcp &t, const Selection &sel,
                   bool resourceLevel)
{
    if (!sel.compiled)
        return true;
    // Templates of one subsystem may lack a field the selection names; such a record does not
    // match and is never evaluated. At class level only common fields can be named, so the test is
    // left out.
    if (resourceLevel && !t.checkFieldCompat(sel.positions, sel.limit))
        return false;
    // The evaluator wants a count above every variable id, whatever the map makes of it:
    // a field's position may lie beyond the record's slots. The map sends every id the
    // selection names (checkFieldCompat) to a slot of this record, so nothing beyond the
    // record is read.
    const unsigned int slots =
        std::max<unsigned int>(std::min<unsigned int>(kCommonSlots + t.fieldCount(), 256),
                               static_cast<unsigned int>(sel.limit));
    int truth = 0;
    const int rc = cu_exec_expr_1(sel.compiled, CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES, f + off + kRecHeaderSize, slots,
                                  &truth, static_cast<const void *>(f), t.variableMap().data());
    // An expression that fails to evaluate on a record counts as no match, not as an error of the
    // request.
    return rc == 0 && truth != 0;
}

// ---- GetRecords ----

void AuditRecordActions::getRecords(AuditLogRccp *cls, AuditLogRcp *ss, RMActionResponse *response, int action,
                                    zt_structured_data_t *input)
{
    rmsk::traceText(kTraceGet, "getRecords %s", ss ? ss->name().c_str() : "(class)");
    // Taken before the input is checked and held to the end, because the answers carry pointers
    // straight into the map. Each early return gives it back through the destructor.
    LogReadLock hold(cls);
    if (!input || input->element_count < 2)
        return answerError(response, action, OwnedError(err(kErrGetRecords, 31)).e, kTraceGet, "getRecords");
    if (input->elements[0].data_type != ZT_CHAR_PTR || input->elements[1].data_type != ZT_UINT32)
        return answerError(response, action, OwnedError(err(kErrGetRecords, 32)).e, kTraceGet, "getRecords");
    const zt_uint32_t detail = input->elements[1].value.val_uint32;
    if (detail > 1)
        return answerError(response, action, OwnedError(err(kErrGetRecords, 33)).e, kTraceGet, "getRecords");
    Selection sel;
    if (compileSelection(input->elements[0].value.ptr_char, ss, sel) != 0)
        return answerCurrentError(response, action, kTraceGet, "getRecords");
    RequestTexts texts(cls->clientLanguage(response));
    AuditLog &log = cls->log();
    unsigned int answered = 0;
    Scratch scratch;
    std::vector<unsigned char> sdBuffer;
    // Returns false for every record, answered or passed over; the visitor in deleteRecords
    // returns true for those it has deleted.
    const AuditLog::Visit visit = [&](uint32_t off, const CommonValues &c) {
        AuditLogRcp *owner = nullptr;
        AuditLogTemplateRcp *t = templateOf(cls, c, &owner);
        if (!t || !readable(log, off, *t))
            return false;
        const unsigned char *f = log.base();
        if (!recordMatches(f, off, *t, sel, ss != nullptr))
            return false;
        const zt_uint32_t n = t->fieldCount();
        // Without detail only the leading fields, the inserts, are answered. The min keeps m
        // within the record should the template claim more inserts than it has fields.
        const zt_uint32_t m = detail ? n : std::min(t->insertCount(), n);
        // The size is 8 bytes ahead of the elements and 16 for each: two fields make 8 + 16 * 8 =
        // 136. The buffer is reused between records, and assign clears what the last one left.
        sdBuffer.assign(8 + size_t{16} * (6 + m), 0);
        auto *sd = reinterpret_cast<zt_structured_data_t *>(sdBuffer.data());
        sd->element_count = 6 + m;
        const std::vector<zt_data_type_t> &types = t->preparedOutput();
        for (zt_uint32_t k = 0; k < 6 + m; ++k)
            sd->elements[k].data_type = types[k];
        sd->elements[0].value.val_int64 = c.time;
        // The name comes from owner, not ss, which is null at class level, where each record may
        // belong to another subsystem.
        sd->elements[1].value.ptr_char = const_cast<char *>(owner->name().c_str());
        sd->elements[2].value.val_int64 = c.seq;
        sd->elements[3].value.val_uint32 = c.category;
        sd->elements[4].value.val_uint32 = c.templateId;
        sd->elements[5].value.ptr_char =
            const_cast<char *>(texts.text(owner, t->formatMessageId(), t->formatText().c_str()));
        for (zt_uint32_t i = 0; i < m; ++i) {
            const zt_value_t v = readField(f, off, i, t->shape().types[i], scratch);
            // The record holds a catalog number here, but the answer carries the text it stands
            // for, or an empty one if it is not found.
            if (t->messageField(i))
                sd->elements[6 + i].value.ptr_char = const_cast<char *>(texts.text(owner, v.val_uint32, ""));
            else
                sd->elements[6 + i].value = v;
        }
        response->actionResponse(action, sd);
        // Only after the answer is handed over, since elements of sd may point to arrays rebuilt
        // in scratch.
        scratch.clear();
        // With 23 records this sends after the 10th and the 20th; the last three are handed over
        // with no send here.
        if (++answered % 10 == 0)
            response->sendResponse();
        return false;
    };
    if (ss)
        log.scanSSRecords(ss->index(), 0, visit);
    else
        log.scanAllRecords(0, visit);
    rmsk::traceText(kTraceGet, "getRecords: %u records answered", answered);
}

// ---- DeleteRecords ----

void AuditRecordActions::deleteRecords(AuditLogRccp *cls, AuditLogRcp *ss, RMActionResponse *response, int action,
                                       zt_structured_data_t *input)
{
    rmsk::traceText(kTraceDelete, "deleteRecords %s", ss ? ss->name().c_str() : "(class)");
    LogWriteLock hold(cls);
    if (!input || input->element_count == 0)
        return answerError(response, action, OwnedError(err(kErrDeleteRecords, 34)).e, kTraceDelete, "deleteRecords");
    if (input->elements[0].data_type != ZT_CHAR_PTR)
        return answerError(response, action, OwnedError(err(kErrGetRecords, 35)).e, kTraceDelete, "deleteRecords");
    DeleteRecordsCBToken token;
    const char *text = skipBlanks(input->elements[0].value.ptr_char);
    // A blank selection deletes nothing and answers the untouched count, whereas in getRecords it
    // selects every record. Dropping this test would make a blank string empty the log.
    if (text && *text) {
        Selection sel;
        if (compileSelection(text, ss, sel) != 0)
            return answerCurrentError(response, action, kTraceDelete, "deleteRecords");
        AuditLog &log = cls->log();
        const AuditLog::Visit visit = [&](uint32_t off, const CommonValues &c) {
            AuditLogRcp *owner = nullptr;
            AuditLogTemplateRcp *t = templateOf(cls, c, &owner);
            if (!t || !readable(log, off, *t) || !recordMatches(log.base(), off, *t, sel, ss != nullptr))
                return false;
            cls->deleteRecordsCB(token, off, c);
            return true;
        };
        if (ss)
            log.scanSSRecords(ss->index(), 1, visit);
        else
            log.scanAllRecords(1, visit);
        // Pending work of the token goes out first, so that sync writes it back with the rest, and
        // both precede the answer.
        cls->flushDeletes(token);
        log.sync();
    }
    zt_structured_data_t *out = RMMakeSdImm(1, ZT_UINT32, token.deleted);
    response->actionResponse(action, out);
    free(out);
    rmsk::traceText(kTraceDelete, "deleteRecords: %u deleted", token.deleted);
}

// ---- AddRecord ----

void AuditRecordActions::addRecord(AuditLogRccp *cls, AuditLogRcp *ss, RMActionResponse *response, int action,
                                   zt_structured_data_t *input)
{
    // ss must not be null: it is used at once, before any check, unlike in the other two actions.
    // A successful add hands the response nothing; only errors are answered.
    LogWriteLock hold(cls);
    const char *name = ss->name().c_str();
    if (!input || input->element_count <= 3)
        return answerError(response, action, OwnedError(err(kErrAddRecord, 26, name)).e, kTraceAdd, "addRecord");
    const zt_structured_data_element_t *e = input->elements;
    if (e[0].data_type != ZT_INT64 || e[1].data_type != ZT_UINT32 || e[2].data_type != ZT_UINT32 ||
        e[3].data_type != ZT_UINT32)
        return answerError(response, action, OwnedError(err(kErrAddRecord, 27, name)).e, kTraceAdd, "addRecord");
    const zt_uint32_t templateId = e[2].value.val_uint32;
    auto *t = dynamic_cast<AuditLogTemplateRcp *>(ss->templateAt(templateId));
    if (!t)
        return answerError(response, action, OwnedError(err(kErrAddRecord, 28, static_cast<int>(templateId), name)).e,
                           kTraceAdd, "addRecord");
    const RecordShape &shape = t->shape();
    // The first count check only made the four fixed elements readable. The exact count depends on
    // the template: one with two fields needs six elements.
    if (input->element_count != 4 + shape.fieldCount())
        return answerError(response, action, OwnedError(err(kErrAddRecord, 26, name)).e, kTraceAdd, "addRecord");
    std::vector<zt_value_t> values(shape.fieldCount());
    for (zt_uint32_t i = 0; i < shape.fieldCount(); ++i) {
        if (e[4 + i].data_type != shape.types[i])
            return answerError(
                response, action,
                OwnedError(err(kErrAddRecord, 29, static_cast<int>(i + 4), static_cast<int>(templateId), name)).e,
                kTraceAdd, "addRecord");
        values[i] = e[4 + i].value;
    }
    // Kept in 64 bits until both limits have been tested, and only then narrowed for the
    // allocator.
    const uint64_t size = recordSize(shape, values.data());
    const int64_t max = ss->maxSize();
    if (size > static_cast<uint64_t>(max) || size > kMaxFileSize)
        return answerError(response, action, OwnedError(err(kErrNoRoom, 30)).e, kTraceAdd, "addRecord");
    const uint32_t recSize = static_cast<uint32_t>(size);

    AuditLog &log = cls->log();
    DeleteRecordsCBToken token;
    if (ss->retention() != 0)
        cls->deleteSSRecordsByTime(ss->index(), ss->getThresholdTime(), token);
    bool pruned = false;
    // Reads the byte count after the pruning by age. With a maximum of 1000, 900 in use and a
    // record of 200, 900 > 800 holds and 900 + 200 - 1000 = 100 bytes are asked for.
    if (ss->byteCount.load() > max - static_cast<int64_t>(recSize)) {
        cls->deleteSSRecordsBySize(ss->index(), ss->byteCount.load() + recSize - max, token);
        pruned = true;
    }
    uint32_t off = log.allocRecord(recSize, true);
    // An offset of 0 means no room. This second pruning is tried only if the first did not run and
    // the subsystem holds at least as much as the record needs. For 500 bytes with 200 free it
    // asks for 300.
    if (!off && !pruned && ss->byteCount.load() >= recSize) {
        // The file can grow no more: the subsystem's own oldest records make the room.
        cls->deleteSSRecordsBySize(ss->index(), static_cast<int64_t>(recSize) - log.map()->getFreeSize(), token);
        off = log.allocRecord(recSize, false);
    }
    if (!off) {
        // Records pruned above are gone even though the add fails, so those deletions are still
        // finished and written back.
        cls->flushDeletes(token);
        log.sync();
        return answerError(response, action, OwnedError(err(kErrNoRoom, 30)).e, kTraceAdd, "addRecord");
    }
    CommonValues c;
    c.time = e[0].value.val_int64;
    c.subsystem = ss->index();
    c.category = e[1].value.val_uint32;
    c.templateId = templateId;
    c.seq = log.placeRecord(off, recSize, c, shape, values.data());
    cls->updateSSTimes(ss->index(), c.time);
    ++cls->totalRecords;
    ++ss->recordCount;
    // Adds the size of the allocated block, not recSize. The counters change only once the record
    // is placed, so a failed add leaves them alone.
    ss->byteCount += log.blockSize(off);
    cls->flushDeletes(token);
    log.sync();
    int added = SS_DYN_RECORDS_ADDED;
    ss->reportDynAttributeValues(&added, 1, nullptr);
    rmsk::traceText(kTraceAdd, "addRecord %s: sequence %lld, %u bytes", name, static_cast<long long>(c.seq), recSize);
}

} // namespace auditrm
