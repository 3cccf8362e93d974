// The audit log file as outside bytes: each input is a log file, opened as the daemon's
// start opens one (check, conversion or rebuild), then walked as GetRecords walks it, with
// a selection evaluated on every record and every field read, and then one record added.
// A reader that follows an offset outside a record, a rebuild that keeps an unsound
// record or a walk that loops shows here. The templates are fixed: subsystem 0 template
// 1 and subsystem 1 template 2, between them every field type.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <CException.h>
#include <cu_expr.h>

#include "AuditLogFile.h"

using namespace auditrm;

namespace {

class Schema : public LogSchema {
public:
    std::map<std::pair<uint32_t, uint32_t>, RecordShape> shapes;
    const RecordShape *shapeOf(uint32_t ss, uint32_t t) override
    {
        auto it = shapes.find({ss, t});
        return it == shapes.end() ? nullptr : &it->second;
    }
    void resetCounts() override {}
    void countRecord(uint32_t, int64_t, uint32_t) override {}
    void resetTimes(int64_t) override {}
    void updateTimes(uint32_t, int64_t) override {}
    void note(const char *) override {}
};

// Variable ids of the selection: the common fields 0-4, then each template's fields at
// 5 + i by name across both templates (a name means the same position in both).
const char *const kNames[] = {"Time", "Subsystem", "SequenceNumber", "Category", "TemplateId",
                              "Text", "Count", "Blob", "Words", "Longs", "Handle", "Blobs", "Handles", "Ratio"};
const zt_data_type_t kTypes[] = {ZT_INT64, ZT_CHAR_PTR, ZT_INT64, ZT_UINT32, ZT_UINT32,
                                 ZT_CHAR_PTR, ZT_UINT32, ZT_BINARY_PTR, ZT_CHAR_PTR_ARRAY, ZT_INT64_ARRAY,
                                 ZT_RSRC_HANDLE_PTR, ZT_BINARY_PTR_ARRAY, ZT_RSRC_HANDLE_PTR_ARRAY, ZT_FLOAT64};
constexpr int kVariables = 14;

int resolve(void *, char *name, unsigned int, unsigned int structId, cu_validate_data_t *out)
{
    if (structId != 0xFFFFFFFFu)
        return -1;
    for (int i = 0; i < kVariables; ++i)
        if (strcmp(kNames[i], name) == 0) {
            out->type = kTypes[i];
            out->id = static_cast<zt_uint32_t>(i);
            return 0;
        }
    return -1;
}

struct Fixture {
    Schema schema;
    std::string dir, path, bak;
    // A selection per template, naming only the fields it has (as checkFieldCompat
    // ensures in the daemon).
    std::map<std::pair<uint32_t, uint32_t>, void *> selections;
    // Per template: the override map from variable id to record slot.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<cu_variable_override_t>> maps;
    Fixture()
    {
        schema.shapes[{0, 1}].types = {ZT_CHAR_PTR, ZT_UINT32, ZT_BINARY_PTR, ZT_CHAR_PTR_ARRAY, ZT_INT64_ARRAY};
        schema.shapes[{1, 2}].types = {ZT_RSRC_HANDLE_PTR, ZT_BINARY_PTR_ARRAY, ZT_RSRC_HANDLE_PTR_ARRAY, ZT_FLOAT64};
        static const char subsystem0[] = "S0", subsystem1[] = "S1";
        for (auto &[key, shape] : schema.shapes) {
            std::vector<cu_variable_override_t> m(kVariables, cu_variable_override_t{0, 0, nullptr});
            for (int i = 0; i < 5; ++i)
                m[static_cast<size_t>(i)].mapped_id = i;
            m[1] = {-1, 0, key.first == 0 ? subsystem0 : subsystem1};
            const int first = key.first == 0 ? 5 : 10;
            for (uint32_t i = 0; i < shape.fieldCount(); ++i)
                m[static_cast<size_t>(first) + i].mapped_id = static_cast<zt_int32_t>(kCommonSlots + i);
            maps[key] = m;
        }
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string tmpl = std::string(base) + "/auditlog_fuzz.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        dir = mkdtemp(buf.data()) ? buf.data() : ".";
        path = dir + "/auditlog";
        bak = path + ".bak";
        const char *texts[] = {
            "Category > 1 || Text =? \"%a%\" || Words[1] == \"x\" || Longs[0] == 2 || Subsystem == \"S0\"",
            "Ratio > 0.5 || TemplateId == 2 || Time < 0 || Subsystem == \"S1\""};
        void *compiled[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i)
            if (cu_comp_expr_1(texts[i], 0, resolve, nullptr, &compiled[i]) != 0)
                abort(); // the target would test nothing
        selections[{0, 1}] = compiled[0];
        selections[{1, 2}] = compiled[1];
    }
    ~Fixture()
    {
        for (auto &[key, compiled] : selections)
            cu_free_expr_1(compiled, 0);
        unlink(path.c_str());
        unlink(bak.c_str());
        rmdir(dir.c_str());
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    unlink(f.bak.c_str());
    FILE *out = fopen(f.path.c_str(), "wb");
    if (!out)
        return 0;
    if (size)
        fwrite(data, 1, size, out);
    fclose(out);
    try {
        AuditLog log(f.path, f.bak, &f.schema);
        log.prepare();
        Scratch scratch;
        size_t touched = 0;
        log.scanAllRecords(0, [&](uint32_t off, const CommonValues &c) {
            const RecordShape *shape = f.schema.shapeOf(c.subsystem, c.templateId);
            if (!shape)
                return false;
            const RecordHeader r = log.record(off);
            if (r.bodyLength < shape->minBody() ||
                !fieldsSound(log.base(), off, off + kRecHeaderSize + r.bodyLength, *shape))
                return false;
            const auto &map = f.maps[{c.subsystem, c.templateId}];
            int truth = 0;
            cu_exec_expr_1(f.selections[{c.subsystem, c.templateId}], CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES,
                           log.base() + off + kRecHeaderSize, kVariables, &truth,
                           static_cast<const void *>(log.base()), map.data());
            for (uint32_t i = 0; i < shape->fieldCount(); ++i) {
                const zt_value_t v = readField(log.base(), off, i, shape->types[i], scratch);
                switch (shape->types[i]) {
                case ZT_CHAR_PTR:
                    touched += strlen(v.ptr_char);
                    break;
                case ZT_BINARY_PTR:
                    touched += v.ptr_binary->length ? v.ptr_binary->data[v.ptr_binary->length - 1] : 0;
                    break;
                case ZT_CHAR_PTR_ARRAY:
                    for (zt_uint32_t k = 0; k < v.ptr_array->element_count; ++k)
                        touched += strlen(v.ptr_array->elements[k].ptr_char);
                    break;
                case ZT_BINARY_PTR_ARRAY:
                    for (zt_uint32_t k = 0; k < v.ptr_array->element_count; ++k)
                        touched += v.ptr_array->elements[k].ptr_binary->length;
                    break;
                default:
                    break;
                }
            }
            scratch.clear();
            return false;
        });
        // One record more, as AddRecord writes it.
        const RecordShape &shape = f.schema.shapes[{0, 1}];
        zt_value_t values[5];
        memset(values, 0, sizeof values);
        values[0].ptr_char = const_cast<char *>("added");
        values[1].val_uint32 = static_cast<zt_uint32_t>(touched);
        const uint32_t recSize = static_cast<uint32_t>(recordSize(shape, values));
        if (const uint32_t at = log.allocRecord(recSize, true)) {
            CommonValues c;
            c.time = static_cast<int64_t>(touched);
            c.templateId = 1;
            log.placeRecord(at, recSize, c, shape, values);
        }
    } catch (const kestiv_base::CException &) {
        // A file the map refuses outright (not a regular file, no room): the daemon's
        // start ends; nothing more to read.
    } catch (const LogError &) {
    }
    return 0;
}
