#include "PatchbayFixture.h"

#include <csignal>
#include <sys/resource.h>

namespace tl
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

struct PatchbayPersistence : test::PatchbayFixture
{
    /** A layout recognisable by its output name. */
    static core::Layout named (const std::string& outputName)
    {
        core::Layout layout;
        layout.inputs = { input ("mic", "Mic", 2) };
        setOutput (layout, "spk", outputName, 2);
        layout.routes = { { 0, 1, 1 } };
        return layout;
    }

    static void writeState (const juce::String& key, const juce::var& value)
    {
        juce::PropertiesFile file (folders::settingsOptions ("Tolvane State"));
        file.setValue (key, value);
        ASSERT_TRUE (file.saveIfNeeded());
    }

    std::string lastLayoutText() const { return lastLayoutFile().loadFileAsString().toStdString(); }
};

TEST_F (PatchbayPersistence, aBurstOfChangesIsSavedOnceHalfASecondAfterTheLast)
{
    auto& patchbay = make();
    patchbay.layout = named ("Speakers");
    ASSERT_FALSE (lastLayoutFile().exists());

    patchbay.setInputVolumeDb (0, 0, -10.0f);
    pumpFor (250);
    const auto secondChange = juce::Time::getMillisecondCounterHiRes();
    patchbay.setInputVolumeDb (0, 0, -20.0f);

    // Timers never fire early, so only a lower bound is safe on a busy machine.
    ASSERT_TRUE (pumpUntil ([&] { return lastLayoutFile().exists(); }, 5000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - secondChange, 450.0)
        << "the second change did not push the save back";
    EXPECT_EQ (lastLayoutText(), patchbay.layout.toText());
    EXPECT_EQ (patchbay.layout.inputs[0].channels[0].volumeDb, -20.0f);
    EXPECT_FALSE (patchbay.isTimerRunning (Patchbay::saveTimer));

    juce::PropertiesFile state (folders::settingsOptions ("Tolvane State"));
    EXPECT_TRUE (state.getBoolValue ("modified"));
}

TEST_F (PatchbayPersistence, quittingSavesAChangeTheTimerHadNotYetWritten)
{
    auto& patchbay = make();
    patchbay.edit ([] (core::Layout& layout) { layout = named ("Quit"); });
    const auto expected = patchbay.layout.toText();

    controller.reset();

    EXPECT_EQ (lastLayoutText(), expected);
    make();
    EXPECT_EQ (controller->layout.toText(), expected);
    EXPECT_TRUE (controller->modified);
}

struct StartupCase
{
    const char* situation;
    bool defaultPresetFile;       ///< "Default" exists as a preset
    const char* defaultPresetText; ///< its text, when it exists; nullptr = a valid layout
    const char* storedCurrent;
    bool currentPresetFile;       ///< the stored current preset exists
    std::string expectedOutput;   ///< the loaded layout's output name
    juce::String expectedCurrent;
    bool expectedModified;
};

TEST_F (PatchbayPersistence, startUpPrefersTheDefaultPresetThenTheLastLayout)
{
    const std::vector<StartupCase> cases {
        { "default preset wins over a modified last layout", true, nullptr, "Other", true, "Default", "Default", false },
        { "default preset gone", false, nullptr, "Other", true, "Last", "Other", true },
        { "default preset does not parse", true, "not a layout", "Other", true, "Last", "Other", true },
        { "current preset gone keeps the flag", false, nullptr, "Gone", false, "Last", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.situation);
        controller.reset();
        folders::presetFolder().deleteRecursively();
        folders::support().getChildFile ("Tolvane State.settings").deleteFile();

        if (c.defaultPresetFile)
            folders::presetFile ("Default").replaceWithText (c.defaultPresetText != nullptr ? juce::String (c.defaultPresetText)
                                                                                            : juce::String (named ("Default").toText()));
        if (c.currentPresetFile)
            folders::presetFile (c.storedCurrent).replaceWithText (named (c.storedCurrent).toText());

        lastLayoutFile().replaceWithText (named ("Last").toText());
        writeState ("defaultPreset", "Default");
        writeState ("currentPreset", c.storedCurrent);
        writeState ("modified", true);

        make (std::nullopt);
        EXPECT_EQ (controller->layout.outputName, c.expectedOutput);
        EXPECT_EQ (controller->currentPreset, c.expectedCurrent);
        EXPECT_EQ (controller->modified, c.expectedModified);
        EXPECT_EQ (controller->status, "Starting...");
    }
}

TEST_F (PatchbayPersistence, presetsMoveTheCurrentNameAndTheModifiedFlag)
{
    auto& patchbay = make();
    patchbay.layout = named ("Live");

    ASSERT_TRUE (patchbay.savePreset ("Live"));
    EXPECT_EQ (patchbay.currentPreset, "Live");
    EXPECT_FALSE (patchbay.modified);

    patchbay.setOutputMuted (0, true);
    EXPECT_TRUE (patchbay.modified);
    EXPECT_EQ (patchbay.currentPreset, "Live");

    patchbay.edit ([] (core::Layout& layout) { layout.outputName = "Studio"; });
    ASSERT_TRUE (patchbay.savePreset ("Studio"));
    ASSERT_TRUE (patchbay.savePreset ("Live")); // overwrites
    EXPECT_EQ (folders::presetNames(), juce::StringArray ("Live", "Studio"));

    patchbay.setDefaultPreset ("Live");
    EXPECT_EQ (patchbay.state.getValue ("defaultPreset"), "Live");
    patchbay.newLayout();
    EXPECT_TRUE (patchbay.layout.inputs.empty());
    EXPECT_EQ (patchbay.currentPreset, "");
    EXPECT_FALSE (patchbay.modified);

    patchbay.edit ([] (core::Layout& layout) { layout.outputName = "Scratch"; });
    ASSERT_TRUE (patchbay.modified) << "a load must be seen to clear the flag";
    ASSERT_TRUE (patchbay.loadPreset ("Live"));
    EXPECT_EQ (patchbay.layout.outputName, "Studio");
    EXPECT_TRUE (patchbay.layout.outputs[0].muted);
    EXPECT_EQ (patchbay.currentPreset, "Live");
    EXPECT_FALSE (patchbay.modified);

    patchbay.setInputTrimDb (0, 0, 3.0f);
    const auto before = patchbay.layout.toText();
    patchbay.deletePreset ("Live");
    EXPECT_EQ (patchbay.currentPreset, "");
    EXPECT_FALSE (patchbay.modified);
    EXPECT_EQ (patchbay.state.getValue ("defaultPreset"), "");
    EXPECT_EQ (patchbay.layout.toText(), before);
    EXPECT_EQ (folders::presetNames(), juce::StringArray ("Studio"));
}

TEST_F (PatchbayPersistence, aNewLayoutIsSavedEmptyHalfASecondLater)
{
    auto& patchbay = make();
    patchbay.edit ([] (core::Layout& layout) { layout = named ("Old"); });
    ASSERT_TRUE (pumpUntil ([&] { return lastLayoutFile().exists(); }, 5000));

    patchbay.newLayout();

    EXPECT_TRUE (pumpUntil ([&] { return lastLayoutText() == core::Layout().toText(); }, 5000));
    juce::PropertiesFile state (folders::settingsOptions ("Tolvane State"));
    EXPECT_FALSE (state.getBoolValue ("modified", true));
    EXPECT_EQ (state.getValue ("currentPreset", "x"), "");
}

TEST_F (PatchbayPersistence, aPresetThatCannotBeReadLeavesTheLayoutAlone)
{
    auto& patchbay = make();
    patchbay.edit ([] (core::Layout& layout) { layout = named ("Mine"); });
    folders::presetFile ("Broken").replaceWithText ("Tolvane layout 99\nnonsense\n");
    folders::presetFile ("Folder").createDirectory();
    const auto before = patchbay.layout.toText();

    for (const auto* name : { "Broken", "Missing", "Folder", "" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (patchbay.loadPreset (name));
        EXPECT_EQ (patchbay.layout.toText(), before);
        EXPECT_TRUE (patchbay.modified);
    }
}

struct NameCase
{
    const char* typed;
    const char* remembered; ///< nullptr: refused
};

TEST_F (PatchbayPersistence, presetNamesStayInsideThePresetsFolder)
{
    const std::vector<NameCase> cases {
        { "   ", nullptr },
        { ".", nullptr },
        { "..", nullptr },
        { " . . ", nullptr },
        { "/", nullptr },
        { "a/b:c", "abc" },
        { "../x", "x" },
        { "..\\..\\y", "y" },
        { ".hidden", "hidden" },
        { "  Live set  ", "Live set" },
    };

    auto& patchbay = make();
    patchbay.layout = named ("Names");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        folders::presetFolder().deleteRecursively();
        patchbay.currentPreset = "Before";
        patchbay.modified = true;

        const bool saved = patchbay.savePreset (c.typed);
        const auto files = folders::presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);

        if (c.remembered == nullptr)
        {
            EXPECT_FALSE (saved);
            EXPECT_TRUE (files.isEmpty());
            EXPECT_EQ (patchbay.currentPreset, "Before");
            EXPECT_TRUE (patchbay.modified);
            EXPECT_FALSE (folders::presetFile (c.typed).exists());
        }
        else
        {
            EXPECT_TRUE (saved);
            ASSERT_EQ (files.size(), 1);
            EXPECT_EQ (files[0].getParentDirectory(), folders::presetFolder());
            EXPECT_EQ (files[0].getFileName(), juce::String (c.remembered) + ".tlpreset");
            EXPECT_EQ (patchbay.currentPreset, c.remembered);
            EXPECT_EQ (folders::presetNames(), juce::StringArray (c.remembered));
        }
    }
}

TEST_F (PatchbayPersistence, aFailedWriteKeepsTheOldPreset)
{
    auto& patchbay = make();
    patchbay.layout = named ("Old");
    ASSERT_TRUE (patchbay.savePreset ("Keep"));
    const auto oldText = folders::presetFile ("Keep").loadFileAsString();

    patchbay.edit ([] (core::Layout& layout)
    {
        layout = named ("New");
        layout.inputs[0].channels.resize (64); // long enough to be cut short
    });

    // A write that stops half way, as on a full disk.
    const auto previousSignal = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previousLimit {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previousLimit), 0);
    rlimit small = previousLimit;
    small.rlim_cur = 100;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const bool saved = patchbay.savePreset ("Keep");
    setrlimit (RLIMIT_FSIZE, &previousLimit);
    std::signal (SIGXFSZ, previousSignal);

    EXPECT_FALSE (saved);
    EXPECT_EQ (folders::presetFile ("Keep").loadFileAsString(), oldText);
    EXPECT_TRUE (patchbay.modified);

    // A folder standing where the preset file would go.
    folders::presetFile ("Busy").createDirectory();
    EXPECT_FALSE (patchbay.savePreset ("Busy"));
    EXPECT_TRUE (folders::presetFile ("Busy").isDirectory());
    EXPECT_EQ (patchbay.currentPreset, "Keep");

    EXPECT_EQ (folders::presetNames(), juce::StringArray ("Keep"));
}

TEST (AppFolders, settingsFilesLiveInTheSupportFolder)
{
    test::TemporarySupportFolder home;

    const auto support = folders::support();
    EXPECT_TRUE (support.isDirectory());
    EXPECT_TRUE (support.isAChildOf (home.folder()));
    EXPECT_EQ (support.getFileName(), "Tolvane");
    EXPECT_EQ (support.getParentDirectory().getFileName(), folders::vendorFolder);

    for (const auto* name : { "Tolvane State", "Tolvane UI" })
        EXPECT_EQ (folders::settingsOptions (name).getDefaultFile(), support.getChildFile (juce::String (name) + ".settings"));

    EXPECT_EQ (folders::presetFolder(), support.getChildFile ("Presets"));
    EXPECT_TRUE (folders::presetFolder().isDirectory());
}

TEST (AppFolders, presetNamesAreListedInNaturalOrder)
{
    test::TemporarySupportFolder home;
    const auto presets = folders::presetFolder();

    for (const auto* file : { "set 10.tlpreset", "Set 2.tlpreset", "alpha.tlpreset", "notes.txt",
                              ".Live_temp12ab.tlpreset" })
        presets.getChildFile (file).replaceWithText ("x");
    presets.getChildFile ("Sub").getChildFile ("inner.tlpreset").create();

    EXPECT_EQ (folders::presetNames(), juce::StringArray ("alpha", "Set 2", "set 10"));
}
} // namespace
} // namespace tl
