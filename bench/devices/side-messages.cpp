/*
 * Writes a side's settings and timings as tagged lines and reads them back. The writers join
 * key=value fields to a tag; the readers split the line into a map and pick the keys out by name.
 * A key spelled differently on the two sides raises no error: the number reads as 0 or the text
 * stays as it was.
 */
#include "side-messages.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// Nothing is escaped, so a value must not hold a tab or a line break; an equals sign in it does no
// harm.
std::string field(const char * key, const std::string & value) { return std::string("\t") + key + "=" + value; }

std::string milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", ms);
    return text;
}

std::map<std::string, std::string> fields(const std::string & line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    std::string item;
    std::getline(in, item, '\t');  // the tag
    while (std::getline(in, item, '\t')) {
        // Only the first equals sign splits: "why=a=b" gives the key "why" and the value "a=b". An
        // item without one is dropped.
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            out[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return out;
}

// An absent key and text that is no number both give 0, so the caller cannot tell them from a real
// zero.
int32_t int_of(const std::map<std::string, std::string> & f, const char * key) {
    const auto it = f.find(key);
    return it == f.end() ? 0 : static_cast<int32_t>(std::atoi(it->second.c_str()));
}

double double_of(const std::map<std::string, std::string> & f, const char * key) {
    const auto it = f.find(key);
    return it == f.end() ? 0.0 : std::atof(it->second.c_str());
}

}  // namespace

std::string ready_line(const side_setting & s) {
    if (!s.missing.empty()) {
        return "missing" + field("why", s.missing);
    }
    return "ready" + field("wait", s.wait_policy) + field("devices", s.devices) +
           field("accelerators", s.accelerators) + field("decode_threads", std::to_string(s.decode_threads)) +
           field("batch_threads", std::to_string(s.batch_threads));
}

std::string round_line(const run_timing & t) {
    return "round" + field("prefill_ms", milliseconds(t.prefill_ms)) + field("decode_ms", milliseconds(t.decode_ms)) +
           field("prompt_tokens", std::to_string(t.prompt_tokens)) + field("new_tokens", std::to_string(t.new_tokens)) +
           field("decode_threads", std::to_string(t.decode_threads)) +
           field("batch_threads", std::to_string(t.batch_threads));
}

std::string end_line(const side_setting & s) { return "end" + field("memory", s.memory); }

std::string line_tag(const std::string & line) {
    // Without a tab, find returns npos and substr takes the whole line, so a bare "end" is a tag
    // while "ready now" is not.
    const std::string tag = line.substr(0, line.find('\t'));
    return tag == "ready" || tag == "missing" || tag == "round" || tag == "end" ? tag : std::string();
}

void read_setting(const std::string & line, side_setting & s) {
    const auto f = fields(line);
    // Keys the line lacks leave s untouched, which lets the end line add the memory to what the
    // ready line set.
    for (const auto & [key, value] : f) {
        if (key == "why") {
            s.missing = value;
        } else if (key == "wait") {
            s.wait_policy = value;
        } else if (key == "devices") {
            s.devices = value;
        } else if (key == "accelerators") {
            s.accelerators = value;
        } else if (key == "memory") {
            s.memory = value;
        }
    }
    // The two counts travel together: decode_threads alone decides whether both are overwritten.
    if (f.contains("decode_threads")) {
        s.decode_threads = int_of(f, "decode_threads");
        s.batch_threads  = int_of(f, "batch_threads");
    }
}

// Unlike read_setting this overwrites all six fields, with 0 for those the line lacks.
void read_round(const std::string & line, run_timing & t) {
    const auto f     = fields(line);
    t.prefill_ms     = double_of(f, "prefill_ms");
    t.decode_ms      = double_of(f, "decode_ms");
    t.prompt_tokens  = int_of(f, "prompt_tokens");
    t.new_tokens     = int_of(f, "new_tokens");
    t.decode_threads = int_of(f, "decode_threads");
    t.batch_threads  = int_of(f, "batch_threads");
}

std::string round_request(int32_t decode_threads, int32_t batch_threads) {
    return "round " + std::to_string(decode_threads) + " " + std::to_string(batch_threads);
}

bool parse_round_request(const std::string & line, int32_t & decode_threads, int32_t & batch_threads) {
    // "round 8 16" gives 8 and 16. "round 8" returns false but has already written decode_threads,
    // so the outputs count only on true.
    return std::sscanf(line.c_str(), "round %d %d", &decode_threads, &batch_threads) == 2;
}
