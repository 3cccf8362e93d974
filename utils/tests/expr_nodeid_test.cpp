// __NodeID in evaluation and probing, inside the test-host harness (it reads the node id
// files): a node without an id gives code 16 and leaves the caller's error alone; once
// the id exists it is read, and kept for the life of the process.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include <cu_cluster.h>
#include <cu_error.h>
#include <cu_expr.h>

namespace {

int no_names(void *, char *, unsigned int, unsigned int, cu_validate_data_t *) { return -1; }

// Compiling clears the thread's error: the marker is set between compiling and evaluating.
int eval(const std::string &text, int *truth)
{
    void *c = nullptr;
    EXPECT_EQ(cu_comp_expr_1(text.c_str(), 0, no_names, nullptr, &c), 0) << text;
    cu_set_error_1(77, nullptr, "zt_cu.cat", 1, 1, "marker\n");
    int rc = cu_exec_expr_1(c, 0, nullptr, 0, truth);
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    EXPECT_EQ(err->cu_error_id, 77) << text; // the evaluator touches no error object
    cu_rel_error_1(err);
    cu_free_expr_1(c, 0);
    return rc;
}

// Both copies of the node id, as the identity files hold them.
void write_node_id(zt_uint64_t id)
{
    for (const char *path : {"/etc/zt_node_id", "/var/zt/cfg/zt_node_id"}) {
        FILE *f = fopen(path, "w");
        ASSERT_NE(f, nullptr) << path;
        fprintf(f, "%016llx\n\n# This first line of this file contains the KESTIV node id of this\n"
                   "# machine.  Please do not delete or modify it.\n",
                static_cast<unsigned long long>(id));
        fclose(f);
    }
}

TEST(NodeId, ReadOnceWhenItExists)
{
    ASSERT_EQ(system("rm -rf /var/zt/* /etc/zt_node_id && mkdir -p /var/zt/cfg /var/zt/lck"), 0);
    int truth = -1;
    EXPECT_EQ(eval("__NodeID == 1", &truth), 16);
    EXPECT_EQ(truth, -1);

    const zt_uint64_t id = 0x8123456789abcdefULL;
    write_node_id(id);
    char text[64];
    snprintf(text, sizeof text, "__NodeID == 0x%llx", static_cast<unsigned long long>(id));
    EXPECT_EQ(eval(text, &truth), 0);
    EXPECT_EQ(truth, 1);
    EXPECT_EQ(eval("__NodeID == 0", &truth), 0);
    EXPECT_EQ(truth, 0);
    EXPECT_EQ(eval("__NodeID > 0x8000000000000000", &truth), 0); // compared unsigned
    EXPECT_EQ(truth, 1);

    // A new id on disk is not seen: the value is the process's from its first use.
    write_node_id(42);
    EXPECT_EQ(eval(text, &truth), 0);
    EXPECT_EQ(truth, 1);

    // The special variable is probed like any other, by its id.
    void *c = nullptr;
    ASSERT_EQ(cu_comp_expr_1("__NodeID == 5 || __NodeID == 9", 0, no_names, nullptr, &c), 0);
    cu_probe_result_t *list = nullptr;
    ASSERT_EQ(cu_probe_expr_1(c, 0, static_cast<int>(0x80000000u), &list, nullptr), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->list_type, INCLUSION_LIST);
    EXPECT_EQ(list->data_type, ZT_UINT64_ARRAY);
    ASSERT_EQ(list->array.element_count, 4u);
    EXPECT_EQ(list->array.elements[0].val_uint64, 5u);
    EXPECT_EQ(list->array.elements[3].val_uint64, 9u);
    free(list);
    cu_free_expr_1(c, 0);
    cu_set_no_error_1();
}

} // namespace
