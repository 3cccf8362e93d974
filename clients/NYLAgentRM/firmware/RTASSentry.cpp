// The slot poller: each poll reads every slot, stores what it read as the slot's new text
// and dispatches the difference from its old text; only a receiver's confirmation moves
// the new text to the old, so an unconfirmed event comes again at the next poll.
#include "RTASSentry.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "NYL_COMMON.h"

namespace {

const char kSlotDigits[] = "0123456789ABCDEF";

EventType eventOf(const std::string &oldText, const std::string &newText)
{
    if (oldText.empty())
        return VSK_ADD_EVENT;
    return newText.empty() ? VSK_DELETE_EVENT : VSK_CHANGE_EVENT;
}

} // namespace

// A period in milliseconds fits 32 bits: longer ones are cut to the longest that does.
constexpr unsigned int kLongestPeriod = UINT32_MAX / 1000u;

RTASSentry::RTASSentry(unsigned int periodSeconds, SlotReader &reader)
    : _reader(reader),
      _pollingPeriod(periodSeconds == 0 ? 300000u : std::min(periodSeconds, kLongestPeriod) * 1000u)
{
    _initLists();
}

RTASSentry::~RTASSentry()
{
    std::lock_guard<std::mutex> hold(_schedule_mutex);
    if (_StaticUpdateCall != nullptr)
        _scheduler.removeOperation(_StaticUpdateCall);
    _StaticUpdateCall = nullptr;
}

void RTASSentry::_initLists()
{
    NYL_COMMON::trace("RTASSentry::_initLists() entered");
    {
        std::lock_guard<std::mutex> hold(_VSKList_write_mutex);
        for (int i = 0; i < 16; ++i) {
            _VSKList[i][0] = 'H';
            _VSKList[i][1] = kSlotDigits[i];
            _VSKList[i][2] = '\0';
        }
        _VSKList[16][0] = '\0';
    }
    {
        std::lock_guard<std::mutex> hold(_RTASString_map_mutex);
        for (int i = 0; i < 16; ++i) {
            _oldRTASString_map[_VSKList[i]].clear();
            _newRTASString_map[_VSKList[i]].clear();
        }
    }
    NYL_COMMON::trace("RTASSentry::_initLists() leaving");
}

void RTASSentry::_StaticUpdate(void *self)
{
    static_cast<RTASSentry *>(self)->QueryRTAS();
}

void RTASSentry::RegisterForUpdates(VSKCallback callback, void *arg)
{
    NYL_COMMON::trace("RTASSentry::RegisterForUpdates() called");
    if (callback == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(_callbacks_mutex);
        _callbacks[callback] = arg;
        _have_registered_callbacks = true;
    }
    bool pollNow = false;
    {
        std::lock_guard<std::mutex> hold(_schedule_mutex);
        if (_StaticUpdateCall == nullptr && _machine_supports_RTAS) {
            NYL_COMMON::trace("adding _StaticUpdate() callback");
            _StaticUpdateCall = _scheduler.addOperation("_StaticUpdate", _StaticUpdate, this, _pollingPeriod);
            pollNow = true;
        }
    }
    if (pollNow)
        QueryRTAS();
}

void RTASSentry::SetPollingPeriod(unsigned int seconds)
{
    std::lock_guard<std::mutex> hold(_schedule_mutex);
    seconds = std::min(seconds, kLongestPeriod);
    if (seconds < 5 || seconds * 1000u == _pollingPeriod)
        return;
    _pollingPeriod = seconds * 1000u;
    if (_StaticUpdateCall != nullptr) {
        _scheduler.removeOperation(_StaticUpdateCall);
        _StaticUpdateCall = _scheduler.addOperation("_StaticUpdate", _StaticUpdate, this, _pollingPeriod);
    }
}

void RTASSentry::_stopPolling()
{
    NYL_COMMON::trace("RTASSentry::QueryRTAS() called, but RTAS not supported on this machine - stopping all polling of RTAS "
            "info");
    std::lock_guard<std::mutex> hold(_schedule_mutex);
    _machine_supports_RTAS = false;
    if (_StaticUpdateCall != nullptr)
        _scheduler.removeOperation(_StaticUpdateCall);
    _StaticUpdateCall = nullptr;
}

int RTASSentry::readRTASInfo(const char *slot, char *buffer)
{
    const int r = _reader.readSlot(slot, buffer);
    buffer[kSlotTextSize - 1] = '\0'; // whatever a reader left, the text ends in the buffer
    return r;
}

void RTASSentry::QueryRTAS()
{
    NYL_COMMON::trace("RTASSentry::QueryRTAS() called");
    if (!machineSupportsRTAS()) {
        _stopPolling();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(_callbacks_mutex);
        if (!_have_registered_callbacks) {
            NYL_COMMON::trace("RTASSentry::QueryRTAS() called, but we have no registered callback functions");
            return;
        }
    }
    std::vector<char> buffer(kSlotTextSize);
    for (int i = 0; _VSKList[i][0] != '\0'; ++i) {
        const char *slot = _VSKList[i];
        memset(buffer.data(), 0, buffer.size());
        const int r = readRTASInfo(slot, buffer.data());
        if (r == -1) {
            _stopPolling();
            return;
        }
        if (r != 0) {
            NYL_COMMON::trace("Unxexpected value %d returned from RTAS read, trying next VSK slot", r);
            continue;
        }
        const std::string newText(buffer.data());
        std::string oldText;
        {
            std::lock_guard<std::mutex> hold(_RTASString_map_mutex);
            oldText = _oldRTASString_map[slot];
            _newRTASString_map[slot] = newText;
        }
        NYL_COMMON::trace("For %s, Old info==[%s], new info==[%s]", slot, printableRecord(oldText.c_str()).c_str(),
                printableRecord(newText.c_str()).c_str());
        if (oldText == newText)
            continue;
        const EventType event = eventOf(oldText, newText);
        MgmtSvrInfo oldInfo(slot), newInfo(slot);
        int pr = 0;
        if (event != VSK_ADD_EVENT)
            pr = oldInfo.Parse(oldText.c_str());
        if (pr == 0 && event != VSK_DELETE_EVENT)
            pr = newInfo.Parse(newText.c_str());
        if (pr != 0) {
            NYL_COMMON::trace("Parse error occured, RTASSentry::Parse() returned %d", pr);
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(_hostname2vskslotname_map_mutex);
            if (event != VSK_ADD_EVENT)
                _hostname2vskslotname_map.erase(oldInfo.VSKHostname);
            if (event != VSK_DELETE_EVENT)
                _hostname2vskslotname_map[newInfo.VSKHostname] = slot;
        }
        _dispatchEvent(event == VSK_ADD_EVENT ? nullptr : &oldInfo, event == VSK_DELETE_EVENT ? nullptr : &newInfo,
                       event);
    }
}

void RTASSentry::_dispatchEvent(const MgmtSvrInfo *oldInfo, const MgmtSvrInfo *newInfo, EventType event)
{
    std::map<VSKCallback, void *> receivers;
    {
        std::lock_guard<std::mutex> hold(_callbacks_mutex);
        receivers = _callbacks;
    }
    for (const auto &[callback, arg] : receivers)
        callback(oldInfo ? new MgmtSvrInfo(*oldInfo) : nullptr, newInfo ? new MgmtSvrInfo(*newInfo) : nullptr, event,
                 arg);
}

int RTASSentry::QueryRTAS(std::list<std::string> &texts)
{
    NYL_COMMON::trace("RTASSentry::QueryRTAS(list<>) called");
    std::vector<char> buffer(kSlotTextSize);
    for (int i = 0; _VSKList[i][0] != '\0'; ++i) {
        memset(buffer.data(), 0, buffer.size());
        const int r = readRTASInfo(_VSKList[i], buffer.data());
        if (r == -1) {
            NYL_COMMON::trace("RTASSentry::QueryRTAS(list<>) returning");
            return 1;
        }
        if (r != 0) {
            NYL_COMMON::trace("Unxexpected value %d returned from RTAS read, trying next VSK slot", r);
            continue;
        }
        if (buffer[0] != '\0') {
            NYL_COMMON::trace("Read slot %s contents", _VSKList[i]);
            texts.emplace_back(buffer.data());
        }
    }
    NYL_COMMON::trace("RTASSentry::QueryRTAS(list<>) returning");
    return 0;
}

int RTASSentry::getMgmtSvrInfo(const char *name, MgmtSvrInfo &info, int which)
{
    const char *slot = name;
    if (!isVSKSlotName(name)) {
        slot = vskhostname2vskslotname(name);
        if (slot != nullptr) {
            NYL_COMMON::trace("RTASSentry::getMgmtSvrInfo() - converted [%s] to VSK slot name [%s]", name, slot);
        } else {
            NYL_COMMON::trace("RTASSentry::getMgmtSvrInfo() - did not find VSK slot name for [%s]", name ? name : "");
            NYL_COMMON::trace("RTASSentry::getMgmtSvrInfo() - No VSK slot name to look for, returning failure code");
            return 1;
        }
    }
    memcpy(info.VSKSlotName, slot, 3);
    int r;
    {
        std::lock_guard<std::mutex> hold(_RTASString_map_mutex);
        r = info.Parse((which ? _newRTASString_map : _oldRTASString_map)[slot].c_str());
    }
    if (r != 0) {
        NYL_COMMON::trace("RTASSentry::getMgmtSvrInfo(%s) called, though a parse error occured", slot);
        return 2;
    }
    NYL_COMMON::trace("RTASSentry::getMgmtSvrInfo(%s) called, info parsed OK", slot);
    return 0;
}

void RTASSentry::operationStatus(const char *slot, int event, int status)
{
    if (slot == nullptr || event < VSK_ADD_EVENT || event > VSK_CHANGE_EVENT || !isVSKSlotName(slot))
        return;
    std::lock_guard<std::mutex> hold(_RTASString_map_mutex);
    if (status == 0) {
        NYL_COMMON::trace("RTASSentry::operationStatus() callback succeeded for VSK slot [%s], saving new info as old info",
                slot);
        _oldRTASString_map[slot] = _newRTASString_map[slot];
        _VSKSlotFailureCount_map[slot] = 0;
    } else {
        const int n = ++_VSKSlotFailureCount_map[slot];
        NYL_COMMON::trace("RTASSentry::operationStatus() callback failed for VSK slot [%s], this is failure %d", slot, n);
    }
}

void RTASSentry::clearInfo(const char *slot, int which)
{
    if (!isVSKSlotName(slot) || (which != 0 && which != 1))
        return;
    std::lock_guard<std::mutex> hold(_RTASString_map_mutex);
    (which == 0 ? _oldRTASString_map : _newRTASString_map)[slot].clear();
}

bool RTASSentry::isVSKSlotName(const char *name)
{
    return name != nullptr && name[0] == 'H' && name[1] != '\0' && strchr(kSlotDigits, name[1]) != nullptr &&
           name[2] == '\0';
}

const char *RTASSentry::vskhostname2vskslotname(const char *host)
{
    if (host == nullptr)
        return nullptr;
    std::string slot;
    {
        std::lock_guard<std::mutex> hold(_hostname2vskslotname_map_mutex);
        auto it = _hostname2vskslotname_map.find(host);
        if (it == _hostname2vskslotname_map.end())
            return nullptr;
        slot = it->second;
    }
    for (int i = 0; _VSKList[i][0] != '\0'; ++i)
        if (slot == _VSKList[i])
            return _VSKList[i];
    return nullptr;
}

uint32_t RTASSentry::pollingPeriod()
{
    std::lock_guard<std::mutex> hold(_schedule_mutex);
    return _pollingPeriod;
}

bool RTASSentry::pollScheduled()
{
    std::lock_guard<std::mutex> hold(_schedule_mutex);
    return _StaticUpdateCall != nullptr;
}

bool RTASSentry::machineSupportsRTAS()
{
    std::lock_guard<std::mutex> hold(_schedule_mutex);
    return _machine_supports_RTAS;
}

int RTASSentry::failureCount(const char *slot)
{
    std::lock_guard<std::mutex> hold(_RTASString_map_mutex);
    auto it = _VSKSlotFailureCount_map.find(slot ? slot : "");
    return it == _VSKSlotFailureCount_map.end() ? 0 : it->second;
}
