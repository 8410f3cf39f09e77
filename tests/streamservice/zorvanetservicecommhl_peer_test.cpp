/*
 * Runs the client's command builders against golden JSON texts. A table pairs each builder call
 * with the params object it should produce; the test makes each call on its own client, steps it,
 * takes the framed command from the request ring and stores it next to the expected text. All
 * texts then go to one Python process, and the two canonical forms of each pair are compared. The
 * pairing rests on position alone, so the script must answer with one line per text in argument
 * order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "peers/process.h"

using streamtest::CommandClient;

namespace {

// Canonical forms of the texts by python3's json module, one per text ("BAD n" for a text that
// is not JSON).
std::vector<std::string> canonical(const std::vector<std::string>& texts) {
    std::vector<std::string> argv = {peers::python(), peers::scriptDir() + "/json_canon.py"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    peers::Process process;
    // The checks here are EXPECT because gtest's ASSERT macros need a void function. A failed
    // start or a timeout is recorded and whatever was printed is still returned, so the caller's
    // size check has to stop the test.
    EXPECT_TRUE(process.start(argv));
    EXPECT_TRUE(process.waitForOutput("END", 20000));
    std::vector<std::string> lines;
    std::istringstream output(process.output());
    for (std::string line; std::getline(output, line);) {
        if (line != "END") {
            lines.push_back(line);
        }
    }
    return lines;
}

struct Golden {
    const char* what;
    std::function<int(ZORVANETSERVICECOMMHL*)> build;
    const char* params;  // the expected "params" object; the frame around it is added below
};

// Every command goes out framed as {"type":"request","seq":<n>,"params":{...}} behind its
// big-endian comm id; with the serial transport and a fresh client the seq is the first of the
// client's id source (0). Channel numbers below 0 go out as 0.
TEST(NetServiceGoldenCommands, CommandsMatchTheirGoldenTexts) {
    // These arrays are static so that the captureless lambdas below can name them. With count 1 a
    // call sends [2]; with count 2 it sends [2,0].
    static const int32_t channels[] = {2, -3};
    // Playback sends these types in two ways: as the mask 5, where type 1 gives the value 1 and
    // type 3 the value 4, or as the list [1,3].
    static const uint32_t playbackTypes[] = {1, 3};
    static const uint32_t downloadTypes[] = {4, 9};
    static const int32_t resolutions[] = {1, 2};
    static const ZorvaNetServiceShareInfo shares[] = {{"s-1", 7}};
    // The optional arguments do not share one rule for leaving out a key: Play drops zero times
    // and the scale 0/1, Talk drops channel -1, whereas Photo turns -3 into 0, and the greeter
    // drops id 0. Greeter types are a bit mask sent as texts: 3 gives "0" and "1", 2 gives only
    // "1".
    const std::vector<Golden> cases = {
        {"playback, type mask",
         [](ZORVANETSERVICECOMMHL* c) {
             // The 0 before the share arguments selects the mask key; the next case passes 1 and
             // gets event_type instead.
             return c->Playback(channels, 1, 3, playbackTypes, 2, 1700000000, "1/1", 0, nullptr, 0);
         },
         R"({"method":"get","playback":{"client_id":3,"channels":[2],"scale":"1/1",
             "start_time":"1700000000","type":5}})"},
        {"playback, event types",
         [](ZORVANETSERVICECOMMHL* c) {
             return c->Playback(channels, 2, 3, playbackTypes, 2, 5, "1/2", 1, nullptr, 0);
         },
         R"({"method":"get","playback":{"client_id":3,"channels":[2,0],"scale":"1/2",
             "start_time":"5","event_type":[1,3]}})"},
        {"talk without channel",
         [](ZORVANETSERVICECOMMHL* c) { return c->Talk(2, -1, nullptr, 0); },
         R"({"method":"get","talk":{"mode":"aec"}})"},
        {"talk with channel and share",
         [](ZORVANETSERVICECOMMHL* c) { return c->Talk(0, 4, shares, 1); },
         R"({"method":"get","talk":{"mode":"half_duplex","channel":4},
             "extra_data":{"share_info":[{"share_id":"s-1","seq_num":7}]}})"},
        {"download, bare",
         [](ZORVANETSERVICECOMMHL* c) {
             // Null event types, a null range and -1 for the end time and the interval leave their
             // keys out, while media_type is still sent.
             return c->Download(channels, 1, 9, nullptr, 0, 100, -1, 2, -1, "", nullptr, nullptr,
                                0);
         },
         R"({"method":"get","download":{"client_id":9,"channels":[2],"start_time":"100",
             "media_type":2}})"},
        {"download, every key",
         [](ZORVANETSERVICECOMMHL* c) {
             // Event types go out as texts here, unlike the numbers that playback sends.
             return c->Download(channels, 1, 9, downloadTypes, 2, 100, 200, 2, 30, "f7", "0-99",
                                nullptr, 0);
         },
         R"({"method":"get","download":{"client_id":9,"channels":[2],"start_time":"100",
             "end_time":"200","file_id":"f7","event_type":["4","9"],"media_type":2,
             "range":"0-99","interval":"30"}})"},
        {"play, scale only", [](ZORVANETSERVICECOMMHL* c) { return c->Play(0, 0, 1, 2); },
         R"({"method":"do","play":{"scale":"1/2"}})"},
        {"play, times", [](ZORVANETSERVICECOMMHL* c) { return c->Play(10, 20, 0, 1); },
         R"({"method":"do","play":{"start_time":"10","end_time":"20"}})"},
        {"stop", [](ZORVANETSERVICECOMMHL* c) { return c->Stop(); },
         R"({"method":"do","stop":"null"})"},
        {"preview",
         [](ZORVANETSERVICECOMMHL* c) {
             // The -1 adds no resolution name, so the resolutions list comes out shorter than the
             // channels list.
             static const int32_t res[] = {1, -1};
             return c->Preview(channels, res, nullptr, 2, shares, 1);
         },
         R"({"method":"get","preview":{"channels":[2,0],"resolutions":["HD"]},
             "extra_data":{"share_info":[{"share_id":"s-1","seq_num":7}]}})"},
        {"change resolutions",
         [](ZORVANETSERVICECOMMHL* c) { return c->ChangeResolutions(channels, resolutions, 2); },
         R"({"method":"do","change_resolutions":{"channels":[2,0],"resolutions":["HD","THIRD"]}})"},
        {"preview add channels",
         [](ZORVANETSERVICECOMMHL* c) { return c->PreviewAddChannels(channels, nullptr, 2); },
         R"({"method":"do","preview_add_channels":{"channels":[2,0]}})"},
        {"playback add channels",
         [](ZORVANETSERVICECOMMHL* c) { return c->PlaybackAddChannels(channels, 2); },
         R"({"method":"do","playback_add_channels":[2,0]})"},
        {"remove channels", [](ZORVANETSERVICECOMMHL* c) { return c->RemoveChannels(channels, 1); },
         R"({"method":"do","remove_channels":[2]})"},
        {"panorama", [](ZORVANETSERVICECOMMHL* c) { return c->Panorama(channels, 1); },
         R"({"method":"get","panorama":{"channels":[2]}})"},
        {"photo", [](ZORVANETSERVICECOMMHL* c) { return c->Photo(-3, "/a/b.jpg"); },
         R"({"method":"get","photo":{"channel":0,"path":"/a/b.jpg"}})"},
        {"multitrans connect",
         [](ZORVANETSERVICECOMMHL* c) { return c->MultitransConnect("stream9"); },
         R"({"method":"do","vurn_multitrans_connect":{"session_id":"stream9",
             "user_type":"player"}})"},
        {"greeter, both types and id",
         [](ZORVANETSERVICECOMMHL* c) { return c->UploadGreeter(12, 3); },
         R"({"method":"get","upload":{"for":"greeter","types":["0","1"],"id":"12"}})"},
        {"greeter, second type only",
         [](ZORVANETSERVICECOMMHL* c) { return c->UploadGreeter(0, 2); },
         R"({"method":"get","upload":{"for":"greeter","types":["1"]}})"},
        {"face photo", [](ZORVANETSERVICECOMMHL* c) { return c->UploadFacePhoto(5); },
         R"({"method":"get","upload":{"for":"face_photo","types":["5"]}})"},
        {"user audio", [](ZORVANETSERVICECOMMHL* c) { return c->UploadUserAudio(3); },
         R"({"method":"get","upload":{"for":"usr_def_audio","id":"3"}})"},
        {"user audio without id", [](ZORVANETSERVICECOMMHL* c) { return c->UploadUserAudio(0); },
         R"({"method":"get","upload":{"for":"usr_def_audio"}})"},
    };
    // Sent and expected texts alternate: case i has its sent text at 2*i and its golden text at
    // 2*i+1.
    std::vector<std::string> texts;
    for (const Golden& g : cases) {
        SCOPED_TRACE(g.what);
        // A new client for each case keeps the seq at 0, the value written into every expected
        // frame.
        CommandClient c;
        const int id = g.build(c.client.get());
        ASSERT_GT(id, 0);
        c.step();
        uint32_t ringId = 0;
        std::string text;
        ASSERT_TRUE(c.take(&ringId, &text));
        EXPECT_EQ(ringId, static_cast<uint32_t>(id));
        EXPECT_EQ(MBUFFERSYSBufferDataSize(&c.request), 0);
        texts.push_back(text);
        texts.push_back(std::string(R"({"type":"request","seq":0,"params":)") + g.params + "}");
    }
    const std::vector<std::string> forms = canonical(texts);
    // This must stop the test on a mismatch, because the loop below reads index 2*i+1 without a
    // further check.
    ASSERT_EQ(forms.size(), texts.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The prefix check demands that the sent text parsed as JSON; the equality below then
        // carries this over to the golden text, so a typing error in the table fails too.
        EXPECT_EQ(forms[2 * i].rfind("JSON ", 0), 0u) << texts[2 * i];
        EXPECT_EQ(forms[2 * i], forms[2 * i + 1]) << texts[2 * i];
    }
}

}  // namespace
