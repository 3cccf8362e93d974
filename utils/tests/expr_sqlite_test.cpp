// The evaluator against SQLite: random rows of 32-bit, 64-bit, float and string columns
// go into an in-memory SQLite table and into value arrays of both forms; every generated
// expression must select exactly the rows that SQLite's WHERE selects, in both forms.
#include <sqlite3.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_gen.h"

using namespace expr_gen;

namespace {

constexpr int kRows = 3000;
constexpr int kExpressions = 600;

class Db {
public:
    Db()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        exec("PRAGMA case_sensitive_like = ON");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER, w INTEGER, f REAL, s TEXT, "
             "g REAL)");
    }
    ~Db() { sqlite3_close(db_); }
    void exec(const char *sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    void insert(const std::vector<RowData> &rows)
    {
        exec("BEGIN");
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr), SQLITE_OK);
        for (size_t i = 0; i < rows.size(); ++i) {
            const RowData &r = rows[i];
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i));
            sqlite3_bind_int(st, 2, r.a);
            sqlite3_bind_int(st, 3, r.b);
            sqlite3_bind_int(st, 4, r.c);
            sqlite3_bind_int64(st, 5, r.w);
            sqlite3_bind_double(st, 6, r.f);
            sqlite3_bind_text(st, 7, r.s.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 8, r.g);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
    }

    // The ids of the rows the WHERE clause selects; false when SQLite refuses the text.
    bool select(const std::string &where, std::set<int> &ids)
    {
        std::string q = "SELECT id FROM t WHERE " + where;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return false;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            ids.insert(sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
        return rc == SQLITE_DONE;
    }

private:
    sqlite3 *db_ = nullptr;
};

TEST(AgainstSqlite, GeneratedExpressionsSelectTheSameRowsInBothForms)
{
    std::mt19937_64 rng(20240611);
    std::vector<RowData> data;
    std::vector<expr_test::Row> rows;
    for (int i = 0; i < kRows; ++i) {
        data.push_back(random_row(rng));
        rows.push_back(layout(data.back()));
    }
    Db db;
    db.insert(data);

    Generator gen(7, true);
    int selective = 0; // expressions that select some rows but not all
    for (int e = 0; e < kExpressions; ++e) {
        Text t = gen.boolean(3);
        std::set<int> expected;
        ASSERT_TRUE(db.select(t.sql, expected)) << t.sql;
        void *pm = nullptr, *cl = nullptr;
        ASSERT_EQ(cu_comp_expr_1(t.ours.c_str(), 0, validate, nullptr, &pm), 0) << t.ours;
        ASSERT_EQ(cu_comp_expr_1(t.ours.c_str(), CU_EXPR_CLIENT_FORM, validate, nullptr, &cl), 0) << t.ours;
        std::set<int> got_pm, got_cl;
        for (int i = 0; i < kRows; ++i) {
            const expr_test::Row &row = rows[i];
            int tp = -1, tc = -1;
            ASSERT_EQ(cu_exec_expr_1(pm, CU_EXPR_BASE_ADDR, row.pmsg(), row.count(), &tp, row.base()), 0) << t.ours;
            ASSERT_EQ(cu_exec_expr_1(cl, CU_EXPR_CLIENT_FORM, row.client(), row.count(), &tc), 0) << t.ours;
            if (tp)
                got_pm.insert(i);
            if (tc)
                got_cl.insert(i);
        }
        cu_free_expr_1(pm, 0);
        cu_free_expr_1(cl, 0);
        EXPECT_EQ(got_pm, expected) << t.ours << "\n" << t.sql;
        EXPECT_EQ(got_cl, got_pm) << t.ours;
        if (!expected.empty() && expected.size() < static_cast<size_t>(kRows))
            ++selective;
    }
    // The generator must produce expressions that tell rows apart.
    EXPECT_GT(selective, kExpressions / 3);
}

} // namespace
