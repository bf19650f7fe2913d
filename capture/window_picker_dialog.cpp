/*
 * Shows a searchable list of windows and hands back the one picked. The constructor builds the
 * widgets and calls reload(), which takes a fresh sorted snapshot into entries and makes a row for
 * each window. A row stores its index into entries, so filtering hides rows instead of removing
 * them and the indexes stay valid. selectedWindow() turns the current row back into its entry.
 */
#include "capture/window_picker_dialog.h"

#include "app/kavelo_i18n.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// Owner "Mail" with title "Inbox" gives "Mail · Inbox", while owner "Mail" with title "Mail -
// Inbox" gives the title alone. The prefix test is case-sensitive, so "mail - Inbox" would still
// get the owner in front.
QString windowPickerLabel(MacWindowInfo const& window)
{
    if (window.title.isEmpty())
        return window.ownerName;
    if (window.ownerName.isEmpty() || window.title.startsWith(window.ownerName, Qt::CaseSensitive))
        return window.title;
    return QStringLiteral("%1 · %2").arg(window.ownerName, window.title);
}

WindowPickerDialog::WindowPickerDialog(QWidget* parent, WindowSource windowSource)
    : QDialog(parent)
    , source(std::move(windowSource))
{
    setWindowTitle(KaveloI18n::tr("WindowPicker", "选择窗口截图"));
    resize(560, 420);

    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(KaveloI18n::tr("WindowPicker", "选择窗口后会将其切到前台，再截取当前可见范围。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* search = new QLineEdit(this);
    search->setPlaceholderText(KaveloI18n::tr("WindowPicker", "搜索窗口标题…"));
    // Key presses reach the search field first, so eventFilter() has to sit on it to pass the
    // navigation keys to the list.
    search->installEventFilter(this);
    searchField = search;
    layout->addWidget(search);
    windowList = new QListWidget(this);
    windowList->setObjectName(QStringLiteral("windowList"));
    layout->addWidget(windowList, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(KaveloI18n::tr("WindowPicker", "截图"));
    buttons->button(QDialogButtonBox::Cancel)->setText(KaveloI18n::tr("WindowPicker", "取消"));
    QPushButton* refresh = buttons->addButton(KaveloI18n::tr("WindowPicker", "刷新"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);

    connect(search, &QLineEdit::textChanged, this, [this](QString const& text) { applyFilter(text); });
    connect(refresh, &QPushButton::clicked, this, [this, search] {
        // Clearing comes first because reload() does not apply the filter: text left in the field
        // would stand above an unfiltered list.
        search->clear();
        reload();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        QListWidgetItem* current = windowList->currentItem();
        // With no current row, or a hidden one, the dialog stays open, so OK cannot return a
        // window that the search has filtered out.
        if (current && !current->isHidden())
            accept();
    });
    connect(windowList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    reload();
}

QList<WindowCandidate> WindowPickerDialog::collectWindows() const
{
    QList<WindowCandidate> windows;
    // An empty source function counts as no windows; calling it would throw
    // std::bad_function_call.
    for (MacWindowInfo const& window : source ? source() : QList<MacWindowInfo>())
        windows.append({window.windowId, windowPickerLabel(window), window.bounds});
    // Sorted before reload() numbers the rows, since those numbers are positions in this order.
    // Windows with equal labels may come in either order.
    std::sort(windows.begin(), windows.end(), [](WindowCandidate const& a, WindowCandidate const& b) {
        return QString::localeAwareCompare(a.label, b.label) < 0;
    });
    return windows;
}

void WindowPickerDialog::reload()
{
    windowList->clear();
    entries = collectWindows();
    if (entries.isEmpty()) {
        auto* item = new QListWidgetItem(
            KaveloI18n::tr("WindowPicker", "没有找到可截图的窗口。请先打开要截图的窗口，再点刷新。"), windowList);
        // Without flags the hint can be neither selected nor activated, and it carries no index
        // for selectedWindow() to read.
        item->setFlags(Qt::NoItemFlags);
        return;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        WindowCandidate const& entry = entries[i];
        // One arg() call: a title of another program may itself contain "%2". X11 sizes are
        // pixels, as everywhere else in the program.
        const QString text = QStringLiteral("%1  ·  %2 × %3 px")
                                 .arg(entry.label, QString::number(entry.bounds.width()),
                                      QString::number(entry.bounds.height()));
        auto* item = new QListWidgetItem(text, windowList);
        item->setData(Qt::UserRole, int(i));
    }
    // The first row starts as current, so OK works without a click.
    windowList->setCurrentRow(0);
}

void WindowPickerDialog::applyFilter(QString const& text)
{
    for (int row = 0; row < windowList->count(); ++row) {
        QListWidgetItem* item = windowList->item(row);
        // The match runs on the whole row text, size included: "800" also finds a window 800
        // pixels wide. Empty text matches every row and shows them all again.
        item->setHidden(!item->text().contains(text, Qt::CaseInsensitive));
    }
    // A hidden row would otherwise remain current and still be returned by selectedWindow().
    // Widening the search later does not bring the old choice back.
    if (QListWidgetItem* current = windowList->currentItem(); current && current->isHidden())
        windowList->setCurrentRow(-1);
}

bool WindowPickerDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Up and Down in the search field move through the matches without leaving it.
    if (watched == searchField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            QCoreApplication::sendEvent(windowList, event);
            // Returning true keeps the search field from handling the same key a second time.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

WindowCandidate WindowPickerDialog::selectedWindow() const
{
    QListWidgetItem* current = windowList->currentItem();
    if (!current)
        return {};
    // The hint row has no index: reading it as 0 would pick the first window.
    bool ok = false;
    const int index = current->data(Qt::UserRole).toInt(&ok);
    if (!ok || index < 0 || index >= entries.size())
        return {};
    return entries[index];
}
