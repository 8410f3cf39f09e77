#pragma once

#include <QString>
#include <QWidget>

#include <memory>

// Declared only: the record's header must come before Qt's, whose `slots` macro renames a
// field of the comm engine.
struct IPCPRESET_s;

class QEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// One row of the PTZ dialog's preset list: the preset's picture and name, and while the pointer
// is over it a rename and a delete button. The rename is typed in place and only Return or
// Enter commits it; the row sends nothing to the device, it reports to the dialog, which
// rebuilds the rows once the device answered. GUI thread only.
class PreviewPresetPointListItemWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kNameChars = 32;

    // The picture path keeps its "/" separators (null: no picture).
    PreviewPresetPointListItemWidget(const IPCPRESET_s* preset, const char* picturePath,
                                     QWidget* parent);
    ~PreviewPresetPointListItemWidget() override;

    void setIndex(int index);
    int index() const { return m_index; }
    IPCPRESET_s presetInfo() const;
    void layoutNameLabel(int width, int height, Qt::Alignment alignment, bool wordWrap,
                         Qt::TextElideMode elideMode);

    QLabel* labelPreviewCover = nullptr;
    QPushButton* btnRename = nullptr;
    QPushButton* btnDelete = nullptr;
    QStackedWidget* stackedWidgetRename = nullptr;
    QLineEdit* lineEditRename = nullptr;
    QLabel* labelName = nullptr;

signals:
    void signalDeletePresetPointToDialog(int iPresetID, int iIndex);
    // The name is valid only during the emission.
    void signalRenamePresetPoint(int iPresetID, const char* presetName);

public slots:
    void slotOnRenameClicked();
    void slotEmitDeletePresetPointSignalToDialog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum Page { kEditPage = 0, kDisplayPage = 1 };

    void buildForm();
    bool editing() const;
    // Display mode with the full name, wrapped, over the whole width.
    void showFullName();

    int m_index = 0;
    QString m_name;
    QString m_picturePath;
    std::unique_ptr<IPCPRESET_s> m_preset;
};
