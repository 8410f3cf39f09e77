#include "installer/skin/pngresource.h"

#include <QByteArray>
#include <QFile>
#include <mutex>

// The pictures are compiled into this static library, whose resource initialiser the linker
// would drop unless something names it.
static void initInstallerResources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(installer); });
}

void InitSkinResources() {
    initInstallerResources();
}

QString PngResourcePath(unsigned short id) {
    return QStringLiteral(":/installer/png/%1.png").arg(id);
}

bool LoadPngImage(QImage* slot, unsigned short id) {
    initInstallerResources();
    if (slot == nullptr) {
        return false;
    }
    QFile file(PngResourcePath(id));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return false;
    }
    *slot = QImage::fromData(bytes, "PNG");
    return true;
}
