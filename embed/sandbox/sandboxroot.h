#pragma once

#include <QString>

// The folders that stand for the two drives of the sandbox rule: the sandbox
// lives on the data drive when there is one, else on the system drive.
struct DriveLayout
{
    QString dataDrive;     // "D:" - empty when the machine has none
    QString systemDrive;   // "C:"
};

inline constexpr char SandboxFolderName[] = "CorvaneOS";

// The drives of this machine: $CORVANE_DRIVE_D names the data drive;
// $CORVANE_DRIVE_C, else the user's home folder, the system drive.
DriveLayout DriveLayoutFromEnvironment();

// <data drive>/CorvaneOS when the data drive is a directory, else
// <system drive>/CorvaneOS; always with forward slashes.
QString SandboxRootFor(const DriveLayout &drives);
