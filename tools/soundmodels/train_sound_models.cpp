// Regenerates the model text of a built-in sound model:
//   train_sound_models <8000|16000> <output file>
// The training signal of that rate, with its shipped seed, goes through the frame features and
// libsvm's training; the text lands in the output file. Training writes into the current folder,
// so it runs in a temporary folder of its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/soundmodels/sound_training_signal.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <8000|16000> <output file>\n", argv[0]);
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    if (rate != 8000 && rate != 16000) {
        std::fprintf(stderr, "train_sound_models: no training signal for %s Hz\n", argv[1]);
        return 2;
    }
    char* absolute = realpath(".", nullptr);
    std::string output = argv[2];
    if (output.empty() || output[0] != '/') {
        output = std::string(absolute != nullptr ? absolute : ".") + "/" + output;
    }
    std::free(absolute);

    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                         "/zorva-train-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        std::perror("train_sound_models: temporary folder");
        return 1;
    }
    const auto seed = rate == 8000 ? soundmodels::kSeed8k : soundmodels::kSeed16k;
    const int result = soundmodels::trainSoundModel(soundmodels::trainingSignal(rate, seed), output);
    if (chdir("/") != 0 || rmdir(folder.c_str()) != 0) {
        std::perror("train_sound_models: removing the temporary folder");
    }
    if (result != 0) {
        std::fprintf(stderr, "train_sound_models: training or writing %s failed\n", output.c_str());
        return 1;
    }
    std::printf("train_sound_models: %d Hz model written to %s\n", rate, output.c_str());
    return 0;
}
