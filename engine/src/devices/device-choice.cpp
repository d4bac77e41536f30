/*
 * Settles which back ends stay registered, then turns the registered devices into the list a model
 * is loaded with. Registration comes first, since the device queries read whatever the library has
 * registered at that moment. Those queries all go through devices_for_layers, which applies
 * devices_pick to the device types and maps the chosen indices back to handles.
 */
#include "devices/device-choice.h"

#include "devices/accelerator-trial.h"

#include <dlfcn.h>


namespace {

// The file a dynamically loaded back end came from, found through its name,
// which lives in that file; empty when it was not loaded from a file.
std::string library_file_of(ggml_backend_reg_t reg) {
    Dl_info info{};
    if (dladdr(ggml_backend_reg_name(reg), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

// Every device must be an accelerator: a back end that also offers another device type stays
// registered, and so does one with no devices.
bool is_accelerator(ggml_backend_reg_t reg) {
    const size_t n = ggml_backend_reg_dev_count(reg);
    for (size_t i = 0; i < n; ++i) {
        if (ggml_backend_dev_type(ggml_backend_reg_dev_get(reg, i)) != GGML_BACKEND_DEVICE_TYPE_ACCEL) {
            return false;
        }
    }
    return n > 0;
}

std::vector<ggml_backend_dev_t> registered_devices() {
    std::vector<ggml_backend_dev_t> all;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        all.push_back(ggml_backend_dev_get(i));
    }
    return all;
}

}  // namespace

void devices_register_backends() {
    if (ggml_backend_reg_count() == 0) {
        ggml_backend_load_all();
    }
    // Handles are gathered before anything is unloaded, because unloading changes the registry
    // that the index loop walks.
    std::vector<ggml_backend_reg_t> accelerators;
    for (size_t i = 0; i < ggml_backend_reg_count(); ++i) {
        ggml_backend_reg_t reg = ggml_backend_reg_get(i);
        if (is_accelerator(reg)) {
            accelerators.push_back(reg);
        }
    }
    for (ggml_backend_reg_t reg : accelerators) {
        // The file must be looked up before the unload, while the back end's name is still mapped
        // in memory.
        accelerators_note_found(library_file_of(reg));
        ggml_backend_unload(reg);
    }
}

std::vector<size_t> devices_pick(const std::vector<enum ggml_backend_dev_type> & types, int32_t gpu_layers) {
    std::vector<size_t> picked;
    if (gpu_layers == 0) {
        return picked;
    }
    // With types CPU, IGPU, GPU the first round picks index 2 and stops; with CPU, IGPU it finds
    // nothing and the second round picks index 1.
    for (const enum ggml_backend_dev_type wanted : {GGML_BACKEND_DEVICE_TYPE_GPU, GGML_BACKEND_DEVICE_TYPE_IGPU}) {
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i] == wanted) {
                picked.push_back(i);
            }
        }
        if (!picked.empty()) {
            break;
        }
    }
    return picked;
}

std::vector<ggml_backend_dev_t> devices_for_layers(int32_t gpu_layers) {
    const std::vector<ggml_backend_dev_t> all = registered_devices();
    std::vector<enum ggml_backend_dev_type> types;
    for (ggml_backend_dev_t dev : all) {
        types.push_back(ggml_backend_dev_type(dev));
    }
    std::vector<ggml_backend_dev_t> list;
    for (const size_t i : devices_pick(types, gpu_layers)) {
        list.push_back(all[i]);
    }
    list.push_back(nullptr);
    return list;
}

// The closing null entry is always present, so a size of 1 means no GPU; -1 merely stands for a
// nonzero layer count.
bool devices_gpu_present() { return devices_for_layers(-1).size() > 1; }

std::vector<ggml_backend_dev_t> devices_gpus() {
    std::vector<ggml_backend_dev_t> list = devices_for_layers(-1);
    list.pop_back();
    return list;
}
