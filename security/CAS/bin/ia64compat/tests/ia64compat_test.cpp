// The compatibility shim: the decision by machine name and cpuinfo, the direct call, and
// the shared-memory path over a segment made here in the compatibility daemon's layout
// (consistent snapshots, short buffers, a writer at work, one that never finishes, and
// items that point outside the area).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <ia64compat.h>

namespace {

// mkstemp replaces the X's in name with a unique suffix and creates the file, so tests running
// side by side do not collide. The caller unlinks the returned path.
std::string temp_file(const std::string &text)
{
    char name[] = "/tmp/ia64compat.XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    return name;
}

struct Decision {
    const char *machine;
    const char *cpuinfo; // null: no file
    int expected;
};

TEST(Init, TheWorkaroundOnlyForIa64In32BitMode)
{
    // Each row that expects 0 breaks one condition: the machine name, the third word, the line
    // count, the spacing, the name's length or the file's presence. "arch:IA-64" fails because
    // sscanf sees one word instead of three.
    const Decision cases[] = {
        {"i686", "processor : 0\nvendor : Intel\narch : IA-64\n", 1},
        {"i386", "a\nb\narch   :   IA-64   and more\n", 1}, // three words are enough
        {"i786", "a\nb\narch : IA-64\n", 1},
        {"x86_64", "a\nb\narch : IA-64\n", 0},
        {"i686", "a\nb\narch : IA-32\n", 0},
        {"i686", "a\narch : IA-64\n", 0}, // the third line is missing
        {"i686", "a\nb\narch:IA-64\n", 0},
        {"i68", "a\nb\narch : IA-64\n", 0},
        {"i686", nullptr, 0},
    };
    for (const Decision &c : cases) {
        const std::string file = c.cpuinfo ? temp_file(c.cpuinfo) : "/nonexistent/cpuinfo";
        EXPECT_EQ(ia64compat_needs_workaround(c.machine, file.c_str()), c.expected)
            << c.machine << " " << (c.cpuinfo ? c.cpuinfo : "(none)");
        if (c.cpuinfo)
            unlink(file.c_str());
    }
    EXPECT_EQ(ia64compat_init(), 0); // this host is no IA-64 machine
    EXPECT_EQ(ia64_syscall_workaround, 0);
}

TEST(Direct, IsTheInterfaceListOfIoctl)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    char a[4096] = {}, b[4096] = {};
    ifconf mine = {}, theirs = {};
    // Both requests get the same room, so equal lengths and bytes show that the shim passes the
    // call through unchanged.
    mine.ifc_len = theirs.ifc_len = sizeof a;
    mine.ifc_buf = a;
    theirs.ifc_buf = b;
    ASSERT_EQ(ia64compat_SIOCGIFCONF(s, SIOCGIFCONF, &mine), 0);
    ASSERT_EQ(ioctl(s, SIOCGIFCONF, &theirs), 0);
    EXPECT_EQ(mine.ifc_len, theirs.ifc_len);
    EXPECT_EQ(mine.ifc_len % int(sizeof(ifreq)), 0); // records of this host's size
    EXPECT_EQ(memcmp(a, b, size_t(mine.ifc_len)), 0);
    close(s);
}

// A compatibility area of one slot and its data, attached as the shim attaches it.
class Area : public ::testing::Test {
protected:
    void SetUp() override
    {
        key_file_ = temp_file("");
        // ftok builds the key from the file's identity, so the file must exist until the shim has
        // opened the area. IPC_EXCL makes the set-up fail rather than reuse a segment left under
        // the same key.
        id_ = shmget(ftok(key_file_.c_str(), IA64COMPAT_PROJECT), 4096, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id_, 0);
        // This mapping is writable and plays the daemon; shm_base below is a second, read-only
        // mapping of the same segment, so changes made through slot_ are seen by the shim at once.
        base_ = static_cast<unsigned char *>(shmat(id_, nullptr, 0));
        slot_ = reinterpret_cast<shm_struct_ent *>(base_);
        memset(base_, 0, 4096);
        // The records are the bytes 1 to 80, none of them zero, so a byte that was not copied
        // stands out against a zeroed buffer.
        for (int i = 0; i < 80; ++i)
            base_[128 + i] = static_cast<unsigned char>(i + 1);
        const int32_t length = 80;
        // Item 0 starts at byte 112, right behind the slot, and holds the list length; item 1
        // starts at byte 128.
        memcpy(base_ + 112, &length, 4);
        // Equal words mark the slot as complete. Tests that need a writer at work change only
        // seq1.
        slot_->seq1 = slot_->seq2 = 5;
        slot_->offset[0] = 112;
        slot_->datalen[0] = 4;
        slot_->offset[1] = 128;
        slot_->datalen[1] = 80;
        shm_base = ia64compat_shm_open(key_file_.c_str(), IA64COMPAT_PROJECT, &shm_size);
        ASSERT_NE(shm_base, nullptr);
        EXPECT_EQ(shm_size, 4096u);
        ia64_syscall_workaround = 1;
    }
    // Both mappings are detached and the segment removed, since System V segments outlive the
    // process otherwise. The globals go back to their defaults so that later tests take the direct
    // path with the usual time limit.
    void TearDown() override
    {
        ia64_syscall_workaround = 0;
        shmdt(shm_base);
        shm_base = nullptr;
        shmdt(base_);
        shmctl(id_, IPC_RMID, nullptr);
        unlink(key_file_.c_str());
        ia64compat_give_up_ms = 10000;
    }
    int list(char *buffer, int size, int *length)
    {
        ifconf ifc = {};
        ifc.ifc_len = size;
        ifc.ifc_buf = buffer;
        // Socket -1 would make a real ioctl fail, so a result of 0 proves that the list came from
        // the area.
        const int rc = ia64compat_SIOCGIFCONF(-1, SIOCGIFCONF, &ifc);
        *length = ifc.ifc_len;
        return rc;
    }
    std::string key_file_;
    int id_ = -1;
    unsigned char *base_ = nullptr;
    shm_struct_ent *slot_ = nullptr;
};

TEST_F(Area, ConsistentSnapshotFillsTheCallersBuffer)
{
    char buf[200] = {};
    int length = 0;
    ASSERT_EQ(list(buf, sizeof buf, &length), 0);
    EXPECT_EQ(length, 80);
    EXPECT_EQ(memcmp(buf, base_ + 128, 80), 0);
    // The buffer has room for 200 bytes but only 80 are published; byte 80 staying zero shows that
    // the copy stops at datalen.
    EXPECT_EQ(buf[80], 0);
}

TEST_F(Area, ShortBufferGetsTheFirstBytesAndNoLongerLength)
{
    // One byte more than the size passed on acts as a guard: it must still be zero after the copy.
    char buf[41] = {};
    int length = 0;
    ASSERT_EQ(list(buf, 40, &length), 0);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(memcmp(buf, base_ + 128, 40), 0);
    EXPECT_EQ(buf[40], 0);
}

TEST_F(Area, TheDaemonsResultAndErrnoAreTheCallers)
{
    // The snapshot itself succeeds here; the -1 and ENODEV are contents of the slot handed
    // through.
    slot_->return_code = -1;
    slot_->return_errno = ENODEV;
    char buf[200];
    int length = 0;
    errno = 0;
    EXPECT_EQ(list(buf, sizeof buf, &length), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(Area, SlotBeingUpdatedIsReadOnceTheWriterIsDone)
{
    // With seq1 at 6 and seq2 still 5, attempts fail and the reader sleeps 10 ms between them,
    // while the writer waits 50 ms.
    slot_->seq1 = 6; // the writer has begun
    std::thread writer([this] {
        usleep(50000);
        base_[128] = 0x77;
        // The release store publishes the new record byte before seq2 matches seq1, so a reader
        // that sees 6 in both words also sees 0x77.
        __atomic_store_n(&slot_->seq2, 6u, __ATOMIC_RELEASE);
    });
    char buf[200] = {};
    int length = 0;
    EXPECT_EQ(list(buf, sizeof buf, &length), 0);
    writer.join();
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x77); // what the finished writer left
}

TEST_F(Area, AWriterThatNeverFinishesIsGivenUp)
{
    // seq1 is 9 and seq2 stays 5, so no snapshot can ever count; the limit of 100 ms keeps the
    // test short.
    slot_->seq1 = 9;
    ia64compat_give_up_ms = 100;
    char buf[200];
    int length = 0;
    errno = 0;
    EXPECT_EQ(list(buf, sizeof buf, &length), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(Area, ItemsOutsideTheAreaAreNotCopied)
{
    // 4090 itself lies inside the 4096-byte segment, so this exercises the check on the remaining
    // bytes, not the one on the offset.
    slot_->offset[1] = 4090; // 80 bytes from here run past the segment
    char buf[200];
    int length = 0;
    errno = 0;
    EXPECT_EQ(list(buf, sizeof buf, &length), -1);
    EXPECT_EQ(errno, EFAULT);
    // Starting from 1 rather than 0 makes an unwanted write of the slot's zero result visible.
    int rc = 1, err = 1;
    EXPECT_EQ(ia64compat_shm_read(1, &rc, &err, 0), 0); // no such function: nothing done
    EXPECT_EQ(rc, 1);
}

} // namespace
