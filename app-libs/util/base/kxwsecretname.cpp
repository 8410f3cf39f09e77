#include "util/base/kxwsecretname.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

enum class Match { Whole, Prefix, Suffix, Anywhere };

struct SecretWord {
    const char* word;
    Match match;
};

// Anywhere: the word is never part of an innocent name. Prefix and Suffix: compounds written in
// one word (authorization, sessionid, apikey). Whole: short words that would otherwise hit
// innocent names (keyword, signal).
constexpr SecretWord kSecretWords[] = {
    {"pass", Match::Anywhere},     {"pwd", Match::Anywhere},
    {"token", Match::Anywhere},    {"secret", Match::Anywhere},
    {"cipher", Match::Anywhere},   {"cookie", Match::Anywhere},
    {"nonce", Match::Anywhere},    {"credential", Match::Anywhere},
    {"auth", Match::Prefix},       {"session", Match::Prefix},
    {"key", Match::Suffix},        {"keys", Match::Suffix},
    {"stok", Match::Whole},        {"sign", Match::Whole},
    {"signature", Match::Whole},   {"vericode", Match::Suffix},
    {"verifycode", Match::Suffix}, {"verificationcode", Match::Suffix},
    {"bindcode", Match::Suffix},   {"smscode", Match::Suffix},
    {"entrustcode", Match::Suffix},
};

bool matches(std::string_view word, const SecretWord& secret) {
    const std::string_view s(secret.word);
    if (word.size() < s.size()) {
        return false;
    }
    switch (secret.match) {
        case Match::Whole:
            return word == s;
        case Match::Prefix:
            return word.substr(0, s.size()) == s;
        case Match::Suffix:
            return word.substr(word.size() - s.size()) == s;
        case Match::Anywhere:
            return word.find(s) != std::string_view::npos;
    }
    return false;
}

bool isSecretWord(std::string_view word) {
    for (const SecretWord& secret : kSecretWords) {
        if (matches(word, secret)) {
            return true;
        }
    }
    return false;
}

// Lower-case words of a name: a new word starts after a separator or a digit run, and where a
// lower-case letter is followed by an upper-case one.
std::vector<std::string> splitWords(std::string_view name) {
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalpha(c)) {
            flush();
            continue;
        }
        if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]))) {
            flush();
        }
        current.push_back(static_cast<char>(std::tolower(c)));
    }
    flush();
    return words;
}

}  // namespace

bool KXWIsSecretName(std::string_view name) {
    // An initialisation vector travels under the bare name "iv"; as a word it would hit
    // innocent names, so only the whole name counts.
    if (name.size() == 2 && std::tolower(static_cast<unsigned char>(name[0])) == 'i' &&
        std::tolower(static_cast<unsigned char>(name[1])) == 'v') {
        return true;
    }
    // A reset or verification code travels under the bare name "code"; as a word it would hit
    // every "error_code", so only the whole name counts.
    if (name.size() == 4) {
        std::string lower;
        for (const char c : name) {
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        if (lower == "code") {
            return true;
        }
    }
    const std::vector<std::string> words = splitWords(name);
    for (size_t i = 0; i < words.size(); ++i) {
        if (isSecretWord(words[i])) {
            return true;
        }
        if (i + 1 < words.size() && isSecretWord(words[i] + words[i + 1])) {
            return true;
        }
    }
    return false;
}
