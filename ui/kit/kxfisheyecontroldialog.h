#pragma once

#include <QDialog>

class QAction;
class QButtonGroup;
class QFrame;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;

// The small dark popup above a video page's fisheye button: the mounting type in a drop-down and
// the display modes as exclusive icon buttons. It only tells its owner that something was picked;
// the owner reads the choice with currentMode.
class KXFishEyeControlDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kModeButtonCount = 8;

    // `source` tells who opened it (0 preview, 1 playback); it is kept for the owner's sake only.
    KXFishEyeControlDialog(QWidget* parent, int source);

    void currentMode(int* mode, int* subMode) const;
    void clearCurrentMode();
    // Shows the page of a mounting type (0 ceiling, 1 wall, 2 desk) and fits the heights to the
    // buttons placed on it; another type leaves the text and shrinks to no rows.
    void setMountType(int type);
    // Adds the button to the grid at the next cell of two columns and shows it, or removes and
    // hides it.
    void placeModeButton(QWidget* button, QGridLayout* grid, int* count, bool add);

    QFrame* titleWidget = nullptr;
    QLabel* labelTitle = nullptr;
    QPushButton* btnClose = nullptr;
    QToolButton* btnModeSelect = nullptr;
    QStackedWidget* controlBtnStackedWidget = nullptr;
    QGridLayout* topGridLayout = nullptr;
    QGridLayout* wallGridLayout = nullptr;
    QGridLayout* deskGridLayout = nullptr;
    QMenu* modeMenu = nullptr;
    QAction* actionTop = nullptr;
    QAction* actionWall = nullptr;
    QAction* actionDesk = nullptr;
    QRadioButton* modeButtons[kModeButtonCount] = {};

signals:
    void signalFishEyeModeChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void slotModeMenuClick();
    void slotBtnModeClicked(bool bChecked);

private:
    void buildForm();

    // Keeps the eight buttons exclusive once placeModeButton has moved them into the pages.
    QButtonGroup* m_modeGroup = nullptr;
    int m_source = 0;
    int m_mode = -1;
    int m_subMode = -1;
};
