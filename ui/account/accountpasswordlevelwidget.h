#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The strength indicator beside a new-password field: a coloured word (weak, normal, strong)
// centred above a bar whose fill grows with the level. The owner maps the core's strength code
// to a level and decides when the indicator shows; the widget holds no rule of its own.
class AccountPasswordLevelWidget : public QWidget {
    Q_OBJECT

public:
    explicit AccountPasswordLevelWidget(QWidget* parent);

    // 0 weak, 1 normal, any other value strong. The visibility stays as it is.
    void setLevel(int level);

private:
    QLabel* stImage = nullptr;
    QWidget* layoutWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* stMessage = nullptr;
};
