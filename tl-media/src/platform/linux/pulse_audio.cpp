// Sound devices over the PulseAudio client library (also served by PipeWire's pulse server).
// Every stream owns its own threaded main loop and connection, so dropping a stream tears down
// exactly what it started; listings use a short-lived connection of their own.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tl/media/audio_devices.hpp"

namespace tl::media {
namespace {

// Upper bound for connecting, for starting a stream and for each finish wait.
constexpr auto kConnectTimeout = std::chrono::seconds(3);

// A threaded main loop with a ready context. All pa_* calls on it happen under its lock.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The loop thread is stopped first so no callback runs while the context is torn down. Partly
  // opened connections are also freed here, since open leaves loop_ and context_ set when it
  // fails.
  ~Connection() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  // Connects to the sound server; the error message otherwise.
  std::optional<std::string> open(const char* role) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return "the sound system could not be started";
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tessaline");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, role);
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Tessaline", props);
    pa_proplist_free(props);
    if (context_ == nullptr) return "the sound system could not be started";
    // Every state change wakes a waiter, so the loop below re-reads the state.
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    // PA_CONTEXT_NOAUTOSPAWN reports an absent server instead of spawning one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::string(pa_strerror(pa_context_errno(context_)));
    }
    // Taken before the thread starts, so every state read and wait below happens under the loop
    // lock, which pa_threaded_mainloop_wait requires.
    Lock lock(*this);
    if (pa_threaded_mainloop_start(loop_) < 0) return "the sound system could not be started";
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return std::nullopt;
      if (!PA_CONTEXT_IS_GOOD(state)) return std::string(pa_strerror(pa_context_errno(context_)));
      if (std::chrono::steady_clock::now() > deadline) return "the sound system did not answer";
      wait_briefly();
    }
  }

  // Holds the main loop lock for its lifetime; the connection's loop must already exist.
  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Waits (under the lock) until an operation is done. False on timeout.
  bool finish(pa_operation* op) {
    // A null operation, as returned when a request cannot be sent, counts as failure.
    if (op == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    bool done = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (std::chrono::steady_clock::now() > deadline) {
        // Cancelled so that its callback, whose userdata may live on the caller's stack, is not
        // called afterwards.
        pa_operation_cancel(op);
        done = false;
        break;
      }
      wait_briefly();
    }
    pa_operation_unref(op);
    return done;
  }

  // Waits for a signal from a callback; a timer wakes the wait after 50 ms at the latest so
  // that callers can check their deadlines (pa_threaded_mainloop_wait has no time-out).
  void wait_briefly() {
    // Must be called with the lock held. The one-shot timer is freed after each wait, whether the
    // timer or a callback woke it.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, 50 * 1000);
    pa_time_event* timer = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
  }

  pa_threaded_mainloop* loop() { return loop_; }
  pa_context* context() { return context_; }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// One sink or source as listed by the server; monitor marks a source that mirrors a sink's output.
struct SinkOrSource {
  std::string name;
  std::string description;
  bool monitor = false;
  pa_sample_spec spec{};
};

struct Snapshot {
  bool ok = false;
  std::string default_sink;
  std::string default_source;
  std::vector<SinkOrSource> sinks;
  std::vector<SinkOrSource> sources;
};

// Passed to the callbacks as userdata: where to store results and which loop to signal.
struct Query {
  Snapshot* snap;
  pa_threaded_mainloop* loop;
};

std::string describe(const char* description) {
  return description != nullptr && *description != '\0' ? description : "unnamed device";
}

// Fetches defaults, sinks and sources over a fresh connection, one request after another. ok stays
// false if connecting fails or any request times out, and the lists may then be partial.
Snapshot snapshot() {
  Snapshot snap;
  Connection c;
  if (c.open("phone")) return snap;
  Connection::Lock lock(c);
  Query q{&snap, c.loop()};
  bool ok = c.finish(pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* query = static_cast<Query*>(data);
        if (info != nullptr) {
          query->snap->default_sink = info->default_sink_name ? info->default_sink_name : "";
          query->snap->default_source = info->default_source_name ? info->default_source_name : "";
        }
        // Signalling wakes finish so it re-checks the operation state instead of waiting for the
        // 50 ms timer.
        pa_threaded_mainloop_signal(query->loop, 0);
      },
      &q));
  ok = ok && c.finish(pa_context_get_sink_info_list(
                 c.context(),
                 [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                   auto* query = static_cast<Query*>(data);
                   // List callbacks fire once per entry and a final time with eol set, which adds
                   // nothing.
                   if (eol == 0 && info != nullptr && info->name != nullptr) {
                     query->snap->sinks.push_back(
                         {info->name, describe(info->description), false, info->sample_spec});
                   }
                   pa_threaded_mainloop_signal(query->loop, 0);
                 },
                 &q));
  ok = ok && c.finish(pa_context_get_source_info_list(
                 c.context(),
                 [](pa_context*, const pa_source_info* info, int eol, void* data) {
                   auto* query = static_cast<Query*>(data);
                   if (eol == 0 && info != nullptr && info->name != nullptr) {
                     query->snap->sources.push_back({info->name, describe(info->description),
                                                     info->monitor_of_sink != PA_INVALID_INDEX,
                                                     info->sample_spec});
                   }
                   pa_threaded_mainloop_signal(query->loop, 0);
                 },
                 &q));
  snap.ok = ok;
  return snap;
}

// The stream format: the device's rate and channel count; its sample format when the engine
// converts it directly (signed 16-bit or 32-bit float), else float, which the server converts.
pa_sample_spec stream_spec(const pa_sample_spec& device) {
  // For example, a 24-bit stereo device at 48000 Hz becomes float stereo at 48000 Hz. A zero or
  // out-of-range rate or channel count falls back to kRate or mono.
  pa_sample_spec spec = device;
  if (spec.format != PA_SAMPLE_S16NE && spec.format != PA_SAMPLE_FLOAT32NE) {
    spec.format = PA_SAMPLE_FLOAT32NE;
  }
  if (spec.rate == 0 || spec.rate > PA_RATE_MAX) spec.rate = kRate;
  if (spec.channels == 0 || spec.channels > PA_CHANNELS_MAX) spec.channels = 1;
  return spec;
}

class PulseStream final : public Stream {
 public:
  PulseStream(bool capture, SharedQueue queue, std::shared_ptr<Volume> volume)
      : capture_(capture), queue_(std::move(queue)), volume_(std::move(volume)) {}

  // Callbacks are cleared under the lock before disconnecting, so the loop thread cannot call into
  // this object mid-destruction. connection_, declared first, is destroyed last and stops the loop
  // afterwards.
  ~PulseStream() override {
    if (stream_ != nullptr) {
      Connection::Lock lock(connection_);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  // Connects to the named device and waits for READY. On any error, the partly built stream is
  // released by the destructor.
  std::optional<std::string> start(const SinkOrSource& device) {
    if (auto error = connection_.open("phone")) return error;
    spec_ = stream_spec(device.spec);
    Connection::Lock lock(connection_);
    stream_ =
        pa_stream_new(connection_.context(), capture_ ? "microphone" : "speakers", &spec_, nullptr);
    if (stream_ == nullptr)
      return std::string(pa_strerror(pa_context_errno(connection_.context())));
    pa_stream_set_state_callback(
        stream_, [](pa_stream* s, void* self) { static_cast<PulseStream*>(self)->on_state(s); },
        this);
    // -1 leaves a field to the server. fragsize asks for about 10 ms per capture read and tlength
    // for about 30 ms of queued playback, and PA_STREAM_ADJUST_LATENCY makes the server size its
    // own buffering to match.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * 1000, &spec_));
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(30 * 1000, &spec_));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    int rc;
    if (capture_) {
      pa_stream_set_read_callback(
          stream_,
          [](pa_stream* s, size_t, void* self) { static_cast<PulseStream*>(self)->on_read(s); },
          this);
      rc = pa_stream_connect_record(stream_, device.name.c_str(), &attr, flags);
    } else {
      pa_stream_set_write_callback(
          stream_,
          [](pa_stream* s, size_t n, void* self) {
            static_cast<PulseStream*>(self)->on_write(s, n);
          },
          this);
      rc = pa_stream_connect_playback(stream_, device.name.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (rc < 0) return std::string(pa_strerror(pa_context_errno(connection_.context())));
    // on_state signals the loop on every change, so this wait ends as soon as the stream settles.
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return std::nullopt;
      if (!PA_STREAM_IS_GOOD(state)) {
        return std::string(pa_strerror(pa_context_errno(connection_.context())));
      }
      if (std::chrono::steady_clock::now() > deadline) return "the sound device did not start";
      connection_.wait_briefly();
    }
  }

  uint32_t rate() const { return spec_.rate; }

 private:
  // Runs on the loop thread. A failure is printed once, and every change wakes a waiting start.
  void on_state(pa_stream* s) {
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && !reported_) {
      reported_ = true;
      std::fprintf(stderr, "%s: %s\n", capture_ ? "microphone" : "speakers",
                   pa_strerror(pa_context_errno(connection_.context())));
    }
    pa_threaded_mainloop_signal(connection_.loop(), 0);
  }

  // Drains every readable fragment on the loop thread, converts it to mono float and queues it.
  // The queue keeps at most spec_.rate samples, about one second at the device rate.
  void on_read(pa_stream* s) {
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      // Zero bytes means nothing is left to read.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A null pointer with a nonzero size is a hole in the stream; it is dropped without queuing
      // anything.
      if (data != nullptr) {
        std::vector<float> samples;
        if (spec_.format == PA_SAMPLE_S16NE) {
          const auto* p = static_cast<const int16_t*>(data);
          samples.resize(bytes / 2);
          for (size_t i = 0; i < samples.size(); ++i) samples[i] = from_i16(p[i]);
        } else {
          const auto* p = static_cast<const float*>(data);
          samples.assign(p, p + bytes / 4);
        }
        const auto mono = to_mono(samples, spec_.channels);
        push_capped(*queue_, mono, spec_.rate);
      }
      pa_stream_drop(s);
    }
  }

  // Fills the buffer the server hands out with whole frames from the queue. Float streams are
  // written in place, while 16-bit streams are filled into a float scratch block and converted
  // with to_i16.
  void on_write(pa_stream* s, size_t bytes) {
    void* data = nullptr;
    if (pa_stream_begin_write(s, &data, &bytes) < 0 || data == nullptr) return;
    const size_t frame_bytes = pa_frame_size(&spec_);
    // Trimmed to whole frames, so 18 bytes with 4-byte 16-bit stereo frames become 16.
    bytes -= bytes % frame_bytes;
    // Without a Volume object, output plays at unity gain.
    const float volume = volume_ ? volume_->get() : 1.0f;
    if (spec_.format == PA_SAMPLE_FLOAT32NE) {
      fill_output(*queue_, volume, std::span(static_cast<float*>(data), bytes / 4), spec_.channels);
    } else {
      std::vector<float> block(bytes / 2);
      fill_output(*queue_, volume, block, spec_.channels);
      auto* p = static_cast<int16_t*>(data);
      for (size_t i = 0; i < block.size(); ++i) p[i] = to_i16(block[i]);
    }
    // PA_SEEK_RELATIVE places the data right after what was written before.
    pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  Connection connection_;
  bool capture_;
  SharedQueue queue_;
  std::shared_ptr<Volume> volume_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  bool reported_ = false;
};

class PulseAudio final : public AudioSystem {
 public:
  // Monitor sources are left out of the inputs, and a device is marked default when its name
  // matches the server's default.
  DeviceList devices() override {
    const auto snap = snapshot();
    DeviceList list;
    for (const auto& s : snap.sources) {
      if (!s.monitor) list.inputs.push_back({s.name, s.description, s.name == snap.default_source});
    }
    for (const auto& s : snap.sinks) {
      list.outputs.push_back({s.name, s.description, s.name == snap.default_sink});
    }
    return list;
  }

  // Unlike devices, the inputs here include monitor sources.
  std::vector<std::string> ids(Direction direction) override {
    const auto snap = snapshot();
    std::vector<std::string> out;
    for (const auto& s : direction == Direction::Input ? snap.sources : snap.sinks) {
      out.push_back(s.name);
    }
    return out;
  }

  // The server default is returned only if it appears in the current list.
  std::optional<std::string> default_id(Direction direction) override {
    const auto snap = snapshot();
    const std::string& name =
        direction == Direction::Input ? snap.default_source : snap.default_sink;
    const auto& all = direction == Direction::Input ? snap.sources : snap.sinks;
    for (const auto& s : all) {
      if (s.name == name) return name;
    }
    return std::nullopt;
  }

  Result<OpenStream> open_input(const std::string& id, SharedQueue mic) override {
    return open(true, id, std::move(mic), nullptr);
  }

  Result<OpenStream> open_output(const std::string& id, SharedQueue speaker,
                                 std::shared_ptr<Volume> volume) override {
    return open(false, id, std::move(speaker), std::move(volume));
  }

 private:
  // Takes a fresh snapshot, finds the device by exact name (the last match if names repeat) and
  // starts a stream. It reports the rate the stream runs at, which is the device's rate as chosen
  // by stream_spec.
  Result<OpenStream> open(bool capture, const std::string& id, SharedQueue queue,
                          std::shared_ptr<Volume> volume) {
    const auto snap = snapshot();
    if (!snap.ok) return Result<OpenStream>::err("the sound system is not available");
    const auto& all = capture ? snap.sources : snap.sinks;
    const SinkOrSource* device = nullptr;
    for (const auto& s : all) {
      if (s.name == id) device = &s;
    }
    if (device == nullptr) {
      return Result<OpenStream>::err(capture ? "no microphone found" : "no speakers found");
    }
    auto stream = std::make_unique<PulseStream>(capture, std::move(queue), std::move(volume));
    if (auto error = stream->start(*device)) return Result<OpenStream>::err(*error);
    const uint32_t rate = stream->rate();
    return Result<OpenStream>::ok({std::move(stream), rate});
  }
};

}  // namespace

// Each call creates a new object. It keeps no state, since every query and stream makes its own
// connection.
std::shared_ptr<AudioSystem> platform_audio() {
  return std::make_shared<PulseAudio>();
}

}  // namespace tl::media
