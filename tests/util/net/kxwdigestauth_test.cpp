/*
 * Checks the digest client code from its parts up to whole answers: parsing a challenge, computing
 * HA1 and the response, and the two entry points that turn a server response into an RTSP or HTTP
 * style answer. Expected hashes are rebuilt with OpenSSL's MD5, so an error in our own MD5 cannot
 * hide itself. Where an answer carries a client nonce, the test reads it back from the answer
 * first and then recomputes the response with it. The client nonce, Base64 and bounded formatting
 * helpers are tested directly at the end.
 */
#include "util/net/kxwdigestauth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/base/kxwclock.h"
#include "util/crypto/kxwpassword.h"

namespace {

// MD5 hex by the TLS library, independent of ours.
std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first and the digits are lower case, so 0x6f becomes
        // "6f". The digests are compared as text, so the letter case matters.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// Returns the 16 digest bytes themselves, not their 32 hex digits, as the session form of HA1
// needs them. The length is passed explicitly because a digest may contain zero bytes.
std::string md5Raw(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// Uses the library's own encoder, so tests built on it show that the scrambled password is what
// gets hashed, not that the scrambling itself is right. The comparison with Python covers that.
std::string scrambled(const std::string& password) {
    char out[64] = {};
    EXPECT_EQ(0, KXWPasswordEncode(password.c_str(), out));
    return out;
}

// The value of "name=" in an unquoted comma-separated answer, or "<absent>".
std::string field(const std::string& answer, const std::string& name) {
    const std::string key = name + "=";
    size_t at = 0;
    while ((at = answer.find(key, at)) != std::string::npos) {
        // The blank before the name keeps "nonce" from matching within "cnonce". Otherwise the
        // search goes on behind the rejected match.
        if (at == 0 || answer[at - 1] == ' ') {
            const size_t start = at + key.size();
            const size_t end = answer.find(',', start);
            std::string value = answer.substr(start, end == std::string::npos ? end : end - start);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        at += key.size();
    }
    // The marker keeps a missing field apart from one written with an empty value: username=""
    // gives an empty string here.
    return "<absent>";
}

// One header line with the expected return value and parameters; a null column means that the
// parsed field must be null.
struct ParseCase {
    const char* text;
    int result;
    const char* realm;
    const char* nonce;
    const char* qop;
    const char* algorithm;
    const char* opaque;
};

// Makes null comparable and printable, since a std::string must not be built from a null pointer.
std::string orAbsent(const char* value) {
    return value == nullptr ? "<absent>" : value;
}

// Some results are easy to get wrong when the parser changes. Of two realms the last one wins. The
// blank after an unquoted abc stays in the value. A quoted value without its closing quote ends at
// the comma and keeps the opening quote. The text inside the quoted domain value must not set
// realm or nonce.
TEST(KxwDigestAuthTest, ParsesChallengeParameters) {
    // Quoted and unquoted values, repeated keys, unknown parameters (whose values may look like
    // keys), the Digest prefix in any case and texts that are not Digest challenges.
    const ParseCase cases[] = {
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", 0, "r", "n", nullptr, nullptr,
         nullptr},
        {"WWW-Authenticate: Digest realm=r,nonce=n,qop=auth,algorithm=MD5,opaque=o", 0, "r", "n",
         "auth", "MD5", "o"},
        {"www-authenticate: digest realm=\"a, b\", nonce=\"x\"", 0, "a, b", "x", nullptr, nullptr,
         nullptr},
        {"WWW-Authenticate: Digest realm=\"one\", realm=\"two\", nonce=n", 0, "two", "n", nullptr,
         nullptr, nullptr},
        {"WWW-Authenticate: Digest domain=\"/ realm=x nonce=y\", stale=FALSE, realm=\"R\", "
         "nonce=\"N\", qop=\"auth,auth-int\"",
         0, "R", "N", "auth,auth-int", nullptr, nullptr},
        {"WWW-Authenticate: Digest realm=\"unclosed, nonce=n", 0, "\"unclosed", "n", nullptr,
         nullptr, nullptr},
        {"WWW-Authenticate: Digest \t realm = \"spaced\" , nonce=abc ", 0, "spaced", "abc ",
         nullptr, nullptr, nullptr},
        {"WWW-Authenticate: Digest cnonce=\"c\", xrealm=\"q\"", 0, nullptr, nullptr, nullptr,
         nullptr, nullptr},
        {"WWW-Authenticate: Digest ", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"WWW-Authenticate: Basic realm=\"r\"", -1, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"Proxy-Authenticate: Digest realm=\"r\"", -1, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const ParseCase& c : cases) {
        // A string literal must not be written to, so the parser gets a copy, which stays in scope
        // until the last field has been compared.
        std::string text = c.text;
        DigestChallenge parsed;
        ASSERT_EQ(c.result, DigestParseChallenge(&text[0], &parsed)) << c.text;
        // The fields are compared for refused texts as well, so a parse that returns -1 must still
        // leave all five null.
        EXPECT_EQ(orAbsent(c.realm), orAbsent(parsed.realm)) << c.text;
        EXPECT_EQ(orAbsent(c.nonce), orAbsent(parsed.nonce)) << c.text;
        EXPECT_EQ(orAbsent(c.qop), orAbsent(parsed.qop)) << c.text;
        EXPECT_EQ(orAbsent(c.algorithm), orAbsent(parsed.algorithm)) << c.text;
        EXPECT_EQ(orAbsent(c.opaque), orAbsent(parsed.opaque)) << c.text;
    }
    DigestChallenge parsed;
    EXPECT_EQ(-1, DigestParseChallenge(nullptr, &parsed));
}

TEST(KxwDigestAuthTest, ReproducesTheRfc2617Example) {
    // The worked example of RFC 2617 section 3.5 gives its printed response.
    char ha1[33];
    // With a null algorithm HA1 is the plain hash of user, realm and password, although a nonce
    // and cnonce are passed. The buffers hold 32 hex digits and the terminator.
    ASSERT_EQ(0, DigestComputeHA1(nullptr, "Mufasa", "testrealm@host.com", "Circle Of Life",
                                  "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", ha1));
    char response[33];
    ASSERT_EQ(
        0, DigestComputeResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b",
                                 "auth", "GET", "/dir/index.html", nullptr, response));
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", response);
}

TEST(KxwDigestAuthTest, SessionFormOnlyForLowerCaseAlgorithm) {
    // "md5-sess" hashes the raw HA1 bytes with nonce and cnonce; "MD5-sess" and "MD5" do not.
    const std::string plain = md5Hex("u:r:p");
    // The inner hash goes in as 16 raw bytes followed by ":n:c", 20 bytes in all. Putting its 32
    // hex digits there would give a different HA1, so this line fixes which reading the code
    // follows.
    const std::string session = md5Hex(md5Raw("u:r:p") + ":n:c");
    const struct {
        const char* algorithm;
        std::string expected;
    } cases[] = {{nullptr, plain}, {"MD5", plain}, {"MD5-sess", plain}, {"md5-sess", session}};
    for (const auto& c : cases) {
        char ha1[33];
        ASSERT_EQ(0, DigestComputeHA1(c.algorithm, "u", "r", "p", "n", "c", ha1));
        EXPECT_EQ(c.expected, ha1) << orAbsent(c.algorithm);
    }
    char ha1[33];
    // A missing user name is refused instead of being hashed as an empty one.
    EXPECT_EQ(-1, DigestComputeHA1(nullptr, nullptr, "r", "p", "n", "c", ha1));
}

TEST(KxwDigestAuthTest, ResponseWithAndWithoutQopAndEntityHash) {
    // Without qop the response skips nc, cnonce and qop; auth-int appends the entity hash to
    // HA2 and is refused without one.
    const std::string ha1 = md5Hex("u:r:p");
    const std::string ha2 = md5Hex("GET:/x");
    char out[33];
    ASSERT_EQ(0, DigestComputeResponse(ha1.c_str(), "n", "00000001", "c", nullptr, "GET", "/x",
                                       nullptr, out));
    EXPECT_EQ(md5Hex(ha1 + ":n:" + ha2), out);
    // An empty qop must behave like a null one, hence the same expected hash as above.
    ASSERT_EQ(
        0, DigestComputeResponse(ha1.c_str(), "n", "00000001", "c", "", "GET", "/x", nullptr, out));
    EXPECT_EQ(md5Hex(ha1 + ":n:" + ha2), out);
    const std::string body = md5Hex("entity");
    ASSERT_EQ(0, DigestComputeResponse(ha1.c_str(), "n", "00000001", "c", "auth-int", "GET", "/x",
                                       body.c_str(), out));
    // The entity hash enters HA2 as hex text after the URI, and the outer hash now also covers nc,
    // cnonce and qop, in that order.
    EXPECT_EQ(md5Hex(ha1 + ":n:00000001:c:auth-int:" + md5Hex("GET:/x:" + body)), out);
    EXPECT_EQ(-1, DigestComputeResponse(ha1.c_str(), "n", "00000001", "c", "auth-int", "GET", "/x",
                                        nullptr, out));
}

TEST(KxwDigestAuthTest, RtspFormWithRealmAndNonceOnlyHasFiveQuotedFields) {
    // The RTSP form of a bare challenge is exactly the five quoted fields, MD5(HA1:nonce:HA2).
    const char response[] =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n"
        "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\"\r\n\r\n";
    char out[512];
    ASSERT_EQ(0, HttpDigestFromChallenge("DESCRIBE", out, sizeof(out), response, "admin", "pw",
                                         "rtsp://10.0.0.2/live"));
    // The nesting shows the order of work: HA1 from the credentials, HA2 from method and URI, then
    // the hash of both around the nonce.
    const std::string expected =
        md5Hex(md5Hex("admin:cam:pw") + ":abc123:" + md5Hex("DESCRIBE:rtsp://10.0.0.2/live"));
    // The whole text is compared, so the order, the quotes and the separators are fixed too, and
    // an extra field would fail the test.
    EXPECT_EQ(
        "username=\"admin\", realm=\"cam\", nonce=\"abc123\", uri=\"rtsp://10.0.0.2/live\", "
        "response=\"" +
            expected + "\"",
        std::string(out));
}

TEST(KxwDigestAuthTest, RtspFormAnswersQopAndOpaque) {
    // With qop and opaque the RTSP form returns them with nc and a quoted cnonce, and the
    // response covers nc, cnonce and qop.
    const char response[] =
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\", "
        "opaque=\"op\"\r\n";
    char out[512];
    ASSERT_EQ(0, HttpDigestFromChallenge("OPTIONS", out, sizeof(out), response, "u", "p", "/a"));
    const std::string answer = out;
    const std::string cnonce = field(answer, "cnonce");
    // Stops here if the client nonce is missing, because the "<absent>" marker has only 8
    // characters.
    ASSERT_EQ(16u, cnonce.size()) << answer;
    EXPECT_EQ("op", field(answer, "opaque"));
    // Searched as raw text because field() strips quotes and could not show that qop and nc are
    // unquoted while cnonce is quoted.
    EXPECT_NE(std::string::npos, answer.find(", qop=auth, nc=00000001, cnonce=\"")) << answer;
    EXPECT_EQ(md5Hex(md5Hex("u:r:p") + ":n:00000001:" + cnonce + ":auth:" + md5Hex("OPTIONS:/a")),
              field(answer, "response"));
}

TEST(KxwDigestAuthTest, EncodedFormLeavesOutAbsentFields) {
    // The HTTP form writes unquoted values, hashes the scrambled password, and leaves out
    // opaque, qop, nc and cnonce when the challenge gave no opaque and no qop.
    const char response[] =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dev\", nonce=\"N1\"\r\n"
        "Content-Length: 0\r\n\r\n";
    char out[1024];
    ASSERT_EQ(0, HttpDigestFromChallengeEncoded("POST", out, sizeof(out), response, "admin", "abc",
                                                "/stok=x/ds"));
    const std::string password = scrambled("abc");
    // Three characters in, 15 out: a short password is lengthened by the scrambling, so the hash
    // input differs from the clear text in length as well.
    ASSERT_EQ(15u, password.size());
    const std::string expected =
        md5Hex(md5Hex("admin:dev:" + password) + ":N1:" + md5Hex("POST:/stok=x/ds"));
    // This form starts with the scheme name "Digest", which the RTSP form leaves to its caller.
    EXPECT_EQ("Digest username=admin, realm=dev, nonce=N1, uri=/stok=x/ds, response=" + expected,
              std::string(out));
    // The C library's printf family commonly writes "(null)" for a null string, which is how an
    // absent parameter would show up if it were formatted anyway.
    EXPECT_EQ(std::string::npos, std::string(out).find("(null)"));
}

TEST(KxwDigestAuthTest, EncodedFormWithAllFields) {
    // opaque, qop, nc and cnonce follow the response in that order; a 20-character password
    // scrambles to 20 characters.
    const char response[] =
        "WWW-Authenticate: Digest realm=\"dev\", qop=\"auth\", nonce=\"N2\", opaque=\"OP\", "
        "algorithm=md5-sess\r\n";
    char out[1024];
    const std::string clear = "01234567890123456789";
    ASSERT_EQ(0, HttpDigestFromChallengeEncoded("GET", out, sizeof(out), response, "user",
                                                clear.c_str(), "/p"));
    const std::string answer = out;
    const std::string cnonce = field(answer, "cnonce");
    // Finding the tail at size minus its own length proves that nothing follows it. The fixed text
    // has 43 characters and the client nonce 16, so it must start 59 characters before the end.
    EXPECT_EQ(answer.find(", opaque=OP, qop=auth, nc=00000001, cnonce=" + cnonce),
              answer.size() - std::string(", opaque=OP, qop=auth, nc=00000001, cnonce=").size() -
                  cnonce.size());
    const std::string password = scrambled(clear);
    ASSERT_EQ(20u, password.size());
    // With md5-sess the client nonce is used twice, once inside HA1 and again in the response
    // below, so both must take the same value.
    const std::string ha1 = md5Hex(md5Raw("user:dev:" + password) + ":N2:" + cnonce);
    EXPECT_EQ(md5Hex(ha1 + ":N2:00000001:" + cnonce + ":auth:" + md5Hex("GET:/p")),
              field(answer, "response"));
}

// The last case has its nonce only on a later header line and in the body. It must still be
// refused, because parameters count only on the challenge line itself.
TEST(KxwDigestAuthTest, RefusalsAndMissingChallenge) {
    // No challenge: 0 with the output untouched. Missing realm or nonce, only auth-int, a Basic
    // challenge alone, null arguments and an output that is too small: -1 and an empty output.
    const struct {
        const char* response;
        int result;
    } cases[] = {
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", 0},
        {"WWW-Authenticate: Digest nonce=\"n\"\r\n", -1},
        {"WWW-Authenticate: Digest realm=\"r\"\r\n", -1},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"\r\n", -1},
        {"WWW-Authenticate: Basic realm=\"r\"\r\n", -1},
        {"WWW-Authenticate: Digest realm=\"r\"\r\nX: nonce=\"late\"\r\n\r\nnonce=body", -1},
    };
    for (const auto& c : cases) {
        for (bool encoded : {false, true}) {
            char out[256];
            // The marker text tells an output that was left alone from one that was emptied, which
            // is the visible difference between result 0 and -1.
            std::strcpy(out, "untouched");
            const int result = encoded ? HttpDigestFromChallengeEncoded("GET", out, sizeof(out),
                                                                        c.response, "u", "p", "/")
                                       : HttpDigestFromChallenge("GET", out, sizeof(out),
                                                                 c.response, "u", "p", "/");
            EXPECT_EQ(c.result, result) << c.response;
            EXPECT_STREQ(c.result == 0 ? "untouched" : "", out) << c.response;
        }
    }
    const char challenge[] = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";
    // Even without the response value the fields exceed 40 bytes in both forms: up to the URI, the
    // HTTP form takes 42 characters and the RTSP form 43. The output must end up empty, not cut
    // off.
    char small[40];
    EXPECT_EQ(
        -1, HttpDigestFromChallengeEncoded("GET", small, sizeof(small), challenge, "u", "p", "/"));
    EXPECT_STREQ("", small);
    EXPECT_EQ(-1, HttpDigestFromChallenge("GET", small, sizeof(small), challenge, "u", "p", "/"));
    EXPECT_STREQ("", small);
    char out[256];
    EXPECT_EQ(-1, HttpDigestFromChallenge(nullptr, out, sizeof(out), challenge, "u", "p", "/"));
    EXPECT_EQ(-1, HttpDigestFromChallenge("GET", nullptr, 256, challenge, "u", "p", "/"));
    // A line end in the URI would begin a new header line, so the whole call is refused. A user
    // name with a line end is instead replaced by an empty one and the call succeeds.
    EXPECT_EQ(-1, HttpDigestFromChallenge("GET", out, sizeof(out), challenge, "u", "p",
                                          "/a\r\nX-Evil: 1"));
}

TEST(KxwDigestAuthTest, PicksTheDigestLineAmongSeveralChallenges) {
    // A Basic challenge before the Digest one does not hide it; lower-case header names work.
    const char response[] =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
        "www-authenticate: Digest realm=\"d\", nonce=\"n\"\r\n\r\n";
    char out[512];
    ASSERT_EQ(0, HttpDigestFromChallenge("GET", out, sizeof(out), response, "u", "p", "/"));
    // Realm "d" shows that the second line was used; "b" would mean the Basic line had been taken.
    EXPECT_EQ("d", field(out, "realm"));
}

TEST(KxwDigestAuthTest, OverlongOrControlCharacterNamesAreDropped) {
    // A 33-character user name or one with a line end is written empty, and a 33-character
    // password is hashed as empty; 32 characters pass.
    const char response[] = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";
    const std::string name32(32, 'u');
    const std::string name33(33, 'u');
    const std::string pw32(32, 'p');
    const std::string pw33(33, 'p');
    const struct {
        // The first two are the arguments; the other two are the name that must appear in the
        // answer and the password that must enter the hash.
        std::string user, password, shownUser, hashedPassword;
    } cases[] = {
        {name32, pw32, name32, pw32},
        {name33, pw32, "", pw32},
        {"a\r\nX: y", "p", "", "p"},
        {"u", pw33, "u", ""},
    };
    for (const auto& c : cases) {
        char out[512];
        ASSERT_EQ(0, HttpDigestFromChallenge("GET", out, sizeof(out), response, c.user.c_str(),
                                             c.password.c_str(), "/"));
        EXPECT_EQ(c.shownUser, field(out, "username"));
        // A dropped name is empty in the hash as well as in the answer, so the two still agree.
        // For the name with a line end HA1 is the hash of ":r:p".
        EXPECT_EQ(md5Hex(md5Hex(c.shownUser + ":r:" + c.hashedPassword) + ":n:" + md5Hex("GET:/")),
                  field(out, "response"));
    }
    char out[512];
    ASSERT_EQ(0, HttpDigestFromChallengeEncoded("GET", out, sizeof(out), response, "u",
                                                pw33.c_str(), "/"));
    // The HTTP form drops the overlong password too: its HA1 covers "u:r:" with nothing after the
    // last colon.
    EXPECT_EQ(md5Hex(md5Hex("u:r:") + ":n:" + md5Hex("GET:/")), field(out, "response"));
}

TEST(KxwDigestAuthTest, ClientNonceShapeAndSecondSeed) {
    // 16 characters alternating letter and digit; two calls in the same second agree.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The nonce depends on the current second, so two calls can be expected to agree only if
        // the clock reads the same before and after them.
        const int64_t before = KXWTime();
        char first[17];
        char second[17];
        DigestMakeClientNonce(first);
        DigestMakeClientNonce(second);
        if (KXWTime() != before) {
            continue;  // a second boundary fell between the calls
        }
        ASSERT_EQ(16u, std::strlen(first));
        for (int i = 0; i < 16; ++i) {
            // Even positions hold a lower-case letter and odd ones a digit, counted from 0.
            if (i % 2 == 0) {
                EXPECT_TRUE(first[i] >= 'a' && first[i] <= 'z') << first;
            } else {
                // The cast is needed because isdigit is undefined for negative values, which a
                // plain char can have.
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i]))) << first;
            }
        }
        EXPECT_STREQ(first, second);
        // The first attempt that stays within one second decides the test. The failure below is
        // reached only when all five attempts crossed a boundary.
        return;
    }
    FAIL() << "no two calls within one second";
}

TEST(KxwDigestAuthTest, Base64EncodeCString) {
    // RFC 4648 vectors with the exact capacity, one byte less, and null arguments.
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"admin:pass", "YWRtaW46cGFzcw=="}};
    for (const auto& c : cases) {
        const int capacity = static_cast<int>(std::strlen(c.encoded)) + 1;
        // Four spare bytes filled with 'x' lie behind the stated capacity. For "foobar" the
        // capacity is 9, eight characters and the terminator, so out[9] must still be 'x' after
        // the call.
        std::vector<char> out(capacity + 4, 'x');
        ASSERT_EQ(0, Base64EncodeCString(c.text, out.data(), capacity)) << c.text;
        EXPECT_STREQ(c.encoded, out.data());
        EXPECT_EQ('x', out[capacity]);
        EXPECT_EQ(-1, Base64EncodeCString(c.text, out.data(), capacity - 1)) << c.text;
        // For the empty text the reduced capacity is 0, which leaves no byte in which an empty
        // string could be stored, so the output is not checked.
        if (capacity > 1) {
            EXPECT_STREQ("", out.data());
        }
    }
    char out[8];
    EXPECT_EQ(-1, Base64EncodeCString(nullptr, out, sizeof(out)));
    EXPECT_EQ(-1, Base64EncodeCString("a", nullptr, 8));
}

TEST(KxwDigestAuthTest, NetClientFormatBounds) {
    // Counts the characters written; a text that needs one byte more than the size fails and
    // leaves an empty output.
    char out[6];
    // Five characters and the terminator fill the 6 bytes exactly; the extra digit in the next
    // call would need a seventh.
    EXPECT_EQ(5, NetClientFormat(out, sizeof(out), "%s-%d", "ab", 12));
    EXPECT_STREQ("ab-12", out);
    EXPECT_EQ(-1, NetClientFormat(out, sizeof(out), "%s-%d", "ab", 123));
    EXPECT_STREQ("", out);
    // A size of 1 has room for the terminator alone, so an empty text succeeds with 0, whereas
    // size 0 fails.
    EXPECT_EQ(0, NetClientFormat(out, 1, "%s", ""));
    EXPECT_EQ(-1, NetClientFormat(out, 0, "x"));
    EXPECT_EQ(-1, NetClientFormat(nullptr, 6, "x"));
}

}  // namespace
