/*
 * Computes digest answers for each pairing of challenge, password and output form, then compares
 * every response value with one computed by a Python script in a child process. The test loop
 * records our response, a label and a JSON line of the same inputs, and all lines go to the script
 * in one run. Results are matched by position alone, so the three lists have to grow together. The
 * client nonce is made inside the code under test, so it is read back from the answer before it
 * can be handed to Python.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/process.h"
#include "support/peer_process.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/net/kxwdigestauth.h"
#include "util/crypto/kxwpassword.h"

namespace {

// The fields of an answer in either form ("name=value" or "name=\"value\"", comma-separated).
std::string field(const std::string& answer, const std::string& name) {
    const std::string key = name + "=";
    size_t at = answer.find(key);
    // A match counts only at the start or after a blank, so looking for "nonce" skips the tail of
    // "cnonce=". A name that is not found gives an empty string, which is how a missing cnonce
    // reaches the JSON line.
    while (at != std::string::npos && at != 0 && answer[at - 1] != ' ') {
        at = answer.find(key, at + 1);
    }
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + key.size();
    const size_t end = answer.find(',', start);
    // The value ends at the first comma even inside quotes. That suits response and cnonce, the
    // two fields read here, but would cut a realm that contains a comma.
    std::string value = answer.substr(start, end == std::string::npos ? end : end - start);
    if (value.size() >= 2 && value.front() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// A JSON text of plain letters, digits, blanks and the few signs the cases use.
std::string jsonText(const std::string& text) {
    // Nothing is escaped, so a new case must not contain a quote or a backslash.
    return "\"" + text + "\"";
}

// The responses python's hashlib computes for each line of values.
std::vector<std::string> pythonResponses(const std::string& lines) {
    const testenv::ProcessResult result = testenv::runProcess(
        {peers::python(), peers::scriptDir() + "/digest_reference.py", "--batch"}, lines, 30000);
    // EXPECT is used because ASSERT cannot return from a function that has a result. After a
    // failure the list comes back short, and the caller's size check ends the test.
    EXPECT_TRUE(result.started);
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::vector<std::string> responses;
    size_t start = 0;
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        responses.push_back(result.out.substr(start, end - start));
    }
    return responses;
}

TEST(KxwDigestAuthPeerTest, BothFormsAgreeWithHashlib) {
    // For challenges with and without qop, md5-sess in both letter cases, and passwords around
    // the key's length, both forms give the response hashlib computes (the HTTP form over the
    // scrambled password, which python scrambles itself from the key and alphabet).
    const struct {
        // The challenge is the raw header text; the other columns repeat its values for Python,
        // with an empty string for a parameter it lacks. The qop column holds the chosen value, so
        // the offer "auth,auth-int" is listed as "auth".
        const char* challenge;
        const char* realm;
        const char* nonce;
        const char* qop;
        const char* algorithm;
    } challenges[] = {
        {"realm=\"cam\", nonce=\"6f1b\"", "cam", "6f1b", "", ""},
        {"realm=\"IP Camera(C123)\", nonce=\"a1b2c3\", qop=\"auth\", opaque=\"5ccc\"",
         "IP Camera(C123)", "a1b2c3", "auth", ""},
        {"realm=dev, nonce=n0n, algorithm=md5-sess, qop=\"auth,auth-int\"", "dev", "n0n", "auth",
         "md5-sess"},
        {"realm=dev, nonce=n0n, algorithm=MD5-sess", "dev", "n0n", "", "MD5-sess"},
    };
    // The lengths are 0, 3, 15, 19 and 32. A password of 33 characters would be hashed as empty by
    // our side and so could not agree with Python.
    const char* passwords[] = {"", "abc", "Wq7HnTg2XeKd9Mc", "a password of 20 ch",
                               "0123456789abcdef0123456789ABCDEF"};
    const std::string key = KXWGetBuiltinSecret(KXW_SECRET_PASSWORD_SCRAMBLER_KEY);
    const std::string alphabet = KXWPasswordAlphabet();
    std::string lines;
    std::vector<std::string> ours;
    std::vector<std::string> what;
    for (const auto& c : challenges) {
        const std::string response = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest " +
                                     std::string(c.challenge) + "\r\n\r\n";
        for (const char* password : passwords) {
            for (bool encoded : {false, true}) {
                char out[1024];
                const int result =
                    encoded
                        ? HttpDigestFromChallengeEncoded("GET", out, sizeof(out), response.c_str(),
                                                         "admin", password, "/stok=1/ds")
                        : HttpDigestFromChallenge("GET", out, sizeof(out), response.c_str(),
                                                  "admin", password, "/stok=1/ds");
                ASSERT_EQ(0, result) << c.challenge;
                ours.push_back(field(out, "response"));
                what.push_back(std::string(c.challenge) + " / " + password +
                               (encoded ? " (HTTP form)" : ""));
                // The object stays open until the closing brace below, so that the HTTP form can
                // add its two extra fields. The password is sent in clear in both forms.
                lines +=
                    "{\"user\": \"admin\", \"realm\": " + jsonText(c.realm) +
                    ", \"password\": " + jsonText(password) + ", \"nonce\": " + jsonText(c.nonce) +
                    ", \"method\": \"GET\", \"uri\": \"/stok=1/ds\", \"qop\": " + jsonText(c.qop) +
                    ", \"algorithm\": " + jsonText(c.algorithm) +
                    ", \"cnonce\": " + jsonText(field(out, "cnonce"));
                if (encoded) {
                    lines +=
                        ", \"key\": " + jsonText(key) + ", \"alphabet\": " + jsonText(alphabet);
                }
                lines += "}\n";
            }
        }
    }
    const std::vector<std::string> expected = pythonResponses(lines);
    // Four challenges, five passwords and two forms make 40 entries. The sizes must agree before
    // the loop indexes both lists.
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(expected[i], ours[i]) << what[i];
    }
}

}  // namespace
