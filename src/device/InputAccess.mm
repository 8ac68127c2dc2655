// The microphone permission through AVFoundation (macOS 10.14 and later).

#include "device/DeviceQueries.h"

#import <AVFoundation/AVFoundation.h>

#include <memory>

namespace tl::device
{
void requestInputAccess (std::function<void (bool)> done)
{
    if (! done)
        return;

    if (@available (macOS 10.14, *))
    {
        switch ([AVCaptureDevice authorizationStatusForMediaType: AVMediaTypeAudio])
        {
            case AVAuthorizationStatusAuthorized:
                done (true);
                return;
            case AVAuthorizationStatusRestricted:
            case AVAuthorizationStatusDenied:
                done (false);
                return;
            case AVAuthorizationStatusNotDetermined:
            default:
                break;
        }

        // The block holds its own reference, so `done` lives until the
        // answer comes, on a queue of AVFoundation's.
        auto shared = std::make_shared<std::function<void (bool)>> (std::move (done));
        [AVCaptureDevice requestAccessForMediaType: AVMediaTypeAudio
                                 completionHandler: ^(BOOL granted) { (*shared) (granted == YES); }];
        return;
    }

    // Before 10.14 recording needs no permission.
    done (true);
}
} // namespace tl::device
