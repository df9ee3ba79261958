// Generation bookkeeping of the iptables driver with a recording runner over a small filter
// table: what a removal pass runs, what it keeps for the next one, the built-in lines (the
// fallback accept pair and the hand-over of a generation's lines to the next one) and the state
// file. Nothing real runs.

#include "SFIptables.h"

#include "FakeConfigController.h"
#include "FakeFilterTable.h"
#include "FakeNwIFManager.h"
#include "RecordingHelperUtils.h"
#include "RecordingLogger.h"
#include "SFException.h"
#include "TempDir.h"

#include <boost/algorithm/string/join.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace StatefulFirewall;
using namespace TestSupport;

namespace {

using Lines = std::vector<std::string>;

// The table as generation uid alone leaves it: its top chains, the chains given ("-N" lines),
// its jumps, the INPUT lines given behind its own.
std::string alone(const std::string& uid, const std::string& chains = "", const std::string& input = "")
{
    return "-N QTZ_INPUT" + uid + "\n-N QTZ_OUTPUT" + uid + "\n" + chains + "-A INPUT -j QTZ_INPUT" + uid + "\n" +
           input + "-A OUTPUT -j QTZ_OUTPUT" + uid + "\n";
}

// The catch-all lines a push places into INPUT, as the table holds them.
const std::vector<std::string> kCatchAll = {"INPUT -j MARK --set-mark 259",
                                            "INPUT -j LOG --log-level 4 --log-prefix QTZ_I_B_deny", "INPUT -j DROP"};
std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "-A " + line + "\n";
    return text;
}

class SFIptablesGenerationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_table.attach(*m_runner);
        m_table.refuse = [this](const std::string& line) { return m_failing.count(line) != 0; };
    }

    std::unique_ptr<SFIptables> driver() { return driver(m_config); }
    std::unique_ptr<SFIptables> driver(IConfigController& config)
    {
        return std::make_unique<SFIptables>(m_logger, config, m_runner, m_nwif, stateFile(), m_dir.file("ftp"));
    }
    // A driver on an empty table with no state file, before the first push of a run.
    std::unique_ptr<SFIptables> freshDriver()
    {
        ::unlink(stateFile().c_str());
        m_table.chains.clear();
        m_table.lines.clear();
        m_config.setUniqueId("");
        return driver();
    }
    std::string stateFile() const { return m_dir.file("state/netfilter.state"); }
    // True when the runner ran this line since it was last cleared.
    bool ran(const std::string& line) const
    {
        const Lines lines = m_runner->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Builds generation id with the given chains the way a push does, up to its redirection.
    void build(SFIptables& netfilter, int id, const Lines& chains)
    {
        m_config.setPreviousUniqueId(m_config.getUniqueId());
        netfilter.saveIptablesChainsToPreviousPolicy();
        m_config.setUniqueId(std::to_string(id));
        netfilter.addVarnikInputOutputChains(m_config.getUniqueId());
        for (const std::string& chain : chains)
            netfilter.addOrDeleteIptablesChain(true, chain);
        netfilter.addRedirectionRulesToInputOutputChains();
    }

    // A line of the client group's last rule as a push places it in INPUT: the driver records
    // it, the table holds it. A LOG line when the target is a log prefix ("QTZ_...").
    void placeInInput(SFIptables& netfilter, const std::string& target)
    {
        const Lines suffix = target.rfind("QTZ_", 0) == 0
                                 ? netfilter.getIptablesRuleLogCmdSuffix(true, false, target, "QTZ_Client_IN", true)
                                 : netfilter.getIptablesRuleActionCmdSuffix(true, false, target, "QTZ_Client_IN", true);
        EXPECT_TRUE(m_table.run(boost::algorithm::join(suffix, " ")));
    }
    // The client group's catch-all as a push places it: a MARK line when mark is not 0, the
    // LOG line with prefix, the action right behind it.
    void placeCatchAll(SFIptables& netfilter, const std::string& prefix, const std::string& action,
                       unsigned short mark = 0)
    {
        if (mark != 0) {
            EXPECT_TRUE(m_table.run(boost::algorithm::join(
                netfilter.getIptablesMarkRuleCmdSuffix("QTZ_Client", true, false, mark, true), " ")));
        }
        placeInInput(netfilter, prefix);
        placeInInput(netfilter, action);
    }
    // A push of generation id with the catch-all "deny" (MARK 259, LOG, DROP) as it links it:
    // the lines in place hand the earlier ones over, and its removal pass runs.
    void pushWithCatchAll(SFIptables& netfilter, int id)
    {
        netfilter.saveDefaultDropRulesToPreviousPolicy();
        build(netfilter, id, {});
        placeCatchAll(netfilter, "QTZ_I_B_deny", "DROP", 259);
        netfilter.flushDefaultDropRulesOfPreviousPolicy();
        netfilter.flushIptablesInPreviousPolicy();
    }
    // The state file's INPUT records, one a line, without the kind.
    size_t recordCount(const std::string& words) const
    {
        const std::string state = fileMode(stateFile()) == -1 ? std::string() : readFile(stateFile());
        size_t count = 0;
        for (size_t at = state.find(words + "\n"); at != std::string::npos; at = state.find(words + "\n", at + 1))
            count += at > 0 && state[at - 1] == ' ';
        return count;
    }

    RecordingLogger m_logger;
    FakeConfigController m_config;
    FakeNwIFManager m_nwif;
    TempDir m_dir;
    std::shared_ptr<RecordingHelperUtils> m_runner = std::make_shared<RecordingHelperUtils>();
    FakeFilterTable m_table;
    std::set<std::string> m_failing;
};

TEST_F(SFIptablesGenerationsTest, RemovalFlushesEveryChainOnceBeforeDeletingAny)
{
    auto netfilter = driver();
    build(*netfilter, 1, {"QTZ_BlockEven_IN_1", "Web_IN_1", "Web_IN_1"});
    build(*netfilter, 2, {});
    m_runner->clear();

    // The first push of a run hands no generation over: there is none before _1 to look for.
    netfilter->flushIptablesInPreviousPolicy();
    EXPECT_EQ(m_runner->lines(), (Lines{"-D INPUT -j QTZ_INPUT_1", "-D OUTPUT -j QTZ_OUTPUT_1", "-F QTZ_INPUT_1",
                                        "-F QTZ_OUTPUT_1", "-F QTZ_BlockEven_IN_1", "-F Web_IN_1", "-X QTZ_INPUT_1",
                                        "-X QTZ_OUTPUT_1", "-X QTZ_BlockEven_IN_1", "-X Web_IN_1"}));
    EXPECT_EQ(m_table.listing(), alone("_2"));

    // Nothing is left for a second pass.
    m_runner->clear();
    netfilter->flushIptablesInPreviousPolicy();
    EXPECT_TRUE(m_runner->lines().empty());
}

TEST_F(SFIptablesGenerationsTest, AChainThatCouldNotBeDeletedIsRetriedByTheNextPass)
{
    auto netfilter = driver();
    build(*netfilter, 1, {"Web_IN_1"});
    m_failing = {"-X Web_IN_1"};
    build(*netfilter, 2, {});
    netfilter->flushIptablesInPreviousPolicy();
    EXPECT_TRUE(m_logger.has(6, "Exception occurred while flushing previous policy iptables chains: "
                                "exit status 1: iptables: failed by the test"));

    m_failing.clear();
    m_runner->clear();
    build(*netfilter, 3, {});
    netfilter->flushIptablesInPreviousPolicy();
    EXPECT_TRUE(ran("-X Web_IN_1"));
    EXPECT_TRUE(ran("-X QTZ_INPUT_2"));
    EXPECT_EQ(m_table.listing(), alone("_3"));
}

TEST_F(SFIptablesGenerationsTest, AnAbandonedGenerationGoesAndTheOneBeforeIsCurrentAgain)
{
    auto netfilter = driver();
    // Each generation places the same catch-all into INPUT: the abandoned one's copies go from
    // behind the copies of the one in force, which stays whole.
    build(*netfilter, 1, {"Web_IN_1"});
    placeCatchAll(*netfilter, "QTZ_I_B_deny", "DROP", 259);
    netfilter->flushIptablesInPreviousPolicy(); // _1 is linked: what came before goes
    netfilter->saveDefaultDropRulesToPreviousPolicy();
    build(*netfilter, 2, {"Web_IN_2"});
    placeCatchAll(*netfilter, "QTZ_I_B_deny", "DROP", 259);
    m_runner->clear();
    netfilter->abandonCurrentGeneration("_1");
    for (const char* expected : {"-D INPUT -j QTZ_INPUT_2", "-X QTZ_OUTPUT_2", "-X Web_IN_2"})
        EXPECT_TRUE(ran(expected)) << expected;
    EXPECT_EQ(m_table.listing(), alone("_1", "-N Web_IN_1\n", listed(kCatchAll)));
    EXPECT_EQ(m_config.getUniqueId(), "_1");
    EXPECT_FALSE(netfilter->hasPendingRemovals());

    // _1 is the current generation again, with its line: the disable removes both.
    netfilter->flushIptablesDefaultDropRule();
    netfilter->flushIptablesInCurrentPolicy();
    EXPECT_EQ(m_table.listing(), "");
    EXPECT_EQ(fileMode(stateFile()), -1);
}

// A generation a push left without its redirection or its twin loses what it has; what was
// never created is answered absent by its flush and not looked for again.
TEST_F(SFIptablesGenerationsTest, AGenerationWithoutRedirectionOrTwinStillLosesItsTopChains)
{
    auto netfilter = driver();
    m_failing = {"-N QTZ_OUTPUT_1"};
    EXPECT_THROW(build(*netfilter, 1, {}), SFException);
    m_failing.clear();
    build(*netfilter, 2, {});
    m_runner->clear();
    netfilter->flushIptablesInPreviousPolicy();
    EXPECT_EQ(m_runner->lines(), (Lines{"-F QTZ_INPUT_1", "-F QTZ_OUTPUT_1", "-X QTZ_INPUT_1"}));
    EXPECT_FALSE(netfilter->hasPendingRemovals());
}

// Nothing is forgotten while iptables fails as a whole, whatever the pass: every listing,
// deletion and check fails then. Once it works again, the next pass leaves the table as the
// generation in force alone would, also for a new driver that read the state file and pushed.
TEST_F(SFIptablesGenerationsTest, AnOutageForgetsNothingAndTheNextPassRemovesIt)
{
    enum Pass { Removal, TakeBack, Disable };
    const struct {
        const char* what;
        Pass pass;
        bool restart;        // a new driver reads the state file after the outage
        const char* inForce; // the id text left in force
        const char* line;    // the built-in line left with it
    } cases[] = {
        {"an earlier generation", Removal, false, "2", "-A INPUT -j LOG --log-level 4 --log-prefix QTZ_I_new\n"},
        {"an earlier generation, after a restart", Removal, true, "3", ""},
        {"a try taken back", TakeBack, false, "1",
         "-A INPUT -j LOG --log-level 4 --log-prefix QTZ_I_B_old\n-A INPUT -j DROP\n"},
        {"a disable", Disable, false, "", ""},
        {"a disable, after a restart", Disable, true, "", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto netfilter = freshDriver();
        build(*netfilter, 1, {"Web_IN_1"});
        placeCatchAll(*netfilter, "QTZ_I_B_old", "DROP");
        netfilter->setNetfilterPolicyToAccept(false);
        netfilter->saveDefaultDropRulesToPreviousPolicy();
        build(*netfilter, 2, {"Web_IN_2"});
        placeInInput(*netfilter, "QTZ_I_new");
        const std::string before = m_table.listing();

        const auto removal = [&netfilter] {
            netfilter->flushDefaultDropRulesOfPreviousPolicy();
            netfilter->flushIptablesInPreviousPolicy();
        };
        const auto disable = [&netfilter](bool outage) {
            if (outage) {
                EXPECT_THROW(netfilter->setNetfilterPolicyToAccept(true), SFException);
            } else {
                EXPECT_TRUE(netfilter->dropPoliciesMayStand());
                netfilter->setNetfilterPolicyToAccept(true);
            }
            netfilter->flushIptablesDefaultDropRule();
            netfilter->flushIptablesInCurrentPolicy();
        };
        m_table.outage = true;
        if (each.pass == Removal)
            removal();
        else if (each.pass == TakeBack)
            netfilter->abandonCurrentGeneration("_1");
        else
            disable(true);
        EXPECT_TRUE(netfilter->hasRecordedLeftovers());
        EXPECT_EQ(netfilter->leftoverEffect(), INetfilter::LeftoverEffect::Drops);
        EXPECT_TRUE(netfilter->earlierGenerationsLinked()) << "said in force";
        EXPECT_TRUE(netfilter->dropPoliciesMayStand());
        const std::string state = readFile(stateFile());
        for (const char* record : {"generation _1 ", "Web_IN_1", "generation _2 ", "Web_IN_2", "INPUT action -j DROP\n",
                                   "QTZ_I_new\n", "policy INPUT DROP\n", "policy OUTPUT DROP\n"})
            EXPECT_NE(state.find(record), std::string::npos) << record << " is missing from\n" << state;

        m_table.outage = false;
        if (each.restart)
            netfilter = driver();
        if (each.pass != Disable && each.restart) {
            // A new run's first push: the state file's generations wait as earlier ones.
            netfilter->saveDefaultDropRulesToPreviousPolicy();
            build(*netfilter, 3, {"Web_IN_3"});
        }
        each.pass == Disable ? disable(false) : removal();
        if (*each.inForce == '\0') {
            EXPECT_EQ(m_table.listing(), "");
            EXPECT_FALSE(netfilter->hasRecordedLeftovers());
            EXPECT_EQ(fileMode(stateFile()), -1);
            continue;
        }
        const std::string uid = std::string("_") + each.inForce;
        EXPECT_EQ(m_table.listing(), alone(uid, "-N Web_IN" + uid + "\n", each.line));
        EXPECT_FALSE(netfilter->hasPendingRemovals());
        EXPECT_FALSE(netfilter->earlierGenerationsLinked());
    }
}

// A try taken back while an earlier generation's line waits for its deletion leaves that line
// a leftover: still pending, and deleted by the next pass.
TEST_F(SFIptablesGenerationsTest, ATakeBackKeepsAnEarlierGenerationsLineALeftover)
{
    auto netfilter = driver();
    build(*netfilter, 1, {});
    placeCatchAll(*netfilter, "QTZ_I_B_one", "DROP");
    netfilter->saveDefaultDropRulesToPreviousPolicy();
    build(*netfilter, 2, {});
    placeInInput(*netfilter, "QTZ_I_B_two");
    m_failing = {"-D INPUT -j DROP"};
    netfilter->flushDefaultDropRulesOfPreviousPolicy();
    netfilter->flushIptablesInPreviousPolicy();
    m_failing.clear();
    ASSERT_TRUE(netfilter->hasPendingRemovals());
    // The LOG line that shows the DROP line ours waits with it.
    EXPECT_EQ(m_table.count("INPUT -j LOG --log-level 4 --log-prefix QTZ_I_B_one"), 1u);

    netfilter->saveDefaultDropRulesToPreviousPolicy();
    build(*netfilter, 3, {});
    placeCatchAll(*netfilter, "QTZ_I_A_three", "ACCEPT");
    netfilter->abandonCurrentGeneration("_2");
    EXPECT_TRUE(netfilter->hasPendingRemovals());
    EXPECT_TRUE(netfilter->earlierGenerationsLinked());

    m_runner->clear();
    netfilter->flushDefaultDropRulesOfPreviousPolicy();
    netfilter->flushIptablesInPreviousPolicy();
    EXPECT_TRUE(ran("-D INPUT -j DROP"));
    EXPECT_FALSE(netfilter->hasPendingRemovals());
    EXPECT_EQ(m_table.listing(), alone("_2", "", "-A INPUT -j LOG --log-level 4 --log-prefix QTZ_I_B_two\n"));
}

TEST_F(SFIptablesGenerationsTest, DisablingRemovesPendingGenerationsAndTheCurrentOne)
{
    auto netfilter = driver();
    build(*netfilter, 1, {});
    build(*netfilter, 2, {}); // _1 still pending: the push of _2 never reached its removal pass
    m_runner->clear();
    netfilter->flushIptablesInCurrentPolicy();
    for (const char* expected : {"-X QTZ_INPUT_1", "-X QTZ_OUTPUT_1", "-X QTZ_INPUT_2", "-X QTZ_OUTPUT_2"})
        EXPECT_TRUE(ran(expected)) << expected;
    EXPECT_EQ(fileMode(stateFile()), -1);
}

TEST_F(SFIptablesGenerationsTest, RecordingAChainTwiceRunsOneCreationAndDeletingAMissingOneRunsNothing)
{
    auto netfilter = driver();
    m_config.setUniqueId("1");
    m_table.chains.insert("Web_IN_1");
    netfilter->addOrDeleteIptablesChain(true, "Web_IN_1"); // listing succeeds: it exists
    netfilter->addOrDeleteIptablesChain(false, "Gone_IN_1");
    // iptables answers the deletion that the chain does not exist: nothing to retry.
    EXPECT_EQ(m_runner->lines(), (Lines{"-n -L Web_IN_1", "-X Gone_IN_1"}));
    EXPECT_EQ(m_config.getUniqueId(), "_1");
    EXPECT_EQ(readFile(stateFile()).find("Gone_IN_1"), std::string::npos);
}

TEST_F(SFIptablesGenerationsTest, StateFileLetsANewDriverRemoveAnEarlierOnesChainsAndLines)
{
    build(*driver(), 1, {"Web_IN_1"});
    ASSERT_EQ(fileMode(stateFile()), 0600);
    // Lines an earlier driver placed into the built-in chains, as its state file lists them.
    writeFile(stateFile(), readFile(stateFile()) +
                               "INPUT mark -j MARK --set-mark 259\n"
                               "INPUT log -j LOG --log-level 6 --log-prefix QTZ_I_A_Block_All\n"
                               "INPUT action -j ACCEPT\n"
                               "OUTPUT log -j LOG --log-level 6 --log-prefix QTZ_O_B_Block_All\n"
                               "OUTPUT action -j DROP\n");
    const Lines placed = {"INPUT -j MARK --set-mark 259", "INPUT -j LOG --log-level 6 --log-prefix QTZ_I_A_Block_All",
                          "INPUT -j ACCEPT", "OUTPUT -j LOG --log-level 6 --log-prefix QTZ_O_B_Block_All",
                          "OUTPUT -j DROP"};
    m_table.lines.insert(m_table.lines.end(), placed.begin(), placed.end());

    FakeConfigController restarted;
    auto second = driver(restarted);
    m_runner->clear();
    second->flushIptablesDefaultDropRule();
    // One listing, then each chain's actions before the LOG lines that show them ours.
    EXPECT_EQ(m_runner->lines(), (Lines{"-S", "-D " + placed[2], "-D " + placed[1], "-D " + placed[0], "-D " + placed[4],
                                        "-D " + placed[3]}));

    m_runner->clear();
    restarted.setUniqueId("9");
    second->saveIptablesChainsToPreviousPolicy();
    second->flushIptablesInPreviousPolicy();
    for (const char* expected : {"-X QTZ_INPUT_1", "-X QTZ_OUTPUT_1", "-X Web_IN_1"})
        EXPECT_TRUE(ran(expected)) << expected;
    EXPECT_EQ(fileMode(stateFile()), -1);
}

// A failed deletion proves nothing (iptables may refuse some calls and answer others), and
// neither does a listing's silence; iptables' answer that the line does not exist does. An
// action line waits with the LOG line in front of it, which shows it the firewall's.
TEST_F(SFIptablesGenerationsTest, ABuiltInLineIsForgottenOnlyWhenDeletedOrAnsweredAbsent)
{
    const auto withoutInput = [](const std::string& whole) { return whole.substr(0, whole.find("-A INPUT")); };
    const std::string log = "log -j LOG --log-level 4 --log-prefix QTZ_I_B_deny";
    const std::string logLine = "INPUT -j LOG --log-level 4 --log-prefix QTZ_I_B_deny";
    const struct {
        const char* what;
        Lines records;  // INPUT records of the state file
        Lines standing; // what INPUT holds
        std::set<std::string> refused;
        std::function<std::string(const std::string&)> cut;
        size_t kept; // records left after the pass
    } cases[] = {
        {"deletion refused", {log, "action -j DROP"}, {logLine, "INPUT -j DROP"}, {"-D INPUT -j DROP"}, nullptr, 2},
        {"deletion refused, a listing without it", {log, "action -j DROP"}, {logLine, "INPUT -j DROP"},
         {"-D INPUT -j DROP"}, withoutInput, 2},
        {"the check refused, never placed", {"action -j REJECT"}, {}, {"-C INPUT -j REJECT"}, nullptr, 1},
        {"never placed: iptables answers it does not exist", {"action -j REJECT"}, {}, {}, nullptr, 0},
        {"another program emptied INPUT", {"mark -j MARK --set-mark 259", log, "action -j DROP"}, {}, {}, nullptr, 0},
        // The second copy goes by its number; a catch-all not shown in front of the one shown is gone.
        {"two records, two lines, deletions by words refused", {log, "action -j DROP", log, "action -j DROP"},
         {logLine, "INPUT -j DROP", logLine, "INPUT -j DROP"}, {"-D INPUT -j DROP"}, nullptr, 2},
        {"two records, one line, deletions refused", {log, "action -j DROP", log, "action -j DROP"},
         {logLine, "INPUT -j DROP"}, {"-D INPUT -j DROP"}, nullptr, 2},
        {"two records, one line: one deletion runs, the other is answered", {log, "action -j DROP", log, "action -j DROP"},
         {logLine, "INPUT -j DROP"}, {}, nullptr, 0},
        {"a LOG line refused after its DROP line was deleted", {log, "action -j DROP"}, {logLine, "INPUT -j DROP"},
         {"-D " + logLine}, nullptr, 1},
        // An earlier release kept actions in front of their LOG lines: the DROP goes with the LOG
        // line whose prefix names it, not with the allow-all's in front of it.
        {"an earlier release's records by kind", {"action -j DROP", "log -j LOG --log-level 4 --log-prefix QTZ_I_A_all", log},
         {"INPUT -j LOG --log-level 4 --log-prefix QTZ_I_A_all", logLine, "INPUT -j DROP"}, {}, nullptr, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        ::mkdir(m_dir.file("state").c_str(), 0700);
        std::string state = "tq-netfilter-state 2\n";
        for (const std::string& record : each.records)
            state += "INPUT " + record + "\n";
        writeFile(stateFile(), state);
        m_table.lines = each.standing;
        m_table.cut = each.cut;
        m_failing = each.refused;
        auto netfilter = driver();
        netfilter->flushIptablesDefaultDropRule();
        EXPECT_EQ(netfilter->hasRecordedLeftovers(), each.kept != 0);
        const std::string after = fileMode(stateFile()) == -1 ? std::string() : readFile(stateFile());
        // The header and the back end's record aside.
        EXPECT_EQ(static_cast<size_t>(std::count(after.begin(), after.end(), '\n')) -
                      (after.find("\nbackend ") == std::string::npos ? 0 : 1),
                  each.kept == 0 ? 0 : each.kept + 1)
            << after;
        // What stays is removed by the next pass once iptables answers, also by a new driver.
        m_failing.clear();
        m_table.cut = nullptr;
        driver()->flushIptablesDefaultDropRule();
        EXPECT_TRUE(m_table.lines.empty());
        EXPECT_EQ(fileMode(stateFile()), -1);
    }
}

// Lines an earlier generation placed with the same words as lines of the generation in force
// (the catch-all's MARK, LOG and DROP of every push): a deletion by words takes the first copy,
// so only the copies a listing shows in front of those in force are deleted. Whatever the
// earlier copies became (deleted by another program, by a run killed before it wrote its state
// file), INPUT ends as the generation in force alone leaves it, with one record a line, and its
// disable empties it; an earlier DROP line whose LOG line was deleted by hand is shown the
// firewall's by its MARK line.
TEST_F(SFIptablesGenerationsTest, IdenticalLinesOfTheGenerationInForceAreNeverDeletedForAnEarlierOne)
{
    const auto withoutInput = [](const std::string& whole) { return whole.substr(0, whole.find("-A INPUT")); };
    const struct {
        const char* what;
        Lines gone;     // earlier copies no longer in INPUT
        bool refusedListing;
        std::function<std::string(const std::string&)> cut;
        bool pending;   // earlier records still wait for removal after the pass
    } cases[] = {
        {"the earlier copies stand", {}, false, nullptr, false},
        {"the earlier MARK line deleted by hand", {kCatchAll[0]}, false, nullptr, false},
        {"the earlier LOG line deleted by hand", {kCatchAll[1]}, false, nullptr, false},
        {"every earlier copy gone (iptables -F, a crash after the deletions)", kCatchAll, false, nullptr, false},
        {"the listing refused", {}, true, nullptr, true},
        {"the listing cut before INPUT's lines", {}, false, withoutInput, true},
        {"the listing cut, the earlier copies gone", kCatchAll, false, withoutInput, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto netfilter = freshDriver();
        build(*netfilter, 1, {});
        placeCatchAll(*netfilter, "QTZ_I_B_deny", "DROP", 259);
        netfilter->saveDefaultDropRulesToPreviousPolicy();
        build(*netfilter, 2, {});
        placeCatchAll(*netfilter, "QTZ_I_B_deny", "DROP", 259);
        for (const std::string& line : each.gone)
            m_table.remove(line);
        m_table.cut = each.cut;
        m_failing = each.refusedListing ? std::set<std::string>{"-S"} : std::set<std::string>{};
        const std::string kept = alone("_2", "", listed(kCatchAll));

        netfilter->flushDefaultDropRulesOfPreviousPolicy();
        netfilter->flushIptablesInPreviousPolicy();
        EXPECT_EQ(netfilter->hasPendingRemovals(), each.pending);
        EXPECT_EQ(netfilter->earlierGenerationsLinked(), each.pending);
        if (!each.pending) {
            EXPECT_EQ(m_table.listing(), kept);
            for (const char* words : {"-j MARK --set-mark 259", "--log-prefix QTZ_I_B_deny", "-j DROP"})
                EXPECT_EQ(recordCount(words), 1u) << words;
        }
        for (const std::string& line : kCatchAll)
            EXPECT_GE(m_table.count(line), 1u) << line << " of the generation in force was deleted";

        // Once iptables lists the table whole, the next pass leaves the generation in force alone.
        m_table.cut = nullptr;
        m_failing.clear();
        netfilter->flushDefaultDropRulesOfPreviousPolicy();
        EXPECT_FALSE(netfilter->hasPendingRemovals());
        EXPECT_EQ(m_table.listing(), kept);
        netfilter->flushIptablesDefaultDropRule();
        netfilter->flushIptablesInCurrentPolicy();
        EXPECT_EQ(m_table.listing(), "");
        EXPECT_FALSE(netfilter->hasRecordedLeftovers());
    }
}

// Only iptables' own words that the one chain or line does not exist prove it gone; any other
// failure, one of a wrapper or a refusal that echoes such words among others, proves nothing.
TEST(SFIptablesAnswerTest, OnlyIptablesSayingTheChainOrLineDoesNotExistProvesItAbsent)
{
    const std::string hint = "Try `iptables -h' or 'iptables --help' for more information.";
    const Lines jump = {"-D", "INPUT", "-j", "QTZ_INPUT_7"};
    const Lines line = {"-D", "INPUT", "-j", "DROP"};
    const struct {
        Lines words;
        int status;
        std::string errorText;
        bool absent;
    } answers[] = {
        {line, 1, "iptables: Bad rule (does a matching rule exist in that chain?).", true},
        {line, 1, "iptables: No chain/target/match by that name.", true},
        {{"-X", "Web_IN_7"}, 1, "iptables: No chain/target/match by that name.", true},
        {jump, 2, "iptables v1.8.9 (nf_tables): Chain 'QTZ_INPUT_7' does not exist\n" + hint, true},
        {jump, 2, "iptables v1.8.9 (legacy): Couldn't load target `QTZ_INPUT_7':No such file or directory\n\n" + hint, true},
        {jump, 2, "iptables v1.8.9 (nf_tables): Chain 'QTZ_INPUT_8' does not exist\n" + hint, false},
        // iptables without its extensions answers so for a built-in target whose line stands.
        {line, 2, "iptables v1.8.9 (nf_tables): Chain 'DROP' does not exist\n" + hint, false},
        {jump, 1, "iptables v1.8.9 (nf_tables): Chain 'QTZ_INPUT_7' does not exist", false},
        {line, 4, "iptables: Bad rule (does a matching rule exist in that chain?).", false},
        {line, 1, "iptables: failed on purpose: -D INPUT -j DROP", false},
        {{"-X", "Web_IN_7"}, 1, "iptables: Too many links.", false},
        {line, 1, "iptables: Bad rule (does a matching rule exist in that chain?).\niptables: something else", false},
    };
    for (const auto& each : answers)
        EXPECT_EQ(SFIptables::answersAbsent(each.words, each.status, each.errorText), each.absent)
            << each.status << " " << each.errorText;
}

TEST(SFIptablesLineKeyTest, ARecordedLineIsKnownInTheFormIptablesListsItAndNoOtherLineIs)
{
    const auto key = [](const std::string& text) {
        std::istringstream in(text);
        return SFIptables::lineKey({std::istream_iterator<std::string>(in), {}});
    };
    const struct {
        const char* recorded;
        const char* listed;
        bool same;
    } pairs[] = {
        {"-j MARK --set-mark 259", "-j MARK --set-xmark 0x103/0xffffffff", true},
        {"-j LOG --log-level 4 --log-prefix QTZ_I_B_deny", "-j LOG --log-prefix QTZ_I_B_deny", true},
        {"-j LOG --log-level 6 --log-prefix QTZ_I_B_deny", "-j LOG --log-prefix QTZ_I_B_deny --log-level 6", true},
        {"-j ACCEPT -m state --state ESTABLISHED,RELATED", "-m state --state RELATED,ESTABLISHED -j ACCEPT", true},
        {"-j REJECT", "-j REJECT --reject-with icmp-port-unreachable", true},
        {"-j DROP", "-s 10.0.0.1/32 -j DROP", false},
        {"-j DROP", "! -i lo -j DROP", false},
        {"-j DROP", "-j ACCEPT", false},
        {"-j MARK --set-mark 259", "-j MARK --set-xmark 0x103/0xff", false},
        {"-j MARK --set-mark 259", "-j MARK --set-xmark 0x104/0xffffffff", false},
        {"-j LOG --log-level 4 --log-prefix QTZ_I_B_deny", "-j LOG --log-prefix QTZ_I_B_other", false},
        {"-j LOG --log-level 4 --log-prefix QTZ_I_B_deny", "-j LOG --log-prefix QTZ_I_B_deny --log-level 6", false},
        {"-j ACCEPT -m state --state ESTABLISHED,RELATED", "-m state --state ESTABLISHED -j ACCEPT", false},
        {"-j REJECT", "-j REJECT --reject-with tcp-reset", false},
    };
    for (const auto& each : pairs)
        EXPECT_EQ(key(each.recorded) == key(each.listed), each.same) << each.recorded << " ~ " << each.listed;
}

TEST_F(SFIptablesGenerationsTest, UnreadableStateFileIsKeptAsideAndNothingIsLoaded)
{
    const std::string header = "tq-netfilter-state 1\n";
    for (const std::string& bad : {std::string("not a state file\n"), header + "generation _1 bad;name\n",
                                  header + "INPUT drop -j DROP\n", header + "FORWARD action -j DROP\n",
                                  header + "generation 1\n", header + "generation _1 INPUT\n",
                                  header + "generation _1 sshguard\n", header + "generation - QTZ_INPUT\n",
                                  header + "generation _1 Web_IN_2\n",
                                  std::string("tq-netfilter-state 2\nbackend usr/sbin/iptables-nft\n"),
                                  std::string("tq-netfilter-state 2\nINPUT unsure -j DROP\n")}) {
        ::mkdir(m_dir.file("state").c_str(), 0700);
        ::unlink((stateFile() + ".corrupt").c_str()); // an earlier copy is never replaced
        writeFile(stateFile(), bad);
        m_logger.clear();
        auto netfilter = driver();
        EXPECT_EQ(m_logger.count(2), 1u) << bad;
        EXPECT_EQ(readFile(stateFile() + ".corrupt"), bad);
        EXPECT_EQ(fileMode(stateFile()), -1);
        m_runner->clear();
        netfilter->flushIptablesDefaultDropRule();
        EXPECT_EQ(m_runner->lines(), Lines{"-S"}) << bad;
    }
}

TEST_F(SFIptablesGenerationsTest, HashLimitRatesIptablesWouldRefuseBecomeTheDefault)
{
    auto netfilter = driver();
    for (const char* good : {"5/hour", "1", "2/day", "1/h", "5/Hour", "100/sec", "1000000/s", "3/min"}) {
        m_config.set(FakeConfigController::path::hashLimit, good);
        EXPECT_EQ(netfilter->getCheckedHashLimitRate(), good);
    }
    for (const char* bad : {"", "0", "0/sec", "1/day", "1000001/sec", "-5/hour", "5/", "5/hours",
                            "5/week", "5 /hour", "12345678901", "/hour"}) {
        m_config.set(FakeConfigController::path::hashLimit, bad);
        m_logger.clear();
        EXPECT_EQ(netfilter->getCheckedHashLimitRate(), "5/hour") << bad;
        EXPECT_EQ(m_logger.count(2), 1u) << bad;
    }
    // Tables of different rates never share a name; equal rates always do.
    EXPECT_EQ(SFIptables::hashLimitName("udpin", "5/hour"), "udpin_c2f7");
    EXPECT_NE(SFIptables::hashLimitName("udpin", "100/sec"), SFIptables::hashLimitName("udpin", "1/hour"));
}

TEST_F(SFIptablesGenerationsTest, LeavingAdaptiveModeWithoutItsJumpsStopsAtTheFirstDeletion)
{
    auto netfilter = driver();
    m_config.setUniqueId("3"); // the table holds none of its chains: the jump's deletion fails
    EXPECT_THROW(netfilter->addOrDeleteQueueGroupWithJumpRule(false), SFException);
    EXPECT_EQ(m_runner->lines(),
              (Lines{"-m state --state ESTABLISHED,RELATED -m mark --mark 1 -j QueueGroup_3 -D QTZ_INPUT_3"}));
}

TEST_F(SFIptablesGenerationsTest, TheFallbackPairIsPlacedOnceAndANewDriverRemovesIt)
{
    const Lines pair = {"INPUT -j ACCEPT -m state --state ESTABLISHED,RELATED",
                        "OUTPUT -j ACCEPT -m state --state ESTABLISHED,RELATED"};
    auto netfilter = driver();
    EXPECT_FALSE(netfilter->hasRecordedLeftovers());
    netfilter->addRelEstRuleToNetfilter(false);
    netfilter->addRelEstRuleToNetfilter(false);
    EXPECT_EQ(m_runner->lines(), (Lines{"-I " + pair[0], "-I " + pair[1]}));
    EXPECT_TRUE(netfilter->hasRecordedLeftovers());

    // The pair is in the state file: a daemon that died leaves it to the next one.
    FakeConfigController restarted;
    auto successor = driver(restarted);
    EXPECT_TRUE(successor->hasRecordedLeftovers());
    m_runner->clear();
    successor->addRelEstRuleToNetfilter(false);
    EXPECT_TRUE(m_runner->lines().empty()) << "a second pair was placed";
    successor->flushIptablesDefaultDropRule();
    EXPECT_EQ(m_runner->lines(), (Lines{"-S", "-D " + pair[0], "-D " + pair[1]}));
    EXPECT_FALSE(successor->hasRecordedLeftovers());
}

TEST_F(SFIptablesGenerationsTest, OnlyTheLinesHandedToThePreviousGenerationGoAfterTheSwitch)
{
    auto netfilter = driver();
    // The client group's last rule, a logged allow, as one push places it.
    auto placeClientLines = [&](const std::string& prefix) {
        placeInInput(*netfilter, prefix);
        placeInInput(*netfilter, "ACCEPT");
    };
    placeClientLines("QTZ_I_A_old");
    netfilter->addRelEstRuleToNetfilter(false);
    netfilter->saveDefaultDropRulesToPreviousPolicy();
    placeClientLines("QTZ_I_A_new");

    m_runner->clear();
    netfilter->flushDefaultDropRulesOfPreviousPolicy();
    // The new generation's ACCEPT line has the same words as the old one's: the listing shows
    // which copy iptables deletes first.
    EXPECT_EQ(m_runner->lines(), (Lines{"-S", "-D INPUT -j ACCEPT", "-D INPUT -j LOG --log-level 4 --log-prefix QTZ_I_A_old",
                                        "-D INPUT -j ACCEPT -m state --state ESTABLISHED,RELATED",
                                        "-D OUTPUT -j ACCEPT -m state --state ESTABLISHED,RELATED"}));

    // The new generation's lines stay recorded, also for a new process, until its own turn.
    m_runner->clear();
    netfilter->flushDefaultDropRulesOfPreviousPolicy();
    EXPECT_EQ(m_runner->lines(), Lines{"-S"});
    FakeConfigController restarted;
    driver(restarted)->flushIptablesDefaultDropRule();
    EXPECT_EQ(m_runner->lines(),
              (Lines{"-S", "-S", "-D INPUT -j ACCEPT", "-D INPUT -j LOG --log-level 4 --log-prefix QTZ_I_A_new"}));
}

// A table saved while the firewall enforced and restored by another program (netfilter-persistent
// at boot, or a reload while it runs) holds a generation under the firewall's names that no
// record holds. The next removal pass finds it by its names and removes it with its catch-all
// lines and its jumps, whether the firewall starts disabled, with a state file of another
// generation, or enabled and pushes: another program's chain and lines stay (a LOG line with a
// match is no catch-all's, and a DROP line behind an allow-all's LOG line is no catch-all's
// action), no DROP line of ours ever stands without the jump in front of it, and what was
// recorded of the lines as iptables lists them is read back by the next process.
TEST_F(SFIptablesGenerationsTest, AGenerationAnotherProgramRestoredIsRemovedByItsNames)
{
    enum Start { Disabled, DisabledWithLaterState, Enabled };
    const Lines admin = {"INPUT -p tcp -m tcp --dport 22 -j ACCEPT", "INPUT -p tcp -j f2b-sshd",
                         "INPUT -p tcp -j LOG --log-level 4 --log-prefix QTZ_I_B_probe"};
    // The client-side group's allow-all catch-all, then the primary group's, whose ACCEPT stands in
    // its own chain, with his default deny appended behind it.
    const Lines outputCatchAll = {"OUTPUT -j MARK --set-xmark 0x104/0xffffffff",
                                  "OUTPUT -j LOG --log-prefix QTZ_O_A_client", "OUTPUT -j ACCEPT",
                                  "OUTPUT -j LOG --log-prefix QTZ_O_A_out", "OUTPUT -j DROP"};
    const std::string hisDeny = "-A OUTPUT -j DROP\n";
    for (Start start : {Disabled, DisabledWithLaterState, Enabled}) {
        SCOPED_TRACE(start);
        auto ignored = freshDriver();
        ignored.reset();
        if (start == DisabledWithLaterState) {
            ::mkdir(m_dir.file("state").c_str(), 0700);
            writeFile(stateFile(), "tq-netfilter-state 2\ngeneration _12 QTZ_INPUT_12 QTZ_OUTPUT_12\n"
                                   "INPUT mark -j MARK --set-mark 260\n" +
                                       std::string("INPUT log -j LOG --log-level 4 --log-prefix QTZ_I_B_deny\n") +
                                       "INPUT action -j DROP\n");
        }
        // Another program's chains, one named as a group chain of the firewall's.
        m_table.chains = {"QTZ_INPUT_9", "QTZ_OUTPUT_9", "Web_IN_9", "QTZ_BlockEven_IN_9", "f2b-sshd", "Mail_IN_77"};
        m_table.lines = {"INPUT -j QTZ_INPUT_9", admin[0], admin[1], admin[2]};
        m_table.lines.insert(m_table.lines.end(), kCatchAll.begin(), kCatchAll.end());
        m_table.lines.push_back("OUTPUT -j QTZ_OUTPUT_9");
        m_table.lines.insert(m_table.lines.end(), outputCatchAll.begin(), outputCatchAll.end());
        m_table.inputDrop = m_table.outputDrop = true;
        // A DROP line of the catch-all's stands only behind a jump into the firewall's chains.
        bool unfronted = false;
        m_table.refuse = [this, &unfronted](const std::string&) {
            const auto drop = std::find(m_table.lines.begin(), m_table.lines.end(), "INPUT -j DROP");
            unfronted = unfronted || (drop != m_table.lines.end() &&
                                      std::none_of(m_table.lines.begin(), drop, [](const std::string& line) {
                                          return line.rfind("INPUT -j QTZ_INPUT_", 0) == 0;
                                      }));
            return false;
        };
        auto netfilter = driver();
        if (start == Enabled) {
            netfilter->setNetfilterPolicyToAccept(false);
            pushWithCatchAll(*netfilter, 2);
            EXPECT_EQ(m_table.listing(), "-N Mail_IN_77\n-N QTZ_INPUT_2\n-N QTZ_OUTPUT_2\n-N f2b-sshd\n-A INPUT -j QTZ_INPUT_2\n" +
                                             listed(admin) + listed(kCatchAll) + "-A OUTPUT -j QTZ_OUTPUT_2\n" + hisDeny);
            EXPECT_FALSE(netfilter->hasPendingRemovals());
            EXPECT_FALSE(netfilter->earlierGenerationsLinked());
            for (const char* words : {"-j MARK --set-mark 259", "--log-prefix QTZ_I_B_deny", "-j DROP"})
                EXPECT_EQ(recordCount(words), 1u) << words;
        } else {
            EXPECT_TRUE(netfilter->findUnrecordedLeftovers());
            EXPECT_TRUE(netfilter->hasRecordedLeftovers());
            EXPECT_TRUE(netfilter->dropPoliciesMayStand()) << "the DROP policies came with the linked generation";
            const std::string state = readFile(stateFile());
            EXPECT_NE(state.find("OUTPUT action -j ACCEPT\n"), std::string::npos) << state;
            EXPECT_EQ(state.find("OUTPUT action -j DROP\n"), std::string::npos) << state;
            netfilter = driver();
            EXPECT_EQ(fileMode(stateFile() + ".corrupt"), -1);
            netfilter->setNetfilterPolicyToAccept(true);
            netfilter->flushIptablesDefaultDropRule();
            netfilter->flushIptablesInCurrentPolicy();
            EXPECT_EQ(m_table.listing(), "-N Mail_IN_77\n-N f2b-sshd\n" + listed(admin) + hisDeny);
            EXPECT_FALSE(m_table.inputDrop || m_table.outputDrop);
            EXPECT_FALSE(netfilter->hasRecordedLeftovers());
            EXPECT_EQ(fileMode(stateFile()), -1);
        }
        EXPECT_FALSE(unfronted) << "a DROP line of the firewall stood without the jump in front of it";
        m_table.refuse = [this](const std::string& line) { return m_failing.count(line) != 0; };
    }
}

// What a listing shows of the firewall beyond the records is recorded only where the state file
// can hold it, so that the next process reads back what this one recorded: a table too large
// for it is left as it is.
TEST_F(SFIptablesGenerationsTest, WhatTheStateFileCannotHoldIsNeitherRecordedNorRemoved)
{
    auto netfilter = freshDriver();
    m_table.chains = {"QTZ_INPUT_9"};
    for (int group = 0; group < 200000; ++group)
        m_table.chains.insert("QTZ_Group_" + std::to_string(group) + "_IN_9");
    m_table.lines = {"INPUT -j QTZ_INPUT_9"};
    m_table.inputDrop = true;
    EXPECT_FALSE(netfilter->findUnrecordedLeftovers());
    EXPECT_FALSE(netfilter->hasRecordedLeftovers());
    EXPECT_FALSE(netfilter->dropPoliciesMayStand());
    EXPECT_EQ(fileMode(stateFile()), -1);
    m_runner->clear();
    netfilter->flushIptablesDefaultDropRule();
    netfilter->flushIptablesInCurrentPolicy();
    EXPECT_EQ(m_runner->lines(), Lines{"-S"});
    EXPECT_EQ(m_table.chains.size(), 200001u);
}

// An administrator's own "-A INPUT -j DROP" has the words of the catch-all's: iptables deletes
// the first copy of the words it is given, so the firewall's copy behind his goes by its number,
// and a LOG line of ours shows the line behind it ours only while that line's record stands:
// whatever is refused, killed, moved or reloaded, his line stays, and what cannot be told from it
// is kept as ambiguous, never deleted, and only while such a line stands.
TEST_F(SFIptablesGenerationsTest, AnAdministratorsIdenticalDropLineIsNeverDeleted)
{
    const Lines admin = {"INPUT -p tcp -m tcp --dport 22 -j ACCEPT", "INPUT -j DROP"};
    const std::string deleteLog = "-D " + kCatchAll[1], putBackLog = "-I INPUT 6 " + kCatchAll[1].substr(6);
    enum Step { Disable, Push, Reloads, Emptied };
    const struct {
        const char* what;
        Step step;               // then a disable, a restart and a disable
        bool behind;             // his DROP line stands behind the catch-all, not in front of it
        std::string refused;     // refused once (after the deletion by number, where there is one)
        std::string killedAfter; // the process dies right after this command
        std::string movedBefore; // right before this command another program changes INPUT:
        bool logGone;            // deletes our first LOG line, or else places a DROP line at the top
        const char* byNumber;    // the deletion by number that runs
        bool ambiguous;          // a record kept as ambiguous at the end (ours, where his is in front)
    } cases[] = {
        {"a disable", Disable, false, "", "", "", false, "-D INPUT 6", false},
        {"a push of the next generation", Push, false, "", "", "", false, "-D INPUT 7", false}, // behind both jumps
        {"his rules reloaded three times, each healed by a push", Reloads, false, "", "", "", false, "-D INPUT 6", false},
        {"the table emptied and his lines restored while down", Emptied, false, "", "", "", false, nullptr, false},
        {"a DROP line placed on top between the listings", Disable, false, "", "", "-S INPUT", false, "-D INPUT 7", false},
        {"a DROP line placed on top before the deletion", Disable, false, "", "", "-D INPUT 6", false, "-D INPUT 7", false},
        {"... and the LOG line it took not put back", Disable, false, putBackLog, "", "-D INPUT 6", false, "-D INPUT 6", true},
        {"our LOG line deleted right before a deletion by number", Push, false, "", "", "-D INPUT 7", true, "-D INPUT 7", true},
        {"the listing after the deletion by number refused", Disable, false, "-S INPUT", "", "", false, "-D INPUT 6", false},
        {"the LOG line's deletion refused in a disable", Disable, true, deleteLog, "", "", false, nullptr, false},
        {"the LOG line's deletion refused in a push", Push, true, deleteLog, "", "", false, nullptr, false},
        {"killed right after the DROP line's deletion", Disable, true, "", "-D INPUT -j DROP", "", false, nullptr, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto netfilter = freshDriver();
        m_table.lines = each.behind ? Lines{admin[0]} : admin;
        build(*netfilter, 1, {});
        placeCatchAll(*netfilter, "QTZ_I_B_deny", "DROP", 259);
        if (each.behind)
            m_table.lines.push_back(admin[1]);
        std::string refused = each.refused, killedAfter = each.killedAfter, movedBefore = each.movedBefore;
        std::string killedState; // once set, the process is dead: nothing it runs takes effect
        bool numbered = each.byNumber == nullptr;
        m_table.refuse = [&](const std::string& line) {
            if (!killedState.empty())
                return true;
            if (line == movedBefore && each.logGone)
                m_table.remove(kCatchAll[1]);
            else if (line == movedBefore)
                m_table.lines.insert(m_table.lines.begin() + 1, admin[1]);
            if (line == killedAfter)
                killedState = readFile(stateFile());
            const bool refuse = numbered && line == refused;
            numbered = numbered || line == each.byNumber;
            for (std::string* once : {&killedAfter, &movedBefore})
                *once = *once == line ? "" : *once;
            refused = refuse ? "" : refused;
            return refuse;
        };
        m_runner->clear();
        for (int id = 2; id <= (each.step == Push ? 2 : each.step == Reloads ? 4 : 1); ++id) {
            if (each.step == Reloads) {
                m_table.chains.clear();
                m_table.lines = admin;
            }
            pushWithCatchAll(*netfilter, id);
            netfilter->flushDefaultDropRulesOfPreviousPolicy();
            if (each.refused.empty() && each.movedBefore.empty()) {
                EXPECT_EQ(m_table.listing(), alone("_" + std::to_string(id), "", listed(admin) + listed(kCatchAll)));
                for (const char* words : {"-j MARK --set-mark 259", "--log-prefix QTZ_I_B_deny", "-j DROP"})
                    EXPECT_EQ(recordCount(words), 1u) << words;
            }
        }
        if (each.step == Emptied) {
            netfilter.reset();
            m_table.chains.clear();
            m_table.lines = admin;
            netfilter = driver();
        }
        netfilter->flushIptablesDefaultDropRule();
        netfilter->flushIptablesInCurrentPolicy();
        if (!killedState.empty())
            writeFile(stateFile(), killedState);
        m_table.refuse = [this](const std::string& line) { return m_failing.count(line) != 0; };
        // What was refused, moved or cut short waits for the next pass; a new process takes it on.
        netfilter = driver();
        netfilter->flushIptablesDefaultDropRule();
        netfilter->flushIptablesInCurrentPolicy();
        if (each.byNumber != nullptr) {
            EXPECT_TRUE(ran(each.byNumber)) << ::testing::PrintToString(m_runner->lines()) << m_table.listing();
        }
        if (!each.behind) {
            EXPECT_FALSE(ran("-D INPUT -j DROP")) << "a deletion by words takes the administrator's line";
        }
        Lines left = admin;
        if (!each.movedBefore.empty() && !each.logGone)
            left.insert(left.begin(), admin[1]);
        if (each.ambiguous && !each.behind)
            left.push_back(admin[1]);
        EXPECT_EQ(m_table.listing(), listed(left));
        EXPECT_EQ(netfilter->hasRecordedLeftovers(), each.ambiguous);
        if (each.ambiguous) {
            EXPECT_EQ(netfilter->leftoverEffect(), INetfilter::LeftoverEffect::Ambiguous);
            EXPECT_EQ(recordCount("-j DROP"), 1u);
            EXPECT_NE(readFile(stateFile()).find("INPUT ambiguous -j DROP\n"), std::string::npos);
            // Kept where a listing cut short shows none, forgotten once no such line stands.
            m_table.cut = [](const std::string& whole) { return whole.substr(0, whole.find("-A INPUT")); };
            driver()->flushIptablesDefaultDropRule();
            m_table.cut = nullptr;
            EXPECT_EQ(recordCount("-j DROP"), 1u);
            while (m_table.remove(admin[1])) {
            }
            driver()->flushIptablesDefaultDropRule();
            EXPECT_EQ(fileMode(stateFile()), -1);
        }
    }
}

// The health check asks whether the jumps into the generation in force stand; only iptables'
// answer that one does not exist says they are gone, and the question is no failed command.
TEST_F(SFIptablesGenerationsTest, TheJumpsIntoTheGenerationInForceAreAskedFor)
{
    const struct {
        const char* what;
        std::function<void(FakeFilterTable&)> change;
        INetfilter::JumpCheck check;
    } cases[] = {
        {"they stand", [](FakeFilterTable&) {}, INetfilter::JumpCheck::Stand},
        {"iptables -F", [](FakeFilterTable& table) { table.lines.clear(); }, INetfilter::JumpCheck::Absent},
        {"iptables -F; iptables -X",
         [](FakeFilterTable& table) {
             table.lines.clear();
             table.chains.clear();
         },
         INetfilter::JumpCheck::Absent},
        {"only OUTPUT's gone", [](FakeFilterTable& table) { table.remove("OUTPUT -j QTZ_OUTPUT_1"); },
         INetfilter::JumpCheck::Absent},
        {"an outage", [](FakeFilterTable& table) { table.outage = true; }, INetfilter::JumpCheck::Unknown},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto netfilter = freshDriver();
        EXPECT_EQ(netfilter->checkInForceJumps(), INetfilter::JumpCheck::Unknown) << "no generation linked";
        build(*netfilter, 1, {});
        each.change(m_table);
        netfilter->takeFailedCommands();
        EXPECT_EQ(netfilter->checkInForceJumps(), each.check);
        EXPECT_EQ(netfilter->takeFailedCommands(), 0);
        m_table.outage = false;
    }
}

// The back end is found link by link, as the alternatives system links the product's iptables.
TEST(SFIptablesBackEndTest, TheBackEndIsTheFirstLinkNamedForOne)
{
    TempDir dir;
    const auto link = [&dir](const std::string& target, const std::string& name) {
        EXPECT_EQ(::symlink(target.c_str(), dir.file(name).c_str()), 0) << name;
        return dir.file(name);
    };
    ::mkdir(dir.file("sbin").c_str(), 0755);
    link("xtables-nft-multi", "sbin/iptables-nft");       // relative, as Debian's
    link(dir.file("sbin/iptables-nft"), "alternative");   // /etc/alternatives/iptables
    link(dir.file("alternative"), "sbin/iptables");       // /usr/sbin/iptables
    link(dir.file("sbin/iptables"), "product");           // the product's link
    link(dir.file("sbin/iptables-legacy"), "legacy");     // a back end that need not exist
    writeFile(dir.file("wrapper"), "#!/bin/sh\nexec /usr/sbin/iptables \"$@\"\n");
    link("wrapper", "wrapped");
    link("loop", "loop");
    EXPECT_EQ(SFIptables::resolveBackEnd(dir.file("product")), dir.file("sbin/iptables-nft"));
    EXPECT_EQ(SFIptables::resolveBackEnd(dir.file("legacy")), dir.file("sbin/iptables-legacy"));
    for (const char* none : {"wrapped", "wrapper", "loop", "missing"})
        EXPECT_EQ(SFIptables::resolveBackEnd(dir.file(none)), "") << none;
}

} // namespace
