/*
 * Processes the microphone side of every run and decides, frame by frame, whether to send. Each
 * frame first gets the input gain. It then passes through WebRTC audio processing (echo
 * cancellation against the blocks given to `feed_speaker`, high-pass filter, noise suppression,
 * adaptive digital gain) and, for Strong suppression, the spectral denoiser. After that it is
 * measured to update the shown level, the noise floor and the gate. Settings are sanitised on each
 * change and `configure` reapplies them. If the processor could not be created, only gain,
 * denoiser and gate run.
 */
#include "tl/media/capture.hpp"

#include <algorithm>
#include <cmath>

#include "tl/media/framing.hpp"
#include "webrtc_apm.hpp"

namespace tl::media {
namespace {

// What the echo canceller assumes between handing a block to the speaker queue and hearing it
// back: the 80 ms the queue is kept at plus the device buffers. The delay-agnostic estimator
// refines it.
constexpr int kEchoDelayMs = 100;

}  // namespace

CaptureChain::CaptureChain(const AudioSettings& settings)
    : settings_(sanitized(settings)), scratch_(kFrame) {
  webrtc::Config config;
  // The default gain controller drives an analog mic level and ignores the digital settings.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  processor_.reset(webrtc::AudioProcessing::Create(config));
  if (processor_) {
    // The four stream configurations (input, output, reverse input, reverse output) are all mono
    // 48 kHz, the same layout `process` and `feed_speaker` pass on each call.
    const webrtc::ProcessingConfig mono = {
        {webrtc::StreamConfig(48000, 1), webrtc::StreamConfig(48000, 1),
         webrtc::StreamConfig(48000, 1), webrtc::StreamConfig(48000, 1)}};
    processor_->Initialize(mono);
  }
  configure();
}

CaptureChain::~CaptureChain() = default;

void CaptureChain::configure() {
  if (processor_) {
    auto& p = *processor_;
    p.echo_cancellation()->Enable(settings_.echoCancellation);
    p.high_pass_filter()->Enable(settings_.highPass);
    // Off disables WebRTC suppression. Strong uses its high level and also enables the spectral
    // denoiser in `configure` below.
    if (settings_.noiseSuppression == NoiseSuppression::Off) {
      p.noise_suppression()->Enable(false);
    } else {
      p.noise_suppression()->set_level(settings_.noiseSuppression == NoiseSuppression::Strong
                                           ? webrtc::NoiseSuppression::kHigh
                                           : webrtc::NoiseSuppression::kModerate);
      p.noise_suppression()->Enable(true);
    }
    auto* agc = p.gain_control();
    if (settings_.autoGain) {
      agc->set_mode(webrtc::GainControl::kAdaptiveDigital);
      agc->set_target_level_dbfs(kAgcTargetLevelDbfs);
      agc->set_compression_gain_db(kAgcCompressionGainDb);
      agc->enable_limiter(true);
      agc->Enable(true);
    } else {
      agc->Enable(false);
    }
  }
  if (settings_.noiseSuppression == NoiseSuppression::Strong) {
    // The denoiser is kept while Strong stays selected, so a settings change does not restart its
    // noise estimate; any other level frees it.
    if (!denoiser_) denoiser_ = make_denoiser();
  } else {
    denoiser_.reset();
  }
}

void CaptureChain::set_settings(const AudioSettings& settings) {
  settings_ = sanitized(settings);
  configure();
}

float CaptureChain::threshold() const {
  // The automatic threshold sits 12 dB above the tracked noise floor but never below -60 dBFS. A
  // floor of -80 gives -60, and a floor of -40 gives -28.
  return settings_.autoThreshold ? std::max(floor_ + 12.0f, -60.0f) : settings_.thresholdDb;
}

CaptureChain::Result CaptureChain::process(std::span<float> frame) {
  // A frame of the wrong size is not processed, does not open the gate, and leaves the level as it
  // was.
  if (frame.size() != kFrame) return {false, level_};
  // Decibels to a linear factor: +6 dB multiplies by about 1.995, -20 dB by 0.1. Clamping keeps
  // samples within ±1 before processing.
  const float gain = std::pow(10.0f, settings_.inputGainDb / 20.0f);
  for (float& s : frame) s = std::clamp(s * gain, -1.0f, 1.0f);

  if (processor_) {
    // The echo delay is supplied again with every captured frame while echo cancellation is on.
    if (settings_.echoCancellation) processor_->set_stream_delay_ms(kEchoDelayMs);
    float* channels[] = {frame.data()};
    const webrtc::StreamConfig mono(48000, 1);
    processor_->ProcessStream(channels, mono, mono, channels);
  }
  if (denoiser_) {
    // The denoiser works on samples scaled to 16-bit range; they are scaled back and clamped
    // afterwards.
    for (float& s : frame) s *= 32768.0f;
    denoiser_->process(std::span<float, 480>(frame.data(), 480));
    for (float& s : frame) s = std::clamp(s / 32768.0f, -1.0f, 1.0f);
  }

  const float loud = level_dbfs(frame);
  // The shown level rises at once and falls by at most `kLevelFall` per frame. The floor drops at
  // once to a quieter frame but rises by at most `kFloorRise`, so it follows the quietest recent
  // level.
  level_ = std::max(loud, level_ - kLevelFall);
  if (loud < floor_) {
    floor_ = loud;
  } else {
    floor_ = std::min(floor_ + kFloorRise, loud);
  }

  bool gate = false;
  // An open push-to-talk key always sends. In voice-activity mode, a frame at or above the
  // threshold sends and restarts the hangover. Any other frame spends one frame of hangover, and
  // it is sent only if more than one frame's worth was left; so a hangover of exactly `kFrameMs`
  // ends without sending.
  if (settings_.inputMode == InputMode::PushToTalk && key_held_) {
    gate = true;
  } else if (settings_.inputMode == InputMode::VoiceActivity && loud >= threshold()) {
    hangover_ = kHangoverMs;
    gate = true;
  } else {
    const int h = hangover_;
    hangover_ = std::max(h - kFrameMs, 0);
    gate = h > kFrameMs;
  }
  return {gate, level_};
}

void CaptureChain::feed_speaker(std::span<const float> block) {
  // The block is copied into `scratch_` because the reverse stream is processed in place and the
  // caller's block is read-only. Without echo cancellation no reference is kept.
  if (!settings_.echoCancellation || block.size() != kFrame || !processor_) return;
  std::copy(block.begin(), block.end(), scratch_.begin());
  float* channels[] = {scratch_.data()};
  const webrtc::StreamConfig mono(48000, 1);
  processor_->ProcessReverseStream(channels, mono, mono, channels);
}

void CaptureChain::set_key(bool held) {
  // Releasing the key starts a hangover of `pttReleaseMs`, so the gate stays open briefly after
  // release; pressing it does not touch the hangover.
  if (key_held_ && !held) hangover_ = static_cast<int>(settings_.pttReleaseMs);
  key_held_ = held;
}

}  // namespace tl::media
