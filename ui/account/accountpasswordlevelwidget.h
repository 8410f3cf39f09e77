#pragma once

#include <QWidget>

class QLabel;

// The strength indicator beside a new-password field: a coloured word (weak, normal, strong)
// above a bar whose fill grows with the level. The owner maps the core's strength code to a
// level and decides when the indicator shows.
class AccountPasswordLevelWidget : public QWidget {
    Q_OBJECT

public:
    explicit AccountPasswordLevelWidget(QWidget* parent);

    // 0 weak, 1 normal, any other value strong. The visibility stays as it is.
    void setLevel(int level);

private:
    QLabel* m_bar = nullptr;
    QLabel* m_word = nullptr;
};
