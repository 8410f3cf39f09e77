#pragma once

#include <QComboBox>
#include <QVariant>

// A drop-down whose list always opens right below the box, `popupOffset` pixels lower, and
// which ignores the mouse wheel: turning the wheel over it neither changes the choice nor
// scrolls what surrounds it.
class KXComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit KXComboBox(QWidget* parent = nullptr);

    void setPopupOffset(int px);
    // Makes current every item whose data under `role` equals `value`; the last one wins.
    void setCurrentByData(QVariant value, int role);

    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_popupOffset = 0;
};
