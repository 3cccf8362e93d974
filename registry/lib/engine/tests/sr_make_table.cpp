// Writes the tables that test_table_files.py reads with an independent reader:
//   sr_make_table new BASE NAME COUNTER   a new persistent table
//   sr_make_table rows BASE               a keyed table with a text column and one row
//   sr_make_table topology BASE           a topology table: /, /a, /a/t, /b (the fuzz seed)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <SRTableDat.h>
#include <SRTopologyTable.h>

// Builds one table at the base path, in the branch that the first argument picks, and tells by the
// exit status how far it got. The topology and rows branches keep one order: checkpoint, then the
// changes, then synchronize, with status 3, 4 or 5 for the step that failed. An SRException gives
// 1 and its code on stderr; arguments that match no branch give 2.
int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    try {
        if (mode == "new" && argc == 5) {
            SRTableDat t(argv[3], SR_PERSISTENT, argv[2], nullptr, nullptr, std::strtoull(argv[4], nullptr, 10));
            return 0;
        }
        if (mode == "topology") {
            SRTopologyTable t(argv[2], SR_PERSISTENT, nullptr, nullptr);
            if (t.checkpoint(1, 0) != 0)
                return 3;
            zt_resource_handle_t id{65536, {0, 1, 2, 3}};
            int rc = t.addEntry(SRTopologyTable::Entry("/", SR_DIRECTORY, 0, ""));
            rc = rc ? rc : t.addEntry(SRTopologyTable::Entry("/a", SR_DIRECTORY, 0, ""));
            // The text spells the same handle as id: 65536, then 0, 1, 2, 3. As rc keeps the first
            // failure, no entry is added after one that failed.
            rc = rc ? rc : t.addEntry(SRTopologyTable::Entry("/a/t", SR_TABLE, 0, "65536.0.1.2.3", id));
            rc = rc ? rc : t.addEntry(SRTopologyTable::Entry("/b", SR_TABLE, 0, ""));
            if (rc != 0)
                return 4;
            return t.synchronize() == 0 ? 0 : 5;
        }
        if (mode == "rows") {
            SRTableDat t("keyed", SR_PERSISTENT, argv[2], nullptr, nullptr, 0);
            if (t.checkpoint(1, 0) != 0)
                return 3;
            sr_column_struct_t defs[2];
            std::memset(defs, 0, sizeof defs);
            defs[0].name = const_cast<char *>("k");
            defs[0].type = ZT_INT32;
            defs[0].qualifier = SR_PRIMARY_KEY;
            defs[1].name = const_cast<char *>("s");
            defs[1].type = ZT_CHAR_PTR;
            defs[1].qualifier = SR_STANDARD;
            defs[1].default_value.ptr_char = const_cast<char *>("dflt");
            if (t.addColumns(defs, 2, 1) != 0)
                return 4;
            // Declared after t, so the row is destroyed before its table, yet still exists while
            // synchronize runs.
            std::unique_ptr<SRTableDat::RowRecord> row(t.insertRow(0));
            zt_value_t v;
            // Column 0 takes the table's change counter, so k and s, defs[0] and defs[1], are
            // columns 1 and 2 here.
            v.val_uint64 = t.state().tableChangeCounter();
            row->value(0, ZT_UINT64, v, nullptr, 1);
            std::memset(&v, 0, sizeof v);
            v.val_int32 = 7;
            row->value(1, ZT_INT32, v, nullptr, 1);
            v.ptr_char = const_cast<char *>("hello");
            row->value(2, ZT_CHAR_PTR, v, nullptr, 1);
            return t.synchronize() == 0 ? 0 : 5;
        }
    } catch (const SRException &e) {
        std::fprintf(stderr, "SRException %d\n", e.code());
        return 1;
    }
    return 2;
}
