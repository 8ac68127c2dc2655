#include "controller/AppFolders.h"
#include "controller/Patchbay.h"

#include <cstdio>

namespace tl
{
namespace
{
constexpr const char* currentPresetKey = "currentPreset";
constexpr const char* modifiedKey = "modified";
constexpr const char* defaultPresetKey = "defaultPreset";

juce::File lastLayoutFile()
{
    return folders::support().getChildFile ("Last layout.txt");
}

/** Writes `text` to a hidden file beside `target` and renames it over the
    target in one step. Unlike File::replaceWithText, a write that fails half
    way (disk full, quota) is never renamed over the good file, and the rename
    is never replaced by a copy. */
bool replaceAtomically (const juce::File& target, const juce::String& text)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    const auto bytes = text.removeCharacters ("\r").toStdString();
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.failedToOpen() || ! out.write (bytes.data(), bytes.size()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // A short write leaves no error status behind, so the size decides.
    if (temporary.getFile().getSize() != (juce::int64) bytes.size())
        return false;

    return std::rename (temporary.getFile().getFullPathName().toRawUTF8(),
                        target.getFullPathName().toRawUTF8()) == 0;
}

/** The layout in `file`, when the file exists and parses. */
bool readLayout (const juce::File& file, core::Layout& into)
{
    if (! file.existsAsFile())
        return false;

    return into.fromText (file.loadFileAsString().toStdString());
}
} // namespace

void Patchbay::loadAtStartup()
{
    if (const auto name = state.getValue (defaultPresetKey); name.isNotEmpty())
    {
        const auto file = folders::presetFile (name);
        core::Layout fromPreset;

        if (readLayout (file, fromPreset))
        {
            layout = std::move (fromPreset);
            currentPreset = file.getFileNameWithoutExtension();
            modified = false;
            return;
        }
    }

    if (readLayout (lastLayoutFile(), layout))
    {
        currentPreset = state.getValue (currentPresetKey);
        modified = state.getBoolValue (modifiedKey, false);

        if (currentPreset.isNotEmpty() && ! folders::presetFile (currentPreset).existsAsFile())
            currentPreset.clear();
    }
}

void Patchbay::save()
{
    replaceAtomically (lastLayoutFile(), layout.toText());
    state.setValue (currentPresetKey, currentPreset);
    state.setValue (modifiedKey, modified);
    state.saveIfNeeded();
}

bool Patchbay::savePreset (const juce::String& name)
{
    if (name.trim().isEmpty())
        return false;

    const auto file = folders::presetFile (name);

    if (! replaceAtomically (file, layout.toText()))
        return false;

    currentPreset = file.getFileNameWithoutExtension();
    modified = false;
    startTimer (saveTimer, 500);
    sendChangeMessage();
    return true;
}

void Patchbay::setDefaultPreset (const juce::String& name)
{
    state.setValue (defaultPresetKey, name);
    state.saveIfNeeded();
    sendChangeMessage();
}

bool Patchbay::loadPreset (const juce::String& name)
{
    const auto file = folders::presetFile (name);
    core::Layout loaded;

    if (! readLayout (file, loaded))
        return false;

    const auto loadedName = file.getFileNameWithoutExtension();
    separateStep ("loading preset " + loadedName, [&] { replaceLayout (std::move (loaded), loadedName); });
    return true;
}

void Patchbay::deletePreset (const juce::String& name)
{
    const auto file = folders::presetFile (name);
    const auto baseName = file.getFileNameWithoutExtension();

    if (file != juce::File())
        file.deleteFile();

    if (baseName.isNotEmpty() && state.getValue (defaultPresetKey) == baseName)
        setDefaultPreset ({});

    if (baseName.isNotEmpty() && currentPreset == baseName)
    {
        currentPreset.clear();
        modified = false;
    }

    startTimer (saveTimer, 500);
    sendChangeMessage();
}

void Patchbay::newLayout()
{
    separateStep ("new layout", [this] { replaceLayout ({}, {}); });
}

void Patchbay::replaceLayout (core::Layout replacement, const juce::String& presetName)
{
    layout = std::move (replacement);
    currentPreset = presetName;
    modified = false;
    startTimer (saveTimer, 500);

    // A session that stays up keeps its route table, so the new routes are
    // sent after the devices have been matched.
    if (session != nullptr)
    {
        reconcile();
        sendLayout();
    }

    sendChangeMessage();
}
} // namespace tl
