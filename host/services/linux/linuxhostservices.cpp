#include "linuxhostservices.h"

LinuxHostServices::LinuxHostServices(const HostSettings &settings, const QString &hostExecutablePath)
    : m_bootShell(settings, hostExecutablePath)
    , m_services {m_sandbox, m_disk, m_memory, m_cpu, m_gpu, m_processes, m_bootShell, m_clock}
{
}
