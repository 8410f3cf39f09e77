#pragma once

// The lines every benchmark prints for scripts/bench.sh, which gathers them into its closing
// table and judges each against its goal. One line per measure:
//
//   BENCH <name> <value> <goal> <better> [kind=<kind>] [start=<share>]
//   BENCH <name> failed <goal> <better> [kind=<kind>] reason=<text to the end of the line>
//
//   <name>    the measure, lower case with '_' (see measureName)
//   <value>   a finite decimal number (printf's %.4g); anything else (nan, -nan, inf, an empty
//             field) is a failed measure, never a pass
//   <goal>    the number the value is judged against, or "-" for a measure listed unjudged
//   <better>  "higher" when a larger value is better, "lower" when a smaller one is
//   kind=     what the value is: "ratio" (ours / a peer's, the default when the field is left
//             out), "share" (a fraction 0..1 of the work asked, such as pictures shown of those
//             sent) or "absolute" (a figure in the unit its name gives, such as _ms or _cpu)
//   start=    for a ratio whose peer is a program started for the measure: the share (0..1) of
//             the peer's measured time that is the program's own start-up
//   reason=   why the measure could not be taken; the rest of the line, spaces and all
//
// The older form "BENCH <name> <ratio> <goal> higher|lower" is the first line with both
// optional fields left out, and is read as a ratio to a peer. A ratio of exactly 0 means that
// one side measured nothing and is a failed measure too. The harness fails the run when any
// measure with a goal failed or missed it.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace bench {

enum class Kind { Ratio, Share, Absolute };

inline const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Share:
            return "share";
        case Kind::Absolute:
            return "absolute";
        case Kind::Ratio:
            break;
    }
    return "ratio";
}

// What a measure is, apart from its value: enough to print either its value or its failure.
struct Measure {
    std::string name;
    Kind kind = Kind::Ratio;
    std::optional<double> goal;  // none: listed without being judged
    bool higherIsBetter = false;
    // Only for a ratio whose peer is a started program: the share of its time spent starting.
    std::optional<double> peerStartShare;
};

namespace detail {

inline std::string goalText(const Measure& m) {
    if (!m.goal) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.4g", *m.goal);
    return text;
}

// The fields after <better>, with the default kind left out so that old readers see old lines.
inline std::string tail(const Measure& m) {
    std::string text;
    if (m.kind != Kind::Ratio) {
        text += std::string(" kind=") + kindName(m.kind);
    }
    if (m.peerStartShare && std::isfinite(*m.peerStartShare)) {
        char share[32];
        std::snprintf(share, sizeof(share), " start=%.3g", *m.peerStartShare);
        text += share;
    }
    return text;
}

}  // namespace detail

// The line of a measure that could not be taken, with why. The reason is kept on one line.
inline void printFailed(const Measure& m, const std::string& reason) {
    std::string oneLine = reason.empty() ? std::string("no reason given") : reason;
    for (char& c : oneLine) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::printf("BENCH %s failed %s %s%s reason=%s\n", m.name.c_str(), detail::goalText(m).c_str(),
                m.higherIsBetter ? "higher" : "lower", detail::tail(m).c_str(), oneLine.c_str());
    std::fflush(stdout);
}

// The line of a measure taken. A value that is not a finite number, or a ratio of 0 (one side
// measured nothing), is printed as a failed measure instead: it must never be judged a pass.
inline void print(const Measure& m, double value) {
    if (!std::isfinite(value)) {
        printFailed(m, std::string("the figure is not a finite number (") +
                           (std::isnan(value) ? "nan" : "inf") + ")");
        return;
    }
    if (m.kind == Kind::Ratio && value == 0.0) {
        printFailed(m, "a ratio of 0: one side measured nothing");
        return;
    }
    std::printf("BENCH %s %.4g %s %s%s\n", m.name.c_str(), value, detail::goalText(m).c_str(),
                m.higherIsBetter ? "higher" : "lower", detail::tail(m).c_str());
    std::fflush(stdout);
}

// A ratio ours / peer's with a goal; `higher` when a larger ratio is better.
inline void printRatio(const std::string& name, double ratio, double goal, bool higherIsBetter) {
    print({name, Kind::Ratio, goal, higherIsBetter, std::nullopt}, ratio);
}

// A ratio listed without a goal.
inline void printRatio(const std::string& name, double ratio, bool higherIsBetter) {
    print({name, Kind::Ratio, std::nullopt, higherIsBetter, std::nullopt}, ratio);
}

// The ratio of `ours` to `peer` (both durations, or both rates), failed when either side is
// missing: a side that measured nothing (0, negative, not a number) makes no ratio.
inline void printRatioOf(const Measure& m, double ours, double peer) {
    if (!(ours > 0.0) || !std::isfinite(ours)) {
        printFailed(m, "our side measured nothing");
    } else if (!(peer > 0.0) || !std::isfinite(peer)) {
        printFailed(m, "the peer's side measured nothing");
    } else {
        print(m, ours / peer);
    }
}

// A measure's name made of a printed label: lower case, one '_' for each run of other characters.
inline std::string measureName(const std::string& prefix, const std::string& label) {
    std::string name = prefix;
    for (char c : label) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0) {
            name += static_cast<char>(std::tolower(u));
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

}  // namespace bench
