// The client registry of grsvd as the runtime calls it (a stand-in: the client layer
// replaces it). Null until InitSSuppControl has run.
#ifndef GRSV_SUPP_CONTROL_H
#define GRSV_SUPP_CONTROL_H

#include <string>
#include <vector>

struct FFDCID;
class SSupplicant;

class SSuppControl {
public:
    static SSuppControl *gSSuppControl;

    // Creates the registry: 0; a second call is refused with -1.
    static int InitSSuppControl();

    // Sends the identifier to every connected client as an FFDC notification; returns how
    // many clients it went to. The stand-in has no clients: it keeps the identifier
    // (sentFfdcIds) and returns 0.
    int send_ffdc_to_clients(FFDCID *id);

    // Opens the client socket (the stand-in records the call).
    void PrepareForSupplicants();

    // The client slots (null for a free one) and their number.
    SSupplicant **getSuppArray() { return clients.data(); }
    int getSuppArraySlots() const { return static_cast<int>(clients.size()); }

    std::vector<std::string> sentFfdcIds;

    // Stand-in only: a client (owned from then on) in the first free slot; its slot.
    int AddSupplicant(SSupplicant *client);
    // Removes and deletes every client.
    void RemoveSupplicants();

private:
    std::vector<SSupplicant *> clients;
};

#endif
