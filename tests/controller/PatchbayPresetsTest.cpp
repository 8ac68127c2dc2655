/*
 * Checks that layouts and presets survive saving, quitting, failed writes, odd names and damaged
 * files. A change made through the controller marks the layout as modified and is written to the
 * last layout file half a second later or at destruction; presets are files of their own, while
 * the names of the current and default preset and the modified flag live in the settings file
 * "Tolvane State". Start-up tests write files while no controller exists, then make one to read
 * them. On Linux, a replacement fsync() records or fails the flushes of a save.
 */
#include "PatchbayFixture.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_LINUX
 #include <sys/fsuid.h>

// The saves' fsync, watched by the tests below. Defined in the test program,
// it takes the place of the C library's for the code linked in; unarmed, it
// passes every call on.
namespace tl::test
{
// Shared between the replaced fsync() and the tests. paths and targetTexts grow together, so entry
// i of both belongs to the same call; a test assigns a whole new value to arm, clear or disarm it.
struct SyncWatch
{
    bool armed = false;
    bool fail = false;
    juce::StringArray paths; ///< what each fsync was given, by its path at the time
    juce::File target;       ///< a file whose content is noted at each fsync
    juce::StringArray targetTexts;
};

// A global, because fsync() has a fixed C signature through which no state can be passed.
SyncWatch syncWatch;
} // namespace tl::test

extern "C" int fsync (int fd)
{
    auto& watch = tl::test::syncWatch;

    if (watch.armed)
    {
        char path[4096] {};
        // readlink() adds no terminator and returns -1 on failure. The buffer is therefore zeroed,
        // its last byte is left out, and the length is raised to 0 at least, which records an
        // empty path.
        const auto length = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path, sizeof (path) - 1);
        watch.paths.add (juce::String::fromUTF8 (path, (int) juce::jmax ((ssize_t) 0, length)));
        watch.targetTexts.add (watch.target.loadFileAsString());

        // The call is recorded before it fails, and the caller gets what a disk error gives: -1
        // with errno set to EIO. Nothing is flushed then.
        if (watch.fail)
        {
            errno = EIO;
            return -1;
        }
    }

    using Sync = int (*) (int);
    // Looks up the next definition after this one, the C library's; calling fsync() by name would
    // call this function again. The lookup is done once, at the first call that gets here.
    static const auto real = reinterpret_cast<Sync> (::dlsym (RTLD_NEXT, "fsync"));
    return real (fd);
}
#endif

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
        // Saved through a file object of its own, so a controller sees the value if it is made
        // afterwards.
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
    // Half the delay of 500 ms. If the second change did not restart the timer, the save would
    // come about 250 ms after that change and fail the bound of 450 below.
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

    // Read from disk, not from the controller's memory: the flag is saved along with the layout.
    juce::PropertiesFile state (folders::settingsOptions ("Tolvane State"));
    EXPECT_TRUE (state.getBoolValue ("modified"));
}

TEST_F (PatchbayPersistence, quittingSavesAChangeTheTimerHadNotYetWritten)
{
    auto& patchbay = make();
    patchbay.edit ([] (core::Layout& layout) { layout = named ("Quit"); });
    const auto expected = patchbay.layout.toText();

    // No message loop has run since the edit, so the timer cannot have fired; the destructor has
    // to write the change.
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
    // The modified flag is stored as true each time. A default preset that loads clears it and
    // becomes the current one; otherwise the last layout is used with the stored flag, and the
    // stored name is kept if its file exists.
    const std::vector<StartupCase> cases {
        { "default preset wins over a modified last layout", true, nullptr, "Other", true, "Default", "Default", false },
        { "default preset gone", false, nullptr, "Other", true, "Last", "Other", true },
        { "default preset does not parse", true, "not a layout", "Other", true, "Last", "Other", true },
        { "current preset gone keeps the flag", false, nullptr, "Gone", false, "Last", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.situation);
        // The old controller goes first, so that nothing it saves when destroyed lands on the
        // files prepared below.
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

        // The permission request stays unanswered, which is why the status still reads
        // "Starting..." below.
        make (std::nullopt);
        EXPECT_EQ (controller->layout.outputName, c.expectedOutput);
        EXPECT_EQ (controller->currentPreset, c.expectedCurrent);
        EXPECT_EQ (controller->modified, c.expectedModified);
        EXPECT_EQ (controller->status, "Starting...");
        EXPECT_TRUE (controller->unreadableFiles.empty());
    }

    // A first start: no files at all is nothing to report.
    controller.reset();
    folders::support().deleteRecursively();
    make (std::nullopt);
    EXPECT_EQ (controller->layout.toText(), core::Layout().toText());
    EXPECT_TRUE (controller->currentPreset.isEmpty());
    EXPECT_TRUE (controller->unreadableFiles.empty());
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
    // "Live" now holds the layout whose output is named Studio, so loading "Live" further down
    // must give that name and the muted output.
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

    // Sets the modified flag again, so that its clearing by deletePreset() can be seen. The layout
    // itself stays in use.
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
    // The old layout must be on disk first; the empty text seen later is then the work of
    // newLayout().
    ASSERT_TRUE (pumpUntil ([&] { return lastLayoutFile().exists(); }, 5000));

    patchbay.newLayout();

    EXPECT_TRUE (pumpUntil ([&] { return lastLayoutText() == core::Layout().toText(); }, 5000));
    juce::PropertiesFile state (folders::settingsOptions ("Tolvane State"));
    // The fallbacks are the opposite of what is expected, so a key that was not stored fails the
    // test.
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

    // Four ways to fail: a header and text that do not parse, no file, a folder under the preset's
    // file name, and an empty name.
    for (const auto* name : { "Broken", "Missing", "Folder", "" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (patchbay.loadPreset (name));
        EXPECT_EQ (patchbay.layout.toText(), before);
        EXPECT_TRUE (patchbay.modified);
    }
}

/** Makes a folder with decoy presets the working folder for its lifetime:
    a name read as a path ("~x" as a home folder or a relative path) would
    reach them. */
class DecoysInTheWorkingFolder final
{
public:
    explicit DecoysInTheWorkingFolder (const juce::File& folder)
        : decoys (folder)
    {
        decoys.createDirectory();

        // The "./" matters: juce::File takes a name starting with "~" for an absolute path, and
        // getChildFile() would then leave the folder.
        for (const auto* name : { "~x.tlpreset", "~.tlpreset", "~old.tlpreset" })
            decoys.getChildFile ("./" + juce::String (name)).replaceWithText (decoyText(), false, false, "\n");

        // Holds for the whole process, so the destructor has to set the old folder back.
        decoys.setAsCurrentWorkingDirectory();
    }

    ~DecoysInTheWorkingFolder() { previous.setAsCurrentWorkingDirectory(); }

    static juce::String decoyText()
    {
        core::Layout layout;
        layout.outputName = "Decoy";
        return layout.toText();
    }

    /** Whether every decoy is still there, untouched. */
    bool untouched() const
    {
        for (const auto& file : decoys.findChildFiles (juce::File::findFiles, false))
            if (file.loadFileAsString() != decoyText())
                return false;

        // The loop finds changed files, the count finds missing or extra ones; 3 is the number of
        // names in the constructor.
        return decoys.getNumberOfChildFiles (juce::File::findFiles) == 3;
    }

private:
    // Initialised before the constructor's body runs, so it still sees the old working folder.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File decoys;
};

struct NameCase
{
    juce::String typed;
    juce::String remembered; ///< empty: refused
};

juce::String repeated (const char* utf8, int times)
{
    // fromUTF8() is needed because juce::String expects plain ASCII from a bare char pointer.
    return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times);
}

TEST_F (PatchbayPersistence, presetNamesStayInsideThePresetsFolder)
{
    // Separators and colons are dropped, as are dots and spaces at either end; a name with nothing
    // left is refused. The suffix ".tlpreset" takes 9 bytes, leaving 246 of 255: 123 characters of
    // two bytes fill that exactly. Of the four-byte ones, 70 stay under the limit of 128
    // characters, but 62 would take 248 bytes, so 61 remain.
    const std::vector<NameCase> cases {
        { "   ", {} },
        { ".", {} },
        { "..", {} },
        { " . . ", {} },
        { "/", {} },
        { "a/b:c", "abc" },
        { "../x", "x" },
        { "..\\..\\y", "y" },
        { ".hidden", "hidden" },
        { "  Live set  ", "Live set" },
        { "Take 2. . ", "Take 2" },
        { "v1.", "v1" },
        { "~x", "~x" },
        { "~/x", "~x" },
        { "~", "~" },
        // 400 bytes of two-byte characters: cut to 128 characters, then to
        // 123 so that the file name with ".tlpreset" fits 255 bytes.
        { repeated ("\xc3\xa9", 200), repeated ("\xc3\xa9", 123) },
        // Four-byte characters are never split: 61 of them take 244 bytes.
        { repeated ("\xf0\x9f\x8e\xb8", 70), repeated ("\xf0\x9f\x8e\xb8", 61) },
    };

    DecoysInTheWorkingFolder decoys (home.folder().getChildFile ("working"));
    auto& patchbay = make();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        folders::presetFolder().deleteRecursively();
        patchbay.layout = named ("Names");
        // Marks that a refused save would disturb: it must leave both the name and the flag as
        // they are.
        patchbay.currentPreset = "Before";
        patchbay.modified = true;

        const bool saved = patchbay.savePreset (c.typed);
        // Searches subfolders and includes folders, so a name that led to a subfolder would be
        // noticed; links are not followed.
        const auto files = folders::presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);

        if (c.remembered.isEmpty())
        {
            EXPECT_FALSE (saved);
            EXPECT_TRUE (files.isEmpty());
            EXPECT_EQ (patchbay.currentPreset, "Before");
            EXPECT_TRUE (patchbay.modified);
            EXPECT_FALSE (folders::presetFile (c.typed).exists());
            continue;
        }

        EXPECT_TRUE (saved);
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getParentDirectory(), folders::presetFolder());
        EXPECT_EQ (files[0].getFileName(), c.remembered + ".tlpreset");
        EXPECT_LE (files[0].getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_EQ (patchbay.currentPreset, c.remembered);
        EXPECT_EQ (folders::presetNames(), juce::StringArray (c.remembered));

        // What the menu lists loads and deletes that very file.
        patchbay.newLayout();
        EXPECT_TRUE (patchbay.loadPreset (c.remembered));
        EXPECT_EQ (patchbay.layout.outputName, "Names");
        patchbay.deletePreset (c.remembered);
        EXPECT_FALSE (files[0].exists());
        EXPECT_EQ (patchbay.currentPreset, "");
    }

    EXPECT_TRUE (decoys.untouched());
}

TEST_F (PatchbayPersistence, everyListedPresetLoadsAndDeletesItsOwnFile)
{
    DecoysInTheWorkingFolder decoys (home.folder().getChildFile ("working"));
    auto& patchbay = make();

    // Put there by hand: those whose names a typed name can never lead to
    // are left alone rather than listed and then not found.
    for (const auto* name : { "~old", "~", "plain", "a:b", "trailing.", " spaced" })
        folders::presetFolder().getChildFile ("./" + juce::String (name) + ".tlpreset").replaceWithText (named (name).toText());

    const auto names = folders::presetNames();
    // Three of the six files are listed. "a:b", "trailing." and " spaced" cannot result from a
    // typed name, which would lose the colon, the dot or the space.
    EXPECT_EQ (names.joinIntoString ("|"), "~|~old|plain");

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (patchbay.loadPreset (name));
        EXPECT_EQ (patchbay.layout.outputName, name.toStdString());
        patchbay.deletePreset (name);
        EXPECT_FALSE (folders::presetNames().contains (name));
    }

    EXPECT_TRUE (decoys.untouched());
    // The three unlisted files are still there; the loop deleted the others.
    EXPECT_EQ (folders::presetFolder().getNumberOfChildFiles (juce::File::findFiles), 3);
}

TEST_F (PatchbayPersistence, namesThatDifferOnlyByCaseAreOnePreset)
{
    auto& patchbay = make();
    patchbay.layout = named ("First");
    ASSERT_TRUE (patchbay.savePreset ("Live"));
    patchbay.setDefaultPreset ("Live");

    patchbay.edit ([] (core::Layout& layout) { layout = named ("Second"); });
    // Replaces the file of "Live" and keeps its spelling; on a file system that tells case apart,
    // taking the name literally would leave two files.
    ASSERT_TRUE (patchbay.savePreset ("LIVE"));
    EXPECT_EQ (patchbay.currentPreset, "Live");
    EXPECT_EQ (folders::presetNames(), juce::StringArray ("Live"));

    patchbay.newLayout();
    ASSERT_TRUE (patchbay.loadPreset ("live"));
    EXPECT_EQ (patchbay.layout.outputName, "Second");
    EXPECT_EQ (patchbay.currentPreset, "Live");

    patchbay.deletePreset ("lIVE");
    EXPECT_TRUE (folders::presetNames().isEmpty());
    EXPECT_EQ (patchbay.currentPreset, "");
    EXPECT_EQ (patchbay.state.getValue ("defaultPreset"), "");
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
    // SIGXFSZ is ignored above because its default action ends the process; with it ignored, a
    // write past the limit just fails with EFBIG.
    rlimit previousLimit {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previousLimit), 0);
    rlimit small = previousLimit;
    // Just the soft limit is lowered, to 100 bytes; raising it back up to the unchanged hard limit
    // takes no privilege.
    small.rlim_cur = 100;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const bool saved = patchbay.savePreset ("Keep");
    // Restored before any expectation runs, since the limit covers each file this process writes,
    // test reports included.
    setrlimit (RLIMIT_FSIZE, &previousLimit);
    std::signal (SIGXFSZ, previousSignal);

    EXPECT_FALSE (saved);
    EXPECT_EQ (folders::presetFile ("Keep").loadFileAsString(), oldText);
    EXPECT_TRUE (patchbay.modified);

    // A folder standing where the preset file would go.
    folders::presetFile ("Busy").createDirectory();
    // The folder must be neither replaced nor removed, and the refused save must not change the
    // current preset.
    EXPECT_FALSE (patchbay.savePreset ("Busy"));
    EXPECT_TRUE (folders::presetFile ("Busy").isDirectory());
    EXPECT_EQ (patchbay.currentPreset, "Keep");

    EXPECT_EQ (folders::presetNames(), juce::StringArray ("Keep"));
}

#if JUCE_LINUX // where fsync can be watched; macOS flushes with fcntl
TEST_F (PatchbayPersistence, aSaveReachesTheDiskBeforeItReplacesTheOldFile)
{
    auto& patchbay = make();
    patchbay.layout = named ("Old");
    ASSERT_TRUE (patchbay.savePreset ("Keep"));
    const auto oldText = folders::presetFile ("Keep").loadFileAsString();
    patchbay.edit ([] (core::Layout& layout) { layout = named ("New"); });

    // Armed and not failing, with the preset as the watched file. This also clears the lists of
    // what was recorded before.
    test::syncWatch = { true, false, {}, folders::presetFile ("Keep"), {} };
    ASSERT_TRUE (patchbay.savePreset ("Keep"));
    // Copied at once, because fsync() stays armed and would go on adding entries.
    const auto synced = test::syncWatch.paths;
    const auto targetTexts = test::syncWatch.targetTexts;

    // The new text first, still under its temporary name, then the folder
    // holding the renamed file.
    ASSERT_GE (synced.size(), 2) << synced.joinIntoString (", ");
    const juce::File temporary (synced[0]);
    EXPECT_EQ (temporary.getParentDirectory(), folders::presetFolder());
    EXPECT_TRUE (temporary.isHidden()) << synced[0];
    // The temporary file may be synced more than once, but nothing else may come between it and
    // the folder.
    for (int i = 1; i < synced.size() - 1; ++i)
        EXPECT_EQ (synced[i], synced[0]);
    EXPECT_EQ (juce::File (synced.getReference (synced.size() - 1)), folders::presetFolder());
    EXPECT_EQ (folders::presetFile ("Keep").loadFileAsString().toStdString(), patchbay.layout.toText());

    // The rename between the two: the old text stays in place while the new
    // one is synced, and the folder is synced once it holds the new one.
    EXPECT_EQ (targetTexts[0], oldText);
    EXPECT_EQ (targetTexts[targetTexts.size() - 1].toStdString(), patchbay.layout.toText());

    // A disk that cannot take the text keeps the old file, and nothing else is left behind.
    test::syncWatch = { true, true, {}, {}, {} };
    patchbay.edit ([] (core::Layout& layout) { layout = named ("Unsynced"); });
    EXPECT_FALSE (patchbay.savePreset ("Keep"));
    // Writes the last layout under the same failing fsync(), so this file, too, must not appear.
    patchbay.save();
    test::syncWatch = {};

    EXPECT_EQ (folders::presetFile ("Keep").loadFileAsString().toStdString(), named ("New").toText());
    EXPECT_FALSE (lastLayoutFile().exists());
    EXPECT_TRUE (patchbay.modified);
    EXPECT_EQ (folders::presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (folders::support().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
    // Guards the comparisons above: if both texts were equal, they would prove nothing.
    EXPECT_NE (oldText.toStdString(), named ("New").toText());
}
#endif

/** Takes read permission from `file` for the scope, also when the tests run
    as root, which reads through permission bits: then the file-system
    identity of this thread becomes nobody's, and the folders on the way are
    opened to everyone so that only the file itself is out of reach. */
class NoReadPermission final
{
public:
    NoReadPermission (const juce::File& file, const juce::File& home)
        : path (file.getFullPathName().toStdString())
    {
        ::chmod (path.c_str(), 0);

       #if JUCE_LINUX
        // Without root rights the cleared permission bits are enough.
        if (::geteuid() != 0)
            return;

        // Goes up from the file's folder to home itself and stops at home's parent, which is not a
        // child of itself.
        for (auto folder = file.getParentDirectory(); folder.isAChildOf (home.getParentDirectory());
             folder = folder.getParentDirectory())
            ::chmod (folder.getFullPathName().toRawUTF8(), 0777);

        ::setfsuid (nobody);
        // setfsuid() reports no error, but returns the previous identity in either case. The
        // second call therefore tells whether the first one worked.
        dropped = ::setfsuid (nobody) == (int) nobody;
       #else
        juce::ignoreUnused (home);
       #endif
    }

    ~NoReadPermission()
    {
       #if JUCE_LINUX
        if (dropped)
            ::setfsuid (0);
       #endif
    }

    /** Whether reading the file is refused now. */
    bool refused() const
    {
        // Opens the file for real instead of looking at its permission bits, which do not hold
        // root back.
        auto* opened = std::fopen (path.c_str(), "r");

        if (opened == nullptr)
            return true;

        std::fclose (opened);
        return false;
    }

private:
    std::string path;
   #if JUCE_LINUX
    static constexpr uid_t nobody = 65534;
    bool dropped = false;
   #endif
};

struct UnreadableCase
{
    const char* situation;
    std::string text;
    bool noReadPermission = false;
};

TEST_F (PatchbayPersistence, anUnreadableLastLayoutIsKeptAsideAndNeverOverwritten)
{
    const auto valid = named ("Mine").toText();
    std::string missingField = valid;
    // The text replaced is 17 characters long, so the line goes from four words to three and the
    // rest of the file stays intact.
    missingField.replace (missingField.find ("output spk Mine 2"), 17, "output spk 2"); // the name taken out

    // The first case swaps just the header line, so the version alone is at fault. The second ends
    // two characters after the word "route".
    const std::vector<UnreadableCase> cases {
        { "a newer format version", "Tolvane layout 2\n" + valid.substr (valid.find ('\n') + 1) },
        { "a file cut short", valid.substr (0, valid.find ("route") + 7) },
        { "a hand edit missing a field", missingField },
        { "no read permission", valid, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.situation);
        controller.reset();
        folders::support().deleteRecursively();
        ASSERT_TRUE (lastLayoutFile().replaceWithText (c.text, false, false, "\n"));

        if (c.noReadPermission)
        {
            // Lives just while the controller starts: the thread must have its own identity back
            // before later saves create files.
            NoReadPermission unreadable (lastLayoutFile(), home.folder());
            ASSERT_TRUE (unreadable.refused()) << "cannot take read permission away here";
            make (std::nullopt);
        }
        else
        {
            // Checks the case itself: text that did parse would not exercise the path for
            // unreadable files.
            ASSERT_FALSE (core::Layout().fromText (c.text));
            make (std::nullopt);
        }

        EXPECT_EQ (controller->layout.toText(), core::Layout().toText());
        ASSERT_EQ (controller->unreadableFiles.size(), 1u);
        // A copy, because the controller that owns the list is destroyed before the last checks.
        const auto kept = controller->unreadableFiles[0];
        EXPECT_EQ (kept.original, lastLayoutFile());
        EXPECT_EQ (kept.keptAs.getParentDirectory(), folders::support());
        EXPECT_TRUE (kept.keptAs.getFileName().startsWith ("Last layout (unreadable 20")) << kept.keptAs.getFileName();
        EXPECT_TRUE (kept.keptAs.getFileName().endsWith (").txt"));

        // An edit is saved 500 ms later, and once more at quit.
        controller->edit ([] (core::Layout& layout) { layout = named ("Fresh"); });
        ASSERT_TRUE (pumpUntil ([&] { return lastLayoutFile().existsAsFile(); }, 5000));
        controller.reset();

        EXPECT_EQ (kept.keptAs.loadFileAsString().toStdString(), c.text);
        EXPECT_EQ (lastLayoutText(), named ("Fresh").toText());
    }
}

TEST_F (PatchbayPersistence, anUnreadableStateFileIsKeptAsideAndTheStateStartsEmpty)
{
    const std::string cutShort = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"defaultPre";
    folders::support().getChildFile ("Tolvane State.settings").replaceWithText (cutShort, false, false, "\n");
    // A valid layout beside the damaged state file: one must load although the other cannot be
    // read.
    lastLayoutFile().replaceWithText (named ("Last").toText());

    make (std::nullopt);

    EXPECT_EQ (controller->layout.outputName, "Last");
    EXPECT_EQ (controller->currentPreset, "");
    ASSERT_EQ (controller->unreadableFiles.size(), 1u);
    const auto kept = controller->unreadableFiles[0];
    EXPECT_EQ (kept.original, folders::support().getChildFile ("Tolvane State.settings"));
    EXPECT_TRUE (kept.keptAs.getFileName().startsWith ("Tolvane State (unreadable 20")) << kept.keptAs.getFileName();
    EXPECT_TRUE (kept.keptAs.getFileName().endsWith (").settings"));

    // Makes the controller write a state file under the original name; the copy kept aside must
    // not change through it.
    controller->setDefaultPreset ("Live");
    controller.reset();

    EXPECT_EQ (kept.keptAs.loadFileAsString().toStdString(), cutShort);
    EXPECT_EQ (juce::PropertiesFile (folders::settingsOptions ("Tolvane State")).getValue ("defaultPreset"), "Live");
}

TEST (AppFolders, filesKeptAsideNeverReplaceOneAnother)
{
    test::TemporarySupportFolder home;
    const auto original = folders::support().getChildFile ("Last layout.txt");
    juce::StringArray keptNames;

    // Within one second the names take a number; either way nothing is lost.
    for (const auto* text : { "first", "second", "third" })
    {
        ASSERT_TRUE (original.replaceWithText (text));
        const auto kept = folders::keepAside (original);
        EXPECT_EQ (kept.original, original);
        ASSERT_TRUE (kept.keptAs.existsAsFile());
        EXPECT_EQ (kept.keptAs.loadFileAsString(), text);
        // Repeated names are not added, so a size of 3 below means three different names.
        keptNames.addIfNotAlreadyThere (kept.keptAs.getFileName());
    }

    EXPECT_EQ (keptNames.size(), 3);
    EXPECT_FALSE (original.exists());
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

    // Sorting ignores case and compares 2 and 10 as numbers; by characters, "set 10" would come
    // before "Set 2" even with case ignored. notes.txt lacks the suffix, and the hidden file is
    // not listed.
    for (const auto* file : { "set 10.tlpreset", "Set 2.tlpreset", "alpha.tlpreset", "notes.txt",
                              ".Live_temp12ab.tlpreset" })
        presets.getChildFile (file).replaceWithText ("x");
    // Subfolders are not searched.
    presets.getChildFile ("Sub").getChildFile ("inner.tlpreset").create();

    EXPECT_EQ (folders::presetNames(), juce::StringArray ("alpha", "Set 2", "set 10"));
}
} // namespace
} // namespace tl
