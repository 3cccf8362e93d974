// libFuzzer target over sequences of sr_* calls. Each input byte picks an operation and
// the bytes after it its operands; handles are drawn from every value handed out so far
// (closed and destroyed ones included, tree handles given for tables and the reverse)
// or made up from the input, so a stale or forged handle that reached memory shows up
// under the sanitizers.
//
// Two trees live for the whole run and are emptied after each input: trees are never
// forgotten by the registry, so opening new ones per input would only grow the process.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sr_api.h>

#include "sr_people.h"

namespace {

// The two trees opened at the start count too, so a run has 498 left for replacements.
constexpr int kTreeBudget = 500; // trees a run may open in all
int treesOpened = 0;
sr_opaque_handle_t trees[2];

// The relative "a" follows the tree's current directory: it is /a at the root and /d/a after
// step() has moved to /d. "/m" and "/d" are also used as mount point and directory, so table calls
// can collide with those.
const char *const kPaths[] = {"/a", "/b", "a", "/m/a", "/m/b", "/d/a", "/m", "/d"};
constexpr unsigned kPathCount = sizeof kPaths / sizeof kPaths[0];
char **const columnNames = srapi::peopleColumnNames;

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return size_ > 0; }
    // Past the end this yields 0 without touching the data, so an operation cut short by the end
    // of the input still gets all its operands.
    uint8_t byte()
    {
        if (!size_)
            return 0;
        --size_;
        return *data_++;
    }
    // The first byte ends up highest: with only 01 02 left the result is 0x0102000000000000.
    uint64_t word()
    {
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i)
            w = w << 8 | byte();
        return w;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

void openTree(sr_opaque_handle_t &tree)
{
    // The budget is tested first, so once it is spent no call is made and the caller's handle
    // stays as it was.
    if (treesOpened >= kTreeBudget || sr_open_tree(&tree, 0, 0) != SR_SUCCESS)
        return;
    ++treesOpened;
}

// State of one input: step() reads operands from `in` and adds new handles to `handles`, which
// pick() draws from and finish() closes.
struct Run {
    Input in;
    std::vector<sr_opaque_handle_t> handles; // every value seen, live or not

    sr_opaque_handle_t pick()
    {
        uint8_t b = in.byte();
        // 255 is reserved for a forged handle made from the next eight bytes. Other values wrap
        // around the list: with 3 handles, byte 7 picks index 1. An input keeps at most 66 handles
        // (two trees and one per step), so each index stays reachable.
        if (b == 255 || handles.empty())
            return in.word();
        return handles[b % handles.size()];
    }
    sr_opaque_handle_t tree() { return trees[in.byte() & 1]; }
    const char *path() { return kPaths[in.byte() % kPathCount]; }
    void keep(sr_opaque_handle_t h)
    {
        // Callers start `out` at 0, so a call that produced no handle adds nothing here.
        if (h)
            handles.push_back(h);
    }

    int addRow(sr_opaque_handle_t table)
    {
        zt_value_t v[3] = {};
        // Only 16 keys exist, so duplicate keys and hits by later lookups are frequent.
        v[0].val_uint64 = in.byte() % 16;
        char text[2] = {static_cast<char>('a' + in.byte() % 26), 0};
        v[1].ptr_char = text;
        v[2].val_int32 = static_cast<int8_t>(in.byte());
        zt_value_t *p[3] = {&v[0], &v[1], &v[2]};
        zt_data_type_t types[3] = {ZT_UINT64, ZT_CHAR_PTR, ZT_INT32};
        // The last byte chooses how many leading columns are given, from the key alone to all
        // three.
        return sr_add_row(table, columnNames, p, types, 1 + in.byte() % 3);
    }

    // A selection with arguments of the types its conversions read.
    int select(sr_opaque_handle_t table, sr_opaque_handle_t *out, bool remove)
    {
        uint8_t which = in.byte() % 5;
        int n = static_cast<int8_t>(in.byte());
        unsigned long long k = in.byte() % 16;
        const char *s = "b";
        switch (which) {
        case 0:
            return remove ? sr_delete_rows(table, nullptr) : sr_select(table, nullptr, 0, out, nullptr);
        case 1:
            return remove ? sr_delete_rows(table, "n > $I", n) : sr_select(table, columnNames + 1, 2, out, "n > $I", n);
        case 2:
            return remove ? sr_delete_rows(table, "k == $UL", k) : sr_select(table, columnNames, 1, out, "k == $UL", k);
        case 3:
            return remove ? sr_delete_rows(table, "name == $S", s) : sr_select(table, nullptr, 0, out, "name == $S", s);
        default:
            // An incomplete expression, to reach the parser's error path.
            return remove ? sr_delete_rows(table, "n >") : sr_select(table, nullptr, 0, out, "n >");
        }
    }

    void step()
    {
        sr_opaque_handle_t out = 0;
        switch (in.byte() % 16) {
        case 0: {
            sr_column_t c[3];
            srapi::peopleColumns(c);
            sr_opaque_handle_t tree = this->tree();
            // With fewer than three columns, later calls that name the others meet a table without
            // them.
            sr_create_table(tree, path(), c, 1 + in.byte() % 3, &out);
            keep(out);
            break;
        }
        case 1: {
            sr_opaque_handle_t tree = pick();
            const char *name = path();
            // The mode runs from -9 to 9, so it falls on both sides of the accepted 0..7. Handle
            // and name are read into locals beforehand because the order in which call arguments
            // are evaluated is not fixed.
            sr_open_table(tree, name, static_cast<int8_t>(in.byte()) % 10, &out);
            keep(out);
            break;
        }
        case 2:
            // The value stays in `handles`, so later steps can use it after the close.
            sr_close_table(pick());
            break;
        case 3: {
            sr_opaque_handle_t table = pick();
            select(table, &out, false);
            keep(out);
            break;
        }
        case 4:
            addRow(pick());
            break;
        case 5: {
            sr_opaque_handle_t tree = this->tree();
            sr_delete_table(tree, path());
            break;
        }
        case 6: {
            sr_opaque_handle_t table = pick();
            zt_value_t key{}, name{}, n{};
            key.val_uint64 = in.byte() % 16;
            zt_value_t *outs[2] = {&name, &n};
            // The string belongs to the caller only after success; without the free, the leak
            // checker would report it.
            if (sr_get_fields_by_key(table, key, ZT_UINT64, columnNames + 1, outs, 2) == SR_SUCCESS)
                std::free(name.ptr_char);
            break;
        }
        case 7: {
            sr_opaque_handle_t table = pick();
            zt_value_t key{}, n{};
            key.val_uint64 = in.byte() % 16;
            n.val_int32 = in.byte();
            sr_set_field_by_key(table, key, ZT_UINT64, "n", &n, ZT_INT32);
            break;
        }
        case 8:
            sr_mount_transient(tree(), "/m");
            break;
        case 9:
            sr_unmount_directory(tree(), "/m");
            break;
        case 10:
            select(pick(), nullptr, true);
            break;
        case 11: {
            sr_opaque_handle_t table = pick();
            sr_merge_table(table, path());
            break;
        }
        case 12: {
            sr_opaque_handle_t table = pick();
            const char *target = path();
            if (in.byte() & 1)
                sr_move_table(table, target, in.byte() & 1);
            else
                sr_copy_table(table, target, in.byte() & 1);
            break;
        }
        case 13: {
            sr_table_metadata_t *metadata = nullptr;
            if (sr_get_table_metadata(pick(), in.byte() & 1, &metadata) == SR_SUCCESS)
                sr_free_table_metadata(metadata);
            break;
        }
        case 14: {
            sr_opaque_handle_t &tree = trees[in.byte() & 1];
            // Checked before closing, so a tree is not given up when no replacement may be opened.
            // The old value is kept before openTree() overwrites it through the reference, which
            // lets later steps pick a closed tree.
            if (treesOpened < kTreeBudget) {
                sr_close_tree(tree);
                keep(tree);
                openTree(tree);
            }
            break;
        }
        default:
            sr_create_directory(tree(), "/d", SR_TRANSIENT, in.byte() & 1);
            sr_change_current_directory(tree(), in.byte() & 1 ? "/d" : "/");
            break;
        }
    }

    // Back to two empty trees, every handle of this input closed.
    void finish()
    {
        // The list includes the two trees, but closing a handle that names no live table does
        // nothing, so they stay open. Selection results need this call, since they outlive their
        // tree.
        for (sr_opaque_handle_t h : handles)
            sr_close_table(h);
        for (sr_opaque_handle_t tree : trees) {
            // The current directory belongs to the tree and would otherwise carry over, making "a"
            // mean something else for the next input. Return codes are ignored because many of
            // these entries will not exist.
            sr_change_current_directory(tree, "/");
            sr_unmount_directory(tree, "/m");
            for (const char *p : {"/a", "/b", "/m/a", "/m/b", "/m", "/d/a"})
                sr_delete_table(tree, p);
            sr_delete_directory(tree, "/d", 1);
            sr_delete_directory(tree, "/m", 1);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Zero only until the first successful open; later inputs reuse the trees.
    if (!trees[0]) {
        openTree(trees[0]);
        openTree(trees[1]);
    }
    Run run{Input(data, size), {}};
    run.keep(trees[0]);
    run.keep(trees[1]);
    for (int steps = 0; run.in.more() && steps < 64; ++steps)
        run.step();
    run.finish();
    return 0;
}
