// Stand-in of the group object: its providers are a list of level pairs.
#include <grsv_group.h>

int SGroup::check(unsigned short Levels::*which, unsigned short level, int minimumWanted) const
{
    int below = 0, lowest = 11;
    for (const Levels &p : providers) {
        if (p.*which < level)
            ++below;
        if (p.*which < lowest)
            lowest = p.*which;
    }
    return minimumWanted ? lowest : below;
}

int SGroup::CheckProvidersClientLevel(unsigned short level, int minimumWanted) const
{
    return check(&Levels::client, level, minimumWanted);
}

int SGroup::CheckProvidersSuppLevel(unsigned short level, int minimumWanted) const
{
    return check(&Levels::supp, level, minimumWanted);
}

void SGroup::AddProviderLevels(unsigned short clientLevel, unsigned short suppLevel)
{
    providers.push_back({clientLevel, suppLevel});
}
