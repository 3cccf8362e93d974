// The group object of grsvd as the runtime and the meta groups call it (a stand-in: the
// group layer replaces it). The stand-in's providers are only their two levels, added by
// the test that needs them; each callback of the meta-group layer is recorded as one
// trace line ("SGroup(g1)::MetaGroupInsertDone(4)", "SelfInsertedCallback(1,0)",
// "IncomingMessage(seq=3,bytes=100)", level 16), which is how the harness and the tests
// see it.
#ifndef GRSV_GROUP_H
#define GRSV_GROUP_H

#include <string>
#include <vector>

#include <grsv_values.h>

class MGGroup;
class PBContainer;

// A protocol a group is running (the group layer's): its type and the type's name.
class SVProtocol {
public:
    virtual ~SVProtocol() = default;
    virtual int GetType() const = 0;
    static const char *GetProtocolTypeStr(int type);
};

class SGroup {
public:
    // A group object known by name (the trace lines carry it), tied to no meta group.
    explicit SGroup(const char *groupName = "") : name(groupName) {}
    virtual ~SGroup() = default;
    SGroup(const SGroup &) = delete;
    SGroup &operator=(const SGroup &) = delete;

    // With minimumWanted false: how many providers have a client level below level; with
    // true: the lowest client level among them (11 when there are none).
    int CheckProvidersClientLevel(unsigned short level, int minimumWanted) const;
    // The same for the providers' daemon levels.
    int CheckProvidersSuppLevel(unsigned short level, int minimumWanted) const;

    // Stand-in only: a provider of these client and daemon levels.
    void AddProviderLevels(unsigned short clientLevel, unsigned short suppLevel);

    // The meta-group layer's news, synchronous (each recorded).
    virtual void IncomingMessage(PBContainer *message);
    virtual void SelfInsertedCallback(Boolean inserted, Boolean weAreGroupLeader);
    virtual void SelfDeletedCallback();
    virtual void WeAreGroupLeader();
    virtual void MetaGroupInsertDone(NodeNum node);
    virtual void MetaGroupDeleteDone(NodeNum node);
    virtual void BroadcastSent();
    // The meta group is being destroyed: forget it.
    virtual void DetachMetaGroup();

    const std::string &Name() const { return name; }

    // The counts the status reports show: the group's providers in the domain, and this
    // node's providers and subscribers (the stand-in's are what its user sets).
    int NumProviders() const { return numProviders; }
    int NumLocalProviders() const { return numLocalProviders; }
    int NumLocalSubscribers() const { return numLocalSubscribers; }
    void SetCounts(int providers, int localProviders, int localSubscribers)
    {
        numProviders = providers;
        numLocalProviders = localProviders;
        numLocalSubscribers = localSubscribers;
    }
    // The protocol in progress: none in the stand-in.
    SVProtocol *GetCurrentProtocol() const { return nullptr; }

    MGGroup *metaGroup = nullptr; // not owned

private:
    struct Levels {
        unsigned short client, supp;
    };
    int check(unsigned short Levels::*which, unsigned short level, int minimumWanted) const;

protected:
    // The trace line of a callback (a harness also passes it on).
    virtual void recordCallback(const std::string &what) const;

private:
    std::string name;
    std::vector<Levels> providers;
    int numProviders = 0, numLocalProviders = 0, numLocalSubscribers = 0;
};

#endif
