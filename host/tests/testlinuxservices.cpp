/*
 * Runs the Linux lookups on input built by the tests themselves: a PCI id list held in memory,
 * directory trees shaped like sysfs and proc in temporary folders, and a small ini file. Each
 * object under test is handed its paths or device at construction or call, so the results don't
 * depend on the machine's own hardware or processes. The helpers write the trees first, because
 * the objects read them when they are queried. No test uses what another one left behind, so they
 * can run alone or in any order.
 */
#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include "services/linux/linuxgpuinfo.h"
#include "services/linux/linuxprocesslist.h"
#include "services/linux/pciidsnames.h"
#include "settings/hostsettingkeys.h"
#include "settings/hostsettings.h"

namespace
{
    // Makes the parent folders first, so a caller can name a deep path in one step. The content is
    // on disk at return, since the QFile closes as it goes out of scope. A failed QVERIFY here
    // marks the test as failed but returns only from this helper.
    void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Vendors start at the first column, devices have one tab and subsystems two. The id 87b3
    // occurs only on a subsystem line, so a parser that took that line for a device of 10de would
    // show up in pciNames.
    const QByteArray PciIds = "# comment\n"
                              "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                              "\t744c  Navi 31 [Radeon RX 7900 XT/7900 XTX]\n"
                              "10de  NVIDIA Corporation\n"
                              "\t2206  GA102 [GeForce RTX 3080]\n"
                              "\t\t1043 87b3  subsystem line\n"
                              "8086  Intel Corporation\n"
                              "\ta780  Raptor Lake-S GT1 [UHD Graphics 770]\n";

    // A fake sysfs card: device/{vendor,device} and device/driver -> .../<driver>.
    void addCard(const QString &drm, const QString &card, const QByteArray &vendor, const QByteArray &device,
                 const QString &driver)
    {
        const QString devicePath = drm + QLatin1Char('/') + card + QStringLiteral("/device");
        QDir().mkpath(devicePath);
        // An empty vendor leaves both id files out, which is how card0 is made: a display device
        // with a driver but no PCI identity.
        if (!vendor.isEmpty())
        {
            writeFile(devicePath + QStringLiteral("/vendor"), vendor + '\n');
            writeFile(devicePath + QStringLiteral("/device"), device + '\n');
        }
        QDir().mkpath(drm + QStringLiteral("/drivers/") + driver);
        // The driver's name is carried only by the last part of the link's target, as in sysfs.
        // The target is made before the link.
        QVERIFY(QFile::link(drm + QStringLiteral("/drivers/") + driver, devicePath + QStringLiteral("/driver")));
    }
}

class TestLinuxServices final : public QObject
{
    Q_OBJECT

private slots:
    void pciNames()
    {
        QBuffer ids;
        ids.setData(PciIds);
        QVERIFY(ids.open(QIODevice::ReadOnly));
        QCOMPARE(LookupPciName(ids, 0x10de, 0x2206), QStringLiteral("NVIDIA Corporation GA102 [GeForce RTX 3080]"));
        // Rewound before the next lookup, so that its result can't depend on where the last one
        // stopped reading.
        ids.seek(0);
        QCOMPARE(LookupPciName(ids, 0x1002, 0x744c),
                 QStringLiteral("Advanced Micro Devices, Inc. [AMD/ATI] Navi 31 [Radeon RX 7900 XT/7900 XTX]"));
        ids.seek(0);
        // A known vendor with an unknown device still gives the vendor's name alone; an unknown
        // vendor gives an empty string.
        QCOMPARE(LookupPciName(ids, 0x10de, 0x9999), QStringLiteral("NVIDIA Corporation"));
        ids.seek(0);
        QCOMPARE(LookupPciName(ids, 0x1234, 0x1111), QString());

        // Several ids in one read, subsystem lines and comments passed over.
        ids.seek(0);
        const QHash<quint32, QString> names = LookupPciNames(ids, {PciIdKey(0x8086, 0xa780), PciIdKey(0x10de, 0x87b3),
                                                                   PciIdKey(0x1002, 0x744c), PciIdKey(0x1234, 0x1)});
        // Every id asked for gets an entry, even the unknown 1234:0001, whose name is empty. A
        // caller can thus tell a name that was looked up and not found from one that was never
        // asked for.
        QCOMPARE(names.size(), 4);
        QCOMPARE(names.value(PciIdKey(0x8086, 0xa780)), QStringLiteral("Intel Corporation Raptor Lake-S GT1 [UHD Graphics 770]"));
        QCOMPARE(names.value(PciIdKey(0x10de, 0x87b3)), QStringLiteral("NVIDIA Corporation"));
        QVERIFY(names.value(PciIdKey(0x1002, 0x744c)).endsWith(QLatin1String("Navi 31 [Radeon RX 7900 XT/7900 XTX]")));
        QCOMPARE(names.value(PciIdKey(0x1234, 0x1)), QString());
    }

    void gpuAdaptersFromSysfs()
    {
        QTemporaryDir root;
        const QString drm = root.filePath(QStringLiteral("drm"));
        // Made first but expected last: cards are ordered by their number. Sorting by text would
        // give card0, card1, card10, card2 and put this one at index 2 instead of 3.
        addCard(drm, QStringLiteral("card10"), "0x1002", "0x744c", QStringLiteral("amdgpu"));
        writeFile(drm + QStringLiteral("/card10/device/mem_info_vram_total"), "25753026560\n");
        // Without PCI ids the driver's name becomes the description, and the adapter counts as
        // basic.
        addCard(drm, QStringLiteral("card0"), "", "", QStringLiteral("simpledrm"));
        addCard(drm, QStringLiteral("card1"), "0x8086", "0xa780", QStringLiteral("i915"));
        // This vendor is not in the list, so the description is built from the raw ids and the
        // driver: "PCI abcd:0001 (mystery)".
        addCard(drm, QStringLiteral("card2"), "0xabcd", "0x0001", QStringLiteral("mystery"));
        QDir().mkpath(drm + QStringLiteral("/card1-HDMI-A-1"));   // a connector, not a card
        writeFile(root.filePath(QStringLiteral("pci.ids")), PciIds);

        LinuxGpuInfo::Paths paths;
        paths.drmClass = drm;
        // This folder is never created, so listing has to manage without it.
        paths.nvidiaGpus = root.filePath(QStringLiteral("nvidia"));
        // The first path doesn't exist; the names must come from the second.
        paths.pciIds = {root.filePath(QStringLiteral("missing.ids")), root.filePath(QStringLiteral("pci.ids"))};
        const LinuxGpuInfo gpus(paths);
        QList<DisplayAdapter> adapters = gpus.ListDisplayAdapters();
        // The names were read once: the database is not needed again.
        QVERIFY(QFile::remove(root.filePath(QStringLiteral("pci.ids"))));
        QCOMPARE(gpus.ListDisplayAdapters()[1].description, adapters[1].description);

        QCOMPARE(adapters.size(), 4);
        QCOMPARE(adapters[0].description, QStringLiteral("simpledrm"));
        QVERIFY(adapters[0].basic);
        QCOMPARE(adapters[1].description, QStringLiteral("Intel Corporation Raptor Lake-S GT1 [UHD Graphics 770]"));
        QVERIFY(!adapters[1].basic);
        QCOMPARE(adapters[2].description, QStringLiteral("PCI abcd:0001 (mystery)"));
        QCOMPARE(adapters[3].description,
                 QStringLiteral("Advanced Micro Devices, Inc. [AMD/ATI] Navi 31 [Radeon RX 7900 XT/7900 XTX]"));
        // Only the driver that reports video memory gives a figure.
        QCOMPARE(adapters[3].vramBytes, 25753026560LL);
        // A card without a mem_info_vram_total file reports 0. The figure of card10, 25753026560
        // bytes or 24560 MiB, also shows that the value isn't cut to 32 bits.
        QCOMPARE(adapters[1].vramBytes, 0);
    }

    void processesByCommandName()
    {
        QTemporaryDir proc;
        writeFile(proc.filePath(QStringLiteral("12/comm")), "plasmashell\n");
        // The length is given because the arguments are separated by null bytes, and a plain C
        // string would end at the first. It is 20 for the path, 1 for its null, 3 for "--x" and 1
        // for the last null.
        writeFile(proc.filePath(QStringLiteral("12/cmdline")), QByteArray("/usr/bin/plasmashell\0--x\0", 25));
        // The kernel keeps only 15 characters of a command name, so comm ends at "pro". The full
        // name can be found only through cmdline.
        writeFile(proc.filePath(QStringLiteral("40/comm")), "a-very-long-pro\n");
        writeFile(proc.filePath(QStringLiteral("40/cmdline")), QByteArray("/opt/a-very-long-process-name\0", 30));
        // Not a numbered entry, so it must not count as a process.
        writeFile(proc.filePath(QStringLiteral("self/comm")), "ignored\n");

        const LinuxProcessList processes(proc.path());
        const auto running = [&processes](QStringList names) { return processes.IsAnyProcessRunning(names); };
        QVERIFY(running({QStringLiteral("plasmashell")}));
        // One match among the names is enough, and letter case is ignored.
        QVERIFY(running({QStringLiteral("gnome-shell"), QStringLiteral("PlasmaShell")}));
        QVERIFY(running({QStringLiteral("a-very-long-process-name")}));
        // "plasma" is only the beginning of a running name: whole names are compared.
        QVERIFY(!running({QStringLiteral("ignored"), QStringLiteral("plasma")}));
        QVERIFY(!running({QString()}));
        QVERIFY(!running({}));
        // A proc folder that doesn't exist means nothing is running, not an error.
        QVERIFY(!LinuxProcessList(proc.filePath(QStringLiteral("none"))).IsAnyProcessRunning({QStringLiteral("x")}));
    }

    void settingsReadWholeNumbers()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("corvane_os.ini"));
        writeFile(file, "[Personalize]\nAppsUseLightTheme=0\nBad=zero\nBig=99999999999\n");
        const HostSettings settings(file);
        // A stored 0 is a value and must stay distinct from nullopt, which stands for text that
        // isn't a number, a number out of range or a missing key. Big is 99999999999, above the
        // 32-bit limit of 2147483647.
        QCOMPARE(settings.ReadInt32(QLatin1String(HostSettingKeys::AppsUseLightTheme)), std::optional<qint32>(0));
        QCOMPARE(settings.ReadInt32(QStringLiteral("Personalize/Bad")), std::nullopt);
        QCOMPARE(settings.ReadInt32(QStringLiteral("Personalize/Big")), std::nullopt);
        QCOMPARE(settings.ReadInt32(QStringLiteral("Personalize/Missing")), std::nullopt);
    }
};

// None of these tests needs an event loop, so no application object is made. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestLinuxServices)
#include "testlinuxservices.moc"
