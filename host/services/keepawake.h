#pragma once

// Keeps the system from sleeping and the display from blanking while held.
class IKeepAwake
{
public:
    virtual ~IKeepAwake() = default;
    // Asks for (true) or withdraws (false) the request and returns at once;
    // asking twice holds one request.
    virtual void SetKeepAwake(bool active) = 0;
};
