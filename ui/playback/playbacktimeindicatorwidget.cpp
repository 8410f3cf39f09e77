/*
 * Shows a column of hour check boxes beside a vertical line, for checking the records of a whole
 * hour at once. A box's index in m_hourBoxes is its hour, and placing, checking and click handling
 * rely on that. The boxes start hidden and disabled: showHours places them and setAllEnabled makes
 * them clickable. setHours is separate and only tells isAllHoursChecked which hours count, so the
 * owner has to keep both in step.
 */
#include "ui/playback/playbacktimeindicatorwidget.h"

#include <QCheckBox>
#include <QFrame>

namespace {

// One literal for every box, spacing as written: a disabled box shows a dot, checked or not.
const char kHourBoxStyle[] =
    "QCheckBox{     font: 12px;     color: #666666;     background: transparent;}     "
    "QCheckBox::indicator{     width: 16px;     height: 16px;}     "
    "QCheckBox::indicator:unchecked {     "
    "image: url(:/ZorvaUtility/Resources/checkbox_uncheck_nor.png);}     "
    "QCheckBox::indicator:unchecked:disabled {     "
    "image: url(:/ZorvaUtility/Resources/Common/time_dot.png);}     "
    "QCheckBox::indicator:checked {     "
    "image: url(:/ZorvaUtility/Resources/checkbox_check_nor.png);}     "
    "QCheckBox::indicator:checked:disabled {     "
    "image: url(:/ZorvaUtility/Resources/Common/time_dot.png);}";

// Guards each index into m_hourBoxes that comes from a caller.
bool isHour(int hour) {
    return hour >= 0 && hour < PlaybackTimeIndicatorWidget::kHourCount;
}

}  // namespace

PlaybackTimeIndicatorWidget::PlaybackTimeIndicatorWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlaybackTimeIndicatorWidget"));
    resize(94, 476);
    setMinimumWidth(50);
    setMaximumWidth(94);
    setFixedHeight(476);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setStyleSheet(
        QStringLiteral("QWidget#PlaybackTimeIndicatorWidget\n{\n\tbackground: transparent;\n}"));
    setWindowTitle(QStringLiteral("PlaybackTimeIndicatorWidget"));

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(20, 15, 1, 453);
    line->setFixedSize(1, 453);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    line->setStyleSheet(QStringLiteral("color: rgb(230, 230, 230);"));

    for (int hour = 0; hour < kHourCount; ++hour) {
        auto* box = new QCheckBox(QStringLiteral("%1:00").arg(hour), this);
        box->setFixedSize(58, 18);
        box->setStyleSheet(QLatin1String(kHourBoxStyle));
        box->hide();
        box->setEnabled(false);
        // clicked, unlike toggled, is not emitted by setChecked, so setAllChecked and
        // setHourChecked do not signal back to the owner.
        connect(box, &QCheckBox::clicked, this, &PlaybackTimeIndicatorWidget::slotCheckboxClicked);
        // Appended in hour order, which makes the index equal the hour.
        m_hourBoxes.append(box);
    }
}

void PlaybackTimeIndicatorWidget::setHours(const QSet<int>& hours) {
    m_hours = hours;
}

void PlaybackTimeIndicatorWidget::showHours(const QMap<int, int>& hourTops) {
    // Hiding all boxes first removes hours that are missing from the new map; their checked state
    // is kept.
    for (QCheckBox* box : qAsConst(m_hourBoxes)) {
        box->hide();
    }
    // QMap walks its keys in ascending order.
    for (auto it = hourTops.cbegin(); it != hourTops.cend(); ++it) {
        if (!isHour(it.key())) {
            continue;
        }
        QCheckBox* box = m_hourBoxes[it.key()];
        // The map's value is a top in pixels: a top of 100 puts the box at y 109.
        box->move(13, it.value() + 9);
        box->show();
        // Boxes are 18 px high, so tops of 100 and 110 overlap by 8 px; raising in ascending order
        // leaves the later hour in front.
        box->raise();
    }
}

void PlaybackTimeIndicatorWidget::setAllEnabled(bool enabled) {
    for (QCheckBox* box : qAsConst(m_hourBoxes)) {
        box->setEnabled(enabled);
    }
}

void PlaybackTimeIndicatorWidget::setAllChecked(bool checked) {
    for (QCheckBox* box : qAsConst(m_hourBoxes)) {
        box->setChecked(checked);
    }
}

void PlaybackTimeIndicatorWidget::setHourChecked(int hour, bool checked) {
    if (isHour(hour)) {
        m_hourBoxes[hour]->setChecked(checked);
    }
}

bool PlaybackTimeIndicatorWidget::isAllHoursChecked() const {
    // Without this check an empty set would pass the loop and count as all checked.
    if (m_hours.isEmpty()) {
        return false;
    }
    for (int hour : m_hours) {
        // An hour without a box counts as unchecked. With hours 8 and 9 set and only 8 checked,
        // the result is false.
        if (!isHour(hour) || !m_hourBoxes[hour]->isChecked()) {
            return false;
        }
    }
    return true;
}

void PlaybackTimeIndicatorWidget::slotCheckboxClicked(bool bChecked) {
    // The slot serves every box, so the sender tells which hour was clicked; indexOf gives -1 for
    // anything that is not one of the boxes.
    const int hour = m_hourBoxes.indexOf(qobject_cast<QCheckBox*>(sender()));
    if (hour >= 0) {
        emit signalSetRecordCheckedInHour(hour, bChecked);
    }
}
