// The uninstaller's entry: the whole uninstall, nothing shown.
#include <unistd.h>

#include "installer/app/installscope.h"
#include "installer/uninst/uninstall.h"

int main() {
    InitInstallScope(geteuid());
    return Uninstall() == 0 ? 0 : 1;
}
