// The serial numbers of provider ids: one counter for the whole daemon, kept even, so
// that the parity of a serial tells whether its client could be expelled. The client
// registry seeds it from this node's identity at start-up.
#include <grsv_provider.h>

#include <grsv_trace.h>

unsigned short providerIdSerialCounter = 2;
unsigned short providerIdSerialWraps = 0;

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

void SeedProviderIdSerialCounter(const NodeId &node)
{
    // The same node restarted (a new incarnation) issues other serials than before.
    const unsigned inc = node.nodeIncarnation.GetValue();
    unsigned short counter = static_cast<unsigned short>(inc * (static_cast<unsigned>(node.nodeNum) + 1u));
    if ((counter & 1u) != 0)
        counter = static_cast<unsigned short>(counter + 1u);
    providerIdSerialCounter = counter;
    _traceStream << TRACE_FYI << GRSV_HERE << "Provider serial counter initialized to [" << counter << "]" << endl;
}
