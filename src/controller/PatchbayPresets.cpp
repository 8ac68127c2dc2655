#include "controller/AppFolders.h"
#include "controller/Patchbay.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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

/** Forces what was written to `file` (a file or a folder) onto the disk. */
bool syncToDisk (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

   #if JUCE_MAC
    // On macOS fsync leaves the data in the drive's own cache; some file
    // systems (network shares) refuse the full flush, and then fsync is all there is.
    const bool synced = ::fcntl (fd, F_FULLFSYNC) == 0 || ::fsync (fd) == 0;
   #else
    const bool synced = ::fsync (fd) == 0;
   #endif

    ::close (fd);
    return synced;
}

/** Writes `text` to a hidden file beside `target` and renames it over the
    target in one step. Unlike File::replaceWithText, a write that fails half
    way (disk full, quota) is never renamed over the good file, and the rename
    is never replaced by a copy. The new text is on the disk before the
    rename, so a power cut cannot leave an empty file where the old one was,
    and the folder after it, so that the rename itself survives. */
bool replaceAtomically (const juce::File& target, const juce::String& text)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    const auto bytes = text.removeCharacters ("\r").toStdString();
    // A short hidden name: the target's own name may already take all the
    // bytes a file name may have, and hidden files are never listed as presets.
    const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + target.getFileExtension();
    juce::TemporaryFile temporary (target, target.getSiblingFile (".saving-" + suffix));

    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.failedToOpen() || ! out.write (bytes.data(), bytes.size()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // A short write leaves no error status behind, so the size decides.
    if (temporary.getFile().getSize() != (juce::int64) bytes.size() || ! syncToDisk (temporary.getFile()))
        return false;

    if (std::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;

    // The file is replaced either way; some file systems cannot sync a folder.
    syncToDisk (target.getParentDirectory());
    return true;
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

    const auto last = lastLayoutFile();

    if (readLayout (last, layout))
    {
        currentPreset = state.getValue (currentPresetKey);
        modified = state.getBoolValue (modifiedKey, false);

        if (currentPreset.isNotEmpty())
        {
            const auto file = folders::presetFile (currentPreset);
            currentPreset = file.existsAsFile() ? file.getFileNameWithoutExtension() : juce::String();
        }
    }
    else if (last.existsAsFile())
    {
        // The next save would replace it with an empty layout: a newer
        // version's format, a file cut short or a hand edit gone wrong is
        // still the user's work.
        unreadableFiles.push_back (folders::keepAside (last));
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
    const bool named = file != juce::File();

    // Compared as files, so that a name spelt with another case is the same preset.
    const bool wasDefault = named && folders::presetFile (state.getValue (defaultPresetKey)) == file;
    const bool wasCurrent = named && folders::presetFile (currentPreset) == file;

    if (named)
        file.deleteFile();

    if (wasDefault)
        setDefaultPreset ({});

    if (wasCurrent)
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
