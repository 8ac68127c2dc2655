// The entry point: the command line is read before anything else starts; the
// application object owns the look-and-feel, the one controller and the main
// window, and tears them down in reverse.
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "controller/AppFolders.h"
#include "controller/Patchbay.h"
#include "remote/RemoteControl.h"
#include "ui/MainView.h"
#include "ui/Style.h"

#if ! JUCE_MAC
 #include "app/HardwareChoice.h"
#endif

#include <iostream>
#include <memory>

namespace tl
{
namespace
{
/** Set when this process became the running instance; a start that JUCE
    refused (another instance holds its lock) never gets there. */
bool becameTheInstance = false;

#if ! JUCE_MAC
/** The instance socket, claimed before the application starts (off macOS,
    where the socket itself is the per-user lock); the server takes it over. */
InstanceClaim& startClaim()
{
    static InstanceClaim claim;
    return claim;
}
#endif
} // namespace

class TolvaneApplication final : public juce::JUCEApplication
{
public:
    TolvaneApplication() = default;

    ~TolvaneApplication() override
    {
        release();
    }

    const juce::String getApplicationName() override { return "Tolvane"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
   #if JUCE_MAC
    bool moreThanOneInstanceAllowed() override { return false; }
   #else
    // JUCE's lock is one file for the whole machine: a second user could not
    // take it and then ran without any. The instance socket in the user's own
    // support folder is the lock here (claimed in main).
    bool moreThanOneInstanceAllowed() override { return true; }
   #endif

    void initialise (const juce::String&) override
    {
        becameTheInstance = true;

       #if ! JUCE_MAC
        // Without CoreAudio the program runs on JACK or a simulated studio,
        // which has to be the hardware before the controller first looks for devices.
        hardwareChoice = std::make_unique<HardwareChoice>();
       #endif

        look = std::make_unique<style::Look>();
        juce::LookAndFeel::setDefaultLookAndFeel (look.get());
        patchbay = std::make_unique<Patchbay>();
        mainWindow = std::make_unique<MainWindow> (*patchbay);

        // A preset asked for on the command line replaces the start-up
        // choice as one step: what the user had is one undo away.
        const auto command = parseCommandLine (getCommandLineParameterArray());

        // Remote control as saved, or --osc for this run only.
        remote = std::make_unique<remote::RemoteControl> (*patchbay);
        if (command.oscPort > 0)
            remote->useOscForThisRun (command.oscPort);
        if (auto* view = dynamic_cast<MainView*> (mainWindow->getContentComponent()))
            view->setRemote (remote.get());

        if (command.action == CommandLine::Action::preset)
            presetRequested (command.preset);

       #if JUCE_MAC
        auto claim = InstanceClaim::claim (true); // JUCE's lock let only us get here
       #else
        auto claim = std::move (startClaim());
       #endif
        instanceServer = std::make_unique<InstanceServer> (
            std::move (claim), [this] (const juce::String& name) { return presetRequested (name); },
            [this] { showWindow(); });

        quitSignals::listen ([this] { systemRequestedQuit(); });
    }

    void shutdown() override
    {
        release();
    }

    void systemRequestedQuit() override
    {
        if (instanceServer != nullptr)
            instanceServer->quitting();
        quit();
    }

private:
    /** Loads a preset asked for from outside; a missing one is named in the window. */
    bool presetRequested (const juce::String& name)
    {
        if (patchbay == nullptr || mainWindow == nullptr)
            return false;

        if (patchbay->loadPreset (name))
            return true;

        if (auto* view = dynamic_cast<MainView*> (mainWindow->getContentComponent()))
            view->showMessage ("Preset", "Could not read the preset " + name + ".");
        return false;
    }

    /** A later plain start: the running window comes to the front. */
    void showWindow()
    {
        if (mainWindow == nullptr)
            return;

        if (mainWindow->isMinimised())
            mainWindow->setMinimised (false);
        mainWindow->toFront (true);
    }

    // Reverse order of creation: no view outlives the controller it reads,
    // and the audio is gone before the typefaces are released. Requests that
    // arrive meanwhile are answered as such; the window placement and the
    // layout are saved before the channel closes.
    void release()
    {
        quitSignals::stopListening();

        if (instanceServer != nullptr)
            instanceServer->quitting();

        mainWindow.reset();
        remote.reset();
        patchbay.reset();
        instanceServer.reset();

        if (look != nullptr)
        {
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            look.reset();
        }

       #if ! JUCE_MAC
        hardwareChoice.reset();
       #endif
    }

   #if ! JUCE_MAC
    std::unique_ptr<HardwareChoice> hardwareChoice;
   #endif
    std::unique_ptr<style::Look> look;
    std::unique_ptr<Patchbay> patchbay;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<remote::RemoteControl> remote;
    std::unique_ptr<InstanceServer> instanceServer;
};

namespace
{
/** The exit status of a start that handed over to the running instance: 0
    when it did what was asked. `name` is the preset, empty for a plain start. */
int reportHandOver (HandOver result, const juce::String& name)
{
    const auto what = name.isEmpty() ? juce::String ("it did not come to the front")
                                     : "the preset " + name + " was not loaded";
    switch (result)
    {
        case HandOver::loaded:
        case HandOver::shown:
            return 0;
        case HandOver::missing:
            std::cerr << "Tolvane: there is no preset named " << name << ".\n";
            return 1;
        case HandOver::quitting:
            std::cerr << "Tolvane: Tolvane is quitting; " << what << ".\n";
            return 1;
        case HandOver::noAnswer:
            std::cerr << "Tolvane: the running Tolvane did not answer in time; " << what << ".\n";
            return 1;
        case HandOver::noInstance:
        case HandOver::failed:
            break;
    }

    std::cerr << "Tolvane: the running Tolvane did not take the request; " << what << ".\n";
    return 1;
}

/** --osc holds for the start it was given to; a running Tolvane keeps its own. */
void warnOscNotTaken (const CommandLine& command)
{
    if (command.oscPort > 0)
        std::cerr << "Tolvane: another Tolvane is running; --osc takes effect only when Tolvane starts.\n";
}

/** Hands the preset over, waiting a little for an instance that is still starting. */
HandOver handOverWhenReady (const juce::String& name)
{
    auto result = HandOver::noInstance;

    for (int attempt = 0; attempt < 50 && result == HandOver::noInstance; ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (100);
        result = handPresetToRunningInstance (name);
    }
    return result;
}
} // namespace
} // namespace tl

JUCE_CREATE_APPLICATION_DEFINE (tl::TolvaneApplication)

int main (int argc, char* argv[])
{
    using tl::CommandLine;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    const auto command = tl::parseCommandLine (arguments);

    switch (command.action)
    {
        case CommandLine::Action::error:
            std::cerr << "Tolvane: " << command.error << "\n\n" << tl::usageText();
            return 2;

        case CommandLine::Action::help:
            std::cout << tl::usageText();
            return 0;

        case CommandLine::Action::version:
            std::cout << "Tolvane 1.0.0\n";
            return 0;

        case CommandLine::Action::listPresets:
            for (const auto& name : tl::folders::presetNames())
                std::cout << name << "\n";
            return 0;

        case CommandLine::Action::preset:
        case CommandLine::Action::start:
            break;
    }

    const auto preset = command.action == CommandLine::Action::preset ? command.preset : juce::String();
    const auto handOver = [&preset]
    {
        return preset.isEmpty() ? tl::showRunningInstance() : tl::handPresetToRunningInstance (preset);
    };

#if JUCE_MAC
    if (preset.isNotEmpty())
        if (const auto result = handOver(); result != tl::HandOver::noInstance)
        {
            tl::warnOscNotTaken (command);
            return tl::reportHandOver (result, preset);
        }
#else
    // The socket is this user's lock: a live instance gets the request, a
    // dead one's socket is taken over, and another user's never comes into it.
    // An instance that ends between the look and the request is no longer
    // there to take it: then look again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        tl::startClaim() = tl::InstanceClaim::claim();

        if (! tl::startClaim().anotherRuns())
            break;

        if (const auto result = handOver(); result != tl::HandOver::noInstance || attempt == 2)
        {
            tl::warnOscNotTaken (command);
            return tl::reportHandOver (result, preset);
        }
    }
#endif

    // From here on a signal to quit is an orderly quit that saves.
    tl::quitSignals::install();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    const auto status = juce::JUCEApplicationBase::main (argc, (const char**) argv);

    if (! tl::becameTheInstance)
        tl::warnOscNotTaken (command);

    // JUCE found another instance holding its lock: one that is still
    // starting, which may take the preset in a moment.
    if (! tl::becameTheInstance && preset.isNotEmpty())
        return tl::reportHandOver (tl::handOverWhenReady (preset), preset);

    return status;
}
