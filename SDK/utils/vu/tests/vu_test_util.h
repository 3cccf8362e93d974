// Helpers of the versioned-update tests: private directories, a registry tree with a
// persistent tree mounted from such a directory, a small keyed table, the thread's
// error message, and the independent readers (Perl for the version file, Python for
// update buffers) run as real programs.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cu_error.h>
#include <sr_api.h>
#include <vu_api.h>

namespace vutest {

class TempDir {
public:
    TempDir()
    {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vutest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            abort();
        path_ = buf.data();
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Standard output of a shell command, and its exit status.
inline std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string sourceDir()
{
    const char *s = getenv("ZT_SOURCE_DIR");
    return s ? s : ".";
}

// The version file read by Perl from the field list: "set n" then "id type offset
// version" per object, one line each.
inline std::string perlVersionFile(const std::string &path)
{
    return run("perl -e 'local $/; open F, \"<\", $ARGV[0] or die; my $d = <F>; "
               "my ($set, @e) = unpack \"Q< L</(L< S< S< Q<)\", $d; "
               "print \"$set \", scalar(@e) / 4, \"\\n\"; "
               "while (@e) { my @x = splice @e, 0, 4; print \"@x\\n\" }' '" + path + "'");
}

// The Python reader of update buffers written from the layout (tests/vu_buffer_reader.py).
inline std::string pythonReader(const std::string &buffer_path)
{
    return run("python3 '" + sourceDir() + "/SDK/utils/vu/tests/vu_buffer_reader.py' '" +
               buffer_path + "'");
}

// The default text's message number and the formatted message of the thread's error.
inline std::string errorText()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    std::string text = msg ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
    return text;
}

// A tree with a persistent tree mounted at "/vu" from a private directory.
class Tree {
public:
    explicit Tree(const std::string &fs_dir)
    {
        EXPECT_EQ(sr_open_tree(&handle_, 0, 0), 0);
        EXPECT_EQ(sr_mount_persistent(handle_, "/vu", fs_dir.c_str()), 0);
    }
    ~Tree() { sr_close_tree(handle_); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    sr_opaque_handle_t operator*() const { return handle_; }

private:
    sr_opaque_handle_t handle_ = 0;
};

inline sr_column_t column(const char *name, zt_data_type_t type, sr_qualifier_t q = SR_STANDARD)
{
    sr_column_t c{};
    c.name = const_cast<char *>(name);
    c.type = type;
    c.qualifier = q;
    return c;
}

// The table k (ZT_UINT64 key), name (ZT_CHAR_PTR), n (ZT_INT32), blob (ZT_BINARY_PTR).
inline int createPeople(sr_opaque_handle_t tree, const char *name)
{
    sr_column_t columns[] = {column("k", ZT_UINT64, SR_PRIMARY_KEY), column("name", ZT_CHAR_PTR),
                             column("n", ZT_INT32), column("blob", ZT_BINARY_PTR)};
    sr_opaque_handle_t t = 0;
    int rc = sr_create_table(tree, name, columns, 4, &t);
    sr_close_table(t);
    return rc;
}

// One row of the people table as the recording functions take it.
struct PersonRow {
    zt_value_t k{}, name{}, n{};
    char *names[3] = {const_cast<char *>("k"), const_cast<char *>("name"), const_cast<char *>("n")};
    zt_value_t *values[3] = {&k, &name, &n};
    zt_data_type_t types[3] = {ZT_UINT64, ZT_CHAR_PTR, ZT_INT32};
    PersonRow(zt_uint64_t key, const char *text, zt_int32_t number)
    {
        k.val_uint64 = key;
        name.ptr_char = const_cast<char *>(text);
        n.val_int32 = number;
    }
};

// The pending updates of h as an aligned buffer (empty when there are none or they
// cannot be had); h's own buffer is cleared.
inline std::vector<uint32_t> takeUpdates(vu_handle_t h)
{
    void *buffer = nullptr;
    zt_uint32_t length = 0;
    std::vector<uint32_t> words;
    if (vu_get_updates_1(h, &buffer, &length) != 0 || !buffer)
        return words;
    words.resize((length + 3) / 4);
    memcpy(words.data(), buffer, length);
    vu_clear_updates_1(h);
    return words;
}

inline long rowCount(sr_opaque_handle_t tree, const char *table)
{
    sr_opaque_handle_t t = 0;
    if (sr_open_table(tree, table, 1, &t) != 0)
        return -1;
    sr_table_metadata_t *md = nullptr;
    long rows = sr_get_table_metadata(t, 0, &md) == 0 ? static_cast<long>(md->number_of_rows) : -1;
    if (md)
        sr_free_table_metadata(md);
    sr_close_table(t);
    return rows;
}

// Every row (k, name, n) of an open table in key order, through sr_select, as text.
inline std::string rowsOfTable(sr_opaque_handle_t t)
{
    sr_opaque_handle_t result = 0;
    char *names[] = {const_cast<char *>("k"), const_cast<char *>("name"), const_cast<char *>("n")};
    std::string text;
    if (sr_select(t, names, 3, &result, nullptr) == 0) {
        for (int i = 0;; ++i) {
            zt_value_t k{}, name{}, n{};
            zt_value_t *out[] = {&k, &name, &n};
            if (sr_get_fields_by_index(result, i, names, out, 3) != 0)
                break;
            text += std::to_string(k.val_uint64) + ":" + (name.ptr_char ? name.ptr_char : "<null>") + ":" +
                    std::to_string(n.val_int32) + ";";
            free(name.ptr_char);
        }
        sr_close_table(result);
    } else {
        text = "<select failed>";
    }
    return text;
}

// The same of the table named `table`.
inline std::string rowsOf(sr_opaque_handle_t tree, const char *table)
{
    sr_opaque_handle_t t = 0;
    if (sr_open_table(tree, table, 1, &t) != 0)
        return "<no table>";
    std::string text = rowsOfTable(t);
    sr_close_table(t);
    return text;
}

} // namespace vutest
