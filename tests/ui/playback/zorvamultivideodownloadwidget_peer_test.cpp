// The downloads popup's folder button against a file manager's bus service on a private
// session bus: one ShowItems call with the file's encoded URL, and nothing for a file that is
// gone.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/ui/playback/downloadpopup_support.h"
#include "tests/ui/playback/file_manager_peer.h"

namespace {

using downloadtest::feed;
using downloadtest::Parts;
using downloadtest::record;

TEST(DownloadFolderButtonPeerTest, AsksTheFileManagerOnceWithTheEncodedUrl) {
    // A click on a succeeded row's folder button reaches the file manager exactly once, with
    // the file's file:// URL, blanks escaped; with the file gone a click sends nothing.
    downloadtest::Texts texts;
    downloadtest::FileManagerPeer peer(true);
    ASSERT_TRUE(peer.ready());
    QTemporaryDir media(QDir::tempPath() + QStringLiteral("/zorvamediaXXXXXX"));
    ASSERT_TRUE(QDir(media.path()).mkdir(QStringLiteral("my clips")));
    const QString path = media.filePath(QStringLiteral("my clips/clip 1 #2.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    ZorvaMultiVideoDownloadWidget popup;
    Parts parts(popup);
    feed(popup, {record(path, 3, -1, "20240101000000-20240101000100", "", "", "", 2048)});
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QTest::mouseClick(parts.tab(2), Qt::LeftButton);
    parts.view(2)->viewport()->grab();
    const QRect row = parts.view(2)->visualRect(parts.model(2)->index(0, 0));
    const QPoint folder(row.right() - 31 + 8, row.y() + 35);
    QTest::mouseClick(parts.view(2)->viewport(), Qt::LeftButton, Qt::NoModifier, folder);

    QElapsedTimer timer;
    timer.start();
    while (peer.calls().isEmpty() && timer.elapsed() < 10000) {
        QTest::qWait(50);
    }
    QTest::qWait(500);
    const QStringList calls = peer.calls();
    ASSERT_EQ(calls.size(), 1) << calls.join(QLatin1Char('|')).toStdString();
    QString expected = QStringLiteral("file://") + path;
    expected.replace(QLatin1Char(' '), QStringLiteral("%20"));
    expected.replace(QLatin1Char('#'), QStringLiteral("%23"));
    EXPECT_EQ(calls[0], QStringLiteral("ShowItems ") + expected + QLatin1Char('\t'));

    ASSERT_TRUE(QFile::remove(path));
    QTest::mouseClick(parts.view(2)->viewport(), Qt::LeftButton, Qt::NoModifier, folder);
    QTest::qWait(1000);
    EXPECT_EQ(peer.calls().size(), 1);
}

}  // namespace
