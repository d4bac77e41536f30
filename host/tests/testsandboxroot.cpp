#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "services/linux/drivesandbox.h"
#include "services/sandboxroot.h"

namespace
{
    unsigned modeOf(const QString &path)
    {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return 0;
        return info.st_mode & 0777;
    }
}

class TestSandboxRoot final : public QObject
{
    Q_OBJECT

private slots:
    void resolution_data()
    {
        QTest::addColumn<QString>("dataDrive");
        QTest::addColumn<QString>("systemDrive");
        QTest::addColumn<QString>("expected");

        // "@" stands for an existing folder of the test.
        QTest::newRow("data drive present") << "@/d" << "@/c" << "@/d/CorvaneOS";
        QTest::newRow("data drive with trailing slash") << "@/d/" << "@/c" << "@/d/CorvaneOS";
        QTest::newRow("no data drive") << "" << "@/c" << "@/c/CorvaneOS";
        QTest::newRow("data drive missing") << "@/nowhere" << "@/c" << "@/c/CorvaneOS";
        QTest::newRow("data drive is a file") << "@/file" << "@/c" << "@/c/CorvaneOS";
    }

    void resolution()
    {
        QFETCH(QString, dataDrive);
        QFETCH(QString, systemDrive);
        QFETCH(QString, expected);

        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("d")) && QDir(base.path()).mkpath(QStringLiteral("c")));
        QFile file(base.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const auto place = [&base](QString text) { return text.replace(QLatin1Char('@'), base.path()); };

        QCOMPARE(SandboxRootFor({place(dataDrive), place(systemDrive)}), place(expected));
    }

    void environmentNamesTheDrives()
    {
        qputenv("CORVANE_DRIVE_D", "/srv/d");
        qputenv("CORVANE_DRIVE_C", "/srv/c");
        DriveLayout drives = DriveLayoutFromEnvironment();
        QCOMPARE(drives.dataDrive, QStringLiteral("/srv/d"));
        QCOMPARE(drives.systemDrive, QStringLiteral("/srv/c"));

        qunsetenv("CORVANE_DRIVE_C");
        drives = DriveLayoutFromEnvironment();
        QCOMPARE(drives.systemDrive, QDir::homePath());
        qunsetenv("CORVANE_DRIVE_D");
    }

    void createsPrivateFolders()
    {
        QTemporaryDir drive;
        const DriveSandbox sandbox([&drive]() { return DriveLayout {QString(), drive.path()}; });
        const QString root = sandbox.ResolveSandboxRoot();
        QCOMPARE(root, drive.path() + QStringLiteral("/CorvaneOS"));
        for (const QString &folder : {root, root + QStringLiteral("/models"), root + QStringLiteral("/adb_bridge")})
        {
            QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
            QCOMPARE(modeOf(folder), 0700u);
        }

        // A folder the user opened up is left as it is; a removed one comes back.
        QVERIFY(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup));
        QVERIFY(QDir(root).rmdir(QStringLiteral("models")));
        QCOMPARE(sandbox.ResolveSandboxRoot(), root);
        QCOMPARE(modeOf(root), 0750u);
        QVERIFY(QFileInfo(root + QStringLiteral("/models")).isDir());
    }

    void returnsThePathWhenFoldersCannotBeMade()
    {
        QTemporaryDir base;
        const QString missingDrive = base.filePath(QStringLiteral("gone"));
        const DriveSandbox sandbox([&missingDrive]() { return DriveLayout {QString(), missingDrive}; });
        QCOMPARE(sandbox.ResolveSandboxRoot(), missingDrive + QStringLiteral("/CorvaneOS"));
        QVERIFY(!QFileInfo::exists(missingDrive));   // no drive is conjured up
    }
};

QTEST_APPLESS_MAIN(TestSandboxRoot)
#include "testsandboxroot.moc"
