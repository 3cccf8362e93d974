// Stand-in of the client registry: no clients; what would reach them is kept.
#include <grsv_supp_control.h>

#include <grsv_standin_calls.h>
#include <grsv_supplicant.h>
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

void SSuppControl::PrepareForSupplicants()
{
    grsv_standin_calls().push_back("PrepareForSupplicants");
}

int SSuppControl::AddSupplicant(SSupplicant *client)
{
    for (size_t i = 0; i < clients.size(); ++i)
        if (clients[i] == nullptr) {
            clients[i] = client;
            return static_cast<int>(i);
        }
    clients.push_back(client);
    return static_cast<int>(clients.size()) - 1;
}

void SSuppControl::RemoveSupplicants()
{
    for (SSupplicant *&c : clients) {
        delete c;
        c = nullptr;
    }
    clients.clear();
}

std::vector<std::string> &grsv_standin_calls()
{
    static std::vector<std::string> calls;
    return calls;
}
