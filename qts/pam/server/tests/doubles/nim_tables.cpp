// Doubles of the module definition tables: the new tables' entries are kept for the
// test to read; the other operations record.

#include "doubles.h"

void nim_tables_create()
{
    tpsv_doubles::note("nim_tables_create");
}

void nim_tables_clear_new()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.nim_adapters_new.clear();
    c.nim_local_new.clear();
}

void new_nim_adapter_add_entry(const char *name, const char *path, const char *para)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.nim_adapters_new.push_back({name, path, para});
}

void new_nim_local_adapter_add_entry(const char *interface_name, const char *nim_name)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.nim_local_new.push_back({interface_name, nim_name});
}

void nim_tables_take_new()
{
    tpsv_doubles::note("nim_tables_take_new");
    tpsv_doubles::note("lsock %s", tpsv_doubles::lsock_state());
}
