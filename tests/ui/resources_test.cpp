// The client's pictures: every row of the table is in the resources at its size, and the
// resource file holds nothing else.
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QSet>
#include <QTextStream>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"

namespace {

TEST(ResourcesTest, EveryTableRowLoadsAtItsSize) {
    // Each row loads from ":/ZorvaUtility/<path>" with the table's width and height.
    initClientResources();
    QFile table(QStringLiteral(ZORVA_UI_PLACEHOLDER_TABLE));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly | QIODevice::Text));
    QSet<QString> listed;
    QTextStream in(&table);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed().isEmpty() || line.startsWith('#')) {
            continue;
        }
        const QStringList fields = line.split('|');
        ASSERT_GE(fields.size(), 4) << line.toStdString();
        const QString path = QStringLiteral(":/ZorvaUtility/") + fields[0].trimmed();
        listed.insert(path);
        QImageReader reader(path);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.width(), fields[1].trimmed().toInt()) << path.toStdString();
        EXPECT_EQ(image.height(), fields[2].trimmed().toInt()) << path.toStdString();
        if (fields[3].trimmed() == QLatin1String("gif")) {
            // An animation keeps the table's frame count and delay (hundredths of a second).
            ASSERT_GE(fields.size(), 7) << line.toStdString();
            int frames = 0;
            int delay = 0;
            for (const QString& option : fields[6].split(' ', Qt::SkipEmptyParts)) {
                if (option.startsWith(QLatin1String("frames="))) {
                    frames = option.mid(7).toInt();
                } else if (option.startsWith(QLatin1String("delay="))) {
                    delay = option.mid(6).toInt();
                }
            }
            EXPECT_EQ(reader.imageCount(), frames) << path.toStdString();
            EXPECT_EQ(reader.nextImageDelay(), delay * 10) << path.toStdString();
        }
    }
    EXPECT_GT(listed.size(), 0);
    // The other way round: no picture in the resources that the table lacks.
    QDirIterator it(QStringLiteral(":/ZorvaUtility"), QDir::Files, QDirIterator::Subdirectories);
    int pictures = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(".png") || path.endsWith(".gif") || path.endsWith(".ico")) {
            ++pictures;
            EXPECT_TRUE(listed.contains(path)) << path.toStdString();
        }
    }
    EXPECT_EQ(pictures, listed.size());
    EXPECT_FALSE(QDir(QStringLiteral(":/Orvessa/Resources")).exists());
}

}  // namespace
