// The module definition tables: nim_adapter maps a module definition's name to its
// program and parameters, nim_local_adapter maps a local interface to the definition it
// uses. The machines-list reader fills the new tables; a refresh compares them with the
// current ones and copies them over. Main thread only.
#ifndef TPSV_NIM_TABLES_H
#define TPSV_NIM_TABLES_H

struct nim_adapter_entry {
    char name[64];  // a module definition's name
    char path[128]; // its program
    char para[64];  // its parameters
};

struct nim_local_adapter_entry {
    char interface_name[8];
    char nim_name[64]; // the module definition for that interface
};

// A fixed-capacity table of entries; strings longer than a field are cut to fit.
template <class Entry> class nim_table {
public:
    explicit nim_table(int capacity);
    ~nim_table();
    nim_table(const nim_table &) = delete;
    // Copies the entry count and the entries; both sides have the same capacity (the
    // tables are made with 16 at start-up). A smaller target keeps what fits.
    nim_table &operator=(const nim_table &other);
    bool operator==(const nim_table &other) const;
    bool operator!=(const nim_table &other) const { return !(*this == other); }

    // No entries, all zeroed.
    void clear();
    int num_entries = 0;
    int max_entries;
    Entry *entries;

protected:
    // Appends a zeroed entry and returns it; null when the table is full.
    Entry *append();
};

class nim_adapter : public nim_table<nim_adapter_entry> {
public:
    using nim_table::nim_table;
    using nim_table::operator=;
    // Ignored when the table is full.
    void add_entry(const char *name, const char *path, const char *para);
    // The first entry named name: copies its path (128 bytes) and parameters (64 bytes)
    // out and returns 1; 0 when there is none (out buffers untouched).
    int get_by_name(const char *name, char *path, char *para) const;
};

class nim_local_adapter : public nim_table<nim_local_adapter_entry> {
public:
    using nim_table::nim_table;
    using nim_table::operator=;
    void add_entry(const char *interface_name, const char *nim_name);
    // The first entry for the interface: copies its module name (64 bytes) out and
    // returns 1; 0 when there is none.
    int get_by_interface_name(const char *interface_name, char *nim_name) const;
};

// The tables in use and the ones a machines-list reading fills (null until made).
extern nim_adapter *nim_adapter_ptr, *new_nim_adapter_ptr;
extern nim_local_adapter *nim_local_adapter_ptr, *new_nim_local_adapter_ptr;

// The configuration's calls (tpsv_nim_table_seams.cpp, a member of its own, so that the
// tests' recording doubles can stand in its place): the tables made at start-up (16
// entries each); the new ones emptied before a reading and filled by it; the new ones
// taken into use.
void nim_tables_create();
void nim_tables_clear_new();
void new_nim_adapter_add_entry(const char *name, const char *path, const char *para);
void new_nim_local_adapter_add_entry(const char *interface_name, const char *nim_name);
void nim_tables_take_new();

#endif
