// The binding of the hardware-control plug-ins: a control point's "PowerMethod" names the
// library "/opt/nyl/lib/lib<method>_power.so" of the plug-in interface (hc_plugin.h). The
// method is a name clients set, and this daemon runs as root: only a method of 1 to 64
// characters of letters, digits and "_" names a library, and only a regular file owned
// by root, in a directory owned by root, neither of them writable by its group or others,
// is loaded. Every call into a plug-in runs on a thread made for that call.
#ifndef DMSRM_HWCTL_PLUGIN_H
#define DMSRM_HWCTL_PLUGIN_H

#include <functional>
#include <string>

#include "hc_plugin.h"

namespace dmsrm {

constexpr const char kPluginDir[] = "/opt/nyl/lib";

// Whether method may name a plug-in (1 to 64 of [A-Za-z0-9_]).
bool validPowerMethod(const char *method);

// The plug-in's path for a valid method ("" otherwise).
std::string pluginPath(const char *method);

// Whether path may be loaded (see the file's head); without following a link.
bool trustedLibrary(const std::string &path);

struct Plugin {
    void *handle = nullptr;
    hc_init_t init = nullptr;
    hc_action_t action = nullptr;
    hc_cleanup_t cleanup = nullptr;
    bool loaded() const { return handle != nullptr; }
};

// Loads the plug-in of method (immediate binding) and, when all three entries are there,
// calls hc_init once; otherwise nothing stays loaded. True when loaded.
bool loadPlugin(const char *method, Plugin *plugin);
// hc_cleanup, then the library closed; nothing for a plug-in not loaded.
void unloadPlugin(Plugin *plugin);

// fn on a thread of its own, waited for; its result. Runs fn on the calling thread when
// no thread can be made.
int onOwnThread(const std::function<int()> &fn);

// The process's preloaded plug-in of the method "palvatron" (loaded once, hc_init called,
// never closed); nothing when it is missing.
void preloadPalvatron();

} // namespace dmsrm

#endif
