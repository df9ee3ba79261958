// The lines the firewall places into the built-in INPUT and OUTPUT (the catch-all's MARK, LOG and
// action lines, and the fallback accept pair), their removal passes, and what a listing shows of
// the firewall that no record names.
//
// Identical lines are counted, not named, and iptables deletes the first copy of the words it is
// given. Another program's line may have the same words as one of ours (an administrator's
// "-A INPUT -j DROP" at the end of INPUT is common), and only its place tells a catch-all's action
// from it. So a pass reads the catch-alls from its listing as the firewall places them (a LOG line
// with its prefix, the bare MARK line right in front of it, right behind it the action its prefix
// names), and the records say which of them are ours and whether each one's action still stands:
// the recorded catch-alls stand for the last ones listed with their LOG line's words, lines being
// appended in placement order, and a LOG line vouches for the line behind it only while its
// action's record stands. That record is marked ambiguous in the state file before its deletion
// runs and forgotten right after, before its LOG line goes, so that no interrupted pass leaves a
// LOG line of ours vouching for a line another program placed behind it. Where the firewall cannot
// tell, it keeps and reports, never deletes.

#include "SFIptables.h"

#include "IConfigController.h"
#include "ILogger.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>

namespace StatefulFirewall {

namespace {

// Words of a line found in a listing are recorded only when the state file can hold them as
// they are and its reader takes them back: a target first, words without blanks, a bounded line.
constexpr size_t MAX_RECORDED_WORDS = 32;
constexpr size_t MAX_RECORDED_WORD = 256;
// Two listings of a chain are compared line by line only where this many lines at most differ
// between the parts both begin and end with.
constexpr size_t MAX_COMPARED_LINES = 512;
// Lines a log message names at most.
constexpr size_t MAX_NAMED_LINES = 8;
constexpr size_t NONE = static_cast<size_t>(-1);

// The decisions a catch-all's action record may hold (REJECT only where an earlier release
// adopted one), and so the lines that may stand for one; never with a match.
bool isCatchAllAction(const std::string& key)
{
    return key == "-j DROP" || key == "-j ACCEPT" || key == "-j REJECT";
}

// Whether a line of ours with the LOG key names the action of the line with the action key:
// its prefix's letters say which action a catch-all places right behind it, DROP behind a block
// prefix and ACCEPT behind an allow prefix (the client-side group's; the primary group's allow
// places its ACCEPT in the generation's own chain). Any other line behind it is another
// program's, such as an administrator's default deny appended behind an allow-all LOG line.
bool namesAction(const std::string& logKey, const std::string& actionKey)
{
    if (!SFIptables::isOwnLogKey(logKey))
        return false;
    // An own LOG key holds this once, its side's "I_" or "O_" behind it.
    const std::string start = " --log-prefix QTZ_";
    const size_t letters = logKey.find(start) + start.size() + 2;
    return (actionKey == "-j DROP" && logKey.compare(letters, 2, "B_") == 0) ||
           (actionKey == "-j ACCEPT" && logKey.compare(letters, 2, "A_") == 0);
}

bool isBareMark(const std::string& key)
{
    const std::string start = "-j MARK --set-mark ";
    return key.rfind(start, 0) == 0 && key.size() > start.size() &&
           key.find_first_not_of("0123456789", start.size()) == std::string::npos;
}

bool behindItsLog(const std::vector<SFListedLine>& lines, size_t index)
{
    return index > 0 && index < lines.size() && namesAction(lines[index - 1].key, lines[index].key);
}

bool behindBareMark(const std::vector<SFListedLine>& lines, size_t index)
{
    return index > 0 && index <= lines.size() && isBareMark(lines[index - 1].key);
}

bool recordable(const std::vector<std::string>& words)
{
    return words.size() >= 2 && words[0] == "-j" && words.size() <= MAX_RECORDED_WORDS &&
           std::all_of(words.begin(), words.end(), [](const std::string& word) {
               return !word.empty() && word.size() <= MAX_RECORDED_WORD &&
                      word.find_first_of(" \t\r\n\v\f") == std::string::npos;
           });
}

bool isCatchAllRecord(const SFDefaultDropLine& line)
{
    return line.kind == SFDefaultDropLine::ACTION && !line.ambiguous &&
           isCatchAllAction(SFIptables::lineKey(line.words));
}

const std::vector<SFListedLine>& noLines()
{
    static const std::vector<SFListedLine> none;
    return none;
}

// A catch-all as a listing shows it: the firewall's LOG line, the bare MARK line right in front
// of it and the action its LOG line names right behind it, by their places (NONE where there is
// none). A headless one is what is left of a catch-all whose LOG line is gone: a bare MARK line
// right in front of a bare action.
struct ListedCatchAll {
    size_t mark = NONE, log = NONE, action = NONE;
};

std::vector<ListedCatchAll> listedCatchAlls(const std::vector<SFListedLine>& lines, bool headless)
{
    std::vector<ListedCatchAll> found;
    for (size_t j = 0; j < lines.size(); ++j) {
        if (headless && isBareMark(lines[j].key) && j + 1 < lines.size() && isCatchAllAction(lines[j + 1].key))
            found.push_back({j, NONE, j + 1});
        if (!headless && SFIptables::isOwnLogKey(lines[j].key))
            found.push_back({j > 0 && isBareMark(lines[j - 1].key) ? j - 1 : NONE, j,
                             behindItsLog(lines, j + 1) ? j + 1 : NONE});
    }
    return found;
}

// A catch-all as the records hold it: its LOG record and the action record that goes with it
// (NONE where its action went into a chain of its own, or is gone). An action record goes only
// with a LOG record whose prefix names it. A push records a LOG line right before its action,
// and adoption in the listing's order, so an action record right behind a LOG record is its
// own; one that is not (kept records of an earlier release, which put them in front by kind)
// goes with the first LOG record left without one that names it, and an action record left
// over is one whose LOG line is gone.
struct RecordedCatchAll {
    size_t log = NONE, action = NONE;
};

std::vector<RecordedCatchAll> recordedCatchAlls(const std::vector<SFDefaultDropLine>& records)
{
    const auto names = [&records](size_t log, size_t action) {
        return namesAction(SFIptables::lineKey(records[log].words), SFIptables::lineKey(records[action].words));
    };
    std::vector<RecordedCatchAll> found;
    std::vector<size_t> loose;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].kind == SFDefaultDropLine::LOG)
            found.push_back({i, NONE});
        else if (isCatchAllRecord(records[i]) && !found.empty() && found.back().log + 1 == i &&
                 names(found.back().log, i))
            found.back().action = i;
        else if (isCatchAllRecord(records[i]))
            loose.push_back(i);
    }
    std::vector<RecordedCatchAll> headless;
    for (size_t action : loose) {
        const auto log = std::find_if(found.begin(), found.end(), [&names, action](const RecordedCatchAll& each) {
            return each.action == NONE && names(each.log, action);
        });
        if (log != found.end())
            log->action = action;
        else
            headless.push_back({NONE, action});
    }
    found.insert(found.end(), headless.begin(), headless.end());
    return found;
}

// Which listed item each record stands for (NONE for none): per key, the last records stand for
// the last items, since lines are appended in the order they are placed. An empty key stands
// for nothing.
std::vector<size_t> matchFromEnd(const std::vector<std::string>& recordKeys, const std::vector<std::string>& listedKeys)
{
    std::map<std::string, std::vector<size_t>> listed;
    for (size_t j = 0; j < listedKeys.size(); ++j)
        listed[listedKeys[j]].push_back(j);
    std::vector<size_t> match(recordKeys.size(), NONE);
    for (size_t i = recordKeys.size(); i-- > 0;) {
        const auto items = listed.find(recordKeys[i]);
        if (recordKeys[i].empty() || items == listed.end() || items->second.empty())
            continue;
        match[i] = items->second.back();
        items->second.pop_back();
    }
    return match;
}

// The catch-alls of one chain as the records and a listing hold them, with their LOG lines'
// keys, and which listed one each recorded one stands for (shown, NONE where none).
struct CatchAlls {
    std::vector<RecordedCatchAll> recorded;
    std::vector<ListedCatchAll> listed;
    std::vector<std::string> recordedKeys, listedKeys;
    std::vector<size_t> shown;
};

CatchAlls matchCatchAlls(const std::vector<SFDefaultDropLine>& records, const std::vector<SFListedLine>& lines)
{
    CatchAlls catchAlls{recordedCatchAlls(records), listedCatchAlls(lines, false), {}, {}, {}};
    for (const RecordedCatchAll& unit : catchAlls.recorded)
        catchAlls.recordedKeys.push_back(unit.log == NONE ? std::string() : SFIptables::lineKey(records[unit.log].words));
    for (const ListedCatchAll& group : catchAlls.listed)
        catchAlls.listedKeys.push_back(lines[group.log].key);
    catchAlls.shown = matchFromEnd(catchAlls.recordedKeys, catchAlls.listedKeys);
    return catchAlls;
}

// The lines of was that now no longer shows, each with the index in now in front of which it
// stood: a longest common sequence of their keys between the lines both begin and end with.
// False when that part is too long to compare.
bool linesGone(const std::vector<SFListedLine>& was, const std::vector<SFListedLine>& now,
               std::vector<std::pair<size_t, size_t>>& gone)
{
    size_t head = 0;
    while (head < was.size() && head < now.size() && was[head].key == now[head].key)
        ++head;
    size_t tail = 0;
    while (head + tail < was.size() && head + tail < now.size() &&
           was[was.size() - 1 - tail].key == now[now.size() - 1 - tail].key)
        ++tail;
    const size_t wasPart = was.size() - head - tail;
    const size_t nowPart = now.size() - head - tail;
    if (wasPart > MAX_COMPARED_LINES || nowPart > MAX_COMPARED_LINES)
        return false;
    // common[i][j]: how long a common sequence the parts have from was[head + i] and now[head + j].
    std::vector<std::vector<unsigned short>> common(wasPart + 1, std::vector<unsigned short>(nowPart + 1, 0));
    for (size_t i = wasPart; i-- > 0;) {
        for (size_t j = nowPart; j-- > 0;)
            common[i][j] = was[head + i].key == now[head + j].key
                               ? static_cast<unsigned short>(common[i + 1][j + 1] + 1)
                               : std::max(common[i + 1][j], common[i][j + 1]);
    }
    for (size_t i = 0, j = 0; i < wasPart;) {
        if (j < nowPart && was[head + i].key == now[head + j].key) {
            ++i;
            ++j;
        } else if (j < nowPart && common[i][j + 1] >= common[i + 1][j]) {
            ++j;
        } else {
            gone.emplace_back(head + i, head + j);
            ++i;
        }
    }
    return true;
}

} // namespace

// One removal pass over the records [from, to) of a built-in chain (see deleteDefaultDropLines),
// with what its steps share: the listing and the catch-alls read from it, the records each
// stands for, and what the pass deleted, learned absent or left unsure. Lives for one call, on
// the caller's thread; it changes the driver's records in place.
struct SFIptables::RemovalPass {
    RemovalPass(SFIptables& driver, bool input, size_t from, size_t to, const std::vector<SFListedLine>* listed);

    void matchRecords();
    void settleAmbiguous();
    void deleteActions();
    void deleteOtherLines();
    size_t keepWhatStays();

    std::vector<std::string> withVerb(const char* verb, const SFDefaultDropLine& line) const;
    void forget(size_t i);
    bool answeredAbsent(const SFDefaultDropLine& line, const std::string& key);
    bool logGone(size_t u);
    ByNumber deleteListed(const SFDefaultDropLine& line, size_t at, Vouch vouch);
    bool isListed(const std::string& key) const;
    // How many records of each kind and words outside the pass stand for lines that stay.
    using Staying = std::map<std::pair<SFDefaultDropLine::Kind, std::string>, size_t>;
    void deleteOtherLine(size_t i, const Staying& staying, const std::set<std::string>& waiting,
                         const std::vector<size_t>& listedAt);

    SFIptables& driver;
    std::vector<SFDefaultDropLine>& all;
    const bool input;
    const size_t from;
    size_t to;
    const bool haveListing;
    const std::string chain, failureText;
    const std::vector<SFListedLine>& lines; // empty without a listing
    std::vector<bool> deleted;              // listed lines this pass deleted
    // The catch-alls of the records and of the listing, and which listed one each recorded one
    // stands for by its LOG line (shown).
    CatchAlls catchAlls;
    std::vector<RecordedCatchAll>& units = catchAlls.recorded;
    // The listed line each recorded catch-all's action stands for, and how many lines with a
    // catch-all action's words no record explains: no more records of those words are kept as
    // ambiguous.
    std::vector<size_t> target;
    std::map<std::string, size_t> room;
    std::set<std::string> absent; // keys no line stands for, as iptables answered
    std::set<std::string> asked;  // keys iptables was asked about in this pass
    std::vector<bool> unsure;     // records whose deletion's outcome cannot be told
    bool actionWaits = false;     // an action line that stays keeps the MARK lines with it
    bool halted = false;          // a deletion by number went astray: the rest waits for a fresh pass
    // Set once the actions are settled: the records whose lines stay, each record's key, and
    // the LOG records that stay with the action behind them.
    std::vector<bool> kept;
    std::vector<std::string> keys;
    std::vector<bool> keepsAction;
};

SFIptables::RemovalPass::RemovalPass(SFIptables& driver, bool input, size_t from, size_t to,
                                     const std::vector<SFListedLine>* listed)
    : driver(driver), all(input ? driver.m_inputDefaultDropLines : driver.m_outputDefaultDropLines), input(input),
      from(from), to(to), haveListing(listed != nullptr), chain(input ? "INPUT" : "OUTPUT"),
      failureText(std::string("Exception occurred, probably no default rules are present in ") +
                  (input ? "input" : "output") + " chain"),
      lines(listed != nullptr ? *listed : noLines()), deleted(lines.size(), false),
      catchAlls(matchCatchAlls(all, lines)), unsure(all.size(), false)
{
}

size_t SFIptables::deleteDefaultDropLines(bool input, size_t from, size_t to, const std::vector<SFListedLine>* listed)
{
    const std::vector<SFDefaultDropLine>& all = input ? m_inputDefaultDropLines : m_outputDefaultDropLines;
    to = std::min(to, all.size());
    from = std::min(from, to);
    if (from == to)
        return 0;
    RemovalPass pass(*this, input, from, to, listed);
    pass.matchRecords();
    pass.settleAmbiguous();
    // The actions first, while the LOG lines that show them ours stand.
    pass.deleteActions();
    pass.deleteOtherLines();
    return pass.keepWhatStays();
}

std::vector<std::string> SFIptables::RemovalPass::withVerb(const char* verb, const SFDefaultDropLine& line) const
{
    std::vector<std::string> words{verb, chain};
    words.insert(words.end(), line.words.begin(), line.words.end());
    return words;
}

void SFIptables::RemovalPass::forget(size_t i)
{
    all.erase(all.begin() + static_cast<long>(i));
    unsure.erase(unsure.begin() + static_cast<long>(i));
    --to;
    for (RecordedCatchAll& unit : units) {
        for (size_t* at : {&unit.log, &unit.action}) {
            if (*at == i)
                *at = NONE;
            else if (*at != NONE && *at > i)
                --*at;
        }
    }
}

// Whether iptables answers that no line with the words of this one stands; asked once a key.
bool SFIptables::RemovalPass::answeredAbsent(const SFDefaultDropLine& line, const std::string& key)
{
    std::string reason;
    if (asked.insert(key).second && driver.askIptables(withVerb("-C", line), reason) == Answer::Absent)
        absent.insert(key);
    return absent.count(key) != 0;
}

// Whether the LOG line of a recorded catch-all no listed one stands for is gone: a later copy is
// shown (its line, placed before, would be shown too), or iptables answers that no line with its
// words stands.
bool SFIptables::RemovalPass::logGone(size_t u)
{
    const std::vector<std::string>& listedKeys = catchAlls.listedKeys;
    return units[u].log == NONE ||
           std::find(listedKeys.begin(), listedKeys.end(), catchAlls.recordedKeys[u]) != listedKeys.end() ||
           answeredAbsent(all[units[u].log], catchAlls.recordedKeys[u]);
}

// Deletes a listed line by its words where it is the first copy, else by its number.
SFIptables::ByNumber SFIptables::RemovalPass::deleteListed(const SFDefaultDropLine& line, size_t at, Vouch vouch)
{
    size_t ordinal = 0;
    for (size_t j = 0; j < at; ++j)
        ordinal += !deleted[j] && lines[j].key == lines[at].key ? 1 : 0;
    if (ordinal != 0)
        return driver.deleteListedCopy(input, lines[at].key, ordinal, vouch, failureText);
    const Answer answer = driver.removeIptables(withVerb("-D", line), failureText);
    if (answer == Answer::Absent)
        absent.insert(lines[at].key);
    return answer == Answer::Ran ? ByNumber::Ran : ByNumber::Kept;
}

bool SFIptables::RemovalPass::isListed(const std::string& key) const
{
    return std::any_of(lines.begin(), lines.end(), [&key](const SFListedLine& line) { return line.key == key; });
}

// The line each recorded action stands for: the one behind its LOG line, or, a catch-all whose
// LOG line is gone, the one behind a MARK line of its words (a headless catch-all's).
void SFIptables::RemovalPass::matchRecords()
{
    const std::vector<ListedCatchAll> headless = listedCatchAlls(lines, true);
    std::set<std::string> markKeys;
    for (const SFDefaultDropLine& line : all) {
        if (line.kind == SFDefaultDropLine::MARK)
            markKeys.insert(lineKey(line.words));
    }
    const std::vector<size_t>& shown = catchAlls.shown;
    std::vector<std::string> actionKeys, headlessKeys;
    for (size_t u = 0; u < units.size(); ++u)
        actionKeys.push_back(shown[u] == NONE && units[u].action != NONE ? lineKey(all[units[u].action].words) : "");
    for (const ListedCatchAll& group : headless)
        headlessKeys.push_back(markKeys.count(lines[group.mark].key) != 0 ? lines[group.action].key : "");
    const std::vector<size_t> headlessShown = matchFromEnd(actionKeys, headlessKeys);

    target.assign(units.size(), NONE);
    for (const SFListedLine& line : lines) {
        if (isCatchAllAction(line.key))
            ++room[line.key];
    }
    for (size_t u = 0; u < units.size(); ++u) {
        if (units[u].action == NONE)
            continue;
        const std::string key = lineKey(all[units[u].action].words);
        const ListedCatchAll* group = shown[u] != NONE ? &catchAlls.listed[shown[u]] : nullptr;
        if (group != nullptr && group->action != NONE && lines[group->action].key == key)
            target[u] = group->action;
        else if (group == nullptr && headlessShown[u] != NONE)
            target[u] = headless[headlessShown[u]].action;
        if (target[u] != NONE)
            --room[key];
    }
}

// Ambiguous records left by earlier passes stay only while lines no record explains stand. One
// right behind its LOG record was being deleted: where that LOG line is shown with no line of
// its words behind it, the deletion ran.
void SFIptables::RemovalPass::settleAmbiguous()
{
    for (size_t i = to; haveListing && i-- > from;) {
        if (!all[i].ambiguous)
            continue;
        const std::string key = lineKey(all[i].words);
        const auto unit = std::find_if(units.begin(), units.end(), [i](const RecordedCatchAll& each) {
            return each.log != NONE && each.log + 1 == i;
        });
        const size_t g = unit != units.end() ? catchAlls.shown[static_cast<size_t>(unit - units.begin())] : NONE;
        const ListedCatchAll* group = g != NONE ? &catchAlls.listed[g] : nullptr;
        size_t& left = room[key];
        std::string why;
        if (group != nullptr && (group->action == NONE || lines[group->action].key != key))
            why = "its LOG line stands with no line of its words behind it";
        else if (left == 0 && isListed(key))
            why = "every line with its words stands where a record explains it";
        else if (left == 0 && answeredAbsent(all[i], key))
            why = "iptables answers that no line with its words stands";
        if (why.empty()) {
            left -= left != 0 ? 1 : 0;
            continue;
        }
        driver.log(6, "Forgetting an ambiguous line " + driver.vectorToString(withVerb("-A", all[i])) + ": " + why);
        forget(i);
    }
}

void SFIptables::RemovalPass::deleteActions()
{
    const std::vector<size_t>& shown = catchAlls.shown;
    for (size_t u = 0; u < units.size(); ++u) {
        const size_t a = units[u].action;
        if (a == NONE || a < from || a >= to)
            continue;
        const std::string key = lineKey(all[a].words);
        if (!haveListing || halted || (shown[u] == NONE && !logGone(u))) {
            actionWaits = true;
            continue;
        }
        if (target[u] == NONE && shown[u] == NONE && units[u].log != NONE) {
            driver.log(6, "The line " + driver.vectorToString(withVerb("-A", all[a])) +
                              " is forgotten: its LOG line is gone, and no MARK line of it shows a line behind it "
                              "ours");
            forget(a);
            continue;
        }
        if (target[u] == NONE && room[key] != 0) {
            --room[key];
            driver.log(2, "A line " + driver.vectorToString(withVerb("-A", all[a])) + " stands in " + chain +
                              " where the firewall does not place its own (right behind its LOG line): it may be "
                              "another program's, so it is kept, and reported while the firewall is disabled; "
                              "delete it by hand if it is the firewall's");
            all[a].ambiguous = true;
            continue;
        }
        if (target[u] == NONE) {
            // Not shown at all: only iptables' answer that no such line stands proves it gone.
            if (!isListed(key) && !answeredAbsent(all[a], key)) {
                actionWaits = true;
                continue;
            }
            driver.log(6, "The line " + driver.vectorToString(withVerb("-A", all[a])) +
                              " is not shown behind its LOG line, and no line with its words stands that could be "
                              "it: forgotten");
            forget(a);
            continue;
        }
        // Marked in the state file first: if the process dies before the mark goes, its LOG line
        // no longer shows a line behind it ours.
        all[a].ambiguous = true;
        driver.saveState();
        const ByNumber outcome = deleteListed(all[a], target[u], shown[u] != NONE ? Vouch::Log : Vouch::Mark);
        deleted[target[u]] = outcome == ByNumber::Ran;
        if (outcome == ByNumber::Ran || absent.count(key) != 0) {
            forget(a);
        } else if (outcome == ByNumber::Unknown) {
            unsure[a] = true;
        } else {
            all[a].ambiguous = false;
            actionWaits = true;
        }
        halted = outcome == ByNumber::Moved || outcome == ByNumber::Unknown;
        driver.saveState();
    }
}

// Then the LOG lines whose action is gone, the MARK lines once no action waits, and the fallback
// pair's lines, in the reverse of the order they are placed: the LOG lines before the MARK lines.
void SFIptables::RemovalPass::deleteOtherLines()
{
    kept.assign(all.size(), true);
    for (const SFDefaultDropLine& line : all)
        keys.push_back(lineKey(line.words));
    Staying staying;
    for (size_t i = 0; i < all.size(); ++i) {
        if ((i < from || i >= to) && !all[i].ambiguous)
            ++staying[{all[i].kind, keys[i]}];
    }
    // A LOG line in front of an action that stays shows it ours: it stays with it, its record
    // too (even where iptables answers that no such line stands), so the two stay one catch-all.
    keepsAction.assign(all.size(), false);
    // The listed line each LOG or MARK record stands for. A MARK line is the firewall's by its
    // words, and its copies stand for the records with them as the LOG lines' do, the last ones
    // for the last, so that the one in front of a catch-all that stays stays with it.
    std::vector<std::string> markRecords, markLines;
    for (size_t i = 0; i < all.size(); ++i)
        markRecords.push_back(all[i].kind == SFDefaultDropLine::MARK && !all[i].ambiguous ? keys[i] : "");
    for (size_t j = 0; j < lines.size(); ++j)
        markLines.push_back(isBareMark(lines[j].key) && !deleted[j] ? lines[j].key : "");
    std::vector<size_t> listedAt = matchFromEnd(markRecords, markLines);
    for (size_t u = 0; u < units.size(); ++u) {
        const size_t l = units[u].log;
        if (l != NONE && units[u].action != NONE && !all[units[u].action].ambiguous)
            keepsAction[l] = true;
        if (l != NONE && catchAlls.shown[u] != NONE)
            listedAt[l] = catchAlls.listed[catchAlls.shown[u]].log;
    }
    std::set<std::string> waiting; // words of the LOG lines that stay with their action
    for (size_t i = 0; i < all.size(); ++i) {
        if (keepsAction[i])
            waiting.insert(keys[i]);
    }
    for (const bool logs : {true, false}) {
        for (size_t i = from; i < to; ++i) {
            const SFDefaultDropLine& line = all[i];
            const bool logLine = line.kind == SFDefaultDropLine::LOG;
            if (logLine == logs && !line.ambiguous && !isCatchAllRecord(line) && !halted &&
                !(logLine && keepsAction[i]) && !(line.kind == SFDefaultDropLine::MARK && actionWaits))
                deleteOtherLine(i, staying, waiting, listedAt);
        }
    }
}

void SFIptables::RemovalPass::deleteOtherLine(size_t i, const Staying& staying, const std::set<std::string>& waiting,
                                              const std::vector<size_t>& listedAt)
{
    const SFDefaultDropLine& line = all[i];
    const std::string& key = keys[i];
    const auto stay = staying.find({line.kind, key});
    const size_t stays = stay != staying.end() ? stay->second : 0;
    std::vector<size_t> copies;
    for (size_t j = 0; j < lines.size(); ++j) {
        if (!deleted[j] && lines[j].key == key)
            copies.push_back(j);
    }
    // The fallback pair's lines are inserted on top, where iptables' first copy stands.
    const bool ownPlace = line.kind == SFDefaultDropLine::MARK || line.kind == SFDefaultDropLine::LOG;
    const size_t at = ownPlace ? listedAt[i] : copies.size() > stays ? copies.front() : NONE;
    if (at != NONE) {
        const ByNumber outcome = deleteListed(line, at, Vouch::Words);
        kept[i] = outcome != ByNumber::Ran && absent.count(key) == 0;
        deleted[at] = outcome == ByNumber::Ran;
        halted = outcome == ByNumber::Moved || outcome == ByNumber::Unknown;
    } else if (!copies.empty()) {
        // The copies shown stand for records placed after it: its line would be shown too.
        driver.log(6, "The line " + driver.vectorToString(withVerb("-A", line)) +
                          " is not shown in front of the lines with the same words that stay: forgotten");
        kept[i] = false;
    } else if (stays == 0 && waiting.count(key) == 0) {
        // Not shown, or no listing: its words name no other line of ours.
        kept[i] = driver.removeIptables(withVerb("-D", line), failureText) == Answer::Failed;
    } else {
        kept[i] = !answeredAbsent(line, key);
    }
}

// No line with those words stands: every record of them here is forgotten. The records kept
// go in front of the rest; how many.
size_t SFIptables::RemovalPass::keepWhatStays()
{
    for (const std::string& key : absent)
        driver.log(6, "Forgetting the lines of " + chain + " with the words " + key +
                          ": iptables answers that none exists");
    std::vector<SFDefaultDropLine> front;
    std::vector<SFDefaultDropLine> rest;
    for (size_t i = 0; i < all.size(); ++i) {
        const bool inRange = i >= from && i < to;
        if (inRange && (!kept[i] || (absent.count(keys[i]) != 0 && !unsure[i] && !keepsAction[i])))
            continue;
        (inRange ? front : rest).push_back(std::move(all[i]));
    }
    const size_t count = front.size();
    front.insert(front.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    all = std::move(front);
    return count;
}

SFIptables::ByNumber SFIptables::deleteListedCopy(bool input, const std::string& key, size_t ordinal, Vouch vouch,
                                                  const std::string& failureText)
{
    const char* chain = input ? "INPUT" : "OUTPUT";
    // Right before the deletion, so that another program's change since the pass's listing
    // seldom makes the number name another line.
    SFTableListing before;
    size_t target = NONE;
    if (listTable(before, chain)) {
        const std::vector<SFListedLine>& lines = input ? before.inputLines : before.outputLines;
        size_t seen = 0;
        for (size_t j = 0; j < lines.size(); ++j) {
            if (lines[j].key != key || seen++ != ordinal)
                continue;
            if (vouch == Vouch::Words || (vouch == Vouch::Log ? behindItsLog(lines, j) : behindBareMark(lines, j)))
                target = j;
            break;
        }
    }
    if (target == NONE) {
        ++m_failedCommands;
        log(5, failureText + ": the line " + key + " of " + chain +
                   " is not where the pass's listing showed it; it is deleted at the next pass");
        return ByNumber::Kept;
    }
    const std::string number = std::to_string(target + 1);
    log(6, "Deleting line " + number + " of " + chain + " (" + key +
               "): an earlier line with the same words is not the one that goes");
    // A number names no line that may be absent: only a deletion that ran counts.
    if (removeIptables({"-D", chain, number}, failureText) != Answer::Ran)
        return ByNumber::Kept;

    // Another program may have inserted or deleted lines in front of it in between, and then the
    // number named the line next to it: a listing after the deletion shows which line went, and
    // such a line is put back where it stood.
    const std::vector<SFListedLine>& was = input ? before.inputLines : before.outputLines;
    SFTableListing after;
    std::vector<std::pair<size_t, size_t>> gone;
    if (!listTable(after, chain) || !linesGone(was, input ? after.inputLines : after.outputLines, gone) ||
        gone.empty()) {
        ++m_failedCommands;
        log(2, failureText + ": which line the deletion of line " + number + " of " + chain +
                   " took cannot be told; the line " + key + " is kept as one that may be the firewall's");
        return ByNumber::Unknown;
    }
    // Where another program deleted lines too, which one the deletion took cannot be told: the
    // lines gone are named, none is put back, and the line stays one that may be the firewall's.
    if (gone.size() != 1) {
        ++m_failedCommands;
        std::string names;
        for (size_t g = 0; g < gone.size() && g < MAX_NAMED_LINES; ++g)
            names += (g == 0 ? "" : "; ") + was[gone[g].first].key;
        log(2, failureText + ": lines of " + chain + " were deleted while line " + number +
                   " was, so which line that deletion took cannot be told; the line " + key +
                   " is kept as one that may be the firewall's. Lines gone (" + std::to_string(gone.size()) +
                   "): " + names);
        return ByNumber::Unknown;
    }
    const std::pair<size_t, size_t> taken = gone.front();
    // A copy next to the target with only copies between is the same line to iptables.
    if (std::all_of(was.begin() + static_cast<long>(std::min(taken.first, target)),
                    was.begin() + static_cast<long>(std::max(taken.first, target)) + 1,
                    [&key](const SFListedLine& line) { return line.key == key; }))
        return ByNumber::Ran;
    std::vector<std::string> putBack{"-I", chain, std::to_string(taken.second + 1)};
    putBack.insert(putBack.end(), was[taken.first].words.begin(), was[taken.first].words.end());
    ++m_failedCommands;
    log(2, "Deleting line " + number + " of " + chain + " took another line, which another program's change had "
                                                         "moved there; putting it back: " + vectorToString(putBack));
    std::string reason;
    if (askIptables(putBack, reason) == Answer::Ran)
        return ByNumber::Moved;
    // Without the line right in front of it, nothing would show the line the firewall's any more.
    const bool vouching = taken.first + 1 == target;
    log(2, "Putting back a line of " + std::string(chain) + " failed: " + reason +
               (vouching ? "; the line " + key + " behind it is kept as one that may be the firewall's" : ""));
    return vouching ? ByNumber::Unknown : ByNumber::Moved;
}

size_t SFIptables::adoptListedLines(bool input, const std::vector<SFListedLine>& lines)
{
    std::vector<SFDefaultDropLine>& all = input ? m_inputDefaultDropLines : m_outputDefaultDropLines;
    // The catch-alls no record stands for are the first ones with their LOG line's words: the
    // recorded ones stand for the last.
    const CatchAlls catchAlls = matchCatchAlls(all, lines);
    const std::vector<ListedCatchAll>& groups = catchAlls.listed;
    std::vector<bool> recorded(groups.size(), false);
    for (size_t match : catchAlls.shown) {
        if (match != NONE)
            recorded[match] = true;
    }
    // A MARK line is the firewall's by its words: one in front of a catch-all is recorded where
    // no MARK record with its words is left to stand for it.
    std::map<std::string, size_t> marks;
    for (const SFDefaultDropLine& line : all) {
        if (line.kind == SFDefaultDropLine::MARK)
            ++marks[lineKey(line.words)];
    }
    std::vector<SFDefaultDropLine> found;
    for (size_t g = 0; g < groups.size(); ++g) {
        std::vector<SFDefaultDropLine> catchAll;
        if (groups[g].mark != NONE) {
            size_t& left = marks[lines[groups[g].mark].key];
            if (left == 0)
                catchAll.push_back({SFDefaultDropLine::MARK, lines[groups[g].mark].words});
            else
                --left;
        }
        if (!recorded[g]) {
            catchAll.push_back({SFDefaultDropLine::LOG, lines[groups[g].log].words});
            if (groups[g].action != NONE)
                catchAll.push_back({SFDefaultDropLine::ACTION, lines[groups[g].action].words});
        }
        if (catchAll.empty())
            continue;
        const auto recordableLine = [](const SFDefaultDropLine& line) { return recordable(line.words); };
        if (!std::all_of(catchAll.begin(), catchAll.end(), recordableLine)) {
            log(3, std::string("A catch-all of the firewall in ") + (input ? "INPUT" : "OUTPUT") +
                       " that no record names cannot be recorded, so it is not removed: " + catchAlls.listedKeys[g]);
            continue;
        }
        found.insert(found.end(), catchAll.begin(), catchAll.end());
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
