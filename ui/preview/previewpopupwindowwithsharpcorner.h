#pragma once

#include <QString>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPaintEvent;
class QPushButton;
class QShowEvent;
class QStackedWidget;

// The PTZ dialog's speech bubble: a white frameless popup with a pointed corner that asks for a
// new preset's name or confirms a preset's delete, a PTZ reset or a tour's delete. The dialog
// picks the page and the corner before each showing and reacts to the signals; the popup sends
// nothing to a device. GUI thread only.
class PreviewPopupWindowWithSharpCorner : public QWidget {
    Q_OBJECT

public:
    enum PageIndex {
        kAddPresetPage = 0,
        kDeletePresetPage = 1,
        kResetPage = 2,
        kDeleteTourPage = 3
    };
    // Tip up near the right edge (hangs below its anchor); tip down 100 px from the right edge
    // (stands above its anchor). Other modes paint nothing.
    enum CornerMode { kCornerTopRight = 0, kCornerBottom = 2 };
    static constexpr int kNameChars = 32;

    explicit PreviewPopupWindowWithSharpCorner(QWidget* parent);

    // Shows the page with an empty name; the name page with a number other than -1 starts from
    // the default name of that number.
    void setPage(int page, int number);
    void setCornerMode(int mode);
    int cornerMode() const { return m_cornerMode; }

    QStackedWidget* stackedWidgetPopupWindow = nullptr;
    QLabel* labelAddTitle = nullptr;
    QLineEdit* lineEditAddContent = nullptr;
    QPushButton* btnAddSave = nullptr;
    QPushButton* btnAddCancel = nullptr;
    QLabel* labelDeleteTitle = nullptr;
    QLabel* labelDeleteSubTitle = nullptr;
    QPushButton* btnDeleteConfirm = nullptr;
    QPushButton* btnDeleteCancel = nullptr;
    QLabel* labelResetTitle = nullptr;
    QPushButton* btnResetConfirm = nullptr;
    QPushButton* btnResetCancel = nullptr;
    QLabel* labelDeleteTourTitle = nullptr;
    QLabel* labelDeleteTourSubTitle = nullptr;
    QPushButton* btnDeleteTourConfirm = nullptr;
    QPushButton* btnDeleteTourCancel = nullptr;

signals:
    void signalManualCalibrate();
    void signalAddPresetPoint(QString name);
    void signalDeletePresetPoint();
    void signalDeleteTour();

public slots:
    void slotEmitSignalManualCalibrate();
    // Leaves the popup open: the dialog closes it once it accepted the name.
    void slotEmitSignalAddPresetPoint();
    void slotEmitSignalDeletePresetPoint();
    void slotEmitSignalDeleteTour();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();

    int m_cornerMode = kCornerBottom;
};
