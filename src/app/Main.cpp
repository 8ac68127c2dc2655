// The entry point: the application object owns the look-and-feel, the one
// controller and the main window, and tears them down in reverse.
#include "app/MainWindow.h"
#include "controller/Patchbay.h"
#include "ui/Style.h"

#if ! JUCE_MAC
 #include "app/HardwareChoice.h"
#endif

#include <memory>

namespace tl
{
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
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String&) override
    {
       #if ! JUCE_MAC
        // Without CoreAudio the program runs on JACK or a simulated studio,
        // which has to be the hardware before the controller first looks for devices.
        hardwareChoice = std::make_unique<HardwareChoice>();
       #endif

        look = std::make_unique<style::Look>();
        juce::LookAndFeel::setDefaultLookAndFeel (look.get());
        patchbay = std::make_unique<Patchbay>();
        mainWindow = std::make_unique<MainWindow> (*patchbay);
    }

    void shutdown() override
    {
        release();
    }

    void systemRequestedQuit() override
    {
        quit();
    }

private:
    // Reverse order of creation: no view outlives the controller it reads,
    // and the audio is gone before the typefaces are released.
    void release()
    {
        mainWindow.reset();
        patchbay.reset();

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
};
} // namespace tl

START_JUCE_APPLICATION (tl::TolvaneApplication)
