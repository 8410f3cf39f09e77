#pragma once

// The arrow keys of the preview page while its PTZ dialog is up: a press turns one step, the
// first auto-repeat of a held key starts a continuous move, later repeats add nothing, and the
// release stops, saying whether the move was continuous. Plain logic over key codes, so it is
// checked without a window.
class PreviewKeyboardPtz {
public:
    // Directions of the PTZ dialog: right, up, left, down, and the stop.
    static constexpr int kRight = 0;
    static constexpr int kUp = 1;
    static constexpr int kLeft = 2;
    static constexpr int kDown = 3;
    static constexpr int kStop = 4;

    struct Command {
        bool send = false;
        int direction = kStop;
        bool continuous = false;
    };

    // The direction of an arrow key (Qt key code), -1 for any other key.
    static int directionOf(int key);
    // What a press of the key asks of the dialog.
    Command press(int key, bool autoRepeat);
    // What a release of the key asks of the dialog.
    Command release(int key, bool autoRepeat);
    bool repeating() const { return m_repeating; }

private:
    bool m_repeating = false;
};
