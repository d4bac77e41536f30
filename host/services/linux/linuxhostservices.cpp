/*
 * Wires the services into the reference struct by position, so the list must follow HostServices'
 * field order.
 */
#include "linuxhostservices.h"

LinuxHostServices::LinuxHostServices(const QString &hostExecutablePath)
    : m_bootShell(hostExecutablePath)
    , m_services {m_sandbox, m_disk,  m_memory,   m_cpu,       m_gpu,    m_processes, m_bootShell,
                  m_clock,   m_speech, m_launcher, m_keepAwake, m_picker, m_ramReclaim}
{
}
