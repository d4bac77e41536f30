/*
 * Works out the sandbox root anew on each call, from the layout source.
 */
#include "drivesandbox.h"

#include "trustedsandbox.h"

DriveSandbox::DriveSandbox(LayoutSource layout)
    : m_layout(std::move(layout))
{
}

QString DriveSandbox::ResolveSandboxRoot() const
{
    return ResolveTrustedSandbox(m_layout()).root;
}
