/*
 * Serves the web UI's sound methods, which `call` dispatches by name. It runs at most one sound
 * job at a time (microphone test, loopback test, recording or call) on a detached thread. The slot
 * holds the current run's command sender and kind; starting a run stops the previous one by taking
 * out its sender and sending Stop. Each run gets a generation from `install_status`, and
 * `write_status` accepts changes only from the newest generation, so a run that is still shutting
 * down cannot overwrite its successor's status. Commands flow from `send` through a `Channel` to
 * the run's loop, and results flow back through the shared `Status`.
 */
#include "tl/media/engine.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "channel.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/media/call_media.hpp"
#include "tl/media/capture.hpp"
#include "tl/media/device_io.hpp"
#include "tl/media/voice_note.hpp"

namespace tl::media::engine {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- Commands ----------------------------------------------------------------------------

// The answer to Finish: the Ogg bytes and the duration in ms, or an error message.
struct FinishReply {
  // `record_stop` waits on `done_cv` for the recording run to call `answer`. Both sides hold the
  // reply through a `shared_ptr`, so it outlives whichever side gives up first.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::string> error;
  crypto::Bytes data;
  uint64_t ms = 0;

  // The results and `done` are set together under the mutex, so a waiter that sees `done` also
  // sees the data.
  void answer(std::optional<std::string> e, crypto::Bytes d = {}, uint64_t length = 0) {
    std::lock_guard lock(mutex);
    error = std::move(e);
    data = std::move(d);
    ms = length;
    done = true;
    done_cv.notify_all();
  }
};

struct Stop {};
struct Mute {
  bool on;
};
struct Speaker {
  bool on;
};
struct Settings {
  AudioSettings settings;
};
struct Ptt {
  bool held;
};
struct Finish {
  std::shared_ptr<FinishReply> reply;
};
using Cmd = std::variant<Stop, Mute, Speaker, Settings, Ptt, Finish>;
using CmdChannel = Channel<Cmd>;

// A loopback test and a plain test both count as `kTest`, so `audioTestStop` stops either.
enum Kind { kTest = 0, kRecording = 1, kCall = 2 };

// ---- Process-wide state ------------------------------------------------------------------

struct Engine {
  struct Slot {
    std::unique_ptr<CmdChannel::Sender> sender;
    int kind;
  };
  std::mutex slot_mutex;
  std::optional<Slot> slot;

  std::mutex status_mutex;
  std::optional<Status> status;
  std::atomic<uint64_t> generation{0};
  // Holds the generation of the call thread that is running, or 0. A call clears it by
  // compare-exchange, so a call that ends late cannot clear a newer call's marker.
  std::atomic<uint64_t> active_call{0};

  std::mutex wiring_mutex;
  std::shared_ptr<AudioSystem> audio;
  LinkConnector connector;
};

Engine& engine() {
  static auto* e = new Engine();  // lives as long as the process; run threads may outlive main
  return *e;
}

std::shared_ptr<AudioSystem> audio_system() {
  auto& e = engine();
  std::lock_guard lock(e.wiring_mutex);
  // The platform's audio system is created on first use unless `set_audio_system` already
  // installed one.
  if (!e.audio) e.audio = platform_audio();
  return e.audio;
}

LinkConnector link_connector() {
  auto& e = engine();
  std::lock_guard lock(e.wiring_mutex);
  return e.connector;
}

// Installs a new run's status and returns its generation. Caller holds no status lock.
uint64_t install_status(Status s) {
  auto& e = engine();
  std::lock_guard lock(e.status_mutex);
  // The first run gets generation 1, so 0 is never a run's generation.
  const uint64_t gen = e.generation.fetch_add(1) + 1;
  e.status = std::move(s);
  return gen;
}

// Changes the status only while `gen` is still the newest run.
template <class F>
void write_status(uint64_t gen, F&& change) {
  auto& e = engine();
  std::lock_guard lock(e.status_mutex);
  // A run that has been superseded, or a state with no status yet, changes nothing.
  if (e.generation.load() != gen || !e.status) return;
  change(*e.status);
}

Status read_status() {
  auto& e = engine();
  std::lock_guard lock(e.status_mutex);
  return e.status.value_or(Status{});
}

// Takes the sender out of the slot (caller holds the slot lock) and tells the run to stop.
void stop_locked(Engine& e) {
  if (!e.slot) return;
  // The sender leaves the slot before Stop is sent. When `slot` is destroyed at the end of this
  // function the channel closes, so a run that has not yet seen Stop will get Stop and then
  // Closed.
  auto slot = std::move(*e.slot);
  e.slot.reset();
  slot.sender->send(Stop{});  // a run that already ended ignores it
}

void stop_kind(int kind) {
  auto& e = engine();
  std::lock_guard lock(e.slot_mutex);
  if (e.slot && e.slot->kind == kind) stop_locked(e);
}

// The command goes to whatever run holds the slot, whatever its kind; with no run it is dropped,
// and a failed send is ignored.
void send(Cmd cmd) {
  auto& e = engine();
  std::lock_guard lock(e.slot_mutex);
  if (e.slot) e.slot->sender->send(std::move(cmd));
}

void name_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

// Starts `body` on a detached thread; false if the thread cannot be created.
template <class F>
bool spawn(const char* name, F&& body) {
  try {
    // The body is moved into the thread. If the thread cannot be created, `std::thread` throws
    // `system_error`, which becomes `false`.
    std::thread([name, body = std::forward<F>(body)]() mutable {
      name_thread(name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// ---- Sound engine run (microphone test, loopback test, recording) -------------------------

enum Mode { kModeTest = 0, kModeLoopback = 1, kModeRecord = 2 };

float shown_threshold(const CaptureChain& chain) {
  return chain.threshold();
}

void sound_run(AudioSettings settings, int mode, uint64_t gen, CmdChannel::Receiver commands,
               std::shared_ptr<AudioSystem> audio) {
  // Ends a run that failed to start, recording the error and clearing the live fields that
  // `start_sound`'s initial status set.
  const auto end_with = [gen](const std::string& error) {
    write_status(gen, [&](Status& s) {
      s.error = error;
      s.running = false;
      s.recording = false;
      s.level = -96;
      s.sending = false;
    });
  };

  auto mic_queue = std::make_shared<SampleQueue>();
  auto in_id = pick(*audio, Direction::Input, settings.inputDevice);
  if (!in_id) return end_with(in_id.error());
  auto input = audio->open_input(in_id.value(), mic_queue);
  if (!input) return end_with(input.error());

  std::unique_ptr<VoiceNoteWriter> writer;
  if (mode == kModeRecord) {
    auto made = VoiceNoteWriter::create(settings.bitrate);
    if (auto* error = std::get_if<NoteError>(&made)) {
      return end_with("couldn't start recording: " + error->describe());
    }
    writer = std::move(std::get<std::unique_ptr<VoiceNoteWriter>>(made));
  }

  auto volume = std::make_shared<Volume>(static_cast<float>(settings.outputVolume) / 100.0f);
  auto speaker_queue = std::make_shared<SampleQueue>();
  std::optional<OpenStream> output;
  std::string start_error;
  if (mode == kModeLoopback) {
    auto out_id = pick(*audio, Direction::Output, settings.outputDevice);
    auto opened = out_id ? audio->open_output(out_id.value(), speaker_queue, volume)
                         : Result<OpenStream>::err(out_id.error());
    if (opened) {
      output = std::move(opened.value());
    } else {
      // The error is published in the status below while the run keeps going.
      start_error = opened.error();  // the test goes on without hearing itself
    }
  }

  CaptureChain chain(settings);
  write_status(gen, [&](Status& s) {
    s.error = start_error;
    s.running = true;
    s.recording = mode == kModeRecord;
    s.recordedMs = 0;
    s.threshold = shown_threshold(chain);
  });

  Resampler from_mic(input.value().rate, kRate);
  std::optional<Resampler> to_speaker;
  if (output) to_speaker.emplace(kRate, output->rate);
  Framer framer;
  std::shared_ptr<FinishReply> reply;
  bool full = false;

  for (;;) {
    std::optional<Cmd> cmd;
    // The 10 ms wait bounds how long microphone samples sit unprocessed, since the loop wakes at
    // least this often even without commands. At most one command is handled per pass.
    const auto got = commands.receive(10ms, cmd);
    if (got == CmdChannel::Receiver::Outcome::Closed) break;
    if (cmd) {
      if (std::holds_alternative<Stop>(*cmd)) break;
      if (auto* s = std::get_if<Settings>(&*cmd)) {
        volume->set(static_cast<float>(s->settings.outputVolume) / 100.0f);
        chain.set_settings(s->settings);
      } else if (auto* p = std::get_if<Ptt>(&*cmd)) {
        chain.set_key(p->held);
      } else if (auto* f = std::get_if<Finish>(&*cmd)) {
        // Finish is only remembered here. The microphone samples already waiting are processed
        // first, so the note includes audio up to this pass, and it is finished below.
        reply = f->reply;
      }
    }

    const auto samples = from_mic.process(mic_queue->take_all());
    for (auto& frame : framer.push(samples)) {
      const auto result = chain.process(frame);
      if (output) {
        // In a loopback test, frames the gate would not send are silenced, so the user hears what
        // a call would send. The device queue is capped at one second of device samples.
        if (!result.gate) std::fill(frame.begin(), frame.end(), 0.0f);
        push_capped(*speaker_queue, to_speaker->process(frame), output->rate);
      }
      // Once any push reports an error, `full` stays set, and every later status write repeats the
      // message.
      if (writer && writer->push(frame)) full = true;
      write_status(gen, [&](Status& s) {
        s.level = result.level;
        s.sending = result.gate;
        s.threshold = shown_threshold(chain);
        if (writer) s.recordedMs = writer->samples() * 1000 / kRate;
        if (full) s.error = "the longest voice message is 15 minutes";
      });
    }

    if (reply) {
      if (!writer) {
        reply->answer("not recording");
      } else {
        // The duration is read before `finish`, because the writer is spent afterwards.
        const uint64_t ms = writer->samples() * 1000 / kRate;
        auto finished = writer->finish();
        if (auto* error = std::get_if<NoteError>(&finished)) {
          reply->answer("couldn't finish the recording: " + error->describe());
        } else {
          reply->answer(std::nullopt, std::move(std::get<crypto::Bytes>(finished)), ms);
        }
      }
      // The run ends after answering Finish, whether the note succeeded or not.
      break;
    }
  }
  // The output stream is closed before the input, then the final status is written while this
  // generation is still the newest.
  output.reset();
  input.value().stream.reset();
  write_status(gen, [](Status& s) {
    s.running = false;
    s.recording = false;
    s.level = -96;
    s.sending = false;
  });
}

Reply start_sound(const AudioSettings& settings, int mode) {
  auto& e = engine();
  std::lock_guard lock(e.slot_mutex);
  // While a call is running and has not ended, tests and recordings are refused; a call that has
  // ended is replaced like any other run.
  if (e.slot && e.slot->kind == kCall) {
    const auto s = read_status();
    if (s.running && s.call != "ended") return Reply::err("not during a call");
  }
  // The previous run is stopped. Once `install_status` moves the generation on, that run's later
  // status writes are ignored.
  stop_locked(e);
  auto [sender, receiver] = CmdChannel::make();
  Status initial;
  initial.running = true;
  initial.recording = mode == kModeRecord;
  initial.level = -96;
  const uint64_t gen = install_status(initial);
  auto audio = audio_system();
  // The receiver is moved out of the shared box when the thread starts.
  auto shared_receiver = std::make_shared<CmdChannel::Receiver>(std::move(receiver));
  if (!spawn("tl-sound", [settings, mode, gen, shared_receiver, audio] {
        sound_run(settings, mode, gen, std::move(*shared_receiver), audio);
      })) {
    return Reply::err("couldn't start the microphone");
  }
  // The slot is filled only after the thread starts, so a failed spawn leaves no sender behind.
  e.slot = Engine::Slot{std::move(sender), mode == kModeRecord ? kRecording : kTest};
  return Reply::ok();
}

Reply record_stop() {
  auto& e = engine();
  std::unique_ptr<CmdChannel::Sender> sender;
  {
    std::lock_guard lock(e.slot_mutex);
    // Emptying the slot before waiting lets other methods take the slot lock during the wait of up
    // to 10 s.
    if (!e.slot || e.slot->kind != kRecording) return Reply::err("not recording");
    sender = std::move(e.slot->sender);
    e.slot.reset();
  }
  auto reply = std::make_shared<FinishReply>();
  // The send fails when the recording run has already ended and dropped its receiver.
  if (!sender->send(Finish{reply})) return Reply::err("not recording");
  std::unique_lock lock(reply->mutex);
  // On timeout the run can still answer later; the reply stays alive through the run's own
  // pointer.
  if (!reply->done_cv.wait_for(lock, 10s, [&] { return reply->done; })) {
    return Reply::err("the recording didn't finish");
  }
  if (reply->error) return Reply::err(*reply->error);
  return Reply::ok(
      json{{"data", crypto::base64_encode(reply->data)}, {"ms", reply->ms}, {"mime", "audio/ogg"}});
}

Reply test_sound_method(const AudioSettings& settings) {
  // The test sound does not use the slot, so it can play during any run.
  auto audio = audio_system();
  auto id = pick(*audio, Direction::Output, settings.outputDevice);
  if (!id) return Reply::err(id.error());
  const float volume = static_cast<float>(settings.outputVolume) / 100.0f;
  if (!spawn("tl-test-sound", [audio, device = id.value(), volume] {
        auto queue = std::make_shared<SampleQueue>();
        auto opened = audio->open_output(device, queue, std::make_shared<Volume>(volume));
        if (!opened) return;
        const uint32_t rate = opened.value().rate;
        Resampler to_device(kRate, rate);
        const auto sound = to_device.process(test_sound());
        // The cap equals the sound's length, so the whole sound is queued in one push.
        push_capped(*queue, sound, sound.size());
        // The playing time follows from the sample count and the device rate: 24,000 samples at
        // 48,000 Hz give 500 ms. The `max` with 1 avoids dividing by zero.
        const auto length = std::chrono::milliseconds(static_cast<int64_t>(sound.size()) * 1000 /
                                                      std::max<uint32_t>(rate, 1));
        // Sleeping keeps `opened`, and with it the stream, alive while the sound plays; the stream
        // goes when the lambda returns.
        std::this_thread::sleep_for(length + 150ms);
        // A device that started late still holds the tail: let it finish (within reason).
        const auto limit = Clock::now() + length;
        while (queue->size() > 0 && Clock::now() < limit) std::this_thread::sleep_for(10ms);
      })) {
    return Reply::err("couldn't play the test sound");
  }
  return Reply::ok();
}

// ---- Call run -----------------------------------------------------------------------------

void call_body(const CallArgs& args, uint64_t gen, CmdChannel::Receiver& commands,
               const std::shared_ptr<AudioSystem>& audio, const LinkConnector& connect) {
  auto& e = engine();
  // The marker is set before anything can fail, and every exit path below clears it.
  e.active_call.store(gen);
  const auto end_with = [&](const std::string& error) {
    write_status(gen, [&](Status& s) {
      s.running = false;
      s.call = "ended";
      s.peerHere = s.muted = s.speaker = s.sending = false;
      s.error = error;
    });
  };
  const auto clear_marker = [&] {
    uint64_t expected = gen;
    e.active_call.compare_exchange_strong(expected, 0);
  };

  auto settings = args.settings;
  auto volume = std::make_shared<Volume>(static_cast<float>(settings.outputVolume) / 100.0f);
  auto mic = std::make_shared<SampleQueue>();
  auto speaker = std::make_shared<SampleQueue>();
  auto devices = open_call_devices(*audio, settings, mic, speaker, volume);
  if (!devices) {
    clear_marker();
    return end_with(devices.error());
  }
  // `open` is an optional so the devices can be dropped and reopened without ending the call; `io`
  // keeps the same queues throughout.
  std::optional<CallDevices> open = std::move(devices.value());
  DeviceIo io(mic, speaker, open->input.rate, open->output.rate);

  auto connected = connect(args);
  if (!connected) {
    clear_marker();
    return end_with(connected.error());
  }
  auto& link = *connected.value().link;
  std::string error;
  auto media = CallMedia::create(args.key.view(), args.side, settings.bitrate, error);
  if (!media) {
    // Once a link exists, every exit says bye on it.
    link.bye();
    clear_marker();
    return end_with(error);
  }
  CallLoop loop(std::move(media), settings, connected.value().present);
  bool speaker_flag = false;
  std::string failure;

  auto last_attempt = Clock::now();
  auto last_healthy = Clock::now();
  for (;;) {
    std::optional<Cmd> cmd;
    if (commands.receive(5ms, cmd) == CmdChannel::Receiver::Outcome::Closed) break;
    if (cmd) {
      // A Finish ends a call the same way a Stop does.
      if (std::holds_alternative<Stop>(*cmd) || std::holds_alternative<Finish>(*cmd)) break;
      if (auto* m = std::get_if<Mute>(&*cmd)) loop.set_muted(m->on);
      if (auto* s = std::get_if<Speaker>(&*cmd)) speaker_flag = s->on;
      if (auto* s = std::get_if<Settings>(&*cmd)) {
        settings = s->settings;
        volume->set(static_cast<float>(settings.outputVolume) / 100.0f);
        loop.capture().set_settings(settings);
      }
      if (auto* p = std::get_if<Ptt>(&*cmd)) loop.capture().set_key(p->held);
    }

    if (auto round_error = loop.round(io, link)) {
      failure = *round_error;
      break;
    }

    const auto now = Clock::now();
    if (io.take_healthy()) last_healthy = now;
    // Devices are reopened when no microphone samples have arrived for 800 ms and the last attempt
    // was at least 500 ms ago. While they are closed, a reopen is tried every 500 ms. A device
    // that falls silent at time 0 is first reopened at about 800 ms.
    const bool stalled = open && now - last_attempt >= 500ms && now - last_healthy >= 800ms;
    if (stalled || (!open && now - last_attempt >= 500ms)) {
      open.reset();
      last_attempt = now;
      auto again = open_call_devices(*audio, settings, mic, speaker, volume);
      if (again) {
        open = std::move(again.value());
        // `reset` clears the queues and rebuilds the resamplers for the new rates. Restarting
        // `last_healthy` gives the new devices a full 800 ms before they can count as stalled.
        io.reset(open->input.rate, open->output.rate);
        last_healthy = now;
      } else {
        std::fprintf(stderr, "call: reopening the sound failed (%s); trying again\n",
                     again.error().c_str());
      }
    }

    write_status(gen, [&](Status& s) {
      // The call shows as "ended" once the other person has left, "live" while they are present,
      // and "ringing" before that.
      s.call = loop.ended() ? "ended" : loop.present() ? "live" : "ringing";
      s.peerHere = loop.present();
      s.muted = loop.muted();
      s.speaker = speaker_flag;
      s.level = loop.level();
      s.remote = loop.remote();
      s.callSeconds =
          loop.joined()
              ? static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(now - *loop.joined()).count())
              : 0;
    });
    if (loop.ended()) break;
  }

  // Teardown order: bye on the link, then close the devices, clear the marker, and finally publish
  // the ended status together with any failure.
  link.bye();
  open.reset();
  clear_marker();
  write_status(gen, [&](Status& s) {
    s.running = false;
    s.call = "ended";
    s.peerHere = s.muted = s.speaker = s.sending = false;
    s.error = failure;
  });
}

void call_run(std::shared_ptr<CallArgs> args, uint64_t gen, CmdChannel::Receiver commands,
              std::shared_ptr<AudioSystem> audio, LinkConnector connect) {
  // Any exception from the body, such as `CallCrypto`'s constructor rejecting a key, ends the call
  // with a generic message instead of escaping the detached thread.
  try {
    call_body(*args, gen, commands, audio, connect);
  } catch (...) {
    auto& e = engine();
    uint64_t expected = gen;
    e.active_call.compare_exchange_strong(expected, 0);
    write_status(gen, [](Status& s) {
      s.running = false;
      s.call = "ended";
      s.peerHere = s.muted = s.speaker = s.sending = false;
      s.error = "the call stopped unexpectedly";
    });
  }
}

Reply start_call(const json& args) {
  auto checked = read_call_args(args);
  if (!checked) return Reply::err(checked.error());
  auto connect = link_connector();
  // A call needs the connector installed through `set_link_connector`.
  if (!connect) return Reply::err("not built yet");
  auto& e = engine();
  std::lock_guard lock(e.slot_mutex);
  // Unlike `start_sound`, a call replaces whatever run holds the slot, including a recording.
  stop_locked(e);
  auto [sender, receiver] = CmdChannel::make();
  Status initial;
  initial.call = "connecting";
  initial.remote = -96;
  initial.level = -96;
  initial.running = true;
  const uint64_t gen = install_status(initial);
  auto audio = audio_system();
  auto shared_receiver = std::make_shared<CmdChannel::Receiver>(std::move(receiver));
  auto call_args = checked.value();
  if (!spawn("tl-call", [call_args, gen, shared_receiver, audio, connect] {
        call_run(call_args, gen, std::move(*shared_receiver), audio, connect);
      })) {
    return Reply::err("couldn't start the call");
  }
  e.slot = Engine::Slot{std::move(sender), kCall};
  return Reply::ok();
}

// ---- Argument readers ---------------------------------------------------------------------

bool flag(const json& args, const char* name) {
  // A flag is true only when `args` is an object whose member is exactly the boolean true;
  // anything else is false.
  if (!args.is_object()) return false;
  const auto it = args.find(name);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const json& args, const char* name) {
  if (!args.is_object()) return {};
  const auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

AudioSettings settings_arg(const json& args) {
  // Absent settings mean sanitised defaults, not the settings of the current run.
  if (!args.is_object()) return sanitized(AudioSettings{});
  const auto it = args.find("settings");
  return it == args.end() ? sanitized(AudioSettings{}) : settings_from_json(*it);
}

json devices_json() {
  const auto list = audio_system()->devices();
  const auto entries = [](const std::vector<DeviceEntry>& devices) {
    json out = json::array();
    for (const auto& d : devices) {
      out.push_back({{"id", d.id}, {"name", d.name}, {"default", d.is_default}});
    }
    return out;
  };
  return {{"inputs", entries(list.inputs)}, {"outputs", entries(list.outputs)}};
}

// Lists every method name `call` handles; `is_sound_call` checks names against it.
constexpr std::array<std::string_view, 15> kMethods = {
    "audioDevices", "audioTestStart", "audioTestStop",    "audioSettings",   "audioPtt",
    "audioStatus",  "audioTestSound", "audioRecordStart", "audioRecordStop", "audioRecordCancel",
    "callStart",    "callHangup",     "callMute",         "callStatus",      "callSpeaker"};

}  // namespace

bool is_sound_call(std::string_view method) {
  for (const auto m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

json status_json(const Status& s) {
  // Non-finite levels, such as the log of a silent frame, are sent as JSON null.
  const auto number = [](float v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  return json{{"error", s.error},
              {"call", s.call},
              {"callSeconds", s.callSeconds},
              {"recordedMs", s.recordedMs},
              {"remote", number(s.remote)},
              {"level", number(s.level)},
              {"threshold", number(s.threshold)},
              {"running", s.running},
              {"recording", s.recording},
              {"peerHere", s.peerHere},
              {"muted", s.muted},
              {"speaker", s.speaker},
              {"sending", s.sending}};
}

Result<std::shared_ptr<CallArgs>> read_call_args(const json& args) {
  using R = Result<std::shared_ptr<CallArgs>>;
  auto out = std::make_shared<CallArgs>();
  out->host = text(args, "host");
  out->token = text(args, "token");
  out->room = text(args, "room");
  out->peer = text(args, "peer");
  auto key = crypto::base64_decode_secret(text(args, "key"));
  // The key must decode from base64 to exactly `kCallKeySize` bytes.
  if (!key || key->size() != kCallKeySize) return R::err("bad call key");
  out->key = std::move(*key);
  const auto side = text(args, "side");
  if (side == "caller") {
    out->side = kSideCaller;
  } else if (side == "callee") {
    out->side = kSideCallee;
  } else {
    return R::err("bad call side");
  }
  // The host must be 1 to 253 characters of letters, digits, hyphens and dots; the room must be 32
  // hex digits; the token must be non-empty; and the peer must be 36 characters of any kind.
  const auto host_ok = !out->host.empty() && out->host.size() <= 253 &&
                       std::all_of(out->host.begin(), out->host.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.';
                       });
  const auto room_ok =
      out->room.size() == 32 && std::all_of(out->room.begin(), out->room.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
  if (!host_ok || !room_ok || out->token.empty() || out->peer.size() != 36) {
    return R::err("bad call details");
  }
  out->settings = settings_arg(args);
  return R::ok(std::move(out));
}

void set_audio_system(std::shared_ptr<AudioSystem> system) {
  auto& e = engine();
  std::lock_guard lock(e.wiring_mutex);
  // Runs already started keep the audio system they captured; only later runs use the new one.
  e.audio = std::move(system);
}

void set_link_connector(LinkConnector connector) {
  auto& e = engine();
  std::lock_guard lock(e.wiring_mutex);
  e.connector = std::move(connector);
}

Reply call(std::string_view method, const json& args) {
  if (method == "audioDevices") return Reply::ok(devices_json());
  if (method == "audioTestStart") {
    return start_sound(settings_arg(args), flag(args, "loopback") ? kModeLoopback : kModeTest);
  }
  if (method == "audioTestStop") {
    stop_kind(kTest);
    return Reply::ok();
  }
  if (method == "audioSettings") {
    // Settings reach only the current run, whatever its kind. With no run they are dropped, so
    // each later start carries its own settings.
    send(Settings{settings_arg(args)});
    return Reply::ok();
  }
  if (method == "audioPtt") {
    send(Ptt{flag(args, "held")});
    return Reply::ok();
  }
  if (method == "audioStatus" || method == "callStatus")
    return Reply::ok(status_json(read_status()));
  if (method == "audioTestSound") return test_sound_method(settings_arg(args));
  if (method == "audioRecordStart") return start_sound(settings_arg(args), kModeRecord);
  if (method == "audioRecordStop") return record_stop();
  if (method == "audioRecordCancel") {
    stop_kind(kRecording);
    return Reply::ok();
  }
  if (method == "callStart") return start_call(args);
  if (method == "callHangup") {
    stop_kind(kCall);
    return Reply::ok();
  }
  if (method == "callMute") {
    send(Mute{flag(args, "muted")});
    return Reply::ok();
  }
  if (method == "callSpeaker") {
    send(Speaker{flag(args, "on")});
    return Reply::ok();
  }
  return Reply::err("not a sound call");
}

}  // namespace tl::media::engine
