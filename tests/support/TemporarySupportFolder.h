#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace tl::test
{
/** Points HOME at a fresh temporary folder for its lifetime, so everything
    the program keeps per user (settings, last layout, presets) lands there
    instead of in the real user folders. JUCE reads HOME on every call, so
    construct one before the Patchbay (or whatever writes files) and let it
    outlive it. Removes the folder and restores HOME when it goes.

        tl::test::TemporarySupportFolder home;
        tl::Patchbay patchbay;          // reads and writes under home.folder()
*/
class TemporarySupportFolder final
{
public:
    TemporarySupportFolder()
    {
        if (const char* previous = std::getenv ("HOME"))
        {
            hadHome = true;
            previousHome = previous;
        }

        auto pattern = (std::filesystem::temp_directory_path() / "tolvane-home-XXXXXX").string();

        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("could not create a temporary HOME");

        home = juce::File (juce::String (pattern));
        ::setenv ("HOME", pattern.c_str(), 1);
    }

    ~TemporarySupportFolder()
    {
        if (hadHome)
            ::setenv ("HOME", previousHome.c_str(), 1);
        else
            ::unsetenv ("HOME");

        home.setReadOnly (false, true);
        home.deleteRecursively();
    }

    TemporarySupportFolder (const TemporarySupportFolder&) = delete;
    TemporarySupportFolder& operator= (const TemporarySupportFolder&) = delete;

    /** The temporary folder that HOME now names. */
    const juce::File& folder() const noexcept { return home; }

private:
    juce::File home;
    bool hadHome = false;
    std::string previousHome;
};
} // namespace tl::test
