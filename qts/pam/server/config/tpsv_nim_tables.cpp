// The module definition tables: small arrays searched in order, first match wins.
#include <tpsv_nim_tables.h>

#include <string.h>

#include <algorithm>

#include <tpsv_mem.h>

nim_adapter *nim_adapter_ptr = nullptr;
nim_adapter *new_nim_adapter_ptr = nullptr;
nim_local_adapter *nim_local_adapter_ptr = nullptr;
nim_local_adapter *new_nim_local_adapter_ptr = nullptr;

namespace {

template <size_t N> void put(char (&field)[N], const char *s)
{
    memset(field, 0, N);
    if (s != nullptr)
        memcpy(field, s, strnlen(s, N - 1));
}

template <size_t N> bool same(const char (&field)[N], const char *s)
{
    return s != nullptr && strnlen(s, N) < N && strncmp(field, s, N) == 0;
}

} // namespace

template <class Entry> nim_table<Entry>::nim_table(int capacity) : max_entries(capacity > 0 ? capacity : 0)
{
    entries = static_cast<Entry *>(tpsv_alloc(sizeof(Entry) * static_cast<size_t>(std::max(max_entries, 1)),
                                              "nim_table"));
    clear();
}

template <class Entry> nim_table<Entry>::~nim_table() { ccst_free(entries); }

template <class Entry> nim_table<Entry> &nim_table<Entry>::operator=(const nim_table &other)
{
    if (this != &other) {
        clear();
        num_entries = std::min(other.num_entries, max_entries);
        memcpy(entries, other.entries, sizeof(Entry) * static_cast<size_t>(num_entries));
    }
    return *this;
}

template <class Entry> bool nim_table<Entry>::operator==(const nim_table &other) const
{
    return num_entries == other.num_entries &&
           memcmp(entries, other.entries, sizeof(Entry) * static_cast<size_t>(num_entries)) == 0;
}

template <class Entry> void nim_table<Entry>::clear()
{
    num_entries = 0;
    memset(entries, 0, sizeof(Entry) * static_cast<size_t>(std::max(max_entries, 1)));
}

template <class Entry> Entry *nim_table<Entry>::append()
{
    return num_entries < max_entries ? &entries[num_entries++] : nullptr;
}

template class nim_table<nim_adapter_entry>;
template class nim_table<nim_local_adapter_entry>;

void nim_adapter::add_entry(const char *name, const char *path, const char *para)
{
    if (nim_adapter_entry *e = append()) {
        put(e->name, name);
        put(e->path, path);
        put(e->para, para);
    }
}

int nim_adapter::get_by_name(const char *name, char *path, char *para) const
{
    for (int i = 0; i < num_entries; ++i) {
        if (same(entries[i].name, name)) {
            memcpy(path, entries[i].path, sizeof entries[i].path);
            memcpy(para, entries[i].para, sizeof entries[i].para);
            return 1;
        }
    }
    return 0;
}

void nim_local_adapter::add_entry(const char *interface_name, const char *nim_name)
{
    if (nim_local_adapter_entry *e = append()) {
        put(e->interface_name, interface_name);
        put(e->nim_name, nim_name);
    }
}

int nim_local_adapter::get_by_interface_name(const char *interface_name, char *nim_name) const
{
    for (int i = 0; i < num_entries; ++i) {
        if (same(entries[i].interface_name, interface_name)) {
            memcpy(nim_name, entries[i].nim_name, sizeof entries[i].nim_name);
            return 1;
        }
    }
    return 0;
}
