/*
 * Pairs groups of trigger phrases with fixed small-talk replies. Each phrase array is private and
 * enters the reply table with its length, so a new phrase needs no other edit. Row order settles a
 * prompt that fits two groups: "hi how are you" gets the well-being reply, because that row is
 * tried before greeting.
 */
#include "tables/canned-replies.h"

#include <iterator>

namespace {

const char * const thanks[] = {
    "thank you", "thanks", "thx", "appreciate it", "much appreciated",
};

// The blanks in " sup " and " test " belong to the phrase: they keep it from being found inside
// "support" or "latest".
const char * const well_being[] = {
    "how are you", "how r u", "how are u", "how's it going", "hows it going", "how is it",
    "how it is", "hows it", "how's it", "how are things", "how is your", "how's your",
    "hows your", "how you doing", "how ya doing", "doing today", "going today", "what's up",
    "whats up", "wassup", " sup ", "how do you feel", "are you there", "you there",
    "are you ready", "you ready", "are you awake", "you awake", "are you online",
    "can you hear me", " testing", " test ",
};

const char * const identity[] = {
    "who are you", "what is your name", "what's your name", "whats your name", "what are you",
};

const char * const greeting[] = {
    " hello ", " hi ", " hey ", "good morning", "good afternoon", "good evening", "howdy",
    "greetings", "good day",
};

// "ok thanks" fits here too, but the thanks row is tried first and wins.
const char * const acknowledgement[] = {
    " ok ", " okay ", "got it", "sounds good", "awesome", "great", " nice ", " cool ",
    "perfect", "understood",
};

const char * const farewell[] = {
    " bye", "goodbye", "see ya", "good night", "talk to you later",
};

} // namespace

// The thanks reply has a typographic apostrophe (U+2019), the farewell reply a
// plain one.
const ch1_canned_reply ch1_canned_replies[] = {
    { "thanks", { thanks, std::size(thanks) },
      "You\u2019re welcome! If you need anything else, just let me know." },
    { "well-being", { well_being, std::size(well_being) },
      "Doing great today! The Z1 Uvuva Zadorarovo is warm in RAM and the opposed A\u21C4B cognitive "
      "channels are standing by at 0% bus flood." },
    { "identity", { identity, std::size(identity) },
      "I am Corvane, running a warm Z1 Uvuva Zadorarovo in RAM with opposed A\u21C4B cognitive channels "
      "on standby." },
    { "greeting", { greeting, std::size(greeting) },
      "Hello! Corvane Voice is warm in RAM and ready\u2014what would you like to explore?" },
    { "acknowledgement", { acknowledgement, std::size(acknowledgement) },
      "Got it! Ready whenever you want to fire up the cognitive channels." },
    { "farewell", { farewell, std::size(farewell) },
      "Goodbye! Everything stays warm in standby whenever you're ready to jump back in." },
};

// Counted here because the header declares the array without a bound, so std::size works only
// where the initializer is visible.
const size_t ch1_canned_reply_count = std::size(ch1_canned_replies);

const char * const ch1_offline_reply =
    "I run 100% offline on your device with a warm Z1 Uvuva Zadorarovo in RAM, exact hardware math, and "
    "opposed A\u21C4B cognitive channels\u2014no Wi-Fi or internet required.";
