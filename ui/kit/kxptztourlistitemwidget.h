#pragma once

#include <QWidget>

#include <memory>

// Declared only: the record's header must come before Qt's, whose `slots` macro renames a
// field of the comm engine.
struct KXWPTZTourInfo_s;

class QCheckBox;
class QLabel;
class QPushButton;

// One tour in the PTZ control's tour list: name, preset count and a running mark; the start/stop,
// edit and delete buttons show only while the mouse is over the row.
class KXPTZTourListItemWidget : public QWidget {
    Q_OBJECT

public:
    KXPTZTourListItemWidget(const KXWPTZTourInfo_s* tour, QWidget* parent);
    ~KXPTZTourListItemWidget() override;

    void setIndex(int index) { m_index = index; }

    QLabel* labelName = nullptr;
    QLabel* labelStatus = nullptr;
    QLabel* labelPresetsNum = nullptr;
    QCheckBox* btnStart = nullptr;
    QPushButton* btnModify = nullptr;
    QPushButton* btnDelete = nullptr;

signals:
    void signalDeleteTour(int iTourID, int iIndex);
    void signalOperateTour(int iTourID, bool bStart);
    void signalModifyTour(int iTourID);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private slots:
    void slotEmitOperateTourSignal();
    void slotEmitModifyTourSignal();
    void slotEmitDeleteTourSignal();

private:
    void setButtonsVisible(bool visible);

    std::unique_ptr<KXWPTZTourInfo_s> m_tour;
    int m_index = 0;
};
