/*
 * Supplies the word data for deciding whether a computed value is really what a prompt asks for.
 * Three lists and the framing words look at the prompt alone; the qualifier and asked-quantity
 * rows pair a prompt phrase with text that the computation's own output must show. The arrays stay
 * private and are published at the end as a pointer with a count, so added entries are counted by
 * themselves. Blanks inside the quotes are part of a phrase and mark word edges.
 */
#include "tables/claim-gate-words.h"

#include <iterator>

namespace {

// Blanks on both sides keep " not " out of "note" and " nor " out of "north". The price is that
// each form needs its own entry, as with " don't " and " dont ". The last few entries mark a
// made-up premise rather than a refusal.
const char * const dismissals[] = {
    " not ", " never ", " don't ", " dont ", " do not ", " doesn't ", " didn't ", " won't ", " isn't ",
    " aren't ", " wasn't ", " shouldn't ", " wouldn't ", " couldn't ", " mustn't ", " cannot ", " can't ",
    " neither ", " nor ", " without ", " except ", " no need ", " never mind ", " nevermind ", " ignore ",
    " forget ", " skip ", " instead ", " rather than ", " no thanks ", " not asking ", " hypothetically ",
    " hypothetical ", " pretend ", " imagine ", " suppose ",
};

// Covers languages, spelled-out numbers, other number bases, code, echoing, quizzes, estimates,
// creative texts and checks of a stated result. The closing blank matters for short entries: " in
// c " fits "write 2 + 2 in c" but not "5 inches in cm". It also means that " java " does not cover
// "javascript" and " mention " does not cover "mentions", so those stand as entries of their own.
const char * const other_forms[] = {
    " translate ", " translation ", " french ", " spanish ", " german ", " italian ", " portuguese ",
    " chinese ", " mandarin ", " japanese ", " korean ", " russian ", " arabic ", " hindi ", " latin ",
    " dutch ", " swedish ", " greek ", " in words ", " in word ", " as words ", " as a word ", " word form ",
    " spell ", " spelled ", " spelling ", " write out ", " written out ", " roman ", " numeral ", " numerals ",
    " binary ", " hexadecimal ", " hex ", " octal ", " base ", " scientific notation ", " as a fraction ",
    " fraction form ", " in c ", " c code ", " python ", " javascript ", " java ", " rust ", " sql ",
    " excel ", " spreadsheet ", " code ", " program ", " programming ", " function ", " script ",
    " integer division ", " regex ", " echo ", " repeat ", " say back ", " type back ", " copy ",
    " print ", " output ", " quiz ", " test me ", " multiple choice ", " true or false ", " riddle ",
    " trick question ", " guess ", " estimate ", " roughly ", " poem ", " story ", " song ", " haiku ",
    " limerick ", " essay ", " sentence ", " mention ", " mentions ", " mentioning ", " rhyme ", " emoji ",
    " verify ", " prove ", " proof ", " is it true ", " correct ", " right or wrong ", " wrong ",
    " favorite ", " favourite ", " meaning ", " symbol ", " tattoo ", " password ", " name ",
};

// "what is 12 * 9 and tell me a joke" is caught by " joke ", so the bare product is not taken as
// the whole answer. Plurals and other endings are not covered by an entry with a closing blank.
const char * const second_asks[] = {
    " joke ", " also ", " next ", " afterwards ", " as well ", " who ", " when ",
    " where ", " which ", " history ", " invented ", " discovered ", " tell me about ", " describe ",
    " summarize ", " list ", " recommend ", " suggest ", " fun fact ",
};

// Single lower-case words without blanks, unlike the phrase lists above, because they stand for
// the first word of a sentence: "Translate to French: 3 + 4" is caught by its opening word. Both
// spellings of "summarize" are needed.
const char * const framing_words[] = {
    "echo", "repeat", "say", "write", "reply", "respond", "type", "print", "copy", "translate", "format",
    "rewrite", "paraphrase", "summarize", "summarise", "spell", "read", "output", "return", "list", "express",
    "encode", "decode", "reverse", "sort", "count", "caption", "title", "label",
};

// The right side often holds a stem so that one entry accepts several endings: "includ" fits
// "includes" and "included", "month" fits "monthly". Other rows accept the arithmetic itself: for
// "half of 30", the text "30 / 2 = 15" passes through "/ 2", and "* 1.5" serves "time and a half".
// \xC2\xB2 and \xC2\xB3 are the UTF-8 bytes of superscript two and three. Unused slots are null,
// but the " half " row fills all five and has no null end, so a reader must also stop at the array
// size.
const ch1_gate_qualifier qualifiers[] = {
    { " decimal place", { "decimal place", "decimal #", nullptr } },
    { " decimal places ", { "decimal place", nullptr } },
    { " dp ", { "decimal place", nullptr } },
    { " significant ", { "significant", nullptr } },
    { " sig figs ", { "significant", nullptr } },
    { " round ", { "round", nullptr } },
    { " rounded ", { "round", nullptr } },
    { " nearest ", { "nearest", "round", nullptr } },
    // a time asked in a unit: no stage shows its value in the asked unit
    { " in minutes ", { "in minutes", nullptr } },
    { " in seconds ", { "in seconds", nullptr } },
    { " in hours ", { "in hours", nullptr } },
    { " in days ", { "in days", nullptr } },
    { " monthly ", { "month", nullptr } },
    { " quarterly ", { "quarter", nullptr } },
    { " daily ", { "daily", " day", nullptr } },
    { " weekly ", { "week", nullptr } },
    { " semiannually ", { "semi", nullptr } },
    { " semi annually ", { "semi", nullptr } },
    { " continuously ", { "continuous", nullptr } },
    { " imperial ", { "imperial", nullptr } },
    { " uk ", { "imperial", " uk", nullptr } },
    { " british ", { "imperial", nullptr } },
    { " troy ", { "troy", nullptr } },
    { " nautical ", { "nautical", nullptr } },
    { " cubic ", { "cubic", "^3", "\xC2\xB3", nullptr } },
    { " square ", { "square", "^2", "\xC2\xB2", "sqrt" } },
    { " sq ", { "square", "^2", "\xC2\xB2", nullptr } },
    { " half ", { "half", "/ 2", "0.5", "* 1.5", "1/2" } },
    { " quarter ", { "quarter", "/ 4", "0.25", nullptr } },
    { " calories ", { "calorie", nullptr } },
    { " calorie ", { "calorie", nullptr } },
    { " kcal ", { "kcal", "kilocalorie", nullptr } },
    { " change ", { "change", "remaining", nullptr } },
    { " difference ", { "difference", " - ", nullptr } },
    { " rise ", { "rise", nullptr } },
    { " drop ", { "drop", nullptr } },
    { " increase ", { "increase", nullptr } },
    { " decrease ", { "decrease", nullptr } },
    { " knots ", { "knot", nullptr } },
    { " compound ", { "compound", nullptr } },
    { " compounded ", { "compound", nullptr } },
    { " includes ", { "includ", nullptr } },
    { " including ", { "includ", nullptr } },
    { " included ", { "includ", nullptr } },
    { " inclusive ", { "includ", "inclusive", nullptr } },
    { " save ", { "save", "saving", nullptr } },
    { " saving ", { "save", "saving", nullptr } },
    { " savings ", { "save", "saving", nullptr } },
    { " original ", { "original", nullptr } },
    { " take home ", { "take-home", "take home", nullptr } },
    { " net ", { "net", nullptr } },
    { " gross ", { "gross", nullptr } },
    { " profit ", { "profit", nullptr } },
    { " markup ", { "markup", nullptr } },
    { " commission ", { "commission", nullptr } },
    { " deposit ", { "deposit", nullptr } },
    { " average ", { "average", "mean", nullptr } },
    { " mean ", { "average", "mean", nullptr } },
    { " per ", { "per", "/", nullptr } },
    { " ago ", { "ago", nullptr } },
    { " older ", { "older", nullptr } },
    { " younger ", { "younger", nullptr } },
};

// Many wordings lead to one name on the right, which must match the label that the stage's text
// prints, in lower case. For "how much is the tip on 60 at 15%", the text "tip = $9.00" supports a
// claim of 9 but not the total of 69. Operation rows are true because the result does not follow
// the operator: in "10 - 4 = 6" the number after " - " is 4. The blanks around an operator keep "
// - " from being found in the hyphen of "take-home".
const ch1_gate_asked_quantity asked_quantities[] = {
    { " how much interest ", "interest earned", false },
    { " how much compound interest ", "interest earned", false },
    { " what is the interest ", "interest earned", false },
    { " interest earned ", "interest earned", false },
    { " interest will i earn ", "interest earned", false },
    { " total interest ", "total interest", false },
    { " how much tax ", "tax =", false },
    { " what is the tax ", "tax =", false },
    { " the tax on ", "tax =", false },
    { " tax amount ", "tax =", false },
    { " how much vat ", "vat =", false },
    { " what is the vat ", "vat =", false },
    { " the vat on ", "vat =", false },
    { " how much do i save ", "saving =", false },
    { " how much will i save ", "saving =", false },
    { " how much would i save ", "saving =", false },
    { " how much did i save ", "saving =", false },
    { " how much can i save ", "saving =", false },
    { " how much is saved ", "saving =", false },
    { " what is the saving ", "saving =", false },
    { " what are the savings ", "saving =", false },
    { " how much is the discount ", "discount =", false },
    { " what is the discount ", "discount =", false },
    { " what was the discount ", "discount =", false },
    { " how much was the discount ", "discount =", false },
    { " how much was the saving ", "saving =", false },
    { " what was the saving ", "saving =", false },
    { " original price ", "original price =", false },
    { " price before ", "original price =", false },
    { " what was the price ", "original price =", false },
    { " cost before ", "original price =", false },
    { " take home ", "take-home =", false },
    { " net pay ", "take-home =", false },
    { " after tax ", "after tax =", false },
    { " how much change ", " - ", true },
    { " how much is the tip ", "tip =", false },
    { " what is the tip ", "tip =", false },
    { " how much tip ", "tip =", false },
    { " difference between ", " - ", true },
    { " the difference of ", " - ", true },
    { " the sum of ", " + ", true },
    { " the product of ", " * ", true },
    { " the quotient of ", " / ", true },
};

} // namespace

// These have external linkage only because the included header declares them extern; a const
// object at namespace scope is otherwise local to its source file.
const ch1_phrase_table ch1_gate_dismissals  = { dismissals, std::size(dismissals) };
const ch1_phrase_table ch1_gate_other_forms = { other_forms, std::size(other_forms) };
const ch1_phrase_table ch1_gate_second_asks = { second_asks, std::size(second_asks) };

// The array decays to a pointer here and loses its length, so the count is published beside it.
// The list has no null end, and readers must stay below the count.
const char * const * const ch1_gate_framing_words      = framing_words;
const size_t               ch1_gate_framing_word_count = std::size(framing_words);

// The null that ends a row's shown words does not end the table: rows are bounded by this count
// alone.
const ch1_gate_qualifier * const ch1_gate_qualifiers      = qualifiers;
const size_t                     ch1_gate_qualifier_count = std::size(qualifiers);

// Pointer and count must come from the same array, as a count taken from another one would let a
// reader run past the last row.
const ch1_gate_asked_quantity * const ch1_gate_asked_quantities      = asked_quantities;
const size_t                          ch1_gate_asked_quantity_count = std::size(asked_quantities);
