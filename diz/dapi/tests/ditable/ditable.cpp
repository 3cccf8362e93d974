// ditable: the daemon-information tables from the command line, a test tool over
// libdomtables. One handle per run: the operation, the entries, the refresh (or the
// dump), the free; then "rc=N" and, for N > 0, the message of the error object.
//   ditable set|add|delete|modify|dump mn|ngn|mcp|srcn ENTRY...
//   ditable setdd|unsetdd
// An entry is its fields joined by "/", lists by ",": mn ID/TOKEN/NAMES/ADDRS, ngn
// NAME/MEMBERS, mcp ID/TOKEN/MNNAME/ADDRS, srcn ID/NUMBER/NAMES; under delete the key
// alone (ID, or NAME). An empty list field gives an empty list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cu_error.h>
#include <di_api.h>

namespace {

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t next = s.find(sep, at);
        out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return out;
        at = next + 1;
    }
}

struct List {
    std::vector<std::string> items;
    std::vector<const char *> ptrs;
    explicit List(const std::string &field)
    {
        if (!field.empty())
            items = split(field, ',');
        for (auto &i : items)
            ptrs.push_back(i.c_str());
    }
    const char **data() { return ptrs.empty() ? nullptr : ptrs.data(); }
    zt_uint32_t count() const { return static_cast<zt_uint32_t>(ptrs.size()); }
};

int report(int rc)
{
    printf("rc=%d\n", rc);
    if (rc > 0) {
        cu_error_t *err;
        cu_get_error_1(&err);
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg);
        if (msg)
            fputs(msg, stdout);
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(err);
    }
    return rc == 0 ? 0 : 1;
}

int usage()
{
    fprintf(stderr, "usage: ditable set|add|delete|modify|dump mn|ngn|mcp|srcn ENTRY...\n"
                    "       ditable setdd|unsetdd\n");
    return 2;
}

int entry(di_table_handle_t h, const std::string &kind, bool del, const std::string &text)
{
    std::vector<std::string> f = split(text, '/');
    auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    const zt_uint64_t id = strtoull(field(0).c_str(), nullptr, 0);
    if (kind == "ngn") {
        List members(field(1));
        return di_ngn_table_entry_1(h, field(0).c_str(), members.data(), members.count());
    }
    if (del)
        return kind == "mn"    ? di_mn_table_entry_1(h, id, nullptr, nullptr, 0, nullptr, 0)
               : kind == "mcp" ? di_mcp_table_entry_1(h, id, nullptr, nullptr, nullptr, 0)
                               : di_srcn_table_entry_1(h, id, 0, nullptr, 0);
    if (kind == "mn") {
        List names(field(2)), addrs(field(3));
        return di_mn_table_entry_1(h, id, field(1).c_str(), names.data(), names.count(), addrs.data(), addrs.count());
    }
    if (kind == "mcp") {
        List addrs(field(3));
        return di_mcp_table_entry_1(h, id, field(1).c_str(), field(2).c_str(), addrs.data(), addrs.count());
    }
    List names(field(2));
    return di_srcn_table_entry_1(h, id, static_cast<zt_uint32_t>(strtoul(field(1).c_str(), nullptr, 0)), names.data(),
                                 names.count());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "setdd") == 0)
        return report(di_set_dd_1());
    if (argc == 2 && strcmp(argv[1], "unsetdd") == 0)
        return report(di_unset_dd_1());
    if (argc < 3)
        return usage();
    const std::string op = argv[1], kind = argv[2];
    const di_table_op_t ops[] = {DI_TABLE_SET, DI_TABLE_ADD, DI_TABLE_DELETE, DI_TABLE_MODIFY, DI_TABLE_DUMP};
    const char *names[] = {"set", "add", "delete", "modify", "dump"};
    int which = -1;
    for (int i = 0; i < 5; ++i)
        if (op == names[i])
            which = i;
    if (which < 0 || (kind != "mn" && kind != "ngn" && kind != "mcp" && kind != "srcn"))
        return usage();
    di_table_handle_t h;
    int rc = di_init_table_1(ops[which], &h);
    if (rc != 0)
        return report(rc);
    if (ops[which] == DI_TABLE_DUMP) {
        rc = kind == "mn"    ? di_mn_dump_table_1(h, stdout)
             : kind == "ngn" ? di_ngn_dump_table_1(h, stdout)
             : kind == "mcp" ? di_mcp_dump_table_1(h, stdout)
                             : di_srcn_dump_table_1(h, stdout);
    } else {
        for (int i = 3; i < argc && rc == 0; ++i)
            rc = entry(h, kind, ops[which] == DI_TABLE_DELETE, argv[i]);
        if (rc == 0)
            rc = di_refresh_table_1(h);
    }
    if (rc != 0) {
        // The error object survives the free, which resets it only on success.
        cu_error_t *err;
        cu_get_error_1(&err);
        di_free_table_1(h);
        cu_pset_error_1(err);
        cu_rel_error_1(err);
        return report(rc);
    }
    return report(di_free_table_1(h));
}
