// The trusted host list in a private file named by ZTSEC_TESTING_THL_FILE: records byte
// for byte as Python's struct builds them from the field list, slot reuse and strike
// out, removal, corruption, a lock held by a Python process, concurrent writers in
// several processes, a writer killed around its rename, and a name in ISO-8859-1.
#include <locale.h>
#include <signal.h>

#include <chrono>

#include <ztsec_has_int.h>

#include "has_cpp.h"
#include "mss_test_util.h"

using namespace mss_test;

namespace {

// The record of the field list, built by Python's struct.
std::string python_record(const std::string &name, const Bytes &id, int active = 2)
{
    return python(R"(
import struct, sys
name, ident, active = sys.argv[1].encode(), bytes.fromhex(sys.argv[2]), int(sys.argv[3])
size = 29 + len(name) + len(ident)
print((struct.pack('>7I', size, size, 0xC5EC0001, active, 0x2001, len(ident), len(name))
       + name + b'\0' + ident).hex())
)",
                  {name, hex(id), std::to_string(active)});
}

Bytes identifier(size_t n, unsigned char seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(seed + i);
    return b;
}

class Thl : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.file("zt_has.thl");
        write_file(path_, {});
        chmod(path_.c_str(), 0444);
        setenv("ZTSEC_TESTING_THL_FILE", path_.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZTSEC_TESTING_THL_FILE"); }

    int store(const std::string &name, const Bytes &id, unsigned int method = SEC_HOSTID_RSA512)
    {
        sec_host_token_t token = nullptr;
        EXPECT_EQ(0, sec_create_host_token(name.c_str(), static_cast<int>(id.size()), id.data(),
                                           method, &token));
        const int rc = sec_store_host_token(name.c_str(), token);
        if (rc != 0)
            failure_ = current_error();
        sec_release_host_token(&token);
        return rc;
    }
    // The identifier the list holds for the name, or "" when the lookup fails.
    std::string lookup(const std::string &name)
    {
        sec_host_token_t token = nullptr;
        if (sec_get_host_token(name.c_str(), &token) != 0)
            return "";
        const std::string key =
            hex(static_cast<unsigned char *>(token->value) + 8, size_t(token->length) - 8);
        sec_release_host_token(&token);
        return key;
    }
    std::string file_hex() const { return hex(read_file(path_)); }
    mode_t mode() const
    {
        struct stat st;
        stat(path_.c_str(), &st);
        return st.st_mode & 07777;
    }

    TempDir dir_;
    std::string path_;
    Error failure_;
};

TEST_F(Thl, StoreAppendsTheRecordAndReusesItsSlot)
{
    const Bytes first = identifier(69, 0x10);
    ASSERT_EQ(0, store("nodeA", first)) << failure_.text;
    EXPECT_EQ(103u, read_file(path_).size());
    EXPECT_EQ(python_record("nodeA", first), run_text({"xxd", "-p", "-c", "256", path_}));
    EXPECT_EQ(0444u, mode());
    EXPECT_EQ(hex(first), lookup("nodeA"));

    // The same length again: the slot is reused and the list does not grow.
    const Bytes second = identifier(69, 0x80);
    ASSERT_EQ(0, store("nodeA", second));
    EXPECT_EQ(python_record("nodeA", second), file_hex());
    EXPECT_EQ(hex(second), lookup("nodeA"));

    // A longer one: the old slot is struck out, the new record appended.
    const Bytes third = identifier(77, 0x40);
    ASSERT_EQ(0, store("nodeA", third));
    const std::string file = file_hex();
    ASSERT_EQ(2u * (103 + 29 + 5 + 77), file.size());
    EXPECT_EQ("00000067" "00000000" "c5ec0001" "00000001" + std::string(2 * (103 - 16), '0'),
              file.substr(0, 2 * 103));
    EXPECT_EQ(python_record("nodeA", third), file.substr(2 * 103));
    EXPECT_EQ(hex(third), lookup("nodeA"));
    EXPECT_EQ(0444u, mode());
}

TEST_F(Thl, RemovedHostIsNotFoundAndComesBackAppended)
{
    const Bytes id = identifier(69, 1);
    ASSERT_EQ(0, store("nodeA", id));
    ASSERT_EQ(0, store("nodeB", identifier(69, 2)));
    ASSERT_EQ(0, sec_delete_host_token("nodeA"));
    // Deactivated in place, its bytes intact.
    EXPECT_EQ(python_record("nodeA", id, 1), file_hex().substr(0, 2 * 103));
    sec_host_token_t token = nullptr;
    EXPECT_MSS_FAIL(sec_get_host_token("nodeA", &token), SEC_S_HOST_ERR, "2650-949");
    EXPECT_MSS_FAIL(sec_delete_host_token("nodeA"), SEC_S_HOST_ERR, "2650-949");
    EXPECT_NE("", lookup("nodeB"));
    ASSERT_EQ(0, store("nodeA", id));
    EXPECT_EQ(3u * 103, read_file(path_).size());
    EXPECT_EQ(hex(id), lookup("nodeA"));
    EXPECT_EQ("", lookup("nodea")); // names compare exactly
}

TEST_F(Thl, DamagedListsAndMissingFiles)
{
    // A record whose size field says 20.
    write_file(path_, unhex("00000014" "00000014" "c5ec0001" "00000002" "00000000"));
    sec_host_token_t token = nullptr;
    EXPECT_MSS_FAIL(sec_get_host_token("nodeA", &token), MSS_S_FILE_BAD, "2650-959");
    // A slot that claims more bytes than the file has.
    write_file(path_, unhex("7fffffff00"));
    EXPECT_MSS_FAIL(sec_get_host_token("nodeA", &token), MSS_S_FILE_BAD, "2650-959");
    // A record whose name and identifier overrun its length.
    Bytes bad = unhex(python_record("nodeA", identifier(69, 1)));
    bad[27] = 0x60; // thl_namelen 96
    write_file(path_, bad);
    EXPECT_MSS_FAIL(sec_get_host_token("nodeA", &token), MSS_S_FILE_BAD, "2650-959");

    unlink(path_.c_str());
    EXPECT_MSS_FAIL(sec_get_host_token("nodeA", &token), MSS_S_FILE_BAD, "2650-958");
    EXPECT_EQ(MSS_S_FILE_BAD, store("nodeA", identifier(69, 1)));
    EXPECT_NE(std::string::npos, failure_.text.find("2650-958")) << failure_.text;
    EXPECT_EQ(1, sec__test_file_and_size(path_.c_str()));
    write_file(path_, {});
    EXPECT_EQ(MSS_S_FILE_BAD, sec__test_file_and_size(path_.c_str()));
    EXPECT_MSS_FAIL(sec_store_host_token("", nullptr), SEC_S_ARGS_ERR, "2650-951");
}

TEST_F(Thl, LookupGivesUpOnAHeldLock)
{
    ASSERT_EQ(0, store("nodeA", identifier(69, 1)));
    LockHolder holder(path_, true);
    ASSERT_TRUE(holder.held());
    sec_host_token_t token = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_MSS_FAIL(sec_get_host_token("nodeA", &token), MSS_S_LOCK, "2650-978");
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.9); // it waited, and gave up while the lock was still held
}

TEST_F(Thl, ConcurrentWritersLoseNoHost)
{
    // Each change replaces the file: a writer that waited on the old one must notice.
    std::vector<pid_t> writers;
    for (int w = 0; w < 6; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 5; ++i) {
                const std::string name = "host" + std::to_string(w) + "-" + std::to_string(i);
                if (store(name, identifier(69, static_cast<unsigned char>(w * 16 + i))) != 0) {
                    fprintf(stderr, "%s: %s\n", name.c_str(), failure_.text.c_str());
                    _exit(1);
                }
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < 6; ++w)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(hex(identifier(69, static_cast<unsigned char>(w * 16 + i))),
                      lookup("host" + std::to_string(w) + "-" + std::to_string(i)));
    EXPECT_EQ(30u * (29 + 7 + 69), read_file(path_).size());
}

void kill_before_rename(int stage)
{
    if (stage == 1)
        raise(SIGKILL);
}

TEST_F(Thl, WriterKilledBeforeItsRenameLeavesTheOldList)
{
    ASSERT_EQ(0, store("nodeA", identifier(69, 1)));
    const std::string before = file_hex();
    const pid_t child = fork();
    if (child == 0) {
        zt::has::replace_hook = kill_before_rename;
        store("nodeB", identifier(69, 2));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(before, file_hex());
    EXPECT_EQ("", lookup("nodeB"));
    ASSERT_EQ(0, store("nodeB", identifier(69, 2))); // and the list still takes changes
}

// The converters are opened once per process, so the ISO-8859-1 case runs in a new
// process of this program (a forked one would keep the parent's converters).
TEST(Iso88591, Child)
{
    const char *path = getenv("HAS_ISO_CHILD");
    if (path == nullptr)
        GTEST_SKIP() << "runs in a new process of NameInIso88591IsStoredInUtf8";
    ASSERT_NE(nullptr, setlocale(LC_ALL, "en_US.ISO-8859-1"))
        << "en_US.ISO-8859-1 not under LOCPATH=" << (getenv("LOCPATH") ?: "");
    setenv("ZTSEC_TESTING_THL_FILE", path, 1);
    const Bytes id = identifier(69, 9);
    sec_host_token_t token = nullptr;
    ASSERT_EQ(0, sec_create_host_token("x", 69, id.data(), SEC_HOSTID_RSA512, &token));
    ASSERT_EQ(0, sec_store_host_token("h\xe9te-\xc5", token));
    sec_release_host_token(&token);
    ASSERT_EQ(0, sec_get_host_token("h\xe9te-\xc5", &token)); // found under its local name
    sec_release_host_token(&token);
}

TEST_F(Thl, NameInIso88591IsStoredInUtf8)
{
    const char latin1[] = "h\xe9te-\xc5";
    const Bytes expected = run({"iconv", "-f", "ISO-8859-1", "-t", "UTF-8"},
                               Bytes(latin1, latin1 + strlen(latin1)));
    const pid_t child = fork();
    if (child == 0) {
        setenv("HAS_ISO_CHILD", path_.c_str(), 1);
        execl("/proc/self/exe", "has_thl_test", "--gtest_filter=Iso88591.Child",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Bytes file = read_file(path_);
    ASSERT_GE(file.size(), 28 + expected.size());
    EXPECT_EQ(hex(expected), hex(Bytes(file.begin() + 28, file.begin() + 28 + static_cast<long>(expected.size()))));
    EXPECT_EQ(expected.size(), static_cast<size_t>(zt::has::load_be32(file.data() + 24)));
}

} // namespace
