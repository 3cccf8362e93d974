// The message catalog of grsvd ("gr_sv.cat", set 2, messages 1 to 68): the texts it
// sends back to the controller. Each message has a built-in English text that stands in
// when no catalog is open or a catalog lacks it. The catalog in use can be switched by
// locale for the length of one reply: -1 selects the built-in texts ("C", "POSIX"), 0 the
// process locale's catalog, n >= 1 the n-th of at most 20 catalogs kept open by locale.
//
// A locale name reaches setlocale and catopen only when grsv_locale_name_ok accepts it;
// any other name selects the process locale's catalog. The texts returned stay valid
// until a later call opens a catalog (a 21st locale closes the oldest one not in use).
// One thread.
#ifndef GRSV_CATALOG_H
#define GRSV_CATALOG_H

#include <stddef.h>

inline constexpr int kGrsvMessageCount = 68;

// The built-in texts, message n at index n (index 0 is reserved); generated from
// msg/gr_sv.msg.
extern "C" const char *const set_gr_sv_grsvd[kGrsvMessageCount + 1];

// The LC_MESSAGES locale the controller's replies use (set by the start-up, empty before).
extern const char *daemon_msg_locale;
// Records the LC_MESSAGES locale now in force as daemon_msg_locale (a copy).
void grsv_set_daemon_msg_locale();

// At most 9 characters of A-Z, a-z, 0-9 and "_.@-": a name that names no path and fits
// the cache. null is not.
bool grsv_locale_name_ok(const char *name);

// null or empty: 0; "C" or "POSIX": -1; a cached name: its index; a name that
// grsv_locale_name_ok refuses: 0; otherwise its catalog is opened and cached (0 when the
// locale or its catalog is missing: nothing is cached then).
int find_catidx_gr_sv_grsvd(const char *locale);
// "C" for the built-in texts, "" for the process locale's catalog, else the cached name.
// The text stays valid until the next call of this or setmsg_locale_gr_sv_grsvd.
const char *getcurrentlocale_gr_sv_grsvd();
// Switches the catalog in use to the locale's and returns the name of the one in use
// before (as getcurrentlocale_gr_sv_grsvd gave it); handing that name back restores it.
// The returned text survives at least the next seven calls.
const char *setmsg_locale_gr_sv_grsvd(const char *locale);

// Message n of catalog index c; n outside 1 to 68 gives "getmsg_gr_sv_grsvd: Bad msg
// index(n) for msg cat gr_sv set grsvd." in a buffer that the next such call reuses.
const char *getmsg_gr_sv_grsvd_catidx(int n, int catidx);
// From the catalog in use.
const char *getmsg_gr_sv_grsvd(int n);
// From the locale's catalog, found or opened as by find_catidx_gr_sv_grsvd, without
// switching the catalog in use.
const char *getmsg_gr_sv_grsvd_nls(int n, const char *locale);
// The built-in text.
const char *getmsg_gr_sv_grsvd_def(int n);

#endif
