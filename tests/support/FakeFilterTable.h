#pragma once

// A small filter table behind a recording runner, for the driver's tests: the user chains, the
// lines of the built-in INPUT and OUTPUT in their order (by their words after the chain, as the
// driver gives them) and the policies of INPUT and OUTPUT, changed by the calls the runner
// records and listed by "-S" (or "-S <chain>") as iptables lists a table. "-A" appends, "-I"
// inserts first (or in front of the line of the number given), "-D" deletes the first line with
// the words given or the line of that number.
// Calls iptables would refuse fail with iptables' own answer (a chain created twice or still
// jumped to; a missing line or chain, which iptables says does not exist), and every call the
// test refuses, or every call at all during an outage, fails with an answer that is no such
// word. One thread.

#include "RecordingHelperUtils.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakeFilterTable {
public:
    using Answer = RecordingHelperUtils::Answer;

    // The runner answers every call as this table; the table outlives the runner's use.
    void attach(RecordingHelperUtils& runner);
    // Runs one command line (the words after the program) and answers as iptables would.
    Answer respond(const std::string& line);
    // Whether iptables would run the line (its answer's status is 0).
    bool run(const std::string& line) { return respond(line).status == 0; }
    // "-N <chain>" lines in sorted order, then "-A INPUT <words>" lines and "-A OUTPUT <words>"
    // lines, each chain's in its order.
    std::string listing() const;
    // What "-S" answers: the three policy lines, then the listing, passed through cut when set
    // (a listing iptables cuts short).
    std::string answer() const;
    // How many lines "<chain> <words>" stand; the first such line taken away (false: none).
    size_t count(const std::string& line) const;
    bool remove(const std::string& line);

    std::set<std::string> chains;
    std::vector<std::string> lines; // "INPUT <words>"
    bool inputDrop = false, outputDrop = false; // the policies of INPUT and OUTPUT
    bool outage = false;              // every call fails
    std::function<bool(const std::string&)> refuse; // lines the test makes fail
    std::function<std::string(const std::string&)> cut;
};

} // namespace TestSupport
