// The lines the firewall places into the built-in INPUT and OUTPUT (the catch-all's MARK, LOG and
// action lines), their removal passes, and what a listing shows of the firewall that no record
// names.
//
// Identical lines are counted, not named, and iptables deletes the first copy of the words it is
// given. Another program's line may have the same words as one of ours (an administrator's
// "-A INPUT -j DROP" at the end of INPUT is common), so a copy counts as ours only where the
// listing shows it so: a LOG line by its prefix, a MARK line by its words, and an action line by
// its place, right behind a LOG line of ours, as the catch-all places it. A line is deleted by its
// words only where iptables' first copy of them is such a copy of ours; a later one is deleted by
// its number, which a fresh listing of its chain confirms right before. An action line with the
// words of one of ours that stands nowhere in that place may be another program's: it is kept
// and reported as ambiguous, never deleted.

#include "SFIptables.h"

#include "IConfigController.h"
#include "ILogger.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

namespace StatefulFirewall {

namespace {

// Words of a line found in a listing are recorded only when the state file can hold them as
// they are: words without blanks, a bounded line.
constexpr size_t MAX_RECORDED_WORDS = 32;
constexpr size_t MAX_RECORDED_WORD = 256;

// The decisions a catch-all places right behind its LOG line: the primary group's DROP, or the
// client-side group's action; never with a match.
bool isCatchAllAction(const std::string& key)
{
    return key == "-j DROP" || key == "-j ACCEPT" || key == "-j REJECT";
}

bool isBareMark(const std::string& key)
{
    const std::string start = "-j MARK --set-mark ";
    return key.rfind(start, 0) == 0 && key.size() > start.size() &&
           key.find_first_not_of("0123456789", start.size()) == std::string::npos;
}

// Whether the line at index stands in the catch-all's place for an action: right behind a LOG
// line of ours.
bool behindOwnLog(const std::vector<SFListedLine>& lines, size_t index)
{
    return index > 0 && index <= lines.size() && SFIptables::isOwnLogKey(lines[index - 1].key);
}

// Whether only its place tells a recorded line from another program's with the same words.
bool needsPlace(const SFDefaultDropLine& line, const std::string& key)
{
    return line.kind == SFDefaultDropLine::ACTION && isCatchAllAction(key);
}

bool recordable(const std::vector<std::string>& words)
{
    return !words.empty() && words.size() <= MAX_RECORDED_WORDS &&
           std::all_of(words.begin(), words.end(), [](const std::string& word) {
               return !word.empty() && word.size() <= MAX_RECORDED_WORD &&
                      word.find_first_of(" \t\r\n") == std::string::npos;
           });
}

} // namespace

size_t SFIptables::deleteDefaultDropLines(bool input, size_t from, size_t to, std::vector<SFListedLine>* listed)
{
    std::vector<SFDefaultDropLine>& all = input ? m_inputDefaultDropLines : m_outputDefaultDropLines;
    to = std::min(to, all.size());
    from = std::min(from, to);
    if (from == to)
        return 0;
    const std::string chain = input ? "INPUT" : "OUTPUT";
    const std::string failureText = std::string("Exception occurred, probably no default rules are present in ") +
                                    (input ? "input" : "output") + " chain";
    const auto withVerb = [&chain](const char* verb, const SFDefaultDropLine& line) {
        std::vector<std::string> words{verb, chain};
        words.insert(words.end(), line.words.begin(), line.words.end());
        return words;
    };

    // The copies the records outside [from, to) stand for, by key: they stay. An ambiguous
    // record stands for no copy of ours.
    std::map<std::string, size_t> staying;
    for (size_t i = 0; i < all.size(); ++i) {
        if ((i < from || i >= to) && !all[i].ambiguous)
            ++staying[lineKey(all[i].words)];
    }
    std::set<std::string> absent; // keys no line stands for, as iptables answered
    std::set<std::string> asked;  // keys iptables was asked about in this pass
    std::vector<SFDefaultDropLine> failed;
    std::vector<SFDefaultDropLine> ambiguous;
    const auto deleteByWords = [&](const SFDefaultDropLine& line, const std::string& key) {
        switch (removeIptables(withVerb("-D", line), failureText)) {
        case Answer::Ran:
            return true;
        case Answer::Absent:
            absent.insert(key);
            break;
        case Answer::Failed:
            failed.push_back(line);
            break;
        }
        return false;
    };

    // The actions go before the LOG lines in front of them, which show them ours.
    for (SFDefaultDropLine::Kind kind :
         {SFDefaultDropLine::ACTION, SFDefaultDropLine::LOG, SFDefaultDropLine::MARK}) {
        // An action line of this pass waits for the next one: the LOG lines that may show it
        // the firewall's wait with it.
        const bool actionKept = std::any_of(failed.begin(), failed.end(), [](const SFDefaultDropLine& kept) {
            return kept.kind == SFDefaultDropLine::ACTION;
        });
        for (size_t i = from; i < to; ++i) {
            SFDefaultDropLine line = all[i];
            if (line.kind != kind)
                continue;
            line.ambiguous = false;
            const std::string key = lineKey(line.words);
            if (absent.count(key) != 0)
                continue;
            const bool placed = needsPlace(line, key);
            const size_t stays = staying[key];
            if (listed == nullptr) {
                // Without a listing, which copy is whose cannot be told; a copy of a LOG or
                // MARK line is ours wherever it stands, and with none staying, its words take
                // one of ours.
                if (placed || stays != 0 || (kind == SFDefaultDropLine::LOG && actionKept))
                    failed.push_back(line);
                else
                    deleteByWords(line, key);
                continue;
            }
            std::vector<SFListedLine>& lines = *listed;
            std::vector<size_t> copies;
            std::vector<size_t> ours;
            for (size_t j = 0; j < lines.size(); ++j) {
                if (lines[j].key != key)
                    continue;
                copies.push_back(j);
                if (!placed || behindOwnLog(lines, j))
                    ours.push_back(j);
            }
            // The copies of ours that stay are the last ones: their lines were placed after
            // those that go.
            if (ours.size() > stays) {
                const size_t target = ours.front();
                // A LOG line in front of an action that waits for the next pass is what shows
                // that action ours: it waits with it.
                if (kind == SFDefaultDropLine::LOG && actionKept && target + 1 < lines.size() &&
                    isCatchAllAction(lines[target + 1].key)) {
                    failed.push_back(line);
                    continue;
                }
                if (target == copies.front()) {
                    if (!deleteByWords(line, key))
                        continue;
                } else {
                    const size_t ordinal = static_cast<size_t>(
                        std::find(copies.begin(), copies.end(), target) - copies.begin());
                    if (deleteListedCopy(input, key, ordinal, failureText) != Answer::Ran) {
                        failed.push_back(line);
                        continue;
                    }
                }
                lines.erase(lines.begin() + static_cast<long>(target));
                continue;
            }
            if (placed && copies.size() > ours.size()) {
                // Said as an error once, when the line first becomes ambiguous; every later pass
                // finds it again.
                log(all[i].ambiguous ? 6 : 2, "A line " + vectorToString(withVerb("-A", line)) +
                           " stands in " + chain + " where the firewall does not place its own (right behind "
                           "its LOG line): it may be another program's, so it is kept, and reported while "
                           "the firewall is disabled; delete it by hand if it is the firewall's");
                line.ambiguous = true;
                ambiguous.push_back(line);
                continue;
            }
            if (stays != 0 && ours.size() >= stays) {
                // The copies that stay are shown, and every earlier line with them: this
                // record's line, placed before them, would be shown too.
                log(6, "The line " + vectorToString(withVerb("-A", line)) +
                           " is not shown in front of the lines with the same words that stay: forgotten");
                continue;
            }
            if (stays == 0 && !placed) {
                // Not shown: with an action waiting, it may be the LOG line in front of it.
                if (kind == SFDefaultDropLine::LOG && actionKept)
                    failed.push_back(line);
                else
                    deleteByWords(line, key);
                continue;
            }
            // The listing shows fewer copies than stay, or a line whose place alone shows it
            // ours is not shown at all: iptables is asked whether any line with the words stands.
            std::string reason;
            if (asked.insert(key).second && askIptables(withVerb("-C", line), reason) == Answer::Absent) {
                absent.insert(key);
                continue;
            }
            failed.push_back(line);
        }
    }
    // No line with those words stands: every record of them here is forgotten.
    const auto gone = [&absent](const SFDefaultDropLine& line) { return absent.count(lineKey(line.words)) != 0; };
    for (const std::string& key : absent)
        log(6, "Forgetting the lines of " + chain + " with the words " + key + ": iptables answers that none exists");
    failed.erase(std::remove_if(failed.begin(), failed.end(), gone), failed.end());
    ambiguous.erase(std::remove_if(ambiguous.begin(), ambiguous.end(), gone), ambiguous.end());
    all.erase(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
    all.insert(all.begin(), failed.begin(), failed.end());
    all.insert(all.begin(), ambiguous.begin(), ambiguous.end());
    return failed.size() + ambiguous.size();
}

SFIptables::Answer SFIptables::deleteListedCopy(bool input, const std::string& key, size_t ordinal,
                                                const std::string& failureText)
{
    const char* chain = input ? "INPUT" : "OUTPUT";
    // Right before the deletion, so that another program's change since the pass's listing
    // never makes the number name another line.
    SFTableListing fresh;
    if (listTable(fresh, chain)) {
        const std::vector<SFListedLine>& lines = input ? fresh.inputLines : fresh.outputLines;
        size_t seen = 0;
        for (size_t j = 0; j < lines.size(); ++j) {
            if (lines[j].key != key || seen++ != ordinal)
                continue;
            if (!behindOwnLog(lines, j))
                break;
            log(6, "Deleting line " + std::to_string(j + 1) + " of " + chain + " (" + key +
                       "): an earlier line with the same words is not the firewall's");
            // A number names no line that may be absent: only a deletion that ran counts.
            const Answer answer = removeIptables({"-D", chain, std::to_string(j + 1)}, failureText);
            return answer == Answer::Ran ? Answer::Ran : Answer::Failed;
        }
    }
    ++m_failedCommands;
    log(5, failureText + ": the line " + key + " of " + chain +
               " is not where the pass's listing showed it; it is deleted at the next pass");
    return Answer::Failed;
}

size_t SFIptables::adoptListedLines(bool input, const std::vector<SFListedLine>& lines)
{
    std::vector<SFDefaultDropLine>& all = input ? m_inputDefaultDropLines : m_outputDefaultDropLines;
    std::map<std::string, size_t> recorded;
    for (const SFDefaultDropLine& line : all) {
        if (!line.ambiguous)
            ++recorded[lineKey(line.words)];
    }
    std::vector<SFDefaultDropLine> found;
    for (size_t j = 0; j < lines.size(); ++j) {
        const std::string& key = lines[j].key;
        SFDefaultDropLine::Kind kind;
        if (isOwnLogKey(key))
            kind = SFDefaultDropLine::LOG;
        else if (isBareMark(key) && j + 1 < lines.size() && isOwnLogKey(lines[j + 1].key))
            kind = SFDefaultDropLine::MARK;
        else if (isCatchAllAction(key) && behindOwnLog(lines, j))
            kind = SFDefaultDropLine::ACTION;
        else
            continue;
        const auto count = recorded.find(key);
        if (count != recorded.end() && count->second != 0) {
            --count->second;
            continue;
        }
        if (!recordable(lines[j].words)) {
            log(3, std::string("A line of the firewall in ") + (input ? "INPUT" : "OUTPUT") +
                       " that no record names cannot be recorded, so it is not removed: " + key);
            continue;
        }
        found.push_back({kind, lines[j].words});
    }
    if (found.empty())
        return 0;
    log(2, "Found " + std::to_string(found.size()) + " lines of the firewall in " + (input ? "INPUT" : "OUTPUT") +
               " that no record names (left by an earlier run, or restored by another program): removing them");
    all.insert(all.begin(), found.begin(), found.end());
    (input ? m_inputPreviousLineCount : m_outputPreviousLineCount) += found.size();
    return found.size();
}

bool SFIptables::adoptUnrecorded(const SFTableListing& listing)
{
    // Id texts and chains the records hold, the current generation's among them while it may
    // exist: the generation in force or the one being built is never taken for another.
    std::set<std::string> recordedIds;
    std::set<std::string> recordedChains;
    for (const SFIptablesGeneration& generation : m_previousPolicyChains) {
        recordedIds.insert(generation.uid);
        recordedChains.insert(generation.chains.begin(), generation.chains.end());
    }
    if (m_currentTopChainsMayExist || !m_currentPolicyChains.empty()) {
        recordedIds.insert(m_configController.getUniqueId());
        recordedChains.insert(m_currentPolicyChains.begin(), m_currentPolicyChains.end());
    }
    // A group chain is named after its group, which another program's chain may resemble: only
    // an id text that a chain of the firewall's own prefix carries is taken for a generation's.
    std::set<std::string> ids;
    for (const std::string& chain : listing.ownChains) {
        if (chain.rfind("QTZ_", 0) == 0)
            ids.insert(ownChainUid(chain));
    }
    std::map<std::string, std::list<std::string>> found;
    for (const std::string& chain : listing.ownChains) {
        const std::string uid = ownChainUid(chain);
        if (ids.count(uid) != 0 && recordedIds.count(uid) == 0 && recordedChains.count(chain) == 0)
            found[uid].push_back(chain);
    }
    bool linked = false;
    for (auto& [uid, chains] : found) {
        const std::set<std::string> jumps{"-j " + std::string(SF_INPUT_TOP) + uid,
                                          "-j " + std::string(SF_OUTPUT_TOP) + uid};
        for (const std::vector<SFListedLine>* lines : {&listing.inputLines, &listing.outputLines}) {
            linked = linked || std::any_of(lines->begin(), lines->end(), [&jumps](const SFListedLine& line) {
                         return jumps.count(line.key) != 0;
                     });
        }
        log(2, "Found " + std::to_string(chains.size()) + " chains of the firewall's generation " + uid +
                   " that no record names (left by an earlier run, or restored by another program): removing them");
        // Their redirections may stand: they are deleted by name first, like those of any
        // generation whose redirections may have run.
        m_previousPolicyChains.push_front({uid, std::move(chains), true});
    }
    const size_t inputLines = adoptListedLines(true, listing.inputLines);
    const size_t outputLines = adoptListedLines(false, listing.outputLines);
    if (found.empty() && inputLines == 0 && outputLines == 0)
        return false;
    // A table saved while the firewall was in force holds its DROP policies too: while such a
    // generation is linked, a removal that cannot set ACCEPT keeps the chains that let anything in.
    const bool inputDrop = m_inputDropPolicy;
    const bool outputDrop = m_outputDropPolicy;
    m_inputDropPolicy = inputDrop || (linked && (listing.dropPolicies & SFTableListing::INPUT_POLICY) != 0);
    m_outputDropPolicy = outputDrop || (linked && (listing.dropPolicies & SFTableListing::OUTPUT_POLICY) != 0);
    // What is recorded must be read back by the next process: records that would not fit the
    // state file are taken back (they were put in front), and what they name is not removed.
    if (stateFitsItsFile()) {
        saveState();
        return true;
    }
    log(2, "What the filter table holds of the firewall that no record names is too much to record; it is "
           "not removed");
    for (size_t i = 0; i < found.size(); ++i)
        m_previousPolicyChains.pop_front();
    m_inputDefaultDropLines.erase(m_inputDefaultDropLines.begin(),
                                  m_inputDefaultDropLines.begin() + static_cast<long>(inputLines));
    m_outputDefaultDropLines.erase(m_outputDefaultDropLines.begin(),
                                   m_outputDefaultDropLines.begin() + static_cast<long>(outputLines));
    m_inputPreviousLineCount -= inputLines;
    m_outputPreviousLineCount -= outputLines;
    m_inputDropPolicy = inputDrop;
    m_outputDropPolicy = outputDrop;
    return false;
}

bool SFIptables::listForPass(SFTableListing& listing, bool adopt)
{
    if (!listTable(listing))
        return false;
    if (adopt)
        adoptUnrecorded(listing);
    return true;
}

bool SFIptables::findUnrecordedLeftovers()
{
    SFTableListing listing;
    return listTable(listing) && adoptUnrecorded(listing);
}

void SFIptables::saveDefaultDropRulesToPreviousPolicy()
{
    m_inputStaleLineCount = m_inputPreviousLineCount;
    m_outputStaleLineCount = m_outputPreviousLineCount;
    m_inputPreviousLineCount = m_inputDefaultDropLines.size();
    m_outputPreviousLineCount = m_outputDefaultDropLines.size();
}

void SFIptables::removeBuiltInLines(bool all, const char* failureText)
{
    // What a try taken back would hand back as leftovers is counted below from here on.
    m_inputStaleLineCount = m_outputStaleLineCount = 0;
    try {
        SFTableListing listing;
        const bool listed = listForPass(listing, true);
        // After the listing: what it adopted waits in front, with the earlier generations' lines.
        m_inputPreviousLineCount =
            deleteDefaultDropLines(true, 0, all ? m_inputDefaultDropLines.size() : m_inputPreviousLineCount,
                                   listed ? &listing.inputLines : nullptr);
        m_outputPreviousLineCount =
            deleteDefaultDropLines(false, 0, all ? m_outputDefaultDropLines.size() : m_outputPreviousLineCount,
                                   listed ? &listing.outputLines : nullptr);
    } catch (const std::exception& e) {
        // Nothing is forgotten: the records stay for the next pass.
        log(6, std::string(failureText) + e.what());
        if (all) {
            m_inputPreviousLineCount = m_inputDefaultDropLines.size();
            m_outputPreviousLineCount = m_outputDefaultDropLines.size();
        }
    }
    saveState();
}

void SFIptables::flushDefaultDropRulesOfPreviousPolicy()
{
    removeBuiltInLines(false, "Exception occurred while flushing the default drop rules of the previous policy: ");
}

void SFIptables::flushIptablesDefaultDropRule()
{
    removeBuiltInLines(true, "Exception occurred while flushing default drop rule in  iptables rules of previous "
                             "policy: ");
}

} // namespace StatefulFirewall
