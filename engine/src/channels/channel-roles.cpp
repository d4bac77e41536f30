/*
 * Turns the router's flags into the ordered list of roles for a turn. Each seat is filled by the
 * first flag that matches, with a fallback role when none does, so the result is always complete.
 * The order of the list matters, since channel_merge joins sentences in it.
 */
#include "channels/channel-role.h"

#include "channels/channel-role-table.h"

namespace {

// Returns a reference to a static record, which the caller copies into its vector.
const channel_role & second_of_two(const ch1_result & r) {
    // The two-channel set asks for the technical mechanism before the
    // biological one; the four-channel set below asks the other way round.
    if (r.negation) {
        return k_role_two_polarity_guard;
    }
    if (r.topic_compare) {
        return k_role_two_contrast;
    }
    if (r.topic_tech) {
        return k_role_two_mechanism;
    }
    if (r.topic_neurobio) {
        return k_role_two_neuro_mechanism;
    }
    if (r.topic_physmath) {
        return k_role_two_physical_law;
    }
    if (r.topic_advice) {
        return k_role_two_synthesis;
    }
    return k_role_two_counter_flow;
}

}  // namespace

std::vector<channel_role> hemisphere_roles(const ch1_result & r) {
    if (r.channel_mode == CH1_CHANNEL_MODE_TWO) {
        return {k_role_two_thesis, second_of_two(r)};
    }
    // An exact result hides a comparison here: with both flags set, the turn gets the math anchor
    // and no contrast role.
    const channel_role & second = r.exact ? k_role_four_math_anchor
                                  : r.topic_compare ? k_role_four_contrast
                                                    : k_role_four_counter_flow;
    const channel_role & third = r.topic_neurobio ? k_role_four_neuro_mechanism
                                 : r.topic_tech   ? k_role_four_systems_internals
                                                  : k_role_four_deep_structure;
    const channel_role & fourth = r.negation ? k_role_four_polarity_guard : k_role_four_pfc_synthesis;
    return {k_role_four_thesis, second, third, fourth};
}
