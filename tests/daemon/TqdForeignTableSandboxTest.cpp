// tqd and tqctl in the sandbox beside other users of the filter table: a save of the table
// restored at boot or while the firewall runs, an administrator's own lines and DROP line, a
// flush to debug, an iptables without its extensions and an alternative switch of the back end.
// What the tool says is what the table holds, and real TCP from the peer namespace shows what
// it enforces.

#include "TqdTruthRig.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

using namespace TruthRig;

namespace {

constexpr const char* kAllow8080 =
    "--fw-rule-add --name \"allow 8080\" --action allow --direction in --proto tcp --local-service 8080 --index 1";
constexpr const char* kDenyAllLogged = "--fw-rule-add --name \"deny all logged\" --action deny --log";
constexpr const char* kSaved = "/run/tq-saved.v4";
// Another program's chain and its jump, as fail2ban places them with its iptables ban action.
constexpr const char* kForeignChain = "iptables -N f2b-sshd && iptables -I INPUT -p tcp --dport 22 -j f2b-sshd";

class TqdForeignTableSandboxTest : public TruthSandboxTest {
protected:
    // Stops tqd with the signal; the broker, the filter table and /run stay.
    void stopWith(int signal)
    {
        m_daemon->signal(signal);
        m_daemon->wait(kHangGuard);
        m_daemon.reset();
    }
    // Starts tqd again with the firewall enabled or not.
    void startAgain(bool enabled)
    {
        setSetting("IsFirewallEnabled", enabled ? "1" : "0");
        startDaemon();
    }

    static size_t topChains(const std::string& listing) { return linesWith(listing, "-N QTZ_INPUT_"); }

    void TearDown() override
    {
        TestSupport::unwrapProgram("/opt/Varnik/kyv/fw/bin/iptables", "/usr/sbin/iptables");
        shell("iptables-legacy -P INPUT ACCEPT; iptables-legacy -P OUTPUT ACCEPT; iptables-legacy -F; iptables-legacy -X");
        TruthSandboxTest::TearDown();
    }
};

} // namespace

// netfilter-persistent saves the table while the firewall enforces and restores it at boot, when
// /run is empty, or at a reload while the firewall runs. The restored generation goes, whether
// the firewall runs, starts disabled or starts enabled, and another program's chain stays.
TEST_F(TqdForeignTableSandboxTest, ARestoredSaveOfTheTableLeavesNoGenerationOfTheFirewallBehind)
{
    start(true, {{"HealthCheckTimerInSecs", "1"}});
    startPeerAndListener(100);
    ASSERT_EQ(shell(kForeignChain), 0);
    ASSERT_EQ(tqctl(kAllow8080).code, 0);
    ASSERT_EQ(tqctl(kDenyAllLogged).code, 0);
    waitForEnforcement();
    ASSERT_TRUE(peerConnects()) << "the allow rule is enforced, yet the connection failed";
    ASSERT_EQ(shell(std::string("iptables-save >") + kSaved), 0);
    std::string output;
    ASSERT_EQ(shell(std::string("printf 'y\\n' | ") + TQ_TQCTL + " --fw-rule-delete --index 1", &output), 0) << output;
    waitForEnforcement();
    ASSERT_FALSE(peerConnects(3000)) << "the allow rule is deleted, yet the connection went through";

    // A reload while the firewall runs: the health check finds its jumps gone and pushes again,
    // and the push removes the restored generation.
    const std::string saved = readFile(kSaved);
    const size_t top = saved.find(":QTZ_INPUT_"); // iptables-save names a chain ":<name> <policy> ..."
    ASSERT_NE(top, std::string::npos) << saved;
    const std::string restoredTop = saved.substr(top + 1, saved.find(' ', top) - top - 1);
    ASSERT_EQ(shell(std::string("iptables-restore <") + kSaved), 0);
    EXPECT_TRUE(waitUntil(
        [&restoredTop] {
            const std::string listing = iptablesListing();
            return topChains(listing) == 1 && linesWith(listing, restoredTop) == 0 && daemonRulesLinked();
        },
        2 * kHangGuard))
        << iptablesListing();
    EXPECT_FALSE(peerConnects(3000)) << "the restored allow rule still lets the connection in";
    EXPECT_EQ(linesWith(iptablesListing(), "f2b-sshd"), 2u) << iptablesListing();

    // A boot with the firewall disabled: nothing of it filters, another program's chain stays.
    stopWith(SIGTERM);
    ASSERT_EQ(shell(std::string("iptables-restore <") + kSaved), 0);
    startAgain(false);
    std::string listing = iptablesListing();
    expectNothingFilters(listing);
    EXPECT_EQ(linesWith(listing, "f2b-sshd"), 2u) << listing;
    EXPECT_TRUE(holds(fwStatus(), "Status: Disabled\nMode"));
    EXPECT_TRUE(peerConnects()) << "disabled, yet the connection failed";

    // A boot with the firewall enabled: a fresh start's table, the deleted rule not in force.
    stopWith(SIGTERM);
    ASSERT_EQ(shell(std::string("iptables-restore <") + kSaved), 0);
    startAgain(true);
    listing = waitForEnforcement();
    EXPECT_EQ(topChains(listing), 1u) << listing;
    EXPECT_EQ(linesWith(listing, "-A INPUT -j DROP"), 1u) << listing;
    EXPECT_FALSE(peerConnects(3000)) << "the restored allow rule still lets the connection in";
    const ToolRun off = tqctl("--fw off");
    EXPECT_EQ(off.code, 0) << off.output;
    listing = iptablesListing();
    expectNothingFilters(listing);
    EXPECT_EQ(linesWith(listing, "f2b-sshd"), 2u) << listing;
}

// The catch-all's DROP line has the words of an administrator's "-A INPUT -j DROP". After a
// crash, the table emptied and the administrator's lines restored, a start never deletes that
// line; it keeps its own record of a DROP line it cannot tell from it and says so. A restart
// with /run kept holds one record a line.
TEST_F(TqdForeignTableSandboxTest, AnAdministratorsDropLineSurvivesACrashAndEveryStart)
{
    start(true);
    startPeerAndListener(100);
    serve(100, 6000);
    ASSERT_EQ(tqctl(kDenyAllLogged).code, 0);
    waitForEnforcement();
    stopWith(SIGKILL);
    startAgain(true);
    waitForEnforcement();
    for (const char* record : {"INPUT mark -j MARK --set-mark", "INPUT log -j LOG", "INPUT action -j DROP"})
        EXPECT_EQ(countOf("/run/Varnik/kyv/fw/netfilter.state", record), 1u) << record;

    stopWith(SIGKILL);
    ASSERT_EQ(shell("iptables -P INPUT ACCEPT && iptables -P OUTPUT ACCEPT && iptables -F && iptables -X && "
                    "iptables -A INPUT -p tcp --dport 8080 -j ACCEPT && iptables -A INPUT -j DROP"),
              0);
    startAgain(false);
    std::string listing = iptablesListing();
    EXPECT_EQ(linesWith(listing, "-A INPUT -j DROP"), 1u) << listing;
    EXPECT_EQ(linesWith(listing, "QTZ"), 0u) << listing;
    EXPECT_TRUE(holds(fwStatus(), "Rules: Maybe filtering (the firewall is disabled, but a DROP line"));
    EXPECT_TRUE(peerConnects()) << "the administrator's accept line is gone";
    EXPECT_FALSE(peerConnects(3000, 6000)) << "the administrator's DROP line is gone";

    // Enabled, the firewall's own DROP line stands behind the administrator's, and a disable
    // deletes it by its place.
    ASSERT_EQ(tqctl("--fw on").code, 0);
    listing = waitForEnforcement();
    EXPECT_EQ(linesWith(listing, "-A INPUT -j DROP"), 2u) << listing;
    const ToolRun off = tqctl("--fw off");
    EXPECT_EQ(off.code, 103) << off.output;
    EXPECT_TRUE(holds(off.output, "it may be another program's, so it is kept"));
    listing = iptablesListing();
    EXPECT_EQ(linesWith(listing, "-A INPUT -j DROP"), 1u) << listing;
    EXPECT_EQ(linesWith(listing, "QTZ"), 0u) << listing;
    EXPECT_FALSE(peerConnects(3000, 6000)) << "the administrator's DROP line is gone";
}

// "iptables -F; iptables -X" to debug leaves the DROP policies with no line: the health check
// finds the jumps into the firewall's chains gone and builds the table again by itself.
TEST_F(TqdForeignTableSandboxTest, AFlushedTableIsBuiltAgainByTheHealthCheck)
{
    start(true, {{"HealthCheckTimerInSecs", "1"}});
    startPeerAndListener(100);
    ASSERT_EQ(tqctl(kAllow8080).code, 0);
    waitForEnforcement();
    ASSERT_TRUE(peerConnects());
    ASSERT_EQ(shell("iptables -F && iptables -X"), 0);
    const std::string listing = waitForEnforcement();
    EXPECT_EQ(topChains(listing), 1u) << listing;
    EXPECT_TRUE(peerConnects()) << "the table was not built again";
    EXPECT_TRUE(holds(fwStatus(), "Status: Enabled\nMode"));
    EXPECT_GE(countOf(kDaemonLog, "are no longer linked into INPUT or OUTPUT"), 1u);
}

// An iptables that cannot load its extensions answers a deletion of the DROP line that stands
// that the chain "DROP" does not exist: that proves nothing, and the disable says what stays.
TEST_F(TqdForeignTableSandboxTest, AnIptablesWithoutItsExtensionsNeverPassesForAnEmptyTable)
{
    start(true);
    ASSERT_EQ(tqctl(kDenyAllLogged).code, 0);
    waitForEnforcement();
    TestSupport::replaceFile("/opt/Varnik/kyv/fw/bin/iptables",
                             "#!/bin/sh\nXTABLES_LIBDIR=/nonexistent exec /usr/sbin/iptables \"$@\"\n", 0755);
    ToolRun off = tqctl("--fw off");
    EXPECT_EQ(off.code, 103) << off.output;
    std::string listing = iptablesListing();
    EXPECT_EQ(linesWith(listing, "-A INPUT -j DROP"), 1u) << listing;
    EXPECT_EQ(linesWith(listing, "-A INPUT -j QTZ_INPUT_"), 1u) << "the DROP line stands without the jump in front of it";
    EXPECT_TRUE(holds(fwStatus(), "Rules: Still filtering"));

    TestSupport::unwrapProgram("/opt/Varnik/kyv/fw/bin/iptables", "/usr/sbin/iptables");
    off = tqctl("--fw off");
    EXPECT_EQ(off.code, 0) << off.output;
    expectNothingFilters(iptablesListing());
}

// The administrator switches iptables to the other back end while the firewall enforces: the
// firewall keeps driving the back end its chains stand in until nothing of it is left there,
// so a rule added is enforced where it says and a disable empties that table; the next enable
// builds on the back end chosen.
TEST_F(TqdForeignTableSandboxTest, AnAlternativeSwitchKeepsTheBackEndTheChainsWereBuiltOn)
{
    start(true);
    startPeerAndListener(100);
    waitForEnforcement();
    ASSERT_FALSE(peerConnects(3000));
    ASSERT_EQ(shell("ln -sfn /usr/sbin/iptables-legacy /opt/Varnik/kyv/fw/bin/iptables"), 0);

    const ToolRun added = tqctl(kAllow8080);
    EXPECT_EQ(added.code, 0) << added.output;
    EXPECT_TRUE(peerConnects()) << "the rule is said enforced, yet the connection failed";
    std::string nft = iptablesListing();
    EXPECT_EQ(topChains(nft), 1u) << nft;
    EXPECT_GE(linesWith(nft, "8080"), 1u) << nft;
    std::string legacy;
    shell("iptables-legacy -S", &legacy);
    EXPECT_EQ(linesWith(legacy, "QTZ"), 0u) << legacy;
    EXPECT_GE(countOf(kDaemonLog, "now leads to /usr/sbin/iptables-legacy"), 1u);

    ToolRun off = tqctl("--fw off");
    EXPECT_EQ(off.code, 0) << off.output;
    expectNothingFilters(iptablesListing());
    EXPECT_TRUE(holds(fwStatus(), "Status: Disabled\nMode"));

    ASSERT_EQ(tqctl("--fw on").code, 0);
    EXPECT_TRUE(waitUntil([&legacy] { return shell("iptables-legacy -S", &legacy) == 0 && topChains(legacy) == 1; },
                          2 * kHangGuard))
        << legacy;
    EXPECT_EQ(topChains(iptablesListing()), 0u);
    off = tqctl("--fw off");
    EXPECT_EQ(off.code, 0) << off.output;
    shell("iptables-legacy -S", &legacy);
    expectNothingFilters(legacy);
}
