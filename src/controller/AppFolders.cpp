#include "controller/AppFolders.h"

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

/** A preset name as the file system will hold it, or "" when nothing usable
    is left. Leading dots go too: they would make the file hidden (so never
    listed) or let a name such as ".." stand for something else. */
juce::String cleanPresetName (const juce::String& name)
{
    return juce::File::createLegalFileName (name.trim()).trimCharactersAtStart (". ").trimEnd();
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

    return presetFolder().getChildFile (clean + presetSuffix);
}

juce::StringArray presetNames()
{
    juce::StringArray names;

    // Hidden files are left-over temporaries of an interrupted save, never presets.
    for (const auto& file : presetFolder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false,
                                                           juce::String ("*") + presetSuffix))
        names.add (file.getFileNameWithoutExtension());

    names.sortNatural();
    return names;
}
} // namespace tl::folders
