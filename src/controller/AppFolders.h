#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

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

/** The preset file for `name`, always a direct child of the Presets folder:
    the name trimmed, made a legal file name without leading or trailing dots,
    cut to fit the file system's 255 bytes with ".tlpreset" appended. Names
    that differ only by case are one preset (as on macOS): an existing file
    spelt the same wins, else one spelt the same ignoring case. A name with
    nothing usable left gives juce::File(), which no file operation succeeds
    on. Does not check that the file exists. */
juce::File presetFile (const juce::String& name);

/** The base names of the preset files, in natural order ignoring case. Only
    names that presetFile leads back to the same file are listed, so every
    listed preset can be loaded and deleted by its name. */
juce::StringArray presetNames();

/** A file that existed but could not be read, and where it was moved. */
struct KeptFile
{
    juce::File original;
    juce::File keptAs; ///< juce::File() when the move failed
};

/** Moves a file that exists but cannot be read beside itself, under a name
    no save ever uses: "Last layout (unreadable 2026-12-16 10.31.02).txt",
    with ", 2" and so on added inside the brackets while that name is taken. */
KeptFile keepAside (const juce::File& unreadable);

/** When `settings` names a file that exists but did not load, moves that file
    aside (keepAside) and reloads the settings, now empty, so that their next
    save cannot replace what the user had. */
std::optional<KeptFile> keepAsideIfUnreadable (juce::PropertiesFile& settings);
} // namespace tl::folders
