#pragma once

#include "core/Layout.h"
#include "remote/OscWire.h"

#include <map>
#include <string>
#include <vector>

namespace tl::remote
{
/** Every value a surface can show, by its OSC address: levels as f (dB),
    switches and existing routes as i 1, the current preset as s. Routes that
    do not exist are absent, so a route taken away shows as an address gone. */
using OscValues = std::map<std::string, OscArgument>;

/** The values of a layout and its current preset ("" when none). Pure. */
OscValues valuesOf (const core::Layout& layout, const std::string& preset);

/** The messages that bring a surface showing `before` to `after`: changed and
    new values, and 0 for switches and routes that are gone (an address that
    moved away with its device). Pure. */
std::vector<OscMessage> changesBetween (const OscValues& before, const OscValues& after);

/** Every value once, with a 0 for every route that could be made but is not,
    for a surface that has just arrived. Pure. */
std::vector<OscMessage> everyValue (const core::Layout& layout, const std::string& preset);
} // namespace tl::remote
