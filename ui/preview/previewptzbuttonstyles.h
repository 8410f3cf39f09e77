/*
 * Holds the style sheets of the PTZ buttons as shared strings, one function for each colour. Each
 * returned sheet is complete, so a caller sets it on the button as it is. The states differ only
 * in colours, which keeps the size of a button unchanged while it is hovered or pressed.
 */
#pragma once

#include <QString>

// The blue, grey and red buttons of the PTZ popups and panels (13 px, 2 px corners, the
// desktop's own font).

inline QString ptzBlueButtonStyle() {
    // The disabled fill is the same blue, #1785E6 being 23,133,230, with an alpha of 50 out of
    // 255, about a fifth.
    return QStringLiteral(
        "QPushButton{font-size:13px;color:#FFFFFF;"
        "background-color:#1785E6;border:none;border-radius:2px;}"
        "QPushButton:hover{background-color:#1476CC;}"
        "QPushButton:pressed{background-color:#0F5999;}"
        "QPushButton:disabled{background-color:rgba(23,133,230,50);}");
}

inline QString ptzGreyButtonStyle() {
    return QStringLiteral(
        "QPushButton{font-size:13px;color:#333333;"
        "background-color:#E6E6E6;border:none;border-radius:2px;}"
        "QPushButton:hover{background-color:#D9D9D9;}"
        "QPushButton:pressed{background-color:#CCCCCC;}"
        "QPushButton:disabled{background-color:#E6E6E6;color:#999999;}");
}

inline QString ptzRedButtonStyle() {
    return QStringLiteral(
        "QPushButton{font-size:13px;color:#FFFFFF;"
        "background-color:#F04C34;border:none;border-radius:2px;}"
        "QPushButton:hover{background-color:#d2331b;}"
        "QPushButton:pressed{background-color:#af2a17;}");
}
