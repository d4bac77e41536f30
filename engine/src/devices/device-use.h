// Which devices the main model runs on, as the load left it, for the
// statistics the worker shows.
#pragma once

#include <ggml-backend.h>

#include <cstdint>
#include <string>
#include <vector>

struct device_use {
    std::string devices;         // names of the devices its layers went to; empty: the CPU alone
    int32_t     layers_on_device = 0;
    int32_t     layers_total     = 0;  // the library's count, the output layer included
};

// The library's own count from its load log ("offloaded N/M layers to GPU");
// false when the log has none.
bool device_offload_from_log(const std::string & log, int32_t & on_device, int32_t & total);

// "Vulkan0 (llvmpipe ...)" per device, joined by ", ".
std::string device_names(const std::vector<ggml_backend_dev_t> & devices);

// Set by the main load (under the engine mutex), read by the export.
void             device_use_set_main(const device_use & use);
const device_use & device_use_main();
