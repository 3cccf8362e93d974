// Each dispatching thread's own record, under a process-wide key: how deeply it
// dispatches and how many event callbacks it runs (the deadlock check reads the latter).
#include <errno.h>
#include <stdlib.h>

#include "mc_cmdgrp.h"

namespace {

enum : int { KEY_CREATED = 0, KEY_NO_MEMORY = 1, KEY_NO_RESOURCE = 2, KEY_FAILED = 3 };

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t key;
int key_status = KEY_FAILED;

void free_data(void *p)
{
    auto *d = static_cast<imc_thread_data_t *>(p);
    if (d != nullptr && d->thd_magic == IMC_THREAD_DATA_MAGIC) {
        d->thd_magic = 0;
        free(d);
    }
}

void create_key()
{
    const int rc = pthread_key_create(&key, free_data);
    key_status = rc == 0 ? KEY_CREATED : rc == ENOMEM ? KEY_NO_MEMORY : rc == EAGAIN ? KEY_NO_RESOURCE : KEY_FAILED;
}

} // namespace

int imc_dispatch_thread_data_enable(cu_error_t **pkg)
{
    pthread_once(&key_once, create_key);
    switch (key_status) {
    case KEY_CREATED:
        return 0;
    case KEY_NO_MEMORY:
        return IMC_PKG_OR_SET_ERROR(pkg, 18);
    case KEY_NO_RESOURCE:
        return IMC_PKG_OR_SET_ERROR(pkg, 19);
    default:
        return IMC_PKG_OR_SET_ERROR(pkg, 1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__);
    }
}

int imc_dispatch_thread_data_access(int mode, imc_thread_data_t **out, cu_error_t **pkg)
{
    *out = nullptr;
    pthread_once(&key_once, create_key);
    if (key_status != KEY_CREATED)
        return IMC_PKG_OR_SET_ERROR(pkg, 1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__);
    auto *d = static_cast<imc_thread_data_t *>(pthread_getspecific(key));
    if (d != nullptr) {
        if (d->thd_magic != IMC_THREAD_DATA_MAGIC)
            return IMC_PKG_OR_SET_ERROR(pkg, 1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__);
        *out = d;
        return 0;
    }
    if (mode == IMC_THD_FIND)
        return 0;
    if (mode != IMC_THD_CREATE)
        return IMC_PKG_OR_SET_ERROR(pkg, 1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__);
    d = static_cast<imc_thread_data_t *>(calloc(1, sizeof *d));
    if (d == nullptr)
        return IMC_PKG_OR_SET_ERROR(pkg, 18);
    d->thd_magic = IMC_THREAD_DATA_MAGIC;
    if (const int rc = pthread_setspecific(key, d); rc != 0) {
        free(d);
        if (rc == ENOMEM)
            return IMC_PKG_OR_SET_ERROR(pkg, 18);
        return IMC_PKG_OR_SET_ERROR(pkg, 1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__);
    }
    *out = d;
    return 0;
}

void imc_dispatch_thread_data_destroy(void)
{
    if (key_status != KEY_CREATED)
        return;
    auto *d = static_cast<imc_thread_data_t *>(pthread_getspecific(key));
    if (d == nullptr || d->thd_magic != IMC_THREAD_DATA_MAGIC)
        return;
    pthread_setspecific(key, nullptr);
    d->thd_magic = 0;
    free(d);
}
