// The requests to the name server: lookups, updates and deletes, their queues and the
// lookup answers (grsv_ns_groups.h).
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
