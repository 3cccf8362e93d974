// The group object of grsvd as the runtime calls it (a stand-in: the group layer
// replaces it). The stand-in's providers are only their two levels, added by the test
// that needs them.
#ifndef GRSV_GROUP_H
#define GRSV_GROUP_H

#include <vector>

class SGroup {
public:
    // With minimumWanted false: how many providers have a client level below level; with
    // true: the lowest client level among them (11 when there are none).
    int CheckProvidersClientLevel(unsigned short level, int minimumWanted) const;
    // The same for the providers' daemon levels.
    int CheckProvidersSuppLevel(unsigned short level, int minimumWanted) const;

    // Stand-in only: a provider of these client and daemon levels.
    void AddProviderLevels(unsigned short clientLevel, unsigned short suppLevel);

private:
    struct Levels {
        unsigned short client, supp;
    };
    int check(unsigned short Levels::*which, unsigned short level, int minimumWanted) const;
    std::vector<Levels> providers;
};

#endif
