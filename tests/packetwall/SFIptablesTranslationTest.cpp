/*
 * Checks how SFIptables turns firewall rules, their matches and rule groups into iptables argument
 * lists, and which of those lists it runs or records. A fixture wires the driver to a recording
 * logger, configuration and network-interface fixtures, a shared recording command runner and a
 * temporary directory that holds the netfilter state file. The first tests call the pure
 * translation helpers: multiport splitting, addresses, schedules and chain suffixes. Later tests
 * push whole rules and groups through the driver. They compare the command lines the runner
 * recorded, and use flushedLines to see which built-in chain lines the state file keeps for the
 * next default-drop flush.
 */
#include "SFIptables.h"

#include "DriverPushReplay.h"
#include "FakeConfigController.h"
#include "FakeNwIFManager.h"
#include "RecordingHelperUtils.h"
#include "RecordingLogger.h"
#include "SFMatch.h"
#include "SFTrustedGroupIP.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace StatefulFirewall;
using namespace TestSupport;

namespace {

using Words = std::vector<std::string>;
using Alternatives = std::vector<Words>;

// Sets only the match type, the address format and an equality operator. The address-type tests
// then read subnets and trust settings from the fixtures rather than from a value in the match.
SFMatch matchOf(int type, int format)
{
    SFMatch match;
    match.matchType = type;
    match.addressType = format;
    match.matchOp = FW_MATCH_OP_EQUAL;
    return match;
}

// The {} zero-fills every field not set here, so treatAsIntrusion and the other flags start at 0.
// std::strcpy does no bounds check, so the name must fit rule.name.
KSFRule ruleOf(const char* name, int action, int transport, bool log)
{
    KSFRule rule{};
    std::strcpy(rule.name, name);
    rule.action = action;
    rule.transport = transport;
    rule.netProto = NET_PROTO_IP;
    rule.msgType = FW_MSG_TYPE_UNKNOWN;
    rule.enabled = 1;
    rule.logEnabled = log ? 1 : 0;
    return rule;
}

// The driver takes raw pointers into the caller's list. std::list keeps element addresses stable,
// but the list must outlive every use of the result.
std::list<SFMatch*> pointers(std::list<SFMatch>& matches)
{
    std::list<SFMatch*> out;
    for (SFMatch& match : matches)
        out.push_back(&match);
    return out;
}

// Takes its argument by value and sorts the copy, so comparisons against it ignore the order in
// which lines were recorded.
Words sorted(Words words)
{
    std::sort(words.begin(), words.end());
    return words;
}

class SFIptablesTranslationTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not in the order of this list. dir and runner
    // therefore exist before driver receives the state and ftp paths and the runner.
    SFIptablesTranslationTest()
        : runner(std::make_shared<RecordingHelperUtils>()),
          driver(logger, config, runner, nwif, dir.file("netfilter.state"), dir.file("ftp"))
    {
        // This id shows up as the _7 suffix on every group and QTZ_ chain name the tests below
        // expect.
        config.setUniqueId("7");
    }

    // matches is copied into this call, so the pointers handed to the driver stay valid until
    // addRule returns.
    bool addRule(KSFRule rule, std::list<SFMatch> matches, const std::string& group,
                 bool primary, unsigned short mark, bool last = false,
                 SFwDirection groupDirection = FW_DIRECTION_EITHER)
    {
        return driver.addRuleToNetfilterGroup(rule, pointers(matches), group, primary, {},
                                              groupDirection, mark, last);
    }

    // What the next default-drop flush deletes: the lines recorded as placed into INPUT and
    // OUTPUT, each as the deletion by its words.
    Words flushedLines()
    {
        Words lines;
        std::ifstream in(dir.file("netfilter.state"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string chain, kind, rest;
            // The first word names the chain and the second is skipped. Only the remainder is
            // needed to rebuild the deletion.
            words >> chain >> kind;
            if (chain == "INPUT" || chain == "OUTPUT") {
                // rest keeps its leading space, so the joined result reads "-D INPUT -j ...".
                std::getline(words, rest);
                lines.push_back("-D " + chain + rest);
            }
        }
        return sorted(lines);
    }

    TempDir dir;
    RecordingLogger logger;
    FakeConfigController config;
    FakeNwIFManager nwif;
    std::shared_ptr<RecordingHelperUtils> runner;
    SFIptables driver;
};

} // namespace

TEST_F(SFIptablesTranslationTest, MultiportGroupsHoldAtMostFifteenSlots)
{
    // The boolean picks the port side: false gives --dport and true gives --sport, as the
    // eight-range case below shows.
    auto groupsOf = [&](Words ports) { return driver.splitMultiPortData(false, ports); };
    Words fifteen;
    for (int port = 1; port <= 15; ++port)
        fifteen.push_back(std::to_string(port));
    ASSERT_EQ(1u, groupsOf(fifteen).size());
    EXPECT_EQ((Words{"-m", "multiport", "--dport", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"}),
              groupsOf(fifteen)[0]);

    Words sixteen = fifteen;
    sixteen.push_back("16");
    EXPECT_EQ((Alternatives{{"-m", "multiport", "--dport", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"},
                            {"-m", "multiport", "--dport", "16"}}),
              groupsOf(sixteen));

    // Each a:b range takes two of the 15 multiport slots and a single port takes one.
    Words ranges(7, "100:200");
    ranges.push_back("80");
    EXPECT_EQ(1u, groupsOf(ranges).size()) << "7 ranges and 1 port fill exactly 15 slots";
    Words eightRanges(8, "100:200");
    // Seven ranges use 14 slots. An eighth would need 16, so it opens a second group and the split
    // is logged at level 6.
    const Alternatives split = driver.splitMultiPortData(true, eightRanges);
    ASSERT_EQ(2u, split.size());
    EXPECT_EQ((Words{"-m", "multiport", "--sport", "100:200"}), split[1]);
    EXPECT_TRUE(logger.has(6, "Completed splitting only 7ports after reaching maximum in "
                              "multiport module. Continuing splitting"));
}

TEST_F(SFIptablesTranslationTest, AddressesShareOneWordWhileEachRangeIsItsOwnAlternative)
{
    // The plain addresses join into one comma-separated word, while each range needs its own
    // iprange alternative. Inbound, the local side is the destination (-d).
    const Words local = {"10.0.0.1", "10.0.0.0/8"};
    const Words localRanges = {"10.1.1.1-10.1.1.9"};
    EXPECT_EQ((Alternatives{{"-d", "10.0.0.1,10.0.0.0/8"},
                            {"-m", "iprange", "--dst-range", "10.1.1.1-10.1.1.9"}}),
              driver.getIpAndPortParams(true, local, {}, {}, {}, localRanges, {}));

    // Outbound the local side is the source; ports multiply every address alternative.
    EXPECT_EQ((Alternatives{{"-s", "10.0.0.1,10.0.0.0/8", "-d", "192.0.2.1", "-m", "multiport",
                             "--sport", "80", "-m", "multiport", "--dport", "53"},
                            {"-m", "iprange", "--src-range", "10.1.1.1-10.1.1.9", "-d",
                             "192.0.2.1", "-m", "multiport", "--sport", "80", "-m", "multiport",
                             "--dport", "53"}}),
              driver.getIpAndPortParams(false, local, {"192.0.2.1"}, {"80"}, {"53"},
                                        localRanges, {}));
    // With no addresses, ranges or ports there is not even one empty alternative.
    EXPECT_TRUE(driver.getIpAndPortParams(true, {}, {}, {}, {}, {}, {}).empty());
}

TEST_F(SFIptablesTranslationTest, LocalSubnetsJoinEachSideOnlyOnce)
{
    nwif.setSubnets({{"10.0.0.0/8", "eth0"}, {"192.168.1.0/24", "eth1"}});
    config.setShouldTrustLocalSubnet(true);
    SFMatch subnet = matchOf(FW_MATCH_LOCAL_IP_ADDRESS, FW_ADDRESS_TYPE_LOCAL_SUBNET);
    SFMatch trustedMatch = matchOf(FW_MATCH_REMOTE_IP_ADDRESS, FW_ADDRESS_TYPE_TRUSTED);
    Words noTrusted;

    Words local, localRanges;
    bool localFlag = false;
    // The first call adds the interface subnets and sets localFlag. The second sees the flag, adds
    // nothing and returns false, so the subnets appear only once.
    EXPECT_TRUE(driver.addIpAddressParams(FW_ADDRESS_TYPE_LOCAL_SUBNET, subnet.value, &local,
                                          &localRanges, &noTrusted, &localFlag));
    EXPECT_FALSE(driver.addIpAddressParams(FW_ADDRESS_TYPE_LOCAL_SUBNET, subnet.value, &local,
                                           &localRanges, &noTrusted, &localFlag));
    EXPECT_EQ((Words{"10.0.0.0/8", "192.168.1.0/24"}), local);

    // An empty trusted list still counts when it brings the local subnets to a fresh side.
    Words remote, remoteRanges;
    bool remoteFlag = false;
    EXPECT_TRUE(driver.addIpAddressParams(FW_ADDRESS_TYPE_TRUSTED, trustedMatch.value, &remote,
                                          &remoteRanges, &noTrusted, &remoteFlag));
    EXPECT_EQ(local, remote);

    Words trusted = {"1.2.3.4", "5.5.5.1-5.5.5.9", "172.16.0.0/12"};
    // remoteFlag is already set, so the subnets are not repeated. Singles and CIDR blocks append
    // to remote, while the dash range goes to remoteRanges.
    EXPECT_TRUE(driver.addIpAddressParams(FW_ADDRESS_TYPE_TRUSTED, trustedMatch.value, &remote,
                                          &remoteRanges, &trusted, &remoteFlag));
    EXPECT_EQ((Words{"10.0.0.0/8", "192.168.1.0/24", "1.2.3.4", "172.16.0.0/12"}), remote);
    EXPECT_EQ((Words{"5.5.5.1-5.5.5.9"}), remoteRanges);

    SFTrustedGroupIP single, localSubnet;
    single.type = FW_TRUSTED_ADDRESS_TYPE_SINGLE;
    ASSERT_TRUE(single.setStartIp4Address("1.2.3.4"));
    localSubnet.type = FW_TRUSTED_ADDRESS_TYPE_LOCAL_SUBNET;
    // A trusted entry of local-subnet type is logged as unknown and skipped, leaving only the
    // single address.
    EXPECT_EQ((Words{"1.2.3.4"}), driver.getTrustedNetworkParams({&single, &localSubnet}));
    EXPECT_TRUE(logger.has(6, "Unknown Trusted Network Address type"));
}

TEST_F(SFIptablesTranslationTest, ScheduleKeepsTheLastMinuteAndOnlyKnownActionsRestrict)
{
    Alternatives times;
    bool reverse = false;
    // With kernel time zone support off, the time match ends with --localtz. The rule test below,
    // run with default config, gets --kerneltz instead.
    config.setKerneltzSupportStatus(false);
    driver.addTimeParams(scheduleMatch("08:00", "17:30", "Mon,Tue", 0).value.schedule, times,
                         reverse);
    // The stop time gains :59 seconds, so the 17:30 minute is still covered; the start gets :00.
    EXPECT_EQ((Alternatives{{"-m", "time", "--timestart", "08:00:00", "--timestop", "17:30:59",
                             "--weekdays", "Mon,Tue", "--localtz"}}),
              times);
    EXPECT_FALSE(reverse);

    driver.addTimeParams(scheduleMatch("08:00", "17:30", "Sun", 2).value.schedule, times, reverse);
    EXPECT_EQ(1u, times.size()) << "an unknown action adds no time restriction";
    // Schedule action 1 appends a second time alternative and sets reverse, which tells the caller
    // to add opposite lines as well.
    driver.addTimeParams(scheduleMatch("22:00", "23:00", "Sun", 1).value.schedule, times, reverse);
    EXPECT_EQ(2u, times.size());
    EXPECT_TRUE(reverse);
}

TEST_F(SFIptablesTranslationTest, SuffixesPlaceOnlyDefaultDropLinesIntoBuiltInChains)
{
    struct Row {
        Words actual;
        Words expected;
    };
    // Each suffix call is made while this array is built. The default-drop ones also write their
    // built-in chain lines to the state file, which flushedLines reads afterwards.
    const Row rows[] = {
        {driver.getIptablesRuleActionCmdSuffix(true, true, "ACCEPT", "X_IN", false),
         {"-j", "ACCEPT", "-A", "QTZ_INPUT_7"}},
        // The client-side chain decides by name, whatever the inbound flag says.
        {driver.getIptablesRuleActionCmdSuffix(true, false, "ACCEPT", "QTZ_Client_OUT", true),
         {"-j", "ACCEPT", "-A", "OUTPUT"}},
        {driver.getIptablesRuleActionCmdSuffix(false, false, "DROP", "Web_OUT", true),
         {"-j", "DROP", "-A", "Web_OUT_7"}},
        // A primary default-drop rule that allows keeps its action line in the own chain ...
        {driver.getIptablesRuleActionCmdSuffix(true, true, "ACCEPT", "X_IN", true),
         {"-j", "ACCEPT", "-A", "QTZ_INPUT_7"}},
        // ... while its LOG and MARK lines go to the built-in chain.
        {driver.getIptablesRuleLogCmdSuffix(true, true, "QTZ_I_A_x", "X_IN", true),
         {"-j", "LOG", "--log-level", "4", "--log-prefix", "QTZ_I_A_x", "-A", "INPUT"}},
        {driver.getIptablesMarkRuleCmdSuffix("X", true, true, 12, true),
         {"-j", "MARK", "--set-mark", "12", "-A", "INPUT"}},
        {driver.getIptablesRuleActionCmdSuffix(false, true, "DROP", "X_OUT", true),
         {"-j", "DROP", "-A", "OUTPUT"}},
        {driver.getIptablesRuleLogCmdSuffix(true, false, "QTZ_I_B_Block_Telnet", "Web_IN", false),
         {"-j", "LOG", "--log-level", "4", "--log-prefix", "QTZ_I_B_Block_Telnet", "-A",
          "Web_IN_7"}},
        {driver.getIptablesMarkRuleCmdSuffix("QTZ_Client", true, false, 3, false),
         {"-j", "MARK", "--set-mark", "3", "-A", "QTZ_Client_IN_7"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, row.actual);

    // Four lines were placed into INPUT or OUTPUT and so are queued for deletion. The primary
    // ACCEPT that stayed in QTZ_INPUT_7 is not among them.
    EXPECT_EQ(sorted({"-D INPUT -j LOG --log-level 4 --log-prefix QTZ_I_A_x",
                      "-D INPUT -j MARK --set-mark 12", "-D OUTPUT -j ACCEPT",
                      "-D OUTPUT -j DROP"}),
              flushedLines());
}

TEST_F(SFIptablesTranslationTest, LogLevelOutsideZeroToSevenFallsBackToFour)
{
    // Level 9 is rejected with a level 2 log, and the LOG suffix falls back to 4.
    config.set(FakeConfigController::path::iptablesLevel, "9");
    EXPECT_EQ((Words{"-j", "LOG", "--log-level", "4", "--log-prefix", "p", "-A", "W_IN_7"}),
              driver.getIptablesRuleLogCmdSuffix(true, false, "p", "W_IN", false));
    EXPECT_TRUE(logger.has(2, "Iptables rule log level 9 is not between 0 and 7, using 4"));
    config.set(FakeConfigController::path::iptablesLevel, "7");
    // Index 3 is the word after --log-level; 7 is inside the 0 to 7 range and is used as given.
    EXPECT_EQ("7", driver.getIptablesRuleLogCmdSuffix(true, false, "p", "W_IN", false)[3]);
}

// Each rule's lines in order; only a last logged client rule places lines into the built-in
// chains, which the next default-drop flush deletes.
TEST_F(SFIptablesTranslationTest, EachRuleRunsItsLinesAndOnlyALastLoggedClientRuleFillsBuiltInChains)
{
    // These shared prefixes are the protocol and state words every rule line below starts with.
    // The in and out variants swap -s/-d and --dport/--sport for the two directions.
    const std::string tcp = "-p tcp -m state --state NEW ";
    const std::string ssh = tcp + "-m multiport --dport 22 ";
    const std::string dns = "-p udp -m multiport --dport 53 ";
    const std::string in = tcp + "-s 192.0.2.1 -m multiport --dport 80 ";
    const std::string out = tcp + "-d 192.0.2.1 -m multiport --sport 80 ";
    KSFRule intrusion = ruleOf("Web in", FW_ACTION_ALLOW, FW_TRANS_PROTO_TCP, false);
    intrusion.treatAsIntrusion = 1;
    const KSFRule blockAll = ruleOf("Block All", FW_ACTION_BLOCK_PACKET, FW_TRANS_PROTO_ANY, true);
    KSFRule silent = blockAll;
    silent.logEnabled = 0;
    const struct {
        const char* what;
        KSFRule rule;
        std::list<SFMatch> matches;
        const char* group;
        bool primary;
        unsigned short mark;
        bool last;
        Words lines;
        // Defaults to empty: every row except the last logged client rule adds nothing to the
        // state file.
        Words flushed = {};
    } rows[] = {
        {"an allow rule of the primary group marks, logs and accepts",
         ruleOf("Allow SSH", FW_ACTION_ALLOW, FW_TRANS_PROTO_TCP, true),
         {directionMatch(FW_DIRECTION_INBOUND), portMatch(FW_MATCH_LOCAL_PORT, 22)}, "QTZ_Primary", true, 5, false,
         {ssh + "-j MARK --set-mark 5 -A QTZ_INPUT_7",
          ssh + "-j LOG --log-level 4 --log-prefix QTZ_I_A_Allow_SSH -A QTZ_INPUT_7",
          ssh + "-j ACCEPT -A QTZ_INPUT_7"}},
        {"a reverse schedule adds the opposite lines without the time",
         ruleOf("No DNS", FW_ACTION_BLOCK_PACKET, FW_TRANS_PROTO_UDP, false),
         {directionMatch(FW_DIRECTION_OUTBOUND), portMatch(FW_MATCH_REMOTE_PORT, 53),
          scheduleMatch("08:00", "17:00", "Mon,Tue", FW_SCHEDULE_ACTION_REVERSE)},
         "Web", false, 0, false,
         {dns + "-m time --timestart 08:00:00 --timestop 17:00:59 --weekdays Mon,Tue --kerneltz -j DROP -A Web_OUT_7",
          dns + "-j ACCEPT -A Web_OUT_7"}},
        {"both directions pair their mark lines and an intrusion targets the block-event chains", intrusion,
         {portMatch(FW_MATCH_LOCAL_PORT, 80), singleMatch(FW_MATCH_REMOTE_IP_ADDRESS, "192.0.2.1")}, "Web", false, 2,
         false,
         {in + "-j MARK --set-mark 2 -A Web_IN_7", out + "-j MARK --set-mark 2 -A Web_OUT_7",
          in + "-j QTZ_BlockEven_IN_7 -A Web_IN_7", out + "-j QTZ_BlockEven_OUT_7 -A Web_OUT_7"}},
        {"the last logged client rule goes to the built-in chains until flushed", blockAll, {}, "QTZ_Client", false,
         9, true,
         {"-j MARK --set-mark 9 -A INPUT", "-j MARK --set-mark 9 -A OUTPUT",
          "-j LOG --log-level 4 --log-prefix QTZ_I_B_Block_All -A INPUT", "-j DROP -A INPUT",
          "-j LOG --log-level 4 --log-prefix QTZ_O_B_Block_All -A OUTPUT", "-j DROP -A OUTPUT"},
         {"-D INPUT -j MARK --set-mark 9", "-D OUTPUT -j MARK --set-mark 9",
          "-D INPUT -j LOG --log-level 4 --log-prefix QTZ_I_B_Block_All",
          "-D OUTPUT -j LOG --log-level 4 --log-prefix QTZ_O_B_Block_All", "-D INPUT -j DROP", "-D OUTPUT -j DROP"}},
        {"without logging it is an ordinary rule of the client-side chains", silent, {}, "QTZ_Client", false, 0, true,
         {"-j DROP -A QTZ_Client_IN_7", "-j DROP -A QTZ_Client_OUT_7"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clearing the runner and taking the state file before the call isolates this row's
        // commands and recorded lines from earlier rows.
        runner->clear();
        const Words before = flushedLines();
        ASSERT_TRUE(addRule(row.rule, row.matches, row.group, row.primary, row.mark, row.last));
        EXPECT_EQ(row.lines, runner->lines());
        // The runner records the iptables path as the first word of every call, while lines()
        // holds only the arguments.
        EXPECT_EQ(SF_IPTABLES_PATH, runner->calls().front().front());
        Words added = flushedLines();
        // Earlier rows' lines are removed one at a time, so what remains is exactly what this rule
        // added.
        for (const std::string& line : before)
            added.erase(std::find(added.begin(), added.end(), line));
        EXPECT_EQ(sorted(row.flushed), added);
    }
}

TEST_F(SFIptablesTranslationTest, RefusedRulesAndGroupsRunNothing)
{
    nwif.setSubnets({});
    const KSFRule lastClientRule =
        ruleOf("Block All", FW_ACTION_BLOCK_PACKET, FW_TRANS_PROTO_ANY, true);
    SFMatch negated = portMatch(FW_MATCH_LOCAL_PORT, 22);
    negated.matchOp = FW_MATCH_OP_EQUAL_NOT;

    // A negated port match (operator 2) refuses the whole rule before any command runs.
    EXPECT_FALSE(addRule(lastClientRule, {negated}, "QTZ_Client", false, 9, true));
    EXPECT_TRUE(logger.has(5, "Not enforcing rule - Block All in the group - QTZ_Client as match "
                              "operator 2 is not supported"));
    // A rule whose own direction is outbound is refused in a group that is inbound only.
    EXPECT_FALSE(addRule(lastClientRule, {directionMatch(FW_DIRECTION_OUTBOUND)}, "QTZ_Client",
                         false, 9, true, FW_DIRECTION_INBOUND));
    // setSubnets({}) left no local subnets, so the only local match is invalid and the rule is
    // refused.
    EXPECT_FALSE(addRule(lastClientRule,
                         {matchOf(FW_MATCH_LOCAL_IP_ADDRESS, FW_ADDRESS_TYPE_LOCAL_SUBNET)},
                         "QTZ_Client", false, 9, true));
    EXPECT_TRUE(logger.has(5, "Not enforcing rule - Block All, in the group - QTZ_Client as none "
                              "of the local match types were valid for this rule"));

    std::list<SFMatch> negatedGroup = {negated};
    // Groups apply the same refusals: a negated match, and a direction of 0 (not set).
    EXPECT_FALSE(driver.createNetfilterGroup("G", NET_PROTO_IP, FW_TRANS_PROTO_TCP,
                                             FW_MSG_TYPE_UNKNOWN, pointers(negatedGroup), {}));
    std::list<SFMatch> noDirection = {directionMatch(FW_DIRECTION_NOT_SET)};
    EXPECT_FALSE(driver.createNetfilterGroup("G", NET_PROTO_IP, FW_TRANS_PROTO_TCP,
                                             FW_MSG_TYPE_UNKNOWN, pointers(noDirection), {}));
    EXPECT_TRUE(logger.has(5, "Not creating netfilter group - G as group direction 0 is not "
                              "supported"));

    // Every refusal happens before anything runs, and nothing was written to the state file
    // either.
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_TRUE(flushedLines().empty()) << "a refused default-drop rule records nothing";
}

TEST_F(SFIptablesTranslationTest, FailingLineStopsTheRuleAndKeepsEarlierLines)
{
    // MARK, LOG and DROP under the schedule, then the reverse LOG and ACCEPT: five lines.
    runner->failAtCall(3);
    // The third command, the DROP under the schedule, fails. The driver returns false without
    // running the reverse LOG and ACCEPT, and logs the error both per direction (level 6) and per
    // group (level 5).
    EXPECT_FALSE(addRule(ruleOf("Night", FW_ACTION_BLOCK_PACKET, FW_TRANS_PROTO_UDP, true),
                         {scheduleMatch("22:00", "23:00", "Sun", FW_SCHEDULE_ACTION_REVERSE)},
                         "Web", false, 3, false, FW_DIRECTION_INBOUND));
    ASSERT_EQ(3u, runner->calls().size()) << "two lines ran, the third failed, none followed";
    EXPECT_TRUE(logger.has(6, "Not adding Inbound Rule Night  as an Exception occurred"));
    EXPECT_TRUE(logger.has(5, "Exception occurred when enforcing the incoming rule - Night in "
                              "the group - Web"));
}

TEST_F(SFIptablesTranslationTest, GroupChainsExistBeforeTheirJumpsCarryTheGroupCriteria)
{
    // The recorder succeeds on every command, so listing a chain must fail for it to be new.
    runner->failWhen([](const RecordingHelperUtils::Argv& argv) { return argv[1] == "-n"; });
    std::list<SFMatch> inbound = {directionMatch(FW_DIRECTION_INBOUND),
                                  portMatch(FW_MATCH_LOCAL_PORT, 80)};
    ASSERT_TRUE(driver.createNetfilterGroup("QTZ_Group_1", NET_PROTO_IP, FW_TRANS_PROTO_TCP,
                                            FW_MSG_TYPE_UNKNOWN, pointers(inbound), {}));
    EXPECT_EQ((Words{"-n -L QTZ_Group_1_IN_7", "-N QTZ_Group_1_IN_7",
                     "-p tcp -m state --state NEW -m multiport --dport 80 -A QTZ_INPUT_7 -j "
                     "QTZ_Group_1_IN_7"}),
              runner->lines());

    runner->clear();
    // With no direction match and any network protocol, both an IN and an OUT chain are created,
    // each with its own jump from the QTZ_ chain.
    ASSERT_TRUE(driver.createNetfilterGroup("Any side", NET_PROTO_ANY, FW_TRANS_PROTO_ICMP,
                                            FW_ICMP_ANY, {}, {}));
    EXPECT_EQ((Words{"-n -L Any_side_IN_7", "-N Any_side_IN_7", "-n -L Any_side_OUT_7",
                     "-N Any_side_OUT_7",
                     "-p icmp --icmp-type any -A QTZ_INPUT_7 -j Any_side_IN_7",
                     "-p icmp --icmp-type any -A QTZ_OUTPUT_7 -j Any_side_OUT_7"}),
              runner->lines());

    // Now only the jump line (argv[1] "-p") fails. Creation returns false and the group is logged
    // as disabled.
    runner->failWhen([](const RecordingHelperUtils::Argv& argv) { return argv[1] == "-p"; });
    EXPECT_FALSE(driver.createNetfilterGroup("QTZ_Group_1", NET_PROTO_IP, FW_TRANS_PROTO_TCP,
                                             FW_MSG_TYPE_UNKNOWN, pointers(inbound), {}));
    EXPECT_TRUE(logger.has(5, "Disabling netfilter group - QTZ_Group_1 when creating incoming "
                              "jump rule to it due to exception"));
}
