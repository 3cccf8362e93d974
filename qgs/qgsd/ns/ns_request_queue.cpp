// The queue of updates and deletes made while no name server is known (gNS.requestQ):
// apart from the requests themselves so that every program holding a gNS has it.
#include <grsv_ns_groups.h>

NsRequestQ::NsRequestQ() = default;

NsRequestQ::~NsRequestQ() = default;

void NsRequestQ::Enqueue(NsDeleteRQE *element)
{
    nsRequestQueue.addAsLast(element);
}

NsDeleteRQE *NsRequestQ::Dequeue()
{
    if (nsRequestQueue.isEmpty())
        return nullptr;
    auto *first = static_cast<NsDeleteRQE *>(nsRequestQueue.firstElement());
    nsRequestQueue.removeFirst();
    return first;
}

int NsRequestQ::Empty() const
{
    return nsRequestQueue.isEmpty();
}

int NsRequestQ::numberOfElements() const
{
    return nsRequestQueue.numberOfElements();
}
