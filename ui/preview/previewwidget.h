#pragma once

#include <QStringList>
#include <QWidget>

class InsufficientBalanceWarningWidget;
class QFrame;
class QGridLayout;
class QStackedWidget;
class QVBoxLayout;
class VideoPageWidget;
class ZorvaDeviceTreeWidget;

// Page 0 of the main window: live preview. The device panel (preview mode) sits on the left;
// on the right the video area, which gives way to the balance warning while the enterprise's
// cloud service is in arrears, above the tool bar.
class PreviewWidget : public QWidget {
    Q_OBJECT

public:
    explicit PreviewWidget(QWidget* parent = nullptr);

    // Closes the PTZ dialog; reason 0 to 9 says who asked.
    void closeMotorControlDialog(int iReason);
    void closeFishEyeControl();
    void hideImageSettingDialog();
    // Tours the devices on iWinNum windows, iInterval seconds a round.
    void startGroupTour(const QStringList& listDevId, int iWinNum, int iInterval);

    // Whether the current project's service may be used (false while it is in arrears).
    bool serviceAvailable() const { return m_serviceAvailable; }
    // The stream a window gets unless the user chose one (0 main, 1 sub), by the wall's layout:
    // main for 1 and 4 windows, and for the large first cell of each 8-window page; sub for
    // everything smaller, and while no layout is set.
    static int defaultQualityFor(int layoutIndex, int window);
    int defaultQuality(int window) const;

signals:
    void signalSetPreviewTourRoundMode(bool bOn);
    void signalBackToTourGroupTab();

private slots:
    void slotGetProjectServiceStatus(int available, int isOwner);
    // A region-list load has ended: after a good one on a cloud login the current project's
    // service status is asked for, since nothing else would ever ask and the warning could not
    // appear.
    void slotRegionListLoaded(bool bSuccess);

private:
    void buildForm();

    QGridLayout* gridLayout = nullptr;
    QFrame* deviceListFrame = nullptr;
    ZorvaDeviceTreeWidget* deviceTreeWidget = nullptr;
    QStackedWidget* videoAreaStackedWidget = nullptr;
    QWidget* videoPage = nullptr;
    QVBoxLayout* PlayWidgetLayout = nullptr;
    VideoPageWidget* m_videoPage = nullptr;
    InsufficientBalanceWarningWidget* insufficientBalanceWarningPage = nullptr;
    QWidget* controlMenuWidget = nullptr;
    bool m_serviceAvailable = true;
};
