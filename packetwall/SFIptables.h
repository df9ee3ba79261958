#pragma once

// The iptables driver: turns groups and rules of the rule model into chains and lines of the
// IPv4 filter table, one iptables process per command line through IHelperUtils.
//
// Ownership: the enforcement bridge owns the one driver; the logger, configuration controller
// and interface monitor are references it keeps alive; the command runner is shared.
// Thread safety: none. The chain lists and the default-drop records are unguarded, so every
// call (pushes, adaptive rebuilds, probes, FTP) must be serialised by the caller's mutex.
//
// Generations: every full push builds its chains under a fresh unique id text. Chains the driver
// created and the lines it placed into the built-in INPUT and OUTPUT are recorded and written to
// a state file, so a push that failed half-way or a daemon that died still has its leftovers
// removed by the next removal pass, also by a new process.

#include "INetfilter.h"
#include "SFIptablesUtils.h"

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ZAV {
class ILogger;
}

namespace StatefulFirewall {

class IConfigController;
class IHelperUtils;
class INwIFManager;

inline constexpr const char* SF_IPTABLES_PATH = "/opt/Varnik/kyv/fw/bin/iptables";
inline constexpr const char* SF_MODPROBE_PATH = "/sbin/modprobe";
inline constexpr const char* SF_NETFILTER_STATE_FILE = "/run/Varnik/kyv/fw/netfilter.state";
inline constexpr const char* SF_FTP_MODULE_DIR = "/sys/module/nf_conntrack_ftp";

// The top chains of a generation: these names followed by its id text. Only they are jumped to
// from the built-in INPUT and OUTPUT.
inline constexpr const char* SF_INPUT_TOP = "QTZ_INPUT";
inline constexpr const char* SF_OUTPUT_TOP = "QTZ_OUTPUT";

inline constexpr int ADAPTIVE_QUEUE_NUM = 1;
inline constexpr int BLOCK_EVENT_QUEUE_NUM = 3;
inline constexpr int ADAPTIVE_CONNECTION_MARK = 1;

// Chains of one generation that still wait for removal: the id text names its top chains.
// redirected: the redirections into its top chains were run (or may have been): only then can
// INPUT or OUTPUT lead to it.
struct SFIptablesGeneration {
    std::string uid;
    std::list<std::string> chains;
    bool redirected = true;
};

// One line placed into a built-in chain; words are everything after "-A <chain>" would go,
// so "-D <chain>" followed by them deletes exactly that line.
// ambiguous: an action line that may stand where the firewall cannot tell it from another
// program's line with the same words: its LOG line stands without it right behind, or the
// deletion of it was under way (marked so before it runs) when the process died or its outcome
// could not be learned. It is kept and reported, never deleted, keeps no chain of ours, and is
// forgotten once no more lines with its words stand than the records explain.
struct SFDefaultDropLine {
    enum Kind { MARK = 0, LOG = 1, ACTION = 2 };
    Kind kind;
    std::vector<std::string> words;
    bool ambiguous = false;
};

// One line of INPUT or OUTPUT as a listing shows it: its words (what follows "-A <chain>") and
// its key (see SFIptables::lineKey).
struct SFListedLine {
    std::string key;
    std::vector<std::string> words;
};

// What one listing of the filter table showed: the lines of INPUT and OUTPUT in their order,
// and the chains named as the firewall names its own (a generation's id text at the end). A
// listing is evidence only for what it shows: those lines stand, in that order, at least as
// many copies of each. Its silence proves nothing on its own, since a listing may be cut short
// where nothing tells (only one without the three built-in policies, or ending inside a line,
// is known to be); a line it does not show is taken as gone only where a later line it shows
// could not stand without it standing too (see deleteDefaultDropLines).
struct SFTableListing {
    static constexpr int INPUT_POLICY = 1, FORWARD_POLICY = 2, OUTPUT_POLICY = 4;
    std::vector<SFListedLine> inputLines, outputLines;
    std::vector<std::string> ownChains;
    int policies = 0;     // one bit each for INPUT, FORWARD and OUTPUT
    int dropPolicies = 0; // the same bits, set where the policy is DROP
};

// The criteria of one group or rule, collected from its matches before any line is built.
struct SFMatchCriteria {
    std::vector<std::string> localAddresses, localRanges, remoteAddresses, remoteRanges;
    std::vector<std::string> localPorts, remotePorts;
    std::vector<std::vector<std::string>> timeAlternatives;
    bool localSubnetAdded = false, remoteSubnetAdded = false, reverse = false;
    bool localPresent = false, localValid = false, remotePresent = false, remoteValid = false;
    int direction = FW_DIRECTION_EITHER; // the value of the last direction match
};

class SFIptables : public INetfilter {
public:
    // Runs no command. Loads the state file left by an earlier driver: its generations wait for
    // the next removal pass and its built-in lines for the next default-drop flush. An unreadable
    // state file is kept beside as ".corrupt".
    SFIptables(ZAV::ILogger& logger, IConfigController& configController,
               std::shared_ptr<IHelperUtils> helperUtils, INwIFManager& nwIfManager,
               std::string stateFile = SF_NETFILTER_STATE_FILE,
               std::string ftpModuleDir = SF_FTP_MODULE_DIR);
    // Runs no command: the chains stay in the kernel (and in the state file).
    ~SFIptables() override;

    SFIptables(const SFIptables&) = delete;
    SFIptables& operator=(const SFIptables&) = delete;

    // INetfilter, in its order.
    bool createNetfilterGroup(std::string group, SFwNetProtocol netProtocol,
                              SFwTransProtocol transport, SFMsgType icmpType,
                              std::list<SFMatch*> groupMatches,
                              std::vector<std::string> trusted) override;
    void deleteNetfilterGroup(std::string group, std::list<SFMatch*> groupMatches) override;
    bool addRuleToNetfilterGroup(KSFRule& rule, std::list<SFMatch*> matches, std::string group,
                                 bool primaryGroup, std::vector<std::string> trusted,
                                 SFwDirection groupDirection, unsigned short mark,
                                 bool lastRuleOfGroup) override;
    void setNetfilterPolicyToAccept(bool accept) override;
    void addRelEstRuleToNetfilter(bool ownChains) override;
    std::vector<std::string>
    getTrustedNetworkParams(std::list<SFTrustedGroupIP*> trustedNetworks) override;
    void addOrDeleteConnmarkRestoreRule(bool add) override;
    void addOrDeleteQueueGroupWithJumpRule(bool add) override;
    void addRulesToQueueGroup() override;
    void appendQueueRuleToAdaptiveGroup(std::string group) override;
    void deleteAllRulesFromAdaptiveGroup(std::string group) override;
    bool updateFtpInspectionSetting(bool enable, std::string ports) override;
    std::string getNetfilterVersion() override;
    bool isKerneltzSupportedInTimeModule() override;
    void addBlockEventChain() override;
    void addVarnikInputOutputChains(std::string uid) override;
    void deleteVarnikInputOutputChains(std::string uid) override;
    void addRedirectionRulesToInputOutputChains() override;
    void flushIptablesDefaultDropRule() override;
    void flushIptablesInPreviousPolicy() override;
    void saveIptablesChainsToPreviousPolicy() override;
    void flushIptablesInCurrentPolicy() override;
    bool hasRecordedLeftovers() override;
    bool findUnrecordedLeftovers() override;
    JumpCheck checkInForceJumps() override;
    LeftoverEffect leftoverEffect() override;
    void saveDefaultDropRulesToPreviousPolicy() override;
    void flushDefaultDropRulesOfPreviousPolicy() override;
    void abandonCurrentGeneration(std::string previousUid) override;
    bool hasPendingRemovals() override;
    bool earlierGenerationsLinked() override;
    bool dropPoliciesMayStand() override;
    int takeFailedCommands() override;

    // Chains and jumps (SFIptablesChains.cpp).
    bool checkChainExists(std::string chain);
    void addOrDeleteIptablesChain(bool add, std::string chain);
    std::vector<std::string> getJumpRuleInInputOrOutputToGroup(bool inbound, std::string chain);
    void deleteJumpRuleInInputOrOutputToGroup(bool inbound, std::string chain);
    void deleteAllRulesFromGroup(std::string chain);
    std::string vectorToString(std::vector<std::string> v);

    // Match translation (SFIptablesMatches.cpp). Lists passed by pointer are appended to.
    bool addIpAddressParams(SFwMatchFormat format, MatchDataType& value,
                            std::vector<std::string>* addresses, std::vector<std::string>* ranges,
                            std::vector<std::string>* trusted, bool* localSubnetAdded);
    void addPortParams(SFwMatchFormat format, MatchDataType& value,
                       std::vector<std::string>* ports);
    void addTimeParams(const MatchSchedule& schedule,
                       std::vector<std::vector<std::string>>& timeAlternatives, bool& reverse);
    std::vector<std::vector<std::string>> splitMultiPortData(bool sourcePorts,
                                                             std::vector<std::string> ports);
    std::vector<std::vector<std::string>>
    getIpAndPortParams(bool inbound, std::vector<std::string> localAddresses,
                       std::vector<std::string> remoteAddresses,
                       std::vector<std::string> localPorts, std::vector<std::string> remotePorts,
                       std::vector<std::string> localRanges,
                       std::vector<std::string> remoteRanges);
    std::vector<std::vector<std::string>>
    multiplyVectorContents(std::vector<std::vector<std::string>> a,
                           std::vector<std::vector<std::string>> b);

    // Shared by groups and rules. The first match whose operator is negated (2, 6, 8), or null:
    // the words built here have no negated form, and enforcing such a match as an equal one
    // would turn its meaning around.
    static const SFMatch* findNegatedMatch(const std::list<SFMatch*>& matches);
    // Appends the protocol words of a transport to a base line.
    enum class ProtocolWords { Known, Unknown, BadIcmpType };
    static ProtocolWords appendProtocolWords(std::vector<std::string>& baseLine, int transport,
                                             int icmpType);
    // Adds one match to the criteria; false for a match type the translation does not use.
    bool addMatchToCriteria(SFMatch& match, std::vector<std::string>& trusted,
                            SFMatchCriteria& criteria);

    // Command suffixes (SFIptablesSuffixes.cpp); lines placed into INPUT or OUTPUT are recorded.
    std::vector<std::string> getIptablesRuleActionCmdSuffix(bool inbound, bool primaryGroup,
                                                            std::string action,
                                                            std::string chain,
                                                            bool isDefaultDropRule);
    std::vector<std::string> getIptablesRuleLogCmdSuffix(bool inbound, bool primaryGroup,
                                                         std::string prefix, std::string chain,
                                                         bool isDefaultDropRule);
    std::vector<std::string> getIptablesMarkRuleCmdSuffix(std::string chainBase, bool inbound,
                                                          bool primaryGroup, unsigned short mark,
                                                          bool isDefaultDropRule);

    // One rule of a block-event chain (SFIptablesAdaptive.cpp).
    void addRuleToBlockChain(std::string chain, bool inbound, std::string protocol,
                             std::string rate, std::string hashlimitName);

    // The hash-limit rate the block-event chains use: the setting when iptables takes it,
    // else "5/hour" (logged). Hash-limit table names carry a tag of the rate, because the kernel
    // keeps the rate of the first rule that named a table.
    std::string getCheckedHashLimitRate();
    static std::string hashLimitName(const std::string& base, const std::string& rate);
    // The iptables LOG level setting when it is 0-7, else 4 (logged).
    int getCheckedLogLevel();

    // Runs one command line: the iptables program path followed by words.
    void runIptables(std::vector<std::string> words);
    // Runs a complete argument vector (program path included); a failure is counted for
    // takeFailedCommands before it is thrown.
    void runCommand(std::vector<std::string> argv);

    // Lists the filter table (iptables -S, read back through a memory file, so a table of any
    // size never blocks the program on a full pipe), or with chain only that built-in chain
    // (iptables -S <chain>). False when the listing failed or is known to be cut short: then it
    // shows nothing. Not counted as a failed command.
    bool listTable(SFTableListing& listing, const char* chain = nullptr);

    // Whether a chain name is of the form the driver gives its chains: a top chain, the queue
    // chain or a group chain ("_IN" or "_OUT" after the group's name) followed by the id text
    // uid, or with an empty uid by any "_<digits>". A built-in chain or another program's chain
    // is never one. ownChainUid: the id text such a name ends with, empty for any other name.
    static bool isOwnChainName(const std::string& name, const std::string& uid);
    static std::string ownChainUid(const std::string& name);

    // The iptables back end a program path leads to: the first link on the way from it (link
    // after link) named iptables-nft or iptables-legacy, as a path; empty when the way meets no
    // such name (a wrapper, a program of another name, a path that does not resolve).
    static std::string resolveBackEnd(const std::string& program);

    // Whether iptables' answer to a failed command (its exit status and standard error) says
    // that the one chain or line the command names does not exist: a missing line or chain
    // (status 1: "Bad rule (does a matching rule exist in that chain?)" or "No chain/target/match
    // by that name", and nothing else), or a jump whose target chain does not exist (status 2,
    // naming that chain, which is one of the firewall's own names: a built-in target such as
    // DROP is answered so when iptables cannot load its extensions). Any other failure proves
    // nothing.
    static bool answersAbsent(const std::vector<std::string>& words, int status, const std::string& errorText);

    // The words of a line of INPUT or OUTPUT (what follows "-A <chain>"), as recorded or as
    // iptables lists them, in one form: the target and its options and the matches' options,
    // sorted, with the forms iptables lists in place of the ones the driver gives
    // ("--set-xmark 0x1/0xffffffff" for "--set-mark 1", a LOG line's default level left out,
    // the state names in any order), module names left out. Two lines with the same key are
    // the same line to iptables, as far as the lines the driver places go.
    static std::string lineKey(const std::vector<std::string>& words);
    // Whether a line, by its key, is a LOG line as the firewall places it into INPUT and OUTPUT:
    // with one of its prefixes, a level and no match. The catch-all lines there are its MARK,
    // this LOG and, right behind it, a line that decides (DROP for the primary group's).
    static bool isOwnLogKey(const std::string& key);

private:
    // Removes one generation (SFIptablesRemoval.cpp): the redirections to its top chains, then
    // flushes every chain of it before deleting any, so jumps between them never block a
    // deletion. Failures are logged and the pass goes on; returns the names that are not proved
    // gone: deleted, or answered absent by iptables. stillLinked: whether INPUT or OUTPUT may
    // still jump to one of its top chains (a redirection whose deletion failed otherwise; each
    // top chain has one redirection at most).
    std::list<std::string> removeGeneration(const SFIptablesGeneration& generation,
                                            const char* failureText, bool& stillLinked);
    // Removes every generation awaiting removal except one named inForce; keeps what is left.
    // With keepLinked, generations INPUT or OUTPUT may lead to are kept whole.
    void removePendingGenerations(const char* failureText, const std::string& inForce,
                                  bool keepLinked = false);
    // Whether a line of ours that drops (a DROP action) stays recorded in INPUT or OUTPUT:
    // while one does, the chains in front of it are all that lets anything in.
    bool droppingLineStays() const;
    // Whether INPUT or OUTPUT may still jump to a top chain of a generation awaiting removal.
    bool pendingTopChainsLinked() const;
    // Inserts the ESTABLISHED,RELATED accept line at the top of INPUT and OUTPUT unless it is
    // recorded there already; recorded like the other built-in lines, so the next successful
    // push and the disable remove it. Throws.
    void addFallbackPair();
    // How one iptables line ended: it ran; iptables answered that the one chain or line it names
    // does not exist (see answersAbsent); it failed otherwise, which proves nothing.
    enum class Answer { Ran, Absent, Failed };
    // Deletes the recorded lines [from, to) of one built-in chain and forgets those whose deletion
    // ran or that are proved gone; those kept are moved to the front of the records and their count
    // is returned. listed is the chain as this pass's listing showed it (null without one).
    // Identical lines are counted, not named: the catch-alls are read from the listing (a LOG line
    // of the firewall, the bare MARK line right in front of it, right behind it the action its
    // prefix names) and the recorded ones stand for the last listed ones with their LOG line's
    // words. An action line is the firewall's only where its record stands and its LOG line shows
    // it so (or, with that LOG line gone, its MARK line); it goes first, marked in the state file
    // while its deletion runs, so that its LOG line never vouches for a line behind it once it is
    // gone. A record whose LOG line is gone with no such MARK line is forgotten: the whole
    // catch-all went. A line is deleted by its words only where iptables' first copy of them is the
    // one that goes, else by its number (see deleteListedCopy).
    size_t deleteDefaultDropLines(bool input, size_t from, size_t to, const std::vector<SFListedLine>* listed);
    // What the steps of one such pass share (SFIptablesLines.cpp).
    struct RemovalPass;
    // How a deletion by number ended: the line went; nothing was deleted; another line went,
    // since another program moved the lines between the listings, and was put back; or what
    // went cannot be told.
    enum class ByNumber { Ran, Kept, Moved, Unknown };
    // What shows a listed line the one to delete: the LOG line of ours right in front of it
    // that names it, the bare MARK line right in front of it, or its words alone.
    enum class Vouch { Log, Mark, Words };
    // Deletes the copy with that ordinal (from 0) among the lines of the chain with that key,
    // by its number, once a fresh listing of the chain shows it where vouch says, then lists the
    // chain again to learn which line went. A failure is counted.
    ByNumber deleteListedCopy(bool input, const std::string& key, size_t ordinal, Vouch vouch,
                              const std::string& failureText);
    // Records what a listing shows of the firewall that no record names, as left by an earlier
    // generation awaiting removal: chains under an id text no record holds (with the DROP
    // policies the listing shows, which may have come with them), and lines of INPUT and OUTPUT
    // that are the firewall's by their place beyond the records of their words. Runs nothing;
    // true when it recorded anything.
    bool adoptUnrecorded(const SFTableListing& listing);
    // The catch-alls of one chain that no record stands for, put in front of its records; how
    // many lines.
    size_t adoptListedLines(bool input, const std::vector<SFListedLine>& lines);
    // One removal pass of the built-in chains' lines: those handed to earlier generations, or
    // with all every one; failureText leads the log line of an exception. Never throws.
    void removeBuiltInLines(bool all, const char* failureText);
    // Lists the table for a removal pass of the built-in chains' lines; with adopt, what it shows
    // of the firewall beyond the records is recorded first. False when the listing failed.
    bool listForPass(SFTableListing& listing, bool adopt);
    // The program iptables commands run: the product's iptables, or, while anything of ours is
    // recorded and that path now leads to another back end than the one it was built on, that
    // back end's program, so its table is the one changed, listed and asked.
    std::string program();
    // Puts program() in place of the product's iptables path at the front of argv.
    void useProgram(std::vector<std::string>& argv);
    // Runs one line whose failure may be such an answer (a check, -C); why it failed goes into
    // reason. Not counted as a failed command.
    Answer askIptables(std::vector<std::string> words, std::string& reason);
    // Runs one removal (-D, -F, -X) as askIptables does; a failure that proves nothing is logged
    // with failureText and counted as a failed command.
    Answer removeIptables(std::vector<std::string> words, const std::string& failureText);
    void recordDefaultDropLine(bool input, SFDefaultDropLine::Kind kind,
                               std::vector<std::string> words);
    void log(int level, const std::string& message);

    // State file (SFIptablesState.cpp): the pending generations, the current generation, the
    // built-in lines and the DROP policies. Written after every change; a failure to write is
    // logged, never thrown.
    void loadState();
    void saveState();
    // The state file's text; whether it fits the size the reader takes.
    std::string stateText();
    bool stateFitsItsFile();

    ZAV::ILogger& m_logger;
    std::string m_moduleName;
    IConfigController& m_configController;
    std::shared_ptr<IHelperUtils> m_helperUtils;
    INwIFManager& m_nwIfManager;
    std::list<std::string> m_currentPolicyChains;
    // Every generation saved by saveIptablesChainsToPreviousPolicy (or left by an earlier
    // driver) that has not been removed completely yet, oldest first.
    std::list<SFIptablesGeneration> m_previousPolicyChains;
    // Exact words of every line placed into INPUT (OUTPUT), in placement order.
    std::vector<SFDefaultDropLine> m_inputDefaultDropLines;
    std::vector<SFDefaultDropLine> m_outputDefaultDropLines;
    // How many of the first lines above belong to earlier generations and wait until the
    // current one is in force (or, after a failed removal, for the next removal pass).
    size_t m_inputPreviousLineCount;
    size_t m_outputPreviousLineCount;
    // How many of those were left by generations before the one in force when the current try
    // started (saveDefaultDropRulesToPreviousPolicy): a try taken back leaves them leftovers.
    size_t m_inputStaleLineCount;
    size_t m_outputStaleLineCount;
    // Set when this driver (or an earlier one, says the state file) set a DROP policy on INPUT
    // (OUTPUT), cleared once an ACCEPT policy was set there.
    bool m_inputDropPolicy;
    bool m_outputDropPolicy;
    // Set once the top chains of the current id text may exist, cleared when they are removed
    // or handed to the pending generations: the state file names them only while it is set.
    bool m_currentTopChainsMayExist;
    // Set before the redirections into the current top chains run.
    bool m_currentRedirected;
    // The back end (see resolveBackEnd) the product's iptables led to when the first of what is
    // recorded now was recorded; empty while nothing is, or when it led to none.
    std::string m_backEnd;
    // The back end last logged as one the product's iptables leads to instead, so a switch is
    // logged once.
    std::string m_loggedSwitch;
    // Command lines that failed since the last takeFailedCommands.
    int m_failedCommands;
    std::string m_stateFile;
    std::string m_ftpModuleDir;
    SFIptablesUtils m_utils;
};

} // namespace StatefulFirewall
