/* SPDX-License-Identifier: MIT */
// The dialog program's captions, value texts and places, added to the feature
// table so that every front end (the utility, krm5830ctl session and the web
// page through it) shows the same words.
#pragma once

#include <vector>

#include "feature_table.h"

namespace krm5830ctl {

// The table with each feature's page and group box and each field's caption
// filled in. A caption for a name the table lacks is a programming error
// (std::logic_error).
std::vector<Feature> withUtilityCaptions(std::vector<Feature> table);

}  // namespace krm5830ctl
