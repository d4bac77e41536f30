#include "formula-rotor.h"
#include "rotor-stamps.h"

// The formula answers' stamps in the standalone build: the formula bank's
// rows of the rotor reference table.

formula_rotor_stamp formula_rotor_reference_stamp(uint32_t rotor_step) {
    const rotor_step_stamp s = rotor_reference_stamp(rotor_step, kFormulaRotorBank);
    return { s.angle, static_cast<uint32_t>(s.signature) };
}
