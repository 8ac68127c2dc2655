/*
 * Declares just enough Objective-C to compile code that reads the authorization status for audio
 * capture and requests access, with the answer arriving in a block.
 */
#pragma once
// Stand-in for the syntax check of the macOS sources: only what they use.

typedef signed char BOOL;
#define YES ((BOOL) 1)
#define NO ((BOOL) 0)
typedef long NSInteger;

// A class without a superclass needs this mark, or clang complains about the missing root.
__attribute__ ((objc_root_class))
@interface NSObject
@end

@interface NSString : NSObject
@end

typedef NSString* AVMediaType;
extern "C" AVMediaType const AVMediaTypeAudio;

typedef enum AVAuthorizationStatus : NSInteger
{
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3
} AVAuthorizationStatus;

@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus) authorizationStatusForMediaType: (AVMediaType) mediaType;
+ (void) requestAccessForMediaType: (AVMediaType) mediaType completionHandler: (void (^) (BOOL granted)) handler;
@end
