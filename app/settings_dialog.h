#pragma once

#include "app/update_service.h"

#include <QDialog>

class AppSettings;
class GlobalHotkey;
class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The modal settings dialog. It checks before it writes: a missing folder, a store that cannot be
// written or a shortcut that cannot be registered keep it open with a red message, and nothing
// is stored.
class SettingsDialog : public QDialog {
public:
    SettingsDialog(AppSettings& settings, GlobalHotkey& hotkey, UpdateService* updateService, QWidget* parent);
    ~SettingsDialog() override;

    void chooseSaveDirectory();
    void checkForUpdates();
    void showUpdateResult(UpdateService::Info const& info);
    void saveAndAccept();
    void showError(QString const& message);

private:
    bool writeSettings(QString const& folder);

    AppSettings* settings;
    GlobalHotkey* hotkey;
    UpdateService* updateService;
    QKeySequenceEdit* shortcutEdit;
    QCheckBox* startToTrayBox;
    QSpinBox* historyLimitBox;
    QLineEdit* saveFolderEdit;
    QComboBox* languageBox;
    QLabel* statusLabel;
    QLabel* versionLabel;
    QPushButton* updateButton;
};
