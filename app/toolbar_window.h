#pragma once

#include "app/toolbar_actions.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class AppSettings;
class QPushButton;

// The floating toolbar.
class ToolbarWindow : public QWidget {
public:
    explicit ToolbarWindow(AppSettings& settings);

    void setActions(ToolbarActions actions);
    void setShortcutText(QString const& text);
    void setLastCaptureSize(QSize size);
    void showAndActivate();
    // The card's rectangle in global coordinates: the anchor of the application's toasts.
    QRect cardRect() const;

    QPointer<QPushButton> copyLatestButton;
    QPointer<QPushButton> saveLatestButton;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AppSettings& settings;
    ToolbarActions actions;
    QPushButton* captureButton = nullptr;
};
