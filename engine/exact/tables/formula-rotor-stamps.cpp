#include "formula-rotor.h"

// The stamps of the 72 rotor steps in the formula bank, as the key vault's
// rotor gives them: angle = slot of (step, 0) times 5 degrees, signature = the
// low 32 bits of the step's 64-bit mix. Kept here for the layer's standalone
// build, which has no vault.

namespace {

constexpr formula_rotor_stamp kReferenceStamps[72] = {
    { 340, 0x11E6C9C5u }, { 290, 0x71BC284Du }, {  50, 0xBE92D5D5u },
    { 165, 0xC5B9F5C7u }, { 350, 0xD470D3C2u }, { 260, 0xEAEBDDE0u },
    { 265, 0x0B3335CEu }, { 295, 0xCCE21012u }, {   0, 0xF5DCAFD2u },
    { 335, 0xB2EF0A05u }, { 125, 0x209EFD9Fu }, { 120, 0xFC316FB1u },
    { 230, 0x5B140DC2u }, {  20, 0x3E0DF006u }, { 130, 0x602B0862u },
    { 140, 0x1D73BC99u }, { 325, 0xE2DDC056u }, { 250, 0x046FB66Eu },
    { 285, 0xCC031431u }, { 210, 0x19F3B8BDu }, {  65, 0x0178945Eu },
    { 100, 0x59C2ACAAu }, {  35, 0x50D29574u }, { 205, 0x2C9DB12Au },
    { 160, 0x04C0B888u }, { 195, 0x06D49066u }, { 280, 0x23B0CD05u },
    {  10, 0xE5453448u }, {  85, 0xA847E116u }, {  45, 0x83F735C9u },
    { 110, 0x5EAD29A0u }, { 150, 0x53F0861Eu }, { 200, 0x03F1FF9Eu },
    { 155, 0x1714630Cu }, { 240, 0x463DA79Du }, {  40, 0x52EC70A1u },
    { 180, 0x98DEE9ACu }, {  25, 0x1F9D7490u }, { 305, 0x261A19D9u },
    { 185, 0x483D3E72u }, { 255, 0xABA98109u }, {  80, 0x0117F947u },
    { 170, 0x3F2F1658u }, { 355, 0xBB513C11u }, { 235, 0x1A4F8D43u },
    { 300, 0xEBB68A34u }, { 175, 0x69628601u }, {  75, 0xBC6D4AB7u },
    {  30, 0xA33C0A24u }, { 105, 0x1FB6DB3Eu }, { 310, 0x7989B35Fu },
    { 345, 0x2A6161DCu }, {  70, 0xB2974B37u }, { 275, 0x4E70B5D5u },
    { 330, 0x483FA090u }, {   5, 0x9969D68Eu }, { 115, 0x070BAA50u },
    {  95, 0x40010E76u }, {  60, 0xFEBBFA33u }, { 190, 0x1ABFEDD9u },
    { 135, 0x6245072Fu }, { 215, 0xB63E906Cu }, {  90, 0xF55A32C4u },
    { 320, 0x390E0A95u }, { 220, 0x0103D814u }, { 245, 0xD7B0AB19u },
    { 145, 0x66BBECB0u }, {  55, 0x09588E21u }, { 315, 0x16AC3626u },
    { 225, 0x88902B29u }, { 270, 0x7937FD44u }, {  15, 0x1D0F65AEu },
};

} // namespace

formula_rotor_stamp formula_rotor_reference_stamp(uint32_t rotor_step) {
    return kReferenceStamps[rotor_step % 72];
}
