// rmpeer daemon (the daemon's side in Python) against this process as the manager: the
// scenario's steps, rm_init with the test's RMCP methods and two dispatcher threads,
// then the packets rmpeer received, decoded from its log. The manager's methods record
// what they saw in `calls`.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cu_locale.h>
#include <rm_api.h>

#include "rm_test_util.h"
#include "rm_wire.h"

namespace rmtest {

// What the manager's methods saw, in order.
struct Calls {
    std::mutex m;
    std::vector<std::string> list;
    void add(const std::string &e)
    {
        std::lock_guard<std::mutex> g(m);
        list.push_back(e);
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(m);
        return list;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m);
        list.clear();
    }
    size_t count(const std::string &e)
    {
        size_t n = 0;
        for (const std::string &s : all())
            n += s == e;
        return n;
    }
};
inline Calls calls;

// Waits (60 s at most) until pred holds.
template <class P> bool eventually(P pred)
{
    for (int i = 0; i < 6000; ++i) {
        if (pred())
            return true;
        usleep(10000);
    }
    return false;
}

// A packet the daemon's side received: its code and bytes.
struct Packet {
    uint16_t code;
    std::string bytes;
    template <class T> T at(uint32_t off) const
    {
        T v{};
        if (off + sizeof v <= bytes.size())
            memcpy(&v, bytes.data() + off, sizeof v);
        return v;
    }
    // The error id of the error record at the offset (0 for none).
    int error_at(uint32_t off) const { return off == RM_NONE ? 0 : at<int32_t>(off); }
};

inline const std::string kClientId = "send stream([notification(0x1001, value=1)])";

// A command group of one command for a target: rmwire text.
inline std::string group(const std::string &command, const std::string &target, int id, int flags = 0)
{
    return "send stream([command_group([" + command + "], [dict(" + target + ")], command_id=" + std::to_string(id) +
           ", flags=" + std::to_string(flags) + ")])";
}

class Peer : public ::testing::Test {
protected:
    static void setup_node(const std::string &edit = "")
    {
        node_setup();
        ASSERT_EQ(write_test_cdb(kCdb, edit), 0);
        cu_assume_utf8_1();
    }

    std::string read_log() const
    {
        std::ifstream f(log_);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    bool log_has(const std::string &what, int times = 1) const
    {
        return eventually([&] {
            const std::string s = read_log();
            int n = 0;
            for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
                ++n;
            return n >= times;
        });
    }

    void start(const std::vector<std::string> &steps, const rm_RMCP_methods_t &methods)
    {
        calls.clear();
        scenario_ = "/tmp/rmpeer.scenario." + std::to_string(getpid());
        log_ = "/tmp/rmpeer.log." + std::to_string(getpid());
        unlink(log_.c_str());
        std::ofstream s(scenario_);
        for (const std::string &l : steps)
            s << l << "\n";
        s.close();
        const std::string rmpeer = source_dir() + "/diz/rmgrapi/tests/rmpeer/rmpeer";
        peer_ = fork();
        if (peer_ == 0) {
            execlp("python3", "python3", rmpeer.c_str(), "daemon", "--cluster", "IW", "--name", "TestRM", "--scenario",
                   scenario_.c_str(), "--log", log_.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_TRUE(log_has("listening"));
        m_ = methods;
        ASSERT_EQ(rm_init("TestRM", 1, &token_, &m_, &lib_), 0) << thread_message();
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { m_.DispatchRequests(lib_, RM_DISPATCH_ASSIGN_THREAD); });
    }

    // Every packet received so far, in order.
    std::vector<Packet> packets() const
    {
        std::vector<Packet> out;
        std::istringstream in(read_log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("packet ", 0) != 0)
                continue;
            std::istringstream l(line.substr(7));
            std::string kind, code, hex;
            l >> kind >> code >> hex;
            out.push_back({static_cast<uint16_t>(std::stoul(code, nullptr, 16)), from_hex(hex)});
        }
        return out;
    }

    // The response packets of the group with command id `id`.
    std::vector<Packet> responses(uint32_t id) const
    {
        std::vector<Packet> out;
        for (const Packet &p : packets())
            if ((p.at<uint32_t>(0) >> 24) == RM_KIND_RESPONSE && p.at<uint32_t>(8) == id)
                out.push_back(p);
        return out;
    }

    // The last packet of the group's response (60 s at most).
    Packet answer(uint32_t id) const
    {
        Packet last{};
        eventually([&] {
            for (const Packet &p : responses(id))
                if (p.at<uint16_t>(6) & RM_RSP_LAST) {
                    last = p;
                    return true;
                }
            return false;
        });
        return last;
    }

    // The scenario's end, then the library's; the log.
    std::string finish()
    {
        EXPECT_TRUE(log_has("\ndone")) << read_log();
        stop_library();
        kill(peer_, SIGKILL);
        waitpid(peer_, nullptr, 0);
        peer_ = -1;
        return read_log();
    }

    void stop_library()
    {
        if (threads_.empty())
            return;
        EXPECT_EQ(rm_quiesce(lib_), 0);
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
        int rc, tries = 0;
        while ((rc = rm_term(lib_)) == RM_ERR_NOT_QUIESCED && ++tries < 6000)
            usleep(10000);
        EXPECT_EQ(rc, 0);
    }

    void TearDown() override
    {
        stop_library();
        if (peer_ > 0) {
            kill(peer_, SIGKILL);
            waitpid(peer_, nullptr, 0);
        }
        unlink(scenario_.c_str());
        unlink(log_.c_str());
    }

    rm_RMCP_methods_t m_;
    int token_ = 0;
    rm_lib_token_t lib_ = nullptr;
    std::vector<std::thread> threads_;
    pid_t peer_ = -1;
    std::string scenario_, log_;
};

} // namespace rmtest
