// The installer's entry: the application object, then the install flow and its clean-up.
#include <QApplication>

#include "installer/app/installapp.h"
#include "platform/qt/fontsubstitutes.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The pages' face resolves to the CJK face installed here.
    platform::installFontSubstitutes();
    theApp.InitInstance();
    return theApp.ExitInstance();
}
