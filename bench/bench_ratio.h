#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace bench {

// One line per measure that compares us with a peer, which scripts/bench.sh gathers into its
// closing table: "BENCH <name> <ratio> <goal> higher|lower". The ratio is ours / peer; `higher`
// when a larger ratio is better. A measure without a set goal prints "-" as its goal and is
// listed without being judged.
inline void printRatio(const std::string& name, double ratio, double goal, bool higherIsBetter) {
    std::printf("BENCH %s %.4g %.4g %s\n", name.c_str(), ratio, goal,
                higherIsBetter ? "higher" : "lower");
    std::fflush(stdout);
}

inline void printRatio(const std::string& name, double ratio, bool higherIsBetter) {
    std::printf("BENCH %s %.4g - %s\n", name.c_str(), ratio, higherIsBetter ? "higher" : "lower");
    std::fflush(stdout);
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
