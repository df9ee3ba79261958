/*
 * Acts as iptables for tests over a small in-memory table: respond splits a command line into
 * words, takes the first verb word and the chain after it, and changes chains (user chains by name
 * only), lines (the INPUT and OUTPUT rules as "<chain> <other words>" in order) or the two
 * policies. attach hooks respond and a "-S" listing into a RecordingHelperUtils runner, so the
 * code under test sees status, message and output as from the real tool. An outage or a refused
 * line fails before any parsing, and cut, when set, reshapes every "-S" output.
 */
#include "FakeFilterTable.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

namespace TestSupport {

namespace {

// What iptables writes when the chain or line a command names does not exist.
const FakeFilterTable::Answer kNoSuchLine{1, "iptables: Bad rule (does a matching rule exist in that chain?)."};
const FakeFilterTable::Answer kNoSuchChain{1, "iptables: No chain/target/match by that name."};

FakeFilterTable::Answer noSuchTarget(const std::string& chain)
{
    return {2, "iptables v1.8.9 (nf_tables): Chain '" + chain +
                   "' does not exist\nTry `iptables -h' or 'iptables --help' for more information."};
}

// An empty word is not a number, and any sign fails the digit check, so "-1" or "+2" is taken as
// an ordinary word.
bool isNumber(const std::string& word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(c) != 0; });
}

} // namespace

void FakeFilterTable::attach(RecordingHelperUtils& runner)
{
    using Argv = RecordingHelperUtils::Argv;
    runner.answerFrom([this](const Argv& argv) { return respond(RecordingHelperUtils::line(argv)); });
    // "-S" gives the whole table; "-S INPUT" or "-S OUTPUT" gives that chain's policy line and its
    // rules; any other listing gives empty output.
    runner.outputFrom([this](const Argv& argv) {
        const std::string line = RecordingHelperUtils::line(argv);
        if (line == "-S")
            return answer();
        if (line != "-S INPUT" && line != "-S OUTPUT")
            return std::string();
        // Drops the leading "-S ", so "-S OUTPUT" yields "OUTPUT".
        const std::string chain = line.substr(3);
        std::string text = "-P " + chain + ((chain == "INPUT" ? inputDrop : outputDrop) ? " DROP\n" : " ACCEPT\n");
        for (const std::string& rule : lines)
            if (boost::starts_with(rule, chain + " "))
                text += "-A " + rule + "\n";
        return cut ? cut(text) : text;
    });
}

size_t FakeFilterTable::count(const std::string& line) const
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool FakeFilterTable::remove(const std::string& line)
{
    const auto standing = std::find(lines.begin(), lines.end(), line);
    if (standing == lines.end())
        return false;
    lines.erase(standing);
    return true;
}

FakeFilterTable::Answer FakeFilterTable::respond(const std::string& line)
{
    // An outage is checked first, so refuse is never called during one.
    if (outage)
        return {4, "iptables: unavailable (an outage the test made)"};
    if (refuse && refuse(line))
        return {1, "iptables: failed by the test"};
    std::istringstream in(line);
    const std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    // The verb is the first two-character word from that set, so words in front of it (such as
    // "-w") are kept in the stored rule.
    const auto verb = std::find_if(words.begin(), words.end(), [](const std::string& word) {
        return word.size() == 2 && word[0] == '-' && std::string("NXFLIADCP").find(word[1]) != std::string::npos;
    });
    // With no verb, or nothing after it, the call succeeds and changes nothing.
    if (verb == words.end() || verb + 1 == words.end())
        return {};
    const char op = (*verb)[1];
    const std::string& chain = verb[1];
    if (op == 'N')
        return chains.insert(chain).second ? Answer{} : Answer{1, "iptables: Chain already exists."};
    if (op == 'P') {
        // The policy changes only for INPUT or OUTPUT when a third word is given; any word but
        // "DROP" means ACCEPT.
        if (verb + 2 != words.end() && (chain == "INPUT" || chain == "OUTPUT"))
            (chain == "INPUT" ? inputDrop : outputDrop) = verb[2] == "DROP";
        return {};
    }
    const auto jumpsTo = [&chain](const std::string& kept) { return boost::ends_with(kept, " -j " + chain); };
    if (op == 'X') {
        if (chains.count(chain) == 0)
            return kNoSuchChain;
        // A chain cannot be deleted while any stored line ends in " -j <chain>".
        if (std::any_of(lines.begin(), lines.end(), jumpsTo))
            return {1, "iptables: Too many links."};
        chains.erase(chain);
        return {};
    }
    // Lines of the generation's own chains are not kept: only that their chain exists.
    if (op == 'F' || op == 'L' || (chain != "INPUT" && chain != "OUTPUT"))
        return chains.count(chain) != 0 ? Answer{} : kNoSuchChain;
    // The chain's line of that number (from 1), or the end past its last line.
    const auto numbered = [this, &chain](size_t number) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& rule) {
            return boost::starts_with(rule, chain + " ") && --number == 0;
        });
    };
    const bool byNumber = verb + 2 != words.end() && isNumber(verb[2]);
    // Deletion by number applies only when the number is the last word; otherwise the words are
    // matched as a rule.
    if (op == 'D' && verb + 3 == words.end() && byNumber) {
        const auto standing = numbered(std::stoul(verb[2]));
        if (standing == lines.end())
            return {1, "iptables: Index of deletion too big."};
        lines.erase(standing);
        return {};
    }
    // A jump names a chain of the table: iptables refuses one to a chain it does not hold.
    const auto target = std::find(words.begin(), words.end(), "-j");
    // Only "QTZ_" targets must exist as chains; ACCEPT, DROP and the like pass.
    if (target != words.end() && target + 1 != words.end() && boost::starts_with(target[1], "QTZ_") &&
        chains.count(target[1]) == 0)
        return noSuchTarget(target[1]);
    // "-I INPUT 2 -p tcp -j ACCEPT" becomes "INPUT -p tcp -j ACCEPT": the verb, the chain and the
    // line number are left out.
    std::string rule = chain;
    for (auto word = words.begin(); word != words.end(); ++word)
        if (word != verb && word != verb + 1 && !(byNumber && word == verb + 2))
            rule += " " + *word;
    if (op == 'A') {
        lines.push_back(rule);
        return {};
    }
    if (op == 'I') {
        // Without a number the line goes in front of the chain's first line, or at the end if the
        // chain has none; a number past its last line also appends.
        lines.insert(numbered(byNumber ? std::stoul(verb[2]) : 1), rule);
        return {};
    }
    // The rest ("-C", and "-D" with words) needs an exact stored line; "-C" only checks, "-D"
    // removes the first match.
    const auto standing = std::find(lines.begin(), lines.end(), rule);
    if (standing == lines.end())
        return kNoSuchLine;
    if (op == 'D')
        lines.erase(standing);
    return {};
}

std::string FakeFilterTable::listing() const
{
    std::string text;
    // Sorted by name, since chains is a std::set.
    for (const std::string& chain : chains)
        text += "-N " + chain + "\n";
    for (const char* chain : {"INPUT ", "OUTPUT "})
        for (const std::string& rule : lines)
            if (boost::starts_with(rule, chain))
                text += "-A " + rule + "\n";
    return text;
}

std::string FakeFilterTable::answer() const
{
    // FORWARD always reads ACCEPT, as no call changes it.
    const std::string whole = std::string("-P INPUT ") + (inputDrop ? "DROP" : "ACCEPT") + "\n-P FORWARD ACCEPT\n" +
                              "-P OUTPUT " + (outputDrop ? "DROP" : "ACCEPT") + "\n" + listing();
    return cut ? cut(whole) : whole;
}

} // namespace TestSupport
