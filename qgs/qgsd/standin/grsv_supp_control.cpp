// Stand-in of the client registry: no clients; what would reach them is kept.
#include <grsv_supp_control.h>

#include <grsv_trace.h>

SSuppControl *SSuppControl::gSSuppControl = nullptr;

int SSuppControl::InitSSuppControl()
{
    if (gSSuppControl != nullptr)
        return -1;
    gSSuppControl = new SSuppControl;
    return 0;
}

int SSuppControl::send_ffdc_to_clients(FFDCID *id)
{
    if (id != nullptr)
        sentFfdcIds.emplace_back(id->id);
    return 0;
}
