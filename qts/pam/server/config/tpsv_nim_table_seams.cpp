// The configuration's calls into the module definition tables. A file of its own: the
// linker takes it only where the tests' recording doubles of these calls are absent
// (the daemon).
#include <tpsv_nim_tables.h>

namespace {
constexpr int kEntries = 16;
}

void nim_tables_create()
{
    if (nim_adapter_ptr == nullptr)
        nim_adapter_ptr = new nim_adapter(kEntries);
    if (new_nim_adapter_ptr == nullptr)
        new_nim_adapter_ptr = new nim_adapter(kEntries);
    if (nim_local_adapter_ptr == nullptr)
        nim_local_adapter_ptr = new nim_local_adapter(kEntries);
    if (new_nim_local_adapter_ptr == nullptr)
        new_nim_local_adapter_ptr = new nim_local_adapter(kEntries);
}

void nim_tables_clear_new()
{
    nim_tables_create();
    new_nim_adapter_ptr->clear();
    new_nim_local_adapter_ptr->clear();
}

void new_nim_adapter_add_entry(const char *name, const char *path, const char *para)
{
    nim_tables_create();
    new_nim_adapter_ptr->add_entry(name, path, para);
}

void new_nim_local_adapter_add_entry(const char *interface_name, const char *nim_name)
{
    nim_tables_create();
    new_nim_local_adapter_ptr->add_entry(interface_name, nim_name);
}

void nim_tables_take_new()
{
    nim_tables_create();
    *nim_adapter_ptr = *new_nim_adapter_ptr;
    *nim_local_adapter_ptr = *new_nim_local_adapter_ptr;
}
