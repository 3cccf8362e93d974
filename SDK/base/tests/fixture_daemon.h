// A fixture daemon for the tests of the daemon base: it records which operation each
// request reached (and on which thread), prints status and informational text for the
// requester, and otherwise keeps the base's behaviour by calling it.
#ifndef KIT_FIXTURE_DAEMON_H
#define KIT_FIXTURE_DAEMON_H

#include <CDaemon.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

class FixtureDaemon final : public kestiv_base::CDaemon {
public:
    void stopNormal() override
    {
        note("stopNormal");
        CDaemon::stopNormal();
    }
    void stopForce() override
    {
        note("stopForce");
        setExitCode(3); // a daemon's own exit code
    }
    void stopCancel(int signal) override
    {
        note("stopCancel " + std::to_string(signal));
        cancelledOnLoopThread = pthread_equal(pthread_self(), loopThread) != 0;
        CDaemon::stopCancel(signal);
    }
    void traceOn(int longTrace) override
    {
        note("traceOn " + std::to_string(longTrace));
        CDaemon::traceOn(longTrace);
    }
    void traceOff() override
    {
        note("traceOff");
        CDaemon::traceOff();
    }
    void refresh() override
    {
        note("refresh");
        printString("refreshed %d", 1);
        CDaemon::refresh();
    }
    void getStatus() override
    {
        note("getStatus");
        printShortStatus();
        printString("fixture status: %s", "fine");
        CDaemon::getStatus();
    }
    int otherRequest(short code, short parm1, short parm2, const void *data, int length) override
    {
        note("otherRequest " + std::to_string(code) + " " + std::to_string(parm1) + " " +
             std::to_string(parm2) + " " + std::to_string(length));
        if (code == 666)
            return 1; // refused: the reply is an error
        return CDaemon::otherRequest(code, parm1, parm2, data, length);
    }
    int debugControl(const std::string &text) override
    {
        note("debugControl " + text);
        return CDaemon::debugControl(text);
    }
    int handleSVC(int timeoutMicros) override
    {
        loopThread = pthread_self();
        return CDaemon::handleSVC(timeoutMicros);
    }

    std::vector<std::string> calls;
    pthread_t loopThread{};
    std::atomic<bool> cancelledOnLoopThread{false};

private:
    void note(const std::string &what) { calls.push_back(what); }
};

#endif
