/*
 * Maps a target name to a launch plan and a message without starting anything. The pool program is
 * searched for beforehand and handed in through the places, so planning that target does no search
 * of its own. A plan may hold no launch, or a launch with an empty program, which means something
 * was wanted but cannot be started. Once a watched opener has been started, its exit code decides
 * which message is shown.
 */
#include "hostenvironments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "environmenttexts.h"

namespace
{
    QString Text(const char *text)
    {
        return QString::fromUtf8(text);
    }

    // A bare name is looked up on PATH; a path must name an executable file.
    QString ResolveExecutable(const QString &command)
    {
        if (command.contains(QLatin1Char('/')))
        {
            const QFileInfo file(command);
            // An empty result stands for "cannot be started" and is carried into the plan as an
            // empty program.
            return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
        }
        return QStandardPaths::findExecutable(command);
    }

    // Accepts a file only when the effective user owns it and may run it, and neither group nor
    // others may write to it. Mode 0755 passes; 0775 is refused for its group write bit.
    bool IsTrustedProgram(const QString &path)
    {
        struct stat status {};
        // lstat examines the path itself, so a symbolic link is refused even when its target would
        // qualify.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return false;
        return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & S_IXUSR)
               && !(status.st_mode & (S_IWGRP | S_IWOTH));
    }
}

EnvironmentPlan PlanHostEnvironment(const QString &target, const QString &command, const EnvironmentPlaces &places)
{
    const auto launch = [](QString program, QStringList arguments, QString folder, QString name = QString(),
                           QString place = QString()) {
        // Failure messages use this name, so it falls back to the program when no other is given.
        if (name.isEmpty())
            name = program;
        return std::optional<EnvironmentLaunch>(EnvironmentLaunch {std::move(program), std::move(arguments), std::move(folder),
                                                                   std::move(name), std::move(place)});
    };
    const QString opener = Text(EnvironmentPrograms::Opener);
    const QString terminal = Text(EnvironmentPrograms::Terminal);

    if (target == QLatin1String("explorer"))
        return {launch(opener, {places.home}, QString(), opener, Text(EnvironmentTexts::HomeFolderName)),
                Text(EnvironmentTexts::DesktopShell)};
    if (target == QLatin1String("models_folder"))
    {
        const QString models = places.root + QStringLiteral("/models");
        return {launch(opener, {models}, QString(), opener, Text(EnvironmentTexts::ModelsFolderName) + QLatin1Char(' ') + models),
                Text(EnvironmentTexts::ModelsFolder)};
    }
    if (target == QLatin1String("terminal"))
        return {launch(terminal, {}, places.root), Text(EnvironmentTexts::TerminalIn) + places.root};
    if (target == QLatin1String("wsl"))
        return {launch(terminal, {}, places.root), Text(EnvironmentTexts::LinuxEnvironment)};
    if (target == QLatin1String("vscode"))
        return {launch(Text(EnvironmentPrograms::CodeEditor), {places.root}, QString()), Text(EnvironmentTexts::CodeEditor)};
    // The typed command is kept as the name because the resolved program may be empty, and a
    // failure message still has to say what was asked for.
    if (target == QLatin1String("custom") && !command.isEmpty())
        return {launch(ResolveExecutable(command), {}, places.root, command), Text(EnvironmentTexts::CustomPrefix) + command};
    if (target == QLatin1String("run_fat72_pool"))
    {
        // An empty program with the explanatory text as its name lets the failure message say what
        // is missing.
        if (places.poolProgram.isEmpty())
            return {launch(QString(), {}, QString(), Text(EnvironmentTexts::PoolMissing)), Text(EnvironmentTexts::PoolBenchmark)};
        // The second "sh" fills the script's $0, so the pool program arrives as $1 and the root as
        // $2. Passed as separate arguments, paths with spaces or quotes are not parsed as shell
        // code.
        return {launch(terminal,
                       {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), Text(EnvironmentPrograms::PoolScript),
                        QStringLiteral("sh"), places.poolProgram, places.root},
                       places.root),
                Text(EnvironmentTexts::PoolBenchmark)};
    }
    return {std::nullopt, Text(EnvironmentTexts::Launched)};
}

QString FindPoolProgram(const QString &root, const QString &hostFolder)
{
    const QString name = Text(EnvironmentPrograms::PoolProgram);
    // No sandbox (an empty root) must not make it "/bin".
    QStringList folders;
    if (!root.isEmpty())
        folders << root + QStringLiteral("/bin");
    if (!hostFolder.isEmpty())
        folders << hostFolder;
    // The order sets the preference: the first folder with an acceptable file wins, and a rejected
    // file in the sandbox does not stop the search.
    for (const QString &folder : folders)
    {
        const QString path = folder + QLatin1Char('/') + name;
        if (IsTrustedProgram(path))
            return path;
    }
    return {};
}

QString CouldNotStartMessage(const QString &name)
{
    return Text(EnvironmentTexts::CouldNotStart) + name + QLatin1Char('.');
}

// The plan must contain a launch when the exit code is not zero, because its place is read without
// a check. Code 0 returns the plan's message; code 4 returns the failure text naming the place and
// 4.
QString WatchedLaunchMessage(const EnvironmentPlan &plan, int exitCode, bool &ok)
{
    ok = exitCode == 0;
    if (ok)
        return plan.message;
    return Text(EnvironmentTexts::NothingOpened).arg(plan.launch->place).arg(exitCode);
}
