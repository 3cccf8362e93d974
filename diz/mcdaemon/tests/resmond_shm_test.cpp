// The managers' segments in process over the test class database (TestRM observes Count
// and Level): page 0 as shmzone.py reads it through shmat, the key file, the take-over of
// a previous daemon's segments with each reason to refuse one, the housekeeping check of
// the red zone, and the growth after an exhaustion report.
#include <string.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "resmond_cdb.h"
#include "resmond_globals.h"
#include "resmond_rm.h"
#include "resmond_test_util.h"
#include "rm_def.h"
#include "zt_log_listener.h"

namespace {

const std::string kCdb = "/tmp/rsmshm.cdb";
const std::string kKey = "/var/zt/IW/lck/mc/RMTestRMSHM";

std::string shmzone(int id)
{
    return rsmtest::output_of("python3 " + rsmtest::source_dir() + "/diz/mcdaemon/tests/shmzone.py " +
                              std::to_string(id));
}

bool segment_exists(int id)
{
    shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) == 0;
}

std::string records(ZtLogListener &l)
{
    std::string all;
    for (const std::string &r : l.drain())
        all += r + "\n";
    return all;
}

class Shm : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *d : {"/var/zt", "/var/zt/IW", "/var/zt/IW/lck", "/var/zt/IW/lck/mc", "/var/zt/IW/log",
                              "/var/zt/IW/log/mc"})
            mkdir(d, 0755);
        strcpy(cluster_id, "IW");
        strcpy(cluster_name, "IW");
        resmond_pagesize = sysconf(_SC_PAGESIZE);
        shm_alloc_size = 0;
        // The definition binds TestClass (its classes' Count and Level) to TestRM.
        mkdir("/usr/sbin/kestiv/cfg", 0755);
        mkdir(diz_rmdef_dir, 0755);
        std::ofstream(std::string(diz_rmdef_dir) + "/TestRM.mdef")
            << "ResourceManager\n\tClassKey=1\n\tStartCommand=/bin/false\n\tStopCommand=/bin/true\n\tStartTime=30\n";
        rsm_cdb_unload();
        ASSERT_EQ(rsmtest::write_test_cdb(kCdb), 0);
        const std::string image = rsmtest::read_all(kCdb);
        ASSERT_EQ(rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), kCdb.c_str()), 0);
        rm = rsm_manager(cdbi_get_rm_id("TestRM"));
        ASSERT_NE(rm, nullptr);
        ASSERT_TRUE(rm->rm_conn_flags & RSM_RM_OBSERVED);
        unlink(kKey.c_str());
        chdir("/tmp");
    }
    void TearDown() override
    {
        while (seg_ctrl_list != nullptr)
            shm_del_shm_seg(seg_ctrl_list, 0);
        for (int id : stray)
            shmctl(id, IPC_RMID, nullptr);
    }
    // Forgets the segments as a daemon that ends does, leaving them and their key files.
    void forget()
    {
        while (rsm_shm_seg *s = seg_ctrl_list) {
            seg_ctrl_list = s->next;
            s->rm->rm_conn->seg = nullptr;
            s->rm->rm_shm_id = -1;
            stray.push_back(s->id);
            free(s);
        }
        rm->rm_conn->shm_size = 0;
    }
    rsrc_mgr_ctrl_t *rm = nullptr;
    std::vector<int> stray;
};

TEST_F(Shm, ANewSegmentHasItsRedZoneAndKeyFile)
{
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    EXPECT_EQ(shm_new_segment, 1);
    const int id = rm->rm_shm_id;
    shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, static_cast<size_t>(32 * resmond_pagesize));
    EXPECT_EQ(ds.shm_perm.uid, 0u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    const std::string zone = shmzone(id);
    EXPECT_NE(zone.find("magic DIZ Shared Memory Magic String! nul\n"), std::string::npos) << zone;
    EXPECT_NE(zone.find("word 0x30303032\ncluster IW\nmanager TestRM\npadding clean\nzero 0\n"), std::string::npos)
        << zone;
    const long first = (resmond_pagesize - 552) / 4;
    EXPECT_NE(zone.find("countdown " + std::to_string(first) + "..1 ok"), std::string::npos) << zone;
    struct stat st;
    ASSERT_EQ(stat(kKey.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(rsmtest::read_all(kKey), std::to_string(id) + " " + std::to_string(32 * resmond_pagesize) + "\n");

    // The manager's answers: none asks for nothing new; its own identifier agrees; another
    // one removes the daemon's segment.
    EXPECT_EQ(shm_get_shm_seg(rm, -1), 0);
    EXPECT_EQ(shm_new_segment, 0);
    EXPECT_EQ(shm_get_shm_seg(rm, id), 0);
    EXPECT_EQ(shm_get_shm_seg(rm, id + 1), -1);
    EXPECT_FALSE(segment_exists(id));
    EXPECT_NE(access(kKey.c_str(), F_OK), 0);
    EXPECT_EQ(shm_get_shm_seg(rm, id), -1);
}

TEST_F(Shm, ACleanedUpConnectionKeepsTheSizeAndExhaustionGrowsIt)
{
    const uint32_t step = static_cast<uint32_t>(32 * resmond_pagesize);
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    shm_update_seg_size(rm);
    shm_del_shm_seg(rm->rm_conn->seg, 1);
    EXPECT_EQ(rsmtest::read_all(kKey), "-1 " + std::to_string(2 * step) + "\n");
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    shmid_ds ds;
    ASSERT_EQ(shmctl(rm->rm_shm_id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 2 * step);
    shm_update_seg_size(rm);
    shm_del_shm_seg(rm->rm_conn->seg, 1);
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    ASSERT_EQ(shmctl(rm->rm_shm_id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 3 * step);
}

// A restarted daemon's take-over, one key file a row.
TEST_F(Shm, TakeOverTakesOnlyWhatPassesEveryCheck)
{
    // The segment of a running manager is taken over with its identifier.
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    const int id = rm->rm_shm_id;
    forget();
    shm_reclaim_shm_segs();
    EXPECT_EQ(rm->rm_shm_id, id);
    EXPECT_EQ(shm_get_shm_seg(rm, id), 0);
    EXPECT_EQ(access(kKey.c_str(), F_OK), 0);

    // A size alone is remembered and the file goes.
    forget();
    mk_key_file(kKey.c_str(), "-1 65536\n");
    shm_reclaim_shm_segs();
    EXPECT_NE(access(kKey.c_str(), F_OK), 0);
    EXPECT_EQ(rm->rm_shm_id, -1);
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    shmid_ds ds;
    ASSERT_EQ(shmctl(rm->rm_shm_id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 65536u);

    // A segment with a second process attached stays, unused; its key file goes.
    const int busy = rm->rm_shm_id;
    forget();
    void *a = shmat(busy, nullptr, SHM_RDONLY);
    void *b = shmat(busy, nullptr, SHM_RDONLY);
    shm_reclaim_shm_segs();
    EXPECT_EQ(rm->rm_shm_id, -1);
    EXPECT_TRUE(segment_exists(busy));
    EXPECT_NE(access(kKey.c_str(), F_OK), 0);
    shmdt(a);
    shmdt(b);

    // A manager no longer in the database: its sound segment is removed.
    const std::string gone = "/var/zt/IW/lck/mc/RMGoneRMSHM";
    const int other = shmget(IPC_PRIVATE, 32 * resmond_pagesize, IPC_CREAT | IPC_EXCL | 0660);
    ASSERT_GE(other, 0);
    stray.push_back(other);
    auto *page = static_cast<uint8_t *>(shmat(other, nullptr, 0));
    shm_write_red_zone(page, "GoneRM");
    shmdt(page);
    mk_key_file(gone.c_str(), (std::to_string(other) + " 131072\n").c_str());
    shm_reclaim_shm_segs();
    EXPECT_FALSE(segment_exists(other));
    EXPECT_NE(access(gone.c_str(), F_OK), 0);

    // A key file someone else may write is not believed.
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    const int mine = rm->rm_shm_id;
    forget();
    chmod(kKey.c_str(), 0666);
    shm_reclaim_shm_segs();
    EXPECT_EQ(rm->rm_shm_id, -1);
    EXPECT_NE(access(kKey.c_str(), F_OK), 0);
    EXPECT_TRUE(segment_exists(mine));
}

// The housekeeping check: one changed byte of the padding after the cluster identifier.
TEST_F(Shm, ADamagedRedZoneIsDumpedOnce)
{
    ZtLogListener log;
    ASSERT_EQ(shm_get_shm_seg(rm, -1), 0);
    const int id = rm->rm_shm_id;
    shm_chk_shm_segs();
    EXPECT_EQ(records(log).find("RESMOND_2610_114_ER"), std::string::npos);
    auto *page = static_cast<uint8_t *>(shmat(id, nullptr, 0));
    page[36 + 10] = 'x';
    shmdt(page);
    EXPECT_NE(shmzone(id).find("padding dirty"), std::string::npos);
    const std::string before = rsmtest::output_of("ls /tmp | grep '^rzdump.RMTestRM.' | wc -l");
    shm_chk_shm_segs();
    shm_chk_shm_segs();
    const std::string text = records(log);
    EXPECT_NE(text.find("RESMOND_2610_114_ER"), std::string::npos) << text;
    EXPECT_EQ(text.find("RESMOND_2610_114_ER"), text.rfind("RESMOND_2610_114_ER")) << text;
    EXPECT_EQ(std::stoi(rsmtest::output_of("ls /tmp | grep '^rzdump.RMTestRM.' | wc -l")), std::stoi(before) + 1);
    const std::string dump = rsmtest::output_of("ls /tmp/rzdump.RMTestRM.* | tail -1");
    struct stat st;
    ASSERT_EQ(stat(dump.substr(0, dump.size() - 1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, resmond_pagesize);
    EXPECT_TRUE(rm->rm_conn->seg->flags & RSM_SEG_DAMAGED);
}

// The red zone check itself, one damaged field a row.
TEST_F(Shm, EveryFieldOfPageZeroCounts)
{
    std::vector<uint8_t> page(static_cast<size_t>(resmond_pagesize));
    const struct {
        size_t at;
        const char *why;
    } rows[] = {{0, "magic"}, {31, "magic's NUL"}, {33, "version word"}, {37, "cluster identifier"},
                {200, "cluster padding"}, {300, "manager padding"}, {549, "zero word"}, {552, "first count"},
                {page.size() - 4, "last count"}};
    shm_write_red_zone(page.data(), "TestRM");
    EXPECT_EQ(check_red_zone(page.data(), "TestRM"), 1);
    EXPECT_EQ(check_red_zone(page.data(), "TestRM2"), 0);
    for (const auto &r : rows) {
        shm_write_red_zone(page.data(), "TestRM");
        page[r.at] ^= 0x41;
        EXPECT_EQ(check_red_zone(page.data(), "TestRM"), 0) << r.why;
    }
}

} // namespace
