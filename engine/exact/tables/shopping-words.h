#pragma once

// The word lists of the shopping, budget and travel solvers: the cues that pick
// a shape and the nouns its answer names.

#include <string_view>

// A unit noun: the first key of the list found in the prompt names it.
struct shopping_noun {
    std::string_view key;
    std::string_view singular;
    std::string_view plural;
};

// The nouns of the shopping total and the budget question, in search order.
inline constexpr shopping_noun kUnitNouns[] = {
    { "quart", "quart", "quarts" },   { "gallon", "gallon", "gallons" }, { "liter", "liter", "liters" },
    { "bottle", "bottle", "bottles" }, { "carton", "carton", "cartons" }, { "dozen", "dozen", "dozens" },
    { "pound", "lb", "lbs" },         { " lb", "lb", "lbs" },           { "ounce", "oz", "oz" },
    { " oz", "oz", "oz" },            { "pack", "pack", "packs" },       { "box", "box", "boxes" },
    { "bag", "bag", "bags" },         { "can", "can", "cans" },          { "shirt", "shirt", "shirts" },
    { "ticket", "ticket", "tickets" },
};
inline constexpr shopping_noun kUnitNounDefault = { "", "unit", "units" };

// The nouns of the two-number count, in search order; else loaf/loaves, else "items".
inline constexpr shopping_noun kCountNouns[] = {
    { "carton", "carton", "cartons" }, { "dozen", "dozen", "dozens" },   { "shirt", "shirt", "shirts" },
    { "ticket", "ticket", "tickets" }, { "gallon", "gallon", "gallons" }, { "quart", "quart", "quarts" },
    { "liter", "liter", "liters" },   { "pack", "pack", "packs" },       { "box", "box", "boxes" },
    { "bottle", "bottle", "bottles" }, { "bag", "bag", "bags" },
};

// Words that classify a percentage; matched as whole words.
inline constexpr std::string_view kSurchargeWords[] = { "tax", "tip", "gratuity", "markup" };
inline constexpr std::string_view kDiscountWords[]  = { "off", "discount", "less" };

inline constexpr std::string_view kAskingWhy[] = { "why", "explain", "compare" };
inline constexpr std::string_view kMoneyCue[]  = { "how much", "how mcuh", "cost", "price", "total", "pay", "buy",
                                                   "bill",     "$",        "off",  "discount", "tax", "tip" };

// The two-amount shape: how an amount reads as a unit price or a budget.
inline constexpr std::string_view kUnitPriceOpeners[]   = { " a ", " per ", " each", " apiece", "/" };
inline constexpr std::string_view kBudgetAfterOpeners[] = { " dollar", " buck" };
inline constexpr std::string_view kBudgetBefore[]       = { "i have ", "only have ", "with $", "budget" };
inline constexpr std::string_view kBudgetQuestion[]     = { "how many",    "how may",     "can i buy",
                                                            "can i get",   "can i afford", "could i buy",
                                                            "does that buy", "how much gas", "how much fuel" };
inline constexpr std::string_view kTotalQuestion[]  = { "will it cost", "does it cost", "total cost" };
inline constexpr std::string_view kMeasuredGoods[]  = { "gas", "fuel", "gallon", "liter", "quart",
                                                        "pound", " lb", "ounce", " oz" };

// The two-number shapes.
inline constexpr std::string_view kCountQuestion[] = { "how many",  "how may",   "how man ",     "does that buy",
                                                       "can i buy", "can i get", "can i afford", "could i buy" };
inline constexpr std::string_view kPurchase[]      = { "buy",   "afford",  "purchase", "carton", "dozen",
                                                       "each",  "apiece",  "a piece",  "per ",   "cost",
                                                       "price", "$",       "dollar" };
inline constexpr std::string_view kCostQuestion[]  = { "how much", "how mcuh", "total cost", "what is the cost",
                                                       "what do they cost", "does that cost", "will it cost" };
inline constexpr std::string_view kUnitPrice[]     = { "each",    "apiece",  "a piece", "a dozen", "a quart",
                                                       "a gallon", "a liter", "a pound", "a lb",    "a bottle",
                                                       "a can",   "a box",   "a pack",  "a bag",   "a carton",
                                                       "per ",    "$" };
inline constexpr std::string_view kRemaining[]     = { "change", "how much left", "is left", "have left",
                                                       "left over", "leftover" };
inline constexpr std::string_view kSplit[]         = { "split", "per person", "each person" };
inline constexpr std::string_view kSplitAmong[]    = { "$", "bill", "cost", "people" };
inline constexpr std::string_view kFuelLike[]      = { "gas", "fuel", "gallon", "liter", "quart" };
inline constexpr std::string_view kSpeedCue[]      = { "mph", "miles per hour", "km/h" };

// The speed of a travel question: the number written before one of these.
inline constexpr std::string_view kSpeedUnits[] = { "mph", "km/h", "kph", "miles per hour", "kilometers per hour",
                                                    "kilometres per hour", "km per hour" };

// What a question asks of its numbers. A count of what a budget buys is asked
// with words of buying ("I have 3 apples and buy 12 more, how many?" asks
// for a sum, which no solver here gives).
inline constexpr std::string_view kBuyingQuestion[] = { "can i buy",  "can i get",  "can i afford", "could i buy",
                                                        "can we buy", "can you buy", "can i purchase", "does that buy",
                                                        "afford",     "how much gas", "how much fuel", "how many can" };
// A surcharge added to its amount is asked with words of a total; without
// them "8.25% sales tax on $120" asks for the tax itself.
inline constexpr std::string_view kTotalWords[] = { "total", "with",  "after", "including", "include", "altogether",
                                                    "in all", "come to", "cost" };
// A change in percent is no amount left over.
inline constexpr std::string_view kPercentWords[] = { "percent", "%" };
