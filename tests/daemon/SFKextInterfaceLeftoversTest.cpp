// The bridge's removal of what an earlier run left, driving the real iptables driver over a
// recording runner over a small filter table: the ACCEPT policies come before any removal, a
// removal that could not restore them removes nothing, and whatever is left is reported, also
// while iptables fails as a whole, until a later pass removes it. Nothing real runs.

#include "SFKextInterface.h"

#include "CapturingEventAdaptor.h"
#include "FakeConfigController.h"
#include "HangGuard.h"
#include "FakeFilterTable.h"
#include "FakeNwIFManager.h"
#include "RecordingHelperUtils.h"
#include "RecordingLogger.h"
#include "SFIptables.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace StatefulFirewall;
using namespace TestSupport;

namespace {

// The real driver over a recording runner over a small filter table, with what the bridge needs
// beside it; the state file in a folder of its own.
struct LeftoversRig {
    LeftoversRig() { table.attach(*runner); }
    std::unique_ptr<SFIptables> driver(IConfigController& settings)
    {
        return std::make_unique<SFIptables>(logger, settings, runner, monitor, dir.file("netfilter.state"),
                                            dir.file("ftp"));
    }

    RecordingLogger logger;
    FakeConfigController config;
    FakeNwIFManager monitor;
    CapturingEventAdaptor events;
    TempDir dir;
    std::shared_ptr<RecordingHelperUtils> runner = std::make_shared<RecordingHelperUtils>();
    FakeFilterTable table;
};

} // namespace

TEST(SFKextInterfaceLeftoversTest, TheAcceptPoliciesComeFirstAndWhatIsLeftIsReportedUntilRemoved)
{
    // The iptables lines refused (those that start with the text; "" refuses all but the
    // policies: an outage that starts after them) while the leftovers are removed, what is
    // then left, and what a second pass says while every line is refused.
    const struct {
        const char* refused;
        int left;
        int leftInOutage;
        bool emptied = false; // another program emptied the table (iptables -F; iptables -X)
    } cases[] = {
        {nullptr, SF_RULES_IN_FORCE, SF_RULES_IN_FORCE},
        {"-P INPUT ACCEPT", SF_RULES_DROP_POLICIES_LEFT, SF_RULES_DROP_POLICIES_LEFT},
        {"-P OUTPUT ACCEPT", SF_RULES_DROP_POLICIES_LEFT, SF_RULES_DROP_POLICIES_LEFT},
        {"-D INPUT -j ACCEPT", SF_RULES_CHAINS_LEFT, SF_RULES_CHAINS_LEFT}, // a line placed into INPUT
        {"-D INPUT -j DROP", SF_RULES_DROP_LINE_LEFT, SF_RULES_DROP_LINE_LEFT}, // the catch-all: its chains stay
        {"-D INPUT -j LOG", SF_RULES_MARKING_LINES_LEFT, SF_RULES_MARKING_LINES_LEFT}, // it only logs
        {"-D INPUT -j QTZ_INPUT", SF_RULES_CHAINS_LEFT, SF_RULES_CHAINS_LEFT}, // a top chain INPUT jumps to
        // A top chain INPUT no longer jumps to, which iptables still lists; its one jump's
        // deletion ran, so also in an outage nothing leads to it.
        {"-X QTZ_INPUT", SF_RULES_UNLINKED_CHAINS_LEFT, SF_RULES_UNLINKED_CHAINS_LEFT},
        // The policies are ACCEPT: failing to set them again says nothing of them.
        {"", SF_RULES_DROP_LINE_LEFT, SF_RULES_DROP_LINE_LEFT},
        // iptables answers that each chain and line does not exist: nothing is left.
        {nullptr, SF_RULES_IN_FORCE, SF_RULES_IN_FORCE, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.refused ? each.refused : "nothing refused");
        LeftoversRig rig;
        {
            // A run killed while enforcing: its top chains, its built-in lines, DROP policies.
            auto killed = rig.driver(rig.config);
            rig.config.setUniqueId("5");
            killed->addVarnikInputOutputChains(rig.config.getUniqueId());
            killed->addRedirectionRulesToInputOutputChains();
            killed->addRelEstRuleToNetfilter(false);
            const auto log = killed->getIptablesRuleLogCmdSuffix(true, false, "QTZ_I_B_deny", "QTZ_Client_IN", true);
            ASSERT_TRUE(rig.table.run("-j LOG --log-level 4 --log-prefix QTZ_I_B_deny -A INPUT") && log.back() == "INPUT");
            const auto drop = killed->getIptablesRuleActionCmdSuffix(true, false, "DROP", "QTZ_Client_IN", true);
            ASSERT_TRUE(rig.table.run("-j DROP -A INPUT") && drop.back() == "INPUT");
            killed->setNetfilterPolicyToAccept(false);
        }
        if (each.emptied) {
            rig.table.chains.clear();
            rig.table.lines.clear();
        }
        FakeConfigController restarted;
        // The health-check thread a failed removal starts stays asleep: this test is its pass.
        restarted.setHealthCheckTimer(3600);
        SFKextInterface bridge(rig.logger, restarted, rig.monitor, rig.events, rig.driver(restarted));
        rig.runner->clear();
        rig.table.refuse = [&each](const std::string& line) {
            return each.refused && line.rfind(each.refused, 0) == 0 && (*each.refused || line.rfind("-P ", 0) != 0);
        };

        // While the catch-all DROP line stands, so does the jump in front of it.
        const auto dropFronted = [&rig] {
            return rig.table.count("INPUT -j DROP") == 0 || rig.table.count("INPUT -j QTZ_INPUT_5") != 0;
        };
        EXPECT_EQ(bridge.removeLeftovers(true), each.left);
        EXPECT_EQ(bridge.rulesInForceState(), each.left);
        EXPECT_TRUE(dropFronted()) << rig.table.listing();
        const std::vector<std::string> lines = rig.runner->lines();
        const std::string listed = ::testing::PrintToString(lines);
        auto at = [&lines](auto it) { return std::distance(lines.begin(), it); };
        const auto firstRemoval = at(std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("-D ", 0) == 0 || line.rfind("-F ", 0) == 0 || line.rfind("-X ", 0) == 0;
        }));
        if (each.left == SF_RULES_DROP_POLICIES_LEFT) {
            EXPECT_EQ(firstRemoval, at(lines.end())) << "removed while a policy stays DROP: " << listed;
        } else {
            ASSERT_LT(firstRemoval, at(lines.end())) << listed;
            for (const char* accept : {"-P INPUT ACCEPT", "-P OUTPUT ACCEPT"})
                EXPECT_LT(at(std::find(lines.begin(), lines.end(), accept)), firstRemoval)
                    << accept << " is not run before the first removal: " << listed;
        }
        EXPECT_EQ(rig.logger.count(2), each.left == SF_RULES_IN_FORCE ? 0u : 1u)
            << "what is left is logged as an error";

        // While iptables fails as a whole, the next pass forgets nothing and says what may stand.
        rig.table.outage = true;
        EXPECT_EQ(bridge.removeLeftovers(true), each.leftInOutage);
        EXPECT_EQ(bridge.rulesInForceState(), each.leftInOutage);
        EXPECT_TRUE(dropFronted()) << rig.table.listing();

        // Once iptables works, the next pass (the health check's while disabled) removes the
        // rest, and then nothing is known to be left.
        rig.table.outage = false;
        rig.table.refuse = nullptr;
        EXPECT_EQ(bridge.removeLeftovers(true), SF_RULES_IN_FORCE);
        EXPECT_EQ(bridge.rulesInForceState(), SF_RULES_IN_FORCE);
        EXPECT_EQ(rig.table.listing(), "");
        // With nothing recorded, one listing looks for what no record names.
        rig.runner->clear();
        EXPECT_EQ(bridge.removeLeftovers(true), SF_RULES_IN_FORCE);
        EXPECT_EQ(rig.runner->lines(), std::vector<std::string>{"-S"});
    }
}

// A DROP line the firewall cannot tell from the administrator's (its deletion was under way when
// the process died) is kept and reported, and the health check's passes, which look at it again,
// leave the policies as the administrator sets them: no DROP policy of the firewall's is left to
// restore.
TEST(SFKextInterfaceLeftoversTest, AnAmbiguousDropLineIsKeptAndItsPassesLeaveThePoliciesAlone)
{
    LeftoversRig rig;
    writeFile(rig.dir.file("netfilter.state"), "tq-netfilter-state 2\nINPUT ambiguous -j DROP\n");
    const std::vector<std::string> admin = {"INPUT -p tcp -m tcp --dport 22 -j ACCEPT", "INPUT -j DROP"};
    rig.table.lines = admin;
    rig.config.setHealthCheckTimer(2);
    {
        SFKextInterface bridge(rig.logger, rig.config, rig.monitor, rig.events, rig.driver(rig.config));
        EXPECT_EQ(bridge.removeLeftovers(true), SF_RULES_AMBIGUOUS_DROP_LINE_LEFT);
        // The administrator sets a DROP policy while the health check's thread sleeps.
        rig.table.inputDrop = true;
        const auto passes = [&rig] {
            size_t count = 0;
            for (const LogLine& line : rig.logger.lines())
                count += line.message.rfind("Firewall is not enforced, but Netfilter chains", 0) == 0;
            return count;
        };
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (passes() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(passes(), 2u);
        EXPECT_EQ(bridge.rulesInForceState(), SF_RULES_AMBIGUOUS_DROP_LINE_LEFT);
    }
    EXPECT_EQ(rig.table.lines, admin);
    EXPECT_TRUE(rig.table.inputDrop) << "the health check put its ACCEPT policy back";
    const std::vector<std::string> lines = rig.runner->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "-P INPUT ACCEPT"), 1) << ::testing::PrintToString(lines);
}
