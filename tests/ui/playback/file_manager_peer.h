#pragma once

// A file manager's bus service on a private session bus (dbus-run-session running
// tests/peers/file_manager_service.py), for the downloads popup's folder button. The bus
// address goes into DBUS_SESSION_BUS_ADDRESS of this process while the peer runs.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "support/peer_process.h"

namespace downloadtest {

class FileManagerPeer {
public:
    // With ownName false the bus runs without anyone owning the file manager's name.
    explicit FileManagerPeer(bool ownName) {
        m_previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QStringList arguments{QStringLiteral("--"),
                              QStringLiteral("/usr/bin/python3"),
                              QStringLiteral(ZORVA_FILE_MANAGER_PEER),
                              QStringLiteral("--address-file"),
                              m_dir.filePath(QStringLiteral("address")),
                              QStringLiteral("--record"),
                              recordPath()};
        if (!ownName) {
            arguments << QStringLiteral("--no-own");
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        m_process.start(QStringLiteral("dbus-run-session"), arguments);
        if (!m_process.waitForStarted(10000)) {
            ADD_FAILURE() << "dbus-run-session did not start";
            return;
        }
        QFile address(m_dir.filePath(QStringLiteral("address")));
        QElapsedTimer timer;
        timer.start();
        while (!address.exists() && timer.elapsed() < 20000 &&
               m_process.state() == QProcess::Running) {
            QTest::qWait(50);
        }
        if (!address.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "the file manager peer did not come up";
            return;
        }
        m_address = address.readAll().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    }
    ~FileManagerPeer() {
        if (m_previous.isNull()) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_previous);
        }
        m_process.closeWriteChannel();
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ready() const { return !m_address.isEmpty(); }
    QString recordPath() const { return m_dir.filePath(QStringLiteral("calls")); }
    // The calls the service answered so far, one per line.
    QStringList calls() const {
        QFile record(recordPath());
        if (!record.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/zorvafmXXXXXX")};
    QProcess m_process;
    QByteArray m_address;
    QByteArray m_previous;
};

}  // namespace downloadtest
