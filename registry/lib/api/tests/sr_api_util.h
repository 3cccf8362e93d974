// Helpers of the function interface's tests: a tree opened for one test and a small
// table (key k, text name, number n) driven only through the sr_* functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sr_api.h>

#include "sr_people.h"
#include "sr_test_util.h"
#include "sr_values_util.h"

namespace srapi {

// A tree for the scope of a test.
class Tree {
public:
    Tree() { EXPECT_EQ(sr_open_tree(&handle_, 0, 0), SR_SUCCESS); }
    ~Tree() { sr_close_tree(handle_); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    sr_opaque_handle_t operator*() const { return handle_; }

private:
    sr_opaque_handle_t handle_ = 0;
};

// Creates the table `name` with the columns k (ZT_UINT64, the key), name (ZT_CHAR_PTR)
// and n (ZT_INT32).
inline int createPeople(sr_opaque_handle_t tree, const char *name, sr_opaque_handle_t *out)
{
    sr_column_t columns[3];
    peopleColumns(columns);
    return sr_create_table(tree, name, columns, 3, out);
}

inline int addPerson(sr_opaque_handle_t table, zt_uint64_t k, const char *name, zt_int32_t n)
{
    zt_value_t key = srtest::u64(k), text = srtest::ptr(name), number = srtest::i32(n);
    zt_value_t *values[] = {&key, &text, &number};
    zt_data_type_t types[] = {ZT_UINT64, ZT_CHAR_PTR, ZT_INT32};
    return sr_add_row(table, peopleColumnNames, values, types, 3);
}

// The table's row count, or -1 when its metadata cannot be read.
inline long rowCount(sr_opaque_handle_t table)
{
    sr_table_metadata_t *metadata = nullptr;
    if (sr_get_table_metadata(table, 0, &metadata) != SR_SUCCESS || !metadata)
        return -1;
    long rows = metadata->number_of_rows;
    sr_free_table_metadata(metadata);
    return rows;
}

// The text field `column` of the row with key k ("<code N>" on failure).
inline std::string textOf(sr_opaque_handle_t table, zt_uint64_t k, const char *column)
{
    zt_value_t out{};
    int rc = sr_get_field_by_key(table, srtest::u64(k), ZT_UINT64, column, &out);
    if (rc != SR_SUCCESS)
        return "<code " + std::to_string(rc) + ">";
    std::string text = out.ptr_char ? out.ptr_char : "<null>";
    std::free(out.ptr_char);
    return text;
}

} // namespace srapi
