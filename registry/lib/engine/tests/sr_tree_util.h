// Helpers of the tree-level tests: a table of three columns (key k uint32, v int64, s
// text), rows added and read through the public table operations, a table's flat form,
// and directory listings as text.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <SRRegistry.h>

namespace srtest {

inline std::vector<sr_column_struct_t> kvsColumns()
{
    std::vector<sr_column_struct_t> c(3);
    for (auto &d : c)
        std::memset(&d, 0, sizeof d);
    c[0].name = const_cast<char *>("k");
    c[0].type = ZT_UINT32;
    c[0].qualifier = SR_PRIMARY_KEY;
    c[1].name = const_cast<char *>("v");
    c[1].type = ZT_INT64;
    c[1].qualifier = SR_STANDARD;
    c[2].name = const_cast<char *>("s");
    c[2].type = ZT_CHAR_PTR;
    c[2].qualifier = SR_STANDARD;
    c[2].default_value.ptr_char = const_cast<char *>("");
    return c;
}

inline SRReference<SRTable> kvsTable(SRTree &tree, const char *path)
{
    auto c = kvsColumns();
    return tree.createTable(path, c.data(), 3);
}

inline zt_value_t u32(zt_uint32_t v)
{
    zt_value_t x;
    std::memset(&x, 0, sizeof x);
    x.val_uint32 = v;
    return x;
}

inline zt_value_t i64(zt_int64_t v)
{
    zt_value_t x;
    std::memset(&x, 0, sizeof x);
    x.val_int64 = v;
    return x;
}

inline zt_value_t text(const char *s)
{
    zt_value_t x;
    std::memset(&x, 0, sizeof x);
    x.ptr_char = const_cast<char *>(s);
    return x;
}

// addRow of (k, v, s), plain or queued on a transaction.
inline int addKvs(SRTable &t, zt_uint32_t k, zt_int64_t v, const char *s = "")
{
    char *names[3] = {const_cast<char *>("k"), const_cast<char *>("v"), const_cast<char *>("s")};
    zt_value_t values[3] = {u32(k), i64(v), text(s)};
    zt_value_t *pointers[3] = {&values[0], &values[1], &values[2]};
    return t.addRow(names, pointers, 3, nullptr);
}

inline int addKvs(SRTable &t, SRReference<SRTransaction> tx, zt_uint32_t k, zt_int64_t v, const char *s = "")
{
    char *names[3] = {const_cast<char *>("k"), const_cast<char *>("v"), const_cast<char *>("s")};
    zt_value_t values[3] = {u32(k), i64(v), text(s)};
    zt_value_t *pointers[3] = {&values[0], &values[1], &values[2]};
    return t.addRow(tx, names, pointers, 3, nullptr);
}

inline int setV(SRTable &t, zt_uint32_t k, zt_int64_t v)
{
    zt_value_t value = i64(v);
    return t.setFieldByKey(u32(k), "v", &value, ZT_UINT32, ZT_INT64);
}

inline int setV(SRTable &t, SRReference<SRTransaction> tx, zt_uint32_t k, zt_int64_t v)
{
    zt_value_t value = i64(v);
    return t.setFieldByKey(tx, u32(k), "v", &value, ZT_UINT32, ZT_INT64);
}

// Every row as k -> v.
inline std::map<zt_uint32_t, zt_int64_t> rowsOf(SRTable &t)
{
    std::map<zt_uint32_t, zt_int64_t> rows;
    sr_table_metadata_t *meta = nullptr;
    if (t.getTableMetadata(0, &meta) != 0)
        return rows;
    zt_uint32_t n = meta->number_of_rows;
    SRTable::FreeTableMetadata(meta);
    for (zt_uint32_t r = 0; r < n; ++r) {
        zt_value_t k, v;
        t.getFieldByIndex(static_cast<int>(r), "k", &k);
        t.getFieldByIndex(static_cast<int>(r), "v", &v);
        rows[k.val_uint32] = v.val_int64;
    }
    return rows;
}

// The flat form under the table's read lock.
inline std::string flatOf(SRTable &t)
{
    SRResource::ReadOperation read(&t);
    auto *local = dynamic_cast<SRLocalTable *>(&t);
    std::unique_ptr<char[]> buffer(t.flatten());
    if (!buffer || !local)
        return std::string();
    return std::string(buffer.get(), SRTableDat::Sizeof(local->tableData()));
}

// A listing as "kind path" lines (kinds t, d, m, c).
inline std::vector<std::string> listingOf(SRTree &tree, const char *path, unsigned int recursive = 0)
{
    std::vector<std::string> out;
    sr_directory_list_t list{};
    int rc = tree.listDirectory(path, &list, recursive);
    if (rc != 0)
        return {"error " + std::to_string(rc)};
    static const char kinds[] = "?tdmc";
    for (zt_uint32_t i = 0; i < list.length; ++i)
        out.push_back(std::string(1, kinds[list.list[i].type <= 4 ? list.list[i].type : 0]) + " " +
                      list.list[i].name);
    SRLocalTree::FreeDirectoryList(&list, 0);
    return out;
}

// The names in a directory, sorted (none for a missing directory).
inline std::vector<std::string> filesIn(const std::string &directory)
{
    std::vector<std::string> names;
    DIR *d = opendir(directory.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The lock file of a persistent table.
inline std::string lockFileOf(SRTable &t)
{
    auto *local = dynamic_cast<SRLocalTable *>(&t);
    return std::string(static_cast<const char *>(local->tableData()->path())) + ".lock";
}

// Forks a child that runs f with the write end of a pipe (exit status 0 when f returns,
// 3 when it throws); the parent gets the read end in fd.
inline pid_t forkWithPipe(const std::function<void(int fd)> &f, int &fd)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        try {
            f(p[1]);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    close(p[1]);
    fd = p[0];
    return pid;
}

// Everything left to read from fd, which is closed then.
inline std::string readAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Runs f in a child process and returns what it wrote to the pipe it is given.
inline std::string inChild(const std::function<void(int fd)> &f)
{
    int fd = -1;
    pid_t pid = forkWithPipe(f, fd);
    if (pid < 0)
        return "pipe";
    std::string out = readAll(fd);
    waitpid(pid, nullptr, 0);
    return out;
}

inline void writeAll(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// ---- Tables whose rows carry one tag (the crash and full-disk tests) ----------------

constexpr zt_uint32_t kTaggedRows = 48;
constexpr long kNoTable = -1, kEmpty = -2, kMixed = -3;

// The tag when the table has kTaggedRows rows whose v all carry it; kNoTable, kEmpty
// or kMixed otherwise.
inline long tagOf(SRTree &tree, const char *path)
{
    try {
        auto rows = rowsOf(*tree.tableReference(path));
        if (rows.empty())
            return kEmpty;
        if (rows.size() != kTaggedRows)
            return kMixed;
        long tag = rows.begin()->second;
        for (auto &[k, v] : rows)
            if (v != tag)
                return kMixed;
        return tag;
    } catch (const SRException &) {
        return kNoTable;
    }
}

// Gives every row of the table the tag, in one transaction; the commit's code.
inline int fillTagged(SRTree &tree, const char *path, long tag)
{
    SRReference<SRTable> t = tree.tableReference(path);
    bool empty = rowsOf(*t).empty();
    SRReference<SRTransaction> tx = tree.transactionReference();
    for (zt_uint32_t k = 0; k < kTaggedRows; ++k) {
        int rc = empty ? addKvs(*t, tx, k, tag, "a text that makes the variable area grow") : setV(*t, tx, k, tag);
        if (rc != 0)
            return rc;
    }
    return tx->commit();
}

// A new table at path with the tag; the commit's code.
inline int makeTagged(SRTree &tree, const char *path, long tag)
{
    kvsTable(tree, path);
    return fillTagged(tree, path, tag);
}

// The table names of a Data directory: the five dot-separated numbers of each file.
inline std::set<std::string> fileSets(const std::string &data)
{
    std::set<std::string> sets;
    for (const std::string &file : filesIn(data)) {
        size_t at = 0;
        for (int part = 0; part < 5 && at != std::string::npos; ++part)
            at = file.find('.', at + (part ? 1 : 0));
        sets.insert(at == std::string::npos ? file : file.substr(0, at));
    }
    return sets;
}

// Every table entry of a tree, recursively.
inline size_t tableCount(SRTree &tree)
{
    size_t n = 0;
    for (const std::string &e : listingOf(tree, "/", 1))
        n += e[0] == 't';
    return n;
}

} // namespace srtest
