#include "controller/AppFolders.h"

#include <string>

namespace tl::folders
{
namespace
{
constexpr const char* presetSuffix = ".tlpreset";

juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options result;
    result.applicationName = applicationName;
    result.folderName = folderName;
    result.filenameSuffix = ".settings";
    result.osxLibrarySubFolder = "Application Support";
    return result;
}

/** The folder name handed to the settings options. On macOS JUCE places it
    under ~/Library/Application Support, which is where support() is. On Linux
    JUCE would place it directly under the home folder, so it gets the support
    folder's absolute path instead, which JUCE takes as it is. */
juce::String settingsFolderName()
{
   #if JUCE_MAC
    return juce::String (vendorFolder) + "/Tolvane";
   #else
    return support().getFullPathName();
   #endif
}

/** The longest base name that, with the suffix, fits the 255 bytes a file
    name may take on macOS and Linux. */
constexpr int maxPresetNameBytes = 255 - (int) std::char_traits<char>::length (presetSuffix);

/** A preset name as the file system will hold it, or "" when nothing usable
    is left. Leading dots go too: they would make the file hidden (so never
    listed) or let a name such as ".." stand for something else; trailing dots
    and spaces would make "Live." a different preset from "Live" that looks
    the same. */
juce::String cleanPresetName (const juce::String& name)
{
    auto clean = juce::File::createLegalFileName (name.trim()).trimCharactersAtStart (". ");

    // Whole characters only, so the name stays valid UTF-8.
    while (clean.getNumBytesAsUTF8() > (size_t) maxPresetNameBytes)
        clean = clean.dropLastCharacters (1);

    return clean.trimEnd().trimCharactersAtEnd (". ").trimEnd();
}

/** `fileName` (no separators, not "." or "..") as a direct child of `folder`.
    Not File::getChildFile, which reads a leading "~" as a home folder. */
juce::File childOf (const juce::File& folder, const juce::String& fileName)
{
    const juce::File child (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
    return child.getParentDirectory() == folder && child.getFileName() == fileName ? child : juce::File();
}

juce::Array<juce::File> presetFolderEntries (const juce::File& folder, int whatToFind)
{
    return folder.findChildFiles (whatToFind | juce::File::ignoreHiddenFiles, false, juce::String ("*") + presetSuffix,
                                  juce::File::FollowSymlinks::no);
}
} // namespace

juce::File support()
{
   #if JUCE_MAC
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Application Support");
   #else
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #endif
    auto folder = base.getChildFile (vendorFolder).getChildFile ("Tolvane");
    folder.createDirectory();
    return folder;
}

juce::PropertiesFile::Options settingsOptions (const juce::String& name)
{
    support();
    return options (settingsFolderName(), name);
}

juce::File presetFolder()
{
    auto folder = support().getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::File presetFile (const juce::String& name)
{
    const auto clean = cleanPresetName (name);

    if (clean.isEmpty())
        return {};

    const auto folder = presetFolder();
    const auto fileName = clean + presetSuffix;
    juce::File sameIgnoringCase;

    // The entries' own names, since on macOS asking whether "live.tlpreset"
    // exists says yes when "Live.tlpreset" does.
    for (const auto& entry : presetFolderEntries (folder, juce::File::findFilesAndDirectories))
    {
        if (entry.getFileName() == fileName)
            return entry;

        if (sameIgnoringCase == juce::File() && entry.getFileName().equalsIgnoreCase (fileName))
            sameIgnoringCase = entry;
    }

    return sameIgnoringCase != juce::File() ? sameIgnoringCase : childOf (folder, fileName);
}

juce::StringArray presetNames()
{
    juce::StringArray names;

    // Hidden files are left-over temporaries of an interrupted save, never presets.
    for (const auto& file : presetFolderEntries (presetFolder(), juce::File::findFiles))
        if (const auto name = file.getFileNameWithoutExtension(); presetFile (name) == file)
            names.add (name);

    names.sortNatural();
    return names;
}

KeptFile keepAside (const juce::File& unreadable)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S");

    for (int number = 1; number < 1000; ++number)
    {
        const auto kept = childOf (unreadable.getParentDirectory(),
                                   unreadable.getFileNameWithoutExtension() + " (unreadable " + stamp
                                       + (number > 1 ? ", " + juce::String (number) : juce::String()) + ")"
                                       + unreadable.getFileExtension());
        if (kept.exists())
            continue;

        return { unreadable, kept != juce::File() && unreadable.moveFileTo (kept) ? kept : juce::File() };
    }

    return { unreadable, {} };
}

std::optional<KeptFile> keepAsideIfUnreadable (juce::PropertiesFile& settings)
{
    if (settings.isValidFile() || ! settings.getFile().existsAsFile())
        return std::nullopt;

    auto kept = keepAside (settings.getFile());
    settings.reload();
    return kept;
}
} // namespace tl::folders
