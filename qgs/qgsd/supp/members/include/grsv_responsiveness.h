// A client's responsiveness checker: when the client asked for checks in its init, a
// check notification goes to it every interval and its answer is awaited for the time
// limit. The checker keeps the client's last result (OK or not) and tells the client
// object each time it changes; a missing answer counts as a not-OK one. A client that
// does not answer is neither disconnected nor failed here: its groups only hear that its
// providers' responsiveness changed.
//
// Two delayed jobs drive it, at most one of each at a time: SResponseTimer starts the
// next check, STimeLimitResponse ends the wait for an answer. The checker owns both and
// deletes them when it goes, so neither fires for a gone checker. Each check carries the
// checker's token; every answer or time-out advances it, so an answer to an older check
// (late, repeated or forged) is recognised and dropped.
//
// One thread (the dispatcher's).
#ifndef GRSV_RESPONSIVENESS_H
#define GRSV_RESPONSIVENESS_H

#include <gr_sv.h>

#include <grsv_jobs.h>
#include <grsv_protocol_token.h>
#include <grsv_values.h>

class SResponseTimer;
class SSuppNotice;
class SSupplicant;
class STimeLimitResponse;
class TraceStream;
struct TraceLevel;

class SResponsiveness : public GSTopObject {
public:
    // The first check is due interval seconds from now (none when 0). The counter
    // location is never the client's: the daemon passes null and sends 0.
    SResponsiveness(SSupplicant *sup, gr_sv_responsiveness_type_t type, unsigned interval, unsigned short timeLimit,
                    void *counterLocation, unsigned counterLength);
    // Deletes both pending jobs and the notice.
    virtual ~SResponsiveness();
    SResponsiveness(const SResponsiveness &) = delete;
    SResponsiveness &operator=(const SResponsiveness &) = delete;

    // The response timer is due: send a check, or count it bypassed while the client
    // votes in a protocol.
    virtual void DoResponsivenessCheck();
    // The client's answer; takes the token (null allowed).
    void HandleResponsivenessMessage(SProtocolToken *token, int rc);
    // The time limit passed without an answer: a not-OK answer, counted late.
    void HandleResponsivenessMessage();

    void QueueResponseTimer();
    void QueueTimeLimit();
    // The jobs' destructors forget themselves here.
    void SetResponseTimerNull() { responseTimer = nullptr; }
    void SetTimeResponseNull() { responseTimeLimit = nullptr; }

    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, TraceLevel level);
    virtual void WriteResponsivenessType(TraceStream &ts);
    // "OK" for 1, "Not OK" for anything else.
    static const char *WriteResponsivenessValue(int value);

    // ---- for the display writers and the tests
    SSupplicant *Supplicant() const { return supplicant; }
    const SProtocolToken &Token() const { return protocolToken; }
    SResponseTimer *ResponseTimer() const { return responseTimer; }
    STimeLimitResponse *ResponseTimeLimit() const { return responseTimeLimit; }
    gr_sv_responsiveness_type_t Type() const { return type; }
    unsigned Interval() const { return interval; }
    gr_sv_time_limit_t ResponseTime() const { return responseTime; }
    int ChecksDone() const { return checksDone; }
    int ChecksBypassed() const { return checksBypassed; }
    int LastResponse() const { return lastResponse; }
    Boolean DifferentResponse() const { return differentResponse; }
    int ResponseGood() const { return responseGood; }
    int ResponseBad() const { return responseBad; }
    int ResponseLate() const { return responseLate; }

private:
    SSupplicant *supplicant; // not owned
    SProtocolToken protocolToken;
    SResponseTimer *responseTimer = nullptr;          // owned
    STimeLimitResponse *responseTimeLimit = nullptr;  // owned
    gr_sv_responsiveness_type_t type;
    unsigned interval;            // seconds; 0: no checks
    gr_sv_time_limit_t responseTime; // seconds; 0: no limit
    void *counterLocation;
    unsigned counterLength;
    SSuppNotice *responsivenessNotice = nullptr; // owned, built once
    int checksDone = 0;
    int checksBypassed = 0;
    Boolean timerPopped = gkFALSE;
    int lastResponse = GR_SV_CALLBACK_OK; // a client may answer any value; 0 is not OK
    Boolean differentResponse = gkFALSE;
    int responseGood = 0;
    int responseBad = 0;
    int responseLate = 0;
};

// Starts the checker's next check when due.
class SResponseTimer : public DelayedJob {
public:
    SResponseTimer(SResponsiveness *checker, unsigned interval);
    ~SResponseTimer() override;
    void main() override;

    SResponsiveness *Checker() const { return respInstance; }
    unsigned Interval() const { return interval; }

private:
    SResponsiveness *respInstance; // not owned: it owns this job
    unsigned interval;
};

// Ends the wait for the client's answer when due.
class STimeLimitResponse : public DelayedJob {
public:
    STimeLimitResponse(SResponsiveness *checker, unsigned timeLimit);
    ~STimeLimitResponse() override;
    void main() override;

    SResponsiveness *Checker() const { return respInstance; }
    unsigned TimeLimit() const { return timeLimit; }

private:
    SResponsiveness *respInstance; // not owned: it owns this job
    unsigned timeLimit;
};

TraceStream &operator<<(TraceStream &ts, SResponsiveness &checker);
// "Responsiveness timer associated with responsiveness[" ... "] interval[" n "]".
TraceStream &operator<<(TraceStream &ts, SResponseTimer &job);
// "Responsiveness time limit associated with responsiveness[" ... "] time limit[" n "]".
TraceStream &operator<<(TraceStream &ts, STimeLimitResponse &job);

#endif
