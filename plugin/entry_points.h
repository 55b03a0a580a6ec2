// The plug-in's exported entry points, by the host's names: far functions
// (KVTIFF_FAR_CALL, __stdcall on Windows). Each X entry point returns an
// 8-bit result code (host/types.h).
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/types.h"

#define KVTIFF_EXPORT extern "C" __attribute__((visibility("default")))
// An entry point whose result is a result code or a success.
#define KVTIFF_EXPORT_RESULT extern "C" [[nodiscard]] __attribute__((visibility("default")))

KVTIFF_EXPORT_RESULT std::int16_t KVTIFF_FAR_CALL WEP(std::int16_t exitType);
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XGETFILEPREF(std::int16_t, std::int16_t,
                                                               std::int16_t);
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XSETFILEPREF(std::int16_t, std::int16_t,
                                                               std::int16_t);
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XOPEN(std::int16_t);
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XQUIET(std::int16_t);
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XCLOSE(std::int16_t);
// Describes the imported file into the caller's ImageInfoBlock at info.
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XGETINFO(std::int16_t importId,
                                                           kvtiff::HostAddress info);
// Draws one frame of the imported file into the host's picture.
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XGETVIDEO(kvtiff::VideoRequest request);
KVTIFF_EXPORT_RESULT std::uint8_t KVTIFF_FAR_CALL XGETAUDIO(std::int16_t, std::int16_t,
                                                            std::int16_t, std::int16_t,
                                                            std::int16_t);

// The library initialisation that the run-time start-up calls on loading:
// unlocks the data segment when there is a local heap; returns 1.
KVTIFF_EXPORT_RESULT std::int16_t LibMain(std::uint16_t instance, std::uint16_t dataSegment,
                                          std::uint16_t heapSize, const char* commandLine);

// How a host finds the registration resources: the bytes and size of the
// resource with that type name and id, or null.
KVTIFF_EXPORT const std::uint8_t* FindPluginResource(const char* typeName, std::int16_t id,
                                                     std::uint32_t* size);
