// The daemon's message catalog "tpsv.cat", set 1, messages 1 to 896, with a built-in
// default text for each (generated at build time from msg/tpsv.msg). A catalog text is
// used only when its conversions equal the default's (tpsv_format.h), else the default
// is used and the mismatch is reported once in the service log.
#ifndef TPSV_CATALOG_H
#define TPSV_CATALOG_H

#include <stdio.h>

#include <vector>

constexpr int TPSV_MSG_COUNT = 896;

// The built-in texts, entry 0 reserved; generated from msg/tpsv.msg.
extern "C" const char *const set_tpsv_daemon[TPSV_MSG_COUNT + 1];

// The text of message n: the catalog's when one could be opened and its text passed the
// check, else the built-in one; out of range, "getmsg_tpsv_daemon: Bad msg index(n) for
// msg cat tpsv set daemon." (in a per-thread buffer, valid until the thread's next such
// call). The first call fills the cache from the catalog in use (opening "tpsv.cat"
// when none is); later catalogs do not change it. Any thread once the first call is done.
const char *getmsg_tpsv_daemon(int n);

// The built-in text of message n; out of range, "getmsg_tpsv_daemon_def: Bad msg
// index(n) for default message.\n" (per-thread buffer).
const char *getmsg_tpsv_daemon_def(int n);

// Opens a catalog by the locale's rules (an empty name means "tpsv.cat"); when it
// opens, the previous one is closed. A null name changes nothing. Returns the name in
// use, or null before any catalog opened.
const char *getmsg_tpsv_daemon_catfile(const char *name);

// The diagnostic report of the catalog against the built-in texts (flags: 1 built-in
// texts, 2 catalog texts, 4 code mismatches, 8 environment and versions) on stream.
void getmsg_tpsv_daemon_diag(int flags, FILE *stream);

// Message numbers whose catalog text was refused for its conversions (after the cache
// was filled), each listed once.
std::vector<int> tpsv_catalog_refused();

// Whether a catalog is open, and how many of its set-1 texts were found there.
bool tpsv_catalog_is_open();

#endif
