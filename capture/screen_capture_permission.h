#pragma once

#include <QString>

#include <functional>

class QWidget;

// True when the program runs from a disk image or a translocated copy.
bool isAppTranslocated();
// Warning box with one accept button and Cancel; true only when the accept button was clicked.
bool confirmWarning(QWidget* parent, QString const& title, QString const& text, QString const& buttonText);

// The system calls of the screen-capture permission gate; tests replace them.
struct ScreenCapturePermissionSteps {
    std::function<bool()> preflight;
    std::function<void()> request;
    // Shows the explanation (title, text, button text); true when the user chose the button.
    std::function<bool(QString const&, QString const&, QString const&)> explain;
    std::function<void()> openSettings;
};

// The gate: true when capturing is allowed now. Asks the system at most once and explains at
// most once per run; `requested` and `explained` are the run's flags.
bool runScreenCapturePermissionGate(bool& requested, bool& explained, ScreenCapturePermissionSteps const& steps);
