// The decisions of the management server class's firmware check, kept apart from the
// class so they can be tested without a DIZ daemon: which firmware records define,
// bring up to date or skip a console resource and which resources go; how a record is
// compared with a resource's stored one; the manager type and code level of a resource;
// the selection texts of the class's queries. The class carries the plan out.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The manager types by number: "DKT" 0, "NYL" 1.
extern const char *const msTypeNames[2];

// 0 for "DKT", 1 for "NYL", -1 for a null or any other text (the class audits 2652-029
// for another text).
int managerTypeAsInt(const char *text);

// A resource's code level: what its management server's "QOR.NodeAuthenticate" offers.
enum MSCodeLevel {
    MS_LEVEL_NO_MANAGE_REQUEST = 0, // no action "RequestNodeManagement"
    MS_LEVEL_MANAGE_REQUEST = 1,    // that action
    MS_LEVEL_UNKNOWN = 128,         // not learned yet, or the server was not reached
    MS_LEVEL_FAILED = 512,          // could not be learned
};

// The level, learned once: while *level is MS_LEVEL_UNKNOWN, determine() is asked (with
// the lock not held: it talks to the server) and its answer stored under lock; a server
// that was not reached answers MS_LEVEL_UNKNOWN again, so the next call asks again.
int msCodeLevel(std::mutex &lock, int &level, const std::function<int()> &determine);

// What a changed firmware record does to a resource, by its code level and manager type.
enum class ConsoleUpdate {
    ChangeVSK,     // level 0, "DKT": bring the enrolment up to date
    DefineNode,    // level 1: repeat the manage request with the new record
    InternalError, // level 0, another type: trace, audit 2652-029, fail
    Fail,          // any other level
};
ConsoleUpdate consoleUpdateFor(int codeLevel, int managerType);

// True when the record text equals the stored one over at most 2048 characters (null is
// empty): the check then opens no session ("No change").
bool rtasRecordUnchanged(const char *stored, const char *text);

// True for a host name that begins with "localhost" in any case: this machine, never a
// console.
bool consoleHostIsLocal(const char *host);

// The selections of the class's queries; empty when a host is not a host name or a type
// number is outside 0..1 (the caller then queries nothing: _getMSCount answers -1).
//   ManagerType=="DKT"                          (_getCurrentRCPs)
//   Hostname=="c1" && ManagerType=="DKT"        (_getMSCount)
//   Hostname == "node2"                         (the console's managed-node look-up)
std::string managerTypeSelection(const char *typeText);
std::string msCountSelection(const char *host, int managerType);
std::string managedNodeSelection(const char *host);

// One step of a firmware check, in the order the class carries them out.
struct ConsoleStep {
    enum Kind {
        ParseError, // the record does not parse: skipped
        Duplicate,  // a host already seen in this check: skipped, audited (2652-030, host)
        LocalHost,  // no resource and a host beginning with "localhost": skipped
        Define,     // no resource: define one for host with the record text
        Verify,     // a resource: verifyRTASInfo with the record text
        Undefine,   // a resource that no record reported: undefined
    } kind;
    std::string host;
    std::string text; // the record text (empty for Undefine)
};

// The plan of one check over the slot texts (in slot order) and the host names of the
// current "DKT" resources: a step per text, then an Undefine per resource that no text
// named, in host-name order. Records are parsed with MgmtSvrInfo::Parse.
std::vector<ConsoleStep> planConsoleCheck(const std::list<std::string> &texts, const std::set<std::string> &current);
