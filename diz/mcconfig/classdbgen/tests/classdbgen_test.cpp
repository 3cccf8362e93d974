// classdbgen as a command: its exit codes and messages, one row each, and the bytes it
// writes, read at the offsets of the file layout. The inputs are built here, byte by
// byte, with the input checksum worked out independently of the assembler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
uint32_t get32(const std::string &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}
uint16_t get16(const std::string &b, size_t at)
{
    uint16_t v;
    memcpy(&v, &b[at], 2);
    return v;
}

struct Sec {
    uint32_t type;
    std::string bytes;
};

// DSECT_RSRC_MGR: 24-byte fixed part, the name at 24 (name offset 0).
Sec mgr(const std::string &name) { return {3, std::string(24, '\0') + name + std::string(8 - name.size() % 8, '\0')}; }
// DSECT_CLASS: 224-byte head, the string area at 224 (offset at 160) with the name first.
Sec cls(const std::string &name)
{
    std::string b(224, '\0');
    put32(b, 160, 224);
    b += name + std::string(8 - name.size() % 8, '\0');
    return {5, b};
}
// DSECT_VAR_CLASS: 40-byte head, 8 bytes of names, then the attribute references.
Sec varc(std::vector<uint32_t> refs)
{
    std::string b(40, '\0');
    put32(b, 24, static_cast<uint32_t>(refs.size()));
    put32(b, 28, 8);
    b += std::string("Obs\0\0\0\0\0", 8);
    for (uint32_t r : refs) {
        b += std::string(4, '\0');
        put32(b, b.size() - 4, r);
    }
    return {4, b};
}
Sec cmmap()
{
    std::string b(32, '\0');
    put32(b, 8, 0xFFFFFFFF);
    return {6, b};
}

// The input checksum: word 0 and every word from byte 8.
std::string reseal(std::string b)
{
    uint32_t sum = get32(b, 0);
    for (size_t at = 8; at + 4 <= b.size(); at += 4)
        sum ^= get32(b, at);
    put32(b, 4, sum);
    return b;
}

// An input: header (word 0 = size - 4, 'fmt1'), table, sections back to back; checksum
// by the input rule: word 0 and every word from byte 8.
std::string cdef(const std::vector<Sec> &secs)
{
    std::string b(80 + 16 * secs.size(), '\0');
    for (size_t i = 0; i < secs.size(); ++i) {
        put32(b, 80 + 16 * i, secs[i].type);
        put32(b, 84 + 16 * i, static_cast<uint32_t>(b.size()));
        put32(b, 88 + 16 * i, static_cast<uint32_t>(secs[i].bytes.size()));
        b += secs[i].bytes;
    }
    while (b.size() % 4)
        b += '\0';
    put32(b, 0, static_cast<uint32_t>(b.size() - 4));
    put32(b, 8, 0x666D7431);
    put32(b, 24, static_cast<uint32_t>(secs.size()));
    for (size_t i = 0; i < 48; ++i)
        b[32 + i] = static_cast<char>(0xA0 + i); // reserved bytes the output copies
    return reseal(b);
}
std::string one_class(const std::string &name, const std::string &rm = "RM")
{
    return cdef({mgr(rm), cls(name), cmmap()});
}

struct Result {
    int status = -1;
    std::string err;
};

struct Dir {
    fs::path path;
    Dir()
    {
        char t[] = "/tmp/classdbgen_test.XXXXXX";
        path = mkdtemp(t);
        chmod(path.c_str(), 0755); // readable by the unprivileged run below
    }
    ~Dir() { fs::remove_all(path); }
    void write(const std::string &name, const std::string &bytes) const
    {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string &name) const
    {
        std::ifstream f(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

// Runs classdbgen with the environment given (and nothing else); as `uid` when not -1.
Result run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
           const std::string *stdin_text = nullptr, uid_t uid = static_cast<uid_t>(-1))
{
    char errpath[] = "/tmp/classdbgen_err.XXXXXX";
    int errfd = mkstemp(errpath);
    char inpath[] = "/tmp/classdbgen_in.XXXXXX";
    int infd = mkstemp(inpath);
    if (stdin_text) {
        EXPECT_EQ(::write(infd, stdin_text->data(), stdin_text->size()), static_cast<ssize_t>(stdin_text->size()));
    }
    lseek(infd, 0, SEEK_SET);
    // Another user runs a copy from a directory it may enter: the build tree's parents
    // need not be enterable (a clone in a 0700 home).
    std::string program = CLASSDBGEN;
    std::optional<Dir> copy;
    if (uid != static_cast<uid_t>(-1)) {
        copy.emplace();
        program = (copy->path / "classdbgen").string();
        fs::copy_file(CLASSDBGEN, program);
        fs::permissions(program, fs::perms(0755));
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(infd, 0);
        dup2(errfd, 2);
        if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(99);
        std::vector<std::string> envs;
        for (auto &[k, v] : env)
            envs.push_back(k + "=" + v);
        std::vector<char *> argv{program.data()}, envp;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (auto &e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(98);
    }
    Result r;
    int st;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream f(errpath);
    r.err.assign(std::istreambuf_iterator<char>(f), {});
    close(errfd);
    close(infd);
    unlink(errpath);
    unlink(inpath);
    return r;
}

// The sections of an assembled file: {type, offset, length}.
struct Entry {
    uint32_t type, offset, length;
};
std::vector<Entry> sections(const std::string &b)
{
    std::vector<Entry> out;
    for (uint32_t i = 0; i < get32(b, 24); ++i)
        out.push_back({get32(b, 80 + 16 * i), get32(b, 84 + 16 * i), get32(b, 88 + 16 * i)});
    return out;
}

uint32_t output_checksum(const std::string &b)
{
    uint32_t sum = get32(b, 0) ^ get32(b, 8) ^ get32(b, 12);
    for (size_t at = 24; at + 4 <= b.size(); at += 4)
        sum ^= get32(b, at);
    return sum;
}

} // namespace

// One row per outcome: inputs, the map, what the command says and returns, and why the
// row matters. Every run has d1 as its input directory and the test directory as output.
TEST(Classdbgen, ExitCodesAndMessages)
{
    struct Row {
        const char *why;
        std::map<std::string, std::string> files; // relative to the directory
        std::string map;
        int status;
        std::string err; // "$T" stands for the directory; exact text
        bool written;
    };
    const std::string ok = one_class("Good");
    std::string flipped = one_class("Flip");
    flipped[4] ^= 1;
    std::string outside = one_class("Out");
    put32(outside, 84 + 16, 0x7FFFFFF0); // the class section's offset
    outside = reseal(outside);
    std::string name_out = one_class("Name");
    put32(name_out, 80 + 48 + 32 + 8, 300); // header, table, manager: the class name offset
    name_out = reseal(name_out);
    std::string vc_out = cdef({mgr("RM"), cls("Refs"), varc({1, 2}), cmmap()});
    put32(vc_out, 80 + 64 + 32 + 232 + 24, 3); // three references where two fit
    vc_out = reseal(vc_out);
    // Sections over what was checked, each sound on its own: entry i's offset and length.
    auto moved = [](std::string b, std::vector<std::pair<size_t, std::pair<uint32_t, uint32_t>>> entries) {
        for (const auto &[i, range] : entries) {
            put32(b, 84 + 16 * i, range.first);
            put32(b, 88 + 16 * i, range.second);
        }
        return reseal(b);
    };
    // Header 80, table 48 (128), manager 32 (160), class 232 (392), map 32. The manager
    // moved to byte 96, inside the table: its identifier would be written over the
    // class's offset; its name offset (byte 104, the class's length 232) finds a NUL at
    // 352, inside the class section.
    const std::string mgr_in_table = moved(one_class("Tab"), {{0, {96, 300}}});
    const std::string map_on_header = moved(one_class("Hdr"), {{2, {0, 32}}});
    const std::string map_in_class = moved(one_class("In"), {{2, {200, 32}}});
    const std::string two_vc = [&] {
        std::string b = cdef({mgr("RM"), cls("Twice"), varc({1}), varc({2}), cmmap()});
        const uint32_t at = get32(b, 84 + 16 * 2), len = get32(b, 88 + 16 * 2);
        return moved(b, {{3, {at, len}}});
    }();
    const std::vector<Row> rows = {
        {"an empty line makes the whole map invalid", {{"d1/a.cdef", ok}}, "Good 1\n\nX 2\n", 2,
         "No class id map.  Exiting....\n", false},
        {"a line of one field too", {{"d1/a.cdef", ok}}, "Good\n", 2, "No class id map.  Exiting....\n", false},
        {"a line over 1022 characters", {{"d1/a.cdef", ok}}, "Good 1 " + std::string(1100, 'x') + "\n", 2,
         "No class id map.  Exiting....\n", false},
        {"only comments: no entry", {{"d1/a.cdef", ok}}, "# nothing\n", 2, "No class id map.  Exiting....\n", false},
        {"no input in the directory", {{"d1/readme", "x"}}, "Good 1\n", 11, "No input class dsects found.  Exiting....\n",
         false},
        {"a flipped checksum word skips the input, the run goes on", {{"d1/a.cdef", flipped}, {"d1/b.cdef", ok}},
         "Flip 2\nGood 1\n", 0, "Skipping invalid input file ($T/d1/a.cdef):  invalid checksum.\n", true},
        {"a class the map lacks is skipped", {{"d1/a.cdef", one_class("Other")}, {"d1/b.cdef", ok}}, "Good 1\n", 0,
         "Skipping cdb($T/d1/a.cdef):  not defined in class id map.\n", true},
        {"a short file", {{"d1/a.cdef", "tiny"}, {"d1/b.cdef", ok}}, "Good 1\n", 0,
         "Skipping invalid input file ($T/d1/a.cdef):  filesize is less than sizeof(diz_cdb_header).\n", true},
        {"another format", {{"d1/a.cdef", std::string(4, '\0') + std::string(96, 'z')}, {"d1/b.cdef", ok}}, "Good 1\n",
         0, "Skipping invalid input file ($T/d1/a.cdef):  invalid cdb_hdr_format.\n", true},
        {"a section beyond the file", {{"d1/a.cdef", outside}, {"d1/b.cdef", ok}}, "Out 2\nGood 1\n", 0,
         "Skipping invalid input file ($T/d1/a.cdef):  section outside the file.\n", true},
        {"a class name whose end is past its section", {{"d1/a.cdef", name_out}, {"d1/b.cdef", ok}}, "Name 2\nGood 1\n",
         0, "Skipping invalid input file ($T/d1/a.cdef):  section outside the file.\n", true},
        {"variable-class references past their section", {{"d1/a.cdef", vc_out}, {"d1/b.cdef", ok}},
         "Refs 2\nGood 1\n", 0, "Skipping invalid input file ($T/d1/a.cdef):  section outside the file.\n", true},
        {"a manager section inside the section table", {{"d1/a.cdef", mgr_in_table}, {"d1/b.cdef", ok}},
         "Tab 2\nGood 1\n", 0,
         "Skipping invalid input file ($T/d1/a.cdef):  sections overlap the section table or one another.\n", true},
        {"a map section over the header", {{"d1/a.cdef", map_on_header}, {"d1/b.cdef", ok}}, "Hdr 2\nGood 1\n", 0,
         "Skipping invalid input file ($T/d1/a.cdef):  sections overlap the section table or one another.\n", true},
        {"a map section inside the class section", {{"d1/a.cdef", map_in_class}, {"d1/b.cdef", ok}}, "In 2\nGood 1\n",
         0, "Skipping invalid input file ($T/d1/a.cdef):  sections overlap the section table or one another.\n", true},
        {"two variable classes on the same bytes", {{"d1/a.cdef", two_vc}, {"d1/b.cdef", ok}}, "Twice 2\nGood 1\n", 0,
         "Skipping invalid input file ($T/d1/a.cdef):  sections overlap the section table or one another.\n", true},
        {"the only input's manager inside its table: nothing to assemble", {{"d1/a.cdef", mgr_in_table}}, "Tab 2\n",
         11,
         "Skipping invalid input file ($T/d1/a.cdef):  sections overlap the section table or one another.\n"
         "No input class dsects found.  Exiting....\n",
         false},
        {"a class name taken by an earlier input", {{"d1/a.cdef", ok}, {"d1/b.cdef", one_class("Good", "RM2")}},
         "Good 1\n", 0, "Skipping cdb($T/d1/b.cdef):  class already taken.\n", true},
        {"a class identifier taken by an earlier input", {{"d1/a.cdef", ok}, {"d1/b.cdef", one_class("Twin")}},
         "Good 1\nTwin 1\n", 0, "Skipping cdb($T/d1/b.cdef):  class already taken.\n", true},
        {"a variable class before the class", {{"d1/a.cdef", cdef({mgr("RM"), varc({1}), cls("Good"), cmmap()})}},
         "Good 1\n", 6, "Invalid input CDB (found VAR_CLASS dsect before CLASS dsect).  Exiting....\n", false},
        {"a map before the class", {{"d1/a.cdef", cdef({mgr("RM"), cmmap(), cls("Good")})}}, "Good 1\n", 7,
         "Invalid input CDB (found CMMAP dsect before CLASS dsect).  Exiting....\n", false},
        {"a map before the manager", {{"d1/a.cdef", cdef({cls("Good"), cmmap(), mgr("RM")})}}, "Good 1\n", 8,
         "Invalid input CDB (found CMMAP dsect before RSRC_MGR dsect).  Exiting....\n", false},
        {"two classes", {{"d1/a.cdef", cdef({mgr("RM"), cls("Good"), cls("Good"), cmmap()})}}, "Good 1\n", 9,
         "Invalid input CDB (found multiple class dsects).  Exiting....\n", false},
        {"two managers", {{"d1/a.cdef", cdef({mgr("RM"), mgr("RM"), cls("Good"), cmmap()})}}, "Good 1\n", 10,
         "Invalid input CDB (found multiple resource manager dsects).  Exiting....\n", false},
        {"no map", {{"d1/a.cdef", cdef({mgr("RM"), cls("Good")})}}, "Good 1\n", 13,
         "Invalid input CDB (missing CMMAP dsect).  Exiting....\n", false},
        {"two maps", {{"d1/a.cdef", cdef({mgr("RM"), cls("Good"), cmmap(), cmmap()})}}, "Good 1\n", 14,
         "Invalid input CDB (found duplicate CMMAP dsects).  Exiting....\n", false},
        {"a manager section before the class is taken", {{"d1/a.cdef", cdef({mgr("RM"), cls("Good"), cmmap()})}},
         "Good 1\n", 0, "", true},
        {"a last map line without its newline is taken", {{"d1/a.cdef", ok}}, "# ids\nGood 1", 0, "", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Dir t;
        for (auto &[name, bytes] : r.files)
            t.write(name, bytes);
        t.write("map", r.map);
        const Result got = run({(t.path / "map").string()}, {{"DIZ_CLASSDBGEN_INPUT_DIRECTORY", (t.path / "d1").string()},
                                                             {"DIZ_CLASSDBGEN_OUTPUT_DIRECTORY", t.path.string()}});
        std::string want = r.err;
        for (size_t at; (at = want.find("$T")) != std::string::npos;)
            want.replace(at, 2, t.path.string());
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.err, want);
        EXPECT_EQ(fs::exists(t.path / "assembled.cdb"), r.written);
    }
}

// Exits without a message: a missing map file names it; a missing input directory (3)
// prints nothing, by design.
TEST(Classdbgen, MapFileAndDirectoryErrors)
{
    Dir t;
    t.write("d1/a.cdef", one_class("Good"));
    t.write("map", "Good 1\n");
    const std::map<std::string, std::string> env{{"DIZ_CLASSDBGEN_INPUT_DIRECTORY", (t.path / "d1").string()},
                                                 {"DIZ_CLASSDBGEN_OUTPUT_DIRECTORY", t.path.string()}};
    Result r = run({(t.path / "nomap").string()}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open class id map file (" + (t.path / "nomap").string() + ").  Exiting....\n");
    auto env2 = env;
    env2["DIZ_CLASSDBGEN_INPUT_DIRECTORY"] = (t.path / "d1").string() + ":" + (t.path / "gone").string();
    r = run({(t.path / "map").string()}, env2);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    // The map from standard input when no argument names one; empty components and one
    // trailing '/' of the list are dropped.
    const std::string map = "Good 1\n";
    env2["DIZ_CLASSDBGEN_INPUT_DIRECTORY"] = "::" + (t.path / "d1").string() + "/:";
    env2["DIZ_CLASSDBGEN_OUTPUT_FILENAME"] = "other.cdb";
    r = run({}, env2, &map);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(t.path / "other.cdb"));
}

// The output's layout: managers first (numbered as first met, one section per name),
// then per class its class, variable-class and map sections; identifiers patched into
// the copies; the header copied from the first input with the counts and the output
// checksum set.
TEST(Classdbgen, AssembledLayoutAndIdentifiers)
{
    Dir t;
    // Sorted by name: a (RM-A), b (RM-B, a variable class), c (RM-A again), d (RM-C).
    t.write("d1/a.cdef", one_class("Alpha", "RM-A"));
    t.write("d1/b.cdef", cdef({mgr("RM-B"), cls("Beta"), varc({0x12340003u, 0x8001}), cmmap()}));
    t.write("d1/c.cdef", one_class("Gamma", "RM-A"));
    t.write("d1/d.cdef", one_class("Delta", "RM-C"));
    t.write("map", "# name id\nAlpha 70000\nBeta\t7 trailing\nGamma abc\nDelta -1\n");
    const Result r = run({(t.path / "map").string()}, {{"DIZ_CLASSDBGEN_INPUT_DIRECTORY", (t.path / "d1").string()},
                                                      {"DIZ_CLASSDBGEN_OUTPUT_DIRECTORY", t.path.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string b = t.read("assembled.cdb");
    ASSERT_GE(b.size(), 80u);
    EXPECT_EQ(get32(b, 0), b.size() - 4);
    EXPECT_EQ(get32(b, 8), 0x666D7431u);
    EXPECT_EQ(get32(b, 12), 0u) << "revision";
    EXPECT_EQ(get16(b, 28), 2) << "three managers: 0 to 2";
    EXPECT_EQ(get16(b, 30), 65535) << "-1 kept to 16 bits is the highest";
    EXPECT_EQ(get32(b, 4), output_checksum(b));
    EXPECT_EQ(b.substr(32, 48), one_class("Alpha", "RM-A").substr(32, 48)) << "reserved bytes of the first input";
    const std::vector<Entry> e = sections(b);
    std::vector<uint32_t> types;
    for (auto &s : e)
        types.push_back(s.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{3, 3, 3, 5, 6, 5, 4, 6, 5, 6, 5, 6}));
    uint64_t at = 80 + 16 * e.size();
    for (auto &s : e) {
        EXPECT_EQ(s.offset, at) << "back to back";
        at += s.length;
    }
    EXPECT_EQ(at, b.size());
    auto sec = [&](size_t i) { return b.substr(e[i].offset, e[i].length); };
    EXPECT_EQ(sec(0).substr(24, 4), std::string("RM-A"));
    EXPECT_EQ(sec(1).substr(24, 4), std::string("RM-B"));
    EXPECT_EQ(sec(2).substr(24, 4), std::string("RM-C"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get16(sec(i), 4), i) << "manager ids in the order first met";
    // Class ids: 70000 % 65536, 7 (further fields ignored), "abc" 0, -1 as 65535; each map
    // names its class and its manager.
    const std::vector<std::pair<size_t, size_t>> cls_map{{3, 4}, {5, 7}, {8, 9}, {10, 11}};
    const std::vector<std::pair<uint16_t, uint16_t>> ids{{4464, 0}, {7, 1}, {0, 0}, {65535, 2}};
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(get16(sec(cls_map[i].first), 208), ids[i].first);
        EXPECT_EQ(get16(sec(cls_map[i].second), 4), ids[i].first);
        EXPECT_EQ(get16(sec(cls_map[i].second), 6), ids[i].second);
    }
    // The variable class's references carry Beta's id above their low halves.
    const std::string v = sec(6);
    EXPECT_EQ(get32(v, 48), 0x00070003u);
    EXPECT_EQ(get32(v, 52), 0x00078001u);
    // The inputs are untouched (patched in private copies only).
    EXPECT_EQ(t.read("d1/b.cdef"), cdef({mgr("RM-B"), cls("Beta"), varc({0x12340003u, 0x8001}), cmmap()}));
}

// Names and directories: the first directory holding a name wins, "x.cdef.cdef" is not an
// input, ".cdef" is; a symbolic link to a regular file is read, a directory named *.cdef
// is not; an older and longer output is replaced whole.
TEST(Classdbgen, InputNamesAndOutputReplacement)
{
    Dir t;
    t.write("d1/a.cdef", one_class("First"));
    t.write("d2/a.cdef", one_class("Second"));
    t.write("d2/a.cdef.cdef", one_class("Double"));
    t.write("d2/.cdef", one_class("Bare"));
    t.write("elsewhere/x", one_class("Linked"));
    fs::create_symlink(t.path / "elsewhere/x", t.path / "d2/l.cdef");
    fs::create_directories(t.path / "d2/dir.cdef");
    t.write("assembled.cdb", std::string(100000, 'o'));
    t.write("map", "First 1\nSecond 2\nDouble 3\nBare 4\nLinked 5\n");
    const Result r = run({(t.path / "map").string()},
                         {{"DIZ_CLASSDBGEN_INPUT_DIRECTORY", (t.path / "d1").string() + ":" + (t.path / "d2").string()},
                          {"DIZ_CLASSDBGEN_OUTPUT_DIRECTORY", t.path.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string b = t.read("assembled.cdb");
    ASSERT_GE(b.size(), 80u);
    EXPECT_EQ(get32(b, 0), b.size() - 4) << "nothing of the older file is left";
    std::vector<uint16_t> ids;
    for (const Entry &s : sections(b))
        if (s.type == 5)
            ids.push_back(get16(b, s.offset + 208));
    EXPECT_EQ(ids, (std::vector<uint16_t>{4, 1, 5})) << "\".cdef\", d1's a.cdef, l.cdef in byte order";
    struct stat st;
    ASSERT_EQ(stat((t.path / "assembled.cdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
    for (auto &de : fs::directory_iterator(t.path))
        EXPECT_EQ(de.path().filename().string().find("assembled.cdb."), std::string::npos) << "no temporary left";
}

// An output directory the command may not write: 4, naming the output path; the old
// output stays as it was.
TEST(Classdbgen, UnwritableOutputDirectory)
{
    Dir t;
    t.write("d1/a.cdef", one_class("Good"));
    t.write("map", "Good 1\n");
    t.write("ro/assembled.cdb", "old");
    chmod((t.path / "ro").c_str(), 0555);
    // Root writes anywhere: the run is made as an unprivileged user then.
    const uid_t as = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
    const Result r = run({(t.path / "map").string()}, {{"DIZ_CLASSDBGEN_INPUT_DIRECTORY", (t.path / "d1").string()},
                                                      {"DIZ_CLASSDBGEN_OUTPUT_DIRECTORY", (t.path / "ro").string()}},
                         nullptr, as);
    chmod((t.path / "ro").c_str(), 0755);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Could not mmap file(" + (t.path / "ro/assembled.cdb").string() + ").  Exiting....\n");
    EXPECT_EQ(t.read("ro/assembled.cdb"), "old");
}
