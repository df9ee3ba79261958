/*
 * Builds the daemon core's real firewall stack for sandbox tests and supplies helpers to drive and
 * inspect it. The Stack constructor fills the shipped settings template with the test's values and
 * writes it to the template and live product paths. It then builds the config controller, the
 * interface monitor, a SandboxZAVUtils around the real command runner, the bridge and the
 * controller singleton, in that order, because each takes the ones before it. Every command the
 * bridge runs passes through SandboxZAVUtils::admit before it reaches the real runner. The
 * destructor disables the firewall, releases the singletons, clears the queues and empties the
 * filter table again.
 */
#include "BridgeSandboxRig.h"

#include "ConfigStore.h"
#include "ConfigStoreUtility.h"
#include "HangGuard.h"
#include "QueueSandboxRig.h"
#include "SFAdaptiveAggregationWrapper.h"
#include "SFAdaptiveQueueWrapper.h"
#include "SFBlockEventQueueWrapper.h"
#include "SFConfigController.h"
#include "SFException.h"
#include "SFMatch.h"
#include "SFResultCodes.h"
#include "SFRule.h"
#include "SFRuleGroup.h"
#include "CommonFunc.h"
#include "SFConfigData.h"
#include "SFController.h"
#include "SFFMNwIFManager.h"
#include "SFIptables.h"
#include "SFKextInterface.h"
#include "SFRuleManager.h"
#include "SFTrustedIPGroupManager.h"
#include "SandboxGuard.h"
#include "SystemInfo.h"
#include "ZAVUtils.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <stdexcept>

using namespace StatefulFirewall;

namespace BridgeRig {

namespace {

// Replaces the text of the first <tag> element of the settings text.
void setElement(std::string& text, const std::string& tag, const std::string& value)
{
    // For tag "A" in "<A>1</A>": open has size 3, start is 0 and end is 4, so one character at
    // offset 3 is replaced. A missing opening tag makes the end search start at npos, which also
    // yields npos.
    const std::string open = "<" + tag + ">";
    const size_t start = text.find(open);
    const size_t end = text.find("</" + tag + ">", start);
    if (start == std::string::npos || end == std::string::npos)
        throw std::runtime_error("settings template has no " + tag);
    text.replace(start + open.size(), end - start - open.size(), value);
}

// Skips argv[0], the program path, so {"/sbin/iptables", "-F"} gives "-F". This is the form
// failOnce and the observer expect.
std::string join(const std::vector<std::string>& argv)
{
    std::string line;
    for (size_t i = 1; i < argv.size(); ++i)
        line += (i > 1 ? " " : "") + argv[i];
    return line;
}

void resetFilterTable()
{
    // Policies go back to ACCEPT and the chains are flushed before -X, because -X deletes only
    // empty user chains. The result is the plain ACCEPT-policy listing the tests use as their
    // baseline.
    QueueRig::shell("iptables -P INPUT ACCEPT; iptables -P OUTPUT ACCEPT; iptables -P FORWARD ACCEPT; "
                    "iptables -F; iptables -X");
}

} // namespace

// ---------------------------------------------------------------------------------------------

SandboxZAVUtils::SandboxZAVUtils(ZAV::ILogger& logger)
    : m_real(std::make_shared<ZAV::ZAVUtils>(nullptr, logger, std::make_shared<ZAV::kernelVersion>()))
{
}

void SandboxZAVUtils::failOnce(const std::string& line)
{
    // Test threads call this while bridge threads run commands through admit, so the mutex guards
    // the armed line.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failLine = line;
}

void SandboxZAVUtils::observe(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

bool SandboxZAVUtils::admit(const std::vector<std::string>& argv)
{
    // An empty argv or a modprobe call is counted and refused, and nothing runs.
    if (argv.empty() || argv[0] == SF_MODPROBE_PATH) {
        ++m_refusedModprobes;
        return false;
    }
    const std::string line = join(argv);
    std::function<void(const std::string&)> observer;
    {
        // The observer is copied under the lock and called after the lock is released. An observer
        // that blocks, as one test does to hold the driver, then stalls only its own call and not
        // admit, failOnce or observe elsewhere.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The armed line is cleared on its first match, so only one run fails. An empty armed line
        // matches nothing.
        if (!m_failLine.empty() && line == m_failLine) {
            m_failLine.clear();
            return false;
        }
        observer = m_observer;
    }
    if (observer)
        observer(line);
    return true;
}

bool SandboxZAVUtils::runCommand(const std::vector<std::string>& argv,
                                 const std::map<int, bool>* exitStatusTable)
{
    // Because of the short-circuit, a refused or failed line never reaches the real runner.
    return admit(argv) && m_real->runCommand(argv, exitStatusTable);
}

bool SandboxZAVUtils::runCommandWithOutput(const std::vector<std::string>& argv,
                                           const std::map<int, bool>* exitStatusTable, int* pipeFds)
{
    return admit(argv) && m_real->runCommandWithOutput(argv, exitStatusTable, pipeFds);
}

bool SandboxZAVUtils::runCommandForAnswer(const std::vector<std::string>& argv, int& exitStatus, std::string& errorText)
{
    return admit(argv) && m_real->runCommandForAnswer(argv, exitStatus, errorText);
}

// ---------------------------------------------------------------------------------------------

Stack::Stack(const Settings& settings, INwIFManager* monitor)
{
    // The check runs before anything touches product paths or iptables.
    const std::string problem = TestSupport::sandboxProblem();
    if (!problem.empty())
        throw std::runtime_error(problem);
    TestSupport::resetProductPaths();
    resetFilterTable();

    std::string text = TestSupport::readFile(std::string(TQ_SOURCE_DIR) + "/settings/prefs.xml");
    setElement(text, "IsFirewallEnabled", "1");
    // Its default 1 would make every enable load a kernel module on the shared kernel.
    setElement(text, "UseFTPinspection", "0");
    setElement(text, "IsRegularOrAdaptive", std::to_string(settings.mode));
    setElement(text, "AggrTimeoutSecs", std::to_string(settings.aggregationSecs));
    setElement(text, "ReportingTimeoutSecs", std::to_string(settings.reportingSecs));
    setElement(text, "HealthCheckTimerInSecs", std::to_string(settings.healthCheckSecs));
    setElement(text, "HashLimitUptoRate", settings.hashLimitRate);
    // Both stores go into the test's temporary folder.
    setElement(text, "RuleStorePath", m_dir.file("rule-store.data"));
    setElement(text, "TrustedIPStorePath", m_dir.file("trustedip-store.data"));
    // The parent folder must exist before the two files are written.
    boost::filesystem::create_directories(boost::filesystem::path(SF_TEMPLATE_PREFS_PATH).parent_path());
    TestSupport::writeFile(SF_TEMPLATE_PREFS_PATH, text);
    TestSupport::writeFile(SF_LIVE_PREFS_PATH, text);
    ::chmod(SF_LIVE_PREFS_PATH, 0600);

    m_config = std::make_unique<SFConfigController>(
        m_logger, std::make_unique<ZAV::ConfigStoreUtility>(m_logger), std::make_unique<ZAV::ConfigStore>(m_logger));
    // A null monitor is replaced by a real SFFMNwIFManager that m_ownMonitor owns until the
    // destructor.
    if (monitor == nullptr) {
        m_ownMonitor = std::make_unique<SFFMNwIFManager>(m_logger);
        monitor = m_ownMonitor.get();
    }
    m_monitor = monitor;
    m_utils = std::make_shared<SandboxZAVUtils>(m_logger);
    m_bridge = std::make_unique<SFKextInterface>(m_logger, *m_config, *m_monitor, m_events, m_utils,
                                                 m_dir.file("netfilter.state"));
    // The controller is a process-wide singleton, so only one Stack can live at a time; the
    // destructor releases it.
    m_controller = SFController::getInstance(m_logger, *m_config, m_bridge.get());
}

Stack::~Stack()
{
    // Both exception kinds are turned into test failures, so nothing escapes the destructor.
    try {
        if (m_controller != nullptr)
            m_controller->disableStatefulFirewall(*m_monitor);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "disable at the end: " << e.what();
    } catch (const SFException& e) {
        ADD_FAILURE() << "disable at the end: " << e.message;
    }
    // The monitor is reset only after the bridge, because the bridge was given a reference to it.
    SFController::releaseInstance();
    m_bridge.reset();
    SFTrustedIPGroupManager::releaseInstance();
    SFRuleManager::releaseInstance();
    SFAdaptiveAggregationWrapper::releaseInstance();
    SFAdaptiveQueueWrapper::releaseInstance();
    SFAdaptiveQueueWrapper::clearAdaptiveQueue();
    SFBlockEventQueueWrapper::releaseInstance();
    SFBlockEventQueueWrapper::clearBlockEventQueue();
    m_ownMonitor.reset();
    // The filter table is reset only when the sandbox check passes, so iptables never runs outside
    // it.
    if (TestSupport::sandboxProblem().empty())
        resetFilterTable();
}

SFRuleManager& Stack::rules()
{
    return *SFRuleManager::getInstance(m_logger, *m_config, true);
}

void Stack::enable()
{
    m_controller->enableStatefulFirewall(*m_monitor);
}

void Stack::disable()
{
    m_controller->disableStatefulFirewall(*m_monitor);
}

long Stack::generation()
{
    // An id of "_42" gives 42; an id of fewer than two characters gives -1. std::stol throws when
    // the text after the first character is not a number.
    const std::string uid = m_config->getUniqueId();
    return uid.size() > 1 ? std::stol(uid.substr(1)) : -1;
}

// ---------------------------------------------------------------------------------------------

GUID addClientRule(SFRuleManager& rules, const ClientRule& wanted)
{
    // The rule is created with new and deleted here only when addRule refuses it.
    auto* rule = new SFRule();
    rule->ruleId = CommonFunc::generateGUID();
    rule->groupId = CommonFunc::getGUIDFromString(SF_CLIENT_GROUP_ID);
    rule->name = wanted.name;
    rule->enabled = true;
    rule->action = wanted.action;
    rule->transport = FW_TRANS_PROTO_TCP;
    rule->netProto = NET_PROTO_IP;
    rule->position = wanted.position;
    rule->treatAsIntrusion = wanted.intrusion;
    auto* direction = new SFMatch();
    direction->matchType = FW_MATCH_DIRECTION;
    direction->matchOp = FW_MATCH_OP_EQUAL;
    direction->value.intValue = wanted.direction;
    rule->addMatch(direction);
    auto* port = new SFMatch();
    port->matchType = wanted.portKind;
    port->addressType = FW_ADDRESS_TYPE_SINGLE;
    port->matchOp = FW_MATCH_OP_EQUAL;
    port->setPortNumber(wanted.port, 0);
    rule->addMatch(port);
    // The id is copied before addRule because a refused rule is deleted below.
    const GUID id = rule->ruleId;
    const int added = rules.addRule(rule);
    // A rule that the manager accepted at a different position still counts as added.
    if (added != SF_SUCCESS && added != SF_RULE_POSITION_CHANGED) {
        ADD_FAILURE() << "rule " << wanted.name << " refused: " << added;
        delete rule;
    }
    return id;
}

void removeClientRules(SFRuleManager& rules, const std::vector<std::string>& names)
{
    const GUID client = CommonFunc::getGUIDFromString(SF_CLIENT_GROUP_ID);
    // The loop walks a copy of the group, so delRule can change the manager's group during
    // iteration.
    const std::unique_ptr<SFRuleGroup> group = rules.copyGroup(client);
    // ASSERT_TRUE returns from this void function when no group exists.
    ASSERT_TRUE(group);
    for (const SFRule* rule : group->rules) {
        if (std::find(names.begin(), names.end(), rule->name) != names.end()) {
            EXPECT_EQ(rules.delRule(client, rule->ruleId), SF_SUCCESS) << rule->name;
        }
    }
}

std::string iptables(const std::string& words)
{
    std::string output;
    const int status = QueueRig::shell("iptables " + words, &output);
    // A nonzero exit is recorded as a failure, but the output is still returned to the caller.
    if (status != 0)
        ADD_FAILURE() << "iptables " << words << " exited " << status << ": " << output;
    return output;
}

size_t linesWith(const std::string& listing, const std::string& text)
{
    std::istringstream lines(listing);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

bool mentionsGeneration(const std::string& listing, long generation)
{
    const std::string uid = "_" + std::to_string(generation);
    // The id must be followed by a newline or a blank. Generation 7 therefore matches "_7 " but
    // not "_70".
    return listing.find(uid + "\n") != std::string::npos || listing.find(uid + " ") != std::string::npos;
}

int taskCount()
{
    // A sanitizer starts a helper thread of its own at the first thread a process creates:
    // one thread made and joined first keeps it out of the difference between two counts.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    // Each entry under /proc/self/task is one thread of this process. The entries "." and ".." are
    // skipped by their leading dot. The result is -1 when the folder cannot be opened.
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(tasks);
    return count;
}

int taskCountOnceAt(int expected)
{
    const auto giveUp = std::chrono::steady_clock::now() + TestSupport::kHangGuard;
    // Polls every 5 ms until the count matches or the hang guard expires. It then returns a fresh
    // count, which the caller compares with the expected value.
    while (taskCount() != expected && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return taskCount();
}

} // namespace BridgeRig
