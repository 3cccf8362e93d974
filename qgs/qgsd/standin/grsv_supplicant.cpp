// Stand-in of a client: notices written to its socket, the rest queued up to the bound.
#include <grsv_supplicant.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grsv_provider.h>
#include <grsv_sockets.h>
#include <grsv_trace.h>

SSupplicant::SSupplicant(int fd, int ctrl) : descriptor(fd), sockCtrl(ctrl)
{
    if (descriptor >= 0)
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

SSupplicant::~SSupplicant()
{
    delete failureJob;
    // Each subscriber leaves its group's list (or its waiting subscription) and this list.
    while (!subscribers.empty())
        delete subscribers.back();
    close();
}

void SSupplicant::HandleSocketFailure(int fd)
{
    if (failureJob != nullptr)
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Client on descriptor [" << fd << "] failed: its deletion is queued."
                 << endl;
    failureJob = new SSuppFailure(this, 0, 0);
}

void SSupplicant::ForgetJob(SSuppFailure *job)
{
    if (failureJob == job)
        failureJob = nullptr;
}

void SSupplicant::ProviderSaidGoodbye(SToken)
{
    SayGoodbye();
}

void SSupplicant::HandleRequest(uint16_t type, int length, const uint8_t *)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Client request of type [" << type << "] length [" << length
                 << "] on descriptor [" << descriptor << "]." << endl;
}

void SSupplicant::WriteIdentification(TraceStream &ts)
{
    ts << "SSupplicant[fd[" << descriptor << "] pid[" << static_cast<long>(peerPid) << "] uid["
       << static_cast<long>(peerUid) << "]]\n";
}

void SSupplicant::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    queue.clear();
    sentOfQueue = 0;
    // A provider may end its record from ClientGone: walk a copy.
    const std::vector<SProvider *> gone = providers;
    providers.clear();
    for (SProvider *p : gone)
        p->ClientGone();
}

void SSupplicant::SayGoodbye()
{
    for (SProvider *p : providers)
        p->SayGoodbye();
}

void SSupplicant::AddProvider(SProvider *provider)
{
    providers.push_back(provider);
}

void SSupplicant::RemoveProvider(SProvider *provider)
{
    std::erase(providers, provider);
}

void SSupplicant::AddSubscriber(SSubscriber *subscriber)
{
    subscribers.push_back(subscriber);
}

void SSupplicant::RemoveSubscriber(SSubscriber *subscriber)
{
    std::erase(subscribers, subscriber);
}

Boolean SSupplicant::Flush()
{
    while (descriptor >= 0 && sentOfQueue < queue.size()) {
        const ssize_t n = send(descriptor, queue.data() + sentOfQueue, queue.size() - sentOfQueue, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            close();
            return gkFALSE;
        }
        sentOfQueue += static_cast<size_t>(n);
    }
    if (sentOfQueue > 0) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(sentOfQueue));
        sentOfQueue = 0;
    }
    return descriptor >= 0 ? gkTRUE : gkFALSE;
}

void SSupplicant::SendMessage(SSuppNotice *notice)
{
    if (descriptor < 0 || notice == nullptr)
        return;
    const std::vector<uint8_t> &b = notice->Bytes();
    if (!Flush())
        return;
    if (Unsent() + b.size() > kMaxClientUnsentBytes) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Client on descriptor [" << descriptor << "] leaves ["
                     << static_cast<unsigned long>(Unsent()) << "] bytes unread: closed." << endl;
        close();
        return;
    }
    queue.insert(queue.end(), b.begin(), b.end());
    ++noticesSent;
    Flush();
}
