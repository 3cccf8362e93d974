// The messages of tpsvoptions: set 6 of the catalog "tpsv.cat" (numbers 1 to 22), each
// with a built-in default text generated from the catalog's source.
#ifndef TPSV_TOOL_MSGS_H
#define TPSV_TOOL_MSGS_H

constexpr int TPSV_TOOL_SET = 6;
constexpr int TPSV_TOOL_MSG_COUNT = 22;

// The built-in texts, entry 0 reserved; generated from tpsv.msg.
extern "C" const char *const tpsv_tool_msgs[TPSV_TOOL_MSG_COUNT + 1];

// The text of message n. The first call reads all 22 texts from the catalog in use
// (opening "tpsv.cat" by the locale when none is), each catalog text taken only when
// its conversions are those of the built-in text; the copies serve from then on. Out of
// range: "getmsg_tpsv_tool: Bad msg index(n) for msg cat tpsv set tool." (a static
// buffer, valid until the next such call).
const char *getmsg_tpsv_tool(int n);

// The built-in text of message n; out of range, "getmsg_tpsv_tool_def: Bad msg
// index(n) for default message.\n" (static buffer).
const char *getmsg_tpsv_tool_def(int n);

// Opens a catalog by the locale's rules (an empty name means "tpsv.cat"); when it
// opens, the previous one is closed and this one kept, else the previous one stays. A
// null name changes nothing. Returns the name in use, or null before any opened.
const char *getmsg_tpsv_tool_catfile(const char *name);

#endif
