#pragma once
// The fixed texts the driver writes into a record's ErrorCode, in one place. Callers match
// them, so each stays byte for byte as it has always been, spelling included.

#include <string_view>

namespace orvex::error_text {

// Luminance waveform. "Invalide" is the driver's own spelling of this one text (the colour
// waveform says "Invalid"); scripts compare against it, so it stays.
inline constexpr std::string_view kWaveformInvalidInput = "Invalide input data!";
inline constexpr std::string_view kSendWcsFailed = "Send WCS cmd failed!";
inline constexpr std::string_view kFactoryModeFailed = "Set factory mode failed!";
inline constexpr std::string_view kSendMmsFailed = "Send MMS cmd failed!";

// Colour waveform.
inline constexpr std::string_view kColourInvalidInput = "Invalid input data!";
inline constexpr std::string_view kJwaSamplingFailed = "JWA sampling measure failed!";
inline constexpr std::string_view kInvalidJwaResponse = "Invalid JWA response!";
inline constexpr std::string_view kInvalidXyzFormat = "Invalid XYZ data format!";

// Shared by the waveform and JEITA measurements.
inline constexpr std::string_view kSetDisplayModeFailed = "Set display mode failed!";
inline constexpr std::string_view kSamplingFailed = "Sampling measure is failed!";
inline constexpr std::string_view kSendWdrFailed = "Send WDR cmd failed!";

// JEITA at a chosen resolution.
inline constexpr std::string_view kJeitaUnsupported =
    "MeasureJEITAByFreqResolution is not supported by this device!";
// printf formats: the resolution ("%f"), the sample count ("%zu").
inline constexpr const char* kResolutionUnsupported = "FreqResolution %f is not supported!";
inline constexpr const char* kJeitaSampleCount =
    "JEITA sample count %zu is not a power of two of at least 4";

// Spot and dual-sensor measurement.
inline constexpr std::string_view kOutOfRange = "Outside of measurement range";
// printf format: the measure mode ("%d").
inline constexpr const char* kModeNotInBoth = "Measure type %d is not support in MeasureBoth";

}  // namespace orvex::error_text
