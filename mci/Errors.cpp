/*
 * Maps each error code of the layer to a fixed English sentence and builds the message a user sees
 * from a code and its optional detail. errorText is a plain switch over the known codes: it
 * returns a string literal, or nullptr for any other number. describe calls it, puts a numbered
 * fallback in place of nullptr, and then joins the detail on after a colon. Neither function keeps
 * any state between calls.
 */
#include "mci/Errors.h"

namespace mci {

// The result points at a string literal, so a caller may keep the pointer for as long as it likes
// and must never free it. Numbers with no case, such as 283, 285, negatives or anything from
// outside this layer, fall to the default.
const char* errorText(int code) {
    switch (code) {
    case Ok: return "The command completed successfully.";
    case ErrInvalidDeviceId: return "No device is open under that name or alias.";
    case ErrUnrecognizedKeyword: return "The command string holds a word this device does not know.";
    case ErrUnrecognizedCommand: return "The command is not known.";
    case ErrHardware: return "The device reported a hardware or sound-server failure.";
    case ErrInvalidDeviceName: return "The device name is not known to the media-device layer.";
    case ErrOutOfMemory: return "There is not enough memory for the command.";
    case ErrDeviceOpen: return "The device is already open; use an alias to open it again.";
    case ErrCannotLoadDriver: return "The driver for this device type could not be loaded.";
    // ErrNullParameterBlock below uses the same wording, so only the numeric code tells these two
    // apart.
    case ErrMissingCommandString: return "The command string is empty.";
    case ErrParamOverflow: return "The reply does not fit; the value is too large.";
    case ErrMissingStringArgument: return "The command needs a text argument that is missing.";
    case ErrBadInteger: return "A number in the command is not a valid whole number.";
    case ErrParserInternal: return "The command string could not be read.";
    case ErrDriverInternal: return "The device driver failed internally.";
    case ErrMissingParameter: return "The command needs a parameter that is missing.";
    case ErrUnsupportedFunction: return "This device does not support that command.";
    case ErrFileNotFound: return "The file was not found.";
    case ErrDeviceNotReady: return "The device is not ready.";
    case ErrInternal: return "An internal error occurred in the media-device layer.";
    case ErrDriver: return "The device driver reported an error.";
    case ErrCannotUseAll: return "\"all\" cannot be used as a device name with this command.";
    case ErrMultiple: return "Errors occurred on more than one device.";
    case ErrExtensionNotFound: return "No device type is known for this file name's extension.";
    case ErrOutOfRange: return "A position or value is outside the allowed range.";
    case ErrFlagsNotCompatible: return "The command's flags cannot be used together.";
    case ErrFileNotSaved: return "The file was not saved.";
    case ErrDeviceTypeRequired: return "The device type could not be determined; give it with \"type\".";
    case ErrDeviceLocked: return "The device is in use and cannot be closed now.";
    case ErrDuplicateAlias: return "That alias is already in use.";
    case ErrBadConstant: return "A value in the command is not one this command accepts.";
    case ErrMustUseShareable: return "The device is in use; open it as shareable.";
    case ErrMissingDeviceName: return "The command names no device.";
    case ErrBadTimeFormat: return "The time format is not supported by this device.";
    case ErrNoClosingQuote: return "A double quote in the command string is not closed.";
    case ErrDuplicateFlags: return "A flag or value is given twice.";
    case ErrInvalidFile: return "The file is not in a format this device can play.";
    case ErrNullParameterBlock: return "The command string is empty.";
    case ErrUnnamedResource: return "A new recording must be saved under a file name.";
    case ErrNewRequiresAlias: return "\"new\" needs an alias.";
    case ErrNotifyOnAutoOpen: return "\"notify\" cannot be used when a device is opened automatically.";
    case ErrNoElementAllowed: return "This device does not take a file name.";
    case ErrNonapplicableFunction: return "The command does not apply in the device's current state.";
    case ErrIllegalForAutoOpen: return "That command cannot open a device automatically.";
    case ErrFilenameRequired: return "A valid file name is required.";
    case ErrExtraCharacters: return "The command string has extra words at its end.";
    case ErrDeviceNotInstalled: return "The device is not installed.";
    case ErrDeviceLength: return "The device or driver name is too long.";
    case ErrNoInteger: return "The command needs a number.";
    case ErrWaveOutputsInUse: return "The sound output is in use.";
    case ErrWaveInputsInUse: return "The sound input is in use.";
    case ErrWaveOutputUnspecified: return "No sound output is available.";
    case ErrWaveInputUnspecified: return "No sound input is available.";
    case ErrWaveOutputsUnsuitable: return "The sound output cannot be used.";
    case ErrWaveInputsUnsuitable: return "The sound input cannot be used.";
    case ErrSeqNoMidiPresent: return "The sequencer cannot play: no synthesizer or sound font is available.";
    case ErrNoWindow: return "There is no display window.";
    case ErrCreateWindow: return "The display window could not be created.";
    case ErrFileRead: return "The file could not be read.";
    case ErrFileWrite: return "The file could not be written.";
    // describe depends on this nullptr to print "Unknown error (N)". An empty string here would
    // instead give the user an empty message.
    default: return nullptr;
    }
}

// Example: {ErrFileNotFound, "/tmp/a.wav: No such file or directory"} becomes "The file was not
// found: /tmp/a.wav: No such file or directory", and {999} becomes "Unknown error (999)".
std::string describe(const Error& error) {
    const char* text = errorText(error.code);
    // The fallback is built only when errorText knows nothing of the code. It ends without a
    // period, so the trimming below leaves it alone.
    std::string result = text ? text : "Unknown error (" + std::to_string(error.code) + ")";
    if (!error.detail.empty()) {
        // The final period is dropped so that the detail reads as a continuation of the sentence.
        // The empty check keeps back() off an empty string.
        if (!result.empty() && result.back() == '.') result.pop_back();
        result += ": " + error.detail;
    }
    // Ok is not special-cased: describe(Error{}) gives "The command completed successfully."
    return result;
}

} // namespace mci
