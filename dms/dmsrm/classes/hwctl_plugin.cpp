// The binding of the hardware-control plug-ins (see hwctl_plugin.h).
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

#include "dmsrm_errors.h"
#include "hwctl_plugin.h"

namespace dmsrm {

namespace {

// Carries the function to the new thread and its result back. It lives on the stack of
// onOwnThread, so that function must join the thread before it returns.
struct Job {
    const std::function<int()> *fn;
    int result;
};

void *runJob(void *arg)
{
    Job *job = static_cast<Job *>(arg);
    job->result = (*job->fn)();
    return nullptr;
}

// The owner must be uid 0 and both write bits clear: mode 0755 passes, 0775 fails on the group
// bit.
bool rootOnly(const struct stat &st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool validPowerMethod(const char *method)
{
    if (!method)
        return false;
    const size_t n = strlen(method);
    if (n < 1 || n > 64)
        return false;
    // With "/" and "." refused, a method cannot lead out of kPluginDir.
    for (size_t i = 0; i < n; ++i) {
        const char c = method[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

std::string pluginPath(const char *method)
{
    if (!validPowerMethod(method))
        return "";
    return std::string(kPluginDir) + "/lib" + method + "_power.so";
}

bool trustedLibrary(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
        return false;
    struct stat dir, file;
    // For "/x.so" the slash is at 0, so the directory checked is "/" and not an empty string.
    // lstat reports a symbolic link as a link, which S_ISDIR then refuses.
    if (lstat(path.substr(0, slash ? slash : 1).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !rootOnly(dir))
        return false;
    return lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && rootOnly(file);
}

int onOwnThread(const std::function<int()> &fn)
{
    Job job{&fn, 0};
    pthread_t t;
    if (pthread_create(&t, nullptr, runJob, &job) != 0)
        return fn();
    pthread_join(t, nullptr);
    return job.result;
}

bool loadPlugin(const char *method, Plugin *plugin)
{
    *plugin = Plugin{};
    const std::string path = pluginPath(method);
    if (path.empty() || !trustedLibrary(path)) {
        dmsrminfo_trace("loadPlugin: no plug-in for the method \"%.64s\"", method ? method : "");
        return false;
    }
    void *h = dlopen(path.c_str(), RTLD_NOW);
    if (!h) {
        dmsrminfo_trace("loadPlugin: %s: %s", path.c_str(), dlerror());
        return false;
    }
    // Filled locally and copied out only once all three entries are found, so on failure the
    // caller's plug-in stays empty.
    Plugin p;
    p.handle = h;
    p.action = reinterpret_cast<hc_action_t>(dlsym(h, "hc_action"));
    p.init = reinterpret_cast<hc_init_t>(dlsym(h, "hc_init"));
    p.cleanup = reinterpret_cast<hc_cleanup_t>(dlsym(h, "hc_cleanup"));
    if (!p.action || !p.init || !p.cleanup) {
        dlclose(h);
        dmsrminfo_trace("loadPlugin: %s lacks an entry", path.c_str());
        return false;
    }
    onOwnThread([&] { return p.init(); });
    *plugin = p;
    return true;
}

void unloadPlugin(Plugin *plugin)
{
    if (!plugin->loaded())
        return;
    // The cleanup code lies in the library, so it must have returned before dlclose; onOwnThread
    // waits for it.
    hc_cleanup_t cleanup = plugin->cleanup;
    onOwnThread([cleanup] { return cleanup(); });
    dlclose(plugin->handle);
    *plugin = Plugin{};
}

void preloadPalvatron()
{
    static std::once_flag once;
    // A missing library also uses up the once flag, so it is not looked for again. The handle is
    // never closed, so a later loadPlugin and unloadPlugin of this method leave the library
    // mapped.
    std::call_once(once, [] {
        const std::string path = pluginPath("palvatron");
        if (!trustedLibrary(path))
            return;
        void *h = dlopen(path.c_str(), RTLD_NOW);
        if (!h)
            return;
        if (auto init = reinterpret_cast<hc_init_t>(dlsym(h, "hc_init")))
            onOwnThread([init] { return init(); });
    });
}

} // namespace dmsrm
