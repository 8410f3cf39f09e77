// The client's pictures: every row of the table is in the resources at its size, and the
// resource file holds nothing else; the faces of one control tell its states apart.
#include <QColor>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "tests/ui/client_resources.h"

namespace {

// The table's picture paths, in table order.
QStringList tablePaths() {
    QFile table(QStringLiteral(ZORVA_UI_PLACEHOLDER_TABLE));
    EXPECT_TRUE(table.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList paths;
    QTextStream in(&table);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.trimmed().isEmpty() && !line.startsWith('#')) {
            paths << line.split('|').first().trimmed();
        }
    }
    return paths;
}

// The state words of the pictures' names, each with the state it stands for; a name's other
// words name the control. The normal state has no word of its own.
struct StateWord {
    const char* word;
    const char* state;
};
constexpr StateWord kStateWords[] = {
    {"nor", ""},
    {"normal", ""},
    {"hover", "hover"},
    {"press", "press"},
    {"pressed", "press"},
    {"act", "on"},
    {"active", "on"},
    {"dis", "disabled"},
    {"disa", "disabled"},
    {"disable", "disabled"},
    {"check", "checked"},
    {"checked", "checked"},
    {"uncheck", "unchecked"},
    {"unchecked", "unchecked"},
    {"halfcheck", "half"},
    {"volume", "sound"},
    {"mute", "muted"},
};

struct Face {
    QString control;  // the folder and the words that are no state
    QStringList states;
    bool stateWord = false;
};

Face faceOf(const QString& path) {
    Face face;
    const int slash = path.lastIndexOf('/');
    QString base = path.mid(slash + 1);
    base.truncate(base.lastIndexOf('.'));
    QStringList rest;
    for (const QString& word : base.split(QRegularExpression(QStringLiteral("[_ ]")))) {
        const auto it = std::find_if(std::begin(kStateWords), std::end(kStateWords),
                                     [&](const StateWord& s) { return word == s.word; });
        if (it == std::end(kStateWords)) {
            rest << word;
            continue;
        }
        face.stateWord = true;
        if (*it->state != '\0') {
            face.states << QString::fromLatin1(it->state);
        }
    }
    face.states.sort();
    face.control = path.left(slash + 1) + rest.join('_');
    return face;
}

// The picture over a white form, as a person sees it.
QImage onWhite(const QString& path) {
    const QImage picture(path);
    QImage shown(picture.size(), QImage::Format_RGB32);
    shown.fill(Qt::white);
    QPainter painter(&shown);
    painter.drawImage(0, 0, picture);
    return shown;
}

TEST(ResourcesTest, EveryStatePairOfAControlLooksDifferent) {
    // Two faces of one control in different states (checked and unchecked, on and off, sound
    // and muted, normal, hover, pressed and disabled) never draw the same picture on a form.
    initClientResources();
    // Reading and comparing the pictures is the test's own work: no product code runs below.
    const testenv::OwnWait testTime;
    QMap<QString, std::vector<std::pair<QString, QStringList>>> controls;
    for (const QString& path : tablePaths()) {
        if (!path.endsWith(QLatin1String(".png"))) {
            continue;
        }
        const Face face = faceOf(path);
        if (face.stateWord) {
            controls[face.control].emplace_back(path, face.states);
        }
    }
    int pairs = 0;
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        const auto& faces = it.value();
        for (size_t i = 0; i < faces.size(); ++i) {
            for (size_t j = i + 1; j < faces.size(); ++j) {
                if (faces[i].second == faces[j].second) {
                    continue;  // one state under two names
                }
                ++pairs;
                const QString a = QStringLiteral(":/ZorvaUtility/") + faces[i].first;
                const QString b = QStringLiteral(":/ZorvaUtility/") + faces[j].first;
                EXPECT_NE(onWhite(a), onWhite(b))
                    << faces[i].first.toStdString() << " and " << faces[j].first.toStdString();
            }
        }
    }
    EXPECT_GT(pairs, 100);
}

TEST(ResourcesTest, LayoutFacesNameTheirWindowCount) {
    // The layout buttons and the layout list ("<count>screen_<state>"): two layouts in the same
    // state never look alike, so that the list shows which layout each entry is.
    initClientResources();
    // Reading and comparing the pictures is the test's own work: no product code runs below.
    const testenv::OwnWait testTime;
    const QRegularExpression layout(QStringLiteral("/(\\d+)s(?:c)?reen_([a-z]+)\\.png$"));
    QMap<QString, QStringList> byState;
    for (const QString& path : tablePaths()) {
        const QRegularExpressionMatch m = layout.match(path);
        if (m.hasMatch()) {
            byState[m.captured(2)] << path;
        }
    }
    int pairs = 0;
    for (const QStringList& paths : byState) {
        for (int i = 0; i < paths.size(); ++i) {
            for (int j = i + 1; j < paths.size(); ++j) {
                ++pairs;
                EXPECT_NE(onWhite(QStringLiteral(":/ZorvaUtility/") + paths[i]),
                          onWhite(QStringLiteral(":/ZorvaUtility/") + paths[j]))
                    << paths[i].toStdString() << " and " << paths[j].toStdString();
            }
        }
    }
    EXPECT_GT(pairs, 20);
}

TEST(ResourcesTest, CheckBoxAndRadioFacesShowOnAWhiteForm) {
    // Every face of a check box or a radio button, checked or not, has marks that stand out
    // from the white form it sits on.
    initClientResources();
    int checked = 0;
    for (const QString& path : tablePaths()) {
        const Face face = faceOf(path);
        const bool indicator = face.states.contains(QLatin1String("checked")) ||
                               face.states.contains(QLatin1String("unchecked")) ||
                               face.states.contains(QLatin1String("half"));
        if (!indicator) {
            continue;
        }
        ++checked;
        const QImage shown = onWhite(QStringLiteral(":/ZorvaUtility/") + path);
        int marked = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                marked += QColor(shown.pixel(x, y)).lightness() <= 215 ? 1 : 0;
            }
        }
        EXPECT_GE(marked, shown.width())
            << path.toStdString() << ": " << marked << " marked pixels";
    }
    EXPECT_GE(checked, 20);
}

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
