/*
 * Makes the parts that the rows have in common, each label a child of the widget passed in, which
 * then owns it. A thumbnail starts blank and is filled in a second step that takes the picture
 * size from the label, so the label's size must be set first.
 */
#include "ui/kit/kxptzrowlooks.h"

#include <QLabel>
#include <QPixmap>

QLabel* makePresetThumbnail(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("labelPreviewCover"));
    label->setFixedSize(48, 28);
    label->setStyleSheet(
        QStringLiteral("QLabel{\nbackground-color:#4D4D4D;\nborder:1px solid #141414;\n}"));
    return label;
}

void loadPresetThumbnail(QLabel* label, const QString& path) {
    QPixmap picture;
    // Clearing also removes an earlier picture, so a reused label never keeps the snapshot of
    // another preset.
    if (path.isEmpty() || !picture.load(path)) {
        label->clear();
        return;
    }
    // The picture covers the label and the excess is cut off: 640x480 becomes 48x36 in a label 28
    // high.
    label->setPixmap(
        picture.scaled(label->size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
}

QLabel* makePresetNameLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(name, parent);
    label->setObjectName(QStringLiteral("labelName"));
    label->setGeometry(80, 2, 91, 32);
    label->setStyleSheet(
        QStringLiteral("background-color:none;\nfont: 12px;\ncolor: #333333;\nline-height: 16px;"));
    return label;
}

QString ptzRowButtonStyle(const char* normal, const char* hover, const char* pressed,
                          const char* disabled) {
    const QString base = QStringLiteral(":/ZorvaUtility/Resources/");
    // The order of the rules matters: they weigh the same, so the later one wins, and a pressed
    // button under the pointer shows the pressed picture, not the hover one.
    return QStringLiteral(
               "QPushButton{border-image: url(%1);}"
               "QPushButton:hover{border-image: url(%2);}"
               "QPushButton:pressed{border-image: url(%3);}"
               "QPushButton:disabled{border-image: url(%4);}")
        .arg(base + QLatin1String(normal), base + QLatin1String(hover),
             base + QLatin1String(pressed), base + QLatin1String(disabled));
}
