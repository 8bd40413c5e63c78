// Short lower-case phrases for every status the toolbox's headers declare, for error messages.
#include "toolbox/AUGraph.h"
#include "toolbox/AudioHardware.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/CoreTypes.h"
#include "toolbox/MIDIServices.h"
#include "toolbox/MusicPlayer.h"

// The graph and the unit share one value for "cannot do in current context".
static_assert(OSStatus{kAUGraphErr_CannotDoInCurrentContext} == OSStatus{kAudioUnitErr_CannotDoInCurrentContext});

// Maps a status to its phrase with one switch over the codes of all the included headers. The
// result is a string literal or, for a value without a case, the default's literal: it is never
// null, lives as long as the process and must not be freed. No state is touched, so any thread may
// call it. Two labels of equal value do not compile, so a code added here needs a value that no
// other case has.
extern "C" const char* TBStatusDescription(OSStatus status) {
  switch (status) {
    // Success has a phrase of its own; without this case a status of 0 would fall to the default
    // and read as "error".
    case noErr:
      return "no error";
    case paramErr:
      return "invalid argument";
    case memFullErr:
      return "out of memory";
    case ioErr:
      return "input/output error";
    case eofErr:
      return "unexpected end of file";
    // Files and folders are told apart: a missing folder has its own code, dirNFErr, further down.
    case fnfErr:
      return "file not found";
    case permErr:
      return "permission denied";
    case unimpErr:
      return "not implemented";
    case nilHandleErr:
      return "null pointer";
    case dirNFErr:
      return "folder not found";
    // A cancel gets a phrase like the failures do, so a caller that wants to stay silent about it
    // has to test for this code before asking for text.
    case userCanceledErr:
      return "cancelled by the user";
    case eventNotHandledErr:
      return "event not handled";
    case eventParameterNotFoundErr:
      return "event parameter not found";
    case eventInternalErr:
      return "internal event error";
    case errUnknownControl:
      return "unknown control";
    case errDataNotSupported:
      return "control data not supported";
    // The data browser's items and properties are worded as list items and list columns.
    case errDataBrowserItemNotFound:
      return "list item not found";
    case errDataBrowserPropertyNotFound:
      return "list column not found";
    case badDragRefErr:
      return "invalid drag";
    case badDragItemErr:
      return "invalid drag item";
    case badDragFlavorErr:
      return "invalid drag flavor";
    case cantGetFlavorErr:
      return "drag flavor not available";
    case invalidComponentID:
      return "invalid component";
    // Worded as a unit that has gone away, where invalidComponentID above speaks of the component
    // itself.
    case badComponentInstance:
      return "the unit is no longer available";
    case badComponentSelector:
      return "unsupported component call";
    case kLSApplicationNotFoundErr:
      return "application not found";
    case kLSUnknownErr:
      return "unknown launch services error";

    case kAUGraphErr_NodeNotFound:
      return "graph node not found";
    case kAUGraphErr_InvalidConnection:
      return "invalid graph connection";
    case kAUGraphErr_OutputNodeErr:
      return "graph output node error";
    // Stands for the audio unit code of the same name as well: the static_assert above holds the
    // two values equal, so a unit that returns kAudioUnitErr_CannotDoInCurrentContext also gets
    // "cannot do this now". A second label for it among the unit's cases would be a duplicate and
    // fail to compile.
    case kAUGraphErr_CannotDoInCurrentContext:
      return "cannot do this now";
    case kAUGraphErr_InvalidAudioUnit:
      return "invalid audio unit in graph";

    case kAudioHardwareNotRunningError:
      return "audio hardware not running";
    case kAudioHardwareUnspecifiedError:
      return "unspecified audio hardware error";
    case kAudioHardwareUnknownPropertyError:
      return "unknown audio hardware property";
    case kAudioHardwareBadPropertySizeError:
      return "wrong audio hardware property size";
    case kAudioHardwareIllegalOperationError:
      return "audio hardware operation not allowed";
    case kAudioHardwareBadDeviceError:
      return "audio device not found";
    // The phrase names the device, which keeps it apart from kAudioUnitErr_FormatNotSupported
    // below, where a unit turned the format down.
    case kAudioDeviceUnsupportedFormatError:
      return "audio format not supported by the device";

    case kAudioUnitErr_InvalidProperty:
      return "invalid audio unit property";
    case kAudioUnitErr_InvalidParameter:
      return "invalid audio unit parameter";
    case kAudioUnitErr_InvalidElement:
      return "invalid audio unit element";
    case kAudioUnitErr_NoConnection:
      return "audio unit not connected";
    case kAudioUnitErr_FailedInitialization:
      return "audio unit failed to initialise";
    case kAudioUnitErr_TooManyFramesToProcess:
      return "too many frames to process";
    case kAudioUnitErr_FormatNotSupported:
      return "audio format not supported";
    // The opposite of kAudioUnitErr_Initialized at the end of this group; the phrases differ only
    // in "not" and "already".
    case kAudioUnitErr_Uninitialized:
      return "audio unit not initialised";
    case kAudioUnitErr_InvalidScope:
      return "invalid audio unit scope";
    case kAudioUnitErr_PropertyNotWritable:
      return "audio unit property not writable";
    case kAudioUnitErr_InvalidPropertyValue:
      return "invalid audio unit property value";
    case kAudioUnitErr_PropertyNotInUse:
      return "audio unit property not in use";
    case kAudioUnitErr_Initialized:
      return "audio unit already initialised";

    case kMIDIInvalidClient:
      return "invalid midi client";
    case kMIDIInvalidPort:
      return "invalid midi port";
    case kMIDIWrongEndpointType:
      return "wrong midi endpoint type";
    case kMIDINoConnection:
      return "midi connection not found";
    case kMIDIUnknownEndpoint:
      return "unknown midi endpoint";
    case kMIDIUnknownProperty:
      return "unknown midi property";
    case kMIDIWrongPropertyType:
      return "wrong midi property type";
    case kMIDINoCurrentSetup:
      return "no midi setup";
    case kMIDIServerStartErr:
      return "midi server could not start";
    // The general case beside the narrower ones above: a missing connection and an unknown
    // endpoint have phrases of their own.
    case kMIDIObjectNotFound:
      return "midi object not found";
    case kMIDINotPermitted:
      return "midi operation not permitted";

    case kAudioToolboxErr_InvalidSequenceType:
      return "invalid sequence type";
    case kAudioToolboxErr_TrackIndexError:
      return "track index out of range";
    case kAudioToolboxErr_TrackNotFound:
      return "track not found";
    // This and kAudioToolboxErr_StartOfTrack name a position in the track, so their phrases do not
    // read as failures.
    case kAudioToolboxErr_EndOfTrack:
      return "end of track";
    case kAudioToolboxErr_StartOfTrack:
      return "start of track";
    case kAudioToolboxErr_IllegalTrackDestination:
      return "invalid track destination";
    case kAudioToolboxErr_NoSequence:
      return "no sequence";
    case kAudioToolboxErr_InvalidEventType:
      return "invalid event type";
    case kAudioToolboxErr_InvalidPlayerState:
      return "invalid player state";
    case kAudioToolboxErr_InvalidFile:
      return "invalid midi file";
    // Reached by any value not listed above. The number is not part of the phrase, so a caller
    // that needs to tell unknown codes apart must print the status itself.
    default:
      return "error";
  }
}
