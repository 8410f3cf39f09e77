/*
 * Lets skinned controls stand in for the plain widgets of a dialog template. The control id is
 * kept as a dynamic Qt property, so any QWidget can carry one, and FindDlgItem searches the
 * parent's direct children for it. AdoptDlgItem builds on that lookup to swap a control in, while
 * PlaceDlgItem needs no template control.
 */
#include "installer/skin/dlgitem.h"

#include <QVariant>
#include <QWidget>

namespace {
const char kIdProperty[] = "dlgItemId";
}  // namespace

void SetDlgItemId(QWidget* control, int id) {
    if (control != nullptr) {
        control->setProperty(kIdProperty, id);
    }
}

int GetDlgItemId(const QWidget* control) {
    if (control == nullptr) {
        return -1;
    }
    // A missing property fails the conversion and gives -1, which keeps an id of 0 distinct from
    // none.
    bool ok = false;
    const int id = control->property(kIdProperty).toInt(&ok);
    return ok ? id : -1;
}

QWidget* FindDlgItem(const QWidget* parent, int id) {
    if (parent == nullptr) {
        return nullptr;
    }
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (GetDlgItemId(child) == id) {
            return child;
        }
    }
    return nullptr;
}

bool AdoptDlgItem(QWidget* control, int id, QWidget* parent, QString* templateText) {
    QWidget* original = FindDlgItem(parent, id);
    // A control that already holds the id is found as its own original; stopping here keeps it
    // from being deleted below.
    if (control == nullptr || original == nullptr || original == control) {
        return false;
    }
    if (templateText != nullptr) {
        const QVariant text = original->property("text");
        *templateText = text.isValid() ? text.toString() : original->windowTitle();
    }
    control->setParent(parent);
    control->setGeometry(original->geometry());
    control->setEnabled(original->isEnabled());
    // stackUnder works between siblings, so the new parent has to be set first and the original
    // must still exist.
    control->stackUnder(original);
    // isHidden tells an explicitly hidden control apart from one that is merely not on screen
    // because its dialog has not been shown yet; isVisible would be false for both.
    control->setVisible(!original->isHidden());
    SetDlgItemId(control, id);
    // Comes last, since the text, geometry and state above are read from it; from here on the id
    // leads to the new control.
    delete original;
    return true;
}

bool PlaceDlgItem(QWidget* control, unsigned style, const QRect& rect, QWidget* parent, int id) {
    if (control == nullptr || parent == nullptr) {
        return false;
    }
    control->setParent(parent);
    control->setGeometry(rect);
    control->setEnabled(!(style & WS_DISABLED));
    control->setVisible(style & WS_VISIBLE);
    SetDlgItemId(control, id);
    return true;
}
