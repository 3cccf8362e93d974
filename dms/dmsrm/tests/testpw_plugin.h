// The test plug-in's state (testpw_plugin.cpp), shared with the test that loads it.
#pragma once

#include <pthread.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct TestPwCall {
    std::string action, point;
    int debug = 0;
    pthread_t thread{};
    std::vector<std::string> hosts, ids;
};

struct TestPwState {
    std::mutex mutex;
    std::map<std::string, std::string> answers; // host name: result text
    std::vector<TestPwCall> calls;
    int inits = 0, cleanups = 0;
};

extern "C" TestPwState *testpw_state(void);
