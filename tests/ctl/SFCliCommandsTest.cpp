// The request layer against a scripted sender, for replies the daemon never gives: garbled
// data, lengths and counts beyond the data, the wrong preference, missing data and refusing
// result codes.

#include "SFCliCommands.h"

#include "CommandRequest.h"
#include "CommandResponse.h"
#include "ICommandFMCallback.h"
#include "MemoryCeiling.h"
#include "RecordingCliCommands.h"
#include "RecordingLogger.h"
#include "ScriptedSender.h"
#include "SFResultCodes.h"
#include "SFRulesInForce.h"

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

TQ_MEMORY_CEILING_SANITIZER_OPTIONS

using namespace StatefulFirewall;
using namespace TestSupport;

namespace {

// Each test gets a fresh fixture, so replies scripted and requests recorded in one test never
// reach another.
class SFCliCommandsTest : public testing::Test {
protected:
    RecordingLogger m_log;
    // Declared after m_log because members are built in declaration order, and the commands object
    // is handed the logger at construction.
    SFCliCommands m_commands{m_log};
    // Scripted per test: replies maps a command id to the reply it returns, sent records each
    // request as id->destination with a trailing flagged when the send flag is set, and payloads
    // keeps each request's serialized data.
    ScriptedSender m_sender;
    UnusedCommClient m_client;
};

} // namespace

TEST_F(SFCliCommandsTest, PreferencesWithoutDataShowTheDefaultsAndGarbledDataIsAParseError)
{
    bool ok = false;
    // With no reply scripted for the preferences command, the text output shows every default:
    // enabled, Regular mode and the rest disabled; ok receives the command's result.
    auto [out, err] = captureOutput([&] { return m_commands.getPrefs(false, m_sender, m_client); }, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "Status: Enabled\nMode: Regular\nRetain Client Side Rules: Disabled\n"
                   "FTP Inspection: Disabled\nLog Level: Disabled\n");

    // A non-default set: Adaptive mode, log level 6 and the firewall off, each of which shows up
    // as its own word in the XML.
    SFPrefsData prefs;
    prefs.m_fwMode = FW_MODE_ADAPTIVE;
    prefs.m_logLevel = 6;
    prefs.m_fwEnabled = false;
    m_sender.replies[SF_CLI_GET_PREFS] = wideReply(prefs);
    // Passing true asks for XML, and log level 6 is printed as Debug.
    std::tie(out, err) = captureOutput([&] { return m_commands.getPrefs(true, m_sender, m_client); }, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n"
                   "    <Status>Disabled</Status>\n    <Mode>Adaptive</Mode>\n"
                   "    <RetainClientSideRules>Disabled</RetainClientSideRules>\n"
                   "    <FTPInspection>Disabled</FTPInspection>\n    <LogLevel>Debug</LogLevel>\n"
                   "</version>\n");

    // Completed and successful, but the wide payload is not an archive: the command fails, prints
    // nothing to stdout and reports a parse error on stderr.
    m_sender.replies[SF_CLI_GET_PREFS] = {true, true, ZAV::kDataKindWide, "not an archive"};
    std::tie(out, err) = captureOutput([&] { return m_commands.getPrefs(false, m_sender, m_client); }, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Error parsing data from FMP\n");

    // A reply that is neither completed nor successful fails as a communication error, and its two
    // flags are logged at level 6 as completed = 0, Status = 0.
    m_sender.replies[SF_CLI_GET_VERSION] = {false, false, ZAV::kDataKindNone, ""};
    std::tie(out, err) = captureOutput([&] { return m_commands.showVersion(false, m_sender, m_client); }, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "FMP communication error\n");
    EXPECT_TRUE(m_log.has(6, "Command Failed : completed = 0, Status = 0"));
}

TEST_F(SFCliCommandsTest, SettingAPreferenceJudgesTheDaemonsResultCode)
{
    // Switches whose rules could not be applied: the setting is stored, and the sentence says
    // what is in force instead, from the value after the result (none: a daemon of an earlier
    // release, which judged a disable only by the ACCEPT policies).
    const std::string mode = "FMP communication error\nFirewall mode is set to Regular in the "
                             "settings, but applying it to iptables failed: ";
    // Closes the mode sentences that end in a retry at the health check.
    const std::string retry = ", and the firewall tries again at its health check\n";
    // Shared by a mode failure that reports no rules in force and one whose reply carries no state
    // value at all.
    const std::string noneInForce = mode + "none of the firewall's rules are in force" + retry;
    const std::string acceptLeft =
        "Firewall is disabled in the settings, but the ACCEPT policies could not be restored: "
        "setting them in iptables failed, so the DROP policies and the firewall's chains still "
        "filter until the health check removes them\n";
    const std::string set = "Preferences set successfully\n";
    // Every failing row uses this code; the value after it, or its absence, picks the sentence.
    const int failed = SF_SYSTEM_COMMAND_FAILED;
    // One row per reply: the preference to set, the scripted reply, the expected stderr, the value
    // passed (false unless given) and the expected stdout (empty unless given); with false the
    // mode sentences name Regular, and the status rows that pass true get the enabled sentences.
    const struct {
        SFPrefType kind;
        Reply reply;
        std::string err;
        const char* value = "false";
        std::string out = "";
    } cases[] = {
        {SF_PREF_FW_STATUS, wideReply(SF_SUCCESS), "", "true", set},
        {SF_PREF_FW_STATUS, wideReply(SF_PREF_ALREADY_SET), "", "true", set},
        {SF_PREF_FW_MODE, wideReply(failed, int(SF_RULES_EARLIER_IN_FORCE)),
         mode + "the rules applied before stay in force" + retry},
        {SF_PREF_FW_MODE, wideReply(failed, int(SF_RULES_PARTLY_IN_FORCE)),
         mode + "it is in force without the rules whose iptables commands failed, which are "
                "shown as not enforced" + retry},
        {SF_PREF_FW_MODE, wideReply(failed, int(SF_RULES_NOT_IN_FORCE)), noneInForce},
        {SF_PREF_FW_MODE, wideReply(failed, int(SF_RULES_STALE_CHAINS_LINKED)),
         mode + "its rules are linked, but removing the chains that are not in force failed: INPUT or "
                "OUTPUT may still lead to them, so they may let in what they allowed until the health "
                "check removes them\n"},
        {SF_PREF_FW_MODE, wideReply(failed, int(SF_RULES_EARLIER_WITH_STALE_CHAINS)),
         mode + "the rules applied before stay linked, and removing what is not in force failed too: "
                "INPUT or OUTPUT may still lead to chains that may let in what they allowed until the "
                "health check removes them\n"},
        {SF_PREF_FW_MODE, wideReply(failed), noneInForce},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_CHAINS_LEFT)),
         "Firewall is disabled in the settings, but removing some of its chains or lines from "
         "iptables failed: they still filter until the health check removes them\n"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_UNLINKED_CHAINS_LEFT)),
         "Firewall is disabled in the settings, but removing some of its chains from iptables "
         "failed: nothing leads to them, so they filter nothing until the health check removes "
         "them\n"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_DROP_LINE_LEFT)),
         "Firewall is disabled in the settings, but removing its DROP line from INPUT or OUTPUT "
         "failed: it drops what the firewall's chains kept in front of it do not let in, until the "
         "health check removes them\n"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_MARKING_LINES_LEFT)),
         "Firewall is disabled in the settings, but removing some of its lines from INPUT or OUTPUT "
         "failed: they only log or mark packets, so they filter nothing until the health check "
         "removes them\n"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_AMBIGUOUS_DROP_LINE_LEFT)),
         "Firewall is disabled in the settings, but a DROP line in INPUT or OUTPUT has the words of one the "
         "firewall placed and stands where the firewall does not place its own: it may be another program's, "
         "so it is kept; it drops what the lines in front of it do not let in. Delete it by hand if it is not "
         "yours\n"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_DROP_POLICIES_LEFT)), acceptLeft},
        {SF_PREF_FW_STATUS, wideReply(failed), acceptLeft},
        // A failed disable whose state names no DROP policy and no chain left says neither.
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_IN_FORCE)),
         "Firewall is disabled in the settings, but removing it from iptables failed: the health "
         "check removes what is left; the status says what stands\n"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_PARTLY_IN_FORCE)),
         "Firewall is enabled and in force without the rules whose iptables commands failed: "
         "they are shown as not enforced, and the firewall tries them again at its health check\n",
         "true"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_NOT_IN_FORCE)),
         "Firewall is enabled in the settings, but its rules are not in force: applying them to "
         "iptables failed\n",
         "true"},
        {SF_PREF_FW_STATUS, wideReply(failed, int(SF_RULES_STALE_CHAINS_LINKED)),
         "Firewall is enabled and its rules are applied, but removing chains that are not in force "
         "from iptables failed: INPUT or OUTPUT may still lead to them, so they may let in what "
         "they allowed until the health check removes them\n",
         "true"},
        // Refused before anything is sent.
        {SF_PREF_TCP_CON_TIMEOUT, wideReply(SF_SUCCESS), "Invalid Option\n", "true"},
        // The settings write failed: the daemon still sets its status flag.
        {SF_PREF_FW_MODE, wideReply(SF_PREF_WRITE_FAILED),
         "The setting was not changed: the firewall could not write it to its settings file\n", "true"},
    };
    for (const auto& c : cases) {
        // The row's index, taken from its address within the array, names the failing row.
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        // Every row answers the same command, so each one overwrites the previous row's reply.
        m_sender.replies[SF_CLI_SET_PREF_INDIVIDUAL] = c.reply;
        // Starts opposite to the expected result, so the check below only passes if the command's
        // result was written into ok.
        bool ok = c.out.empty();
        const auto [out, err] = captureOutput(
            [&] { return m_commands.setIndividualPrefData(c.kind, c.value, m_sender, m_client); }, ok);
        // Success is reported exactly for the rows whose stdout holds the success sentence, the
        // already-set row included; every refusal and every failed switch returns false.
        EXPECT_EQ(ok, !c.out.empty());
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }

    // The last request, the mode's, carries the kind, the present flag and the value the daemon
    // reads.
    SFPrefsData sent;
    // Decodes the last payload by placing it in a response as a wide reply and reading it back;
    // the refused timeout row sends nothing, so the payload is the final mode row's.
    ZAV::ResponseRecord record;
    record.dataKind = ZAV::kDataKindWide;
    ZAV::CommandResponse carrier;
    carrier.setReceivedReply(record, m_sender.payloads.back());
    *carrier.getWideInputArchive() >> sent;
    EXPECT_EQ(sent.m_prefType, SF_PREF_FW_MODE);
    EXPECT_TRUE(sent.m_prefPresent);
    // That row passed true, which the daemon receives as Adaptive, just as false is reported as
    // Regular in the mode sentences above.
    EXPECT_EQ(sent.m_fwMode, FW_MODE_ADAPTIVE);
}

// What the daemon reports in force, as status says it in text and XML.
TEST_F(SFCliCommandsTest, StatusSaysWhatTheDaemonReportsInForce)
{
    // Each row pairs the enabled flag and state value put in the reply with the start of the
    // expected Rules line and the XML Rules text; an empty line or XML means no Rules entry at
    // all.
    const struct {
        bool enabled;
        int state;
        std::string line; // how the Rules line starts; empty for none
        std::string xml;
    } cases[] = {
        {true, SF_RULES_IN_FORCE, "", ""},
        {true, SF_RULES_CHANGES_NOT_APPLIED, "Not in force (the latest changes are not applied",
         "ChangesNotApplied"},
        {true, 99, "Not in force (applying them to iptables failed)", "NotInForce"}, // a later release's
        {false, SF_RULES_DROP_POLICIES_LEFT, "Still filtering (the firewall is disabled, but setting the INPUT",
         "DropPoliciesLeft"},
        {false, SF_RULES_CHAINS_LEFT, "Still filtering (the firewall is disabled, but removing some",
         "ChainsLeft"},
        {false, SF_RULES_UNLINKED_CHAINS_LEFT, "Not filtering (the firewall is disabled, but removing some",
         "UnlinkedChainsLeft"},
        {false, SF_RULES_DROP_LINE_LEFT, "Still filtering (the firewall is disabled, but removing its DROP line",
         "DropLineLeft"},
        {false, SF_RULES_MARKING_LINES_LEFT, "Not filtering (the firewall is disabled, but removing some of its "
         "lines", "MarkingLinesLeft"},
        {false, SF_RULES_AMBIGUOUS_DROP_LINE_LEFT, "Maybe filtering (the firewall is disabled, but a DROP line",
         "AmbiguousDropLineLeft"},
        {true, SF_RULES_STALE_CHAINS_LINKED, "Not in force (the latest rules are applied, but removing chains",
         "StaleChainsLinked"},
        {true, SF_RULES_EARLIER_WITH_STALE_CHAINS, "Not in force (applying the latest changes to iptables "
         "failed, and removing", "PreviousInForceWithStaleChains"},
        {false, SF_RULES_NOT_IN_FORCE, "", ""}, // disabled, only what is left is said
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.state);
        SFPrefsData prefs;
        prefs.m_fwEnabled = each.enabled;
        // The state value travels after the preferences; the middle argument is true only for the
        // in-force row.
        m_sender.replies[SF_CLI_GET_PREFS] = wideReply(prefs, each.state == SF_RULES_IN_FORCE, each.state);
        bool ok = false;
        auto [out, err] = captureOutput([&] { return m_commands.getPrefs(false, m_sender, m_client); }, ok);
        // Without a Rules line the second line is the Mode line; with one, the Rules line follows
        // Status directly.
        const std::string next = each.line.empty() ? "Mode: " : "Rules: " + each.line;
        // The first match of the expected start must sit just after the first newline, which puts
        // it on the second line; the whole output is printed on failure.
        EXPECT_EQ(out.find(next), out.find('\n') + 1) << out;
        std::tie(out, err) = captureOutput([&] { return m_commands.getPrefs(true, m_sender, m_client); }, ok);
        const size_t at = out.find("<Rules>");
        // Takes the text between <Rules> and </Rules>, 7 being the length of the opening tag; with
        // no tag the result is empty, matching the rows without a Rules entry.
        EXPECT_EQ(at == std::string::npos ? "" : out.substr(at + 7, out.find("</Rules>") - at - 7), each.xml);
    }
}

TEST_F(SFCliCommandsTest, TrustLocalSubnetReadsTheCurrentValueAndFailsWithItsUpdate)
{
    bool ok = false;
    // A reply naming another preference is not the current value: the change is sent anyway.
    SFPrefsData other;
    other.m_prefType = SF_PREF_FW_MODE;
    other.m_prefPresent = true;
    m_sender.replies[SF_CLI_GET_PREF_INDIVIDUAL] = narrowReply(other);
    // The follow-up update fails on storage, which makes the whole call fail even though the
    // preference itself was set.
    m_sender.replies[SF_CLI_RULES_UPDATE] = wideReply(SF_STORE_WRITE_FAILED);
    // Builds a call for a given value; to is captured by copy because the inner lambda runs after
    // setLocal has returned and its parameter is gone.
    const auto setLocal = [&](const char* to) {
        return [&, to] { return m_commands.setIndividualPrefData(SF_PREF_TRUST_LOCAL_SUBNET, to, m_sender, m_client); };
    };
    auto [out, err] = captureOutput(setLocal("false"), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(m_log.has(4, "Error retrieving preferences from FMP"));
    // Three requests, all to destination 7000 and none flagged: the read of the current value,
    // then two more in this order.
    EXPECT_EQ(m_sender.sent,
              (std::vector<std::string>{"100004->7000", "100003->7000", "100017->7000"}));
    // The update's failure is logged with its return value while stdout still carries the set
    // sentence.
    EXPECT_TRUE(m_log.has(6, "Command Failed : completed = 1, Status = 1, RetVal = 150001"));
    EXPECT_EQ(out, "Preferences set successfully\n");

    // Already at the value asked for: nothing is sent.
    SFPrefsData current;
    current.m_prefType = SF_PREF_TRUST_LOCAL_SUBNET;
    current.m_prefPresent = true;
    current.m_trustLocalSubnet = true;
    m_sender.replies[SF_CLI_GET_PREF_INDIVIDUAL] = narrowReply(current);
    // Cleared so the next check sees only this call's requests.
    m_sender.sent.clear();
    std::tie(out, err) = captureOutput(setLocal("true"), ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
    // Only the read of the current value goes out, since true is already what the reply holds.
    EXPECT_EQ(m_sender.sent, std::vector<std::string>{"100004->7000"});

    // Captured directly because sendUpdate returns only a bool and writes its messages to stderr.
    testing::internal::CaptureStderr();
    // An update type the commands do not know is refused with false and two lines on stderr.
    EXPECT_FALSE(m_commands.sendUpdate(12345, m_sender, m_client));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sendUpdate UpdateType 12345 not defined\nFMP communication error\n");
}

TEST_F(SFCliCommandsTest, LogSettersPrintByResultAndPlatformSettersPrintNothing)
{
    bool ok = false;
    // An already-set reply still counts as success; the same sentence goes to stdout and, ending
    // with a period, to the log at level 6.
    m_sender.replies[SF_CLI_SET_USE_SYSLOG_CONFIG] = narrowReply(SF_PREF_ALREADY_SET);
    auto [out, err] = captureOutput([&] { return m_commands.setFWUseSysLogConfig(m_sender, m_client, false); }, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "Configuration could not be updated since same configuration is already set\n");
    EXPECT_TRUE(m_log.has(6, "Configuration could not be updated since same configuration is already set."));

    // With the reply removed, enabling prints the success sentence for syslog.
    m_sender.replies.erase(SF_CLI_SET_USE_SYSLOG_CONFIG);
    std::tie(out, err) = captureOutput([&] { return m_commands.setFWUseSysLogConfig(m_sender, m_client, true); }, ok);
    EXPECT_EQ(out, "Configuration was successfully updated to enable use of syslog\n");

    // A failed settings write for the product log size still returns true and prints nothing at
    // all.
    m_sender.replies[SF_CLI_SET_PRODUCT_LOG_SIZE] = narrowReply(SF_PREF_WRITE_FAILED);
    std::tie(out, err) = captureOutput([&] { return m_commands.setMaxProductLogSize(m_sender, m_client, 7); }, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out + err, "");

    // The firewall's debug log setter sees an uncompleted reply and prints an error; the ZAV one
    // gets a completed but unsuccessful reply, prints nothing and logs at level 2.
    m_sender.replies[SF_CLI_SET_DEBUG_LOG_CONFIG] = {false, false, ZAV::kDataKindNone, ""};
    m_sender.replies[ZAV_SET_DEBUG_LOG_CONFIG] = {true, false, ZAV::kDataKindNone, ""};
    std::tie(out, err) = captureOutput([&] { return m_commands.setFWDebugLogConfig(m_sender, m_client, true); }, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Error occurred while setting the debug log configuration\n");
    std::tie(out, err) = captureOutput([&] { return m_commands.setZAVDebugLogConfig(m_sender, m_client, true); }, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out + err, "");
    EXPECT_TRUE(m_log.has(2, "Failed to set debug log configuration in ZAV. Command timed out or was not completed"));

    // Requests as sent: destinations, the send flag and the narrow bare value.
    m_sender.sent.clear();
    // Both cleared so the checks read only the ZAV size request.
    m_sender.payloads.clear();
    m_commands.setZAVMaxProductLogSize(m_sender, m_client, 7);
    EXPECT_EQ(m_sender.sent, std::vector<std::string>{"1002->1 flagged"});
    EXPECT_NE(m_sender.payloads.back().find("serialization::archive"), std::string::npos);
    // The payload is a Boost text archive whose last token is the bare value 7.
    EXPECT_EQ(m_sender.payloads.back().substr(m_sender.payloads.back().size() - 2), " 7");
}

TEST_F(SFCliCommandsTest, LogSettingsArePrintedInKeyOrderWithTheirPadding)
{
    const std::map<std::string, std::string> settings = {
        {"SysLog", "Enabled"}, {"ProductLog", "Disabled"}, {"ProductLogSize", "1"},
        {"DebugLog", "Disabled"}};
    m_sender.replies[SF_CLI_GET_LOG_SETTINGS] = narrowReply(settings);
    bool ok = false;
    auto [out, err] = captureOutput([&] { return m_commands.getLogSettings(m_sender, m_client); }, ok);
    EXPECT_TRUE(ok);
    // Lines come in sorted key order; each key is padded to 17 columns and each value to 12, with
    // four spaces after the colon: DebugLog is 8 characters plus 9 spaces, Disabled 8 plus 4.
    EXPECT_EQ(out, "DebugLog         :    Disabled    \n"
                   "ProductLog       :    Disabled    \n"
                   "ProductLogSize   :    1           \n"
                   "SysLog           :    Enabled     \n");
    // Reading the log settings sends one flagged request to destination 7000.
    EXPECT_EQ(m_sender.sent, std::vector<std::string>{"100040->7000 flagged"});

    // A default reply yields success with no output.
    m_sender.replies[SF_CLI_GET_LOG_SETTINGS] = Reply{};
    std::tie(out, err) = captureOutput([&] { return m_commands.getLogSettings(m_sender, m_client); }, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
}

// A reply whose stored string length or list count is far beyond its data fails as garbled
// data does, without sizing anything to the stored number.
TEST_F(SFCliCommandsTest, RepliesWithLengthsOrCountsBeyondTheirDataFailWithinTheMemoryCeiling)
{
    // Caps the address space, so decoding that sized a buffer to a forged number would run out of
    // memory and show bad_alloc on stderr.
    limitAddressSpace(512);
    // Replaces the first match; a missing pattern fails the test, so a change in the archive text
    // cannot leave a case running on unedited data.
    auto edited = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from << " not in " << text;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    };
    // spare1 is archived after its length 6, which the first case raises to 3000000000; the other
    // cases raise a stored count or the signature's length the same way.
    SFPrefsData prefs;
    prefs.m_spareText1 = "spare1";
    AboutBoxData about;
    about.setAboutBoxDisplayContents({{"StatefulFirewall_Name", "Firewall"}});
    const std::map<std::string, std::string> settings = {{"SysLog", "Enabled"}};
    const struct {
        const char* what;
        int id;
        Reply reply;
        std::function<bool()> call;
    } cases[] = {
        {"preference text length", SF_CLI_GET_PREFS,
         {true, true, ZAV::kDataKindWide,
          edited(narrowReply(prefs).data, " 6 spare1 ", " 3000000000 spare1 ")},
         [&] { return m_commands.getPrefs(false, m_sender, m_client); }},
        {"version entry count", SF_CLI_GET_VERSION,
         {true, true, ZAV::kDataKindWide,
          edited(narrowReply(about).data, " -1 0 0 1 0 0 0 21 ", " -1 0 0 100000000 0 0 0 21 ")},
         [&] { return m_commands.showVersion(false, m_sender, m_client); }},
        {"log setting count", SF_CLI_GET_LOG_SETTINGS,
         {true, true, ZAV::kDataKindNarrow,
          edited(narrowReply(settings).data, "18 0 0 1 0 ", "18 0 0 4000000000 0 ")},
         [&] { return m_commands.getLogSettings(m_sender, m_client); }},
        {"signature length", SF_CLI_GET_LOG_SETTINGS,
         {true, true, ZAV::kDataKindNarrow, "3000000000 serialization::archive 18 0"},
         [&] { return m_commands.getLogSettings(m_sender, m_client); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_sender.replies[c.id] = c.reply;
        // Starts true so a false result proves the command reported failure.
        bool ok = true;
        const auto [out, err] = captureOutput(c.call, ok);
        EXPECT_FALSE(ok) << out;
        // A bad_alloc message would mean the command tried to allocate for the stored number.
        EXPECT_EQ(err.find("bad_alloc"), std::string::npos) << err;
    }
}

