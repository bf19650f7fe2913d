/*
 * Builds the settings form, checks and stores what was entered, and reports the result of an
 * update check. The widgets hold the edits until saveAndAccept() runs: it validates the folder,
 * registers the shortcut, then has writeSettings() store the values. A failed write takes back
 * both the stored values and the shortcut, so the two stay in step. The update check runs apart
 * from saving and answers through a callback that may come after the dialog is gone.
 * openSettings(), a method of the application, runs the dialog modally and applies the accepted
 * values to the running program.
 */
#include "app/settings_dialog.h"

#include "app/app_settings.h"
#include "app/global_hotkey.h"
#include "app/kavelo_application.h"
#include "app/kavelo_i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr char kSettingsContext[] = "Settings";
const QString kShownVersion = QStringLiteral(KAVELO_VERSION);

QString settingsText(char const* source)
{
    return KaveloI18n::tr(kSettingsContext, source);
}

// The keys the dialog writes, so that a failed write can be taken back.
const QStringList kWrittenKeys {QStringLiteral("shortcut"), QStringLiteral("startToTray"), QStringLiteral("historyLimit"),
                                QStringLiteral("saveDirectory"), QStringLiteral("language")};

// Qt 6.4's editor has no length limit: it waits a second for up to four combinations. Here the
// first complete combination ends the editing, so the next key press starts a new one.
class SingleCombinationEdit : public QKeySequenceEdit {
public:
    using QKeySequenceEdit::QKeySequenceEdit;

protected:
    // The base class records the key first, then the sequence is cut to its last combination. With
    // Ctrl+K, Ctrl+A recorded, count() is 2 and index 1 keeps Ctrl+A.
    void keyPressEvent(QKeyEvent* event) override
    {
        QKeySequenceEdit::keyPressEvent(event);
        const QKeySequence recorded = keySequence();
        // An empty sequence, as while only modifiers are held, has no last combination: the index
        // would be -1.
        if (!recorded.isEmpty())
            setKeySequence(QKeySequence(recorded[recorded.count() - 1]));
    }
};

// QSettings keeps reporting the first failed write for the object's whole life. A fresh object
// on the same file shares the values still waiting to be written: its sync says whether they are
// on disk now.
bool writtenOnRetry(QSettings const& store)
{
    QSettings retry(store.fileName(), store.format());
    retry.sync();
    return retry.status() == QSettings::NoError;
}

}

// The settings, hotkey and service are kept as pointers and not owned, so they must outlive the
// dialog; the service may be null. The initialisers read through `settings`, so the class must
// declare it before the widgets that use it: members are initialised in declaration order.
SettingsDialog::SettingsDialog(AppSettings& appSettings, GlobalHotkey& globalHotkey, UpdateService* service,
                               QWidget* parent)
    : QDialog(parent)
    , settings(&appSettings)
    , hotkey(&globalHotkey)
    , updateService(service)
    , shortcutEdit(new SingleCombinationEdit(settings->shortcut(), this))
    , startToTrayBox(new QCheckBox(settingsText("启动时隐藏到系统托盘"), this))
    , historyLimitBox(new QSpinBox(this))
    , saveFolderEdit(new QLineEdit(settings->saveDirectory(), this))
    , languageBox(new QComboBox(this))
    , statusLabel(new QLabel(this))
    , versionLabel(new QLabel(kShownVersion, this))
    , updateButton(new QPushButton(settingsText("检查更新"), this))
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(settingsText("Kavelo 设置"));
    setMinimumWidth(520);

    shortcutEdit->setObjectName(QStringLiteral("globalShortcut"));
    shortcutEdit->setToolTip(settingsText("例如 Ctrl+Shift+A，需要包含 Ctrl、Alt 或 Win。"));

    startToTrayBox->setObjectName(QStringLiteral("startToTray"));
    startToTrayBox->setChecked(settings->startToTray());

    historyLimitBox->setObjectName(QStringLiteral("historyLimit"));
    // Set before the value: a spin box starts with the range 0 to 99, which would cut a stored 100
    // to 99.
    historyLimitBox->setRange(5, 100);
    historyLimitBox->setValue(settings->historyLimit());
    historyLimitBox->setSuffix(settingsText(" 张"));

    saveFolderEdit->setObjectName(QStringLiteral("saveDirectory"));
    auto* folderRow = new QWidget(this);
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->addWidget(saveFolderEdit);
    auto* chooseButton = new QPushButton(settingsText("选择…"), folderRow);
    folderLayout->addWidget(chooseButton);

    languageBox->setObjectName(QStringLiteral("language"));
    // The second argument is what gets stored and compared; the visible text can be translated
    // without touching saved settings.
    languageBox->addItem(settingsText("跟随系统"), QStringLiteral("system"));
    languageBox->addItem(settingsText("简体中文"), QStringLiteral("zh_CN"));
    languageBox->addItem(QStringLiteral("English"), QStringLiteral("en_US"));
    // findData() gives -1 for a stored language that is not in the list; max() turns that into 0,
    // the "system" entry.
    languageBox->setCurrentIndex(std::max(0, languageBox->findData(settings->language())));

    versionLabel->setObjectName(QStringLiteral("appVersion"));
    updateButton->setObjectName(QStringLiteral("checkUpdate"));
    updateButton->setEnabled(updateService != nullptr);
    auto* versionRow = new QWidget(this);
    auto* versionLayout = new QHBoxLayout(versionRow);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    versionLayout->addWidget(versionLabel);
    versionLayout->addStretch();
    versionLayout->addWidget(updateButton);

    auto* form = new QFormLayout;
    form->setSpacing(12);
    form->addRow(settingsText("界面语言"), languageBox);
    form->addRow(settingsText("全局截图快捷键"), shortcutEdit);
    form->addRow(settingsText("历史记录数量"), historyLimitBox);
    form->addRow(settingsText("默认保存目录"), folderRow);
    form->addRow(settingsText("当前版本"), versionRow);

    statusLabel->setObjectName(QStringLiteral("shortcutStatus"));
    statusLabel->setWordWrap(true);
    // Error texts from the hotkey also land in this label, and are shown literally even if they
    // contain markup characters.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setText(hotkey->isRegistered() ? settingsText("快捷键已启用，工具条隐藏后仍可截图。") : hotkey->lastError());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(settingsText("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(settingsText("取消"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addLayout(form);
    layout->addWidget(startToTrayBox);
    layout->addWidget(statusLabel);
    layout->addWidget(buttons);

    connect(chooseButton, &QPushButton::clicked, this, [this] { chooseSaveDirectory(); });
    connect(updateButton, &QPushButton::clicked, this, [this] { checkForUpdates(); });
    // The save button does not close the dialog by itself: saveAndAccept() calls accept() only
    // once everything is stored, so an error leaves the entries open for correction.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { saveAndAccept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::chooseSaveDirectory()
{
    const QString folder = QFileDialog::getExistingDirectory(this, settingsText("选择默认保存目录"),
                                                             saveFolderEdit->text(), QFileDialog::ShowDirsOnly);
    // Cancelling the chooser gives an empty string, and the typed folder stays. A chosen folder
    // only fills the field; it is stored on saving.
    if (!folder.isEmpty())
        saveFolderEdit->setText(folder);
}

void SettingsDialog::checkForUpdates()
{
    // A check already under way keeps its own callback, so this click starts nothing and leaves
    // the button as it is.
    if (!updateService || updateService->isChecking())
        return;
    // The button changes before check() is called, so a callback that came at once would still
    // have the last word on its state.
    updateButton->setEnabled(false);
    updateButton->setText(settingsText("检查中…"));
    // The dialog can be closed while the check is under way. The QPointer then reads null and the
    // answer is dropped, where a captured `this` would dangle.
    updateService->check(true, [dialog = QPointer<SettingsDialog>(this)](UpdateService::Info const& info) {
        if (dialog)
            dialog->showUpdateResult(info);
    });
}

void SettingsDialog::showUpdateResult(UpdateService::Info const& info)
{
    // Restored before the outcomes are told apart: each of them opens a box whose exec() blocks
    // until it is closed, and two return right after it.
    updateButton->setEnabled(true);
    updateButton->setText(settingsText("检查更新"));
    if (!info.ok) {
        QMessageBox box(QMessageBox::Warning, settingsText("检查更新"), settingsText("没有连上服务器，请检查网络后重试。"),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    if (!info.updateAvailable) {
        QMessageBox box(QMessageBox::Information, settingsText("检查更新"),
                        settingsText("当前已是最新版本（%1）。").arg(kShownVersion), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::Information, settingsText("发现新版本"),
                    settingsText("发现新版本 %1，当前版本 %2。").arg(info.version, kShownVersion), QMessageBox::NoButton,
                    this);
    // The server's texts are shown as they are, never as markup or live links.
    box.setTextFormat(Qt::PlainText);
    const QString link = updateDownloadLink(info);
    QStringList informative;
    // The note on refused links comes before the server's notes, with a blank line between them
    // when both are present.
    if (hasOnlyRefusedLinks(info))
        informative << refusedLinkText(info.version);
    if (!info.notes.isEmpty())
        informative << info.notes;
    if (!informative.isEmpty()) {
        box.setInformativeText(informative.join(QStringLiteral("\n\n")));
        // The box's own text format does not reach this label, which exists only after
        // setInformativeText(). It is found by a name internal to Qt, hence the null check.
        if (auto* notes = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            notes->setTextFormat(Qt::PlainText);
            notes->setOpenExternalLinks(false);
        }
    }
    // Without a link that may be opened there is nothing to download.
    QPushButton* download = link.isEmpty() ? nullptr : box.addButton(settingsText("去下载"), QMessageBox::AcceptRole);
    // As the sole button with the reject role, it is also what Escape or closing the box counts
    // as.
    box.addButton(settingsText("以后再说"), QMessageBox::RejectRole);
    box.exec();
    if (download && box.clickedButton() == download)
        openWebLink(link);
}

// The order matters: the folder and writability checks change nothing, so they come first;
// registering the shortcut can fail and can be undone, so it comes before the write.
void SettingsDialog::saveAndAccept()
{
    // Stored absolute: a relative folder would follow whatever folder the program is started in.
    const QString typed = saveFolderEdit->text().trimmed();
    // With the program started in /home/u, "shots/../pics" becomes /home/u/pics. Empty input is
    // kept empty, so the test below refuses it instead of resolving it to some folder.
    const QString folder = typed.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(typed).absoluteFilePath());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        showError(settingsText("请选择一个存在的保存目录。"));
        return;
    }
    if (!settings->store.isWritable()) {
        showError(settingsText("无法写入设置，请检查目录权限。"));
        return;
    }
    // Read before registerHotkey() replaces them; they are what a failed write goes back to.
    const QKeySequence previousShortcut = hotkey->sequence();
    const bool wasRegistered = hotkey->isRegistered();
    if (!hotkey->registerHotkey(shortcutEdit->keySequence())) {
        showError(hotkey->lastError());
        return;
    }
    // Compared before writeSettings() stores the new choice: afterwards both sides would be equal
    // and the restart notice would not appear.
    const bool languageChanged = languageBox->currentData().toString() != settings->language();
    if (!writeSettings(folder)) {
        // Nothing was saved, so the shortcut that is stored must stay the one that works.
        if (wasRegistered)
            hotkey->registerHotkey(previousShortcut);
        showError(settingsText("无法写入设置，请检查目录权限。"));
        return;
    }
    if (languageChanged)
        QMessageBox::information(this, settingsText("语言设置"), settingsText("语言设置已保存，重启 Kavelo 后生效。"));
    accept();
}

// Returns true once the values are on disk. Otherwise the old values are put back into the store,
// so the running program does not go on reading settings that were refused.
bool SettingsDialog::writeSettings(QString const& folder)
{
    QSettings& store = settings->store;
    QHash<QString, QVariant> previous;
    for (QString const& key : kWrittenKeys) {
        // A key that was not set is left out of the map, and the rollback removes it again. Saving
        // its default instead would turn "not set" into a fixed value.
        if (store.contains(key))
            previous.insert(key, store.value(key));
    }
    settings->setShortcut(shortcutEdit->keySequence());
    store.setValue(QStringLiteral("startToTray"), startToTrayBox->isChecked());
    // The same bounds as the spin box's range; change the two together, or a value the user can
    // pick would be stored as another.
    store.setValue(QStringLiteral("historyLimit"), std::clamp(historyLimitBox->value(), 5, 100));
    setSaveDirectory(store, folder);
    settings->setLanguage(languageBox->currentData().toString());
    store.sync();
    // The retry runs only when the store reports an error, which may be left over from an earlier
    // write.
    if (store.status() == QSettings::NoError || writtenOnRetry(store))
        return true;
    for (QString const& key : kWrittenKeys) {
        if (previous.contains(key))
            store.setValue(key, previous.value(key));
        else
            store.remove(key);
    }
    return false;
}

// Takes over the label that showed the shortcut's state. The red stays for as long as the dialog
// is open, since nothing sets the style back.
void SettingsDialog::showError(QString const& message)
{
    statusLabel->setStyleSheet(QStringLiteral("color:#dc2626;"));
    statusLabel->setText(message);
}

void KaveloApplication::openSettings()
{
    // One session or dialog at a time: a second request brings the active window forward instead
    // of opening another.
    if (captureBusy || modalDialog) {
        bringActiveWindowToFront();
        return;
    }
    SettingsDialog dialog(settings, hotkey, &updateService, &toolbar);
    // Set before exec(), whose event loop keeps the application's other handlers running;
    // takeRecording(), for one, returns early while it is set.
    modalDialog = &dialog;
    if (dialog.exec() == QDialog::Accepted) {
        history.setLimit(settings.historyLimit());
        if (startToTrayAction) {
            // Without the blocker, setChecked() would emit the action's signals as if the user had
            // clicked the menu item.
            const QSignalBlocker blocker(startToTrayAction);
            startToTrayAction->setChecked(settings.startToTray());
        }
    }
    // Runs after a cancel too: a save that failed at the write has already registered the shortcut
    // anew, even if the user then gives up.
    updateShortcutTexts();
}
