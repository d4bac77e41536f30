/*
 * Checks where the sandbox folder ends up and which existing folders are accepted for it. The
 * choice starts from two drives: the data drive is preferred, and the system drive is used when
 * the first is absent or refused. Temporary folders play both drives, and the tests plant links,
 * files and modes in them before resolving, then look at the path returned and at what is on disk.
 * Some tests change process-wide environment variables and unset them again before they end.
 */
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "services/linux/drivesandbox.h"
#include "privatefolder.h"
#include "sandboxroot.h"
#include "trustedsandbox.h"

namespace
{
    // The permission bits alone, without file type or sticky bit. Links are followed, and a path
    // that can't be examined gives 0, which matches none of the modes expected here.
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
        // The slash must not be doubled in the result.
        QTest::newRow("data drive with trailing slash") << "@/d/" << "@/c" << "@/d/CorvaneOS";
        // An empty text means that no data drive is set; it contains no "@" and so stays empty.
        QTest::newRow("no data drive") << "" << "@/c" << "@/c/CorvaneOS";
        QTest::newRow("data drive missing") << "@/nowhere" << "@/c" << "@/c/CorvaneOS";
        // Existing isn't enough: the drive has to be a folder.
        QTest::newRow("data drive is a file") << "@/file" << "@/c" << "@/c/CorvaneOS";
    }

    void resolution()
    {
        QFETCH(QString, dataDrive);
        QFETCH(QString, systemDrive);
        QFETCH(QString, expected);

        QTemporaryDir base;
        // Only these two folders and the plain file below exist, so "@/nowhere" is truly missing.
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("d")) && QDir(base.path()).mkpath(QStringLiteral("c")));
        QFile file(base.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Takes its text by value, so replacing changes only the copy.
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
        // Without a variable for the system drive the home folder is used.
        QCOMPARE(drives.systemDrive, QDir::homePath());
        // Unset again so that the test leaves neither variable behind.
        qunsetenv("CORVANE_DRIVE_D");
    }

    void createsPrivateFolders()
    {
        QTemporaryDir drive;
        // The empty data drive sends the choice to the system drive. The layout is passed as a
        // function, so the sandbox can ask for it when it resolves.
        const DriveSandbox sandbox([&drive]() { return DriveLayout {QString(), drive.path()}; });
        const QString root = sandbox.ResolveSandboxRoot();
        QCOMPARE(root, drive.path() + QStringLiteral("/CorvaneOS"));
        for (const QString &folder : {root, root + QStringLiteral("/models"), root + QStringLiteral("/adb_bridge")})
        {
            QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
            // Checked on all three folders: closing the root alone would not be enough.
            QCOMPARE(modeOf(folder), 0700u);
        }

        // A folder the user opened up is left as it is; a removed one comes back.
        QVERIFY(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup));
        // The folder is empty, so rmdir succeeds. The same sandbox object must notice the loss and
        // make it again, while keeping the root's mode of 0750 set just above.
        QVERIFY(QDir(root).rmdir(QStringLiteral("models")));
        QCOMPARE(sandbox.ResolveSandboxRoot(), root);
        QCOMPARE(modeOf(root), 0750u);
        QVERIFY(QFileInfo(root + QStringLiteral("/models")).isDir());
    }

    // What another account could have put in the data drive's place first. The
    // folder is refused and the system drive's is used; when that is spoiled
    // too, there is no sandbox at all.
    void refusesFoldersOthersControl_data()
    {
        // Items are separated by commas and read "where:how". The place is a drive, a folder below
        // that drive's sandbox root, or "elsewhere", the target of planted links.
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("expected");   // "d", "c" or "" (none)

        QTest::newRow("own private folder") << "" << "d";
        // Reading by the group is tolerated; the rows below show that writing is not.
        QTest::newRow("group may read") << "d:chmod 0750" << "d";
        QTest::newRow("symbolic link to a folder") << "d:link" << "c";
        QTest::newRow("a plain file") << "d:file" << "c";
        QTest::newRow("world-writable") << "d:chmod 0777" << "c";
        QTest::newRow("group-writable") << "d:chmod 0770" << "c";
        QTest::newRow("models folder group-writable") << "d/models:chmod 0770" << "c";
        // Only models may be a link, as the next row shows; the same link in place of adb_bridge
        // spoils the drive.
        QTest::newRow("adb_bridge a link") << "d/adb_bridge:link" << "c";
        // Models kept on a larger disk: a link to a folder of this account's.
        QTest::newRow("models a link to a private folder") << "d/models:link" << "d";
        // The target is judged as well as the link: the second item opens the folder that the
        // first one points to.
        QTest::newRow("models a link to a world-writable folder") << "d/models:link,elsewhere:chmod 0777" << "c";
        QTest::newRow("models a link to nothing") << "d/models:dangling" << "c";
        QTest::newRow("both drives spoiled") << "d:chmod 0777,c:link" << "";
        // Only root can hand a folder to another account.
        if (::geteuid() == 0)
            QTest::newRow("owned by another user") << "d:chown" << "c";
    }

    void refusesFoldersOthersControl()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, expected);
        QTemporaryDir base;
        QDir dir(base.path());
        QVERIFY(dir.mkpath(QStringLiteral("d")) && dir.mkpath(QStringLiteral("c")) && dir.mkpath(QStringLiteral("elsewhere")));
        const auto rootOf = [&base](const QString &drive) { return base.filePath(drive + QStringLiteral("/CorvaneOS")); };
        QStringList planted;

        // For "d/models:chmod 0770" the drive is "d", the sub-folder "models" and the action
        // "chmod 0770", so the target is d/CorvaneOS/models below the temporary folder.
        for (const QString &item : spoil.split(u',', Qt::SkipEmptyParts))
        {
            const QString where = item.section(u':', 0, 0);
            const QString how = item.section(u':', 1);
            const QString drive = where.section(u'/', 0, 0);
            const QString sub = where.section(u'/', 1);
            const QString target = drive == QLatin1String("elsewhere") ? base.filePath(drive)
                                   : sub.isEmpty()                    ? rootOf(drive)
                                                                      : rootOf(drive) + u'/' + sub;
            // The root is noted too, because a planted sub-folder brings its root into being. The
            // last check needs to know both.
            planted << target << rootOf(drive);
            if (!sub.isEmpty())
                QVERIFY(dir.mkpath(rootOf(drive)));
            // The mode starts after the six characters of "chmod " and is read as octal. It is set
            // by a separate chmod because mkdir applies the umask, which would usually turn 0777
            // into 0755. "elsewhere" exists already and is only changed, so its case comes before
            // those that create something. 65534 is simply a user other than root.
            const QByteArray native = QFile::encodeName(target);
            if (how == QLatin1String("link"))
                QVERIFY(QFile::link(base.filePath(QStringLiteral("elsewhere")), target));
            else if (how == QLatin1String("dangling"))
                QVERIFY(QFile::link(base.filePath(QStringLiteral("nowhere")), target));
            else if (drive == QLatin1String("elsewhere"))
                QVERIFY(::chmod(native.constData(), how.mid(6).toUInt(nullptr, 8)) == 0);
            else if (how == QLatin1String("file"))
                QVERIFY(QFile(target).open(QIODevice::WriteOnly));
            else if (how.startsWith(QLatin1String("chmod ")))
                QVERIFY(::mkdir(native.constData(), 0700) == 0 && ::chmod(native.constData(), how.mid(6).toUInt(nullptr, 8)) == 0);
            else if (how == QLatin1String("chown"))
                QVERIFY(::mkdir(native.constData(), 0700) == 0 && ::chown(native.constData(), 65534, 65534) == 0);
        }

        const TrustedSandbox sandbox = ResolveTrustedSandbox({base.filePath(QStringLiteral("d")), base.filePath(QStringLiteral("c"))});
        QCOMPARE(sandbox.root, expected.isEmpty() ? QString() : rootOf(expected));
        // One refusal for each drive passed over: none when d is used, one when c is, two when
        // neither will do.
        QCOMPARE(sandbox.refusals.size(), expected == QLatin1String("d") ? 0 : expected.isEmpty() ? 2 : 1);
        if (!expected.isEmpty())
            QCOMPARE(MakeTrustedFolder(sandbox.root).check, FolderCheck::Trusted);
        // Nothing was written through a planted link.
        QVERIFY(QDir(base.filePath(QStringLiteral("elsewhere"))).isEmpty());
        // Only the root in use gets its folders: the other drive keeps what
        // was planted on it and nothing more.
        if (!expected.isEmpty())
        {
            // The drive that wasn't chosen, whether it was refused or never needed.
            const QString unused = rootOf(expected == QLatin1String("d") ? QStringLiteral("c") : QStringLiteral("d"));
            for (const QString &folder : {unused, unused + QStringLiteral("/models"), unused + QStringLiteral("/adb_bridge")})
            {
                // exists() follows links and is false for one that leads nowhere, so isSymLink()
                // is asked as well; otherwise the dangling link would seem to have vanished.
                const QFileInfo info(folder);
                QVERIFY2((info.exists() || info.isSymLink()) == planted.contains(folder), qPrintable(folder));
            }
        }
    }

    void privatePathsAreMadeLevelByLevel()
    {
        QTemporaryDir base;
        const QString deep = base.filePath(QStringLiteral("a/b/c"));
        // None of the three levels exists yet. Each one must come out as 0700, not just the last.
        QVERIFY(MakePrivatePath(deep));
        for (const QString &folder : {base.filePath(QStringLiteral("a")), base.filePath(QStringLiteral("a/b")), deep})
            QCOMPARE(modeOf(folder), 0700u);
        QVERIFY(MakePrivatePath(deep));   // existing: fine
        QFile file(base.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A plain file in the middle of the path can't hold a folder, so the call reports failure.
        QVERIFY(!MakePrivatePath(base.filePath(QStringLiteral("file/x"))));
    }

    // The caller still gets the path it would have used, so it can name the folder in a message.
    // The missing drive itself must not be created on the way.
    void returnsThePathWhenFoldersCannotBeMade()
    {
        QTemporaryDir base;
        const QString missingDrive = base.filePath(QStringLiteral("gone"));
        const DriveSandbox sandbox([&missingDrive]() { return DriveLayout {QString(), missingDrive}; });
        QCOMPARE(sandbox.ResolveSandboxRoot(), missingDrive + QStringLiteral("/CorvaneOS"));
        QVERIFY(!QFileInfo::exists(missingDrive));   // no drive is conjured up
    }
};

// Only files and environment variables are used, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestSandboxRoot)
#include "testsandboxroot.moc"
