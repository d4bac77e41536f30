/*
 * Adds up the Rss and AnonHugePages lines of /proc/self/smaps and words the sums as one line of
 * text. A mapping's header line sets the kind, which holds for the figures beneath it until the
 * next header, so the file has to be read in order. If it cannot be opened, the loop does not run
 * and the text shows zeros.
 */
#include "memory-kind.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A mapping's first line: "start-end perms offset dev inode [path]".
bool mapping_header(const std::string & line, std::string & path) {
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode;
    // "Rss: 12 kB" has too few words to pass; a long "VmFlags:" line has enough, but its first
    // word holds no dash and ends in a colon.
    if (!(in >> range >> perms >> offset >> dev >> inode) || range.find('-') == std::string::npos ||
        range.back() == ':') {
        return false;
    }
    // With no path on the line, getline fails before it touches the string, so without the clear
    // the previous mapping's path would stay.
    path.clear();
    std::getline(in >> std::ws, path);
    return true;
}

double field_mib(const std::string & line) {
    std::istringstream in(line);
    std::string name;
    double      kib = 0;
    in >> name >> kib;
    return kib / 1024.0;
}

std::string real_path(const std::string & path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

std::string memory_kind(const std::string & model_path) {
    // smaps names files by their resolved path, so a model reached through a symbolic link would
    // match no mapping as given.
    const std::string model = real_path(model_path);
    std::ifstream     smaps("/proc/self/smaps");
    double            file_mib = 0, anon_mib = 0, huge_mib = 0;
    enum { other, model_file, anonymous } kind = other;
    for (std::string line, path; std::getline(smaps, line);) {
        if (mapping_header(line, path)) {
            kind = path == model ? model_file : (path.empty() || path[0] == '[') ? anonymous : other;
        } else if (line.rfind("Rss:", 0) == 0) {
            if (kind == model_file) {
                file_mib += field_mib(line);
            } else if (kind == anonymous) {
                anon_mib += field_mib(line);
            }
        } else if (line.rfind("AnonHugePages:", 0) == 0) {
            huge_mib += field_mib(line);
        }
    }
    char text[160];
    std::snprintf(text, sizeof text, "model file mapped %.1f MiB resident, anonymous %.1f MiB (%.1f MiB in huge pages)",
                  file_mib, anon_mib, huge_mib);
    return text;
}
