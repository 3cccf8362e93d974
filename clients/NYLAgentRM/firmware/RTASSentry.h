// The reader of the firmware's console slots H0 to HF: a one-shot read of every slot, and
// a poller that keeps each slot's old text (the last one a receiver confirmed) and new
// text (the last one read) and reports every difference to the registered receivers
// until one confirms it through operationStatus. A read that says the firmware has no
// such interface stops all polling for good: that is what this platform's reader says.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

#include <RMSchedule.h>

#include "MgmtSvrInfo.h"

// The size of a slot's text buffer: a record is at most 2047 characters.
constexpr size_t kSlotTextSize = 2048;

// The firmware read of one slot. readSlot fills buffer (kSlotTextSize bytes, cleared by
// the caller) with the slot's text, empty when the slot holds no record, and returns 0;
// -1 when the firmware interface is missing; any other value for a failed read. Called
// from the poller's scheduler thread and the one-shot reader's caller.
class SlotReader {
public:
    virtual int readSlot(const char *slot, char *buffer) = 0;

protected:
    ~SlotReader() = default;
};

// This platform's firmware: no run-time services. readSlot traces "RTAS not supported on
// this machine, returning -1" and returns -1.
SlotReader &platformSlotReader();

// The reader a daemon's poller uses: the program's link chooses it (the product links
// nylslots, whose reader is platformSlotReader(); the test build mgmtclient_slots links
// the slot files' reader).
SlotReader &daemonSlotReader();

enum EventType { VSK_ADD_EVENT = 0, VSK_DELETE_EVENT = 1, VSK_CHANGE_EVENT = 2 };

// A receiver of slot events: (old record or null, new record or null, event, user
// argument). Add passes only the new record, delete only the old, change both; each is
// a fresh copy that the receiver owns and deletes. Called with none of the poller's
// locks held, on the thread that polls.
typedef void (*VSKCallback)(MgmtSvrInfo *oldInfo, MgmtSvrInfo *newInfo, EventType event, void *arg);

class RTASSentry {
public:
    // A period of 0 seconds means 300 (any period is at most 2^32 - 1 ms). Nothing is
    // scheduled until a receiver registers.
    explicit RTASSentry(unsigned int periodSeconds, SlotReader &reader = daemonSlotReader());
    ~RTASSentry();
    RTASSentry(const RTASSentry &) = delete;
    RTASSentry &operator=(const RTASSentry &) = delete;

    // Stores (or replaces) the user argument of callback; the first receiver schedules
    // the poll every period and polls once at once, on the caller's thread.
    void RegisterForUpdates(VSKCallback callback, void *arg);
    // Below 5 seconds or the current period: ignored; else the period, and a scheduled
    // poll is rescheduled with it.
    void SetPollingPeriod(unsigned int seconds);
    // The poll: every slot read, each difference from its old text dispatched.
    void QueryRTAS();
    // The one-shot read: appends the text of every non-empty slot in slot order; 1 when
    // the firmware has no such interface, else 0. The maps are not touched.
    int QueryRTAS(std::list<std::string> &texts);
    // The firmware read through the reader (buffer of kSlotTextSize bytes).
    int readRTASInfo(const char *slot, char *buffer);
    // Parses a slot's new (which non-zero) or old (0) text into info; name is a slot name
    // or a console host name that a slot last reported. 0 parsed; 1 no such slot; 2 the
    // text does not parse.
    int getMgmtSvrInfo(const char *name, MgmtSvrInfo &info, int which);
    // The receiver's verdict on an event of slot: status 0 makes the new text the old one
    // and clears the slot's failure count; another adds one failure. Events 0 to 2 only.
    void operationStatus(const char *slot, int event, int status);
    // Empties the slot's old (0) or new (1) text.
    void clearInfo(const char *slot, int which);
    // Exactly "H" and one of "0123456789ABCDEF".
    static bool isVSKSlotName(const char *name);
    // The slot that last reported this console (storage of the poller), or null.
    const char *vskhostname2vskslotname(const char *host);

    // The device-tree properties; null when unreadable, which on this platform is always.
    static const char *diag_get_system_mt();
    static const char *diag_get_system_sn();
    static const char *diag_get_partition_name();
    static const char *diag_get_partition_number(); // 4 bytes of a 32-bit number, or null

    uint32_t pollingPeriod();
    bool pollScheduled();
    bool machineSupportsRTAS();
    int failureCount(const char *slot);

private:
    static void _StaticUpdate(void *self);
    void _initLists();
    void _stopPolling();
    void _dispatchEvent(const MgmtSvrInfo *oldInfo, const MgmtSvrInfo *newInfo, EventType event);

    SlotReader &_reader;
    std::mutex _schedule_mutex; // guards _pollingPeriod and _StaticUpdateCall
    uint32_t _pollingPeriod;
    void *_StaticUpdateCall = nullptr;
    std::map<VSKCallback, void *> _callbacks;
    std::mutex _callbacks_mutex;
    bool _have_registered_callbacks = false;
    bool _machine_supports_RTAS = true; // under _schedule_mutex
    std::map<std::string, std::string> _oldRTASString_map;
    std::map<std::string, std::string> _newRTASString_map;
    std::map<std::string, int> _VSKSlotFailureCount_map;
    std::mutex _RTASString_map_mutex;
    std::map<std::string, std::string> _hostname2vskslotname_map;
    std::mutex _hostname2vskslotname_map_mutex;
    char _VSKList[17][3];
    std::mutex _VSKList_write_mutex;
    // Last: destroyed first, so its thread has ended before the maps go.
    kestiv_rmf::RMSchedule _scheduler;
};
