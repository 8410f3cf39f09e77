#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

class QLabel;
class QTimer;

// One toast request, kept by value while it waits its turn.
struct KXToastItem {
    QString text;
    // The parent's global rectangle when the toast was asked for.
    QRect parentRect;
    int ms = 0;
    int kind = 0;
    // Used by custom toasts only.
    QString panelStyle;
    QString labelStyle;
    QString iconStyle;
    QString iconPath;
    float ratio = 0.8f;
    // The top-level window the toast shows over.
    QPointer<QWidget> owner;
};

// The process's one toast popup: a short message over a screen that goes away by itself.
// Toasts asked for while one shows wait in a queue; one that repeats the last waiting text is
// dropped.
class KXToastDialog : public QDialog {
    Q_OBJECT

public:
    enum Kind { kSuccess = 0, kError = 1, kWarning = 2, kCustom = 3, kTextOnly = 4 };
    static constexpr float kDefaultRatio = 0.8f;
    // The longest a toast shows while others wait.
    static constexpr int kQueuedMaxMs = 500;
    static constexpr const char* kIconStyle =
        "QLabel{max-height: 16px;max-width: 16px;min-height: 16px;min-width: 16px;}";

    static KXToastDialog* instance();
    // The widget over which toasts without a parent show, and whose screen bounds them all.
    static void setDefaultParent(QWidget* parent);
    static QWidget* defaultParent();

    void setStyle(QString panelStyle, QString labelStyle, QString successIcon, QString errorIcon,
                  QString warningIcon);
    void showText(QWidget* parent, QString text, int ms);
    void showSuccess(QWidget* parent, QString text, int ms);
    void showError(QWidget* parent, QString text, int ms);
    void showWarning(QWidget* parent, QString text, int ms);
    void showWarningAt(QWidget* parent, QString text, float ratio, int ms);
    void showCustom(QWidget* parent, QString text, QString panelStyle, QString labelStyle,
                    QString iconStyle, QString iconPath, float ratio, int ms);
    void showTextOnDefaultParent(QString text, int ms);
    // Keeps the rectangle and the text and fits the sizes, without showing.
    void setTextAndRect(QString text, QRect parentRect);
    void setVerticalRatio(float ratio);
    // A widget's rectangle in global coordinates; a null QRect for a null widget.
    static QRect parentGlobalRect(QWidget* widget);

    void showToast(QWidget* parent, QString text, int ms, int kind, QString panelStyle,
                   QString labelStyle, QString iconStyle, QString iconPath, float ratio);

    QTimer* timer() const { return m_timer; }
    QLabel* textLabel() const { return m_textLabel; }
    QLabel* iconLabel() const { return m_iconLabel; }
    QWidget* panel() const { return m_panel; }
    int queuedCount() const { return m_queue.size(); }
    QString panelStyle() const { return m_panelStyle; }

public slots:
    void slotTimeOut();

protected:
    bool event(QEvent* event) override;

private:
    KXToastDialog();
    void display(const KXToastItem& item);
    void setIconForKind(int kind, const QString& iconPath);
    void applyStyles(const KXToastItem& item);
    void followOwner(QWidget* owner);

    QWidget* m_panel = nullptr;
    QLabel* m_textLabel = nullptr;
    QLabel* m_iconLabel = nullptr;
    QPixmap m_icons[3];
    QTimer* m_timer = nullptr;
    QList<KXToastItem> m_queue;
    QRect m_parentRect;
    float m_ratio = kDefaultRatio;
    QString m_panelStyle;
    QString m_labelStyle;
    QString m_iconStyle;
};
