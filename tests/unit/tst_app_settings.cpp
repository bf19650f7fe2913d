/*
 * Checks how application settings are read, limited, written and stored on disk, and how an
 * oversized settings file is moved out of the way at start. initTestCase sends all settings to one
 * temporary directory, and the test functions then share the file in it. Because of that sharing,
 * a test that needs a known state first calls store(), which empties the file and leaves at most
 * one key. Each function ending in _data fills a table, and Qt Test runs the function of the same
 * name once for each row. Values are then read through a newly built AppSettings and compared with
 * both the expected result and the raw stored value.
 */
#include "app/app_settings.h"
#include "app/history_store.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Every settings object must land in DIR/kavelo/kavelo.ini once a data directory is chosen.
class AppSettingsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir;

    // Replaces the whole content of the shared file with one key. An invalid QVariant stores
    // nothing, which is how the "default" rows test a missing key. The clear() is needed because
    // the previous row leaves its key behind, and sync() writes the change out before the next
    // object reads it.
    void store(QString const& key, QVariant const& value)
    {
        AppSettings settings;
        settings.store.clear();
        if (value.isValid())
            settings.store.setValue(key, value);
        settings.store.sync();
    }

private Q_SLOTS:
    // Qt Test runs this once before the other test functions, so no AppSettings is built here
    // before the directory is chosen. The two names also matter to settingsFileIsTheStoresFile,
    // which compares against the native location for the same organization and application.
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("kavelo"));
        QCoreApplication::setApplicationName(QStringLiteral("kavelo"));
        useSettingsDirectory(dataDir.path());
    }

    void storedValueReadsAs_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("historyLimit default") << "historyLimit" << QVariant() << QVariant(20);
        // The limit is clamped to 5 to 100, so 3 reads as 5 and 500 reads as 100. Text that is no
        // number falls back to the default of 20 and not to the lower bound.
        QTest::newRow("historyLimit below") << "historyLimit" << QVariant(3) << QVariant(5);
        QTest::newRow("historyLimit above") << "historyLimit" << QVariant(500) << QVariant(100);
        QTest::newRow("historyLimit word") << "historyLimit" << QVariant("many") << QVariant(20);
        QTest::newRow("historyLimit inside") << "historyLimit" << QVariant(42) << QVariant(42);
        QTest::newRow("brushSize default") << "brushSize" << QVariant() << QVariant(24);
        QTest::newRow("brushSize below") << "brushSize" << QVariant(2) << QVariant(4);
        QTest::newRow("brushSize above") << "brushSize" << QVariant(999) << QVariant(160);
        // Unlike historyLimit, a word here reads as the lower bound 4, not as the default 24. That
        // equals what a failed conversion to 0 gives once it is clamped to 4 to 160.
        QTest::newRow("brushSize word") << "brushSize" << QVariant("thick") << QVariant(4);
        QTest::newRow("textSize default") << "textSize" << QVariant() << QVariant(24);
        QTest::newRow("textSize below") << "textSize" << QVariant(7) << QVariant(8);
        // One step outside each end of the range 8 to 160 is enough to show the clamp: 7 becomes 8
        // and 161 becomes 160, while 8 itself is kept.
        QTest::newRow("textSize above") << "textSize" << QVariant(161) << QVariant(160);
        QTest::newRow("textSize edge") << "textSize" << QVariant(8) << QVariant(8);
        QTest::newRow("language default") << "language" << QVariant() << QVariant("system");
        QTest::newRow("language en_US") << "language" << QVariant("en_US") << QVariant("en_US");
        QTest::newRow("language zh_CN") << "language" << QVariant("zh_CN") << QVariant("zh_CN");
        // Language codes must match exactly. A bare "en", a different case or an unsupported
        // locale all read as "system".
        QTest::newRow("language bare code") << "language" << QVariant("en") << QVariant("system");
        QTest::newRow("language other case") << "language" << QVariant("EN_US") << QVariant("system");
        QTest::newRow("language other") << "language" << QVariant("de_DE") << QVariant("system");
        QTest::newRow("startToTray default") << "startToTray" << QVariant() << QVariant(false);
        // An ini file holds text, so the string "true" has to come back as a real bool.
        QTest::newRow("startToTray text") << "startToTray" << QVariant("true") << QVariant(true);
        QTest::newRow("textBold default") << "textBold" << QVariant() << QVariant(false);
        QTest::newRow("textFont default") << "textFont" << QVariant() << QVariant("Microsoft YaHei");
        QTest::newRow("annotationColor default") << "annotationColor" << QVariant() << QVariant(QColor("#ef4444"));
        // A colour may be stored as a name or as a QColor value. Both forms read as a QColor, and
        // a string that names no colour gives the default.
        QTest::newRow("annotationColor name") << "annotationColor" << QVariant("#00ff00") << QVariant(QColor("#00ff00"));
        QTest::newRow("annotationColor colour") << "annotationColor" << QVariant(QColor(1, 2, 3)) << QVariant(QColor(1, 2, 3));
        QTest::newRow("annotationColor invalid") << "annotationColor" << QVariant("not a colour") << QVariant(QColor("#ef4444"));
        QTest::newRow("shortcut default") << "shortcut" << QVariant() << QVariant(QKeySequence(QStringLiteral("Ctrl+Shift+A")));
        QTest::newRow("shortcut stored") << "shortcut" << QVariant("Alt+F5") << QVariant(QKeySequence(QStringLiteral("Alt+F5")));
    }

    void storedValueReadsAs()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        store(key, stored);

        AppSettings settings;
        // Maps each key in the table to the getter that reads it. A new key in the table needs an
        // entry here too: a missing one yields an empty std::function, and calling that throws
        // std::bad_function_call.
        const QHash<QString, std::function<QVariant()>> readers {
            {"historyLimit", [&] { return QVariant(settings.historyLimit()); }},
            {"brushSize", [&] { return QVariant(settings.brushSize()); }},
            {"textSize", [&] { return QVariant(settings.textSize()); }},
            {"language", [&] { return QVariant(settings.language()); }},
            {"startToTray", [&] { return QVariant(settings.startToTray()); }},
            {"textBold", [&] { return QVariant(settings.textBold()); }},
            {"textFont", [&] { return QVariant(settings.textFont()); }},
            {"annotationColor", [&] { return QVariant(settings.annotationColor()); }},
            {"shortcut", [&] { return QVariant(settings.shortcut()); }},
        };
        // The comparison after this one covers the default rows as well: value() on a missing key
        // returns an invalid QVariant, equal to the stored column, so a getter that wrote its
        // default back would fail.
        QCOMPARE(readers.value(key)(), expected);
        // Reading never rewrites what is stored.
        QCOMPARE(settings.store.value(key), stored);
    }

    // A limit that cannot be read must never shrink the history: the store trims at start.
    void badHistoryLimitKeepsHistory_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("limit");
        QTest::newRow("empty") << QVariant(QString()) << 20;
        QTest::newRow("word") << QVariant("abc") << 20;
        // Numbers an integer parser would reject still count: "50.0" reads as 50 and "1e12" is
        // clamped to 100.
        QTest::newRow("decimal") << QVariant("50.0") << 50;
        QTest::newRow("exponent") << QVariant("1e12") << 100;
        // This is one above the largest 32-bit int. It has to clamp to the upper bound 100, and
        // its counterpart one below the smallest int to 5, instead of wrapping round or falling
        // back to 20.
        QTest::newRow("above int") << QVariant("2147483648") << 100;
        QTest::newRow("below int") << QVariant("-2147483649") << 5;
        QTest::newRow("spaces") << QVariant(" 30 ") << 30;
        QTest::newRow("nan") << QVariant("nan") << 20;
        QTest::newRow("below") << QVariant(2) << 5;
    }

    void badHistoryLimitKeepsHistory()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, limit);
        store(QStringLiteral("historyLimit"), stored);
        QCOMPARE(AppSettings().historyLimit(), limit);

        QTemporaryDir folder;
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(Qt::red);
        // A fixed local noon makes the file names the same on every run. Stepping by 1000 ms per
        // image puts each file in its own second.
        const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(12, 0)).toMSecsSinceEpoch();
        for (int i = 0; i < 120; ++i)
            QVERIFY(pixel.save(folder.filePath(historyFileName(start + i * 1000))));
        // Building the store is what trims the folder, so the files can be counted straight
        // afterwards. The 120 images exceed the highest possible limit of 100, so each row removes
        // some: with "abc" the limit is 20 and 100 files go.
        HistoryStore history(folder.path(), AppSettings().historyLimit());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), std::min(120, limit));
        QCOMPARE(history.entries().size(), std::min(120, limit));
    }

    void saveDirectoryFallsBackWithoutRewriting()
    {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QTemporaryDir folder;
        store(QStringLiteral("saveDirectory"), folder.path());
        QCOMPARE(AppSettings().saveDirectory(), folder.path());

        const QString removed = folder.path();
        // With the folder gone the getter offers Pictures, but the stored path must stay as it
        // was. The fallback applies to the returned value only.
        folder.remove();
        QCOMPARE(AppSettings().saveDirectory(), pictures);
        QCOMPARE(AppSettings().store.value(QStringLiteral("saveDirectory")).toString(), removed);

        AppSettings settings;
        // An empty path, such as a cancelled dialog gives, must not replace the stored one.
        setSaveDirectory(settings.store, QString());
        QCOMPARE(settings.store.value(QStringLiteral("saveDirectory")).toString(), removed);
    }

    // Without a usable stored folder the Pictures folder is made, else the home folder is offered:
    // never the working folder of the process.
    void saveDirectoryIsAlwaysAFolderThatExists()
    {
        QTemporaryDir home;
        const QByteArray previousHome = qgetenv("HOME");
        const QByteArray previousPictures = qgetenv("XDG_PICTURES_DIR");
        const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
        // QStandardPaths derives the Pictures folder from the home folder and from user-dirs.dirs
        // in the config folder. Pointing both into an empty temporary directory gives a Pictures
        // path that does not exist yet, and keeps the test away from the real home.
        qputenv("HOME", home.path().toLocal8Bit());
        qunsetenv("XDG_PICTURES_DIR");
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
        store(QStringLiteral("saveDirectory"), home.filePath(QStringLiteral("gone")));
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(!QFileInfo::exists(pictures));
        QCOMPARE(AppSettings().saveDirectory(), pictures);
        QVERIFY(QFileInfo(pictures).isDir());

        // Pictures cannot be made: a regular file is in its way.
        QVERIFY(QDir(pictures).removeRecursively());
        // Opening for writing creates an empty file under the folder's own name, so making the
        // directory fails and the home folder is the only choice left.
        QFile blocker(pictures);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QCOMPARE(AppSettings().saveDirectory(), QDir::homePath());
        qputenv("HOME", previousHome);
        qputenv("XDG_CONFIG_HOME", previousConfig);
        if (!previousPictures.isEmpty())
            qputenv("XDG_PICTURES_DIR", previousPictures);
    }

    void writersStoreOnlyAcceptedValues()
    {
        store(QStringLiteral("language"), QStringLiteral("zh_CN"));
        AppSettings settings;
        // An unsupported language is ignored, so the earlier zh_CN stays. It is not replaced by
        // "system".
        settings.setLanguage(QStringLiteral("fr_FR"));
        QCOMPARE(settings.store.value(QStringLiteral("language")).toString(), QStringLiteral("zh_CN"));
        settings.setLanguage(QStringLiteral("en_US"));
        QCOMPARE(settings.language(), QStringLiteral("en_US"));

        settings.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
        QCOMPARE(settings.store.value(QStringLiteral("shortcut")).toString(), QStringLiteral("Ctrl+Alt+S"));
    }

    // The file checked before start is the one the store then parses.
    void settingsFileIsTheStoresFile()
    {
        QCOMPARE(kaveloSettingsFile(dataDir.path()), AppSettings().store.fileName());
        // An empty data directory means the platform's own user location, built from the same two
        // names as in initTestCase.
        const QSettings native(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kavelo"), QStringLiteral("kavelo"));
        QCOMPARE(kaveloSettingsFile(QString()), native.fileName());
    }

    void oversizedSettingsAreSetAside_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("backupNameTaken");
        QTest::addColumn<bool>("setAside");
        // The limit itself is still accepted, and one byte more is set aside.
        QTest::newRow("at the limit") << kMaxSettingsFileBytes << false << false;
        QTest::newRow("over the limit") << kMaxSettingsFileBytes + 1 << false << true;
        QTest::newRow("40 MB") << qint64(40) * 1024 * 1024 << false << true;
        QTest::newRow("40 MB, backup name taken by a folder") << qint64(40) * 1024 * 1024 << true << false;
    }

    // A settings file far larger than the program ever writes is moved aside before anything parses
    // it, and kept; the message says where, or that it could not be moved.
    void oversizedSettingsAreSetAside()
    {
        QFETCH(qint64, size);
        QFETCH(bool, backupNameTaken);
        QFETCH(bool, setAside);
        QTemporaryDir data;
        const QString path = kaveloSettingsFile(data.path());
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file begins as a valid ini file and its last value is padded with 'x' up to exactly
        // the wanted size, so only the size sets it apart from ordinary settings.
        const QByteArray start = "[General]\nlanguage=en_US\ntextFont=";
        QVERIFY(file.write(start + QByteArray(size - start.size(), 'x')) == size);
        file.close();
        const QString backup = path + QStringLiteral(".too-large");
        // The folder inside makes the one with the backup's name non-empty, so a rename cannot
        // replace it and the move has to fail.
        if (backupNameTaken)
            QVERIFY(QDir().mkpath(backup + QStringLiteral("/inside")));

        const OversizedSettings oversized = setAsideOversizedSettings(data.path());

        QCOMPARE(QFileInfo(path).exists(), !setAside);
        // An empty file field is the sign that nothing was too large, so the remaining fields have
        // no meaning here.
        if (size <= kMaxSettingsFileBytes) {
            QVERIFY(oversized.file.isEmpty());
            return;
        }
        // The path and size are reported even when the move failed. Only an empty backup field
        // tells the two outcomes apart, and in that case the original stays in place.
        QCOMPARE(oversized.file, path);
        QCOMPARE(oversized.size, size);
        if (setAside) {
            QCOMPARE(oversized.backup, backup);
            QCOMPARE(QFileInfo(backup).size(), size);
            QVERIFY2(oversized.message().contains(QDir::toNativeSeparators(backup)), qPrintable(oversized.message()));
        } else {
            QVERIFY(oversized.backup.isEmpty());
            QVERIFY2(oversized.message().contains(QDir::toNativeSeparators(path)), qPrintable(oversized.message()));
        }
    }

    // Writes one key through openKaveloSettings and another through AppSettings, then reads both
    // by path. The second writer must add to the file and not replace it: opacityPercent 70 has to
    // survive the write of brushSize 30.
    void everySettingsObjectSharesTheDataDirectoryFile()
    {
        {
            auto own = openKaveloSettings();
            own->setValue(QStringLiteral("pin/opacityPercent"), 70);
            own->sync();
        }
        AppSettings settings;
        settings.store.setValue(QStringLiteral("brushSize"), 30);
        settings.store.sync();
        const QString file = QDir(dataDir.path()).filePath(QStringLiteral("kavelo/kavelo.ini"));
        QCOMPARE(settings.store.fileName(), file);
        QSettings ini(file, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("pin/opacityPercent")).toInt(), 70);
        QCOMPARE(ini.value(QStringLiteral("brushSize")).toInt(), 30);
    }
};

QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_app_settings.moc"
