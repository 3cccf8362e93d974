// srtool: a test-only command that opens one registry tree and runs commands on it, so
// that checks can be written in the shell. Installed into the test stage only.
//
//   srtool (-p DIR | -t NAME | -n NAME) [COMMAND ARG...]
//
// -p opens the persistent tree kept in DIR, -t an in-memory tree, -n a tree with mount
// points (the default: -n srtool). Given a tree but no command, commands are read from
// standard input, one a line (words split at blanks, 'single quotes' group); with no
// argument at all the usage is shown. Each command prints
// its result; a failure prints "error CODE (NAME)" and the exit status becomes 1. A
// value that is no number of its column's type, or does not fit it, is refused with
// "error: ..." and exit status 2, as a usage error is (that one said on standard error).
// -p makes DIR when it is missing, but never the directories above it. Commands:
//   mkdir PATH [force]          rmdir PATH [recursive]       ls PATH [recursive]
//   isin DIR NAME               cd PATH                      pwd
//   mktable PATH NAME:TYPE[:key]...   (TYPE int32 uint32 int64 uint64 float32 float64
//                                      string binary)
//   rmtable PATH                add PATH COL=VALUE...        set PATH KEY COL=VALUE...
//   get PATH KEY COL            rows PATH                    delrows PATH EXPR
//   select PATH EXPR [COL...]   (EXPR "*": every row; prints the result's rows)
//   cp FROM TO [overwrite]      mv FROM TO [overwrite]       cptable PATH TO [overwrite]
//   mvtable PATH TO [overwrite] mount DIR NAME               mountp DIR NAME FSDIR
//   umount PATH                 dump PATH                    dumptree
//   sleep MILLISECONDS
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <SRRegistry.h>

namespace {

using Words = std::vector<std::string>;

// Carries one command's failure from wherever it arises up to the handler in main. The code is
// either a registry code or one of the two constants below, and text is filled only for kBadValue.
struct Failure {
    explicit Failure(int c, std::string t = std::string()) : code(c), text(std::move(t)) {}
    int code;
    std::string text; // for kBadValue
};

// Codes of this tool, not of the registry. The handler in main tests for them before it calls
// codeName, and both lead to exit status 2 instead of 1.
constexpr int kUsage = -2, kBadValue = -3;

// The name of a registry code, for people reading the output.
std::string codeName(int code)
{
    static const struct {
        int code;
        const char *name;
    } names[] = {
        {SR_NO_PERMISSION, "SR_NO_PERMISSION"},
        {SR_ILLEGAL_OPERATION, "SR_ILLEGAL_OPERATION"},
        {SR_CANNOT_MALLOC, "SR_CANNOT_MALLOC"},
        {SR_INVALID_OP, "SR_INVALID_OP"},
        {SR_INVALID_PATHNAME, "SR_INVALID_PATHNAME"},
        {sr_code::kBadColumnType, "bad column type"},
        {sr_code::kTreeDeleted, "tree deleted"},
        {SR_NO_DIRECTORY, "SR_NO_DIRECTORY"},
        {SR_DIRECTORY_NOT_EMPTY, "SR_DIRECTORY_NOT_EMPTY"},
        {SR_DIRECTORY_EXISTS, "SR_DIRECTORY_EXISTS"},
        {SR_TABLE_EXISTS, "SR_TABLE_EXISTS"},
        {SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT, "SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT"},
        {SR_INVALID_DIRECTORY, "SR_INVALID_DIRECTORY"},
        {SR_NULL_POINTER, "SR_NULL_POINTER"},
        {SR_NO_ENTRY, "SR_NO_ENTRY"},
        {SR_ENTRY_EXISTS, "SR_ENTRY_EXISTS"},
        {SR_NO_TABLE, "SR_NO_TABLE"},
        {SR_DUPLICATE_COLUMN, "SR_DUPLICATE_COLUMN"},
        {SR_KEY_EXPECTED, "SR_KEY_EXPECTED"},
        {SR_KEY_NOT_FOUND, "SR_KEY_NOT_FOUND"},
        {SR_DUPLICATE_KEY, "SR_DUPLICATE_KEY"},
        {SR_INVALID_ROW_INDEX, "SR_INVALID_ROW_INDEX"},
        {SR_NO_COLUMN, "SR_NO_COLUMN"},
        {SR_NO_DATA, "SR_NO_DATA"},
        {SR_INVALID_COLUMN, "SR_INVALID_COLUMN"},
        {SR_KEY_NOT_ESTABLISHED, "SR_KEY_NOT_ESTABLISHED"},
        {SR_COULD_NOT_LOCK, "SR_COULD_NOT_LOCK"},
        {SR_SE_INVALID_TYPE_VARIABLE, "SR_SE_INVALID_TYPE_VARIABLE"},
        {SR_FILE_OPEN_ERROR, "SR_FILE_OPEN_ERROR"},
        {SR_FILE_STAT_ERROR, "SR_FILE_STAT_ERROR"},
        {SR_FILE_LSEEK_ERROR, "SR_FILE_LSEEK_ERROR"},
        {SR_FILE_WRITE_ERROR, "SR_FILE_WRITE_ERROR"},
        {SR_MMAP_ERROR, "SR_MMAP_ERROR"},
        {sr_code::kDiskFull, "file system full"},
        {sr_code::kNameTooLong, "name too long"},
    };
    // A linear search in which the first match wins. Codes missing from the table fall through to
    // the tests below, so a new registry code needs just a new row above.
    for (const auto &n : names)
        if (n.code == code)
            return n.name;
    if (code == sr_code::kInternal)
        return "internal failure";
    // The expression and string conversion services' codes come with the top bit set.
    if (code < 0 && (static_cast<unsigned int>(code) & 0x80000000u))
        return "selection or conversion failure " + std::to_string(static_cast<unsigned int>(code) & 0x7FFFFFFFu);
    // Negative codes have returned by now, since a negative int has its top bit set. What arrives
    // here is a code of zero or more that has no row in the table.
    return "unnamed code";
}

// A whole number in [low, high] (strtoll/strtoull rules, base prefixes allowed): the
// text must be all of the number.
template <typename T> T wholeNumber(const std::string &s, const char *type)
{
    // Builds the Failure without throwing it, so that each test below can write "throw refuse()"
    // and all of them give the same message, such as "'12x' is no int32 value".
    auto refuse = [&] { return Failure{kBadValue, "'" + s + "' is no " + type + " value"}; };
    // The strto functions skip leading blanks, so " 5" has to be refused here. An empty text would
    // leave end at the terminating zero and pass the test below as the value 0.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
        throw refuse();
    char *end = nullptr;
    // The strto functions set errno on overflow but do not clear it on success, so a stale ERANGE
    // from an earlier call would refuse a good number.
    errno = 0;
    // Parses in the widest type of the same signedness and narrows afterwards, so one template
    // serves the 32-bit and the 64-bit types.
    if constexpr (std::is_signed_v<T>) {
        long long v = std::strtoll(s.c_str(), &end, 0);
        // ERANGE catches what overflows long long, *end any text left after the number, and the
        // two limits what does not fit T. For int32, 2147483647 passes and 2147483648 is refused.
        // Base 0 makes "0x10" 16 and "010" 8.
        if (errno == ERANGE || *end || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            throw refuse();
        return static_cast<T>(v);
    } else {
        // strtoull takes "-1" as the largest value: no sign at all.
        if (s[0] == '-' || s[0] == '+')
            throw refuse();
        unsigned long long v = std::strtoull(s.c_str(), &end, 0);
        // For uint32, 4294967295 passes and 4294967296 is refused by the limit. For uint64 the
        // limit cannot be exceeded, and ERANGE alone catches the overflow.
        if (errno == ERANGE || *end || v > std::numeric_limits<T>::max())
            throw refuse();
        return static_cast<T>(v);
    }
}

// A floating-point number that is all of the text and does not overflow the type.
template <typename T> T realNumber(const std::string &s, const char *type)
{
    auto refuse = [&] { return Failure{kBadValue, "'" + s + "' is no " + type + " value"}; };
    // As in wholeNumber: strtof and strtod would skip a leading blank, and an empty text would
    // otherwise pass as 0.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
        throw refuse();
    char *end = nullptr;
    errno = 0;
    // A float is read by strtof directly, so the text is rounded once. The conditional's common
    // type is double, but float to double and back loses nothing.
    T v = std::is_same_v<T, float> ? std::strtof(s.c_str(), &end) : std::strtod(s.c_str(), &end);
    // ERANGE is also reported for underflow, hence the isinf test: for float32 "1e50" is refused,
    // while "1e-60" is accepted as a value at or near zero. The text "inf" passes too, because it
    // sets no ERANGE.
    if (*end || (errno == ERANGE && std::isinf(v)))
        throw refuse();
    return v;
}

// Turns the return codes of the registry's calls into exceptions, so that run can be written
// without error branches. Any code other than 0 counts as a failure.
void check(int rc)
{
    if (rc != 0)
        throw Failure{rc};
}

// The names here serve in both directions: typeOf searches them to read a TYPE word. Renaming one
// changes the command syntax of mktable.
const char *typeName(zt_data_type_t t)
{
    switch (t) {
    case ZT_INT32:
        return "int32";
    case ZT_UINT32:
        return "uint32";
    case ZT_INT64:
        return "int64";
    case ZT_UINT64:
        return "uint64";
    case ZT_FLOAT32:
        return "float32";
    case ZT_FLOAT64:
        return "float64";
    case ZT_CHAR_PTR:
        return "string";
    case ZT_BINARY_PTR:
        return "binary";
    default:
        return "other";
    }
}

// Finds a type by comparing the word with typeName of each enumerator from ZT_INT32 to
// ZT_BINARY_PTR. A new type must lie in that range and have a case in typeName to be usable in
// mktable. Case matters, and an unknown word gives SR_INVALID_COLUMN.
zt_data_type_t typeOf(const std::string &name)
{
    for (int t = ZT_INT32; t <= ZT_BINARY_PTR; ++t)
        if (name == typeName(static_cast<zt_data_type_t>(t)))
            return static_cast<zt_data_type_t>(t);
    throw Failure{SR_INVALID_COLUMN};
}

// A value parsed from text for a column type; the storage lives in the object.
struct Parsed {
    // For strings and binaries this holds a pointer into text or binary below. It is valid as long
    // as this object lives and stays in place; a copied or moved Parsed may point into the old
    // one's storage.
    zt_value_t value{};
    std::string text;
    std::vector<unsigned char> binary;

    Parsed(zt_data_type_t type, const std::string &s)
    {
        // Clears the whole union, since the cases below may write just a few of its bytes.
        std::memset(&value, 0, sizeof value);
        switch (type) {
        case ZT_INT32:
            value.val_int32 = wholeNumber<zt_int32_t>(s, "int32");
            break;
        case ZT_UINT32:
            value.val_uint32 = wholeNumber<zt_uint32_t>(s, "uint32");
            break;
        case ZT_INT64:
            value.val_int64 = wholeNumber<zt_int64_t>(s, "int64");
            break;
        case ZT_UINT64:
            value.val_uint64 = wholeNumber<zt_uint64_t>(s, "uint64");
            break;
        case ZT_FLOAT32:
            value.val_float32 = realNumber<float>(s, "float32");
            break;
        case ZT_FLOAT64:
            value.val_float64 = realNumber<double>(s, "float64");
            break;
        case ZT_CHAR_PTR:
            text = s;
            value.ptr_char = text.data();
            break;
        case ZT_BINARY_PTR: {
            // "0x" and pairs of hexadecimal digits
            std::string hex = s.rfind("0x", 0) == 0 ? s.substr(2) : s;
            // An odd count of digits leaves half a byte and is refused. "0x" and the empty text
            // both pass and give a binary of length 0. The prefix is taken off in lower case only,
            // so "0X0a" is refused for its X.
            if (hex.size() % 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw Failure{kBadValue, "'" + s + "' is no binary value (pairs of hexadecimal digits)"};
            // Reserves the four bytes in front of the data for the length, which is filled in once
            // the digits are read. "0x0aff" ends as a length of 2 followed by the bytes 0a and ff.
            binary.assign(4, 0);
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                binary.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            zt_uint32_t n = static_cast<zt_uint32_t>(binary.size() - 4);
            std::memcpy(binary.data(), &n, 4);
            // A short value is padded to the full size of zt_binary_t, so that the struct seen
            // through the pointer lies wholly inside the buffer. The length was taken before this
            // and does not count the padding.
            binary.resize(std::max<size_t>(binary.size(), sizeof(zt_binary_t)));
            // Has to come after the last resize, which may move the buffer and leave an earlier
            // pointer dangling.
            value.ptr_binary = reinterpret_cast<zt_binary_t *>(binary.data());
            break;
        }
        default:
            // Also reached through a table without a key: Columns leaves its keyType at
            // ZT_UNKNOWN, so set and get on such a table end with SR_INVALID_COLUMN.
            throw Failure{SR_INVALID_COLUMN};
        }
    }
};

// The reverse of Parsed: whole numbers and binaries are printed in a form that Parsed reads back.
// Floating-point values use the stream's default of six significant digits, so 0.123456789 prints
// as 0.123457, and a check should compare with that form.
std::string show(zt_data_type_t type, const zt_value_t &v)
{
    std::ostringstream out;
    switch (type) {
    case ZT_INT32:
        out << v.val_int32;
        break;
    case ZT_UINT32:
        out << v.val_uint32;
        break;
    case ZT_INT64:
        out << v.val_int64;
        break;
    case ZT_UINT64:
        out << v.val_uint64;
        break;
    case ZT_FLOAT32:
        out << v.val_float32;
        break;
    case ZT_FLOAT64:
        out << v.val_float64;
        break;
    case ZT_CHAR_PTR:
        // A null string prints like an empty one; streaming a null char pointer is undefined
        // behaviour.
        out << (v.ptr_char ? v.ptr_char : "");
        break;
    case ZT_BINARY_PTR: {
        out << "0x";
        char hex[3];
        // The pointer is tested on each turn before length is read, so a null binary prints as a
        // bare "0x".
        for (zt_uint32_t i = 0; v.ptr_binary && i < v.ptr_binary->length; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", v.ptr_binary->data[i]);
            out << hex;
        }
        break;
    }
    default:
        out << "?";
    }
    return out.str();
}

const char *entryName(sr_entry_t t)
{
    switch (t) {
    case SR_TABLE:
        return "table";
    case SR_DIRECTORY:
        return "directory";
    case SR_MOUNT_POINT:
        return "mount";
    case SR_DIRECTORY_CONTAINER:
        return "container";
    default:
        return "unknown";
    }
}

// The columns of a table, without "RowChangeCounter".
struct Columns {
    // names and types run in parallel: index i in both is the same column. The names are copies,
    // so they outlast the metadata they were read from.
    std::vector<std::string> names;
    std::vector<zt_data_type_t> types;
    std::string key;
    // Stays ZT_UNKNOWN, with key empty, when no column is marked as primary key.
    zt_data_type_t keyType = ZT_UNKNOWN;

    explicit Columns(SRTable &table)
    {
        sr_table_metadata_t *meta = nullptr;
        check(table.getTableMetadata(1, &meta));
        for (zt_uint32_t i = 0; i < meta->number_of_columns; ++i) {
            const sr_column_struct_t &c = meta->column_definitions[i];
            // Skipping it here hides the column from rows and select, and makes typeOf below
            // refuse it, so add, set and get cannot name it either: they fail with SR_NO_COLUMN.
            if (std::strcmp(c.name, "RowChangeCounter") == 0)
                continue;
            names.push_back(c.name);
            types.push_back(c.type);
            if (c.qualifier == SR_PRIMARY_KEY) {
                key = c.name;
                keyType = c.type;
            }
        }
        SRTable::FreeTableMetadata(meta);
    }
    zt_data_type_t typeOf(const std::string &name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return types[i];
        // Reports an unknown column before any value is parsed or the table is touched for it.
        throw Failure{SR_NO_COLUMN};
    }
};

// Every row of a table: "COL=VALUE ..." in column order.
void printRows(SRTable &table)
{
    sr_table_metadata_t *meta = nullptr;
    check(table.getTableMetadata(0, &meta));
    // The count is read once, before the rows. If the table shrinks during the loop,
    // getFieldByIndex may fail, and the command ends with that error after the rows already
    // printed.
    zt_uint32_t rows = meta->number_of_rows;
    SRTable::FreeTableMetadata(meta);
    Columns columns(table);
    for (zt_uint32_t r = 0; r < rows; ++r) {
        // The row is gathered in full before it is printed, so a field that fails leaves no half
        // line in the output.
        std::string line;
        for (size_t c = 0; c < columns.names.size(); ++c) {
            zt_value_t v;
            check(table.getFieldByIndex(static_cast<int>(r), columns.names[c].c_str(), &v));
            line += (c ? " " : "") + columns.names[c] + "=" + show(columns.types[c], v);
            // Releases the value after show has turned it into text; the type tells FreeField
            // which member of the union is in use.
            SRTableDat::FreeField(columns.types[c], v);
        }
        std::cout << line << "\n";
    }
}

// Splits at the first '=', so a value may contain more of them: "a=b=c" gives column "a" and value
// "b=c". "a=" gives an empty value, which suits a string or binary column but is refused for a
// number.
std::pair<std::string, std::string> assignment(const std::string &word)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos)
        throw Failure{SR_NO_COLUMN};
    return {word.substr(0, eq), word.substr(eq + 1)};
}

// Holds the tree for the whole session and runs one command per call. Commands read from standard
// input share this one tree object, so a cd affects the relative paths of the lines after it.
class Tool {
public:
    explicit Tool(SRReference<SRTree> tree) : tree_(tree) {}

    // Needs at least one word, which both callers in main ensure. Results go to standard output,
    // and any failure leaves as a Failure or as an exception of the registry.
    void run(const Words &w)
    {
        const std::string &cmd = w[0];
        // Used inside the argument lists of the registry calls. Arguments are evaluated before the
        // call, so a missing word ends the command as a usage error before that call does
        // anything.
        auto arg = [&](size_t i) -> const std::string & {
            if (i >= w.size())
                throw Failure{kUsage, ""};
            return w[i];
        };
        // An optional word counts just at its own position and when spelled exactly. Another word
        // there is ignored, not refused: "mkdir /a forced" acts like "mkdir /a".
        auto flag = [&](size_t i, const char *name) { return i < w.size() && w[i] == name; };
        if (cmd == "mkdir") {
            check(tree_->createDirectory(arg(1).c_str(), flag(2, "force")));
        } else if (cmd == "rmdir") {
            check(tree_->deleteDirectory(arg(1).c_str(), flag(2, "recursive")));
        } else if (cmd == "ls") {
            sr_directory_list_t list{};
            check(tree_->listDirectory(arg(1).c_str(), &list, flag(2, "recursive")));
            for (zt_uint32_t i = 0; i < list.length; ++i)
                std::cout << entryName(list.list[i].type) << " "
                          << (list.list[i].storage == SR_PERSISTENT ? "persistent" : "transient") << " "
                          << list.list[i].name << "\n";
            SRLocalTree::FreeDirectoryList(&list, 0);
        } else if (cmd == "isin") {
            sr_entry_list_t answer = SR_UNKNOWN_ENTRY_LIST;
            check(tree_->isInDirectory(arg(1).c_str(), arg(2).c_str(), &answer));
            static const char *const names[] = {"unknown", "persistent-table", "transient-table",
                                                "persistent-directory", "transient-directory"};
            // The answer is used as an index, so the order of the names must follow the
            // enumerators of sr_entry_list_t. A value past the last one is shown as "unknown".
            std::cout << names[answer <= SR_TRANSIENT_DIRECTORY ? answer : 0] << "\n";
        } else if (cmd == "cd") {
            check(tree_->changeCurrentDirectory(arg(1).c_str()));
        } else if (cmd == "pwd") {
            std::cout << static_cast<const char *>(tree_->getCurrentDirectory()) << "\n";
        } else if (cmd == "mktable") {
            std::vector<sr_column_struct_t> defs;
            std::vector<std::string> names;
            // The definitions point into these strings. Without the reserve, a growing vector
            // would move them, and the pointers to short names, kept inside the string objects,
            // would dangle.
            names.reserve(w.size());
            for (size_t i = 2; i < w.size(); ++i) {
                std::string spec = w[i];
                size_t colon = spec.find(':');
                if (colon == std::string::npos)
                    throw Failure{kUsage, ""};
                std::string rest = spec.substr(colon + 1);
                // With "id:int32:key", rest is "int32:key"; its last four characters match, and
                // the resize leaves "int32". The size test demands something before ":key", so the
                // type cannot be empty.
                bool key = rest.size() > 4 && rest.compare(rest.size() - 4, 4, ":key") == 0;
                if (key)
                    rest.resize(rest.size() - 4);
                names.push_back(spec.substr(0, colon));
                sr_column_struct_t c;
                std::memset(&c, 0, sizeof c);
                c.name = names.back().data();
                c.type = typeOf(rest);
                c.qualifier = key ? SR_PRIMARY_KEY : SR_STANDARD;
                defs.push_back(c);
            }
            tree_->createTable(arg(1).c_str(), defs.data(), static_cast<unsigned int>(defs.size()));
        } else if (cmd == "rmtable") {
            check(tree_->deleteTable(arg(1).c_str()));
        } else if (cmd == "add") {
            SRReference<SRTable> t = tree_->tableReference(arg(1).c_str());
            Columns columns(*t);
            // Each Parsed is kept on the heap because its value may point into itself. The vector
            // can then grow and move the pointers while the objects stay where they are.
            std::vector<std::unique_ptr<Parsed>> parsed;
            std::vector<std::string> names;
            names.reserve(w.size());
            std::vector<char *> namePointers;
            std::vector<zt_value_t *> values;
            for (size_t i = 2; i < w.size(); ++i) {
                auto [name, text] = assignment(w[i]);
                names.push_back(name);
                parsed.push_back(std::make_unique<Parsed>(columns.typeOf(name), text));
                namePointers.push_back(names.back().data());
                values.push_back(&parsed.back()->value);
            }
            // All values have been parsed by now, so a bad one is refused before any row is added.
            // The two arrays run in parallel: name i belongs to value i.
            check(t->addRow(namePointers.data(), values.data(), static_cast<unsigned int>(values.size()), nullptr));
        } else if (cmd == "set") {
            SRReference<SRTable> t = tree_->tableReference(arg(1).c_str());
            Columns columns(*t);
            Parsed key(columns.keyType, arg(2));
            // Each assignment is parsed and written before the next is looked at. With "set /t 1
            // a=2 b=x" and b an int32, a is already 2 when b is refused.
            for (size_t i = 3; i < w.size(); ++i) {
                auto [name, text] = assignment(w[i]);
                Parsed value(columns.typeOf(name), text);
                check(t->setFieldByKey(key.value, name.c_str(), &value.value, columns.keyType, ZT_UNKNOWN));
            }
        } else if (cmd == "get") {
            SRReference<SRTable> t = tree_->tableReference(arg(1).c_str());
            Columns columns(*t);
            Parsed key(columns.keyType, arg(2));
            zt_data_type_t type = columns.typeOf(arg(3));
            zt_value_t v;
            check(t->getFieldByKey(key.value, arg(3).c_str(), &v, columns.keyType));
            std::cout << show(type, v) << "\n";
            // Comes after show, because a string or binary value is printed through the pointer
            // that this call releases.
            SRTableDat::FreeField(type, v);
        } else if (cmd == "rows") {
            printRows(*tree_->tableReference(arg(1).c_str()));
        } else if (cmd == "delrows") {
            SRReference<SRTable> t = tree_->tableReference(arg(1).c_str());
            // The EXPR "*" becomes a null expression, so here it deletes every row.
            check(t->deleteRows(arg(2) == "*" ? nullptr : const_cast<char *>(arg(2).c_str())));
        } else if (cmd == "select") {
            SRReference<SRTable> t = tree_->tableReference(arg(1).c_str());
            // The bound keeps the start iterator inside the words: "select /t" has just two, so
            // names is empty, and the missing expression is then reported by arg(2).
            std::vector<std::string> names(w.begin() + std::min<size_t>(3, w.size()), w.end());
            std::vector<char *> pointers;
            for (std::string &n : names)
                pointers.push_back(n.data());
            char *expr = arg(2) == "*" ? nullptr : const_cast<char *>(arg(2).c_str());
            // With no columns named, a null pointer and a count of 0 are passed. The pointers lead
            // into names, which is complete before the first is taken and lives until the command
            // ends.
            SRReference<SRTable> result =
                t->select(pointers.empty() ? nullptr : pointers.data(), static_cast<unsigned int>(pointers.size()),
                          expr);
            printRows(*result);
        } else if (cmd == "cp" || cmd == "mv") {
            unsigned char move = cmd == "mv", overwrite = flag(3, "overwrite");
            // The tree's runtime type picks the overload: an SRNestedTree takes the two paths
            // alone, while any other tree must be handed a tree as well and gets itself, so the
            // copy stays within it.
            if (dynamic_cast<SRNestedTree *>(tree_.object()))
                check(tree_->copyResources(arg(1).c_str(), arg(2).c_str(), move, overwrite));
            else
                check(tree_->copyResources(tree_, arg(1).c_str(), arg(2).c_str(), move, overwrite));
        } else if (cmd == "cptable" || cmd == "mvtable") {
            SRReference<SRTable> t = tree_->tableReference(arg(1).c_str());
            check(tree_->copyTable(t, arg(2).c_str(), cmd == "mvtable", flag(3, "overwrite")));
        } else if (cmd == "mount") {
            check(tree_->nestTransientTree(arg(1).c_str(), arg(2).c_str()));
        } else if (cmd == "mountp") {
            check(tree_->nestPersistentTree(arg(1).c_str(), arg(2).c_str(), arg(3).c_str(), 1));
        } else if (cmd == "umount") {
            check(tree_->unnestTree(arg(1).c_str()));
        } else if (cmd == "dump") {
            check(tree_->tableReference(arg(1).c_str())->dump());
        } else if (cmd == "dumptree") {
            check(tree_->dump());
        } else if (cmd == "sleep") {
            // The parse limits the wait to 4294967295 milliseconds, about 49.7 days. "-1" is
            // refused as a bad value instead of wrapping round to that maximum.
            std::this_thread::sleep_for(std::chrono::milliseconds(wholeNumber<zt_uint32_t>(arg(1), "millisecond")));
        } else {
            throw Failure{kUsage, ""};
        }
    }

private:
    SRReference<SRTree> tree_;
};

// Reads one character at a time; a quote switches quoting on or off and is itself dropped, even in
// the middle of a word. add /t s='a b' gives the words "add", "/t" and "s=a b". There is no escape
// character, and an unclosed quote runs to the end of the line.
Words split(const std::string &line)
{
    Words words;
    std::string word;
    // any records that a word has begun, which an empty word cannot show by itself. It makes '' an
    // empty argument, while a run of several blanks adds no words.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

int usage()
{
    std::cerr << "usage: srtool (-p DIR | -t NAME | -n NAME) [COMMAND ARG...]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // These defaults hold when the first argument is no option; that argument is then already the
    // command.
    std::string kind = "-n", name = "srtool";
    int first = 1;
    if (argc < 2)
        return usage();
    // An option needs its value, so a lone "-p" fails this test and ends as a usage error in the
    // next branch, as does any unknown option.
    if (argc > 2 && (std::strcmp(argv[1], "-p") == 0 || std::strcmp(argv[1], "-t") == 0 ||
                     std::strcmp(argv[1], "-n") == 0)) {
        kind = argv[1];
        name = argv[2];
        first = 3;
    } else if (argc > 1 && argv[1][0] == '-') {
        return usage();
    }
    // A new persistent tree gets its own directory, never the ones above it: a mistyped
    // path is refused instead of made.
    if (kind == "-p") {
        struct stat st;
        const size_t slash = name.find_last_of('/');
        // "tree" gives ".", "/tree" gives "/", and "a/b/tree" gives "a/b".
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        // The tree's own files lie up to 64 characters below DIR: a path that cannot hold
        // them is refused here, not found failing (as a permission) once the tree opens.
        size_t longest = 0;
        // Measures the parts between slashes. For "a/bcd" next is 1 and then 5, giving lengths 1
        // and 3. The min turns "no further slash" into the end of the name, and the step past it
        // ends the loop.
        for (size_t at = 0; at <= name.size();) {
            const size_t next = std::min(name.find('/', at), name.size());
            longest = std::max(longest, next - at);
            at = next + 1;
        }
        // The +64 and the 65 in the message belong together. With a PATH_MAX of 4096 a name of
        // 4031 characters passes and one of 4032 is refused.
        if (longest > NAME_MAX || name.size() + 64 >= PATH_MAX) {
            std::cerr << "srtool: -p: the path of " << name.size() << " characters is too long for a tree (a name at most "
                      << NAME_MAX << " characters, the path at most " << PATH_MAX - 65 << ")\n";
            return 2;
        }
        // The empty name must be tested here, since its parent comes out as "." and would pass.
        // stat follows symbolic links, so a link to a directory serves as the parent.
        if (name.empty() || stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::cerr << "srtool: -p " << name << ": no directory " << parent << " to hold the tree\n";
            return 2;
        }
    }
    // Declared outside the try block, so it is destroyed after the tree reference and the tool
    // that were obtained through it.
    SRRegistry registry("srtool");
    int status = 0;
    try {
        // A failure to open or make the tree throws past the per-command handler to the last
        // catch, so no command runs and the exit status is 1.
        SRReference<SRTree> tree = kind == "-p"   ? registry.persistentTreeReference(name.c_str(), 1)
                                   : kind == "-t" ? registry.transientTreeReference(name.c_str())
                                                  : registry.nestedTreeReference(name.c_str());
        Tool tool(tree);
        // Runs one command and turns its failure into output and a status, so the remaining lines
        // of the input still run after an error.
        auto one = [&](const Words &words) {
            try {
                tool.run(words);
            } catch (const Failure &f) {
                if (f.code == kUsage || f.code == kBadValue) {
                    // A usage error goes to standard error, and a refused value to standard output
                    // beside the results, where a check can compare it.
                    if (f.code == kUsage)
                        std::cerr << "srtool: '" << words[0] << "': no such command, or not these arguments\n";
                    else
                        std::cout << "error: " << words[0] << ": " << f.text << "\n";
                    status = 2;
                    return;
                }
                std::cout << "error " << f.code << " (" << codeName(f.code) << ")\n";
                // The maximum keeps a 2 from an earlier line: the exit status tells the worst
                // outcome of all commands, not the last one.
                status = std::max(status, 1);
            } catch (const SRException &e) {
                std::cout << "error " << e.code() << " (" << codeName(e.code()) << ")\n";
                status = std::max(status, 1);
            }
            std::cout.flush();
        };
        if (first < argc) {
            one(Words(argv + first, argv + argc));
        } else {
            for (std::string line; std::getline(std::cin, line);) {
                Words words = split(line);
                // Blank lines give no words and are skipped, as are lines whose first word starts
                // with '#'. A first word that is empty, written as '', is safe to index, since a
                // std::string yields a zero character there; it then ends as an unknown command.
                if (!words.empty() && words[0][0] != '#')
                    one(words);
            }
        }
    } catch (const SRException &e) {
        std::cout << "error " << e.code() << " (" << codeName(e.code()) << ")\n";
        return 1;
    }
    return status;
}
