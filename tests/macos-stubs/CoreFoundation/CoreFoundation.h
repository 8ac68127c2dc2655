/*
 * Declares the strings, numbers, arrays and dictionaries needed to build a description for Core
 * Audio and to read text back. The reference types are pointers to structs that are never defined,
 * so they can be passed on but not looked into.
 */
#pragma once
// Stand-in for the syntax check of the macOS sources: only what they use.

#include <cstdint>

typedef unsigned char Boolean;
typedef long CFIndex;
typedef std::uint32_t CFStringEncoding;
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFDictionary* CFDictionaryRef;
// Points to the same struct as CFDictionaryRef, only without const, so a finished mutable
// dictionary passes as a constant one.
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;

typedef CFIndex CFNumberType;
enum { kCFNumberIntType = 9 };
enum { kCFStringEncodingUTF8 = 0x08000100 };
enum { kCFNotFound = -1 };

// Left incomplete, which is enough because only their addresses are passed.
struct CFDictionaryKeyCallBacks;
struct CFDictionaryValueCallBacks;
struct CFArrayCallBacks;

extern "C"
{
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

// Gives back a reference owned by the caller, such as one from a Create function.
void CFRelease (CFTypeRef cf);

CFStringRef CFStringCreateWithCString (CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFIndex CFStringGetLength (CFStringRef theString);
// Leaves out the terminating zero, so a buffer for CFStringGetCString needs one byte more.
CFIndex CFStringGetMaximumSizeForEncoding (CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString (CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);

CFNumberRef CFNumberCreate (CFAllocatorRef allocator, CFNumberType theType, const void* valuePtr);

CFMutableDictionaryRef CFDictionaryCreateMutable (CFAllocatorRef allocator, CFIndex capacity,
                                                  const CFDictionaryKeyCallBacks* keyCallBacks,
                                                  const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue (CFMutableDictionaryRef theDict, const void* key, const void* value);

CFMutableArrayRef CFArrayCreateMutable (CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks* callBacks);
void CFArrayAppendValue (CFMutableArrayRef theArray, const void* value);
}
