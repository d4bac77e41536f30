/*
 * Splits, lower-cases and cleans text one byte at a time, without regard to locale. The functions
 * hold no shared state and can be called in any order. Three of them return new strings, while
 * normalize_punctuation appends to the caller's.
 */
#include "prompt/text-ops.h"

#include <cstring>

std::vector<std::string> split_fields(const char * text) {
    std::vector<std::string> items;
    if (text == nullptr) {
        return items;
    }
    std::string current;
    for (const char * p = text; *p != '\0'; ++p) {
        if (*p == '\x1f') {
            items.push_back(std::move(current));
            // A moved-from string has no promised content, so it is cleared before reuse.
            current.clear();
        } else {
            current.push_back(*p);
        }
    }
    // The last item has no separator after it and is added even when empty: "a", 0x1F gives "a"
    // and "".
    items.push_back(std::move(current));
    return items;
}

std::string ascii_lower(const std::string & text) {
    std::string out = text;
    for (char & c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string strip_think(const std::string & text) {
    static const std::string open  = "<think>";
    static const std::string close = "</think>";
    std::string out = text;
    for (;;) {
        const size_t start = out.find(open);
        if (start == std::string::npos) {
            break;
        }
        // The search for the closing tag starts behind the opening one, so a stray closing tag
        // earlier in the text is not paired with it.
        const size_t end = out.find(close, start + open.size());
        if (end == std::string::npos) {
            out.erase(start);
            break;
        }
        size_t after = end + close.size();
        while (after < out.size() && (out[after] == '\n' || out[after] == '\r')) {
            ++after;
        }
        out.erase(start, after - start);
    }
    const size_t first = out.find_first_not_of(" \n\r");
    return first == std::string::npos ? std::string() : out.substr(first);
}

namespace {

struct replacement {
    const char * from;
    size_t       from_len;
    char         to;
};

// Sequences that are rewritten; every other byte (dashes included) is copied.
const replacement kReplacements[] = {
    {"\xC2\xA0", 2, ' '},      // no-break space
    {"\xE2\x80\xAF", 3, ' '},  // narrow no-break space
    {"\xE2\x80\x89", 3, ' '},  // thin space
    {"\xE2\x80\x8A", 3, ' '},  // hair space
    {"\xE2\x80\x90", 3, '-'},  // hyphen
    {"\xE2\x80\x91", 3, '-'},  // non-breaking hyphen
};

// strchr also finds the terminator of its list, so a zero byte needs the extra test.
bool no_join_before(char c) {
    return std::strchr(" ,.;:!?-'", c) != nullptr && c != '\0';
}

}  // namespace

void normalize_punctuation(std::string & dest, const char * bytes, int length, bool join) {
    if (bytes == nullptr || length <= 0) {
        return;
    }
    const size_t n = static_cast<size_t>(length);
    std::string copy;
    copy.reserve(n);
    for (size_t i = 0; i < n;) {
        bool replaced = false;
        for (const auto & r : kReplacements) {
            // The length test comes first, so that a sequence cut off at the end of the input is
            // not read past it; its bytes are then copied unchanged.
            if (i + r.from_len <= n && std::memcmp(bytes + i, r.from, r.from_len) == 0) {
                copy.push_back(r.to);
                i += r.from_len;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            copy.push_back(bytes[i]);
            ++i;
        }
    }
    if (copy.empty()) {
        return;
    }
    // The test looks at the first byte after replacement, so a leading no-break space already
    // counts as a blank. "a" joined with "b" gives "a b", with "," it gives "a,".
    if (join && !dest.empty() && dest.back() != ' ' && !no_join_before(copy.front())) {
        dest.push_back(' ');
    }
    dest += copy;
}
