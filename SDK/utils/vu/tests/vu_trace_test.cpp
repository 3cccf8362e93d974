// The trace component "_VUA": with its "Info" category on, each call records its entry
// and its exit id (with the result or data), read back from the trace file by the
// trace facility's independent Python reader. Runs in a child so that the process's
// trace settings stay its own.
#include <sys/wait.h>
#include <unistd.h>

#include <tr_trace.h>

#include "vu_test_util.h"

using namespace vutest;

namespace {

TEST(Trace, EntryAndExitRecordsOfEachCall)
{
    TempDir dir;
    const std::string file = dir / "trace";
    pid_t pid = fork();
    if (pid == 0) {
        if (tr_set_filename_1(file.c_str()) || tr_set_trace_levels_1("_VUA:Info=1"))
            _exit(2);
        vu_object_t objects[] = {{VU_OBJ_FILE, 1, "%s/one"}};
        vu_handle_t h = nullptr;
        if (vu_init_1(objects, 1, "%s/versions", 0, &h, dir.path().c_str()) || vu_detail[1] != 1)
            _exit(3);
        zt_uint32_t n = 0;
        vu_version_t v = 0;
        vu_get_num_objects_1(h, &n);
        vu_get_object_version_1(h, 5, &v);
        vu_term_1(h);
        tr_flush_1();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string ids = run("cd '" + sourceDir() + "/trace/tests' && python3 -c 'import sys, trfile; "
                          "h, recs = trfile.ring(trfile.read(sys.argv[1])); "
                          "print(\" \".join(str(r.trace_id) for r in recs if r.component == \"_VUA\"))' '" +
                          file + "'");
    // init 0/1, count 25/26, unknown object 16/18 (its failure exit), term 2/3.
    EXPECT_EQ(ids, "0 1 25 26 16 18 2 3\n");
}

} // namespace
