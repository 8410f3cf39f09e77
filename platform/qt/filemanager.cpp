#include "platform/qt/filemanager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace platform {

namespace {

constexpr int kCallTimeoutMs = 5000;

void openFolder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// The session bus named by the environment as it is now. Qt's own session connection keeps the
// address it saw first, and the desktop (or a test) may have started its bus later.
QDBusConnection sessionBus() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        return QDBusConnection::sessionBus();
    }
    return QDBusConnection::connectToBus(address, QStringLiteral("zorva-file-manager ") + address);
}

}  // namespace

bool showFileInFolder(const QString& filePath) {
    const QFileInfo file(filePath);
    if (filePath.isEmpty() || !file.exists()) {
        return false;
    }
    const QString absolute = file.absoluteFilePath();
    const QString folder = file.absolutePath();
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URL is fully encoded: blanks and other reserved characters as %XX.
    call << QStringList{QString::fromLatin1(QUrl::fromLocalFile(absolute).toEncoded())}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* done) {
                         if (done->isError()) {
                             openFolder(folder);
                         }
                         done->deleteLater();
                     });
    return true;
}

}  // namespace platform
