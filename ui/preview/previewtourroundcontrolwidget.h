#pragma once

#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The floating bar of the preview page's tour round: a progress bar with one chunk per page
// and, while expanded, the buttons leave, previous page, stay on this page, next page and full
// screen. Each button reports its code; the page does the rest. GUI thread only.
class PreviewTourRoundControlWidget : public QWidget {
    Q_OBJECT

public:
    enum ButtonType {
        ButtonExit = 0,
        ButtonLastPage = 1,
        ButtonNextPage = 2,
        ButtonSuspend = 3,
        ButtonFullScreen = 4,
    };
    Q_ENUM(ButtonType)

    // The width the progress bar shares among the pages.
    static constexpr int kProgressWidth = 920;
    // How far the bar moves when its buttons fold away.
    static constexpr int kButtonRowHeight = 40;

    explicit PreviewTourRoundControlWidget(QWidget* parent);

    void setPageCount(int count);
    // 1-based.
    void setCurrentPage(int page);
    bool isSuspended() const;
    void clearSuspend();
    void setExpanded(bool expanded);

    QWidget* mainWidget = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* controlWidget = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* btnExit = nullptr;
    QPushButton* btnLastPage = nullptr;
    QCheckBox* btnSuspend = nullptr;
    QPushButton* btnNextPage = nullptr;
    QPushButton* btnFullScreen = nullptr;
    QWidget* progressBarWidget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QProgressBar* progressBarTourRound = nullptr;

signals:
    void signalTourRoundControlButtonClick(PreviewTourRoundControlWidget::ButtonType type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void slotButtonControlClicked();

private:
    void buildForm();
};
