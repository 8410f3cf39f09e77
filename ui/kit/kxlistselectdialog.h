#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

// A small frameless popup with a column of radio rows: icon rows (a styled button without text,
// reported by its id) or text rows (reported by the text's position). A click hides it and
// reports the row; losing activation hides it without a report. The screen owns it (no
// parent), fills it, fits its height with adjustHeight, places it and shows it with
// showAndActivate. A multiple-choice mode with a select-all box and a done button, and a title
// row, exist for screens that want them. GUI thread only.
class KXListSelectDialog : public QWidget {
    Q_OBJECT

public:
    KXListSelectDialog(int width, int height, QWidget* parent = nullptr);

    void addItems(const QStringList& styleSheets, const QStringList& toolTips,
                  const QList<int>& ids);
    void setItems(const QStringList& styleSheets, const QStringList& toolTips,
                  const QList<int>& ids);
    void addItemTexts(const QStringList& texts);
    void setItemTexts(const QStringList& texts);
    void setMultiSelect(bool multi, const QString& itemStyleSheet);
    void setBottomBarVisible(bool show);
    void adjustHeight(int rows);
    void setCurrentText(const QString& text);
    void setCheckedIndex(int id);
    void setListStyleSheet(const QString& styleSheet);
    // The number of text rows last given, not the number of rows shown.
    int itemCount() const;
    void showAndActivate();

    void setTitle(const QString& text);
    void setTitleVisible(bool show);
    void setTitleStyleSheet(const QString& styleSheet);
    void setBottomStyleSheets(const QString& okStyle, const QString& selectAllStyle);
    void setBottomTexts(const QString& okText, const QString& selectAllText);
    void setMaxSelectCount(int n);
    void setCheckedIndexes(const QList<int>& positions);
    QList<int> checkedIndexes() const;
    void setUserData(const QVariant& data);

    // The list, for screens that style it and for tests that reach its rows.
    QTreeWidget* listWidget() const;
    QAbstractButton* rowButton(int row) const;

signals:
    void signalBtnListClicked(int);
    void signalBtnOKClicked(QVariant variantArgs);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void slotBtnOKClicked();
    void slotBtnSelectAllChange(bool bChecked);
    void slotBtnListClicked(bool bChecked);
    void slotRadioBtnClick(int iId);

private:
    void clearRows();
    void updateSelectAllBox();
    QFrame* makeLine();

    QVariant m_userData;
    QSize m_fixedSize;
    bool m_multiSelect = false;
    QVBoxLayout* m_mainLayout = nullptr;
    QHBoxLayout* m_bottomLayout = nullptr;
    QLabel* m_titleLabel = nullptr;
    QTreeWidget* m_list = nullptr;
    QWidget* m_titleWidget = nullptr;
    QWidget* m_bottomWidget = nullptr;
    QFrame* m_titleLine = nullptr;
    QFrame* m_bottomLine = nullptr;
    QButtonGroup* m_group = nullptr;
    QPushButton* m_okButton = nullptr;
    QCheckBox* m_selectAllBox = nullptr;
    QWidget* m_selectAllHolder = nullptr;
    int m_maxSelectCount = -1;
    int m_selectedCount = 0;
    QString m_itemStyleSheet;
    QStringList m_texts;
};
