#pragma once
// The audio processing library's headers with the definitions its build expects.

#ifndef WEBRTC_AUDIO_PROCESSING_ONLY_BUILD
#define WEBRTC_AUDIO_PROCESSING_ONLY_BUILD
#endif
#ifndef WEBRTC_POSIX
#define WEBRTC_POSIX
#endif
#include <webrtc/modules/audio_processing/include/audio_processing.h>
