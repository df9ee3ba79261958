#pragma once

// tqd and tqctl in the sandbox for the tests of what they report about enforcement against the
// filter table: the product's iptables behind a wrapper that fails chosen command lines, a peer
// namespace that connects to a listener here, and the tool's answers.

#include "DispatcherCalls.h"
#include "HangGuard.h"
#include "QueueSandboxRig.h"
#include "SandboxGuard.h"
#include "TempDir.h"
#include "TqdSandboxRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TruthRig {

using namespace std::chrono_literals;
using namespace TqdRig;
using namespace TestSupport;
using Clock = std::chrono::steady_clock;


constexpr const char* kSiteAddress = "10.20.30.40";
constexpr const char* kStateFile = "/run/Varnik/kyv/fw/netfilter.state";
constexpr const char* kIptablesLink = "/opt/Varnik/kyv/fw/bin/iptables";
// Extended regular expressions, one a line; an iptables command line (its words after the
// program, joined by blanks) that matches one of them as a whole fails.
constexpr const char* kFailingLines = "/opt/Varnik/kyv/fw/bin/iptables.fail";
// The same, but only the first line that matches one of them fails.
constexpr const char* kFailingOnceLines = "/opt/Varnik/kyv/fw/bin/iptables.fail-once";
constexpr const char* kKillingLines = "/opt/Varnik/kyv/fw/bin/iptables.kill";
constexpr const char* kVictim = "/opt/Varnik/kyv/fw/bin/iptables.victim";
// The first line that matches one of these runs, and then every line fails (an outage: the
// program replaced by a package upgrade, a process limit, another tool holding the table)
// while kOutage exists.
constexpr const char* kOutageAfter = "/opt/Varnik/kyv/fw/bin/iptables.outage-after";
constexpr const char* kOutage = "/opt/Varnik/kyv/fw/bin/iptables.outage";
// Each line refused during the outage, one a line.
constexpr const char* kRefused = "/opt/Varnik/kyv/fw/bin/iptables.refused";
// While it holds a number, a listing of the table is cut after that many lines and still
// exits 0.
constexpr const char* kCutListing = "/opt/Varnik/kyv/fw/bin/iptables.cut";

struct ToolRun {
    int code;
    std::string output; // standard output and error
};

inline ToolRun tqctl(const std::string& words)
{
    ToolRun run{};
    run.code = shell(std::string(TQ_TQCTL) + " " + words, &run.output);
    return run;
}

// The tool's status; the command succeeds whenever the daemon answers. Waits that poll the
// status read its output alone: a failed call there is only one more try.
inline std::string fwStatus()
{
    const ToolRun run = tqctl("--fw status");
    EXPECT_EQ(run.code, 0) << run.output;
    return run.output;
}

// Whether text holds part, with the text as the message either way, so that EXPECT_TRUE and
// EXPECT_FALSE both print it.
inline ::testing::AssertionResult holds(const std::string& text, const std::string& part)
{
    return (text.find(part) != std::string::npos ? ::testing::AssertionSuccess() : ::testing::AssertionFailure())
           << text;
}

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// Waits until the status holds text, as a push or the health check leaves it (a bound against
// a hang); the last status when it never does.
inline ::testing::AssertionResult statusComesToHold(const std::string& text)
{
    std::string status;
    // A bound against a hang: a retry of a failed rule builds the table twice, minutes on a
    // loaded machine.
    if (waitUntil([&] { return (status = tqctl("--fw status").output).find(text) != std::string::npos; }, 6 * kHangGuard))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the status never held \"" << text << "\":\n" << status;
}

// The product's iptables becomes a wrapper that fails the lines matching one of failing, fails
// the first line matching one of failingOnce, runs those matching one of killingAfter and
// then kills the process victim with SIGKILL (a crash right after that line), and runs the
// real program for every other line. Every file is replaced in one step: the daemon's health
// check may run iptables at any moment.
inline void failIptablesLines(const std::vector<std::string>& failing, const std::vector<std::string>& failingOnce = {},
                       const std::vector<std::string>& killingAfter = {}, pid_t victim = 0,
                       const std::vector<std::string>& outageAfter = {})
{
    const auto lines = [](const std::vector<std::string>& patterns) {
        std::string list;
        for (const std::string& pattern : patterns)
            list += pattern + "\n";
        return list;
    };
    TestSupport::replaceFile(kFailingLines, lines(failing));
    TestSupport::replaceFile(kFailingOnceLines, lines(failingOnce));
    TestSupport::replaceFile(kKillingLines, lines(killingAfter));
    TestSupport::replaceFile(kVictim, std::to_string(victim) + "\n");
    TestSupport::replaceFile(kOutageAfter, lines(outageAfter));
    const auto matches = [](const std::string& list) {
        return "if [ -s " + list + " ] && printf '%s\\n' \"$*\" | grep -qxE -f " + list + "; then\n";
    };
    TestSupport::replaceFile(kIptablesLink,
                             "#!/bin/sh\n"
                             "if [ -e " + std::string(kOutage) + " ]; then\n"
                             "    echo \"$*\" >>" + kRefused + "\n"
                             "    echo \"iptables: unavailable on purpose: $*\" >&2\n"
                             "    exit 4\n"
                             "fi\n" + matches(kOutageAfter) +
                             "    /usr/sbin/iptables \"$@\"\n"
                             "    status=$?\n"
                             "    : >" + kOutage + "\n"
                             "    exit $status\n"
                             "fi\n" + matches(kFailingLines) +
                             "    echo \"iptables: failed on purpose: $*\" >&2\n"
                             "    exit 1\n"
                             "fi\n" + matches(kFailingOnceLines) +
                             "    : >" + kFailingOnceLines + "\n"
                             "    echo \"iptables: failed once on purpose: $*\" >&2\n"
                             "    exit 1\n"
                             "fi\n" + matches(kKillingLines) +
                             "    /usr/sbin/iptables \"$@\"\n"
                             "    status=$?\n"
                             "    kill -9 \"$(cat " + kVictim + ")\"\n"
                             "    exit $status\n"
                             "fi\n"
                             "if [ \"$*\" = -S ] && [ -s " + kCutListing + " ]; then\n"
                             "    /usr/sbin/iptables -S | head -n \"$(cat " + kCutListing + ")\"\n"
                             "    exit 0\n"
                             "fi\n"
                             "exec /usr/sbin/iptables \"$@\"\n",
                             0755);
}

inline void restoreIptables()
{
    TestSupport::unwrapProgram(kIptablesLink, "/usr/sbin/iptables");
    for (const char* path :
         {kFailingLines, kFailingOnceLines, kKillingLines, kVictim, kOutageAfter, kOutage, kRefused, kCutListing})
        ::unlink(path);
}

class TruthSandboxTest : public TqdSandboxTest {
protected:
    void SetUp() override
    {
        TQ_REQUIRE_SANDBOX();
        // /run outlives resetProductPaths: no state of an earlier test may reach this one.
        ::unlink(kStateFile);
    }

    // settings: elements of the settings file to change before the daemon starts.
    void start(bool enabled, const std::map<std::string, std::string>& settings = {})
    {
        prepareManagedProduct(enabled, kSiteAddress);
        for (const auto& [tag, value] : settings)
            setSetting(tag, value);
        m_broker = std::make_unique<Broker>(std::vector<std::string>{}, brokerOut());
        ASSERT_TRUE(m_broker->started());
        startDaemon();
    }

    // Starts tqd and waits until it answers the version command (a bound against a hang: the
    // start-up includes the agent pause and the registration).
    void startDaemon()
    {
        m_daemon = std::make_unique<Daemon>(daemonOut());
        const auto deadline = Clock::now() + 40s;
        std::string answer;
        while (zavcall("--dest 7000 --cmd 100038", &answer) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(answer.find("completed 1, status 1"), std::string::npos) << answer;
    }

    // Stops tqd, which must leave with status 0 on SIGTERM, and the broker.
    void stopDaemon()
    {
        m_daemon->signal(SIGTERM);
        EXPECT_EQ(m_daemon->wait(kHangGuard), 0);
        m_daemon.reset();
        m_broker.reset();
    }

    // Nothing of the product filters: no product chain, no jump, both policies ACCEPT.
    void expectNothingFilters(const std::string& listing)
    {
        EXPECT_TRUE(productChains(listing).empty()) << listing;
        EXPECT_EQ(linesWith(listing, "QTZ"), 0u) << listing;
        EXPECT_EQ(linesWith(listing, "ESTABLISHED"), 0u) << listing;
        EXPECT_EQ(policyOf(listing, "INPUT"), "ACCEPT") << listing;
        EXPECT_EQ(policyOf(listing, "OUTPUT"), "ACCEPT") << listing;
    }

    // The peer namespace (10.0.0.7) and a listener on 10.0.0.5:8080 here.
    void startPeerAndListener(int count)
    {
        std::string output;
        ASSERT_EQ(QueueRig::shell("rig_up", &output), 0) << output;
        m_peerUp = true;
        serve(count);
    }

    // A server here on 10.0.0.5:port, kind tcp-listen or udp-echo, in place of the one before it
    // there; it takes up to count connections or datagrams within ten minutes, the tool's
    // longest run: a test of several daemon starts on a loaded machine takes minutes, and a
    // server that gave up would pass for a refused peer. TearDown stops every one.
    static void serve(int count, int port = 8080, const std::string& kind = "tcp-listen")
    {
        const std::string out = "/run/tq-" + kind + "-" + std::to_string(port) + ".out";
        std::string output;
        ASSERT_EQ(QueueRig::shell("unserve " + out + " && serve " + out + " \"$TOOL\" " + kind + " 10.0.0.5 " +
                                      std::to_string(port) + " --count " + std::to_string(count) + " --timeout 600000",
                                  &output),
                  0)
            << output;
    }

    // One new connection from the peer: true when the listener's greeting came back within
    // timeoutMs (generous where it must come back, a bound against a hang).
    static bool peerConnects(int timeoutMs = 20000, int port = 8080)
    {
        return QueueRig::shell("in_peer \"$TOOL\" tcp-connect 10.0.0.5 " + std::to_string(port) +
                               " --from 10.0.0.7 --timeout " + std::to_string(timeoutMs)) == 0;
    }

    // One datagram from the peer to an echo server here: true when its echo came back within
    // timeoutMs.
    static bool peerExchanges(int port, int timeoutMs)
    {
        return QueueRig::shell("in_peer \"$TOOL\" udp-send 10.0.0.5 " + std::to_string(port) +
                               " --from 10.0.0.7 --expect-reply --timeout " + std::to_string(timeoutMs)) == 0;
    }

    // New connections from the peer to port, one after the other in each of loops background
    // loops, each given timeoutMs, until stopConnecting or the test's end. A loop also ends once
    // the peer is gone or after ten minutes, so a test killed on the way leaves none running.
    void startConnecting(int loops, int timeoutMs, int port = 8080)
    {
        m_connecting = true;
        std::string output;
        ASSERT_EQ(QueueRig::shell("rm -f /run/tq-stop /run/tq-stream-*.out; "
                                  "for out in $(seq -f /run/tq-stream-%g 0 " + std::to_string(loops - 1) + "); do "
                                  "  ( ok=0; failed=0; "
                                  "    while [ ! -e /run/tq-stop ] && [ -e /run/netns/tqpeer ] && [ $SECONDS -lt 600 ]; do "
                                  "      if in_peer \"$TOOL\" tcp-connect 10.0.0.5 " + std::to_string(port) + " --from 10.0.0.7 --timeout " +
                                      std::to_string(timeoutMs) + " >/dev/null 2>&1; "
                                  "      then ok=$((ok+1)); else failed=$((failed+1)); fi; "
                                  "    done; echo \"$ok $failed\" >$out.tmp; mv $out.tmp $out.out ) >/dev/null 2>&1 & "
                                  "done",
                                  &output),
                  0)
            << output;
    }

    // Stops the loops and adds up their connections that went through and those that did not.
    std::pair<int, int> stopConnecting(int loops)
    {
        TestSupport::writeFile("/run/tq-stop", "");
        m_connecting = false;
        std::pair<int, int> total{0, 0};
        for (int loop = 0; loop < loops; ++loop) {
            const std::string out = "/run/tq-stream-" + std::to_string(loop) + ".out";
            // A bound against a hang: a loop ends after its current connection.
            EXPECT_TRUE(waitForText(out, " ", 30s));
            int ok = 0, failed = 0;
            std::ifstream(out) >> ok >> failed;
            total.first += ok;
            total.second += failed;
        }
        return total;
    }

    // The peer's count of retransmitted SYNs (TcpExt TCPSynRetrans); -1 when unreadable.
    static long peerSynRetransmits()
    {
        std::string output;
        if (QueueRig::shell("in_peer awk '$1 == \"TcpExt:\" { if (!n) { for (i = 2; i <= NF; i++) "
                            "if ($i == \"TCPSynRetrans\") k = i; n = 1 } else print $k }' "
                            "/proc/net/netstat",
                            &output) != 0)
            return -1;
        try {
            return std::stol(output);
        } catch (const std::exception&) {
            return -1;
        }
    }

    void TearDown() override
    {
        // Loops a failed assertion left running stop before the peer goes.
        if (m_connecting)
            TestSupport::writeFile("/run/tq-stop", "");
        if (m_peerUp && TestSupport::sandboxProblem().empty())
            QueueRig::shell("for pid in /run/tq-*.out.pid; do [ -e \"$pid\" ] && unserve \"${pid%.pid}\"; done; rig_down");
        TqdSandboxTest::TearDown();
    }

    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<Daemon> m_daemon;
    bool m_peerUp = false;
    bool m_connecting = false;
};


} // namespace TruthRig
