// Which of the inference library's back ends the engine keeps, and which
// devices a model is given.
#pragma once

#include <ggml-backend.h>

#include <cstdint>
#include <vector>

// Loads ggml's back ends (unless some are registered already) and unloads the
// accelerators among them: the library adds every registered accelerator (a
// BLAS back end) to each context it creates, and an untimed one makes prompt
// batches several times slower than the CPU back end alone. Their files are
// kept for a trial (devices/accelerator-trial.h). Runs once, before the
// library's own initialisation.
void devices_register_backends();

// The rule of the device choice on device types alone: indices of the
// devices that take a model's layers. Discrete GPUs; integrated ones only
// when there is no discrete one; none when no layer goes to a device.
std::vector<size_t> devices_pick(const std::vector<enum ggml_backend_dev_type> & types, int32_t gpu_layers);

// The registered devices the rule picks, followed by a null entry, as the
// model parameters take them. With no layer on a device the list is just
// the null entry: the model, and with operation offload off every product
// of its contexts, stays on the CPU back end.
std::vector<ggml_backend_dev_t> devices_for_layers(int32_t gpu_layers);

// Whether the library registered a device that can take layers.
bool devices_gpu_present();

// The registered GPU devices, in the library's order.
std::vector<ggml_backend_dev_t> devices_gpus();
