// The request job: one client request, handled on the dispatcher's next pass.
#include <grsv_supp_message.h>

#include <gs_client_wire.h>

#include <grsv_supplicant.h>

int numberOfSSuppMessagesConstructed = 0;
int numberOfSSuppMessagesDestructed = 0;

SSuppMessage::SSuppMessage(uint16_t t, int length, uint8_t *body, SSupplicant *sup, unsigned long seconds,
                           unsigned long microseconds, char priority)
    : DelayedJob("SSuppMessage", seconds, microseconds, priority), supplicant(sup), type(t), messageLength(length),
      message(body)
{
    ++numberOfSSuppMessagesConstructed;
    if (message == nullptr || messageLength == 0 || supplicant == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Creating SSuppMessage with bad information!" << endl;
        HA_ASSERT((NULL != message) && (0 != messageLength) && (NULL != supplicant));
    }
}

SSuppMessage::~SSuppMessage()
{
    ++numberOfSSuppMessagesDestructed;
    delete[] message;
}

Boolean SSuppMessage::ValidHeader(uint16_t t)
{
    return t >= qgs_wire::QGS_INIT_MSG && t <= qgs_wire::QGS_GOODBYE_MSG ? gkTRUE : gkFALSE;
}

void SSuppMessage::main()
{
    supplicant->HandleRequest(type, messageLength, message);
}

void SSuppMessage::WriteMessageType(TraceStream &ts)
{
    const qgs_wire::RequestKind *kind = qgs_wire::request_kind(type);
    ts << " type[" << (kind != nullptr && type <= qgs_wire::QGS_RESPONSIVENESS_MSG ? kind->name : "Unknown message type?!?")
       << "]";
}

void SSuppMessage::WriteData(TraceStream &ts)
{
    ts << "SSuppMessage: ";
    WriteMessageType(ts);
    ts << " for supplicant:\n";
    supplicant->WriteIdentification(ts);
}

void SSuppMessage::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    ts << level;
    WriteData(ts);
}
