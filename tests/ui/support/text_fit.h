#pragma once

// Finds the texts that a screen cannot show whole: every visible label, button and tab whose
// text, in the widget's own font, is wider than the room the widget gives it. Labels that wrap
// their words are left out (they break the line instead of cutting it), and so are labels that
// show a picture.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace uitest {

struct CutText {
    QString widget;  // the objectName, or the class name when it has none
    QString text;
    int needed = 0;
    int given = 0;
};

// The widest line of a plain text.
inline int widestLine(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    return widest;
}

// What a button draws of its text: "&&" is a literal ampersand, a lone "&" marks the shortcut.
inline QString shownButtonText(const QString& text) {
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

inline QString widgetName(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The width a label paints its text in: the contents rectangle less the margin and, on the
// aligned side, the indent (QLabel's own rule).
inline int labelRoom(const QLabel* label) {
    QRect room = label->contentsRect().adjusted(label->margin(), 0, -label->margin(), 0);
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0) {
        indent = QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('x')) / 2;
    }
    if (indent > 0) {
        const Qt::Alignment align =
            QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft) {
            room.setLeft(room.left() + indent);
        }
        if (align & Qt::AlignRight) {
            room.setRight(room.right() - indent);
        }
    }
    return room.width();
}

inline int labelNeeds(const QLabel* label) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) {
        return widestLine(QFontMetrics(label->font()), label->text());
    }
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    return static_cast<int>(std::ceil(document.idealWidth()));
}

// The width a button leaves its text: the style's contents rectangle (indicator, border and
// padding taken off) less the icon beside the text.
inline int buttonRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button) != nullptr) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(button) != nullptr) {
        element = QStyle::SE_RadioButtonContents;
    } else if (const auto* push = qobject_cast<const QPushButton*>(button)) {
        if (push->isFlat()) {
            option.features |= QStyleOptionButton::Flat;
        }
    } else {
        int room = button->contentsRect().width();
        const auto* tool = qobject_cast<const QToolButton*>(button);
        if (tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon &&
            !button->icon().isNull()) {
            room -= button->iconSize().width() + 4;
        }
        return room;
    }
    int room = button->style()->subElementRect(element, &option, button).width();
    if (element == QStyle::SE_PushButtonContents && !button->icon().isNull()) {
        room -= button->iconSize().width() + 4;
    }
    return room;
}

// Every visible text under `root` (root included) that is wider than its room.
inline std::vector<CutText> cutTexts(QWidget* root) {
    std::vector<CutText> cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible()) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const bool picture =
                !label->pixmap(Qt::ReturnByValue).isNull() || label->movie() != nullptr;
            if (label->text().isEmpty() || label->wordWrap() || picture) {
                continue;
            }
            const int needed = labelNeeds(label);
            const int given = labelRoom(label);
            if (needed > given) {
                cut.push_back({widgetName(label), label->text(), needed, given});
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString shown = shownButtonText(button->text());
            if (shown.isEmpty()) {
                continue;
            }
            const int needed = widestLine(QFontMetrics(button->font()), shown);
            const int given = buttonRoom(button);
            if (needed > given) {
                cut.push_back({widgetName(button), button->text(), needed, given});
            }
        } else if (auto* bar = qobject_cast<QTabBar*>(widget)) {
            const QFontMetrics metrics(bar->font());
            for (int i = 0; i < bar->count(); ++i) {
                if (!bar->isTabVisible(i) || bar->tabText(i).isEmpty()) {
                    continue;
                }
                int given = bar->tabRect(i).width();
                if (!bar->tabIcon(i).isNull()) {
                    given -= bar->iconSize().width() + 4;
                }
                const int needed = widestLine(metrics, shownButtonText(bar->tabText(i)));
                if (needed > given) {
                    cut.push_back({widgetName(bar) + QStringLiteral(" tab %1").arg(i),
                                   bar->tabText(i), needed, given});
                }
            }
        }
    }
    return cut;
}

// For EXPECT_TRUE: no text under `root` is cut; the failure names each widget, its text and the
// width it needs against the width it has.
inline testing::AssertionResult showsEveryTextWhole(QWidget* root) {
    const std::vector<CutText> cut = cutTexts(root);
    if (cut.empty()) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << cut.size() << " text(s) wider than their widget in "
            << widgetName(root).toStdString() << ":";
    for (const CutText& c : cut) {
        failure << "\n  " << c.widget.toStdString() << " \"" << c.text.toStdString() << "\" needs "
                << c.needed << " px, has " << c.given;
    }
    return failure;
}

}  // namespace uitest
