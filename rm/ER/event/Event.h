// One event for one response: what the response's commands need to know about a
// condition's event, above all the RIRU_* environment in which they run, built once by the
// constructor. Only environment variables carry the event to a command: nothing of it
// ever enters a command line.
#ifndef RIRU_EVENT_H
#define RIRU_EVENT_H

#include <sys/time.h>

#include <atomic>
#include <string>

#include <mc_api.h>
#include <zt.h>

namespace riru {

class RIruTexts;

class Event {
public:
    // Copies the handles, names and time and builds the environment (RIRU_COND_HANDLE to
    // RIRU_SD_DATA_TYPES, in that order). nodeNames is an array of strings or null; value
    // is of dataType; messages gives the catalog texts (event type, severity names) and
    // the UTF-8 conversion of the event type. The strings are the caller's: the resource
    // name's double quotes become blanks in the event's copy only. A null name or
    // display name counts as an empty one. Throws kestiv_base::CNoMemory.
    Event(const zt_resource_handle_t *conditionHandle, const char *conditionName, const char *nodeName,
          const zt_array_t *nodeNames, zt_uint32_t severity, const zt_resource_handle_t *resourceHandle,
          const char *resourceName, const char *classDisplayName, const char *className,
          const struct timeval *eventTime, mc_event_flags_t eventFlags, const char *expression,
          const char *attrDisplayName, const char *attrName, zt_data_type_t dataType, const zt_value_t *value,
          const zt_resource_handle_t *eventResponseHandle, RIruTexts *messages);
    // Frees the names, the event type text, every string of the environment and the list.
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Appends a copy of entry (null or empty: nothing); the list keeps a null entry after
    // its last string, its capacity doubling whenever one free slot is left. Returns 0;
    // throws kestiv_base::CNoMemory.
    int addToEnvList(const char *entry);
    // Keeps a copy of name (replacing an earlier one) and appends "RIRU_ER_NAME=name".
    void setEventResponseName(const char *name, void *controlPoint);

    const zt_resource_handle_t *getConditionRH() const { return &itsConditionHandle; }
    const zt_resource_handle_t *getEventResponseRH() const { return &itsEventResponseHandle; }
    const char *getConditionName() const { return itsConditionName; }
    const char *getEventResponseName() const { return itsEventResponseName; }
    const char *getNodeName() const { return itsNodeName; }
    const struct timeval *getEventTimestamp() const { return &itsEventTime; }
    const mc_event_flags_t *getEventFlags() const { return &itsEventFlags; }
    const char *getEventType() const { return itsEventType; }

    // The environment: getEnvCount strings, then a null entry. The strings stay unchanged
    // while runs of the event exist (the runs share them).
    char *const *getEnvList() const { return itsEnvList; }
    zt_int32_t getEnvCount() const { return itsEnvCount; }
    zt_int32_t getEnvCapacity() const { return itsEnvCapacity; }

    // The number of queued runs that still use the event; changed atomically. decCommands
    // returns the count after the decrement.
    void incCommands() { itsCommandCount.fetch_add(1); }
    zt_int32_t decCommands() { return itsCommandCount.fetch_sub(1) - 1; }
    zt_int32_t getCommandCount() const { return itsCommandCount.load(); }

private:
    void add(char *owned);
    void release();

    zt_resource_handle_t itsConditionHandle;
    zt_resource_handle_t itsEventResponseHandle;
    char *itsConditionName;
    char *itsEventResponseName;
    char *itsNodeName;
    struct timeval itsEventTime;
    mc_event_flags_t itsEventFlags;
    char *itsEventType;
    char **itsEnvList;
    zt_int32_t itsEnvCount;
    zt_int32_t itsEnvCapacity;
    std::atomic<zt_int32_t> itsCommandCount;
};

// The text of a data type code as the environment names it ("ZT_INT32", ...); null for a
// code outside 0..22.
const char *dataTypeName(zt_data_type_t type);

// The RIRU_VALUE text of a value ("RIRU_VALUE=" not included); false when the type has
// none (ZT_NONE, ZT_SBS_PTR, zero bytes of binary, the binary, handle and structured-data
// arrays, a null pointer).
bool valueText(zt_data_type_t type, const zt_value_t &value, std::string &out);

// A newly allocated structured data (free with RIruFreeSD) of a value: the elements of a
// ZT_SD_PTR value, else one element of the value's type; numbers by value, strings and
// numeric arrays copied, a string array as one block, a handle inside structured data as
// its text; every other type keeps its type with a null value. Throws
// kestiv_base::CNoMemory.
zt_structured_data_t *RIruCtValueToSD(zt_data_type_t type, zt_value_t *value);
// A string array (null: none) copied into one block of malloc, the array and then its
// strings (free with free). Throws kestiv_base::CNoMemory.
zt_array_t *RIruCopyStrings(const zt_array_t *strings);

// Frees what RIruCtValueToSD made (null is ignored).
void RIruFreeSD(zt_structured_data_t *sd);

} // namespace riru

#endif
