// rmftool vu CLUSTER NAME VERB ...: a versioned object set of RMFTest over the cluster
// tree /var/zt/CLUSTER/registry/local_tree, its version file
// /var/zt/CLUSTER/registry/RMFTestNAME.vu, for checks across processes.
//   make OBJECT...     builds the set and keeps its description beside the version file
//                      (RMFTestNAME.set); OBJECT is file:ID:FORMAT (a "%s" takes the
//                      cluster name), table:ID:PATH (columns Key int32 key, Value
//                      int32, Text string) or widget:ID (the class Test.Widget)
//   add NAME=VALUE...  a row of the set's first table, in one cycle
//   chg KEY NAME=VALUE...   fields of that table's row with that key, in one cycle
//   del SELECTION      its rows that match, in one cycle
//   file PATH          the set's first file gets PATH's contents, in one cycle
//   versions [OUT]     "set V" and "object ID V" lines, versions in hexadecimal; with
//                      OUT also the versions buffer into that file
//   bld VERSIONS OUT   the change buffer that brings a peer with the versions buffer of
//                      file VERSIONS up to this set's, into OUT (empty: nothing newer)
//   apply IN           applies and commits the change buffer of file IN
//   writer             cycles until killed: cycle k adds table row Key=k Value=k and
//                      makes the file "k\n" (k the committed version's upper word + 1),
//                      then prints "committed V"
// A cycle prints "committed V". Errors print the exception's text and exit 1.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <rmf.h>

#include "../rmf_test_widget.h"
#include "rmftool_table.h"

using namespace kestiv_rmf;

namespace {

constexpr const char kManager[] = "RMFTest";

// The tables' columns: Key int32 (the key), Value int32, Text string.
RMColumn *tableColumns()
{
    static RMColumn cols[] = {
        {const_cast<char *>("Key"), ZT_INT32, SR_PRIMARY_KEY, nullptr, 0, nullptr},
        {const_cast<char *>("Value"), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr},
        {const_cast<char *>("Text"), ZT_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr},
    };
    return cols;
}

// The set as described on the command line or in the description file.
struct Set {
    std::vector<std::string> specs;
    std::vector<std::string> paths; // storage of pData strings
    std::vector<RMTableDef> tables;
    std::vector<RMVuObject> objects;
    zt_uint32_t firstTable = 0, firstFile = 0;
    bool hasTable = false, hasFile = false, hasClass = false;

    explicit Set(const std::vector<std::string> &s) : specs(s)
    {
        paths.reserve(specs.size());
        tables.reserve(specs.size());
        for (const std::string &spec : specs) {
            size_t a = spec.find(':');
            size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
            std::string kind = spec.substr(0, a);
            if (a == std::string::npos)
                throw std::invalid_argument("not KIND:ID[:PATH]: " + spec);
            const zt_uint32_t id = static_cast<zt_uint32_t>(
                strtoul(spec.substr(a + 1, b == std::string::npos ? b : b - a - 1).c_str(), nullptr, 0));
            if (kind == "widget") {
                objects.push_back(RMVuObject{255, id, rmftest::widgetClass()});
                hasClass = true;
                continue;
            }
            if (b == std::string::npos)
                throw std::invalid_argument("not KIND:ID:PATH: " + spec);
            paths.push_back(spec.substr(b + 1));
            if (kind == "file") {
                objects.push_back(RMVuObject{1, id, paths.back().data()});
                if (!hasFile)
                    firstFile = id;
                hasFile = true;
            } else if (kind == "table") {
                tables.push_back(RMTableDef{paths.back().data(), tableColumns(), 3});
                objects.push_back(RMVuObject{2, id, &tables.back()});
                if (!hasTable)
                    firstTable = id;
                hasTable = true;
            } else {
                throw std::invalid_argument("unknown object kind " + kind);
            }
        }
    }
};

std::string setFile(const std::string &cluster, const std::string &name)
{
    return "/var/zt/" + cluster + "/registry/" + kManager + name + ".set";
}

std::vector<std::string> readSpecs(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("no set made: " + path + " is missing");
    std::vector<std::string> specs;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            specs.push_back(line);
    return specs;
}

void writeWhole(const std::string &path, const void *data, size_t length)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::invalid_argument("cannot write " + path);
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n <= 0) {
            close(fd);
            throw std::invalid_argument("cannot write " + path);
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    close(fd);
}

std::vector<unsigned char> readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void printCommitted(RMVerUpd &vu)
{
    zt_uint64_t v = 0;
    vu.getCommittedVersion(&v);
    printf("committed 0x%016llx\n", static_cast<unsigned long long>(v));
    fflush(stdout);
}

// The fields of pairs typed by the table's columns.
std::unique_ptr<rmftool::Fields> fieldsOf(RMVerUpd &vu, const char *table, const std::vector<std::string> &pairs,
                                          zt_data_type_t *keyType = nullptr)
{
    RMTree *tree = vu.getTree();
    RMTable *t = tree->openServerTable(table, 1);
    try {
        auto f = std::make_unique<rmftool::Fields>(t, pairs);
        if (keyType) {
            std::string keyName;
            *keyType = rmftool::keyType(t, &keyName);
        }
        tree->closeTable(t);
        return f;
    } catch (...) {
        tree->closeTable(t);
        throw;
    }
}

const char *tablePath(const Set &set)
{
    for (const RMVuObject &o : set.objects)
        if (o.type == 2 && o.id == set.firstTable)
            return static_cast<RMTableDef *>(o.pData)->pTablePath;
    throw std::invalid_argument("the set has no table");
}

void needFile(const Set &set)
{
    if (!set.hasFile)
        throw std::invalid_argument("the set has no file");
}

[[noreturn]] void writer(RMVerUpd &vu, const Set &set, const std::string &cluster, const std::string &name)
{
    tablePath(set);
    needFile(set);
    const std::string next = "/var/zt/" + cluster + "/registry/" + kManager + name + ".next";
    for (;;) {
        zt_uint64_t v = 0;
        vu.getCommittedVersion(&v);
        const zt_int32_t k = static_cast<zt_int32_t>((v >> 32) + 1);
        zt_value_t key{}, value{}, text{};
        key.val_int32 = k;
        value.val_int32 = k;
        std::string t = "row " + std::to_string(k);
        text.ptr_char = t.data();
        char *names[] = {const_cast<char *>("Key"), const_cast<char *>("Value"), const_cast<char *>("Text")};
        zt_value_t *values[] = {&key, &value, &text};
        zt_data_type_t types[] = {ZT_INT32, ZT_INT32, ZT_CHAR_PTR};
        vu.addRow(set.firstTable, names, values, types, 3, nullptr);
        const std::string contents = std::to_string(k) + "\n";
        writeWhole(next, contents.data(), contents.size());
        vu.replaceFile(set.firstFile, next.c_str(), nullptr);
        vu.doUpdates();
        printCommitted(vu);
    }
}

class ToolRmcp final : public RMRmcp {
public:
    // The RM API only where a class object needs its class id.
    explicit ToolRmcp(bool withApi) : RMRmcp(kManager, 2, nullptr, 0, withApi ? 1 : 3) {}
};

int run(const std::string &cluster, const std::string &name, const std::string &verb,
        const std::vector<std::string> &args)
{
    std::vector<std::string> specs;
    if (verb == "make") {
        if (args.empty())
            throw std::invalid_argument("make needs objects");
        specs = args;
    } else {
        specs = readSpecs(setFile(cluster, name));
    }
    Set set(specs);
    ToolRmcp rmcp(set.hasClass);
    const char *suffix = name.c_str();
    auto vu = std::make_unique<RMVerUpd>(set.objects.data(), static_cast<unsigned int>(set.objects.size()),
                                         &rmcp, cluster.c_str(), suffix);
    if (verb == "make") {
        std::string text;
        for (const std::string &s : specs)
            text += s + "\n";
        writeWhole(setFile(cluster, name), text.data(), text.size());
        zt_uint32_t n = 0;
        vu->getNumObjects(&n);
        printf("objects %u\n", n);
        printCommitted(*vu);
    } else if (verb == "add" || verb == "chg") {
        const char *table = tablePath(set);
        vu->getTree()->mountTree();
        std::unique_ptr<rmftool::Fields> f;
        rmftool::Value key;
        zt_data_type_t kt = ZT_UNKNOWN;
        try {
            if (verb == "add") {
                f = fieldsOf(*vu, table, args);
            } else {
                if (args.empty())
                    throw std::invalid_argument("chg needs a key");
                f = fieldsOf(*vu, table, std::vector<std::string>(args.begin() + 1, args.end()), &kt);
                rmftool::parse(kt, args[0], key);
            }
        } catch (...) {
            vu->getTree()->unmountTree();
            throw;
        }
        vu->getTree()->unmountTree();
        if (verb == "add")
            vu->addRow(set.firstTable, f->namePtrs.data(), f->places.data(), f->types.data(), f->n(), nullptr);
        else
            vu->setFieldsByKey(set.firstTable, key.v, kt, f->namePtrs.data(), f->places.data(), f->types.data(),
                               f->n(), nullptr);
        vu->doUpdates();
        printCommitted(*vu);
    } else if (verb == "del" && args.size() == 1) {
        tablePath(set);
        vu->deleteRows(set.firstTable, args[0].c_str(), nullptr);
        vu->doUpdates();
        printCommitted(*vu);
    } else if (verb == "file" && args.size() == 1) {
        needFile(set);
        vu->replaceFile(set.firstFile, args[0].c_str(), nullptr);
        vu->doUpdates();
        printCommitted(*vu);
    } else if (verb == "versions" && args.size() <= 1) {
        zt_uint64_t v = 0;
        vu->getCommittedVersion(&v);
        printf("set 0x%016llx\n", static_cast<unsigned long long>(v));
        for (const RMVuObject &o : set.objects) {
            std::vector<zt_uint32_t> ids{o.id};
            if (o.type == 255)
                ids.insert(ids.begin(), o.id | 0x10000);
            for (zt_uint32_t id : ids) {
                vu->getObjectVersion(id, &v);
                printf("object %u 0x%016llx\n", id, static_cast<unsigned long long>(v));
            }
        }
        if (args.size() == 1) {
            void *buffer = nullptr;
            zt_uint32_t length = 0;
            vu->getVersions(&buffer, &length);
            writeWhole(args[0], buffer, length);
        }
    } else if (verb == "bld" && args.size() == 2) {
        std::vector<unsigned char> versions = readWhole(args[0]);
        void *buffer = nullptr;
        zt_uint32_t length = 0;
        vu->bldChanges(versions.data(), &buffer, &length);
        writeWhole(args[1], buffer, length);
        free(buffer);
        printf("changes %u bytes\n", length);
    } else if (verb == "apply" && args.size() == 1) {
        std::vector<unsigned char> buffer = readWhole(args[0]);
        RMVerUpdLock guard(vu.get());
        RMTree *tree = vu->getTree();
        tree->mountTree();
        try {
            vu->applyUpdates(buffer.empty() ? nullptr : buffer.data());
            vu->commitUpdates(buffer.data());
        } catch (...) {
            tree->unmountTree();
            throw;
        }
        tree->unmountTree();
        printCommitted(*vu);
    } else if (verb == "writer" && args.empty()) {
        writer(*vu, set, cluster, name);
    } else {
        return -1;
    }
    return 0;
}

} // namespace

int vuVerb(int argc, char **argv)
{
    if (argc < 3)
        return -1;
    return rmftool::exitCode([&] { return run(argv[0], argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc)); });
}
