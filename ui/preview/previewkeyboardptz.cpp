#include "ui/preview/previewkeyboardptz.h"

#include <Qt>

int PreviewKeyboardPtz::directionOf(int key) {
    switch (key) {
        case Qt::Key_Right:
            return kRight;
        case Qt::Key_Up:
            return kUp;
        case Qt::Key_Left:
            return kLeft;
        case Qt::Key_Down:
            return kDown;
        default:
            return -1;
    }
}

PreviewKeyboardPtz::Command PreviewKeyboardPtz::press(int key, bool autoRepeat) {
    Command command;
    const int direction = directionOf(key);
    if (direction < 0) {
        return command;
    }
    if (!autoRepeat) {
        command.send = true;
        command.direction = direction;
        return command;
    }
    // Only the first repeat turns the step into a move; the move runs until the release.
    if (!m_repeating) {
        m_repeating = true;
        command.send = true;
        command.direction = direction;
        command.continuous = true;
    }
    return command;
}

PreviewKeyboardPtz::Command PreviewKeyboardPtz::release(int key, bool autoRepeat) {
    Command command;
    // The system sends a release before each repeated press: only the real one stops.
    if (directionOf(key) < 0 || autoRepeat) {
        return command;
    }
    command.send = true;
    command.direction = kStop;
    command.continuous = m_repeating;
    m_repeating = false;
    return command;
}
