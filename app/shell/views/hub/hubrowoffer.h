#pragma once

#include "hub/hubmodelspec.h"

class CorvaneMainShellState;

// What a hub row offers for its entry at the right of its title.
enum class HubRowOffer
{
    Downloading, // progress, its line and PAUSE
    Controls,    // the file is there: delete, secondary model, load
    Download,    // "DOWNLOAD (n GiB)": the address names a model file
    ImportLocal, // the address is a page: the user fetches and imports it
    NotOnDisk,   // no address: a found or imported file that is gone
};

HubRowOffer hubRowOffer(const CorvaneMainShellState &state, const HubModelSpec &spec);
