#pragma once

#include <QWidget>

#include "ui/kit/kxbasewidget.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

// The notice that takes the place of a video wall while the enterprise's cloud security account
// is in arrears. The owner of the project is sent to the cloud platform's official site to
// recharge; a user the project is shared with is told to ask the enterprise's administrator.
// Both may ask the cloud again after a recharge ("点击这里"); the answer comes as a toast.
// GUI thread only.
class InsufficientBalanceWarningWidget : public KXBaseWidget {
    Q_OBJECT

public:
    // How long a recheck may wait for the status: three times the request's own time-out. The
    // device manager sends nothing when the request fails, so without it the overlay would stay
    // and the widget would never be enabled again.
    static constexpr int kRecheckWaitMs = 15000;
    // How long the recheck's answer stays on screen.
    static constexpr int kToastMs = 1500;

    // No parent: the owner's stacked widget adopts it.
    InsufficientBalanceWarningWidget();

    // Shows the owner's line when `owner`, otherwise the shared user's line; the recheck line
    // shows in both.
    void setAdminView(bool owner);

    // The current project's id: the last part of "/currentProjectPath" (empty when the path
    // ends in a comma). False, and `id` left alone, when no path is stored.
    static bool currentProjectId(QString* id);

    // The recheck's time limit, for the owners' checks.
    QTimer* recheckTimer() const { return m_recheckTimer; }

private slots:
    void slotButtonClick();
    void slotGetProjectServiceStatus(int status, int isOwner);
    void slotRecheckTimeOver();

private:
    void buildForm();
    // Ends the waiting state: overlay gone, widget enabled, no longer listening to the manager.
    void endWaiting();

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* verticalWidget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* ownProjectWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* label_2 = nullptr;
    QPushButton* btnWebSize = nullptr;
    QLabel* label_3 = nullptr;
    QWidget* shareProjectWidget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_4 = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label = nullptr;
    QPushButton* btnRetry = nullptr;
    QTimer* m_recheckTimer = nullptr;
    bool m_waiting = false;
};
