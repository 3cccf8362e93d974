// rmftool table DIR VERB ...: a registry tree over DIR and one table of it, from the
// command line, for checks across processes.
//   create TABLE COL...          COL is NAME:TYPE[:key]; TYPE int32 uint32 int64 uint64
//                                float64 string uint32_array (a server table)
//   add TABLE NAME=VALUE...      a row (through the cached table)
//   get TABLE                    every row, one a line: NAME=VALUE ... in column order
//   set TABLE KEY NAME=VALUE...  fields of the row with that key (cached)
//   select TABLE SELECTION [S]   the rows matching; each S fills one "$S" of SELECTION
//   delete TABLE SELECTION [S]   (cached)
//   migrate TABLE COL...         RMCreateResourceTable with these definitions
//   writer TABLE                 writes and migrates until killed, printing "step N"
//                                after each step that returned (see below)
// Errors print the exception's text and exit 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <rmf.h>

#include "rmftool_table.h"

using namespace kestiv_rmf;

namespace rmftool {

// One column as a command-line spec describes it. It owns its name, and the structures handed to
// the framework borrow that string's characters, so a Col must outlive the call that uses them.
struct Col {
    std::string name;
    zt_data_type_t type;
    bool key;
};

// Maps a type word to its framework type. An unknown word throws std::invalid_argument, which
// exitCode turns into a message on stderr and status 2.
zt_data_type_t typeNamed(const std::string &t)
{
    static const struct {
        const char *name;
        zt_data_type_t type;
    } types[] = {{"int32", ZT_INT32},
                 {"uint32", ZT_UINT32},
                 {"int64", ZT_INT64},
                 {"uint64", ZT_UINT64},
                 {"float64", ZT_FLOAT64},
                 {"string", ZT_CHAR_PTR},
                 {"uint32_array", ZT_UINT32_ARRAY}};
    for (auto &e : types)
        if (t == e.name)
            return e.type;
    throw std::invalid_argument("unknown type " + t);
}

// Splits each NAME:TYPE[:key] spec at its first two colons. For "Name:string:key", a is 4 and b is
// 11, so the type is the 6 characters from position 5. A third part other than exactly "key"
// leaves the column a plain one.
std::vector<Col> columns(const std::vector<std::string> &specs)
{
    std::vector<Col> cols;
    for (const std::string &s : specs) {
        size_t a = s.find(':');
        if (a == std::string::npos || a == 0)
            throw std::invalid_argument("not NAME:TYPE[:key]: " + s);
        size_t b = s.find(':', a + 1);
        std::string type = s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        bool key = b != std::string::npos && s.substr(b + 1) == "key";
        cols.push_back(Col{s.substr(0, a), typeNamed(type), key});
    }
    return cols;
}

void parse(zt_data_type_t type, const std::string &text, Value &out)
{
    out.text = text;
    switch (type) {
    case ZT_INT32:
        out.v.val_int32 = static_cast<zt_int32_t>(strtol(text.c_str(), nullptr, 0));
        break;
    case ZT_UINT32:
        out.v.val_uint32 = static_cast<zt_uint32_t>(strtoul(text.c_str(), nullptr, 0));
        break;
    case ZT_INT64:
        out.v.val_int64 = strtoll(text.c_str(), nullptr, 0);
        break;
    case ZT_UINT64:
        out.v.val_uint64 = strtoull(text.c_str(), nullptr, 0);
        break;
    case ZT_FLOAT64:
        out.v.val_float64 = strtod(text.c_str(), nullptr);
        break;
    case ZT_CHAR_PTR:
        out.v.ptr_char = out.text.data();
        break;
    case ZT_UINT32_ARRAY: { // "a,b,c" or "" for none
        std::vector<zt_uint32_t> e;
        // For "1,2", p goes from 0 to 2 and then to the end; on the last element q is npos and
        // substr clamps the huge length. An empty element between commas reads as 0, while a
        // trailing comma adds none.
        for (size_t p = 0; p < text.size();) {
            size_t q = text.find(',', p);
            e.push_back(
                static_cast<zt_uint32_t>(strtoul(text.substr(p, q - p).c_str(), nullptr, 0)));
            p = q == std::string::npos ? text.size() : q + 1;
        }
        // Room for the header plus the elements, zero-filled: three elements take
        // sizeof(zt_array_t) + 24 bytes. The empty case is tested first because size() - 1 would
        // wrap around at zero.
        out.array.assign(sizeof(zt_array_t) + 8 * (e.empty() ? 0 : e.size() - 1) + 8, 0);
        auto *a = reinterpret_cast<zt_array_t *>(out.array.data());
        a->element_count = static_cast<zt_uint32_t>(e.size());
        for (size_t i = 0; i < e.size(); ++i)
            a->elements[i].val_uint32 = e[i];
        out.v.ptr_array = a;
        break;
    }
    default:
        throw std::invalid_argument("unsupported type");
    }
}

// Points a parsed value at its own storage again (after the Value moved).
void fix(zt_data_type_t type, Value &v)
{
    // A short std::string may hold its characters inside the object itself, so moving the Value
    // changes their address and the pointer parse() stored goes stale. Numeric types hold no
    // pointer and need nothing.
    if (type == ZT_CHAR_PTR)
        v.v.ptr_char = v.text.data();
    else if (type == ZT_UINT32_ARRAY)
        v.v.ptr_array = reinterpret_cast<zt_array_t *>(v.array.data());
}

// Formats one field for printRows. A null string or array prints as nothing, arrays print as
// "a,b,c" in the form parse() reads, and a type without a case prints "?".
std::string show(zt_data_type_t type, const zt_value_t &v)
{
    char b[64];
    switch (type) {
    case ZT_INT32:
        snprintf(b, sizeof b, "%d", v.val_int32);
        return b;
    case ZT_UINT32:
        snprintf(b, sizeof b, "%u", v.val_uint32);
        return b;
    case ZT_INT64:
        snprintf(b, sizeof b, "%lld", static_cast<long long>(v.val_int64));
        return b;
    case ZT_UINT64:
        snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(v.val_uint64));
        return b;
    case ZT_FLOAT32:
        snprintf(b, sizeof b, "%g", v.val_float32);
        return b;
    case ZT_FLOAT64:
        snprintf(b, sizeof b, "%g", v.val_float64);
        return b;
    case ZT_CHAR_PTR:
        return v.ptr_char ? v.ptr_char : "";
    case ZT_UINT32_ARRAY: {
        std::string s;
        for (zt_uint32_t i = 0; v.ptr_array && i < v.ptr_array->element_count; ++i)
            s += (i ? "," : "") + std::to_string(v.ptr_array->elements[i].val_uint32);
        return s;
    }
    default:
        return "?";
    }
}

bool isPointer(zt_data_type_t t)
{
    // The range test comes first because it bounds the index into cu_dtc_table_1.
    return t <= ZT_SD_PTR_ARRAY && (cu_dtc_table_1[t] & CU_DTC_POINTER);
}

// Prints every row of table, skipping "RowChangeCounter".
void printRows(RMBaseTable *table)
{
    // The names collected below point into this metadata, so it is released only after the last
    // row has been read and printed.
    RMTableMetadata *m = table->getMetadata(1);
    std::vector<char *> names;
    std::vector<zt_data_type_t> types;
    for (int c = 0; c < m->number_columns; ++c) {
        if (strcmp(m->column_definitions[c].name, "RowChangeCounter") == 0)
            continue;
        names.push_back(m->column_definitions[c].name);
        types.push_back(m->column_definitions[c].type);
    }
    std::vector<zt_value_t> values(names.size());
    std::vector<zt_value_t *> places(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        places[i] = &values[i];
    for (int r = 0; r < m->number_of_rows; ++r) {
        table->getFieldsByIndex(r, names.data(), places.data(),
                                static_cast<unsigned>(names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            printf("%s%s=%s", i ? " " : "", names[i], show(types[i], values[i]).c_str());
            // Pointer fields are released here once printed, before the next row's read overwrites
            // values[i]. Skipping this would leak a block per string or array field and row; doing
            // it for a numeric type would free a number.
            if (isPointer(types[i]))
                free(values[i].ptr_char);
        }
        printf("\n");
    }
    table->freeMetadata(m);
}

// Turns NAME=VALUE pairs into the parallel arrays that addRow and setFieldsByKey take, with each
// column's type looked up in the table's metadata. The object owns all the storage behind those
// arrays, so it must live until the call that uses them returns.
Fields::Fields(RMBaseTable *table, const std::vector<std::string> &pairs)
{
    RMTableMetadata *m = table->getMetadata(1);
    for (const std::string &p : pairs) {
        // Only the first '=' separates, so "Name=a=b" sets Name to "a=b".
        size_t eq = p.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("not NAME=VALUE: " + p);
        std::string name = p.substr(0, eq);
        zt_data_type_t type = ZT_UNKNOWN;
        for (int c = 0; c < m->number_columns; ++c)
            if (name == m->column_definitions[c].name)
                type = m->column_definitions[c].type;
        names.push_back(name);
        types.push_back(type);
        values.emplace_back();
        if (type == ZT_UNKNOWN) {
            table->freeMetadata(m);
            throw std::invalid_argument("no column " + name);
        }
        parse(type, p.substr(eq + 1), values.back());
    }
    table->freeMetadata(m);
    // Pointers are taken in a second pass, once names and values have stopped growing. Taken in
    // the first loop, they would dangle as soon as a push_back reallocated either vector.
    for (size_t i = 0; i < names.size(); ++i) {
        namePtrs.push_back(names[i].data());
        fix(types[i], values[i]);
        places.push_back(&values[i].v);
    }
}

// Finds the type and name of the primary key column. Without one it returns ZT_UNKNOWN and leaves
// keyName untouched; parse() then rejects that type, so "set" ends as an argument error.
zt_data_type_t keyType(RMBaseTable *table, std::string *keyName)
{
    RMTableMetadata *m = table->getMetadata(1);
    zt_data_type_t t = ZT_UNKNOWN;
    for (int c = 0; c < m->number_columns; ++c)
        if (m->column_definitions[c].qualifier == SR_PRIMARY_KEY) {
            t = m->column_definitions[c].type;
            *keyName = m->column_definitions[c].name;
        }
    table->freeMetadata(m);
    return t;
}

// Runs a verb and turns its exceptions into a status: 2 with a message on stderr for bad
// arguments, 1 with the framework's error text on stdout for other standard exceptions.
// invalid_argument must be caught first, since it also derives from std::exception. The verb's own
// result passes through, including the -1 that makes main print the usage.
int exitCode(const std::function<int()> &fn)
{
    try {
        return fn();
    } catch (const std::invalid_argument &e) {
        fprintf(stderr, "rmftool: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        cu_error_t *error = RMMapExceptionToError(e);
        char *text = nullptr;
        cu_get_errmsg_1(error, &text);
        size_t len = strlen(text);
        printf("%s%s", text, len && text[len - 1] == '\n' ? "" : "\n");
        cu_rel_errmsg_1(text);
        cu_rel_error_1(error);
        return 1;
    }
}

} // namespace rmftool

namespace {

using namespace rmftool;

// Calls RMCreateResourceTable with the given columns and returns the open table, which the caller
// closes. The key is the last column marked as key, or the first column when none is marked. The
// definitions borrow the names in cols for the length of the call.
RMBaseTable *migrateTo(RMTree &tree, const std::string &table, const std::vector<Col> &cols)
{
    std::vector<RMPersAttrDefs> defs(cols.size());
    std::string key = cols.empty() ? "" : cols[0].name;
    for (size_t i = 0; i < cols.size(); ++i) {
        defs[i] = RMPersAttrDefs{};
        defs[i].pName = const_cast<char *>(cols[i].name.c_str());
        defs[i].dataType = cols[i].type;
        if (cols[i].key)
            key = cols[i].name;
    }
    return RMCreateResourceTable(&tree, table.c_str(), defs.data(),
                                 static_cast<unsigned int>(defs.size()), key.c_str(), nullptr, 1);
}

// The writer: table of Key (int32, key) and Value (int32 or int64). Step k adds row k
// (odd k), sets row 0's Value to k (even k), or every seventh step migrates Value to the
// other width. It resumes after the last step whose effect the table shows.
[[noreturn]] void writer(RMTree &tree, const std::string &name)
{
    // These hold for a table that does not exist yet: 32-bit values, starting at step 1. When the
    // table is found, its actual Value type replaces the default, so a restart carries on with the
    // width the last run left.
    zt_data_type_t valueType = ZT_INT32;
    long next = 1;
    try {
        RMTable *t = tree.openServerTable(name.c_str(), 1);
        RMTableMetadata *m = t->getMetadata(1);
        for (int c = 0; c < m->number_columns; ++c)
            if (strcmp(m->column_definitions[c].name, "Value") == 0)
                valueType = m->column_definitions[c].type;
        t->freeMetadata(m);
        tree.closeTable(t);
    } catch (const RMNoTable &) {
    }
    std::vector<Col> cols{{"Key", ZT_INT32, true}, {"Value", valueType, false}};
    RMBaseTable *table = migrateTo(tree, name, cols);
    {
        RMTableMetadata *m = table->getMetadata(0);
        int rows = m->number_of_rows;
        table->freeMetadata(m);
        long done = 0;
        for (int r = 0; r < rows; ++r) {
            zt_value_t k{}, v{};
            table->getFieldsByIndexV(r, 2, "Key", &k, "Value", &v);
            long value = valueType == ZT_INT64 ? static_cast<long>(v.val_int64) : v.val_int32;
            // Odd steps show as the largest Key and even steps as row 0's Value, so the maximum of
            // both is the last visible step. With keys 0, 1, 3, 5 and row 0 holding 6, done is 6
            // and the run resumes at 7. A migration leaves no number behind, so one that finished
            // just before a kill is followed by another under the same step number.
            done = std::max(done, k.val_int32 == 0 ? value : static_cast<long>(k.val_int32));
        }
        // Even steps update the row with key 0, so it has to exist before the loop starts. Its
        // Value of 0 leaves done at 0 and the first step at 1.
        if (rows == 0) {
            zt_value_t k{}, v{};
            table->addRowV(2, "Key", &k, static_cast<int>(ZT_INT32), "Value", &v,
                           static_cast<int>(valueType));
        }
        next = done + 1;
    }
    for (long k = next;; ++k) {
        // The multiple-of-seven test goes before the odd/even one, so step 7 migrates to int64 and
        // adds no row 7, and step 14 migrates back to int32. The old handle is closed first and
        // replaced by the one the migration returns.
        if (k % 7 == 0) {
            tree.closeTable(table);
            valueType = valueType == ZT_INT32 ? ZT_INT64 : ZT_INT32;
            cols[1].type = valueType;
            table = migrateTo(tree, name, cols);
        } else {
            // Both start zeroed, so on even steps key still names row 0. Only the member matching
            // the current width is filled, since the call passes valueType along with the value.
            zt_value_t key{}, value{};
            if (valueType == ZT_INT64)
                value.val_int64 = k;
            else
                value.val_int32 = static_cast<zt_int32_t>(k);
            if (k % 2 == 1) {
                key.val_int32 = static_cast<zt_int32_t>(k);
                table->addRowV(2, "Key", &key, static_cast<int>(ZT_INT32), "Value", &value,
                               static_cast<int>(valueType));
            } else {
                table->setFieldByKey(key, ZT_INT32, "Value", &value, valueType);
            }
        }
        printf("step %ld\n", k);
        // Output to a pipe is buffered, and a killed process loses what it has not flushed.
        // Flushing here makes each completed step visible before the next one begins.
        fflush(stdout);
    }
}

} // namespace

// Runs one table verb; argv starts at DIR, as main has already skipped the program name and
// "table". Returns 0 when done, 1 or 2 from exitCode on an exception, and -1 for an unknown verb
// or a wrong argument count, which main reports as a usage error.
int tableVerb(int argc, char **argv)
{
    if (argc < 3)
        return -1;
    std::string dir = argv[0], verb = argv[1], name = argv[2];
    std::vector<std::string> rest(argv + 3, argv + argc);
    RMTree tree(dir.c_str());
    return rmftool::exitCode([&] {
        if (verb == "create") {
            std::vector<Col> cols = columns(rest);
            std::vector<RMColumn> rc(cols.size());
            // The column names are borrowed from cols, which therefore stays alive until
            // createServerTable has returned.
            for (size_t i = 0; i < cols.size(); ++i)
                rc[i] = RMColumn{const_cast<char *>(cols[i].name.c_str()),
                                 cols[i].type,
                                 cols[i].key ? SR_PRIMARY_KEY : SR_STANDARD,
                                 nullptr,
                                 0,
                                 nullptr};
            tree.closeTable(tree.createServerTable(name.c_str(), rc.data(),
                                                   static_cast<unsigned int>(rc.size())));
        } else if (verb == "add") {
            RMCachedTable *t = tree.openCachedTable(name.c_str(), 3, nullptr);
            Fields f(t, rest);
            t->addRow(f.namePtrs.data(), f.places.data(), f.types.data(), f.n());
            tree.closeTable(t);
        } else if (verb == "get") {
            RMTable *t = tree.openServerTable(name.c_str(), 1);
            printRows(t);
            tree.closeTable(t);
        } else if (verb == "set" && !rest.empty()) {
            RMCachedTable *t = tree.openCachedTable(name.c_str(), 3, nullptr);
            std::string keyName;
            zt_data_type_t kt = keyType(t, &keyName);
            Value key;
            parse(kt, rest[0], key);
            Fields f(t, std::vector<std::string>(rest.begin() + 1, rest.end()));
            t->setFieldsByKey(key.v, kt, f.namePtrs.data(), f.places.data(), f.types.data(), f.n());
            // Reached only when the update succeeded; an exception goes straight to exitCode.
            tree.closeTable(t);
        } else if ((verb == "select" || verb == "delete") && !rest.empty() && rest.size() <= 3) {
            // A missing substitution is passed as null. The size limit above allows the selection
            // and at most two of them; with more, no branch matches and the verb returns -1.
            const char *s[2] = {rest.size() > 1 ? rest[1].c_str() : nullptr,
                                rest.size() > 2 ? rest[2].c_str() : nullptr};
            if (verb == "select") {
                RMTable *t = tree.openServerTable(name.c_str(), 1);
                RMTable *r = t->select(nullptr, 0, rest[0].c_str(), s[0], s[1]);
                printRows(r);
                // The selection's result is a table of its own, closed separately and before the
                // table it came from.
                tree.closeTable(r);
                tree.closeTable(t);
            } else {
                RMCachedTable *t = tree.openCachedTable(name.c_str(), 3, nullptr);
                t->deleteRows(rest[0].c_str(), s[0], s[1]);
                tree.closeTable(t);
            }
        } else if (verb == "migrate") {
            tree.closeTable(migrateTo(tree, name, columns(rest)));
        } else if (verb == "writer") {
            // Does not return: the loop inside ends only when the process is killed or an
            // exception reaches exitCode.
            writer(tree, name);
        } else {
            return -1;
        }
        return 0;
    });
}
