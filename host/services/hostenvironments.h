#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// What one launchHostEnvironment target starts, worked out without starting
// anything, so the table can be tested as it stands.

struct EnvironmentLaunch
{
    QString program;      // empty: there is nothing that may be started
    QStringList arguments;
    QString folder;       // working folder; empty keeps the host's
    QString name;         // how a failure names it
    // For the desktop's opener: the place it opens, as a failure names it.
    // Its exit status tells whether anything took the place, so the launch
    // is watched; empty: started detached, not watched.
    QString place;
};

struct EnvironmentPlan
{
    std::optional<EnvironmentLaunch> launch;   // none: the target starts nothing
    QString message;
};

struct EnvironmentPlaces
{
    QString root;          // the sandbox root
    QString home;          // the user's home folder
    QString poolProgram;   // the pool benchmark found (FindPoolProgram); empty: none
};

// The targets other than reclaim_ram and toggle_boot_shell, which are not
// launches; those and unknown targets give no launch and "Environment launched.".
// `custom` runs its command as one program, unsplit, when it resolves to an
// executable; an empty command starts nothing.
EnvironmentPlan PlanHostEnvironment(const QString &target, const QString &command, const EnvironmentPlaces &places);

// The pool benchmark in <root>/bin, else in the host's folder, taken only as
// a regular file (not a link) the user owns, may run and nobody else may
// change; empty when there is none such.
QString FindPoolProgram(const QString &root, const QString &hostFolder);

// "Could not start <name>."
QString CouldNotStartMessage(const QString &name);

// The message for a watched launch (one with a place) once it has started:
// the plan's own while the opener ran on or ended well, else that nothing
// opened the place. `ok` tells which.
QString WatchedLaunchMessage(const EnvironmentPlan &plan, int exitCode, bool &ok);
