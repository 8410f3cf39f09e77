#pragma once

#include <QString>

#include "ui/kit/kxbasedialog.h"

namespace Ui {
class PlaybackDownloadModeDialog;
}

// Asks for the folder into which a clip is downloaded, before the download starts. OK checks
// the folder's length, creates it with every missing parent and accepts (1); Cancel and the
// close button reject (0). The dialog stores nothing: the caller reads localPath after an
// accepted run. GUI thread only.
class PlaybackDownloadModeDialog : public KXBaseDialog {
    Q_OBJECT

public:
    explicit PlaybackDownloadModeDialog(QWidget* parent);
    ~PlaybackDownloadModeDialog() override;

    QString localPath() const;
    // An empty path keeps the folder the dialog started with.
    void setLocalPath(QString path);

public slots:
    void slotBtnOkClicked();
    void slotBtnCancelClicked();
    void slotBtnChangeLocalPahtClicked();
    void slotLineEditChanged(QString str);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void showPathError(const char* key);

    Ui::PlaybackDownloadModeDialog* m_ui;
};
