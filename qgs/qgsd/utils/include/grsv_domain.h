// The kind of domain grsvd runs in and the five switches that go with it, read from the
// environment once at start-up (SetDomain) and later changed by the controller's
// migration request. gDomainInfo holds them, with defaults from static initialisation.
// One thread.
#ifndef GRSV_DOMAIN_H
#define GRSV_DOMAIN_H

#include <grsv_values.h>

class TraceStream;

class DomainInfo {
public:
    enum EDomainType { kWOLQ = 1, kQESA = 2, kCLUSTER = 3 };

    DomainInfo();

    // Reads HA_DOMAIN_TYPE and the QGSD_OMNISCIENT_OVERSEER, QGSD_MIXEDLEVEL,
    // QGSD_ALLOW_MIXING, QGSD_NEW_FUNCTION and QGSD_ALLOW_SIMULATE_DEATH settings:
    // 1, or 0 after a trace line for a missing domain type or an unknown value (the
    // settings read before it stay applied).
    int SetDomain();

    Boolean IsDomainWOLQ() const { return domainType == kWOLQ; }
    Boolean IsDomainQESA() const { return domainType == kQESA; }
    Boolean IsDomainCLUSTER() const { return domainType == kCLUSTER; }
    EDomainType GetDomainType() const { return domainType; }
    Boolean DoesDomainHaveOmniscientOverseer() const { return domainOmniscient; }
    Boolean IsDomainMixed() const { return domainMixed; }
    Boolean DoesDomainAllowMixing() const { return domainAllowsMixing; }
    Boolean IsDomainSafe() const { return domainSafety; }
    Boolean DoesDomainAllowSimDeath() const { return domainAllowsSimDeath; }

    void SetDomainType(EDomainType t) { domainType = t; }
    void SetDomainOmniscience(int v) { domainOmniscient = v; }
    void SetDomainMix(int v) { domainMixed = v; }
    void SetDomainMixing(int v) { domainAllowsMixing = v; }
    void SetDomainSafety(int v) { domainSafety = v; }
    void SetDomainSimDeath(int v) { domainAllowsSimDeath = v; }

    // The controller's migration request with its data (length bytes, read no further;
    // present when length exceeds 1): "begin" allows mixing; none or "done" ends the
    // migration (the code level in force rises to the true one, mixing is over). Returns
    // null, or the error text the controller hands back.
    const char *MigrationStatus(short request, const char *data, int length);

private:
    EDomainType domainType;
    int domainOmniscient;
    int domainMixed;
    int domainAllowsMixing;
    int domainSafety;
    int domainAllowsSimDeath;
};

// "Domain info: Type/Omniscience[...] Mixed[...] Mixing[...] Safety[...]
// SimulateDeath[...]", and the line is ended.
TraceStream &operator<<(TraceStream &ts, const DomainInfo *d);

extern DomainInfo gDomainInfo;

#endif
