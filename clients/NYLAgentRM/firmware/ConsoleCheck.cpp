// The firmware check's decisions: one pass over the slot texts in slot order, a host seen
// twice counted once, and what no slot reports any more undefined last, in host-name
// order so that two checks over the same state undo the same resources alike.
#include "ConsoleCheck.h"

#include <string.h>
#include <strings.h>

#include "MgmtSvrInfo.h"

const char *const msTypeNames[2] = {"DKT", "NYL"};

int managerTypeAsInt(const char *text)
{
    for (int i = 0; i < 2; ++i)
        if (text != nullptr && strcmp(text, msTypeNames[i]) == 0)
            return i;
    return -1;
}

int msCodeLevel(std::mutex &lock, int &level, const std::function<int()> &determine)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (level != MS_LEVEL_UNKNOWN)
            return level;
    }
    const int learned = determine();
    std::lock_guard<std::mutex> hold(lock);
    // Another thread may have learned it meanwhile: the first level learned stays.
    if (level == MS_LEVEL_UNKNOWN)
        level = learned;
    return level;
}

ConsoleUpdate consoleUpdateFor(int codeLevel, int managerType)
{
    if (codeLevel == MS_LEVEL_NO_MANAGE_REQUEST)
        return managerType == 0 ? ConsoleUpdate::ChangeVSK : ConsoleUpdate::InternalError;
    return codeLevel == MS_LEVEL_MANAGE_REQUEST ? ConsoleUpdate::DefineNode : ConsoleUpdate::Fail;
}

bool rtasRecordUnchanged(const char *stored, const char *text)
{
    return strncmp(stored ? stored : "", text ? text : "", 2048) == 0;
}

bool consoleHostIsLocal(const char *host)
{
    return host != nullptr && strncasecmp(host, "localhost", 9) == 0;
}

std::string managerTypeSelection(const char *typeText)
{
    if (managerTypeAsInt(typeText) < 0)
        return std::string();
    return std::string("ManagerType==\"") + typeText + "\"";
}

std::string msCountSelection(const char *host, int managerType)
{
    if (!consoleHostNameValid(host) || managerType < 0 || managerType > 1)
        return std::string();
    return std::string("Hostname==\"") + host + "\" && " + managerTypeSelection(msTypeNames[managerType]);
}

std::string managedNodeSelection(const char *host)
{
    if (!consoleHostNameValid(host))
        return std::string();
    return std::string("Hostname == \"") + host + "\"";
}

std::vector<ConsoleStep> planConsoleCheck(const std::list<std::string> &texts, const std::set<std::string> &current)
{
    std::vector<ConsoleStep> plan;
    std::set<std::string> seen, left = current;
    for (const std::string &text : texts) {
        MgmtSvrInfo info("");
        if (info.Parse(text.c_str()) != 0) {
            plan.push_back({ConsoleStep::ParseError, std::string(), text});
            continue;
        }
        const std::string host = info.VSKHostname;
        if (!seen.insert(host).second) {
            plan.push_back({ConsoleStep::Duplicate, host, text});
            continue;
        }
        if (current.count(host) == 0) {
            plan.push_back({consoleHostIsLocal(host.c_str()) ? ConsoleStep::LocalHost : ConsoleStep::Define, host, text});
            continue;
        }
        plan.push_back({ConsoleStep::Verify, host, text});
        left.erase(host);
    }
    for (const std::string &host : left)
        plan.push_back({ConsoleStep::Undefine, host, std::string()});
    return plan;
}
