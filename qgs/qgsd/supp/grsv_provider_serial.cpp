// The serial numbers of provider ids (a stand-in of the provider layer's counter, until
// the client registry seeds it): one counter for the whole daemon, kept even, so that the
// parity of a serial tells whether its client could be expelled.
#include <grsv_provider_id.h>

namespace {

unsigned short providerIdSerialCounter = 2;
unsigned short providerIdSerialWraps = 0;

} // namespace

unsigned short GetNextProviderIdSerialNumber(unsigned short clientLevel)
{
    unsigned short serial = providerIdSerialCounter;
    if (clientLevel >= kProviderIdExpelLevel)
        ++serial;
    providerIdSerialCounter = static_cast<unsigned short>(providerIdSerialCounter + 2);
    if (providerIdSerialCounter == 0) {
        providerIdSerialCounter = 2;
        ++providerIdSerialWraps;
    }
    return serial;
}
