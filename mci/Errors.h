// One error vocabulary for the whole device layer: the classic MCI error numbers, and one place
// (describe) that words them. Errors are values; nothing is thrown across the layer's boundary.
#pragma once

#include <string>

namespace mci {

enum ErrorCode : int {
    Ok = 0,
    ErrInvalidDeviceId = 257,
    ErrUnrecognizedKeyword = 259,
    ErrUnrecognizedCommand = 261,
    ErrHardware = 262,
    ErrInvalidDeviceName = 263,
    ErrOutOfMemory = 264,
    ErrDeviceOpen = 265,
    ErrCannotLoadDriver = 266,
    ErrMissingCommandString = 267,
    ErrParamOverflow = 268,
    ErrMissingStringArgument = 269,
    ErrBadInteger = 270,
    ErrParserInternal = 271,
    ErrDriverInternal = 272,
    ErrMissingParameter = 273,
    ErrUnsupportedFunction = 274,
    ErrFileNotFound = 275,
    ErrDeviceNotReady = 276,
    ErrInternal = 277,
    ErrDriver = 278,
    ErrCannotUseAll = 279,
    ErrMultiple = 280,
    ErrExtensionNotFound = 281,
    ErrOutOfRange = 282,
    ErrFlagsNotCompatible = 284,
    ErrFileNotSaved = 286,
    ErrDeviceTypeRequired = 287,
    ErrDeviceLocked = 288,
    ErrDuplicateAlias = 289,
    ErrBadConstant = 290,
    ErrMustUseShareable = 291,
    ErrMissingDeviceName = 292,
    ErrBadTimeFormat = 293,
    ErrNoClosingQuote = 294,
    ErrDuplicateFlags = 295,
    ErrInvalidFile = 296,
    ErrNullParameterBlock = 297,
    ErrUnnamedResource = 298,
    ErrNewRequiresAlias = 299,
    ErrNotifyOnAutoOpen = 300,
    ErrNoElementAllowed = 301,
    ErrNonapplicableFunction = 302,
    ErrIllegalForAutoOpen = 303,
    ErrFilenameRequired = 304,
    ErrExtraCharacters = 305,
    ErrDeviceNotInstalled = 306,
    ErrDeviceLength = 310,
    ErrNoInteger = 312,
    ErrWaveOutputsInUse = 320,
    ErrWaveInputsInUse = 322,
    ErrWaveOutputUnspecified = 324,
    ErrWaveInputUnspecified = 325,
    ErrWaveOutputsUnsuitable = 326,
    ErrWaveInputsUnsuitable = 328,
    ErrSeqNoMidiPresent = 343,
    ErrNoWindow = 346,
    ErrCreateWindow = 347,
    ErrFileRead = 348,
    ErrFileWrite = 349,
};

// A failure: a code and, optionally, what exactly failed ("/tmp/a.wav: No such file or directory").
struct Error {
    int code = Ok;
    std::string detail;

    Error() = default;
    Error(int c) : code(c) {} // NOLINT: an error code converts to an Error without detail
    Error(int c, std::string d) : code(c), detail(std::move(d)) {}

    explicit operator bool() const { return code != Ok; } // true when it is a failure
};

// Our wording of a code; nullptr for a code that is not an error of this layer.
const char* errorText(int code);

// The full description shown to a user: errorText(code), then ": " and the detail when there is one.
// A code with no text of its own reads "Unknown error (N)".
std::string describe(const Error& error);

} // namespace mci
