// Reads arbitrary bytes as a layout text. Aborts when a read text does not
// survive a write and a second read unchanged, or when a level escapes its range.
#include "core/Layout.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "layout property violated: %s\n", what);
        std::abort();
    }
}

bool inRange (float db, float lowest, float highest)
{
    return std::isfinite (db) && db >= lowest && db <= highest;
}

void checkLevels (const tl::core::Layout& l)
{
    for (auto& device : l.inputs)
        for (auto& c : device.channels)
            check (inRange (c.trimDb, -24.0f, 24.0f) && inRange (c.volumeDb, -60.0f, 6.0f), "input level out of range");

    for (auto& c : l.outputs)
        check (inRange (c.volumeDb, -60.0f, 6.0f), "output level out of range");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    tl::core::Layout layout;

    if (! layout.fromText (text))
    {
        check (layout.inputs.empty() && layout.outputs.empty() && layout.routes.empty() && layout.outputUid.empty()
                   && layout.outputName.empty(),
               "a failed read left something behind");
        return 0;
    }

    checkLevels (layout);

    const auto written = layout.toText();
    tl::core::Layout again;
    check (again.fromText (written), "a written layout does not read back");
    check (again.toText() == written, "a written layout reads back different");
    return 0;
}
