// Feeds arbitrary bytes to the router, the formula evaluator and the parser.
// Besides the sanitizers, it checks what the layer promises: an exact value is
// finite, a verified formula note carries a finite value, and the record's
// texts stay within their buffers.
#include "ch1-router.h"
#include "expression-parser.h"
#include "formula-note.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    const ch1_result res = ch1_route_prompt(text);
    if (res.exact && !std::isfinite(res.exact_value)) {
        std::abort();
    }
    if (res.explanation.size() > 255 || res.channel_mode < 0 || res.channel_mode > 3) {
        std::abort();
    }

    const ch1_formula_note_text note = ch1_formula_note_for(text);
    if (note.verified && !std::isfinite(note.value)) {
        std::abort();
    }
    if (note.note.size() > 255 || note.explanation.size() > 191) {
        std::abort();
    }

    // The parser on the raw bytes (up to the first NUL), with and without a variable.
    double v = 0.0;
    if (expr_parser(text.c_str(), 0, 0.0).parse_plain(v) && !std::isfinite(v)) {
        std::abort();
    }
    if (expr_parser(text.c_str(), 'x', 1.5).parse_checked(v) && !std::isfinite(v)) {
        std::abort();
    }
    return 0;
}
