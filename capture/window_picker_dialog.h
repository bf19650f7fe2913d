#pragma once

#include "capture/selection_types.h"
#include "platform/window_list.h"

#include <QDialog>
#include <QList>

#include <functional>

class QLineEdit;
class QListWidget;

// The modal list with which a window capture starts: other programs' windows, a search field and
// a refresh button. The caller reads selectedWindow() after an accepted exec().
class WindowPickerDialog : public QDialog {
public:
    using WindowSource = std::function<QList<MacWindowInfo>()>;

    explicit WindowPickerDialog(QWidget* parent, WindowSource source = kvMacListWindows);

    // The current row's window; an empty candidate when no row is current or the row is no window.
    WindowCandidate selectedWindow() const;

    void reload();
    void applyFilter(QString const& text);
    QList<WindowCandidate> collectWindows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowSource source;
    QList<WindowCandidate> entries;
    QListWidget* windowList = nullptr;
    QLineEdit* searchField = nullptr;
};

// The picker's label: the title, or the owner, or "owner · title" when the title does not start with
// the owner's name.
QString windowPickerLabel(MacWindowInfo const& window);
