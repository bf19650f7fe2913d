#include "app/toolbar_window.h"

#include "app/kavelo_i18n.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>

ToolbarWindow::ToolbarWindow(AppSettings& appSettings)
    : settings(appSettings)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(KaveloI18n::tr("Toolbar", "Kavelo 工具条"));
    auto* layout = new QHBoxLayout(this);
    captureButton = new QPushButton(KaveloI18n::tr("Toolbar", "截图"), this);
    copyLatestButton = new QPushButton(KaveloI18n::tr("Toolbar", "复制最近截图"), this);
    saveLatestButton = new QPushButton(KaveloI18n::tr("Toolbar", "保存最近截图为 PNG"), this);
    copyLatestButton->setEnabled(false);
    saveLatestButton->setEnabled(false);
    layout->addWidget(captureButton);
    layout->addWidget(copyLatestButton);
    layout->addWidget(saveLatestButton);
    connect(captureButton, &QPushButton::clicked, this, [this] { if (actions.onRegionCapture) actions.onRegionCapture(); });
    connect(copyLatestButton, &QPushButton::clicked, this, [this] { if (actions.onCopyLatest) actions.onCopyLatest(); });
    connect(saveLatestButton, &QPushButton::clicked, this, [this] { if (actions.onSaveLatest) actions.onSaveLatest(); });
}

void ToolbarWindow::setActions(ToolbarActions newActions)
{
    actions = std::move(newActions);
}

void ToolbarWindow::setShortcutText(QString const& text)
{
    captureButton->setToolTip(text.isEmpty() ? KaveloI18n::tr("Toolbar", "区域截图")
                                             : KaveloI18n::tr("Toolbar", "区域截图  %1").arg(text));
}

void ToolbarWindow::setLastCaptureSize(QSize) { }

void ToolbarWindow::showAndActivate()
{
    if (isMinimized())
        showNormal();
    else if (isHidden())
        show();
    raise();
    activateWindow();
}

QRect ToolbarWindow::cardRect() const
{
    return frameGeometry();
}

void ToolbarWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (actions.onHideToTray)
        actions.onHideToTray();
}
