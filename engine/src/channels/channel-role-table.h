// The fixed role records that hemisphere_roles picks from.
#pragma once

#include "channels/channel-role.h"

// Two-channel set.
extern const channel_role k_role_two_thesis;
// Candidates for the second seat, listed in the order second_of_two tests their flags; the
// counter-flow is the fallback.
extern const channel_role k_role_two_polarity_guard;
extern const channel_role k_role_two_contrast;
extern const channel_role k_role_two_mechanism;
extern const channel_role k_role_two_neuro_mechanism;
extern const channel_role k_role_two_physical_law;
extern const channel_role k_role_two_synthesis;
extern const channel_role k_role_two_counter_flow;

// Four-channel set.
extern const channel_role k_role_four_thesis;
// Second seat: the first match in this order, ending in the counter-flow.
extern const channel_role k_role_four_math_anchor;
extern const channel_role k_role_four_contrast;
extern const channel_role k_role_four_counter_flow;
// Third seat, with the deep structure as fallback.
extern const channel_role k_role_four_neuro_mechanism;
extern const channel_role k_role_four_systems_internals;
extern const channel_role k_role_four_deep_structure;
// Fourth seat, decided by negation alone.
extern const channel_role k_role_four_polarity_guard;
extern const channel_role k_role_four_pfc_synthesis;
