// Time per row of typical selection strings over a million rows, in both value forms,
// next to the same test written in C (the limit) and to SQLite running the same WHERE
// over the same rows in an in-memory table, with SQLite's own floor (the cost of
// reaching the columns), in one run. The sides take turns in every round; each prints
// its min/median/max over the rounds, and the ratios to C are taken round by round.
// Each side counts the rows it selects; the counts must agree.
//   cu_expr_bench [rows] [rounds]
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <cu_expr.h>
#include <zt_bench.h>
#include <zt_pmsg_value.h>

namespace {

// The columns, in variable-id order.
struct Column {
    const char *name;
    zt_data_type_t type;
};
const Column kColumns[] = {
    {"NodeNumber", ZT_INT32}, {"State", ZT_INT32}, {"Name", ZT_CHAR_PTR}, {"Load", ZT_FLOAT64}, {"Free", ZT_INT64},
};
constexpr unsigned kVars = sizeof kColumns / sizeof kColumns[0];

// Callback for cu_comp_expr_1 that resolves a column name to its type and row slot. "Load", for
// example, yields ZT_FLOAT64 and id 3. The match is exact and case-sensitive; an unknown name, or
// any struct_id other than 0xFFFFFFFF, gives -1.
int validate(void *, char *name, unsigned int, unsigned int struct_id, cu_validate_data_t *out)
{
    if (struct_id != 0xFFFFFFFFu)
        return -1;
    for (unsigned i = 0; i < kVars; ++i)
        if (strcmp(kColumns[i].name, name) == 0) {
            *out = {kColumns[i].type, i};
            return 0;
        }
    return -1;
}

// The same test written as plain C over the same row, one call per row as the library
// is called: the limit of any evaluator.
using PlainTest = bool (*)(const zt_value_t *row);
// The lambda captures nothing, so it converts to a PlainTest pointer. noinline keeps the call in
// the measurement. The column macros below expand to the lambda's parameter r, so they work only
// inside PLAIN, and body must have no comma outside parentheses.
#define PLAIN(body) [](const zt_value_t *r) __attribute__((noinline)) -> bool { return body; }
#define NODE r[0].val_int32
#define STATE r[1].val_int32
#define NAME r[2].ptr_char
#define LOAD r[3].val_float64
#define FREE r[4].val_int64

// One test in several spellings. ours, sql and plain must select the same rows, because main
// compares their counts; a change to one needs the same change in the others.
struct Query {
    const char *ours, *sql;
    const char *floor; // a WHERE over the same columns that no row passes, at no cost
    PlainTest plain;
};
// Ranges include both ends, so 5..7 becomes BETWEEN 5 AND 7 and NODE >= 5 && NODE <= 7. In the
// last query a State of 2 gives 2 * 20 + 5 = 45, so a Load of 0.5 passes and 0.4 does not.
const Query kQueries[] = {
    {"NodeNumber == 3", "NodeNumber = 3", "NodeNumber IS NULL", PLAIN(NODE == 3)},
    {"NodeNumber == 3 || NodeNumber in (5..7, 9)", "NodeNumber = 3 OR NodeNumber BETWEEN 5 AND 7 OR NodeNumber = 9",
     "NodeNumber IS NULL", PLAIN(NODE == 3 || (NODE >= 5 && NODE <= 7) || NODE == 9)},
    {"Name like 'node1%' && State != 1", "Name LIKE 'node1%' AND State != 1", "Name IS NULL OR State IS NULL",
     PLAIN(strncmp(NAME, "node1", 5) == 0 && STATE != 1)},
    {"Load > 0.75 && Free < 1000000000", "Load > 0.75 AND Free < 1000000000", "Load IS NULL OR Free IS NULL",
     PLAIN(LOAD > 0.75 && FREE < 1000000000)},
    {"State in {0, 2} && (NodeNumber % 10 == 0 || Name == 'node42')",
     "State IN (0, 2) AND (NodeNumber % 10 = 0 OR Name = 'node42')",
     "State IS NULL OR NodeNumber IS NULL OR Name IS NULL",
     PLAIN((STATE == 0 || STATE == 2) && (NODE % 10 == 0 || strcmp(NAME, "node42") == 0))},
    {"NodeNumber >= 100 && NodeNumber < 200 && Load * 100 > State * 20 + 5",
     "NodeNumber >= 100 AND NodeNumber < 200 AND Load * 100 > State * 20 + 5",
     "NodeNumber IS NULL OR Load IS NULL OR State IS NULL",
     PLAIN(NODE >= 100 && NODE < 200 && LOAD * 100 > STATE * 20 + 5)},
};

// The same data in three layouts: client and pmsg for the evaluators, plain columns for binding
// into SQLite. The client slots hold pointers into strings, so strings must not grow once they are
// set, and a copied Rows would still point into the original's buffer.
struct Rows {
    size_t n;
    std::vector<zt_value_t> client;      // kVars slots per row
    std::vector<zt_pmsg_value_t> pmsg;   // the same, strings as offsets from `strings`
    std::vector<char> strings;
    std::vector<zt_int32_t> node, state;
    std::vector<double> load;
    std::vector<zt_int64_t> free_bytes;
    std::vector<size_t> name_at;
};

Rows make_rows(size_t n)
{
    Rows r;
    r.n = n;
    // A fixed seed and a fixed order of draws give the same rows on every run with the same n, so
    // results of separate runs can be compared.
    std::mt19937_64 rng(1);
    r.strings.push_back('\0'); // no name at offset 0
    for (size_t i = 0; i < n; ++i) {
        r.node.push_back(static_cast<zt_int32_t>(rng() % 1000 + 1));
        r.state.push_back(static_cast<zt_int32_t>(rng() % 4));
        r.load.push_back(static_cast<double>(rng() % 10000) / 10000.0);
        // Values reach 3999999999, beyond a signed 32-bit integer, hence the 64-bit column.
        r.free_bytes.push_back(static_cast<zt_int64_t>(rng() % 4000000000ULL));
        char name[32];
        snprintf(name, sizeof name, "node%d", r.node.back());
        // The offset is taken before the name is appended. The first name starts at 1; if it is
        // "node42", it takes 7 bytes with its terminator and the next starts at 8.
        r.name_at.push_back(r.strings.size());
        r.strings.insert(r.strings.end(), name, name + strlen(name) + 1);
    }
    r.client.resize(n * kVars);
    r.pmsg.resize(n * kVars);
    // A second loop is needed because appending to strings can move its buffer. Pointers taken in
    // the first loop could be left dangling, while offsets stay valid.
    for (size_t i = 0; i < n; ++i) {
        zt_value_t *c = &r.client[i * kVars];
        zt_pmsg_value_t *p = &r.pmsg[i * kVars];
        c[0].val_int32 = p[0].val_int32 = r.node[i];
        c[1].val_int32 = p[1].val_int32 = r.state[i];
        c[2].ptr_char = &r.strings[r.name_at[i]];
        p[2].val_anchor = {static_cast<zt_uint32_t>(r.name_at[i]), 0};
        c[3].val_float64 = p[3].val_float64 = r.load[i];
        c[4].val_int64 = p[4].val_int64 = r.free_bytes[i];
    }
    return r;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Evaluates the expression over every row; the rows selected and the time taken.
long evaluate(const Rows &r, const char *text, bool client, double &secs)
{
    void *c = nullptr;
    if (cu_comp_expr_1(text, client ? CU_EXPR_CLIENT_FORM : 0, validate, nullptr, &c) != 0) {
        fprintf(stderr, "cannot compile %s\n", text);
        exit(2);
    }
    long selected = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The pmsg form also passes the start of strings, the base its name offsets count from. truth
    // is added as a number, so the total is a row count only while it is 0 or 1.
    for (size_t i = 0; i < r.n; ++i) {
        int truth = 0, rc;
        if (client)
            rc = cu_exec_expr_1(c, CU_EXPR_CLIENT_FORM, &r.client[i * kVars], kVars, &truth);
        else
            rc = cu_exec_expr_1(c, CU_EXPR_BASE_ADDR, &r.pmsg[i * kVars], kVars, &truth, r.strings.data());
        if (rc != 0) {
            fprintf(stderr, "evaluation of %s failed with %d\n", text, rc);
            exit(2);
        }
        selected += truth;
    }
    secs = seconds_since(t0);
    cu_free_expr_1(c, 0);
    return selected;
}

// sqlite3_step reports success as SQLITE_ROW or SQLITE_DONE rather than SQLITE_OK, so all three
// pass and one helper serves every call.
void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        exit(2);
    }
}

sqlite3 *load_sqlite(const Rows &r)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(":memory:", &db), db, "open");
    // LIKE ignores ASCII case by default in SQLite; this makes it compare like the strncmp in the
    // C test.
    check(sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr), db, "pragma");
    // The columns are left without NOT NULL on purpose of the floor queries: with that constraint
    // SQLite can reduce IS NULL to a constant and never read the column. There is no index either,
    // so each WHERE scans the table.
    check(sqlite3_exec(db, "CREATE TABLE t(NodeNumber INTEGER, State INTEGER, Name TEXT, Load REAL, Free INTEGER)",
                       nullptr, nullptr, nullptr),
          db, "create");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt *st = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr), db, "prepare");
    for (size_t i = 0; i < r.n; ++i) {
        sqlite3_bind_int(st, 1, r.node[i]);
        sqlite3_bind_int(st, 2, r.state[i]);
        // SQLITE_STATIC makes SQLite use the bytes in place, so strings must stay unchanged while
        // the statement runs.
        sqlite3_bind_text(st, 3, &r.strings[r.name_at[i]], -1, SQLITE_STATIC);
        sqlite3_bind_double(st, 4, r.load[i]);
        sqlite3_bind_int64(st, 5, r.free_bytes[i]);
        check(sqlite3_step(st), db, "insert");
        // A stepped statement must be reset before its parameters can be bound again for the next
        // row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    return db;
}

long sqlite_count(sqlite3 *db, const char *where, double &secs)
{
    std::string q = std::string("SELECT count(*) FROM t WHERE ") + where;
    sqlite3_stmt *st = nullptr;
    check(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), db, q.c_str());
    auto t0 = std::chrono::steady_clock::now();
    // count(*) yields a single row, so this one step performs the entire scan. Preparing the
    // statement is not timed.
    check(sqlite3_step(st), db, q.c_str());
    long n = sqlite3_column_int64(st, 0);
    secs = seconds_since(t0);
    sqlite3_finalize(st);
    return n;
}

long plain_count(const Rows &r, PlainTest test, double &secs)
{
    long selected = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < r.n; ++i)
        selected += test(&r.client[i * kVars]);
    secs = seconds_since(t0);
    return selected;
}

} // namespace

int main(int argc, char **argv)
{
    size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    // Text that is not a number parses as 0 and ends here too. Rejecting n == 0 also protects the
    // division in per_row.
    if (n == 0 || rounds < 5) {
        fprintf(stderr, "usage: %s [rows] [rounds, at least 5]\n", argv[0]);
        return 2;
    }
    Rows rows = make_rows(n);
    sqlite3 *db = load_sqlite(rows);
    printf("load average %s\n", zt::bench::load_average().c_str());
    printf("%zu rows, %d rounds; nanoseconds per row, lower is better\n", n, rounds);
    printf("  protocol, client: cu_exec_expr_1 per row, over values in either form\n");
    printf("  C: the same test as a C function per row over the client values, the limit\n");
    printf("  SQLite: the same WHERE over the same rows in memory; floor: a WHERE over the\n");
    printf("  same columns that no row passes, SQLite's cost of reaching the values\n");
    bool agree = true;
    double worst = 0;
    // Converts seconds for a full pass into nanoseconds per row: with 1000000 rows the factor is
    // 1000, so 0.02 s becomes 20 ns.
    const double per_row = 1e9 / static_cast<double>(n);
    for (const Query &q : kQueries) {
        long got[5] = {};
        // Wraps a run so that its count lands in got[k] and its time is returned per row. run is
        // captured by value because the parameter is gone once side returns; got is captured by
        // reference and outlives the sides within this iteration.
        auto side = [&](const char *name, int k, std::function<long(double &)> run) {
            return zt::bench::Side{name, [&got, k, run, per_row] {
                                       double secs = 0;
                                       got[k] = run(secs);
                                       return secs * per_row;
                                   },
                                   {}};
        };
        // The order must agree with the k values, since the ratios below take sides[0] and
        // sides[1] as the two forms and sides[2] as C.
        std::vector<zt::bench::Side> sides = {
            side("protocol", 0, [&](double &t) { return evaluate(rows, q.ours, false, t); }),
            side("client", 1, [&](double &t) { return evaluate(rows, q.ours, true, t); }),
            side("C", 2, [&](double &t) { return plain_count(rows, q.plain, t); }),
            side("SQLite", 3, [&](double &t) { return sqlite_count(db, q.sql, t); }),
            side("SQLite floor", 4, [&](double &t) { return sqlite_count(db, q.floor, t); }),
        };
        zt::bench::alternate_sides(sides, rounds);
        printf("\n%s\n", q.ours);
        zt::bench::print_heading(22);
        for (const zt::bench::Side &s : sides)
            zt::bench::print_stats(22, "  " + s.name, zt::bench::stats(s.values), "ns/row");
        for (int form = 0; form < 2; ++form) {
            const zt::bench::Stats r = zt::bench::stats(zt::bench::per_round(sides[form], sides[2]));
            zt::bench::print_stats(22, "  " + sides[form].name + " / C", r, "times");
            // Keeps the largest median ratio over both forms and all queries for the closing line.
            worst = std::max(worst, r.median);
        }
        // SQLite's count is the reference for the other three, and the floor must select nothing.
        // A mismatch is printed and the remaining queries still run; the exit code then becomes 1.
        if (got[0] != got[3] || got[1] != got[3] || got[2] != got[3] || got[4] != 0) {
            printf("  rows selected differ: protocol %ld, client %ld, C %ld, SQLite %ld (floor %ld)\n", got[0],
                   got[1], got[2], got[3], got[4]);
            agree = false;
        }
    }
    printf("\nslowest form against C (medians): %.1fx\n", worst);
    zt::bench::print_footer();
    sqlite3_close(db);
    return agree ? 0 : 1;
}
