// An adapter's address as it travels from the topology client to an adapter group's
// providers: up to four 32-bit words (an IPv4 address is word 0, in network byte
// order), the unused words 0. Made here, owned by whoever it is handed to.
#ifndef PM_IP_ADDR_H
#define PM_IP_ADDR_H

#include <stdint.h>

#include <grsv_values.h>

class TraceStream;

class PMIPAddr {
public:
    // The first n words (n from 1 to 4; more is a fatal assertion), the rest 0.
    PMIPAddr(const uint32_t *words, unsigned n);
    virtual ~PMIPAddr() = default;

    // Equal words, whatever the sizes.
    virtual Boolean operator==(const PMIPAddr &other) const;
    virtual unsigned SizeInWords() const { return myIPAddressSize; }
    virtual unsigned SizeInBytes() const { return 4 * myIPAddressSize; }
    // Zero-fills length bytes of buffer and copies the words to its start; length below
    // SizeInBytes is a fatal assertion. Returns length.
    int Flatten(char *buffer, int length) const;

    uint32_t Word(unsigned i) const { return i < 4 ? myIPAddress[i] : 0; }

private:
    uint32_t myIPAddress[4];
    unsigned myIPAddressSize;
};

// "(10.1.2.3)" for one word; else each word as a pointer value followed by "/", in
// parentheses.
TraceStream &operator<<(TraceStream &ts, const PMIPAddr &a);

#endif
