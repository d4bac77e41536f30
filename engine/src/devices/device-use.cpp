/*
 * Recovers the offload counts from the library's log text, formats device names for display, and
 * holds one process-wide record of the main model's devices. The record is a plain global without
 * a lock of its own, and readers get a reference to it, so a later set changes what they see.
 */
#include "devices/device-use.h"

#include <cstdio>
#include <cstring>

namespace {

device_use g_main_use;

}  // namespace

bool device_offload_from_log(const std::string & log, int32_t & on_device, int32_t & total) {
    static constexpr const char * kMarker = "offloaded ";
    for (size_t at = log.find(kMarker); at != std::string::npos; at = log.find(kMarker, at + 1)) {
        int on = 0, all = 0, consumed = 0;
        // sscanf returns 2 even when the words after the numbers differ; only a full match reaches
        // %n and makes consumed positive. The outputs stay untouched until then.
        if (std::sscanf(log.c_str() + at, "offloaded %d/%d layers to GPU%n", &on, &all, &consumed) == 2 &&
            consumed > 0) {
            on_device = on;
            total     = all;
            return true;
        }
    }
    return false;
}

std::string device_names(const std::vector<ggml_backend_dev_t> & devices) {
    std::string names;
    for (ggml_backend_dev_t dev : devices) {
        // Skips the null entry that ends a list from devices_for_layers.
        if (dev == nullptr) {
            continue;
        }
        if (!names.empty()) {
            names += ", ";
        }
        names += ggml_backend_dev_name(dev);
        const char * description = ggml_backend_dev_description(dev);
        if (description != nullptr && description[0] != '\0' && std::strcmp(description, ggml_backend_dev_name(dev)) != 0) {
            names += " (";
            names += description;
            names += ")";
        }
    }
    return names;
}

void device_use_set_main(const device_use & use) { g_main_use = use; }

const device_use & device_use_main() { return g_main_use; }
