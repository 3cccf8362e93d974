// Domain information from the environment. Each setting is one small table of accepted
// texts; the first unknown text stops SetDomain with the settings before it applied.
#include <grsv_domain.h>

#include <stdlib.h>
#include <string.h>

#include <grsv_codelevel.h>
#include <grsv_trace.h>

DomainInfo gDomainInfo;

DomainInfo::DomainInfo()
    : domainType(kWOLQ), domainOmniscient(1), domainMixed(0), domainAllowsMixing(1), domainSafety(1),
      domainAllowsSimDeath(1)
{
}

namespace {

struct Choice {
    const char *text; // null: the variable is unset
    int value;
};

// The value the variable's text stands for: true and *value; false after the line
// "<unknown>[<text>]" for a text none of the choices has. Unset takes the null row, or
// keeps *value when there is none.
bool choose(const char *variable, const char *unknown, const Choice *choices, int count, int *value)
{
    const char *text = getenv(variable);
    for (int i = 0; i < count; ++i) {
        const Choice &c = choices[i];
        if (c.text == nullptr ? text == nullptr : text != nullptr && strcmp(text, c.text) == 0) {
            *value = c.value;
            return true;
        }
    }
    if (text == nullptr)
        return true;
    _traceStream << TRACE_FYI << GRSV_HERE << unknown << text << "]" << endl;
    return false;
}

} // namespace

int DomainInfo::SetDomain()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Old " << this;

    const char *type = getenv("HA_DOMAIN_TYPE");
    if (type == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "HA_DOMAIN_TYPE not set in environment!" << endl;
        return 0;
    }
    static const struct {
        const char *text;
        EDomainType type;
        int omniscient;
    } kTypes[] = {{"QESA", kQESA, 0}, {"MIRVA", kQESA, 0}, {"CLUSTER", kCLUSTER, 0},
                  {"CLUSTERS", kCLUSTER, 0}, {"WOLQ", kWOLQ, 1}, {"TEST", kWOLQ, 1}};
    bool known = false;
    for (const auto &t : kTypes)
        if (strcmp(type, t.text) == 0) {
            domainType = t.type;
            domainOmniscient = t.omniscient;
            known = true;
            break;
        }
    if (!known) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Unknown HA_DOMAIN_TYPE setting [" << type << "]" << endl;
        return 0;
    }

    static const Choice kYesNo[] = {{"yes", 1}, {"no", 0}};
    static const Choice kYesNoDefaultYes[] = {{nullptr, 1}, {"yes", 1}, {"no", 0}};
    static const Choice kSafety[] = {{nullptr, 1}, {"safe", 1}, {"unsafe", 0}};
    static const Choice kSimDeath[] = {{nullptr, 1}, {"yes", 1}, {"1", 1}, {"no", 0}, {"0", 0}};
    if (!choose("QGSD_OMNISCIENT_OVERSEER", "Unknown QGSD_OMNISCIENT_OVERSEER setting [", kYesNo, 2, &domainOmniscient) ||
        !choose("QGSD_MIXEDLEVEL", "Unknown QGSD_MIXEDLEVEL setting [", kYesNoDefaultYes, 3, &domainMixed) ||
        !choose("QGSD_ALLOW_MIXING", "Unknown QGSD_ALLOW_MIXING setting [", kYesNoDefaultYes, 3, &domainAllowsMixing) ||
        !choose("QGSD_NEW_FUNCTION", "Unknown QGSD_NEW_FUNCTION setting [", kSafety, 3, &domainSafety) ||
        !choose("QGSD_ALLOW_SIMULATE_DEATH", "Unknown QGSD_ALLOW_SIMULATE_DEATH setting [", kSimDeath, 5,
                &domainAllowsSimDeath))
        return 0;

    _traceStream << TRACE_FYI << GRSV_HERE << "New " << this;
    return 1;
}

const char *DomainInfo::MigrationStatus(short, const char *data, int length)
{
    TraceBlock block(TRACE_BLOCK, "DomainInfo::MigrationStatus(short       _long,");
    // The request's text is read within its length only, whether or not a NUL ends it.
    const bool present = data != nullptr && length > 1;
    auto is = [&](const char *word) {
        const size_t n = strlen(word);
        return static_cast<size_t>(length) >= n && memcmp(data, word, n) == 0 &&
               (static_cast<size_t>(length) == n || data[n] == '\0');
    };

    _traceStream << TRACE_FYI << GRSV_HERE << "grsvmigrate request from SVC in "
                 << (domainOmniscient ? "an omniscient " : "a non-omniscient ")
                 << (domainType == kWOLQ || domainType == kCLUSTER ? "WOLQ domain." : "QESA/CLUSTER domain.") << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "Before: " << this;

    const char *result = nullptr;
    if (present && !is("done")) {
        if (is("begin")) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Migration begins, set domain to allow mixing." << endl;
            domainAllowsMixing = 1;
        } else {
            result = "Unknown migration flag given.\n";
        }
    } else {
        if (domainMixed && domainOmniscient) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "In omniscient domain, told migration done, but still mixed."
                         << endl;
            result = "Migration done, but back-level daemons still in domain.\n";
        }
        _traceStream << TRACE_FYI << GRSV_HERE
                     << "Migration done, set domain to not mixed, and disallow further mixing." << endl;
        gCodeLevel.SetCodeLevel(gkTrueDaemonLevel.GetCodeLevel(), 0, nullptr);
        domainMixed = 0;
        domainAllowsMixing = 0;
    }

    _traceStream << TRACE_FYI << GRSV_HERE << "After: " << this;
    return result;
}

TraceStream &operator<<(TraceStream &ts, const DomainInfo *d)
{
    const char *type = d->IsDomainQESA() ? "QESA/" : d->IsDomainCLUSTER() ? "CLUSTER/" : "WOLQ/";
    return ts << "Domain info: Type/Omniscience[" << type
              << (d->DoesDomainHaveOmniscientOverseer() ? "Omniscient" : "NotOmniscient") << "] Mixed["
              << (d->IsDomainMixed() ? "Mixed" : "Uniform") << "] Mixing["
              << (d->DoesDomainAllowMixing() ? "Allowed" : "NotAllowed") << "] Safety["
              << (d->IsDomainSafe() ? "Safe" : "Unsafe") << "] SimulateDeath["
              << (d->DoesDomainAllowSimDeath() ? "Enabled" : "Disabled") << "]" << endl;
}
