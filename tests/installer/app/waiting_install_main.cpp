// A test installer whose extraction waits, once it has begun, until the file named by
// $ZORVA_TEST_RELEASE exists; it marks the wait with "<that name>.waiting". The test closes the
// progress page meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "installer/app/installapp.h"
#include "installer/app/payload.h"
#include "platform/qt/fontsubstitutes.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    platform::installFontSubstitutes();
    const char* release = getenv("ZORVA_TEST_RELEASE");
    const std::string released = release != nullptr ? release : "";
    theApp.steps.extractSetupFiles = [released]() {
        const std::string waiting = released + ".waiting";
        const int fd = open(waiting.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
        }
        for (int i = 0; i < 6000 && access(released.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ExtractSetupFiles();
    };
    theApp.InitInstance();
    return theApp.ExitInstance();
}
