// A client's responsiveness checks: the interval and time-limit jobs, the check sent,
// the answer or its absence, and the result passed to the client object when it changes.
// A running job is deleted by the dispatcher after its main unless main rescheduled it,
// so the checker lets go of a running job before main ends, or reschedules it.
#include <grsv_responsiveness.h>

#include <grsv_supp_notice.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

SResponsiveness::SResponsiveness(SSupplicant *sup, gr_sv_responsiveness_type_t t, unsigned i, unsigned short limit,
                                 void *location, unsigned length)
    : GSTopObject("SResponsiveness_1"), supplicant(sup), protocolToken(1, 1), type(t), interval(i),
      responseTime(limit), counterLocation(location), counterLength(length)
{
    QueueResponseTimer();
    responsivenessNotice = new SSuppNotice(kSNoTypeResponsiveness, kSReqTypeResponsiveness);
    responsivenessNotice->CreateResponsivenessNotification(static_cast<uint32_t>(type), interval, responseTime,
                                                           counterLength);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Created:" << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG);
    }
}

SResponsiveness::~SResponsiveness()
{
    verify_magic_number("~SResponsiveness", __FILE__, __LINE__);
    // Each job's destructor forgets itself here; the pointer goes first all the same.
    SResponseTimer *timer = responseTimer;
    responseTimer = nullptr;
    delete timer;
    STimeLimitResponse *limit = responseTimeLimit;
    responseTimeLimit = nullptr;
    delete limit;
    delete responsivenessNotice;
    responsivenessNotice = nullptr;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destroying:" << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG);
    }
}

void SResponsiveness::QueueResponseTimer()
{
    if (interval == 0) {
        SResponseTimer *timer = responseTimer;
        responseTimer = nullptr;
        delete timer;
    } else if (responseTimer != nullptr) {
        // Also keeps a running timer from being deleted after its main.
        responseTimer->reschedule(interval, 0);
    } else {
        responseTimer = new SResponseTimer(this, interval);
    }
}

void SResponsiveness::QueueTimeLimit()
{
    if (responseTime == 0) {
        STimeLimitResponse *limit = responseTimeLimit;
        responseTimeLimit = nullptr;
        delete limit;
    } else if (responseTimeLimit != nullptr) {
        responseTimeLimit->reschedule(responseTime, 0);
    } else {
        responseTimeLimit = new STimeLimitResponse(this, responseTime);
    }
}

void SResponsiveness::DoResponsivenessCheck()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Responsiveness check popped" << endl;
    if (supplicant == nullptr)
        return;
    if (TRACEABLE(TRACE_DEBUG3))
        supplicant->WriteDataLevel(_traceStream, TRACE_DEBUG3);
    if (!supplicant->RunResponsiveness()) {
        // A client voting in a protocol is busy, not unresponsive.
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Bypassing responsiveness check, supplicant is busy." << endl;
        ++checksDone;
        ++checksBypassed;
        ++responseGood;
        differentResponse = gkFALSE;
        timerPopped = gkFALSE;
        QueueResponseTimer();
        return;
    }
    timerPopped = gkFALSE;
    responsivenessNotice->StoreProtocolToken(protocolToken);
    supplicant->SendMessage(responsivenessNotice);
    // The running job: the dispatcher deletes it after this main.
    responseTimer = nullptr;
    QueueTimeLimit();
}

void SResponsiveness::HandleResponsivenessMessage(SProtocolToken *token, int rc)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Received responsiveness message, rc == [" << rc << "]." << endl;
    if (!timerPopped) {
        // Only an answer to the check now awaited counts; a token-less answer is none.
        if (token == nullptr || *token != protocolToken) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Received old responsivesness message." << endl;
            delete token;
            return;
        }
    } else {
        ++responseLate;
        timerPopped = gkFALSE;
    }
    delete token;
    STimeLimitResponse *limit = responseTimeLimit;
    responseTimeLimit = nullptr;
    delete limit;
    protocolToken.Increment(1, 1);
    ++checksDone;
    if (rc == 0)
        ++responseBad;
    else
        ++responseGood;
    if (rc != lastResponse) {
        differentResponse = gkTRUE;
        lastResponse = rc;
        if (supplicant != nullptr)
            supplicant->ChangedResponsivenessResult(rc);
    } else {
        differentResponse = gkFALSE;
    }
    QueueResponseTimer();
}

void SResponsiveness::HandleResponsivenessMessage()
{
    // The running job: the dispatcher deletes it after this main.
    responseTimeLimit = nullptr;
    _traceStream << TRACE_FYI << GRSV_HERE << "Supplicant responsiveness check timed out!" << endl;
    timerPopped = gkTRUE;
    HandleResponsivenessMessage(nullptr, GR_SV_CALLBACK_NOT_OK);
}

// ---- trace writers

const char *SResponsiveness::WriteResponsivenessValue(int value)
{
    return value == 1 ? "OK" : "Not OK";
}

void SResponsiveness::WriteResponsivenessType(TraceStream &ts)
{
    ts << " type[";
    switch (static_cast<unsigned>(type)) {
    case GR_SV_NO_RESPONSIVENESS: ts << "GR_SV_NO_RESPONSIVENESS"; break;
    case GR_SV_PING_RESPONSIVENESS: ts << "GR_SV_PING_RESPONSIVENESS"; break;
    case GR_SV_COUNTER_RESPONSIVENESS: ts << "GR_SV_COUNTER_RESPONSIVENESS"; break;
    default: ts << "Unknown responsiveness type!"; break;
    }
    ts << "]";
}

void SResponsiveness::WriteData(TraceStream &ts)
{
    ts << "Responsiveness information for ";
    if (supplicant != nullptr)
        supplicant->WriteId(ts);
    ts << "\nType[" << static_cast<unsigned>(type) << "] interval[" << interval << "] response time limit[" << responseTime << "]\nChecks done/bypassed["
       << checksDone << "/" << checksBypassed << "] lastResponse[" << WriteResponsivenessValue(lastResponse)
       << "]\nResults(good/bad/late)[" << responseGood << "/" << responseBad << "/" << responseLate << "]";
}

void SResponsiveness::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    ts << level;
    WriteData(ts);
    ts << endl;
}

TraceStream &operator<<(TraceStream &ts, SResponsiveness &checker)
{
    checker.WriteData(ts);
    return ts;
}

// ---- the jobs

SResponseTimer::SResponseTimer(SResponsiveness *checker, unsigned i)
    : DelayedJob("SResponseTimer", i, 0, 0), respInstance(checker), interval(i)
{
    // Made for every check: the checker's description is written only when traced.
    if (TRACEABLE(TRACE_DEBUG))
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructing Sresponsetimer." << " this = "
                     << static_cast<void *>(this) << " " << *this << endl;
}

SResponseTimer::~SResponseTimer()
{
    respInstance->verify_magic_number("~SResponseTimer", __FILE__, __LINE__);
    // Only its own pointer: the checker may hold a newer job by now.
    if (respInstance->ResponseTimer() == this)
        respInstance->SetResponseTimerNull();
}

void SResponseTimer::main()
{
    respInstance->verify_magic_number("SResponseTimer::main", __FILE__, __LINE__);
    respInstance->DoResponsivenessCheck();
}

STimeLimitResponse::STimeLimitResponse(SResponsiveness *checker, unsigned limit)
    : DelayedJob("STimeLimitResponse", limit, 0, 0), respInstance(checker), timeLimit(limit)
{
    // Made for every check: the checker's description is written only when traced.
    if (TRACEABLE(TRACE_DEBUG))
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructing STimeLimitResponse." << " this = "
                     << static_cast<void *>(this) << " " << *this << endl;
}

STimeLimitResponse::~STimeLimitResponse()
{
    respInstance->verify_magic_number("~STimeLimitResponse", __FILE__, __LINE__);
    if (respInstance->ResponseTimeLimit() == this)
        respInstance->SetTimeResponseNull();
}

void STimeLimitResponse::main()
{
    respInstance->verify_magic_number("STimeLimitResponse::main", __FILE__, __LINE__);
    respInstance->HandleResponsivenessMessage();
}

TraceStream &operator<<(TraceStream &ts, SResponseTimer &job)
{
    ts << "Responsiveness timer associated with responsiveness[";
    if (job.Checker() != nullptr)
        job.Checker()->WriteData(ts);
    ts << "] interval[" << job.Interval() << "]";
    return ts;
}

TraceStream &operator<<(TraceStream &ts, STimeLimitResponse &job)
{
    ts << "Responsiveness time limit associated with responsiveness[";
    if (job.Checker() != nullptr)
        job.Checker()->WriteData(ts);
    ts << "] time limit[" << job.TimeLimit() << "]";
    return ts;
}
