#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tl::folders
{
/** The vendor folder between the per-user application-data folder and "Tolvane". */
inline constexpr const char* vendorFolder = "Tolvane Audio";

/** The per-user support folder; created (outcome ignored) on every call. */
juce::File support();

/** Options for the settings file `name` ("Tolvane State", "Tolvane UI") in the support folder. */
juce::PropertiesFile::Options settingsOptions (const juce::String& name);

/** The "Presets" folder inside the support folder; created on every call. */
juce::File presetFolder();

/** The preset file for `name`: trimmed, made a legal file name that cannot
    leave the Presets folder (no separators, no leading dots), + ".tlpreset".
    A name with nothing usable left gives juce::File(), which no file
    operation succeeds on. Does not check that the file exists. */
juce::File presetFile (const juce::String& name);

/** The base names of the preset files, in natural order ignoring case. */
juce::StringArray presetNames();
} // namespace tl::folders
